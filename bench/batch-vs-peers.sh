#!/usr/bin/env bash
# Whole-batch conversions: lumora-batch convert against ImageMagick's mogrify
# and GraphicsMagick's gm mogrify, in one go, on a deterministic workload.
# Prints the wall time and the peak memory (maximum resident set size, from
# /usr/bin/time -v) of every tool per task, with the ratios peer / Lumora
# (above 1 means Lumora is faster or needs less memory).
#
#   bench/batch-vs-peers.sh [FILES_PER_TASK]
#
# Tasks (each runs only when Lumora can read and write its formats, as
# "lumora-batch formats" tells):
#   jpeg-png      JPEG 4000 x 3000 -> PNG
#   jpeg-jpeg     JPEG 4000 x 3000 -> JPEG quality 90 at 50 %, Lanczos
#   png-jpeg      PNG 1920 x 1080  -> JPEG quality 90 fitted into 800 x 800, Lanczos
#   tiff-jpeg     TIFF 6000 x 4000 -> JPEG quality 90 at 25 %, Lanczos
#   jpeg-gif      JPEG 4000 x 3000 -> GIF with 256 colours
#   bmp-bmp       BMP 4000 x 3000  -> BMP at 50 %, Lanczos
# and the writer options, each beside its plain task:
#   png-jpeg-opt  png-jpeg with --subsampling auto --optimize (peers: their
#                 own choice at quality 90)
#   jpeg-png-adaptive  jpeg-png with --png-filter adaptive at zlib level 5
#                 (peers: -quality 55, level 5 with adaptive filtering)
#   jpeg-gif-dither    jpeg-gif with --dither (peers dither by default)
# For these the report adds the output size in all and the PSNR against
# the exact result: ImageMagick's 16-bit Lanczos fit for the JPEG tasks,
# the source picture for the GIF tasks.
#
# Environment: LUMORA_BATCH (the tool; default build/lumora-batch, built with
# scripts/build.sh when missing), WORK (the folder for the images, kept
# between runs when given; default a fresh one under $TMPDIR), TASKS (a
# space-separated subset of the task names).
set -euo pipefail
cd "$(dirname "$0")/.."

count="${1:-3}"
tool="${LUMORA_BATCH:-build/lumora-batch}"
if [ ! -x "$tool" ]; then
  scripts/build.sh build -DLUMORA_BUILD_UI=OFF >/dev/null
  tool=build/lumora-batch
fi
tool="$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")"

# The real ImageMagick programs, not wrapper scripts in front of them.
pick() {
  local c
  for c in "$@"; do
    if [ -n "$c" ] && [ -x "$c" ]; then
      echo "$c"
      return
    fi
  done
}
magick=$(pick /usr/bin/convert-im6.q16 /usr/bin/convert /usr/bin/magick)
mogrify=$(pick /usr/bin/mogrify-im6.q16 /usr/bin/mogrify)
if [ -z "$magick" ] || [ -z "$mogrify" ]; then
  echo "ImageMagick is needed (apt-get install imagemagick)" >&2
  exit 1
fi
if ! command -v gm >/dev/null 2>&1; then
  echo "installing graphicsmagick ..." >&2
  if [ "$(id -u)" = 0 ]; then
    apt-get install -y -q graphicsmagick >/dev/null 2>&1 || true
  else
    sudo -n apt-get install -y -q graphicsmagick >/dev/null 2>&1 || true
  fi
fi
gm=$(command -v gm || true)
[ -z "$gm" ] && echo "GraphicsMagick is not available: its column is skipped" >&2
timer=/usr/bin/time
if [ ! -x "$timer" ]; then
  echo "/usr/bin/time is needed (apt-get install time)" >&2
  exit 1
fi

work="${WORK:-}"
keep=1
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/lumora-peers-XXXXXX")
  keep=0
fi
mkdir -p "$work"
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT

