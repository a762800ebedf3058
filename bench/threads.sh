#!/usr/bin/env bash
# Threads: encodes and decodes a large input as 4 parts on 1, 2 and 4 threads and as 8 parts on 1
# and 8 threads, checks that every encoded and decoded file is identical to the one-thread run,
# and prints the medians of the wall-clock times (with the user and system times, since on a
# virtual machine the kernel's clearing of fresh pages for every part's tables is what varies)
# and the speed-ups over one thread.
# Usage: bench/threads.sh SorvikC SorvikD [INPUT]   (INPUT default: a generated 1.1 GB file)
# Environment: REPEAT (runs of each, default 3), PRESET (default -2).
set -euo pipefail
enc=$1 dec=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
input=${3:-}
repeat=${REPEAT:-3}
preset=${PRESET:--2}
if [ -z "$input" ]; then
  input=$work/input.fa
  python3 "$(dirname "$0")/gen-dna.py" 1100000000 "$input"
fi
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "input: $(stat -c %s "$input") bytes, $preset, median of $repeat; load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# timed OUT COMMAND...: appends "wall user system" of one run to OUT.
timed() {
  local out=$1
  shift
  /usr/bin/time -o "$work/time" -f '%e %U %S' "$@" >/dev/null
  tail -n 1 "$work/time" >>"$out"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
column_median() { awk -v c="$2" '{ print $c }' "$1" | median; }

configs=("4 1" "4 2" "4 4" "8 1" "8 8")
for ((r = 0; r < repeat; r++)); do
  for config in "${configs[@]}"; do
    read -r p t <<<"$config"
    timed "$work/enc.$p.$t" "$enc" "$preset" -p "$p" -t "$t" -o "$work/p$p.t$t.svk" "$input"
    timed "$work/dec.$p.$t" "$dec" -t "$t" -o "$work/p$p.t$t.fa" "$work/p$p.t$t.svk"
    if [ "$t" != 1 ]; then
      cmp "$work/p$p.t1.svk" "$work/p$p.t$t.svk"
      cmp "$work/p$p.t1.fa" "$work/p$p.t$t.fa"
      rm -f "$work/p$p.t$t.fa"
    fi
  done
done
"$dec" -t 4 -o "$work/whole.fa" "$work/p4.t1.svk"
cmp "$input" "$work/whole.fa" && echo "restored exactly"
rm -f "$work/whole.fa"
# For the generated input the default rule with "-t 4" plans the same 4 parts; for a smaller input
# it may plan fewer.
"$enc" "$preset" -t 4 -o "$work/default.svk" "$input" >/dev/null
if cmp -s "$work/p4.t1.svk" "$work/default.svk"; then
  echo "\"-t 4\" plans the same 4 parts"
else
  echo "\"-t 4\" plans other parts for this input (the default follows its size)"
fi
"$dec" -t 1 -r 2:20 -o "$work/r1.fa" "$work/p4.t1.svk"
"$dec" -t 4 -r 2:20 -o "$work/r4.fa" "$work/p4.t1.svk"
cmp "$work/r1.fa" "$work/r4.fa" && echo "ranges identical with 1 and 4 threads"
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| parts | threads | encode s (user, sys) | speed-up | decode s (user, sys) | speed-up |\n|---|---|---|---|---|---|\n'
for config in "${configs[@]}"; do
  read -r p t <<<"$config"
  for kind in enc dec; do
    declare "${kind}W=$(column_median "$work/$kind.$p.$t" 1)" "${kind}U=$(column_median "$work/$kind.$p.$t" 2)" \
      "${kind}S=$(column_median "$work/$kind.$p.$t" 3)" "${kind}One=$(column_median "$work/$kind.$p.1" 1)"
  done
  # shellcheck disable=SC2154  # encW and the others are made by the declare above
  printf '| %s | %s | %s (%s, %s) | %.2f | %s (%s, %s) | %.2f |\n' "$p" "$t" "$encW" "$encU" "$encS" \
    "$(echo "$encOne / $encW" | bc -l)" "$decW" "$decU" "$decS" "$(echo "$decOne / $decW" | bc -l)"
done
