#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job.
# Arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
bash "$root/tools/build.sh"
build=${VL_BUILD_DIR:-$root/build}
# The desktop program has only its headless host so far: it reads commands from standard input
# ("quit") and writes its events to standard output.
export VL_PHOTOS_HOST=headless
# The desktop program once it exists; before that, the newest program the
# project has.
for candidate in app/photos/photos lib/resample/resample_probe; do
  if [ -x "$build/$candidate" ]; then
    exec "$build/$candidate" "$@"
  fi
done
echo "nothing to run yet: no program has been built" >&2
exit 1
