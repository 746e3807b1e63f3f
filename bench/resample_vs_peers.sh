#!/usr/bin/env bash
# Resampling a 4000x3000 photo-like image to 50 % with a Lanczos (3 lobes) and
# a triangle filter: Lumora against ImageMagick (convert -filter Lanczos|Triangle
# -resize 50%) and, when installed, libvips (vips resize 0.5 --kernel
# lanczos3|linear), all in one run, on every core and on one thread each
# (MAGICK_THREAD_LIMIT=1, VIPS_CONCURRENCY=1).
#
# usage: bench/resample_vs_peers.sh [build-dir] [runs]
# The build folder (default build-bench) is configured and the tool built
# when needed; every figure is the best of `runs` runs (default 3).
#
# What is measured:
# - "resample": Lumora's resample alone (resample_tool's resample_ms: the
#   destination allocation and the resample; reading and writing the PPM file
#   are not included). For the peers, whose commands always read and write
#   a file, it is their command on their own fast image format (ImageMagick's
#   memory-mapped .mpc cache, vips' .v) minus the same command without the
#   resize: an estimate, as both overlap reading and resizing.
# - "whole": the whole command (read the PPM, resample, write the PPM) timed
#   from outside for every program, Lumora included.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$repo/build-bench}
runs=${2:-3}
width=4000
height=3000

# The ImageMagick program itself (the one in /usr/bin when there is one).
if [ -x /usr/bin/convert ]; then
  im=/usr/bin/convert
elif command -v convert >/dev/null; then
  im=$(command -v convert)
else
  echo "ImageMagick's convert is not installed" >&2
  exit 1
