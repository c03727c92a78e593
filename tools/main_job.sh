#!/usr/bin/env bash
# The program's main job against the local service, on a machine where both are built:
#   1. starts photos-server with the shipped configuration and properties on the port the
#      program's compiled-in document names, its data in the scratch folder;
#   2. generates a sample folder with ImageMagick (two sub-folders of camera-sized JPEGs);
#   3. runs photos headless with every XDG folder inside the scratch folder, answers its login
#      with a user of the shipped properties, imports the sample folder with one album per
#      sub-folder and prints the status lines until no upload is pending;
#   4. quits photos, stops the server and prints where the stores and files lie.
# Exits 0 on success; a taken port exits non-zero with one line that names it and the setting
# that moves the job; any later failure exits non-zero with the tails of this run's logs.
# No process it started outlives it. Every run starts from an empty scratch folder.
#
# Environment: VL_BUILD_DIR (the build tree, default build/), VL_MAIN_JOB_DIR (the scratch
# folder, default <build>/main-job), VL_MAIN_JOB_SECONDS (the deadline of the whole job),
# VL_MAIN_JOB_PORT (another port for both: the server's properties and a copy of the program's
# compiled-in document given with --conf; default the shipped port).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${VL_BUILD_DIR:-$root/build}" && pwd)
scratch=${VL_MAIN_JOB_DIR:-$build/main-job}
job_seconds=${VL_MAIN_JOB_SECONDS:-900}
server_bin=$build/app/server/photos-server
photos_bin=$build/app/photos/photos
started=$SECONDS

say() { echo "main job: $*"; }

server_pid=""
photos_pid=""
server_log=$scratch/photos-server.log
photos_out=$scratch/photos.out
photos_err=$scratch/photos.err

# Ends a process group of ours: TERM, a grace period, then KILL.
stop_group() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM -- "-$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do
    alive "$pid" || break
    sleep 0.1
  done
  # Whatever else of the group is left goes too.
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Whether a child of ours still runs (an ended child stays a zombie until it is waited for).
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "${state:0:1}" != Z ]
}

# Whether the logs in the scratch folder are this run's (until it is emptied they are an earlier
# run's, which would only mislead).
logs_ours=0
tails() {
  [ "$logs_ours" -eq 1 ] || return 0
  for log in "$server_log" "$photos_out" "$photos_err"; do
    if [ -f "$log" ]; then
      echo "----- last lines of $log" >&2
      tail -n 30 "$log" >&2
    fi
  done
}

finished=0
on_exit() {
  local status=$?
  exec 3>&-
  stop_group "$photos_pid"
  stop_group "$server_pid"
  if [ "$finished" -ne 1 ]; then
    tails
    [ "$status" -ne 0 ] || status=1
  fi
  exit "$status"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "main job failed: $*" >&2
  exit 1
}

check_deadline() {
  [ $((SECONDS - started)) -lt "$job_seconds" ] || fail "the job did not end within $job_seconds s"
}
# The seconds left, for the program's own waits (which take at most an hour).
remaining() {
  local left=$((job_seconds - (SECONDS - started)))
  [ "$left" -le 3600 ] || left=3600
  [ "$left" -ge 1 ] || left=1
  echo "$left"
}

for program in "$server_bin" "$photos_bin"; do
  [ -x "$program" ] || fail "$program is not built"
done

# The service address compiled into the program.
port=$(sed -n 's/.*<bootstrap_server [^>]*port="\([0-9]*\)".*/\1/p' \
  "$root/app/photos/src/startup/photos_conf.xml")
[ -n "$port" ] || fail "the program's compiled-in document names no service port"
property() { sed -n "s/^$1=//p" "$root/app/server/server.properties"; }
[ "$(property listen_port)" = "$port" ] ||
  fail "app/server/server.properties does not listen on port $port"
shipped_port=$port
conf_args=()
if [ -n "${VL_MAIN_JOB_PORT:-}" ]; then
  [[ "$VL_MAIN_JOB_PORT" =~ ^[1-9][0-9]{0,4}$ ]] && [ "$VL_MAIN_JOB_PORT" -le 65535 ] ||
    fail "VL_MAIN_JOB_PORT is not a port: $VL_MAIN_JOB_PORT"
  port=$VL_MAIN_JOB_PORT
fi
user=alice@example.com
password=$(property alice_password)

if ss -ltnH "sport = :$port" | grep -q .; then
  fail "port $port is taken, so photos-server cannot listen on it: set VL_MAIN_JOB_PORT to a free port"
fi

rm -rf "$scratch"
logs_ours=1
mkdir -p "$scratch/server" "$scratch/xdg/config" "$scratch/xdg/data" "$scratch/xdg/cache" \
  "$scratch/xdg/state" "$scratch/xdg/run" "$scratch/sample"
chmod 700 "$scratch/xdg/run"

# ---- the service
sed -e "s|^data_folder=.*|data_folder=$scratch/server|" -e "s|^listen_port=.*|listen_port=$port|" \
  "$root/app/server/server.properties" >"$scratch/server.properties"
if [ -n "${VL_MAIN_JOB_PORT:-}" ]; then
  # The program's own document, its service address moved to the job's port.
  sed "s|port=\"$shipped_port\"|port=\"$port\"|" "$root/app/photos/src/startup/photos_conf.xml" \
    >"$scratch/photos_conf.xml"
  conf_args=(--conf "$scratch/photos_conf.xml")
