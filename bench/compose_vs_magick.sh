#!/usr/bin/env bash
# Frame and watermark compositing of a batch, Lumora against ImageMagick, in
# one run: 24 photos of 12 megapixels (4000 x 3000 JPEG), each given
#   A. a frame (a border picture stretched over the photo, red = opacity) and
#      an image watermark at position 9 (bottom right, margins 20 and 10);
#   B. the frame and a text watermark with a soft shadow at position 9;
#   C. the frame alone (to tell the text layer's own cost: B - C);
# and written as JPEG. Lumora: one `lumora-batch convert` run per case.
# ImageMagick: one `mogrify` run per case doing the same compositing with
# -draw 'image over' (frame and watermark) and -annotate (the text), its
# shadow made once with -blur on a text layer (mogrify cannot blur one layer
# of a picture per file).
# Prints the best of REPETITIONS per case, the ratios (ImageMagick time /
# Lumora time; above 1 means Lumora is faster) and the text layer's share.
#
#   bench/compose_vs_magick.sh [REPETITIONS]
#
# Environment: LUMORA_BATCH, MAGICK, WORK (the folder for the images; default
# a fresh one under $TMPDIR), PHOTOS (default 24).
set -euo pipefail
cd "$(dirname "$0")/.."

reps="${1:-3}"
. bench/common.sh
mogrify="$(dirname "$magick")/$(basename "$magick" | sed 's/^convert/mogrify/')"
[ -x "$mogrify" ] && [ "$mogrify" != "$magick" ] || mogrify="$(command -v mogrify)"
photos="${PHOTOS:-24}"

work="${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/lumora-compose-bench-XXXXXX")}"
cleanup() { [ -z "${WORK:-}" ] && rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/in" "$work/data" "$work/out"

# ---- the inputs (made once)
if [ ! -s "$work/in/photo_$((photos - 1)).jpg" ]; then
  for i in 0 1 2 3; do
    "$magick" -size 1000x750 plasma:fractal -blur 0x1 -resize 4000x3000! -attenuate 0.4 +noise Gaussian \
      -quality 90 "$work/base_$i.jpg"
  done
  for ((i = 0; i < photos; i++)); do cp "$work/base_$((i % 4)).jpg" "$work/in/photo_$i.jpg"; done
fi
# The frame picture: a 600 x 450 red border of 24 pixels, black inside. Red
# is the frame's opacity for Lumora; ImageMagick gets the same picture with
# that opacity as its alpha channel.
"$magick" -size 600x450 xc:black -fill red -draw 'rectangle 0,0 599,23' -draw 'rectangle 0,426 599,449' \
  -draw 'rectangle 0,0 23,449' -draw 'rectangle 576,0 599,449' "$work/frame.png"
"$magick" "$work/frame.png" \( +clone -channel R -separate +channel \) -alpha off -compose CopyOpacity \
  -composite "$work/frame_alpha.png"
"$magick" "$work/frame_alpha.png" -resize 4000x3000! "$work/frame_alpha_full.png"
printf 'Custom|%s\n' "$work/frame.png" > "$work/data/Frames.lis"
# The image watermark: 400 x 120.
"$magick" -size 400x120 gradient:white-navy -fill yellow -pointsize 60 -gravity center -annotate +0+0 'LUMORA' \
  "$work/mark.png"
# The text watermark: white text with a soft shadow on a transparent
# background of 400 x 100.
"$tool" textmark --data "$work/data" --text "Lumora 2026" --font Arial --size 48 --color '#FFFFFF' \
  --background '#000000' --opacity 0 --width 400 --height 100 --at 10,10 --shadow >/dev/null
font="$(fc-match -f '%{file}' Arial)"
"$magick" -size 400x100 xc:none -font "$font" -pointsize 48 -fill black -annotate +20+55 'Lumora 2026' -blur 0x3 \
  "$work/shadow.png"

best() {  # best of $reps runs of "$@", in seconds
  local b="" t s e
  for ((r = 0; r < reps; r++)); do
    rm -rf "$work/out" && mkdir -p "$work/out"
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
  done
  printf '%.3f' "$b"
}

common=(convert --yes --data "$work/data" --dest "$work/out" --set Type=3 --set JPEG_Com=16
        --set Frame=1 --set FrameIdx=0)
lumoraA=$(best "$tool" "${common[@]}" --set ShuiYin=1 --set ShuiYinType=0 --set "ShuiYinFile=$work/mark.png" \
  --set ShuiYinPos=9 --set ShuiYinLR=20 --set ShuiYinTB=10 --set ShuiYinTrans=255 --set ShuiYinScale=100 \
  "$work"/in/*.jpg)
lumoraB=$(best "$tool" "${common[@]}" --set ShuiYin=1 --set ShuiYinType=1 \
  --set ShuiYinPos=9 --set ShuiYinLR=20 --set ShuiYinTB=10 "$work"/in/*.jpg)
lumoraC=$(best "$tool" "${common[@]}" "$work"/in/*.jpg)

frame=(-draw "image over 0,0 4000,3000 '$work/frame_alpha_full.png'")
magickA=$(best "$mogrify" -path "$work/out" -quality 90 "${frame[@]}" -gravity SouthEast \
  -draw "image over 20,10 0,0 '$work/mark.png'" "$work"/in/*.jpg)
magickB=$(best "$mogrify" -path "$work/out" -quality 90 "${frame[@]}" -gravity SouthEast \
  -draw "image over 20,10 0,0 '$work/shadow.png'" -font "$font" -pointsize 48 -fill white \
  -annotate +30+33 'Lumora 2026' "$work"/in/*.jpg)
magickC=$(best "$mogrify" -path "$work/out" -quality 90 "${frame[@]}" "$work"/in/*.jpg)

ratio() { echo "scale=2; $1 / $2" | bc -l; }
perfile() { echo "scale=1; $1 * 1000 / $photos" | bc -l; }
echo "$photos photos of 4000 x 3000, JPEG quality 90, best of $reps runs"
printf '%-40s %9s %9s %7s\n' "case" "Lumora s" "IM s" "ratio"
printf '%-40s %9s %9s %7s\n' "A frame + image watermark (pos. 9)" "$lumoraA" "$magickA" "$(ratio "$magickA" "$lumoraA")"
printf '%-40s %9s %9s %7s\n' "B frame + text watermark with shadow" "$lumoraB" "$magickB" "$(ratio "$magickB" "$lumoraB")"
printf '%-40s %9s %9s %7s\n' "C frame only" "$lumoraC" "$magickC" "$(ratio "$magickC" "$lumoraC")"
echo "Lumora per file: A $(perfile "$lumoraA") ms, B $(perfile "$lumoraB") ms, C $(perfile "$lumoraC") ms"
echo "text layer share of a file (B - C) / B: $(echo "scale=1; ($lumoraB - $lumoraC) * 100 / $lumoraB" | bc -l) %"
