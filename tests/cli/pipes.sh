#!/usr/bin/env bash
# Standard input and output: "-" as input and "-o -" for both programs, reports moved to standard
# error, the same-file refusals, and no temporary file left behind after a failure or a signal.
# Usage: bash pipes.sh PATH_TO_SorvikC PATH_TO_SorvikD
set -u
# The private TMPDIR of the shared setup: leftovers are ours to see.
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
data="$src/tests/data"

# expect_no_temp NAME: nothing left in the temporary directory.
expect_no_temp() {
  local left
  left=$(ls -A "$TMPDIR")
  if [ -n "$left" ]; then
    fail "$1: left behind in TMPDIR: $left"
    rm -f "$TMPDIR"/*
  fi
}

# Round trips through pipes, single-part and multi-part.
for name in vir-3genomes edge-crlf-genes; do
  python3 "$src/scripts/normalise.py" "$data/$name.fa" "$work/$name.norm"
  for parts in "" "-p 3"; do
    # shellcheck disable=SC2086,SC2002  # $parts is empty or one option with its value; cat makes the input a pipe
    if ! cat "$data/$name.fa" | "$enc" $parts -o - - | "$dec" -o - - | cmp -s - "$work/$name.norm"; then
      fail "$name ${parts:-single part}: pipe round trip"
    fi
    expect_no_temp "$name ${parts:-single part} round trip"
  done
done

# Standard input without "-o" goes to standard output, and its encoding is the named file's.
x="$data/edge-crlf-genes.fa"
"$enc" -p 3 -o "$work/named.svk" "$x" >/dev/null
(cd "$work" && "$enc" -p 3 - <"$x" >stdin.svk 2>stderr)
cmp -s "$work/named.svk" "$work/stdin.svk" || fail "SorvikC -: encoding differs from the named file's"
[ -s "$work/stderr" ] && fail "SorvikC -: unexpected standard error"
(cd "$work" && "$dec" - <stdin.svk >stdin.fa 2>stderr)
cmp -s "$work/stdin.fa" "$work/edge-crlf-genes.norm" || fail "SorvikD -: restored text differs"
[ -s "$work/stderr" ] && fail "SorvikD -: unexpected standard error"
ls "$work"/-.* >/dev/null 2>&1 && fail "a file named after \"-\" was made"

# "-v" with "-o -": the report goes to standard error as it is, the data to standard output intact.
"$enc" -v -p 3 -o "$work/named.svk" "$x" >"$work/report.expected"
"$enc" -v -p 3 -o - "$x" >"$work/data.svk" 2>"$work/report.got"
cmp -s "$work/report.expected" "$work/report.got" || fail "SorvikC -v -o -: report on standard error differs"
cmp -s "$work/named.svk" "$work/data.svk" || fail "SorvikC -v -o -: data on standard output differ"
grep -q "^Part 3: encoding records" "$work/report.got" || fail "SorvikC -v -o -: no part lines"
"$dec" -v -o "$work/named.fa" "$work/named.svk" >"$work/report.expected"
"$dec" -v -o - "$work/named.svk" >"$work/data.fa" 2>"$work/report.got"
cmp -s "$work/report.expected" "$work/report.got" || fail "SorvikD -v -o -: report on standard error differs"
cmp -s "$work/data.fa" "$work/edge-crlf-genes.norm" || fail "SorvikD -v -o -: text on standard output differs"
grep -q "^Part 3: decoding" "$work/report.got" || fail "SorvikD -v -o -: no part lines"

# The same-file refusals hold for standard input too, and leave the file alone.
cp "$x" "$work/in.fa"
# shellcheck disable=SC2094  # reading and writing one file is the case under test
"$enc" -o "$work/in.fa" - <"$work/in.fa" >/dev/null 2>"$work/stderr"
[ $? -eq 1 ] || fail "SorvikC -o in.fa - < in.fa: status"
grep -qx "Error: the output file \"$work/in.fa\" is the input file" "$work/stderr" || fail "SorvikC: same-file message"
cmp -s "$x" "$work/in.fa" || fail "SorvikC: the input was changed"
cp "$work/named.svk" "$work/in.svk"
# shellcheck disable=SC2094
"$dec" -o "$work/in.svk" - <"$work/in.svk" >/dev/null 2>"$work/stderr"
[ $? -eq 1 ] || fail "SorvikD -o in.svk - < in.svk: status"
grep -qx "Error: the output file \"$work/in.svk\" is the encoded file itself" "$work/stderr" ||
  fail "SorvikD: same-file message"
cmp -s "$work/named.svk" "$work/in.svk" || fail "SorvikD: the encoded file was changed"
expect_no_temp "same-file refusals"

# Failures leave no temporary file: input that is no FASTA, damaged encoded input, a reader that
# went away (SIGPIPE while the part files exist), and SIGTERM while standard input is copied.
printf 'not a FASTA file\n' | "$enc" -o "$work/bad.svk" - 2>/dev/null
[ $? -eq 1 ] || fail "SorvikC on a non-FASTA standard input: status"
expect_no_temp "SorvikC on a non-FASTA standard input"
head -c 100 "$work/named.svk" | "$dec" -o - - >/dev/null 2>&1
[ $? -eq 1 ] || fail "SorvikD on a truncated standard input: status"
expect_no_temp "SorvikD on a truncated standard input"

# "true" exits at once, so the first write after the parts are coded fails.
# shellcheck disable=SC2002  # cat makes the input a pipe
cat "$x" | "$enc" -p 3 -o - - | true
status=${PIPESTATUS[1]}
[ "$status" -ne 0 ] || fail "SorvikC into a closed pipe: status 0"
expect_no_temp "SorvikC into a closed pipe"
"$dec" -o - - <"$work/named.svk" | true
status=${PIPESTATUS[0]}
[ "$status" -ne 0 ] || fail "SorvikD into a closed pipe: status 0"
expect_no_temp "SorvikD into a closed pipe"

# A writer that never finishes keeps the program copying standard input until it is terminated.
for program in "$enc" "$dec"; do
  mkfifo "$work/fifo"
  "$program" -o "$work/never" - <"$work/fifo" 2>/dev/null &
  pid=$!
  exec 3>"$work/fifo"
  printf '>a\nACGT\n' >&3
  for _ in $(seq 100); do
    [ -n "$(ls -A "$TMPDIR")" ] && break
    sleep 0.05
  done
  [ -n "$(ls -A "$TMPDIR")" ] || fail "$(basename "$program"): no copy of standard input seen"
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  exec 3>&-
  rm -f "$work/fifo"
  [ "$status" -eq 143 ] || fail "$(basename "$program") on SIGTERM: status $status, expected 143"
  expect_no_temp "$(basename "$program") ended by SIGTERM"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "pipes: all checks passed"
