#!/usr/bin/env bash
# Installs clang and libFuzzer when missing, and builds every fuzz target with them into
# build-fuzz/ (VL_FUZZ_BUILD_DIR moves it), without sanitizers or optimisation: CI runs it so that
# code only GCC accepts cannot land. To fuzz, build with sanitizers as the README shows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh" --fuzz
# Clang's own warnings are not GCC's; the GCC build is the one held to none (its thread-safety
# analysis is held to none too: vl_check_thread_safety). vl_lock_order_check fails the build when
# the analysis lets a lock taken out of its declared order through.
unset VL_WERROR
export CC=clang CXX=clang++
export VL_BUILD_DIR=${VL_FUZZ_BUILD_DIR:-$root/build-fuzz}
export VL_BUILD_TARGETS="vl_fuzzers vl_lock_order_check"
bash "$root/tools/build.sh" -DVL_FUZZ=ON -DVL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_CXX_FLAGS="-O0 -g0" -DCMAKE_C_FLAGS="-O0 -g0"
