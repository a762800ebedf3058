#!/usr/bin/env bash
# The sorvik command: its options and conventions (names, several files, pipes, "--"), the
# integrity footer and record index it writes by default, and extraction by name and region
# against the input. Every case checks the exit status. Its refusals, -t, -l, -h and -V are in
# cases/sorvik_command.cases.
# Usage: sorvik_command.sh SorvikC SorvikD   (SORVIK_CLI names the sorvik program)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
sv=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}
cd "$work" || exit 1

fixture=$src/tests/data/vir-3genomes.fa
ten=$tests/fixtures/ten-records.fa
norm() { "$py" "$src/scripts/normalise.py" "$1" "$2"; }

# run STATUS NAME COMMAND...: runs the command (stdout to out, stderr to err) and checks its status.
run() {
  local want=$1 name=$2
  shift 2
  "$@" >out 2>err </dev/null
  local got=$?
  [ "$got" -eq "$want" ] || fail "$name: status $got, expected $want ($(head -c 200 err))"
}

# Compress and restore: x.fa -> x.fa.svk -> x.fa; the input stays; the footer and index are there.
# The fixture has an empty line that the coded stream drops: the footer's layout brings it back
# (sorvik, byte for byte), and SorvikD decodes and checks the same file to the coded text.
cp "$ten" a.fa
run 0 "compress" "$sv" a.fa
[ -f a.fa ] && [ -f a.fa.svk ] || fail "compress: input kept and output named x.fa.svk"
"$dec" -i a.fa.svk | tail -1 | grep -qx "Integrity footer: yes (XXH3-64 per part, record index)" ||
  fail "the default footer with the record index"
run 1 "an existing output is refused" "$sv" a.fa
grep -q "already exists; use -f" err || fail "refusal names -f: $(cat err)"
cp "$fixture" a.fa
norm a.fa a.norm
run 0 "-f overwrites" "$sv" -f a.fa
[ -s err ] && fail "no warning where the text comes back exactly: $(cat err)"
"$dec" -i a.fa.svk | tail -1 | grep -qx "Integrity footer: yes (XXH3-64 per part, record index, layout)" ||
  fail "the footer with the layout: $("$dec" -i a.fa.svk | tail -1)"
mv a.fa a.orig
run 0 "decompress" "$sv" -d a.fa.svk
cmp -s a.fa a.orig || fail "decompress: text differs from the input"
run 0 "SorvikD decodes what sorvik wrote" "$dec" -o a.sorvikd a.fa.svk
cmp -s a.sorvikd a.norm || fail "SorvikD: text differs"
rm -f a.fa
run 0 "--rm removes the input" "$sv" -d --rm a.fa.svk
[ ! -e a.fa.svk ] && [ -f a.fa ] || fail "--rm: input removed, output there"

# Standard input and output; a terminal is never sent compressed data (no terminal here: piped).
"$sv" < "$fixture" > p.svk 2>err || fail "stdin to stdout: $(cat err)"
"$sv" -d < p.svk | cmp -s - "$fixture" || fail "stdin to stdout round trip"
"$sv" -c "$fixture" | "$sv" -dc | cmp -s - "$fixture" || fail "-c and -dc"
"$sv" -dc - < p.svk | cmp -s - "$fixture" || fail "- is standard input"

# Records without sequence are kept in the footer: sorvik restores them, SorvikD the coded text.
printf '>a\n>b\nACGT\n\n>c\n' > nosequence.fa
run 0 "records without sequence" "$sv" nosequence.fa
run 0 "-t with records without sequence" "$sv" -t nosequence.fa.svk
"$sv" -dc nosequence.fa.svk | cmp -s - nosequence.fa || fail "records without sequence: not restored"
"$dec" -o - nosequence.fa.svk > ns.sorvikd || fail "SorvikD on records without sequence"
printf '>b\nACGT\n' | cmp -s - ns.sorvikd || fail "SorvikD: $(cat ns.sorvikd)"

# gzip input is read directly (bgzip's many members too): x.fa.gz -> x.fa.svk, the same bytes as
# zcat | sorvik.
gzip -c "$fixture" > g.fa.gz
run 0 "gzip input" "$sv" g.fa.gz
"$sv" -c < "$fixture" > g.plain.svk
cmp -s g.fa.svk g.plain.svk || fail "gzip input: other bytes than zcat | sorvik"
{ head -c 5000 "$fixture" | gzip -c; tail -c +5001 "$fixture" | gzip -c; } > m.fa.gz
run 0 "gzip members" "$sv" -c m.fa.gz
cmp -s out g.plain.svk || fail "gzip members: other bytes than zcat | sorvik"
# shellcheck disable=SC2002  # cat makes the input a pipe
cat g.fa.gz | "$sv" > s.svk 2>err && cmp -s s.svk g.plain.svk || fail "gzip on standard input: $(cat err)"
head -c 3000 g.fa.gz > cut.fa.gz
run 1 "cut gzip data" "$sv" cut.fa.gz
grep -q "the gzip data is damaged or incomplete" err && [ ! -e cut.fa.svk ] || fail "cut gzip data: $(cat err)"

