#!/usr/bin/env bash
# TIFF writing and reading by Lumora (lumora-batch save) and by ImageMagick
# (convert), timed in one run on the same sources:
#  - a 24-megapixel (6000 x 4000) photo-like RGB page with LZW and horizontal
#    prediction, and with deflate;
#  - a 1-bit A4 page at 300 DPI (2480 x 3508) with CCITT Group 4.
# Writing: the uncompressed source TIFF is loaded and saved compressed.
# Reading: each tool's compressed file is loaded and saved as an
# uncompressed TIFF. Each step is run three times and the best time is kept.
#
# usage: bench/tiff_vs_magick.sh [build-dir]
# The build folder (default build-bench) is configured and lumora-batch built
# when needed. Prints the times, the ratios (ImageMagick / Lumora, above 1 =
# Lumora faster) and the file sizes.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}

if ! command -v convert >/dev/null; then
  echo "ImageMagick's convert is not installed" >&2
  exit 1
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_UI=OFF -DLUMORA_BUILD_TESTS=OFF \
    -DLUMORA_BUILD_BENCH=OFF >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake --build "$build" --target lumora-batch -j4 >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
lumora=$build/lumora-batch

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# best_of COMMAND...: the best of three runs, in milliseconds.
best_of() {
  local best=-1 t start
  for _ in 1 2 3; do
    start=$(now_ms)
    "$@" >/dev/null 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
    t=$(( $(now_ms) - start ))
    if [ "$best" -lt 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
size_of() { stat -c %s "$1"; }

echo "preparing the sources..." >&2
convert -seed 11 -size 1500x1000 plasma:fractal -blur 0x1 -resize 6000x4000! -depth 8 -type TrueColor \
  -compress None "$work/rgb.tif"
convert -seed 5 -size 620x877 plasma:fractal -colorspace Gray -resize 2480x3508! -threshold 50% -depth 1 \
  -type Bilevel -density 300 -units PixelsPerInch -compress None "$work/page.tif"

# case NAME SOURCE LUMORA-SETTINGS... -- MAGICK-OPTIONS...
run_case() {
  local name=$1 src=$2
  shift 2
  local lset=() mopt=()
  while [ "$1" != "--" ]; do lset+=("$1"); shift; done
  shift
  mopt=("$@")
  local lw mw lr mr
  lw=$(best_of "$lumora" save "${lset[@]}" "$src" "$work/$name.lumora.tif")
  mw=$(best_of convert "$src" "${mopt[@]}" "$work/$name.magick.tif")
  lr=$(best_of "$lumora" save --set TiffCompression=0 "$work/$name.lumora.tif" "$work/$name.lumora.back.tif")
  mr=$(best_of convert "$work/$name.magick.tif" -compress None "$work/$name.magick.back.tif")
  # Both readings must agree with the source.
  local dl dm
  dl=$(compare -metric AE "$src" "$work/$name.lumora.back.tif" null: 2>&1 || true)
  dm=$(compare -metric AE "$src" "$work/$name.magick.back.tif" null: 2>&1 || true)
  printf '%-12s write: lumora %6d ms, imagemagick %6d ms, ratio %5.2f | read: lumora %6d ms, imagemagick %6d ms, ratio %5.2f\n' \
    "$name" "$lw" "$mw" "$(awk -v a="$mw" -v b="$lw" 'BEGIN{print a/b}')" \
    "$lr" "$mr" "$(awk -v a="$mr" -v b="$lr" 'BEGIN{print a/b}')"
  printf '%-12s size:  lumora %10d bytes, imagemagick %10d bytes; pixels differing from the source: lumora %s, imagemagick %s\n' \
    "" "$(size_of "$work/$name.lumora.tif")" "$(size_of "$work/$name.magick.tif")" "$dl" "$dm"
}

echo "sources: 6000x4000 RGB photo-like (uncompressed $(size_of "$work/rgb.tif") bytes);" \
  "2480x3508 1-bit A4 at 300 DPI (uncompressed $(size_of "$work/page.tif") bytes)"
run_case lzw-pred2 "$work/rgb.tif" --set TiffCompression=5 -- -compress LZW -define tiff:predictor=2
run_case deflate "$work/rgb.tif" --set TiffCompression=10 -- -compress Zip
run_case g4 "$work/page.tif" --set TiffCompression=4 --set BitsPerSample=1 --set SamplesPerPixel=1 -- \
  -compress Group4
