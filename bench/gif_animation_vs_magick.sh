#!/usr/bin/env bash
# An animated GIF resized to half its size, Lumora against ImageMagick, in
# one run: a 300-frame 480 x 270 animation (a plasma background with a
# moving sprite and a band of changing colours, stored by ImageMagick as
# optimized patches at offsets with their own palettes) converted to GIF at
# 50 % (lumora-batch convert, Lanczos) against
# `convert in.gif -coalesce -resize 50% out.gif`. Prints the wall times, the
# output sizes and the ratios (ImageMagick / Lumora: above 1 means Lumora is
# faster or smaller), and how far the two outputs' composed frames are apart.
#
#   bench/gif_animation_vs_magick.sh
#
# Environment: LUMORA_BATCH (the tool; default build/lumora-batch, built with
# scripts/build.sh when missing), MAGICK (the convert program), WORK (the
# folder for the images; default a fresh one under $TMPDIR, removed after).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/common.sh
tool="$(readlink -f "$tool")"
work="${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/lumora-anim-bench-XXXXXX")}"
cleanup() { if [ -z "${WORK:-}" ]; then rm -rf "$work"; fi; }
trap cleanup EXIT
mkdir -p "$work/lumora" "$work/magick" "$work/config"

anim="$work/anim.gif"
if [ ! -s "$anim" ]; then
  "$magick" -size 480x270 plasma:fractal -blur 0x1 "$work/base.ppm"
  frames=()
  for ((i = 0; i < 300; i++)); do
    x=$(( (i * 7) % 420 )); y=$(( 20 + (i * 3) % 200 ))
    "$magick" "$work/base.ppm" -fill "hsl($(( i % 360 )),80%,50%)" -draw "rectangle 0,250 $(( 160 + i % 320 )),269" \
      -fill white -stroke black -draw "circle $(( x + 30 )),$(( y + 25 )) $(( x + 30 )),$(( y + 2 ))" "$work/f$i.ppm"
    frames+=("$work/f$i.ppm")
  done
  "$magick" -delay 4 "${frames[@]}" -layers Optimize -loop 0 "$anim"
  rm -f "${frames[@]}"
fi

now_ns() { date +%s%N; }
t0=$(now_ns)
XDG_CONFIG_HOME="$work/config" "$tool" convert --yes --set Type=6 --set Color=5 --set Resize=1 --set UseScale=1 \
  --set Scale=50 --set Filter=5 --dest "$work/lumora" "$anim" >/dev/null
t1=$(now_ns)
"$magick" "$anim" -coalesce -resize 50% "$work/magick/anim.gif"
t2=$(now_ns)

lumora_ms=$(( (t1 - t0) / 1000000 ))
magick_ms=$(( (t2 - t1) / 1000000 ))
lumora_size=$(stat -c %s "$work/lumora/anim.gif")
magick_size=$(stat -c %s "$work/magick/anim.gif")
frames_in=$("$magick" "$anim" -format '%n\n' info: | head -1)
frames_l=$("$magick" "$work/lumora/anim.gif" -format '%n\n' info: | head -1)
frames_m=$("$magick" "$work/magick/anim.gif" -format '%n\n' info: | head -1)
echo "input: $(stat -c %s "$anim") bytes, $frames_in frames"
printf 'Lumora:      %6d ms  %9d bytes  %d frames\n' "$lumora_ms" "$lumora_size" "$frames_l"
printf 'ImageMagick: %6d ms  %9d bytes  %d frames\n' "$magick_ms" "$magick_size" "$frames_m"
awk -v l="$lumora_ms" -v m="$magick_ms" -v ls="$lumora_size" -v ms="$magick_size" \
  'BEGIN { printf "time ratio (ImageMagick / Lumora): %.2f\nsize ratio (ImageMagick / Lumora): %.2f\n", m / l, ms / ls }'
# How far apart the composed frames are: the mean absolute difference of
# every channel over all frames (0..255).
"$magick" "$work/lumora/anim.gif" -coalesce -depth 8 rgb:"$work/l.rgb"
"$magick" "$work/magick/anim.gif" -coalesce -depth 8 rgb:"$work/m.rgb"
cmp -s "$work/l.rgb" "$work/m.rgb" && echo "composed frames identical" || \
  python3 - "$work/l.rgb" "$work/m.rgb" <<'PY'
import sys
a = open(sys.argv[1], 'rb').read(); b = open(sys.argv[2], 'rb').read()
n = min(len(a), len(b))
print("mean absolute difference of the composed frames: %.2f (of 255)" % (sum(abs(x - y) for x, y in zip(a[:n], b[:n])) / max(n, 1)))
PY
