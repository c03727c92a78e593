#!/usr/bin/env bash
# Import and thumbnail throughput of the imaging code beside vipsthumbnail and ImageMagick, and
# the import's resizes beside OpenCV, in one run on one machine:
#
#   bash bench/run_imaging_bench.sh
#
# Installs what it needs (the project's packages, then libvips-tools, hyperfine and
# libopencv-dev), configures and builds its own build folder ($VL_BUILD_DIR, default
# build-bench: OpenCV is found at configure time), generates the input pictures (once; their
# MD5s are printed so runs can be compared), warms the page cache, times our paths in process
# (Google Benchmark) and the anchors with hyperfine, checks every output's size and quality and
# prints one table. Exits non-zero only when the harness itself fails.
#
# Settings (environment): VL_BENCH_DATA (inputs and outputs; default <build>/imaging-data),
# VL_BENCH_REPETITIONS (our repetitions, median kept; default 3), VL_BENCH_RUNS (hyperfine runs;
# default 3), VL_BENCH_CORE (the core single-thread runs are pinned to; default the last),
# VL_BENCH_PSNR_FILES (pictures per set compared with a Lanczos reference; default 4).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VL_BUILD_DIR:-$root/build-bench}
data=${VL_BENCH_DATA:-$build/imaging-data}
repetitions=${VL_BENCH_REPETITIONS:-3}
runs=${VL_BENCH_RUNS:-3}
threads=$(nproc)
core=${VL_BENCH_CORE:-$((threads - 1))}
psnr_files=${VL_BENCH_PSNR_FILES:-4}
python=/usr/bin/python3

step() { printf '\n== %s\n' "$*" >&2; }

# --- Packages --------------------------------------------------------------------------------
step "packages"
bash "$root/tools/setup.sh"
extra=(libvips-tools hyperfine libopencv-dev)
missing=()
for p in "${extra[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

# --- Build -----------------------------------------------------------------------------------
step "build ($build)"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo
elif ! grep -q '^OpenCV_DIR:PATH=/' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -UOpenCV_DIR  # OpenCV was installed after the first configure
fi
cmake --build "$build" --parallel "$threads" --target imaging_bench resample_bench
bench=$build/bench/imaging_bench

# --- Inputs ----------------------------------------------------------------------------------
# name, count, plasma size, final size, quality
sets=(
  "12mp 40 1000x750 4000x3000 92"
  "24mp 20 1500x1000 6000x4000 92"
  "1600 40 400x300 1600x1200 85"
)
inputs=$data/inputs
step "inputs ($inputs)"
for s in "${sets[@]}"; do
  read -r name count plasma size quality <<<"$s"
  have=0
  [ ! -d "$inputs/$name" ] || have=$(find "$inputs/$name" -name '*.jpg' | wc -l)
  if [ "$have" -ne "$count" ]; then
    # Each file from its own seed, so the set is the same on every machine; the folder is put
    # in place only when every file is complete.
    rm -rf "$inputs/$name" "$inputs/$name.part"
    mkdir -p "$inputs/$name.part"
    seq 1 "$count" | xargs -P "$threads" -I{} convert -seed {} -size "$plasma" plasma:fractal \
      -resize "$size" -attenuate 0.4 +noise Gaussian -quality "$quality" \
      "$inputs/$name.part/${name}_{}.jpg"
    mv "$inputs/$name.part" "$inputs/$name"
  fi
  digest=$(cd "$inputs/$name" && md5sum $(ls *.jpg | sort -V) | md5sum | cut -d' ' -f1)
  echo "$digest" >"$inputs/$name.md5"
  printf '%-5s %3d files of %s at quality %s, MD5 of the folder %s\n' "$name" "$count" "$size" \
    "$quality" "$digest" >&2
done