# ---------------------------------------------------------------- capabilities
# "lumora-batch formats" rows: id, name, flags (r, w, rw or -), extensions.
flags_of() { "$tool" formats | awk -v id="$1" '$1 == id { print $(NF - 1) }'; }
can() {  # can TYPE r|w
  case "$(flags_of "$1")" in *"$2"*) return 0 ;; *) return 1 ;; esac
}
JPEG=3 PNG=8 TIFF=1 GIF=2 BMP=5
task_ok() {  # task_ok SOURCE_TYPE OUTPUT_TYPE
  can "$1" r && can "$2" w
}

# ---------------------------------------------------------------- workload
# Photo-like pictures: a seeded plasma fractal, slightly blurred, so the
# files are the same on every run.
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

declare -a ran=()
results="$work/results.txt"
: >"$results"

# Runs one tool on a task and appends "task tool seconds kbytes ok" to the
# results.
measure() {  # measure TASK TOOLNAME OUTDIR COMMAND...
  local task=$1 name=$2 outdir=$3
  shift 3
  rm -rf "$outdir"
  mkdir -p "$outdir"
  local log="$work/time-$task-$name.log"
  local ok=1
  if ! "$timer" -v "$@" >"$work/out-$task-$name.log" 2>"$log"; then ok=0; fi
  local wall kb
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$log")
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log")
  local files
  files=$(find "$outdir" -type f | wc -l)
  [ "$files" -lt "$count" ] && ok=0
  echo "$task $name ${wall:-0} ${kb:-0} $ok" >>"$results"
}

