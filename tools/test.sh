#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh" --test
bash "$root/tools/build.sh"
build=${VL_BUILD_DIR:-$root/build}
cd "$build"
# A third of the suite's test time is spent waiting (for a service to answer, a window to map, a
# refused connection's time limit), so three jobs per two cores keep the cores busy.
status=0
ctest --parallel "$(( ($(nproc) * 3 + 1) / 2 ))" --output-on-failure --timeout 900 || status=$?
# A failed test's output stands where it ended, far above the run's end: why each failed is
# repeated last.
[ "$status" -eq 0 ] || python3 "$root/tools/failure_reasons.py" .
exit "$status"
