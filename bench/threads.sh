#!/usr/bin/env bash
# Threads: encodes and decodes a large input as 4 parts with 1, 2 and 4 threads, checks that every
# encoded and decoded file is identical to the one-thread run, and prints the wall-clock speed-ups.
# Usage: bench/threads.sh SorvikC SorvikD [INPUT]   (INPUT default: a generated 1.1 GB file)
set -euo pipefail
enc=$1 dec=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=${3:-}
if [ -z "$input" ]; then
  input=$work/input.fa
  python3 "$(dirname "$0")/gen-dna.py" 1100000000 "$input"
fi
seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "input: $(stat -c %s "$input") bytes"
declare -A encT decT
for t in 1 2 4; do
  encT[$t]=$(seconds "$enc" -t $t -p 4 -o "$work/t$t.svk" "$input")
  [ "$t" = 1 ] || cmp "$work/t1.svk" "$work/t$t.svk"
  decT[$t]=$(seconds "$dec" -t $t -o "$work/t$t.fa" "$work/t1.svk")
  [ "$t" = 1 ] || cmp "$work/t1.fa" "$work/t$t.fa"
  [ "$t" = 1 ] || rm -f "$work/t$t.fa"
done
# The default rule with "-t 4" plans the same 4 parts.
"$enc" -t 4 -o "$work/default.svk" "$input" >/dev/null
cmp "$work/t1.svk" "$work/default.svk"
"$dec" -t 4 -o "$work/whole.fa" "$work/t1.svk"
cmp "$input" "$work/whole.fa" && echo "restored exactly"
"$dec" -t 1 -r 2:20 -o "$work/r1.fa" "$work/t1.svk"
"$dec" -t 4 -r 2:20 -o "$work/r4.fa" "$work/t1.svk"
cmp "$work/r1.fa" "$work/r4.fa" && echo "ranges identical with 1 and 4 threads"
printf '| threads | encode s | speed-up | decode s | speed-up |\n|---|---|---|---|---|\n'
for t in 1 2 4; do
  printf '| %s | %s | %.2f | %s | %.2f |\n' "$t" "${encT[$t]}" "$(echo "${encT[1]} / ${encT[$t]}" | bc -l)" \
    "${decT[$t]}" "$(echo "${decT[1]} / ${decT[$t]}" | bc -l)"
done
