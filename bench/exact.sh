#!/usr/bin/env bash
# Exact round trips and gzip input on a corpus: for every file, sorvik then sorvik -d must give
# the file back byte for byte (cmp); the table gives the bytes of the footer's layout section
# (0: the coded stream restores the file as it is), and the file compressed from a gzip copy
# directly beside "zcat | sorvik" in the same run: the encoded bytes must be equal, with both times
# (the best of three runs each).
#
# Usage: bench/exact.sh [--build DIR] CORPUS_DIR
# Exit status 1 when a round trip or a gzip comparison fails.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build
while [ $# -gt 1 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    *) echo "exact.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
corpus=${1:?usage: exact.sh [--build DIR] CORPUS_DIR}
sv=$build/bin/sorvik
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The best of three runs of a command, in seconds.
seconds() {
  local best="" t0 t1 t
  for _ in 1 2 3; do
    t0=$(date +%s.%N); "$@"; t1=$(date +%s.%N)
    t=$(echo "$t1 - $t0" | bc)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

status=0
echo "| file | bytes | encoded | layout section | exact | .gz direct s | zcat \| sorvik s | same bytes |"
echo "|---|---:|---:|---:|---|---:|---:|---|"
for f in "$corpus"/*.fa "$corpus"/*.faa; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  cp "$f" "$work/x.fa"
  "$sv" -q -f "$work/x.fa"
  "$sv" -q -dc "$work/x.fa.svk" > "$work/back"
  exact=yes
  cmp -s "$f" "$work/back" || { exact=FAIL; status=1; }
  cost=$(python3 "$repo/bench/layout_cost.py" "$work/x.fa.svk")
  gzip -c "$f" > "$work/y.fa.gz"
  direct=$(seconds "$sv" -q -f "$work/y.fa.gz")
  piped=$(seconds sh -c "zcat '$work/y.fa.gz' | '$sv' -q -c > '$work/z.svk'")
  same=yes
  cmp -s "$work/y.fa.svk" "$work/z.svk" && cmp -s "$work/y.fa.svk" "$work/x.fa.svk" || { same=FAIL; status=1; }
  printf '| %s | %s | %s | %s | %s | %.2f | %.2f | %s |\n' "$name" "$(stat -c %s "$f")" \
    "$(stat -c %s "$work/x.fa.svk")" "$cost" "$exact" "$direct" "$piped" "$same"
done
exit $status
