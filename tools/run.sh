#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job against the local service
# (tools/main_job.sh). With --window first it starts the windowed program against the local
# service instead (tools/window.sh, the other arguments passed on); given other arguments, it
# runs the program's headless host with them (bash tools/run.sh --launch-reason user; --help
# only lists the program's options).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
# Only the two programs are built here; tools/test.sh builds the tests and benchmarks too.
echo "building photos and photos-server only (bash tools/test.sh builds and runs the tests)"
VL_BUILD_TARGETS="photos photos-server" bash "$root/tools/build.sh"
build=${VL_BUILD_DIR:-$root/build}
if [ $# -eq 0 ]; then
  exec bash "$root/tools/main_job.sh"
fi
if [ "$1" = "--window" ]; then
  shift
  exec bash "$root/tools/window.sh" "$@"
fi
# The run command keeps the headless host: it reads commands from standard input and writes its
# events to standard output, with no display needed.
export VL_PHOTOS_HOST=headless
if [ -x "$build/app/photos/photos" ]; then
  exec "$build/app/photos/photos" "$@"
fi
echo "nothing to run: the program has not been built" >&2
exit 1
