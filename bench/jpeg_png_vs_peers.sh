#!/usr/bin/env bash
# JPEG and PNG codec speed against the usual command-line peers, in one run on
# the same 12-megapixel (4000 x 3000) files:
#   1. JPEG load + save at quality 90: Lumora vs djpeg | cjpeg -quality 90
#   2. PNG save at compression level 5: Lumora vs ImageMagick -quality 55
#      (zlib level 5 and its adaptive filtering)
#   3. JPEG load for an 800 x 600 request with JpegLoadScale 0 (DCT scaling)
#      vs a full decode; djpeg -scale 1/4 vs djpeg as a reference.
#
# usage: bench/jpeg_png_vs_peers.sh [build-dir]
# The build folder (default build-bench) is configured and the programs built
# when needed. Lumora is timed twice: in-process (bench/jpegpng_tool.cpp, best
# of LUMORA_BENCH_RUNS runs, default 3) and, where lumora-batch has a "save"
# command, as a whole process like the peers. Peer times are the best of 3
# whole runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
width=4000
height=3000

for tool in cjpeg djpeg convert; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed (packages libjpeg-turbo-progs, imagemagick)" >&2
    exit 1
  fi
done
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_UI=OFF -DLUMORA_BUILD_TESTS=OFF \
    -DLUMORA_BUILD_BENCH=ON >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! cmake --build "$build" --target jpegpng_tool -j4 >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  exit 1
fi
tool=$build/jpegpng_tool
batch=""
if cmake --build "$build" --target lumora-batch -j4 >>"$work/build.log" 2>&1 &&
  "$build/lumora-batch" save --help >/dev/null 2>&1; then
  batch=$build/lumora-batch
fi

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
# Best of three whole runs of a shell command, in ms.
best3() {
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(now_ms)
    bash -c "$1" >/dev/null
    end=$(now_ms)
    local t=$(( end - start ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
field() { awk -v k="$1" '$1 == k {print $2}' "$2"; }

"$tool" generate "$width" "$height" "$work/in.ppm"
cjpeg -quality 95 -outfile "$work/in.jpg" "$work/in.ppm"
cp "$work/in.ppm" "$work/in_batch.ppm"
convert "$work/in.ppm" "$work/in.bmp"
echo "images: ${width}x${height} photo-like; JPEG source made by cjpeg -quality 95 ($(stat -c %s "$work/in.jpg") bytes)"
echo

# ---- 1. JPEG load + save at quality 90
"$tool" jpeg "$work/in.jpg" "$work/lumora.jpg" 90 >"$work/jpeg.txt"
peer_jpeg=$(best3 "djpeg '$work/in.jpg' | cjpeg -quality 90 > '$work/peer.jpg'")
echo "1. JPEG load + save, quality 90"
printf '   lumora (in-process): load %s ms + save %s ms = %s ms, %s bytes\n' \
  "$(field load_ms "$work/jpeg.txt")" "$(field save_ms "$work/jpeg.txt")" "$(field total_ms "$work/jpeg.txt")" \
  "$(stat -c %s "$work/lumora.jpg")"
if [ -n "$batch" ]; then
  batch_jpeg=$(best3 "'$batch' save --set JpegQuality=90 '$work/in.jpg' '$work/batch.jpg'")
  printf '   lumora-batch save (whole process): %s ms\n' "$batch_jpeg"
fi
printf '   djpeg | cjpeg -quality 90: %s ms, %s bytes\n' "$peer_jpeg" "$(stat -c %s "$work/peer.jpg")"
echo

# ---- 2. PNG save at level 5
"$tool" png "$work/in.ppm" "$work/lumora.png" 5 >"$work/png.txt"
"$tool" png "$work/in.ppm" "$work/lumora_paeth.png" 5 2 >"$work/png_paeth.txt"
peer_png=$(best3 "convert '$work/in.ppm' -quality 55 '$work/peer.png'")
peer_read=$(best3 "convert '$work/in.ppm' ppm:- > /dev/null")
echo "2. PNG save, compression level 5 (Lumora's default filter choice is 0: no filter)"
printf '   lumora (in-process): save %s ms (P6 read %s ms), %s bytes\n' "$(field save_ms "$work/png.txt")" \
  "$(field read_ppm_ms "$work/png.txt")" "$(stat -c %s "$work/lumora.png")"
printf '   lumora with PngFilter 2 (Paeth): save %s ms, %s bytes\n' "$(field save_ms "$work/png_paeth.txt")" \
  "$(stat -c %s "$work/lumora_paeth.png")"
if [ -n "$batch" ]; then
  if batch_png=$(best3 "'$batch' save --set PngCompression=5 '$work/in.bmp' '$work/batch.png'" 2>/dev/null); then
    printf '   lumora-batch save from BMP (whole process): %s ms\n' "$batch_png"
  fi
fi
printf '   convert -quality 55 (whole process, P6 read ~%s ms): %s ms, %s bytes\n' "$peer_read" "$peer_png" \
  "$(stat -c %s "$work/peer.png")"
echo

# ---- 3. Scaled JPEG load
"$tool" scale "$work/in.jpg" 800 600 >"$work/scale.txt"
peer_scaled=$(best3 "djpeg -scale 1/4 '$work/in.jpg' > /dev/null")
peer_full=$(best3 "djpeg '$work/in.jpg' > /dev/null")
echo "3. JPEG load for 800x600 (JpegLoadScale 0) vs full decode"
printf '   lumora (in-process): scaled %s ms (%s, %s) vs full %s ms (%s)\n' "$(field scaled_ms "$work/scale.txt")" \
  "$(field scale_used "$work/scale.txt")" "$(field scaled_size "$work/scale.txt")" \
  "$(field full_ms "$work/scale.txt")" "$(field full_size "$work/scale.txt")"
printf '   djpeg -scale 1/4: %s ms vs djpeg: %s ms (whole process, output to /dev/null)\n' "$peer_scaled" "$peer_full"
