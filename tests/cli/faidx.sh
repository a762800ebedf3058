#!/usr/bin/env bash
# sorvik faidx against samtools faidx on the original FASTA: the same output, messages and status
# for a table of regions of every record and for every option, on fixtures and real files whose
# lines hold nothing that samtools skips (CR LF files: faidx_fai.sh).
# Usage: bash faidx.sh PATH_TO_SorvikC PATH_TO_SorvikD   (run from tests/)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash" "$@"
# shellcheck source=lib/faidx_compare.bash
source "$(dirname "$0")/lib/faidx_compare.bash"
sorvik=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}
need_samtools

# Small files of the shapes that matter: 70 and 61 columns, short last lines, names that look like
# regions (":" in names, one that is a region of another), a name twice, records without sequence.
printf '>r70 seventy\n%s\n%s\n%s\nACG\n>r61\n%s\n%s\nA\n' "$(printf 'ACGT%.0s' {1..17})AC" \
  "$(printf 'TTGCA%.0s' {1..14})" "$(printf 'GATC%.0s' {1..17})GG" "$(printf 'C%.0s' {1..61})" \
  "$(printf 'AG%.0s' {1..30})T" >"$work/widths.fa"
printf '>chr1 desc\nACGTACGTAC\nGGTTCCAAGG\nTTA\n>chr1:5-6\nTTTT\n>x:y\nGG\n>x\nCCCCCC\n>{b}\nAC\n>HLA-A*01:01\nACGTTGCA\n' \
  >"$work/colons.fa"
printf '>a\nACGTAC\nGT\n>empty\n>b\nTTTTGGGG\nCCCC\n\n\n' >"$work/shapes.fa"
cp "$tests/fixtures/upper.fa" "$tests/fixtures/mixed-case.fa" "$tests/fixtures/iupac.fa" \
  "$tests/fixtures/n-runs.fa" \
  "$tests/fixtures/ten-records.fa" "$tests/fixtures/protein.faa" "$src/tests/data/vir-3genomes.fa" "$work/"
files=(widths.fa colons.fa shapes.fa upper.fa mixed-case.fa iupac.fa n-runs.fa
  ten-records.fa protein.faa vir-3genomes.fa)

for f in "${files[@]}"; do
  "$sorvik" -q -k "$work/$f" || { fail "compressing $f"; continue; }
  samtools faidx "$work/$f" || { fail "samtools does not index $f"; continue; }
  mapfile -t regions < <(regions_of "$work/$f.fai")
  # One region at a time (messages included), then all of them in one run.
  for r in "${regions[@]}"; do compare "$work/$f" "$r"; done
  compare "$work/$f" -c "${regions[@]}"
done

# Names with ':' and regions as htslib reads them: ambiguous names, braces, numbers with commas,
# fractions, exponents and suffixes, and texts that are no region at all.
for r in chr1 chr1:3-5 chr1:5-6 '{chr1:5-6}' '{chr1}:5-6' x:y x:y:1-1 '{x:y}:1-1' x:2 '{b}' '{{b}}' '{b' \
  'HLA-A*01:01' 'HLA-A*01:01:2-3' chr1:1,0-2,1 chr1:1.5-3 chr1:1e1-1.2e1 chr1:1k chr1:1-1k chr1:+3 chr1:-5-10 \
  chr1:0 chr1:0-0 chr1: chr1:- chr1:a-b chr1:3-4-5 chr1:3--4 'chr1: 2-3' 'chr1 :2-3' chr1:99999999999999999999 \
  nope nope:1-2 ''; do
  compare "$work/colons.fa" "$r"
done

