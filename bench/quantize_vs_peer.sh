#!/usr/bin/env bash
# 256-colour quantization of one 12-megapixel photo-like image by Lumora and
# by ImageMagick (convert -colors 256 +dither), timed in one run.
#
# usage: bench/quantize_vs_peer.sh [build-dir]
# The build folder (default build-bench) is configured and the tool built
# when needed. Prints both times, their ratio and the error of each result.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
width=4000
height=3000

if ! command -v convert >/dev/null; then
  echo "ImageMagick's convert is not installed" >&2
  exit 1
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_UI=OFF -DLUMORA_BUILD_TESTS=OFF \
    -DLUMORA_BUILD_BENCH=ON >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake --build "$build" --target quantize_tool -j4 >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
tool=$build/quantize_tool
"$tool" generate "$width" "$height" "$work/in.ppm"

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

start=$(now_ms)
"$tool" run "$work/in.ppm" "$work/lumora.ppm" 256 >"$work/lumora.txt"
lumora_total=$(( $(now_ms) - start ))
lumora_quantize=$(awk '$1 == "quantize_ms" {print $2}' "$work/lumora.txt")
lumora_strategy=$(awk '$1 == "strategy" {print $2}' "$work/lumora.txt")

start=$(now_ms)
convert "$work/in.ppm" -colors 256 +dither "$work/peer.ppm"
peer_total=$(( $(now_ms) - start ))

# Root mean square error of each result against the source (0..1 scale).
rmse() { compare -metric RMSE "$work/in.ppm" "$1" null: 2>&1 | sed -n 's/.*(\(.*\)).*/\1/p' || true; }
lumora_rmse=$(rmse "$work/lumora.ppm")
peer_rmse=$(rmse "$work/peer.ppm")
lumora_colours=$(identify -format '%k' "$work/lumora.ppm")
peer_colours=$(identify -format '%k' "$work/peer.ppm")

echo "image: ${width}x${height} photo-like P6, 256 colours, no dither"
printf 'lumora: quantize+map %s ms, whole run (read, quantize, map, write) %s ms, strategy %s, %s colours, RMSE %s\n' \
  "$lumora_quantize" "$lumora_total" "$lumora_strategy" "$lumora_colours" "$lumora_rmse"
printf 'imagemagick: whole run %s ms, %s colours, RMSE %s\n' "$peer_total" "$peer_colours" "$peer_rmse"
awk -v p="$peer_total" -v l="$lumora_total" -v q="$lumora_quantize" 'BEGIN {
  printf "ratio imagemagick / lumora: %.2f (whole runs), %.2f (against quantize+map)\n", p / l, p / q }'
