#!/usr/bin/env bash
# The workflow on the repository's FASTA files (one of them gzip-compressed, some with shell
# characters, braces or letters beyond ASCII in their names): the same outputs with --cores 2 and --cores 1, the table, restored and
# extracted records, a damaged result that fails its test rule, two inputs of one name refused and
# a gzip input cut short.
# Usage: run.sh SORVIK  (the sorvik command). Exits 77 (skipped) without snakemake, outside CI.
set -euo pipefail
sorvik=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v snakemake >/dev/null; then
  echo "snakemake is not installed (scripts/install-deps.sh test installs it)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

in=$work/in
mkdir -p "$in/sub"
cp "$root"/tests/fixtures/*.fa "$root"/tests/fixtures/*.faa "$root"/tests/data/*.fa "$in/"
gzip -nc "$root/tests/data/vir-3genomes.fa" >"$in/sub/vir.fa.gz"
odd="odd \$(touch pwned) 'q'.fa"
odd_sample=odd%20%24%28touch%20pwned%29%20%27q%27.fa
cp "$root/tests/fixtures/ten-records.fa" "$in/$odd"
# Snakemake reads "{x}" in an input path as a wildcard: these are read through links.
braces="{x}.fa" braces_sample=%7Bx%7D.fa
cp "$root/tests/fixtures/ten-records.fa" "$in/$braces"
mkdir "$in/{d} ü"
gzip -nc "$root/tests/fixtures/ten-records.fa" >"$in/{d} ü/{y}.fa.gz"
inputs=$(find "$in" -type f | wc -l)
cat >"$work/config.yaml" <<YAML
input_dir: $in
sorvik: $sorvik
restore: [sub/vir.fa, "$odd", "$braces", "{d} ü/{y}.fa"]
extract:
  ten-records.fa: [r03, "r05:10-20"]
YAML

snake() {  # snake LOG ARGS...: the workflow in the work directory, its output in LOG
  local log=$1
  shift
  (cd "$work" && snakemake -s "$root/workflow/Snakefile" --configfile "$work/config.yaml" --show-failed-logs -q "$@") \
    >"$log" 2>&1
}
for cores in 2 1; do
  if ! snake "$work/run$cores.log" --cores "$cores" --config output_dir="$work/out$cores"; then
    cat "$work/run$cores.log"
    echo "FAIL: the workflow failed with --cores $cores"
    exit 1
  fi
done

out=$work/out1
for dir in svk tested restored records; do
  diff -r "$work/out2/$dir" "$out/$dir" >/dev/null || fail "$dir/ differs between --cores 2 and --cores 1"
done
cmp -s <(cut -f1-5 "$work/out2/report.tsv") <(cut -f1-5 "$out/report.tsv") || fail "the tables' sizes differ"
[ "$(wc -l <"$out/report.tsv")" -eq $((inputs + 2)) ] || fail "the table lacks a header, a file or the totals"
grep -q $'^sub/vir.fa\t45199\t145211\t' "$out/report.tsv" || fail "the table lacks the FASTA size of the gzip input"
grep -q "^$odd_sample"$'\t1000\t' "$out/report.tsv" || fail "the table lacks the odd name"
for sample in "$braces_sample" "%7Bd%7D%20%C3%BC/%7By%7D.fa"; do
  grep -q "^$sample"$'\t[0-9]*\t1000\t' "$out/report.tsv" || fail "the table lacks $sample"
  cmp -s "$out/restored/$sample" "$in/ten-records.fa" || fail "$sample: the restored file differs"
done
[ -z "$(find "$work" -name pwned)" ] || fail "a file name ran as a command"

cmp -s "$out/svk/sub/vir.fa.svk" "$out/svk/vir-3genomes.fa.svk" || fail "the gzip input is not coded as the plain file"
cmp -s "$out/svk/ten-records.fa.svk" <("$sorvik" -c "$in/ten-records.fa") || fail "the workflow's file is not sorvik's"
cmp -s "$out/restored/sub/vir.fa" "$root/tests/data/vir-3genomes.fa" || fail "the restored gzip input differs"
cmp -s "$out/restored/$odd_sample" "$in/ten-records.fa" || fail "the odd name's file differs"
cmp -s "$out/records/ten-records.fa" <(printf '%s\n' '>r03 dna  ' \
  TCCTGTGCGGGGGGGCGAGGAGAGCAGTTTCTGGGATACTGTTTTAGGGGCCCAGATCCTCCGAATGATCACGGCGATGAAGAACATG '>r05:10-20' KVAVBACCTAA) ||
  fail "the extracted records differ"

# A damaged result: its test rule fails and leaves no mark of success.
python3 - "$out/svk/ten-records.fa.svk" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0x40
open(sys.argv[1], "wb").write(data)
PY
touch -d '+1 minute' "$out/svk/ten-records.fa.svk"
if snake "$work/damaged.log" --cores 1 --keep-going --config output_dir="$out"; then
  fail "the workflow passed a damaged result"
fi
grep -q "Error in rule test" "$work/damaged.log" || fail "the test rule did not fail on the damaged result"
[ ! -e "$out/tested/ten-records.fa.ok" ] || fail "the damaged result is still marked as tested"

# x.fa and x.fa.gz would both be x.fa.svk.
gzip -nc "$in/upper.fa" >"$in/upper.fa.gz"
if snake "$work/twice.log" -n --cores 1 --config output_dir="$work/out-twice"; then
  fail "two inputs of one name were accepted"
fi
grep -q "would both be upper.fa" "$work/twice.log" || fail "two inputs of one name: no clear message"

# A gzip input cut short fails its compression, although the text read before the cut is FASTA.
mkdir "$work/cut"
gzip -nc "$root/tests/data/vir-3genomes.fa" | head -c 20000 >"$work/cut/cut.fa.gz"
if snake "$work/cut.log" --cores 1 --config input_dir="$work/cut" output_dir="$work/out-cut"; then
  fail "a gzip input cut short was compressed"
fi
[ ! -e "$work/out-cut/svk/cut.fa.svk" ] || fail "a gzip input cut short left an encoded file"

# The memory asked for follows the command's part size (sorvik --defaults): with parts of 1000
# bytes the 145211 bytes of vir-3genomes.fa are coded 4 parts at once (threads: 4), 800 MB each.
mkdir "$work/one"
cp "$root/tests/data/vir-3genomes.fa" "$work/one/"
printf '#!/bin/sh\n[ "$1" = --defaults ] && { echo "part-bytes 1000"; exit 0; }\nexec "%s" "$@"\n' "$sorvik" >"$work/small-parts"
chmod +x "$work/small-parts"
for command in "$sorvik 800" "$work/small-parts 3200"; do
  # shellcheck disable=SC2086 # the program and the memory it should ask for, split on purpose
  set -- $command
  # Not quiet: the dry run lists each job's resources.
  (cd "$work" && snakemake -s "$root/workflow/Snakefile" -n --cores 4 --config input_dir="$work/one" \
    output_dir="$work/out-plan" sorvik="$1" threads=4) >"$work/plan.log" 2>&1 || fail "the dry run with $1 failed"
  grep -A9 "^rule compress:" "$work/plan.log" | grep -q "mem_mb=$2," || fail "compress with $1 does not ask for $2 MB"
done

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "workflow: identical with --cores 2 and 1 over $inputs files; table written; a damaged result fails its test"
