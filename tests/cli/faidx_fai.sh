#!/usr/bin/env bash
# The .fai geometry the record index keeps: sorvik -l --fai prints byte for byte the .fai that
# samtools faidx writes for the original, and sorvik faidx counts bases as samtools does where the
# lines hold characters it skips (CR LF files); files samtools refuses are refused by name.
# Usage: bash faidx_fai.sh PATH_TO_SorvikC PATH_TO_SorvikD   (run from tests/)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash" "$@"
# shellcheck source=lib/faidx_compare.bash
source "$(dirname "$0")/lib/faidx_compare.bash"
sorvik=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}
need_samtools

printf '>a x\r\nACGTACGT\r\nACGTACGT\r\nACG\r\n\r\n>b\r\nTTTTGG\r\nC\r\n' >"$work/crlf-small.fa"
printf '>s\nAC GT\nACGTT\nA\n>t\nAC\r\n' >"$work/spaces.fa"
printf '>r70\n%s\n%s\nAC\n>r61\n%s\n%s\n' "$(printf 'ACGTACGTAC%.0s' {1..7})" "$(printf 'TTGCATTGCA%.0s' {1..7})" \
  "$(printf 'G%.0s' {1..61})" "$(printf 'C%.0s' {1..61})" >"$work/widths.fa"
printf '>a\nACGT\n>h\n\n>a\nGG\n>b\nTT\n' >"$work/dup-empty.fa"
cp "$tests/fixtures/crlf.fa" "$tests/fixtures/crlf-mixed.fa" "$tests/fixtures/crlf-no-final-lf.fa" \
  "$tests/fixtures/crlf-final-cr.fa" "$tests/fixtures/upper.fa" "$tests/fixtures/ten-records.fa" \
  "$tests/fixtures/header-all-bytes.fa" "$tests/fixtures/block-edges.fa" "$src/tests/data/edge-crlf-genes.fa" \
  "$src/tests/data/vir-3genomes.fa" "$work/"

# -l --fai is the .fai of samtools (with its warning for a name met again), for every file it indexes.
for f in crlf-small.fa spaces.fa widths.fa dup-empty.fa crlf.fa crlf-mixed.fa crlf-no-final-lf.fa crlf-final-cr.fa \
  upper.fa ten-records.fa header-all-bytes.fa block-edges.fa edge-crlf-genes.fa vir-3genomes.fa; do
  "$sorvik" -q -k "$work/$f" || { fail "compressing $f"; continue; }
  samtools faidx "$work/$f" 2>"$work/want.err" || { fail "samtools does not index $f"; continue; }
  "$sorvik" -l --fai "$work/$f.svk" >"$work/got.fai" 2>"$work/got.err" || fail "$f: sorvik -l --fai failed: $(cat "$work/got.err")"
  cmp -s "$work/$f.fai" "$work/got.fai" || { fail "$f: sorvik -l --fai differs from samtools' .fai"; diff "$work/$f.fai" "$work/got.fai" | head -4; }
  sed 's/^\[W::fai_build_core\]/[W::fai_insert_index]/' "$work/want.err" | cmp -s - "$work/got.err" ||
    fail "$f: -l --fai warnings differ: $(head -c 200 "$work/got.err")"
done

# Regions where the lines hold carriage returns or spaces samtools skips.
for f in crlf-small.fa crlf.fa crlf-mixed.fa crlf-no-final-lf.fa crlf-final-cr.fa edge-crlf-genes.fa; do
  mapfile -t regions < <(regions_of "$work/$f.fai")
  for r in "${regions[@]}"; do compare "$work/$f" "$r"; done
  compare "$work/$f" -i -n 7 "${regions[@]:0:40}"
done
compare "$work/spaces.fa" t s:1-2

# Files samtools refuses to index: -l --fai names a record, and faidx refuses too.
printf '>ok\nACGT\n>bad\nACG\nACGT\n' >"$work/uneven.fa"
printf '>a\nACGTAC\nAC>bxx\nGG\n' >"$work/gt.fa"
printf '>a\nACGT\n>last\n' >"$work/empty-last.fa"
for f in uneven.fa gt.fa empty-last.fa; do
  "$sorvik" -q -k "$work/$f" || { fail "compressing $f"; continue; }
  "$sorvik" -l --fai "$work/$f.svk" >"$work/out" 2>"$work/err" && fail "$f: -l --fai succeeded"
  grep -q "^sorvik: $work/$f.svk: record [0-9]* (.*) has no .fai line" "$work/err" || fail "$f: -l --fai: $(cat "$work/err")"
  [ -s "$work/out" ] && fail "$f: -l --fai printed a partial .fai"
done
"$sorvik" faidx "$work/gt.fa.svk" a >/dev/null 2>"$work/err" && fail "faidx of a record a '>' splits succeeded"
grep -q "record 1 (a) has no .fai geometry" "$work/err" || fail "faidx of a split record: $(cat "$work/err")"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "faidx_fai: all checks passed"