step "warming the page cache"
cat "$inputs"/*/*.jpg >/dev/null

results=$data/results
outputs=$data/outputs
scratch=$data/scratch
rm -rf "$results" "$outputs" "$scratch"
mkdir -p "$results" "$outputs" "$scratch"

# --- Our paths -------------------------------------------------------------------------------
# Single-thread runs and the resizes pinned to one core; each thread count of the scaling series
# pinned to that many cores.
step "our paths (Google Benchmark, $repetitions repetitions)"
common=(--vl_inputs="$inputs" --vl_scratch="$scratch" --benchmark_repetitions="$repetitions"
  --benchmark_report_aggregates_only=true --benchmark_out_format=json)
taskset -c "$core" "$bench" "${common[@]}" --benchmark_filter='(threads:1$|^resize/)' \
  --benchmark_out="$results/ours_1.json" | tee "$results/ours_1.txt" >&2
for t in 2 4 "$threads"; do
  [ "$t" -le "$threads" ] || continue
  [ -f "$results/ours_$t.json" ] && continue
  taskset -c "0-$((t - 1))" "$bench" "${common[@]}" --benchmark_filter="threads:$t\$" \
    --benchmark_out="$results/ours_$t.json" >&2
done
step "our outputs for the checks"
"$bench" --vl_inputs="$inputs" --vl_outputs="$outputs/ours" >/dev/null

# --- Anchors ---------------------------------------------------------------------------------
# One process over a whole folder (start-up shared), or N single-threaded processes over slices
# of it; hyperfine without a shell, so the file lists are expanded here.
export VIPS_CONCURRENCY=1 MAGICK_THREAD_LIMIT=1
anchor() {  # anchor <result name> <threads> <list file> <tool and options...>
  local name=$1 t=$2 list=$3
  shift 3
  local command pin=$core
  if [ "$t" -eq 1 ]; then
    command="$* $(tr '\n' ' ' <"$list")"
  else
    local count
    count=$(wc -l <"$list")
    command="xargs -a $list -P $t -n $(((count + t - 1) / t)) $*"
    pin="0-$((t - 1))"
  fi
  taskset -c "$pin" hyperfine -N --style basic --warmup 1 --runs "$runs" -n "$name" \
    --export-json "$results/$name.json" "$command" >&2
}

step "anchors (hyperfine, $runs runs)"
for s in "${sets[@]}"; do
  read -r name _ <<<"$s"
  list=$results/$name.list
  ls "$inputs/$name"/*.jpg | sort -V >"$list"
  for t in 1 "$threads"; do
    o=$outputs/t$t/$name
    mkdir -p "$o/vips400" "$o/magick" "$o/magick_size"
    anchor "vips400_${name}_$t" "$t" "$list" vipsthumbnail -s 400 -o "$o/vips400/%s.jpg[Q=85]"
    anchor "magick_${name}_$t" "$t" "$list" mogrify -path "$o/magick" -thumbnail 400x400 \
      -quality 85
    anchor "magicksize_${name}_$t" "$t" "$list" mogrify -path "$o/magick_size" \
      -define jpeg:size=800x800 -thumbnail 400x400 -quality 85
    [ "$name" != 1600 ] || continue
    # The import's pair: the 1600-fit copy, then the thumbnail made from the copy.
    mkdir -p "$o/vips1600" "$o/vipspair400"
    anchor "vips1600_${name}_$t" "$t" "$list" vipsthumbnail -s 1600 -o "$o/vips1600/%s.jpg[Q=85]"
    copies=$results/${name}_copies_$t.list
    ls "$o/vips1600"/*.jpg | sort -V >"$copies"
    anchor "vipspair400_${name}_$t" "$t" "$copies" vipsthumbnail -s 400 \
      -o "$o/vipspair400/%s.jpg[Q=85]"
  done
done

# --- Table -----------------------------------------------------------------------------------
step "checks and table"
versions=$results/versions.txt
{
  echo "cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
  echo "processors=$threads"
  echo "level=$(sed -n 's/^resampling level: //p' "$results/ours_1.txt" | head -1)"
  echo "libjpeg-turbo=$(sed -n 's/^libjpeg-turbo: //p' "$results/ours_1.txt" | head -1)"
  echo "opencv=$(sed -n 's/^OpenCV: //p' "$results/ours_1.txt" | head -1)"
  echo "libvips=$(vips --version | sed 's/^vips-//')"
  echo "imagemagick=$(convert -version | sed -n '1s/^Version: ImageMagick \([^ ]*\).*/\1/p')"
  echo "load=$(cut -d' ' -f1-3 /proc/loadavg)"
} >"$versions"
"$python" "$root/bench/imaging_report.py" --data "$data" --threads "$threads" \
  --psnr-files "$psnr_files"
