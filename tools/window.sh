#!/usr/bin/env bash
# The windowed program against the local service, as a person starts it from the clone:
#   1. when nothing listens on the service port of the program's compiled-in document (43771),
#      starts photos-server with the shipped configuration and properties: its data in
#      photos-server under the data home ($XDG_DATA_HOME, else ~/.local/share), its log appended
#      to photos-server.log beside that folder; when a photos-server already listens there, says
#      so and uses it; when something listens there that does not answer as photos-server
#      does, ends with 1 naming the port;
#   2. runs photos with its windowed host on $DISPLAY, in the person's own XDG folders, with the
#      arguments given (--conf FILE names another service: then no service is started here);
#   3. once photos has ended, stops the photos-server it started (one already running stays).
# When a copy of photos already runs (the autostart entry starts one at log-in), the photos of
# step 2 hands its request to that copy, which brings its window forward, and ends at once; the
# photos-server started here then stays up until that copy ends.
#
# Environment: VL_BUILD_DIR (the build tree, default build/); VL_PHOTOS_PORT moves both the
# service and the program to another port: the program's configuration for that port is kept
# as photos_conf-<port>.xml in its settings folder ($XDG_CONFIG_HOME, else ~/.config, then
# Velmorant/Photos), since the autostart entry of a first start names it; the service's
# properties are a temporary copy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${VL_BUILD_DIR:-$root/build}" && pwd)
server_bin=$build/app/server/photos-server
photos_bin=$build/app/photos/photos

fail() {
  echo "window: $*" >&2
  exit 1
}

for program in "$server_bin" "$photos_bin"; do
  [ -x "$program" ] || fail "$program is not built (bash tools/run.sh --window builds it)"
done
[ -n "${DISPLAY:-}" ] || fail "no display: DISPLAY is not set"

server_pid=""
photos_pid=""
waiter_pid=""
scratch=""
on_exit() {
  local status=$?
  [ -z "$waiter_pid" ] || kill -TERM "$waiter_pid" 2>/dev/null || true
  if [ -n "$photos_pid" ]; then
    kill -TERM "$photos_pid" 2>/dev/null || true
    wait "$photos_pid" 2>/dev/null || true
  fi
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [ -z "$scratch" ] || rm -rf "$scratch"
  exit "$status"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

own_service=1
for argument in "$@"; do
  case $argument in --conf | --conf=*) own_service=0 ;; esac
done

conf_args=()
shipped_conf=$root/app/photos/src/startup/photos_conf.xml
properties=$root/app/server/server.properties
port=$(sed -n 's/.*<bootstrap_server [^>]*port="\([0-9]*\)".*/\1/p' "$shipped_conf")
if [ -n "${VL_PHOTOS_PORT:-}" ] && [ "$own_service" -eq 1 ]; then
  [[ "$VL_PHOTOS_PORT" =~ ^[1-9][0-9]{0,4}$ ]] && [ "$VL_PHOTOS_PORT" -le 65535 ] ||
    fail "VL_PHOTOS_PORT is not a port: $VL_PHOTOS_PORT"
  settings=${XDG_CONFIG_HOME:-$HOME/.config}/Velmorant/Photos
  (umask 077 && mkdir -p "$settings")
  port_conf=$settings/photos_conf-$VL_PHOTOS_PORT.xml
  sed "s|port=\"$port\"|port=\"$VL_PHOTOS_PORT\"|" "$shipped_conf" >"$port_conf.new"
  mv -f "$port_conf.new" "$port_conf"
  scratch=$(mktemp -d)
  sed "s|^listen_port=.*|listen_port=$VL_PHOTOS_PORT|" "$properties" >"$scratch/server.properties"
  properties=$scratch/server.properties
  conf_args=(--conf "$port_conf")
  port=$VL_PHOTOS_PORT
fi

# The program's first request to the service, as it sends it: a "vl.hello" on channel 0 for the
# program's agent (velmorant/apps/photos/desktop 3.0), message id 1.
hello_request="\
0500002a0000021100000000000000000000000100010000000008766c2e68656c6c6f00000000000000000002115645\
4c4d4f52414e54000500000000140a01020000001f000001ff0a02010000002a000000010f03030000003a0000004a00\
000000000f16006361706162696c6974696573000a010200000055000000000a020100000060000000010f0303000000\
7000000083000000000012160076656c6d6f72616e742e6167656e74000a01020000008e000001ef160204000000a500\
0000bc000000f500000119000000040f0303000000b50000007000000000000616006b6579000f0303000000cc000000\
d400000000000716006e616d650020160076656c6d6f72616e742f617070732f70686f746f732f6465736b746f70000f\
0303000001050000011600000000001016007570646174655f737461747573000213000f030300000129000001340000\
0000000a160076657273696f6e000a01020000013f000001e21a02050000015a0000017300000190000001ad000001c6\
000000050f03030000016a0000011600000000000816006275696c64000f0303000001830000011600000000000c1600\
6275696c6444617465000f0303000001a0000001a900000000000816006d616a6f7200031300030f0303000001bd0000\
011600000000000816006d696e6f72000f0303000001d60000011600000000000b16007265766973696f6e000c160056\
6c56657273696f6e000f1600566c4361706162696c69747900111600566c48656c6c6f5265717565737400"