fi
setsid "$server_bin" --conf "$root/app/server/server.xml" --props "$scratch/server.properties" \
  </dev/null >"$scratch/photos-server.out" 2>"$server_log" &
server_pid=$!
say "photos-server pid $server_pid"
until grep -q "Listening on  127.0.0.1:$port" "$server_log"; do
  alive "$server_pid" || fail "photos-server ended before listening on port $port"
  check_deadline
  sleep 0.2
done
say "photos-server listens on 127.0.0.1:$port, data in $scratch/server"

# ---- the sample pictures: generated, never shipped
sample=$scratch/sample/Holidays
i=0
for folder in Beach Mountains; do
  mkdir -p "$sample/$folder"
  for size in 2592x1944 1944x2592 3072x2304; do
    i=$((i + 1))
    convert -size "$size" -seed "$i" plasma:fractal -quality 85 "$sample/$folder/IMG_$i.jpg"
  done
done
say "sample folder $sample: $i pictures in Beach and Mountains"

# ---- the program, headless, its folders inside the scratch folder
mkfifo "$scratch/photos.in"
XDG_CONFIG_HOME=$scratch/xdg/config XDG_DATA_HOME=$scratch/xdg/data \
  XDG_CACHE_HOME=$scratch/xdg/cache XDG_STATE_HOME=$scratch/xdg/state \
  XDG_RUNTIME_DIR=$scratch/xdg/run VL_PHOTOS_HOST=headless \
  setsid "$photos_bin" "${conf_args[@]}" <"$scratch/photos.in" >"$photos_out" 2>"$photos_err" &
photos_pid=$!
exec 3>"$scratch/photos.in"
say "photos pid $photos_pid"

shown=0
# Prints the program's status lines written since the last call.
show_status() {
  local total
  total=$(wc -l <"$photos_out")
  if [ "$total" -gt "$shown" ]; then
    sed -n "$((shown + 1)),${total}p" "$photos_out" | sed -n 's/^status /status: /p'
    shown=$total
  fi
}

# Waits for a line of the program's output matching the pattern (grep -E, whole line) after
# line `from`, printing status lines meanwhile.
wait_line() {
  local pattern=$1 from=$2
  until tail -n "+$((from + 1))" "$photos_out" | grep -Eqx "$pattern"; do
    show_status
    alive "$photos_pid" || fail "photos ended before printing '$pattern'"
    check_deadline
    sleep 0.2
  done
  show_status
}

# Sends a command and waits for one of the answers, left in $answer.
answer=""
ask() {
  local command=$1 answers=$2 from
  from=$(wc -l <"$photos_out")
  echo "$command" >&3
  wait_line "$answers" "$from"
  answer=$(tail -n "+$((from + 1))" "$photos_out" | grep -Ex "$answers" | head -n 1)
}

wait_line "post 0x8001 .*" 0
echo "login $user $password" >&3
say "logged in as $user"
wait_line "post 0x8017 .*" 0
ask "waitready $(remaining)" "ready|not ready"
[ "$answer" = ready ] || fail "the store is not ready"

ask "import -r - $sample" "importing .*|import refused.*|store not ready"
case $answer in importing*) ;; *) fail "$answer" ;; esac
say "importing $sample, one album per sub-folder"
ask "waitidle $(remaining)" "idle|not idle"
[ "$answer" = idle ] || fail "the import did not end"
ask "waituploads $(remaining)" "uploads done|uploads pending"
[ "$answer" = "uploads done" ] || fail "the uploads did not end"
say "imported and uploaded; the album tree:"
from=$(wc -l <"$photos_out")
echo tree >&3
wait_line "end of tree" "$from"
tail -n "+$((from + 1))" "$photos_out" | sed -n '/^end of tree$/q;/^post /d;/^status /d;p'

from=$(wc -l <"$photos_out")
echo quit >&3
while alive "$photos_pid"; do
  # Asked while something is still pending: quit all the same.
  if tail -n "+$((from + 1))" "$photos_out" | grep -q "^question "; then
    from=$(wc -l <"$photos_out")
    echo yes >&3
  fi
  check_deadline
  sleep 0.2
done
photos_status=0
wait "$photos_pid" || photos_status=$?
photos_pid=""
show_status
[ "$photos_status" -eq 0 ] || fail "photos ended with status $photos_status"

kill -TERM "$server_pid"
server_status=0
wait "$server_pid" || server_status=$?
server_pid=""
[ "$server_status" -eq 0 ] || fail "photos-server ended with status $server_status"

data=$scratch/xdg/data
say "done. Where everything lies:"
say "  the program's store and thumbnails: $(find "$data" -maxdepth 2 -name '*.vol' | sort | tr '\n' ' ')"
say "  the program's files (downsized copies): $data/$(cd "$data" && find . -mindepth 1 -maxdepth 2 -type d -name files -printf '%P\n' | head -n 1)"
say "  the program's profile and log: $scratch/xdg/config, $(find "$data" -name photos.log | head -n 1)"
say "  the service's store: $scratch/server/store"
say "  the service's files: $scratch/server/files"
say "  the samples (the originals): $sample"
finished=1
