#!/usr/bin/env bash
# The workflow on the repository's FASTA files (one of them gzip-compressed, a table of names that
# Snakemake cannot take as they are): the same outputs with --cores 2 and --cores 1, the table,
# restored files and extracted records under their real names, a damaged result that fails its
# test rule, two inputs of one name refused, a gzip input cut short, and with --keep-going a table
# that names the failed files.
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
# Names that Snakemake cannot take as they are (shell characters, braces it reads as wildcards,
# "," and "=" it splits wildcards at, a tab) and names that percent-encoding could confuse: each
# file has a record of its own, so that a mix-up shows. The table writes a tab as %09.
names=("odd \$(touch pwned) 'q'.fa" "{x}.fa" "{d} ü/{y}.fa.gz" "a b.fa" "a%20b.fa" "100%.fa"
  "k=v,w.fa" $'tab\there.fa' "日本/配列.fa")
mkdir "$in/{d} ü" "$in/日本"
for i in "${!names[@]}"; do
  { cat "$root/tests/fixtures/ten-records.fa"; printf '>own%d\nACGT\n' "$i"; } >"$work/name$i.fa"
  case ${names[$i]} in
    *.gz) gzip -nc "$work/name$i.fa" >"$in/${names[$i]}" ;;
    *) cp "$work/name$i.fa" "$in/${names[$i]}" ;;
  esac
done
inputs=$(find "$in" -type f | wc -l)
# JSON is YAML, and Python writes any name in it.
python3 - "$in" "$sorvik" "${names[@]%.gz}" >"$work/config.yaml" <<'PY'
import json, sys
input_dir, sorvik, *names = sys.argv[1:]
print(json.dumps({"input_dir": input_dir, "sorvik": sorvik, "restore": ["sub/vir.fa", *names],
                  "extract": {"ten-records.fa": ["r03", "r05:10-20"], names[3]: ["own3"]}}))
PY
config=$work/config.yaml

snake() {  # snake LOG ARGS...: the workflow in the work directory (config: $config), its output in LOG
  local log=$1
  shift
  (cd "$work" && snakemake -s "$root/workflow/Snakefile" --configfile "$config" --show-failed-logs -q "$@") \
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
row() {  # row TABLE NAME: the table's line of the file NAME
  NAME=$2 awk -F'\t' '$1 == ENVIRON["NAME"]' "$1"
}
for i in "${!names[@]}"; do
  name=${names[$i]%.gz}
  [ "$(row "$out/report.tsv" "${name//$'\t'/%09}" | cut -f3,8)" = $'1011\tok' ] || fail "the table lacks $name"
  cmp -s "$out/restored/$name" "$work/name$i.fa" || fail "$name: the restored file differs"
done
cmp -s "$out/records/a b.fa" <(printf '>own3\nACGT\n') || fail "the record extracted from 'a b.fa' differs"
[ "$(head -1 "$out/report.tsv")" = "$(printf '%s\t' file input_bytes fasta_bytes svk_bytes ratio compress_s test_s)status" ] ||
  fail "the table's columns changed"
[ "$(tail -1 "$out/report.tsv" | cut -f1,8)" = $'total\tok' ] || fail "the totals are not marked ok"
[ -z "$(find "$work" -name pwned)" ] || fail "a file name ran as a command"

cmp -s "$out/svk/sub/vir.fa.svk" "$out/svk/vir-3genomes.fa.svk" || fail "the gzip input is not coded as the plain file"
cmp -s "$out/svk/ten-records.fa.svk" <("$sorvik" -c "$in/ten-records.fa") || fail "the workflow's file is not sorvik's"
cmp -s "$out/restored/sub/vir.fa" "$root/tests/data/vir-3genomes.fa" || fail "the restored gzip input differs"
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
# --keep-going: the table lists the others and names the failed file, and is dated so that the next
# run writes it again.
[ "$(row "$out/report.tsv" ten-records.fa)" = $'ten-records.fa\t1000\t-\t-\t-\t-\t-\tfailed:test' ] ||
  fail "the table does not name the damaged result as failed"
[ "$(grep -c $'\tok$' "$out/report.tsv")" -eq $((inputs - 1)) ] || fail "the table lacks the files that passed"
[ "$(tail -1 "$out/report.tsv" | cut -f1,8)" = $'total\tpartial' ] || fail "the totals are not marked partial"
[ "$(stat -c %Y "$out/report.tsv")" -eq 1 ] || fail "the partial table is not dated to be written again"
rm "$out/svk/ten-records.fa.svk"
snake "$work/repaired.log" --cores 1 --config output_dir="$out" || fail "the repaired run failed"
[ "$(grep -c $'\tok$' "$out/report.tsv")" -eq $((inputs + 1)) ] || fail "the repaired run's table is not complete"

# x.fa and x.fa.gz would both be x.fa.svk.
gzip -nc "$in/upper.fa" >"$in/upper.fa.gz"
if snake "$work/twice.log" -n --cores 1 --config output_dir="$work/out-twice"; then
  fail "two inputs of one name were accepted"
fi
grep -q "would both be upper.fa" "$work/twice.log" || fail "two inputs of one name: no clear message"

# A gzip input cut short fails its compression, although the text read before the cut is FASTA.
mkdir "$work/cut"
printf 'input_dir: %s\nsorvik: %s\n' "$work/cut" "$sorvik" >"$work/cut.yaml"
config=$work/cut.yaml
gzip -nc "$root/tests/data/vir-3genomes.fa" | head -c 20000 >"$work/cut/cut.fa.gz"
if snake "$work/cut.log" --cores 1 --config output_dir="$work/out-cut"; then
  fail "a gzip input cut short was compressed"
fi
grep -q "Error in rule compress" "$work/cut.log" || fail "the compression of a gzip input cut short did not fail"
[ ! -e "$work/out-cut/svk/cut.fa.svk" ] || fail "a gzip input cut short left an encoded file"
[ ! -e "$work/out-cut/report.tsv" ] || fail "a run stopped at its first failure wrote a table"
cp "$root/tests/fixtures/ten-records.fa" "$work/cut/"
snake "$work/cut-going.log" --cores 1 --keep-going --config output_dir="$work/out-cut" &&
  fail "a gzip input cut short was compressed with --keep-going"
[ "$(cut -f1,8 "$work/out-cut/report.tsv")" = "$(printf '%s\t%s\n' file status cut.fa failed:compress ten-records.fa ok \
  total partial)" ] || fail "with --keep-going the table does not name the file cut short"
rm "$work/cut/cut.fa.gz"
snake "$work/cut-gone.log" --cores 1 --config output_dir="$work/out-cut" ||
  fail "the run without the file cut short failed"
[ "$(cut -f1,8 "$work/out-cut/report.tsv")" = "$(printf '%s\t%s\n' file status ten-records.fa ok total ok)" ] ||
  fail "the partial table was kept when its failed file was gone"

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
