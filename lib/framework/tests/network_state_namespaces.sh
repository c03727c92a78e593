#!/bin/sh
# The network state asked in network namespaces of their own, where /sys still shows the
# machine's interfaces (as on CI runners that start each job in one):
#   network_state_namespaces.sh TEST_BINARY
# runs the connection manager's network-state test (which compares the program's answer with
# what iproute2 lists in the namespace) in a namespace with loopback alone, with a veth pair up,
# and with one end of the pair up and its peer down (no carrier). Needs root for the
# namespaces: without them it skips (status 77); without veth links only the first runs.
set -u
binary=$1
filter=ConnectionManagerTest.TheNetworkIsAvailableWhenAnInterfaceButLoopbackRuns
if ! unshare -n true 2>/dev/null; then
  echo "skipped: no network namespace can be made here (root needed)"
  exit 77
fi
run() {
  what=$1
  setup=$2
  echo "---- $what"
  unshare -n sh -c "$setup && exec \"\$0\" --gtest_filter=$filter" "$binary" || {
    echo "failed: $what"
    exit 1
  }
}
run "loopback alone" "ip link set lo up"
if unshare -n ip link add v0 type veth peer name v1 2>/dev/null; then
  run "a veth pair up" \
    "ip link add v0 type veth peer name v1 && ip link set v0 up && ip link set v1 up"
  run "a veth end up, its peer down" \
    "ip link add v0 type veth peer name v1 && ip link set v0 up"
else
  echo "veth links cannot be made here: only loopback checked"
fi
