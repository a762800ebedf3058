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
want="sorvik: $src/tests/golden/ratio-1.svk: this file was written by another version of sorvik's ratio mode (-4) (models \"ratio 1\"); this sorvik reads \"ratio 2\" to \"ratio 4\""
"$sv" -d -c "$src/tests/golden/ratio-1.svk" > "$work/stdout" 2> "$work/stderr"
status=$?
[ "$status" = 1 ] && [ "$(cat "$work/stderr")" = "$want" ] && [ ! -s "$work/stdout" ] ||
  fail "earlier ratio models: status $status, $(cat "$work/stderr")"
# Files of every version of the ratio models this sorvik keeps decode byte for byte, and today's
# models write exactly the newest version's files: a change to any model's predictions shows here,
# and needs a new version with files of its own (tests/golden/README.md).
newest=$(find "$src/tests/golden" -name 'ratio-*-dna.svk' | sed 's/.*ratio-\([0-9]*\)-dna.svk/\1/' | sort -n | tail -n 1)
for pair in dna:tests/data/edge-crlf-genes.fa rna:tests/golden/ratio-rna.fa protein:tests/golden/ratio-protein.faa alignment:tests/golden/ratio-alignment.fa; do
  kind=${pair%%:*} text=$src/${pair#*:}
  for golden in "$src"/tests/golden/ratio-*-"$kind".svk; do
    "$sv" -q -dc "$golden" | cmp -s - "$text" || fail "$(basename "$golden"): not restored byte for byte"
  done
  "$sv" -q -c -4 "$text" | cmp -s - "$src/tests/golden/ratio-$newest-$kind.svk" ||
    fail "-4 on $(basename "$text") no longer writes ratio-$newest-$kind.svk: models that predict otherwise are a new version"
done
# The listing of every kept version's file (version 2: names in the index, kind 5; version 3 on: names
# from the parts' header lines, kind 6) is that of the other presets' index.
for pair in dna:tests/data/edge-crlf-genes.fa rna:tests/golden/ratio-rna.fa protein:tests/golden/ratio-protein.faa alignment:tests/golden/ratio-alignment.fa; do
  kind=${pair%%:*} text=$src/${pair#*:}
  "$sv" -q -c -2 "$text" > "$work/plain.svk"
  for golden in "$src"/tests/golden/ratio-*-"$kind".svk; do
    cmp -s <("$sv" -l --fai "$golden") <("$sv" -l --fai "$work/plain.svk") || fail "$(basename "$golden"): -l --fai"
  done
done
# Records cut into pieces, each a part of its own: listed, found by name and by region as the
# other presets' file, the pieces' header lines decoded on several threads.
"$sv" -q -c -4 --piece-size 1000 "$src/tests/data/vir-3genomes.fa" > "$work/rp.svk"
"$sv" -q -c -2 --piece-size 1000 "$src/tests/data/vir-3genomes.fa" > "$work/fp.svk"
cmp -s <("$sv" -l --fai "$work/rp.svk") <("$sv" -l --fai "$work/fp.svk") || fail "pieces: -l --fai"
while read -r name; do
  cmp -s <("$sv" -q -dc -r "$name" "$work/rp.svk") <("$sv" -q -dc -r "$name" "$work/fp.svk") || fail "pieces: -r $name"
  cmp -s <("$sv" faidx "$work/rp.svk" "$name:900-2100") <("$sv" faidx "$work/fp.svk" "$name:900-2100") ||
    fail "pieces: faidx $name"
done < <(grep '^>' "$src/tests/data/vir-3genomes.fa" | cut -c2- | cut -d' ' -f1)
# A listing reads the parts' header streams alone: a damaged byte in a sequence stream leaves it
# as it was (the part's checksum finds it), one in a header stream is refused as the index's damage.
"$sv" -q -c -4 -p 3 "$input" > "$work/r3.svk"
read -r start bytes < <("$sv" -d -v -c "$work/r3.svk" 2>&1 > /dev/null | sed -n 's/^Part 1: decoding \([0-9]*\) bytes starting at \([0-9]*\)$/\2 \1/p')
byte() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
flip() {  # flip FILE OFFSET INTO: a copy with the byte at OFFSET inverted
  cp "$1" "$3"
  printf '%b' "\\$(printf %03o $(($(byte "$1" "$2") ^ 255)))" | dd of="$3" bs=1 seek="$2" conv=notrunc status=none
}
headerBytes=$(byte "$work/r3.svk" "$start")  # the header stream's length, a varint of one byte here
[ -n "$start" ] && [ "$headerBytes" -lt 128 ] || fail "part 1 of r3.svk: start ${start:-?}, header stream ${headerBytes:-?}"
flip "$work/r3.svk" $((start + bytes - 8)) "$work/seq-damaged.svk"
cmp -s <("$sv" -l "$work/seq-damaged.svk" | tail -n +2) <("$sv" -l "$work/r3.svk" | tail -n +2) ||
  fail "a damaged sequence stream changed the listing"
"$sv" -q -t "$work/seq-damaged.svk" 2> /dev/null && fail "a damaged sequence stream passed -t"
flip "$work/r3.svk" $((start + 1 + headerBytes / 2)) "$work/head-damaged.svk"
first=$(head -1 "$input" | cut -c2- | cut -d' ' -f1)
for args in "-l" "-dc" "-dc -r $first"; do
  # shellcheck disable=SC2086
  "$sv" $args "$work/head-damaged.svk" > "$work/stdout" 2> "$work/stderr"
  status=$?
  [ "$status" = 1 ] && grep -q 'damaged record index' "$work/stderr" && ! grep -q '^>' "$work/stdout" ||
    fail "a damaged header stream, $args: status $status, $(cat "$work/stderr")"
done
# Restored whole into a file, which a failure removes, the names are not read first: the
# decoding itself finds the damage.
"$sv" -q -d -o "$work/head-damaged.fa" "$work/head-damaged.svk" 2> "$work/stderr"
status=$?
[ "$status" = 1 ] && [ -s "$work/stderr" ] && [ ! -e "$work/head-damaged.fa" ] ||
  fail "a damaged header stream restored into a file: status $status, $(cat "$work/stderr")"
"$sv" -q -d -o "$work/r3.fa" "$work/r3.svk" && cmp -s "$work/r3.fa" "$input" || fail "r3.svk restored into a file"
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