# The options: line width, reverse complement and strand marks, region files, going on past a
# missing region, an output file, and options after the regions.
printf 'x:y:1-2\r\nchr1:2-9\n{b}\nchr1:30\n' >"$work/regions.txt"
printf 'chr1:1-4\n\nx\n' >"$work/regions-blank.txt"
for options in "-n 7 chr1 x" "-n 1 x:y:1-2" "-n 0 chr1" "-n -3 chr1" "-n abc chr1" "-n 5x chr1" \
  "-i chr1 chr1:2-5 x" "-i --mark-strand sign chr1:1-5 x" "--mark-strand sign x" "--mark-strand no -i x" \
  "--mark-strand custom,P,N -i chr1:1-4" "--mark-strand custom,P x" "--mark-strand custom,P -i x" \
  "--mark-strand rc x" "-r $work/regions.txt" "-r $work/regions.txt x" "-r $work/regions-blank.txt x" \
  "-c -r $work/regions-blank.txt x" "-r $work/missing.txt x" "chr1 nope x" "-c chr1 nope x" "-c chr1:5-3 x" \
  "-c chr1:a-b x" "x -n 3 chr1" "--reverse-complement --length 4 --continue nope chr1"; do
  # shellcheck disable=SC2086  # the options are words
  compare "$work/colons.fa" $options
done

# No region: samtools writes its index and prints nothing; a compressed file needs none.
"$sorvik" faidx "$work/colons.fa.svk" >"$work/out" 2>"$work/err" || fail "faidx without a region failed"
[ -s "$work/out" ] || [ -s "$work/err" ] && fail "faidx without a region printed something"

# -o writes the file that standard output would have been; a failed run leaves no file.
"$sorvik" faidx -o "$work/o.fa" "$work/colons.fa.svk" chr1 x >/dev/null 2>&1 || fail "faidx -o failed"
samtools faidx "$work/colons.fa" chr1 x | cmp -s - "$work/o.fa" || fail "faidx -o wrote other bytes"
"$sorvik" faidx -o "$work/o2.fa" "$work/colons.fa.svk" chr1 nope >/dev/null 2>&1 && fail "faidx -o with a missing region succeeded"
[ -e "$work/o2.fa" ] && fail "a failed faidx -o left its output behind"
[ -n "$(find "$work" -maxdepth 1 -name '.o2.fa.*')" ] && fail "a failed faidx -o left a temporary file"

# A long record is written as it is decoded, and -i holds it only a chunk at a time: both agree
# with samtools on a record of several megabases.
awk 'BEGIN { srand(7); print ">long"; for (i = 0; i < 50000; i++) { s = ""; for (j = 0; j < 60; j++) s = s substr("ACGT", int(rand() * 4) + 1, 1); print s } }' \
  >"$work/long.fa"
"$sorvik" -q -k "$work/long.fa" && samtools faidx "$work/long.fa"
compare "$work/long.fa" long
compare "$work/long.fa" -i long:17-2999999
compare "$work/long.fa" -n 1000 long:1000000-1100000 long:5-6

# Errors of sorvik's own: a name that several records have, a file that is not compressed.
printf '>d\nACGT\n>d\nGG\n>e\nTT\n' >"$work/dup.fa"
"$sorvik" -q -k "$work/dup.fa"
"$sorvik" faidx "$work/dup.fa.svk" e d e >"$work/out" 2>"$work/err" && fail "faidx of a duplicate name succeeded"
grep -q 'records 1, 2 are all named "d"' "$work/err" || fail "duplicate name: $(cat "$work/err")"
printf '>e\nTT\n' | cmp -s - "$work/out" || fail "the regions before a duplicate name were not written"
"$sorvik" faidx "$work/dup.fa" d >/dev/null 2>"$work/err" && fail "faidx of a FASTA file succeeded"
grep -q "^sorvik: $work/dup.fa: " "$work/err" || fail "faidx of a FASTA file: $(cat "$work/err")"
"$sorvik" faidx --bogus "$work/dup.fa.svk" >/dev/null 2>&1 && fail "faidx with an unknown option succeeded"
"$sorvik" faidx --mark-strand bad "$work/dup.fa.svk" >/dev/null 2>"$work/err" && fail "faidx --mark-strand bad succeeded"
head -1 "$work/err" | grep -qx '\[faidx\] Unknown --mark-strand option "bad"' || fail "--mark-strand bad: $(head -1 "$work/err")"
"$sorvik" faidx >"$work/out" 2>/dev/null || fail "faidx without a file should print its usage and succeed"
grep -q "^Usage: sorvik faidx" "$work/out" || fail "faidx without a file printed no usage"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "faidx: all checks passed"
