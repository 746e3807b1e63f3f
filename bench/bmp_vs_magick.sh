#!/usr/bin/env bash
# BMP to BMP conversion of a 24-megapixel, 24-bit image: lumora-batch save
# against ImageMagick's convert, in one run. Prints the best and the median
# time of each and the ratio (ImageMagick time / Lumora time; above 1 means
# Lumora is faster).
#
#   bench/bmp_vs_magick.sh [REPETITIONS]
#
# Environment: LUMORA_BATCH (the tool; default build/lumora-batch, built with
# scripts/build.sh when missing), MAGICK (the convert program), WORK (the
# folder for the images; default a fresh one under $TMPDIR).
set -euo pipefail
cd "$(dirname "$0")/.."

reps="${1:-5}"
. bench/common.sh

work="${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/lumora-bench-XXXXXX")}"
cleanup() { [ -z "${WORK:-}" ] && rm -rf "$work"; }
trap cleanup EXIT

src="$work/source.bmp"
if [ ! -s "$src" ]; then
  # 6000 x 4000 = 24 megapixels: a colour gradient with noise so the rows
  # differ, written as an uncompressed 24-bit Windows 3 bitmap.
  "$magick" -size 6000x4000 gradient:'#1060c0-#f0a020' -attenuate 0.3 +noise Uniform \
    -type TrueColor BMP3:"$src"
fi

now_ns() { date +%s%N; }
# Runs the command reps times; prints the sorted times in milliseconds.
measure() {
  local times=() t0 t1
  for ((i = 0; i < reps; i++)); do
    sync
    t0=$(now_ns)
    "$@" >/dev/null
    t1=$(now_ns)
    times+=($(((t1 - t0) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' '
}
best() { echo "$1" | awk '{print $1}'; }
median() { echo "$1" | awk '{n = NF; if (n % 2) print $((n + 1) / 2); else print int(($(n / 2) + $(n / 2 + 1)) / 2)}'; }

# One untimed run of each fills the page cache and checks that both work.
"$tool" save "$src" "$work/lumora.bmp"
"$magick" "$src" BMP3:"$work/magick.bmp"
# Both write a 54-byte header (they differ in the resolution and important
# colour fields) followed by the same bottom-up rows.
cmp -s -i 54 "$work/lumora.bmp" "$work/magick.bmp" && same="same pixel data" || same="pixel data DIFFER"

lum=$(measure "$tool" save "$src" "$work/lumora.bmp")
mag=$(measure "$magick" "$src" BMP3:"$work/magick.bmp")

lb=$(best "$lum"); lm=$(median "$lum")
mb=$(best "$mag"); mm=$(median "$mag")
echo "image: 6000 x 4000, 24-bit BMP, $(stat -c %s "$src") bytes; $reps runs each; outputs: $same"
printf 'lumora-batch save   best %6d ms   median %6d ms   (%s)\n' "$lb" "$lm" "$lum"
printf 'ImageMagick convert best %6d ms   median %6d ms   (%s)\n' "$mb" "$mm" "$mag"
awk -v lb="$lb" -v lm="$lm" -v mb="$mb" -v mm="$mm" 'BEGIN {
  if (lb < 1) lb = 1; if (lm < 1) lm = 1;
  printf "ratio (ImageMagick / Lumora): best %.2f, median %.2f\n", mb / lb, mm / lm }'
