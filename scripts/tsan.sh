#!/usr/bin/env bash
# Runs the threaded paths (parts coded and decoded at the same time) under ThreadSanitizer: several
# parts with "-t 4" for every preset, whole and for a record range, compared with one thread.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-ci-tsan}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVIK_TSAN=ON -DSORVIK_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target SorvikC SorvikD sorvik_cli
enc=$dir/bin/SorvikC dec=$dir/bin/SorvikD sv=$dir/bin/sorvik
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
input=tests/data/vir-3genomes.fa
python3 scripts/normalise.py "$input" "$work/expected.fa"
for preset in -1 -2 -3; do
  for parts in 2 3; do
    "$enc" $preset -p $parts -t 1 -o "$work/one.svk" "$input" >/dev/null
    "$enc" $preset -p $parts -t 4 -o "$work/many.svk" "$input" >/dev/null
    cmp "$work/one.svk" "$work/many.svk"
    "$dec" -t 4 -o "$work/out.fa" "$work/many.svk"
    cmp "$work/expected.fa" "$work/out.fa"
    "$dec" -t 4 -r 2:3 -o "$work/range4.fa" "$work/many.svk"
    "$dec" -t 1 -r 2:3 -o "$work/range1.fa" "$work/many.svk"
    cmp "$work/range1.fa" "$work/range4.fa"
    echo "tsan: preset $preset, $parts parts: identical with 1 and 4 threads"
  done
done
# sorvik: pieces coded as parts at once, the ratio mode's parts, and the reader decoding the parts
# that several regions want at the same time.
for mode in -2 -4; do
  "$sv" -q -c $mode -T 1 --piece-size 20K "$input" > "$work/one.svk"
  "$sv" -q -c $mode -T 4 --piece-size 20K "$input" > "$work/many.svk"
  cmp "$work/one.svk" "$work/many.svk"
  "$sv" -q -dc -T 4 "$work/many.svk" | cmp - "$input"
  regions=(-r "gi|9626243|ref|NC_001416.1|:30000-30100" -r "gi|9626243|ref|NC_001416.1|:1-100")
  "$sv" -q -dc -T 4 "${regions[@]}" "$work/many.svk" > "$work/regions4.fa"
  "$sv" -q -dc -T 1 "${regions[@]}" "$work/many.svk" > "$work/regions1.fa"
  cmp "$work/regions1.fa" "$work/regions4.fa"
  echo "tsan: sorvik $mode with pieces: identical with 1 and 4 threads, regions too"
done
