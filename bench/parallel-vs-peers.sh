#!/usr/bin/env bash
# Whole batches, one command each, against the peers run both ways users run
# them: as their own batch command, and as one single-threaded process per
# file under xargs -P $(nproc). Prints, per task and run, the wall time, the
# CPU time and the peak memory of the whole process tree (bench/treeusage.py),
# and the ratios against Lumora's default run (above 1: Lumora is faster or
# smaller). Lumora also runs with one job in a worker process and with
# isolation off (one file at a time in the process): their ratio is the cost
# of running each file in a worker process. Where a JPEG is resized, Lumora
# also runs with --fast-load (shrink-on-load), with the PSNR of its first
# output against the full decode's.
#
#   bench/parallel-vs-peers.sh [FILES_PER_TASK]        (default 24)
#
# Tasks (12-megapixel photos unless said otherwise):
#   jpeg-png    JPEG -> PNG
#   jpeg-jpeg   JPEG -> JPEG quality 90 at 50 %, Lanczos
#   jpeg-tiff   JPEG -> TIFF LZW
#   png-jpeg    PNG 1920 x 1080 -> JPEG quality 90 fitted into 800 x 800
#   tiff-jpeg   TIFF 6000 x 4000 (24 MP) -> JPEG quality 85 at 25 %, bilinear
#   jpeg-gif    JPEG -> GIF with 256 colours
#
# Peers: ImageMagick (mogrify / convert), GraphicsMagick (gm mogrify / gm
# convert), libvips (vipsthumbnail or vips copy). A peer that is missing is
# left out. Environment: LUMORA_BATCH, WORK (kept between runs when given),
# TASKS (a subset of the task names), JOBS (xargs -P; default nproc).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
tool="$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")"
usage="$(pwd)/bench/treeusage.py"

count="${1:-24}"
jobs="${JOBS:-$(nproc)}"
mogrify=""
for c in /usr/bin/mogrify-im6.q16 /usr/bin/mogrify "$(command -v mogrify || true)"; do
  if [ -n "$c" ] && [ -x "$c" ]; then mogrify="$c"; break; fi
done
gm=$(command -v gm || true)
vips=$(command -v vips || true)
vipsthumbnail=$(command -v vipsthumbnail || true)

work="${WORK:-}"
keep=1
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-parallel-XXXXXX")
  keep=0
fi
mkdir -p "$work"
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# ---------------------------------------------------------------- workload
make_set() {  # make_set DIR WIDTH HEIGHT EXT [OPTIONS]
  local dir=$1 w=$2 h=$3 ext=$4
  shift 4
  mkdir -p "$dir"
  local i
  for ((i = 1; i <= count; i++)); do
    local f="$dir/img$i.$ext"
    [ -s "$f" ] && continue
    "$magick" -seed "$((1000 + i))" -size "${w}x${h}" plasma:fractal -blur 0x1 "$@" "$f"
  done
}

results="$work/results.txt"
: >"$results"
: >"$work/notes.txt"

# measure TASK RUN OUTDIR COMMAND...: appends "task run wall cpu peak files".
measure() {
  local task=$1 run=$2 out=$3
  shift 3
  rm -rf "$out"
  mkdir -p "$out"
  local line
  line=$(python3 "$usage" "$@")
  local files
  files=$(find "$out" -type f | wc -l)
  echo "$task $run $(echo "$line" | sed 's/[a-z_]*=//g') $files" >>"$results"
  echo "  $task $run: $line files=$files" >&2
}

# per_file TASK RUN OUTDIR SRCDIR SRCEXT OUTEXT SCRIPT: SCRIPT converts one
# file, its input in $1 and its output in $2; xargs -P runs one process per
# file with one thread each.
per_file() {
  local task=$1 run=$2 out=$3 src=$4 srcext=$5 outext=$6 script=$7
  local one='set -- "$1" "'"$out"'/$(basename "$1" .'"$srcext"').'"$outext"'"; '"$script"
  measure "$task" "$run" "$out" env OMP_NUM_THREADS=1 MAGICK_THREAD_LIMIT=1 VIPS_CONCURRENCY=1 \
    sh -c 'find "$1" -name "*.$2" -print0 | xargs -0 -P "$3" -n 1 sh -c "$4" sh' sh "$src" "$srcext" "$jobs" "$one"
}

