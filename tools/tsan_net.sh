#!/usr/bin/env bash
# Builds the connection, proxy and relay tests, and the record tests whose copies of one record
# change on two threads, with ThreadSanitizer into build-tsan/
# (VL_TSAN_BUILD_DIR moves it) and runs each test binary whole, in one process; a failed case or
# any report of the sanitizer (exit code 66) fails the run. Races inside libraries we do not own
# are suppressed by tools/tsan_suppressions.txt. VL_BUILD_JOBS limits the build as for build.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VL_TSAN_BUILD_DIR:-$root/build-tsan}
tests=(lib/framework/net/test_fw_net_connections lib/framework/net/test_fw_net_proxy
       lib/datastore/serve/test_ds_serve_relay lib/framework/record/test_fw_record_changes)
targets=()
for t in "${tests[@]}"; do targets+=("${t##*/}"); done
VL_BUILD_DIR=$build VL_BUILD_TARGETS="${targets[*]}" \
  bash "$root/tools/build.sh" -DVL_SANITIZE=thread -DVL_BUILD_BENCH=OFF
export TSAN_OPTIONS="suppressions=$root/tools/tsan_suppressions.txt${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
status=0
for t in "${tests[@]}"; do
  echo "== $t"
  (cd "$build" && "./$t") || { echo "== $t failed ($?)"; status=1; }
done
exit "$status"
