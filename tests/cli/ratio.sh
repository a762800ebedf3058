#!/usr/bin/env bash
# The ratio mode (-4): every fixture back byte for byte in one part and in many, the bytes the same
# on 1 and 8 threads, files of both stream versions one after the other, -t, -l, -r and faidx on
# them, and SorvikD's refusal, which names the program that reads them.
# Usage: ratio.sh SorvikC SorvikD   (SORVIK_CLI names the sorvik program)
set -u
source "$(dirname "$0")/lib/setup.bash"
sv=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}

for input in "$src"/tests/fixtures/*.fa "$src"/tests/fixtures/*.faa "$src"/tests/data/*.fa; do
  what=$(basename "$input")
  for pieces in 0 1000; do
    "$sv" -q -c -4 -T 1 --piece-size $pieces "$input" > "$work/t1.svk" || { fail "$what: -4 encoding"; continue; }
    "$sv" -q -c -4 -T 8 --piece-size $pieces "$input" > "$work/t8.svk" || fail "$what: -4 encoding on 8 threads"
    cmp -s "$work/t1.svk" "$work/t8.svk" || fail "$what --piece-size $pieces: the bytes depend on the threads"
    "$sv" -q -dc "$work/t1.svk" | cmp -s - "$input" || fail "$what --piece-size $pieces: not restored byte for byte"
    "$sv" -q -t "$work/t1.svk" || fail "$what --piece-size $pieces: -t"
  done
done

input=$src/tests/data/vir-3genomes.fa
"$sv" -q -c -4 "$input" > "$work/r.svk"
"$sv" -q -c -2 "$input" > "$work/f.svk"
# SorvikD stops at the signature, before anything else, and names sorvik -d.
want='Error: this file was written by sorvik'"'"'s ratio mode (-4), which SorvikD does not read; decode it with "sorvik -d"'
for args in "-o $work/out.fa" "-i"; do
  # shellcheck disable=SC2086
  "$dec" $args "$work/r.svk" > "$work/stdout" 2> "$work/stderr"
  status=$?
  [ "$status" = 1 ] || fail "SorvikD $args: status $status"
  [ "$(cat "$work/stderr")" = "$want" ] || fail "SorvikD $args: $(cat "$work/stderr")"
done
[ ! -e "$work/out.fa" ] || fail "SorvikD left an output"
# A file of the ratio mode's earlier models is refused by name, not decoded into nonsense.
want="sorvik: $src/tests/golden/ratio-1.svk: this file was written by another version of sorvik's ratio mode (-4) (models \"ratio 1\"); this sorvik reads \"ratio 2\" to \"ratio 3\""
"$sv" -d -c "$src/tests/golden/ratio-1.svk" > "$work/stdout" 2> "$work/stderr"
status=$?
[ "$status" = 1 ] && [ "$(cat "$work/stderr")" = "$want" ] && [ ! -s "$work/stdout" ] ||
  fail "earlier ratio models: status $status, $(cat "$work/stderr")"
# Files of every version of the ratio models this sorvik keeps decode byte for byte, and today's
# models write exactly the newest version's files: a change to any model's predictions shows here,
# and needs a new version with files of its own (tests/golden/README.md).
newest=$(find "$src/tests/golden" -name 'ratio-*-dna.svk' | sed 's/.*ratio-\([0-9]*\)-dna.svk/\1/' | sort -n | tail -n 1)
for pair in dna:tests/data/edge-crlf-genes.fa rna:tests/golden/ratio-rna.fa protein:tests/golden/ratio-protein.faa; do
  kind=${pair%%:*} text=$src/${pair#*:}
  for golden in "$src"/tests/golden/ratio-*-"$kind".svk; do
    "$sv" -q -dc "$golden" | cmp -s - "$text" || fail "$(basename "$golden"): not restored byte for byte"
  done
  "$sv" -q -c -4 "$text" | cmp -s - "$src/tests/golden/ratio-$newest-$kind.svk" ||
    fail "-4 on $(basename "$text") no longer writes ratio-$newest-$kind.svk: models that predict otherwise are a new version"
done
# Both versions one after the other, and the lookups on each.
cat "$work/r.svk" "$work/f.svk" "$work/r.svk" > "$work/both.svk"
cat "$input" "$input" "$input" | cmp -s - <("$sv" -q -dc "$work/both.svk") || fail "members of both versions"
"$sv" -q -t "$work/both.svk" || fail "-t of members of both versions"
[ "$("$sv" -l "$work/r.svk" | tail -n +3 | awk '{ print $2 }')" = "$("$sv" -l "$work/f.svk" | tail -n +3 | awk '{ print $2 }')" ] ||
  fail "-l lists other records"
name=$(head -1 "$input" | cut -c2- | cut -d' ' -f1)
cmp -s <("$sv" -q -dc -r "$name:100-200" "$work/r.svk") <("$sv" -q -dc -r "$name:100-200" "$work/f.svk") || fail "-r $name:100-200"
cmp -s <("$sv" faidx "$work/r.svk" "$name:5-70") <("$sv" faidx "$work/f.svk" "$name:5-70") || fail "faidx"
# The ratio mode's record index (kind 5) lists what the other presets' (kind 4) does.
cmp -s <("$sv" -l --fai "$work/r.svk") <("$sv" -l --fai "$work/f.svk") || fail "-l --fai"

[ "$failures" -eq 0 ] && echo "ratio mode: restored, the same on every thread count, read beside the format's files, refused by SorvikD"
[ "$failures" -eq 0 ]