run_task() {  # run_task NAME SRCDIR SRCEXT OUTEXT "LUMORA SETS" "IM OPTIONS" "VIPS BATCH" "VIPS ONE"
  local task=$1 src=$2 srcext=$3 outext=$4 sets=$5 iopts=$6 vbatch=$7 vone=$8
  local base="$work/out/$task"
  local srcs=("$src"/*."$srcext")
  echo "$task:" >&2
  # shellcheck disable=SC2086
  measure "$task" lumora "$base/lumora" "$tool" convert --yes $sets --dest "$base/lumora" "${srcs[@]}"
  # shellcheck disable=SC2086
  measure "$task" lumora-1job "$base/lumora1" "$tool" convert --yes $sets --jobs 1 --dest "$base/lumora1" "${srcs[@]}"
  # shellcheck disable=SC2086
  measure "$task" lumora-noiso "$base/lumora0" "$tool" convert --yes $sets --set Isolation=0 --dest "$base/lumora0" \
    "${srcs[@]}"
  if [[ "$sets" == *"Resize=1"* && "$srcext" == jpg ]]; then
    # Shrink-on-load, and how far its first output is from the full decode's.
    # shellcheck disable=SC2086
    measure "$task" lumora-fast "$base/lumorafast" "$tool" convert --yes $sets --fast-load --dest "$base/lumorafast" \
      "${srcs[@]}"
    local first
    first=$(basename "${srcs[0]}" ."$srcext").$outext
    echo "$task fast-load PSNR against the full decode: $(compare_psnr "$base/lumora/$first" "$base/lumorafast/$first") dB" \
      >>"$work/notes.txt"
  fi
  if [ -n "$mogrify" ]; then
    # shellcheck disable=SC2086
    measure "$task" im-batch "$base/im" "$mogrify" -path "$base/im" $iopts -format "$outext" "${srcs[@]}"
    per_file "$task" im-xargs "$base/imx" "$src" "$srcext" "$outext" "$magick \"\$1\" $iopts \"\$2\""
  fi
  if [ -n "$gm" ]; then
    local names=() f
    for f in "${srcs[@]}"; do names+=("$(basename "$f")"); done
    # shellcheck disable=SC2086
    measure "$task" gm-batch "$base/gm" env -C "$src" "$gm" mogrify -output-directory "$base/gm" $iopts \
      -format "$outext" "${names[@]}"
    per_file "$task" gm-xargs "$base/gmx" "$src" "$srcext" "$outext" "$gm convert \"\$1\" $iopts \"\$2\""
  fi
  if [ -n "$vips" ]; then
    measure "$task" vips-batch "$base/vips" sh -c "$vbatch" sh "$base/vips" "${srcs[@]}"
    per_file "$task" vips-xargs "$base/vipsx" "$src" "$srcext" "$outext" "$vone"
  fi
}

# compare_psnr A B: the PSNR of B against A in dB (ImageMagick's compare).
compare_psnr() {
  local c="${magick%convert*}compare${magick##*convert}"
  [ -x "$c" ] || c=compare
  "$c" -metric PSNR "$1" "$2" null: 2>&1 || true
}

want() { [ -z "${TASKS:-}" ] || [[ " $TASKS " == *" $1 "* ]]; }

q90="--set JPEG_Com=16"
q85="--set JPEG_Com=15"
# vips: a batch is vipsthumbnail over all files where it resizes, else a
# loop of vips copy in one shell.
vloop() { echo 'out=$1; shift; for f in "$@"; do b=$(basename "$f"); vips copy "$f" "$out/${b%.*}.'"$1"'"; done'; }

if want jpeg-png || want jpeg-jpeg || want jpeg-tiff || want jpeg-gif; then
  make_set "$work/jpeg" 4000 3000 jpg -quality 92
fi
if want jpeg-png; then
  run_task jpeg-png "$work/jpeg" jpg png "--set Type=4" "" "$(vloop png)" 'vips copy "$1" "$2"'
fi
if want jpeg-jpeg; then
  run_task jpeg-jpeg "$work/jpeg" jpg jpg "--set Type=3 $q90 --set Resize=1 --set UseScale=1 --set Scale=50 --set Filter=5" \
    "-filter Lanczos -resize 50% -quality 90" \
    'out=$1; shift; for f in "$@"; do b=$(basename "$f"); vips resize "$f" "$out/${b%.*}.jpg[Q=90]" 0.5 --kernel lanczos3; done' \
    'vips resize "$1" "$2[Q=90]" 0.5 --kernel lanczos3'
fi
if want jpeg-tiff; then
  run_task jpeg-tiff "$work/jpeg" jpg tif "--set Type=5 --set Tiff_Com=5" "-compress LZW" \
    'out=$1; shift; for f in "$@"; do b=$(basename "$f"); vips copy "$f" "$out/${b%.*}.tif[compression=lzw]"; done' \
    'vips copy "$1" "$2[compression=lzw]"'
fi
if want png-jpeg; then
  make_set "$work/png" 1920 1080 png
  run_task png-jpeg "$work/png" png jpg \
    "--set Type=3 $q90 --set Resize=1 --set UseScale=0 --set Width=800 --set Height=800 --set ResizeCut=3 --set Filter=5" \
    "-filter Lanczos -resize 800x800 -quality 90" \
    'out=$1; shift; vipsthumbnail -s 800x800 -o "$out/%s.jpg[Q=90]" "$@"' \
    'vipsthumbnail -s 800x800 -o "$2[Q=90]" "$1"'
fi
if want tiff-jpeg; then
  make_set "$work/tiff" 6000 4000 tif -compress lzw
  run_task tiff-jpeg "$work/tiff" tif jpg "--set Type=3 $q85 --set Resize=1 --set UseScale=1 --set Scale=25 --set Filter=10" \
    "-filter Triangle -resize 25% -quality 85" \
    'out=$1; shift; for f in "$@"; do b=$(basename "$f"); vips resize "$f" "$out/${b%.*}.jpg[Q=85]" 0.25 --kernel linear; done' \
    'vips resize "$1" "$2[Q=85]" 0.25 --kernel linear'
fi
if want jpeg-gif; then
  run_task jpeg-gif "$work/jpeg" jpg gif "--set Type=6 --set Color=4" "-colors 256" \
    'out=$1; shift; for f in "$@"; do b=$(basename "$f"); vips copy "$f" "$out/${b%.*}.gif"; done' \
    'vips copy "$1" "$2"'
fi

# ---------------------------------------------------------------- report
echo
[ -s "$work/notes.txt" ] && cat "$work/notes.txt"
echo "files per task: $count; machine: $(nproc) cores; xargs -P $jobs; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
awk '
  { k = $1 "," $2; wall[k] = $3; cpu[k] = $4; mb[k] = $5; files[k] = $7
    if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 }
    if (!(($1, $2) in had)) { had[$1, $2] = 1; runs[$1] = runs[$1] " " $2 } }
  END {
    printf "%-10s %-13s %8s %8s %8s %6s %9s %9s\n", "task", "run", "wall s", "cpu s", "peak MB", "files", "wall/lum", "mem/lum"
    for (i = 1; i <= n; i++) {
      t = order[i]; base = t ",lumora"; best = ""; bestwall = 0
      m = split(runs[t], r, " ")
      for (j = 1; j <= m; j++) {
        k = t "," r[j]
        printf "%-10s %-13s %8.2f %8.2f %8.1f %6d %9.2f %9.2f\n", t, r[j], wall[k], cpu[k], mb[k], files[k],
          wall[k] / (wall[base] > 0 ? wall[base] : 1), mb[k] / (mb[base] > 0 ? mb[base] : 1)
        if (r[j] ~ /-xargs$/ && (best == "" || wall[k] < bestwall)) { best = r[j]; bestwall = wall[k] }
      }
      if (best != "")
        printf "%-10s lumora / best xargs (%s): %.2f;  isolation cost (1 job / no isolation): %+.1f %%\n", t, best,
          wall[base] / bestwall, (wall[t ",lumora-1job"] / wall[t ",lumora-noiso"] - 1) * 100
    }
  }' "$results"