fi
if ! command -v vips >/dev/null; then
  echo "vips is not installed; trying apt-get install libvips-tools" >&2
  sudo=""
  [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo="sudo -n"
  $sudo apt-get install -y -q libvips-tools >/dev/null 2>&1 || true
fi
have_vips=0
command -v vips >/dev/null && have_vips=1

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMORA_BUILD_UI=OFF -DLUMORA_BUILD_TESTS=OFF \
    -DLUMORA_BUILD_BENCH=ON >/dev/null
fi
tool=$build/resample_tool
if ! cmake --build "$build" --target resample_tool -j4 >/dev/null 2>&1; then
  [ -x "$tool" ] || { echo "building resample_tool failed" >&2; exit 1; }
  echo "building resample_tool failed; timing the existing $tool" >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" generate "$width" "$height" "$work/in.ppm"
"$im" "$work/in.ppm" "$work/in.mpc"
[ $have_vips = 1 ] && vips copy "$work/in.ppm" "$work/in.v"

now_ns() { date +%s%N; }
# best_ms CMD...: the shortest of $runs runs of a command, in milliseconds.
best_ms() {
  local best=-1 start t
  for _ in $(seq "$runs"); do
    start=$(now_ns)
    "$@" >/dev/null 2>&1
    t=$(( ($(now_ns) - start) / 1000000 ))
    if [ "$best" -lt 0 ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
# lumora_ms FILTER THREADS: best resample_ms over $runs repeats inside one run.
lumora_ms() {
  "$tool" run "$work/in.ppm" - 50 "$1" "$2" "$runs" | awk '$1 == "resample_ms" {print $2}'
}
cores=$("$tool" run "$work/in.ppm" - 1 fastlinear 0 | awk '$1 == "threads" {print $2}')

declare -A R
for mode in all one; do
  if [ "$mode" = all ]; then threads=0; imenv=(); vipsenv=(); else threads=1; imenv=(MAGICK_THREAD_LIMIT=1); vipsenv=(VIPS_CONCURRENCY=1); fi
  R[$mode,im_base]=$(best_ms env "${imenv[@]}" "$im" "$work/in.mpc" "$work/im.mpc")
  if [ $have_vips = 1 ]; then
    R[$mode,vips_base]=$(best_ms env "${vipsenv[@]}" vips copy "$work/in.v" "$work/vips.v")
  fi
  for f in lanczos3 triangle; do
    if [ $f = lanczos3 ]; then imf=Lanczos; vk=lanczos3; else imf=Triangle; vk=linear; fi
    R[$mode,$f,lumora]=$(lumora_ms $f $threads)
    R[$mode,$f,lumora_whole]=$(best_ms "$tool" run "$work/in.ppm" "$work/lumora.ppm" 50 $f $threads)
    R[$mode,$f,im_whole]=$(best_ms env "${imenv[@]}" "$im" "$work/in.ppm" -filter $imf -resize 50% "$work/im.ppm")
    R[$mode,$f,im_native]=$(best_ms env "${imenv[@]}" "$im" "$work/in.mpc" -filter $imf -resize 50% "$work/im.mpc")
    if [ $have_vips = 1 ]; then
      R[$mode,$f,vips_whole]=$(best_ms env "${vipsenv[@]}" vips resize "$work/in.ppm" "$work/vips.ppm" 0.5 \
        --kernel $vk)
      R[$mode,$f,vips_native]=$(best_ms env "${vipsenv[@]}" vips resize "$work/in.v" "$work/vips.v" 0.5 \
        --kernel $vk)
    fi
  done
done

echo "image: ${width}x${height} photo-like P6 -> 50 %, best of $runs runs, $cores cores (Lumora's count)"
echo "ImageMagick: $im ($("$im" -version | head -1 | awk '{print $3}'))"
[ $have_vips = 1 ] && echo "libvips: $(vips --version)" || echo "libvips: not installed, skipped"
echo
printf '%-6s %-9s %12s %12s %12s %12s %12s %12s\n' mode filter lumora_rs lumora_whole im_rs im_whole vips_rs vips_whole
for mode in all one; do
  for f in lanczos3 triangle; do
    l=${R[$mode,$f,lumora]} lw=${R[$mode,$f,lumora_whole]} iw=${R[$mode,$f,im_whole]}
    ir=$(( ${R[$mode,$f,im_native]} - ${R[$mode,im_base]} ))
    if [ $have_vips = 1 ]; then
      vw=${R[$mode,$f,vips_whole]}
      vr=$(( ${R[$mode,$f,vips_native]} - ${R[$mode,vips_base]} ))
    else
      vw=- vr=-
    fi
    printf '%-6s %-9s %12s %12s %12s %12s %12s %12s\n' $mode $f "$l" "$lw" "$ir" "$iw" "$vr" "$vw"
  done
done
echo
echo "ratios (above 1: Lumora is faster)"
for mode in all one; do
  for f in lanczos3 triangle; do
    l=${R[$mode,$f,lumora]} lw=${R[$mode,$f,lumora_whole]} iw=${R[$mode,$f,im_whole]}
    ir=$(( ${R[$mode,$f,im_native]} - ${R[$mode,im_base]} ))
    line=$(awk -v l="$l" -v lw="$lw" -v ir="$ir" -v iw="$iw" 'BEGIN {
      printf "imagemagick/lumora: resample %.2f, whole %.2f", (ir > 0 ? ir : 1) / l, iw / lw }')
    if [ $have_vips = 1 ]; then
      vw=${R[$mode,$f,vips_whole]}
      vr=$(( ${R[$mode,$f,vips_native]} - ${R[$mode,vips_base]} ))
      line="$line$(awk -v l="$l" -v lw="$lw" -v vr="$vr" -v vw="$vw" 'BEGIN {
        printf "; vips/lumora: resample %.2f, whole %.2f", (vr > 0 ? vr : 1) / l, vw / lw }')"
    fi
    echo "$mode $f: $line"
  done
done
echo
echo "Lumora's resample time by thread count (ms)"
for f in lanczos3 triangle; do
  line="$f:"
  for t in 1 2 4 8 0; do
    label=$t
    [ "$t" = 0 ] && label="all($cores)"
    line="$line $label=$(lumora_ms $f $t)"
  done
  echo "$line"
done
