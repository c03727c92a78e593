#!/usr/bin/env bash
# Configures and builds the project into build/ (optimised, with line tables for stacks).
# Extra arguments are passed to the configure step, e.g. -DVL_SANITIZE=address,undefined.
# VL_BUILD_TARGETS (space-separated) builds only those targets and what they need; unset, it
# builds everything, tests and benchmarks included. VL_BUILD_JOBS sets how many compile at once
# (one per processor when unset), for a machine that builds several trees side by side.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VL_BUILD_DIR:-$root/build}
# ccache keys on paths relative to the checkout, so another clone of the tree (CI's) reuses the
# objects of this one.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Sources compiled with precompiled headers are cached only under this sloppiness (the cache
# then keys on the precompiled file's contents).
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" "$@"
elif [ $# -gt 0 ]; then
  cmake -S "$root" -B "$build" "$@"
fi
targets=()
for t in ${VL_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" --parallel "${VL_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
