#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh" --test
bash "$root/tools/build.sh"
build=${VL_BUILD_DIR:-$root/build}
cd "$build"
ctest --parallel "$(nproc)" --output-on-failure --timeout 900