run_task() {  # run_task NAME SRCDIR SRCEXT OUTEXT "LUMORA SETS" "MAGICK OPTIONS"
  local task=$1 srcdir=$2 srcext=$3 outext=$4 sets=$5 mopts=$6
  local srcs=("$srcdir"/*."$srcext")
  local base="$work/out/$task"
  # shellcheck disable=SC2086
  measure "$task" lumora "$base/lumora" "$tool" convert --yes --set FileExists=0 $sets --dest "$base/lumora" "${srcs[@]}"
  # shellcheck disable=SC2086
  measure "$task" magick "$base/magick" "$mogrify" -path "$base/magick" $mopts -format "$outext" "${srcs[@]}"
  if [ -n "$gm" ]; then
    # gm puts the input path as given under -output-directory: run it in the
    # source folder on bare names.
    local names=()
    local f
    for f in "${srcs[@]}"; do names+=("$(basename "$f")"); done
    # shellcheck disable=SC2086
    measure "$task" gm "$base/gm" env -C "$srcdir" "$gm" mogrify -output-directory "$base/gm" $mopts -format "$outext" \
      "${names[@]}"
  fi
  ran+=("$task")
}

want() { [ -z "${TASKS:-}" ] || [[ " $TASKS " == *" $1 "* ]]; }
skip() { echo "skipped $1: Lumora cannot $2 yet" >&2; }

lanczos50="--set Resize=1 --set UseScale=1 --set Scale=50 --set Filter=5"
q90="--set JPEG_Com=16"

if want jpeg-png || want jpeg-jpeg || want jpeg-gif; then
  make_set "$work/jpeg" 4000 3000 jpg -quality 92
fi
if want jpeg-png; then
  if task_ok $JPEG $PNG; then
    run_task jpeg-png "$work/jpeg" jpg png "--set Type=4" ""
  else skip jpeg-png "read JPEG or write PNG"; fi
fi
if want jpeg-jpeg; then
  if task_ok $JPEG $JPEG; then
    run_task jpeg-jpeg "$work/jpeg" jpg jpg "--set Type=3 $q90 $lanczos50" "-filter Lanczos -resize 50% -quality 90"
  else skip jpeg-jpeg "read or write JPEG"; fi
fi
if want png-jpeg; then
  if task_ok $PNG $JPEG; then
    make_set "$work/png" 1920 1080 png
    run_task png-jpeg "$work/png" png jpg \
      "--set Type=3 $q90 --set Resize=1 --set UseScale=0 --set Width=800 --set Height=800 --set ResizeCut=3 --set Filter=5" \
      "-filter Lanczos -resize 800x800 -quality 90"
  else skip png-jpeg "read PNG or write JPEG"; fi
fi
if want tiff-jpeg; then
  if task_ok $TIFF $JPEG; then
    make_set "$work/tiff" 6000 4000 tif -compress lzw
    run_task tiff-jpeg "$work/tiff" tif jpg "--set Type=3 $q90 --set Resize=1 --set UseScale=1 --set Scale=25 --set Filter=5" \
      "-filter Lanczos -resize 25% -quality 90"
  else skip tiff-jpeg "read TIFF or write JPEG"; fi
fi
if want jpeg-gif; then
  if task_ok $JPEG $GIF; then
    run_task jpeg-gif "$work/jpeg" jpg gif "--set Type=6 --set Color=4" "-colors 256"
  else skip jpeg-gif "read JPEG or write GIF"; fi
fi
if want png-jpeg-opt; then
  if task_ok $PNG $JPEG; then
    make_set "$work/png" 1920 1080 png
    run_task png-jpeg-opt "$work/png" png jpg \
      "--set Type=3 $q90 --set Resize=1 --set UseScale=0 --set Width=800 --set Height=800 --set ResizeCut=3 --set Filter=5 --subsampling auto --optimize" \
      "-filter Lanczos -resize 800x800 -quality 90"
  else skip png-jpeg-opt "read PNG or write JPEG"; fi
fi
if want jpeg-png-adaptive; then
  if task_ok $JPEG $PNG; then
    make_set "$work/jpeg" 4000 3000 jpg -quality 92
    run_task jpeg-png-adaptive "$work/jpeg" jpg png "--set Type=4 --set PNG_Com=5 --png-filter adaptive" "-quality 55"
  else skip jpeg-png-adaptive "read JPEG or write PNG"; fi
fi
if want jpeg-gif-dither; then
  if task_ok $JPEG $GIF; then
    make_set "$work/jpeg" 4000 3000 jpg -quality 92
    run_task jpeg-gif-dither "$work/jpeg" jpg gif "--set Type=6 --set Color=4 --dither" "-colors 256"
  else skip jpeg-gif-dither "read JPEG or write GIF"; fi
fi
if want bmp-bmp; then
  if task_ok $BMP $BMP; then
    make_set "$work/bmp" 4000 3000 bmp -type TrueColor -define bmp:format=bmp3
    run_task bmp-bmp "$work/bmp" bmp bmp "--set Type=1 $lanczos50" "-filter Lanczos -resize 50% -define bmp:format=bmp3"
  else skip bmp-bmp "read or write BMP"; fi
fi

# ---------------------------------------------------------------- report
echo
echo "files per task: $count; machine: $(nproc) cores"
awk '
  { task[NR] = $1; name[NR] = $2; wall[$1 "," $2] = $3; kb[$1 "," $2] = $4; ok[$1 "," $2] = $5
    if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
  END {
    printf "%-10s %-7s %9s %10s %11s %11s  %s\n", "task", "tool", "wall s", "peak MB", "time ratio", "mem ratio", "result"
    for (i = 1; i <= n; i++) {
      t = order[i]; lw = wall[t ",lumora"]; lk = kb[t ",lumora"]
      split("lumora magick gm", tools, " ")
      for (j = 1; j <= 3; j++) {
        k = t "," tools[j]
        if (!(k in wall)) continue
        tr = (lw > 0) ? sprintf("%.2f", wall[k] / lw) : "-"
        mr = (lk > 0) ? sprintf("%.2f", kb[k] / lk) : "-"
        printf "%-10s %-7s %9.2f %10.1f %11s %11s  %s\n", t, tools[j], wall[k], kb[k] / 1024, tr, mr,
               ok[k] ? "ok" : "FAILED"
      }
    }
  }' "$results"
[ "${#ran[@]}" -gt 0 ] || echo "no task could run"

# ---------------------------------------------------------------- quality
# Output bytes in all and the mean PSNR against the exact result, for the
# writer option tasks and the plain tasks beside them. The exact result of
# the JPEG tasks is ImageMagick's 16-bit Lanczos fit, which favours
# ImageMagick (its resampler made it); "own" measures each tool's JPEG
# against its own resized picture before encoding: the loss of the writer
# and its options alone.
comparer=$(pick /usr/bin/compare-im6.q16 /usr/bin/compare)
psnr() {  # psnr A B -> dB (compare exits 1 for pictures that differ)
  { "$comparer" -metric PSNR "$1" "$2" null: 2>&1 || true; } | awk '{ print $1 }'
}
quality_row() {  # quality_row TASK TOOL REFERENCE-DIR OWN-REFERENCE-DIR OUTEXT
  local task=$1 name=$2 ref=$3 own=$4 outext=$5
  local dir="$work/out/$task/$name"
  [ -d "$dir" ] || return 0
  local bytes=0 sum=0 osum=0 n=0 f b p
  for f in "$dir"/*."$outext"; do
    [ -f "$f" ] || continue
    b=$(stat -c %s "$f")
    bytes=$((bytes + b))
    if [ -n "$ref" ]; then
      p=$(psnr "$f" "$ref/$(basename "${f%.*}").png")
      sum=$(awk -v s="$sum" -v p="$p" 'BEGIN { print s + p }')
      p=$(psnr "$f" "$own/$(basename "${f%.*}").png")
      osum=$(awk -v s="$osum" -v p="$p" 'BEGIN { print s + p }')
      n=$((n + 1))
    fi
  done
  local mean="-" omean="-"
  if [ "$n" -gt 0 ]; then
    mean=$(awk -v s="$sum" -v n="$n" 'BEGIN { printf "%.2f", s / n }')
    omean=$(awk -v s="$osum" -v n="$n" 'BEGIN { printf "%.2f", s / n }')
  fi
  printf "%-18s %-7s %12d %9s %9s\n" "$task" "$name" "$bytes" "$mean" "$omean"
}
declare -a qtasks=()
for t in png-jpeg png-jpeg-opt jpeg-png jpeg-png-adaptive jpeg-gif jpeg-gif-dither; do
  [[ " ${ran[*]} " == *" $t "* ]] && qtasks+=("$t")
done
if [ "${#qtasks[@]}" -gt 0 ]; then
  refjpeg="$work/ref-png-jpeg"
  refgif="$work/ref-jpeg-gif"
  if [[ " ${qtasks[*]} " == *" png-jpeg"* ]]; then
    mkdir -p "$refjpeg"
    for f in "$work/png"/*.png; do
      [ -s "$refjpeg/$(basename "$f")" ] || "$magick" "$f" -filter Lanczos -resize 800x800 -depth 16 "$refjpeg/$(basename "$f")"
    done
    # Each tool's own fit before encoding.
    mkdir -p "$work/own-lumora" "$work/own-gm"
    "$tool" convert --yes --set FileExists=0 --set Type=4 --set Resize=1 --set UseScale=0 --set Width=800 \
      --set Height=800 --set ResizeCut=3 --set Filter=5 --dest "$work/own-lumora" "$work/png"/*.png >/dev/null
    if [ -n "$gm" ]; then
      for f in "$work/png"/*.png; do
        "$gm" convert "$f" -filter Lanczos -resize 800x800 -depth 16 "$work/own-gm/$(basename "$f")"
      done
    fi
  fi
  if [[ " ${qtasks[*]} " == *" jpeg-gif"* ]]; then
    mkdir -p "$refgif"
    for f in "$work/jpeg"/*.jpg; do
      g="$refgif/$(basename "${f%.*}").png"
      [ -s "$g" ] || "$magick" "$f" "$g"
    done
  fi
  echo
  printf "%-18s %-7s %12s %9s %9s\n" "task" "tool" "bytes" "PSNR dB" "own dB"
  for t in "${qtasks[@]}"; do
    for name in lumora magick gm; do
      case "$name" in magick) own="$refjpeg" ;; *) own="$work/own-$name" ;; esac
      case "$t" in
        png-jpeg*) quality_row "$t" "$name" "$refjpeg" "$own" jpg ;;
        jpeg-png*) quality_row "$t" "$name" "" "" png ;;
        jpeg-gif*) quality_row "$t" "$name" "$refgif" "$refgif" gif ;;
      esac
    done
  done
fi
