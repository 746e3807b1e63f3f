#!/usr/bin/env bash
# GIF conversions, Lumora against ImageMagick's convert, in one run:
#   1. a 20-frame 480 x 270 animated GIF converted to GIF, frame by frame
#      (lumora-batch convert: the batch driver's GIF to GIF loop);
#   2. a 12-megapixel photo-like picture (4000 x 3000, PPM) saved as a
#      256-colour GIF (lumora-batch save; convert -colors 256 +dither, as
#      Lumora's palette writer does not dither either).
# Prints the best and the median time of each and the ratios (ImageMagick
# time / Lumora time; above 1 means Lumora is faster).
#
#   bench/gif_vs_magick.sh [REPETITIONS]
#
# Environment: LUMORA_BATCH (the tool; default build/lumora-batch, built with
# scripts/build.sh when missing), MAGICK (the convert program), WORK (the
# folder for the images; default a fresh one under $TMPDIR).
set -euo pipefail
cd "$(dirname "$0")/.."

reps="${1:-5}"
. bench/common.sh
# identify and compare beside it (convert-im6.q16 -> identify-im6.q16).
sibling() {
  local name
  name="$(dirname "$magick")/$(basename "$magick" | sed "s/^convert/$1/")"
  [ -x "$name" ] && [ "$name" != "$magick" ] && echo "$name" || command -v "$1"
}
identify="$(sibling identify)"
compare="$(sibling compare)"

work="${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/lumora-gif-bench-XXXXXX")}"
cleanup() { [ -z "${WORK:-}" ] && rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/lumora" "$work/magick"

# ---- the inputs (made once)
anim="$work/anim.gif"
if [ ! -s "$anim" ]; then
  # A plasma picture scrolled by 24 pixels per frame, each frame quantized
  # to its own palette.
  "$magick" -size 480x270 plasma:fractal -blur 0x1 "$work/base.ppm"
  frames=()
  for ((i = 0; i < 20; i++)); do
    "$magick" "$work/base.ppm" -roll +$((i * 24))+$((i * 5)) "$work/frame$i.ppm"
    frames+=("$work/frame$i.ppm")
  done
  "$magick" -delay 5 "${frames[@]}" -loop 0 "$anim"
  rm -f "${frames[@]}"
fi
photo="$work/photo.ppm"
if [ ! -s "$photo" ]; then
  # Smooth colour areas with fine noise, like a photograph.
  "$magick" -size 4000x3000 plasma:fractal -blur 0x2 -attenuate 0.15 +noise Gaussian -depth 8 "$photo"
fi

now_ns() { date +%s%N; }
# Runs the command reps times, removing the output folder's content before
# each run; prints the sorted times in milliseconds.
measure() {
  local out="$1" times=() t0 t1
  shift
  for ((i = 0; i < reps; i++)); do
    rm -f "$out"/*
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

lum_anim() { "$tool" convert --yes --set FileExists=0 --dest "$work/lumora" "$anim"; }
mag_anim() { "$magick" "$anim" "$work/magick/anim.gif"; }
lum_photo() { "$tool" save --set BitsPerSample=8 "$photo" "$work/lumora/photo.gif"; }
mag_photo() { "$magick" "$photo" +dither -colors 256 "$work/magick/photo.gif"; }

# One untimed run of each fills the page cache and checks that both work.
lum_anim >/dev/null
mag_anim
frames_l=$("$identify" "$work/lumora/anim.gif" | wc -l)
frames_m=$("$identify" "$work/magick/anim.gif" | wc -l)
same=$(for ((i = 0; i < 20; i++)); do
  "$compare" -metric AE "$anim[$i]" "$work/lumora/anim.gif[$i]" null: 2>&1 || true
  echo
done | awk '$1 != 0 {d++} END {print d ? d " frames differ" : "every frame the same as the source"}')
lum_photo
mag_photo
colours_l=$("$identify" -format '%k' "$work/lumora/photo.gif")
colours_m=$("$identify" -format '%k' "$work/magick/photo.gif")
rmse() { "$compare" -metric RMSE "$photo" "$1" null: 2>&1 | sed 's/.*(\(.*\))/\1/' || true; }
rmse_l=$(rmse "$work/lumora/photo.gif")
rmse_m=$(rmse "$work/magick/photo.gif")

la=$(measure "$work/lumora" lum_anim)
ma=$(measure "$work/magick" mag_anim)
lp=$(measure "$work/lumora" lum_photo)
mp=$(measure "$work/magick" mag_photo)

report() {  # title lumora-times magick-times
  local lb lm mb mm
  lb=$(best "$2"); lm=$(median "$2"); mb=$(best "$3"); mm=$(median "$3")
  echo "$1"
  printf '  Lumora       best %6d ms   median %6d ms   (%s)\n' "$lb" "$lm" "$2"
  printf '  ImageMagick  best %6d ms   median %6d ms   (%s)\n' "$mb" "$mm" "$3"
  awk -v lb="$lb" -v lm="$lm" -v mb="$mb" -v mm="$mm" 'BEGIN {
    if (lb < 1) lb = 1; if (lm < 1) lm = 1;
    printf "  ratio (ImageMagick / Lumora): best %.2f, median %.2f\n", mb / lb, mm / lm }'
}
echo "$reps runs each"
report "animated GIF to GIF: 480 x 270, 20 frames, $(stat -c %s "$anim") bytes; frames written: Lumora $frames_l, ImageMagick $frames_m; Lumora output: $same" "$la" "$ma"
report "12-megapixel photo to a 256-colour GIF: colours used: Lumora $colours_l, ImageMagick $colours_m; RMSE against the photo: Lumora $rmse_l, ImageMagick $rmse_m" "$lp" "$mp"
