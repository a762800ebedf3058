#!/usr/bin/env bash
# The header lines of FASTA files coded by the ratio mode's header model (header_cm_bench) beside
# general compressors given the same text: each file's lines that start with '>', the '>' dropped
# (the bytes the model codes). Prints a Markdown table of coded bytes; a peer not found on PATH is
# left out. zpaq's figure is its whole archive (about 100 bytes of its own on the smallest inputs).
#
# Usage: bench/header-peers.sh [--build DIR] FILE...   (default DIR: the repo's build/; the bench
#        is built there if missing: cmake --build DIR --target header_cm_bench)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
files=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "header-peers.sh: unknown option $1" >&2; exit 2 ;;
    *) files+=("$1"); shift ;;
  esac
done
[ "${#files[@]}" -gt 0 ] || { echo "header-peers.sh: no input files" >&2; exit 2; }
bench=$build/bin/header_cm_bench
[ -x "$bench" ] || cmake --build "$build" --target header_cm_bench >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

peers=()
for p in zpaq xz brotli bzip3; do command -v "$p" >/dev/null && peers+=("$p"); done
# Coded bytes of one peer on one file of header text.
peer_bytes() {
  case $1 in
    zpaq) rm -f "$work/a.zpaq"; (cd "$work" && zpaq a a.zpaq text -m5 >/dev/null 2>&1); wc -c <"$work/a.zpaq" ;;
    xz) xz -9e -c "$work/text" | wc -c ;;
    brotli) brotli -q 11 -w 24 -c "$work/text" | wc -c ;;
    bzip3) bzip3 -e -c "$work/text" | wc -c ;;
  esac
}

header="| file | raw | sorvik -4 |"
rule="|---|---:|---:|"
for p in "${peers[@]}"; do
  case $p in zpaq) header+=" zpaq -m5 |" ;; xz) header+=" xz -9e |" ;; brotli) header+=" brotli -q11 -w24 |" ;; *) header+=" $p |" ;; esac
  rule+="---:|"
done
echo "$header"
echo "$rule"
for f in "${files[@]}"; do
  grep -a '^>' "$f" | sed 's/^>//' >"$work/text" || true
  raw=$(wc -c <"$work/text")
  ours=$("$bench" "$f" | awk 'NR == 2 { print $4 }')
  row="| $(basename "$f") | $raw | $ours |"
  for p in "${peers[@]}"; do row+=" $(peer_bytes "$p") |"; done
  echo "$row"
done