# Several files, each on its own; a failure does not stop the others and makes the status 1.
cp "$ten" t1.fa; cp "$ten" t2.fa; printf 'not fasta\n' > bad.fa
run 1 "several files with one failure" "$sv" t1.fa bad.fa t2.fa
[ -f t1.fa.svk ] && [ -f t2.fa.svk ] && [ ! -e bad.fa.svk ] || fail "several files: each on its own"
grep -q "bad.fa: not a FASTA file" err || fail "several files: the failure names its file: $(cat err)"
# "--" before a name that begins with "-".
cp "$ten" ./-dash.fa
run 0 "--" "$sv" -- -dash.fa
[ -f ./-dash.fa.svk ] || fail "-- : the file after it is compressed"

# Extraction by name and region against the input, and by number; repeated -r keep their order.
norm "$ten" ten.norm
"$py" - ten.norm > expect <<'PY'
import sys
text = open(sys.argv[1]).read().split('>')[1:]
recs = {r.split('\n', 1)[0].split()[0]: r for r in text}
seq = lambda n: recs[n].split('\n', 1)[1].replace('\n', '')
r3 = recs['r03']; width = len(r3.split('\n')[1])
region = seq('r05')[1:4]
sys.stdout.write('>' + r3 + '>r05:2-4\n' + region + '\n')
PY
run 0 "-r by name and region" "$sv" -dc -r r03 -r r05:2-4 t1.fa.svk
cmp -s out expect || fail "-r: $(head -c 300 out) vs $(head -c 300 expect)"
run 0 "--records" "$sv" -dc --records 2:3 t1.fa.svk
[ "$(grep -c '^>' out)" -eq 2 ] && head -1 out | grep -q '^>r02' || fail "--records 2:3: $(head -2 out)"

# The long names of the presets: --fast is -1, --best is -3 (the same bytes; -1 and -3 differ).
for pair in "--fast -1" "--best -3"; do
  read -r long short <<<"$pair"
  "$sv" -c "$long" "$ten" > long.svk && "$sv" -c "$short" "$ten" > short.svk || fail "$long runs"
  cmp -s long.svk short.svk || fail "$long and $short differ"
done
"$sv" -c -2 "$ten" | cmp -s - long.svk && fail "--best writes the bytes of -2"

# Parts are planned from the input alone: -T does not change a byte.
"$sv" -c -T 1 -p 4 "$ten" > one.svk && "$sv" -c -T 8 -p 4 "$ten" > eight.svk || fail "-T runs"
cmp -s one.svk eight.svk || fail "-T 1 and -T 8 differ"
"$sv" -c -T 1 "$fixture" > one.svk && "$sv" -c -T 8 "$fixture" > eight.svk && cmp -s one.svk eight.svk ||
  fail "-T 1 and -T 8 differ with the default parts"
# The plan by part size (--piece-size sets it): six long records just over two parts are three
# parts when unrelated, one when they are strains of one genome (fresh models would relearn it in
# every part); a chromosome longer than a part still becomes several.
"$py" - <<'PY'
import random
rng = random.Random(3)
bases = bytes(b"ACGT"[i % 4] for i in range(256))
def record(name, seq):
    return b">" + name + b"\n" + b"".join(seq[i:i + 60] + b"\n" for i in range(0, len(seq), 60))
def strain(seq):
    return bytes(b if rng.random() >= 0.003 else rng.choice(b"ACGT") for b in seq)
genome = rng.randbytes(90000).translate(bases)
with open("strains.fa", "wb") as f:
    f.write(b"".join(record(b"strain%d" % i, strain(genome)) for i in range(6)))
with open("unrelated.fa", "wb") as f:
    f.write(b"".join(record(b"genome%d" % i, rng.randbytes(90000).translate(bases)) for i in range(6)))
with open("chromosome.fa", "wb") as f:
    f.write(record(b"chr", rng.randbytes(540000).translate(bases)))
PY
for want in unrelated:3 strains:1 chromosome:3; do
  name=${want%:*}
  run 0 "$name: compress" "$sv" -q -c -T 2 --piece-size 256K "$name.fa"
  mv out "$name.svk"
  run 0 "$name: list" "$sv" -l "$name.svk"
  head -n 1 out | grep -q " in ${want#*:} part(s), " || fail "$name: $(head -n 1 out), expected ${want#*:} part(s)"
  run 0 "$name: restore" "$sv" -dc "$name.svk"
  cmp -s out "$name.fa" || fail "$name: not restored byte for byte"
done
# --no-check writes the format's plain file.
"$sv" -c --no-check "$fixture" > plain.svk
"$enc" -o plain-c.svk "$fixture" >/dev/null
cmp -s plain.svk plain-c.svk || fail "--no-check differs from SorvikC's file"

# Nothing left behind in the temporary directory.
[ -z "$(ls -A "$TMPDIR")" ] || fail "temporary files left: $(ls -A "$TMPDIR")"

[ "$failures" -eq 0 ] && echo "sorvik command: all cases passed"
[ "$failures" -eq 0 ]
