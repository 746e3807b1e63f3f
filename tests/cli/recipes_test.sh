#!/usr/bin/env bash
# Runs the cluster recipes of the README on this machine and checks that the
# shards together write the files of one run (same names, same bytes) and
# report every source once:
#   recipes_test.sh path/to/lumora-batch README.md
# GNU Parallel runs with the local login ":" in place of the ssh hosts; the
# Slurm and Kubernetes variables are set by hand. Exit 77 (skipped) without
# GNU Parallel after the other two recipes pass.
set -euo pipefail
bin=$(realpath "$1")
readme=$(realpath "$2")
samples="$(dirname "$readme")/samples"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The input: the samples under several names in nested folders, and a file
# no reader takes (which a folder leaves out).
mkdir -p "$tmp/shared/in/a/deep" "$tmp/shared/in/b"
i=0
for f in "$samples"/*.*; do
  ext="${f##*.}"
  for folder in a a/deep b; do
    i=$((i + 1))
    cp "$f" "$tmp/shared/in/$folder/p$i.$ext"
  done
done
echo notes > "$tmp/shared/in/b/readme.txt"
count=$i

"$bin" convert --yes -r --to jpg --quality 85 --resize 50% --dest "$tmp/one" "$tmp/shared/in" >/dev/null
[ "$(ls "$tmp/one" | wc -l)" -eq "$count" ] || { echo "one run wrote $(ls "$tmp/one" | wc -l) of $count files"; exit 1; }

# The code block after "<!-- recipe: NAME -->", with the shared folder and
# the tool of this build.
recipe() {
  awk -v m="<!-- recipe: $1 -->" '$0 == m { f = 1; next } f && /^```/ { if (b) exit; b = 1; next } f && b' "$readme" |
    sed -e "s#/shared#$tmp/shared#g" -e "s#lumora-batch convert#$bin convert#g"
}

check() {
  local name=$1
  if ! diff -r "$tmp/one" "$tmp/shared/out" >/dev/null; then
    echo "$name: the shards' files differ from one run's"
    diff -r "$tmp/one" "$tmp/shared/out" | head
    exit 1
  fi
  local lines
  lines=$(cat "$tmp/shared/reports/"*.jsonl | wc -l)
  # Every image once.
  [ "$lines" -eq "$count" ] || { echo "$name: $lines report lines for $count sources"; exit 1; }
  if command -v jq >/dev/null; then
    [ "$(cat "$tmp/shared/reports/"*.jsonl | jq -r .status | sort -u)" = converted ] ||
      { echo "$name: report statuses"; exit 1; }
    [ "$(cat "$tmp/shared/reports/"*.jsonl | jq -r .source | sort -u | wc -l)" -eq "$count" ] ||
      { echo "$name: sources reported twice"; exit 1; }
  fi
  rm -rf "$tmp/shared/out" "$tmp/shared/reports"
  mkdir -p "$tmp/shared/reports"
  echo "$name: ok"
}
mkdir -p "$tmp/shared/reports"

# Slurm: every task of the array.
script=$(recipe slurm)
[ -n "$script" ] || { echo "no slurm recipe"; exit 1; }
tasks=$(sed -n 's/^#SBATCH --array=1-\([0-9]*\)$/\1/p' <<<"$script")
for k in $(seq 1 "$tasks"); do
  SLURM_ARRAY_TASK_ID=$k SLURM_ARRAY_TASK_COUNT=$tasks SLURM_CPUS_PER_TASK=2 bash -c "$script" >/dev/null 2>&1 || true
done
check slurm

# Kubernetes: the container's command for every completion index.
job=$(recipe kubernetes)
[ -n "$job" ] || { echo "no kubernetes recipe"; exit 1; }
completions=$(sed -n 's/^ *completions: \([0-9]*\)$/\1/p' <<<"$job")
command=$(grep -A1 '^ *args:$' <<<"$job" | tail -1 | sed 's/^ *- //')
for i in $(seq 0 $((completions - 1))); do
  JOB_COMPLETION_INDEX=$i sh -c "$command" >/dev/null 2>&1 || true
done
check kubernetes

# GNU Parallel.
if ! command -v parallel >/dev/null; then
  echo "GNU Parallel is not installed"
  exit 77
fi
commands=$(recipe parallel | sed -e 's#--sshloginfile hosts.txt#--sshlogin :#')
(cd "$tmp" && bash -c "$commands" >/dev/null 2>&1) || true
check parallel
