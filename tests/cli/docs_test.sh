#!/usr/bin/env bash
# The manual page and the bash completion of lumora-batch: installed by
# `cmake --install`, the page renders without warnings, and the completion
# offers commands, options and format names.
#   docs_test.sh path/to/build
set -euo pipefail
build=$(realpath "$1")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
page="$tmp/prefix/share/man/man1/lumora-batch.1"
completion="$tmp/prefix/share/bash-completion/completions/lumora-batch"
[ -s "$page" ] || { echo "no manual page at $page"; exit 1; }
[ -s "$completion" ] || { echo "no completion at $completion"; exit 1; }

if command -v groff >/dev/null; then
  warnings=$(groff -man -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || { echo "groff: $warnings"; exit 1; }
  text=$(groff -man -Tutf8 "$page" 2>/dev/null | sed 's/.\x08//g' | tr -s ' ')
  for want in "--resize SIZE" "--shard K/N" "SHARDS" "EXIT STATUS" "Keys: Color."; do
    grep -qF -- "$want" <<<"$text" || { echo "the manual page lacks \"$want\""; exit 1; }
  done
fi

# Completion: the words offered after what is typed.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _lumora_batch;
           printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}
expect() {
  local want=$1
  shift
  local words
  words=$(complete_words "$@")
  grep -qx -- "$want" <<<"$words" || { echo "completing \"$*\" does not offer $want"; echo "$words"; exit 1; }
}
expect convert lumora-batch con
expect formats lumora-batch for
expect --resize lumora-batch convert --re
expect --shard lumora-batch convert --sh
expect -0 lumora-batch convert -
expect jpg lumora-batch convert --to j
expect jpeg lumora-batch convert --to j
expect lanczos lumora-batch convert --filter l
expect stretch-cut lumora-batch convert --mode s
expect -90 lumora-batch convert --rotate -
expect --json lumora-batch info --j
expect --list-fields lumora-batch save --li
expect bash lumora-batch completion ""
[ -z "$(complete_words lumora-batch convert --resize "")" ] || { echo "--resize takes no word list"; exit 1; }
mkdir -p "$tmp/pics" && touch "$tmp/pics/x.jpg"
expect "$tmp/pics" lumora-batch convert --dest "$tmp/pi"
expect "$tmp/pics/x.jpg" lumora-batch convert --to png "$tmp/pics/x"
echo ok