# Whether what listens on the port answers that request as photos-server does, with a message of
# the protocol's version 5.0, read whole so that the service logs no broken connection. Prints
# "service", "other" (something answered, but not that) or "silent" (nothing within 5 s).
probe_service() {
  local lead
  # The shell writes the request a line at a time: a program that answers its first bytes and
  # closes makes a later write fail, which must not end the probe before it reads the answer.
  trap '' PIPE
  { exec 3<>"/dev/tcp/127.0.0.1/$port"; } 2>/dev/null || { echo silent; return; }
  printf "$(sed 's/../\\x&/g' <<<"$hello_request")" >&3 2>/dev/null || true
  lead=$(timeout 5 head -c 12 <&3 | od -An -tx1 -v | tr -d ' \n') || true
  if [ ${#lead} -lt 24 ]; then
    [ -n "$lead" ] && echo other || echo silent
  elif [ "${lead:0:4}" != 0500 ]; then
    echo other
  else
    # The lead's sizes: header (counting the lead), record and file part.
    timeout 5 head -c $((16#${lead:4:4} + 16#${lead:8:8} + 16#${lead:16:8} - 12)) <&3 \
      >/dev/null || true
    echo service
  fi
  exec 3<&- 3>&-
}

if [ "$own_service" -eq 1 ] && ss -ltnH "sport = :$port" | grep -q .; then
  case $(probe_service) in
  service)
    # The process, when ss may name it (the person's own, or any as root).
    holder=$(ss -ltnpH "sport = :$port" | sed -n 's/.*pid=\([0-9]*\).*/\1/p') || true
    holder=${holder%%$'\n'*}
    echo "window: using the photos-server already on 127.0.0.1:$port${holder:+ (pid $holder)};" \
      "it stays up when photos ends" ;;
  silent)
    fail "port $port is held by a program that does not answer (a photos-server that hangs, or" \
      "another program): see ss -ltnp 'sport = :$port'; end it, or move both programs to a" \
      "free port with VL_PHOTOS_PORT" ;;
  other)
    fail "port $port is held by a program that is not photos-server: see ss -ltnp" \
      "'sport = :$port'; end it, or move both programs to a free port with VL_PHOTOS_PORT" ;;
  esac
elif [ "$own_service" -eq 1 ]; then
  data_home=${XDG_DATA_HOME:-$HOME/.local/share}
  mkdir -p "$data_home"
  server_log=$data_home/photos-server.log
  # The log grows run after run: what an earlier run wrote stays for the person to read, and
  # only this run's lines tell whether this service listens.
  logged_before=$(stat -c %s "$server_log" 2>/dev/null || echo 0)
  listening() {
    tail -c "+$((logged_before + 1))" "$server_log" 2>/dev/null |
      grep -c "Listening on  127.0.0.1:$port" >/dev/null
  }
  setsid "$server_bin" --conf "$root/app/server/server.xml" --props "$properties" \
    </dev/null >/dev/null 2>>"$server_log" &
  server_pid=$!
  echo "window: photos-server (pid $server_pid) on 127.0.0.1:$port, its log $server_log"
  for _ in $(seq 1 300); do
    listening && break
    kill -0 "$server_pid" 2>/dev/null || fail "photos-server ended: see $server_log"
    sleep 0.1
  done
  listening ||
    fail "photos-server did not listen on port $port within 30 s: see $server_log"
fi

# The lock a running copy of photos holds, where the program puts it: its instance folder in
# $XDG_RUNTIME_DIR when that is an absolute path, else in the temporary folder.
instance=VelmorantPhotos-{5B4B138F-6920-4D6C-9C94-4B454B645D29}
if [[ "${XDG_RUNTIME_DIR:-}" == /* ]]; then
  instance_lock=$XDG_RUNTIME_DIR/$instance/instance.lock
else
  instance_lock=${TMPDIR:-${TMP:-${TEMP:-${TEMPDIR:-/tmp}}}}/$instance-$(id -u)/instance.lock
fi

# The windowed host, whatever the calling shell set.
unset VL_PHOTOS_HOST
"$photos_bin" "${conf_args[@]}" "$@" &
photos_pid=$!
status=0
wait "$photos_pid" || status=$?
photos_pid=""
# Another copy holds the lock: this photos handed its request to it. The service started here
# is that copy's now, until it ends.
if [ "$status" -eq 0 ] && [ -n "$server_pid" ] && [ -e "$instance_lock" ] &&
  ! flock -n "$instance_lock" true; then
  echo "window: photos was already running and shows its window; photos-server (pid" \
    "$server_pid) stays up until that copy of photos ends (Ctrl+C stops it now)"
  flock "$instance_lock" true &
  waiter_pid=$!
  wait "$waiter_pid" || true
  waiter_pid=""
fi
exit "$status"
