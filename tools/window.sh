#!/usr/bin/env bash
# The windowed program against the local service, as a person starts it from the clone:
#   1. when nothing listens on the service port of the program's compiled-in document (43771),
#      starts photos-server with the shipped configuration and properties: its data in
#      photos-server under the data home ($XDG_DATA_HOME, else ~/.local/share), its log beside
#      that folder (photos-server.log);
#   2. runs photos with its windowed host on $DISPLAY, in the person's own XDG folders, with the
#      arguments given (--conf FILE names another service: then no service is started here);
#   3. once photos has ended, stops the photos-server it started (one already running stays).
# A second start while photos runs hands its request to the running copy and ends at once.
#
# Environment: VL_BUILD_DIR (the build tree, default build/); VL_PHOTOS_PORT moves both the
# service and the program to another port (copies of the two documents in a temporary folder).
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
scratch=""
on_exit() {
  local status=$?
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
  scratch=$(mktemp -d)
  sed "s|port=\"$port\"|port=\"$VL_PHOTOS_PORT\"|" "$shipped_conf" >"$scratch/photos_conf.xml"
  sed "s|^listen_port=.*|listen_port=$VL_PHOTOS_PORT|" "$properties" >"$scratch/server.properties"
  properties=$scratch/server.properties
  conf_args=(--conf "$scratch/photos_conf.xml")
  port=$VL_PHOTOS_PORT
fi

if [ "$own_service" -eq 1 ] && ! ss -ltnH "sport = :$port" | grep -q .; then
  data_home=${XDG_DATA_HOME:-$HOME/.local/share}
  mkdir -p "$data_home"
  server_log=$data_home/photos-server.log
  setsid "$server_bin" --conf "$root/app/server/server.xml" --props "$properties" \
    </dev/null >/dev/null 2>"$server_log" &
  server_pid=$!
  echo "window: photos-server (pid $server_pid) on 127.0.0.1:$port, its log $server_log"
  for _ in $(seq 1 300); do
    grep -q "Listening on  127.0.0.1:$port" "$server_log" && break
    kill -0 "$server_pid" 2>/dev/null || fail "photos-server ended: see $server_log"
    sleep 0.1
  done
  grep -q "Listening on  127.0.0.1:$port" "$server_log" ||
    fail "photos-server did not listen on port $port within 30 s: see $server_log"
fi

# The windowed host, whatever the calling shell set.
unset VL_PHOTOS_HOST
"$photos_bin" "${conf_args[@]}" "$@" &
photos_pid=$!
status=0
wait "$photos_pid" || status=$?
photos_pid=""
exit "$status"
