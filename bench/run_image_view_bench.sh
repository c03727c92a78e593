#!/bin/sh
# The image view's benchmark beside two outside decoders of the same 4000 x 3000 JPEG:
# `djpeg -scale 1/2` (libjpeg's DCT-scaled decode) and `vipsthumbnail --size 1280x800` when
# installed. Usage: bench/run_image_view_bench.sh BUILD_DIR [RUNS]
set -eu
build=${1:?build directory}
runs=${2:-10}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
jpeg="$dir/large.jpg"
# Four flat quadrants under noise, so that the file has the size of a photo's.
convert -size 2000x1500 'xc:rgb(200,30,20)' 'xc:rgb(30,160,40)' +append \
    \( -size 2000x1500 'xc:rgb(20,40,200)' 'xc:rgb(220,200,30)' +append \) -append \
    -attenuate 0.3 +noise Gaussian -quality 90 "$jpeg"

IMAGE_VIEW_BENCH_JPEG="$jpeg" "$build/bench/image_view_bench" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null

# Wall time per run, median of `runs`.
median() {
    sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'
}
timed() {
    i=0
    while [ "$i" -lt "$runs" ]; do
        start=$(date +%s%N)
        "$@" > /dev/null 2>&1
        end=$(date +%s%N)
        echo $(( (end - start) / 1000 ))
        i=$((i + 1))
    done | median
}
echo "djpeg -scale 1/2: $(timed djpeg -scale 1/2 -outfile "$dir/half.ppm" "$jpeg") us"
if command -v vipsthumbnail > /dev/null 2>&1; then
    echo "vipsthumbnail --size 1280x800: $(timed vipsthumbnail --size 1280x800 -o "$dir/t.jpg" "$jpeg") us"
else
    echo "vipsthumbnail: not installed"
fi
