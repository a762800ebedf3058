#!/usr/bin/env bash
# The sorvik command's options, kept by the library (CommandEncodeOptions): the README's library
# sample, examples/roundtrip.cpp, writes the very file that sorvik writes, with the record index and
# the layout in its footer, and restores the input byte for byte; for inputs of one part and of
# several, plain and gzip. The part size that sorvik --defaults prints is the one that plans parts.
# Usage: command_defaults.sh SORVIK EXAMPLE   (run in tests/)
set -u
sorvik=$1 example=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

part_bytes=$("$sorvik" --defaults | awk '$1 == "part-bytes" { print $2 }')
if ! [[ $part_bytes =~ ^[1-9][0-9]{0,11}$ ]]; then
  echo "FAIL: sorvik --defaults prints no part-bytes line"
  exit 1
fi
# Two long records of random bases just over one part of input: two parts (shorter records, and
# records that resemble each other, get larger parts). A short line first: the layout keeps it.
big=$work/big.fa
python3 - "$big" "$part_bytes" <<'PY'
import random, sys
rng, half = random.Random(7), int(sys.argv[2]) // 2 + 1
with open(sys.argv[1], "wb") as out:
    for name in (b"big1", b"big2"):
        seq = rng.randbytes(half).translate(bytes(b"ACGT"[i % 4] for i in range(256)))
        out.write(b">" + name + b"\n" + seq[:50] + b"\n")
        out.write(b"".join(seq[i:i + 60] + b"\n" for i in range(50, half, 60)))
PY
gzip -nc data/vir-3genomes.fa >"$work/vir.fa.gz"

# input, parts, layout kept (an input that the coded stream restores exactly needs none)
cases="data/vir-3genomes.fa 1 yes
fixtures/uneven-lines.fa 1 yes
fixtures/no-final-lf.fa 1 yes
fixtures/crlf.fa 1 no
$work/vir.fa.gz 1 yes
$big 2 yes"
while read -r input parts layout; do
  name=$(basename "$input")
  out=$work/out
  rm -rf "$out" && mkdir "$out"
  if ! "$example" "$input" "$out" >"$work/report" 2>&1; then
    fail "$name: the example failed: $(head -c 300 "$work/report")"
    continue
  fi
  "$sorvik" -q -c -- "$input" >"$work/command.svk" || fail "$name: sorvik failed"
  cmp -s "$out/example.svk" "$work/command.svk" || fail "$name: the example's file is not the file sorvik writes"
  case $input in
    *.gz) gzip -dc "$input" >"$work/expected.fa" ;;
    *) cp "$input" "$work/expected.fa" ;;
  esac
  cmp -s "$out/example.fa" "$work/expected.fa" || fail "$name: not restored byte for byte"
  grep -q "in $parts part(s), footer valid, record index yes, layout $layout" "$work/report" ||
    fail "$name: the example reports $(cat "$work/report")"
  footer=" and record index"
  [ "$layout" = yes ] && footer=", record index and layout"
  "$sorvik" -l -- "$out/example.svk" | head -n 1 |
    grep -q "in $parts part(s), integrity footer: checksums$footer$" ||
    fail "$name: sorvik -l lists another file: $("$sorvik" -l -- "$out/example.svk" | head -n 1)"
done <<<"$cases"

[ "$failures" -eq 0 ] && echo "command defaults: the library sample writes sorvik's files"
[ "$failures" -eq 0 ]
