#!/usr/bin/env bash
# Camera RAW to JPEG at 25 %: Lumora's batch tool with the half-size fast
# path (a load-size hint of 25 % lets the RAW reader develop at half size,
# then a fast linear resample to 25 % and the JPEG save) against LibRaw's
# dcraw_emu -h (half-size development) piped through netpbm's pamscale 0.5
# into cjpeg, on one 24-megapixel DNG made by raw_tool. Both use the camera
# white balance and sRGB output and write quality 80.
#
# usage: bench/raw_vs_dcraw.sh [build-dir] [runs] [width height]
# The build folder (default build-bench) is configured and the programs built
# when needed; every figure is the best of `runs` runs (default 3).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
runs=${2:-3}
width=${3:-6000}
height=${4:-4000}

for t in dcraw_emu pamscale cjpeg; do
  command -v "$t" >/dev/null || { echo "$t is not installed (scripts/deps.sh --test)" >&2; exit 1; }
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_UI=OFF -DLUMORA_BUILD_TESTS=OFF \
    -DLUMORA_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target lumora-batch raw_tool -j4 >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/raw_tool" makedng "$work/in.dng" "$width" "$height"
qw=$((width / 4))
qh=$((height / 4))

best() {  # best wall time in milliseconds of `runs` runs of "$@"
  local b=""
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    local ms=$(((t1 - t0) / 1000000))
    if [ -z "$b" ] || [ "$ms" -lt "$b" ]; then b=$ms; fi
  done
  echo "$b"
}

lumora() {
  "$build/lumora-batch" save --set LoadMinWidth=$qw --set LoadMinHeight=$qh --set JpegQuality=80 \
    --proc "Resample($qw,$qh,9)" "$work/in.dng" "$work/lumora.jpg"
}
peer() {
  dcraw_emu -h -w -o 1 -Z - "$work/in.dng" | pamscale 0.5 | cjpeg -quality 80 > "$work/peer.jpg"
}

lumora
peer
[ -s "$work/lumora.jpg" ] && [ -s "$work/peer.jpg" ] || { echo "a conversion failed" >&2; exit 1; }
ours=$(best lumora)
theirs=$(best peer)
echo "camera RAW ${width}x${height} -> JPEG ${qw}x${qh}, best of $runs:"
echo "  lumora-batch (half-size fast path): ${ours} ms"
echo "  dcraw_emu -h | pamscale | cjpeg:    ${theirs} ms"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "  ratio lumora / peer: %.2f (below 1 = faster)\n", a / b }'
