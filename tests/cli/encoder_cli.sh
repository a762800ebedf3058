#!/usr/bin/env bash
# SorvikC's command line and input checks: exact output, messages and exit statuses.
# Usage: bash encoder_cli.sh PATH_TO_SorvikC PATH_TO_SorvikD
set -u

encoder=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# Runs SorvikC with the given arguments; leaves stdout, stderr and the status behind.
run() {
  "$encoder" "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
}

fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

# expect_status NAME STATUS
expect_status() {
  [ "$status" -eq "$2" ] || fail "$1: status $status, expected $2"
}

# expect_text NAME FILE EXPECTED: the file holds exactly the expected bytes.
expect_text() {
  if ! printf '%s' "$3" | cmp -s - "$work/$2"; then
    fail "$1: unexpected $2"
    echo "--- expected"; printf '%s' "$3" | od -c | head -20
    echo "--- got"; od -c "$work/$2" | head -20
  fi
}

# expect_first_line NAME FILE EXPECTED: for messages that later stages may follow.
expect_first_line() {
  local got
  got=$(head -n 1 "$work/$2")
  [ "$got" = "$3" ] || fail "$1: first line of $2 is '$got', expected '$3'"
}

usage=$'Usage: SorvikC [ -o EncodedFile ]\n'
for line in "[ -v (verbose) ]" "[ -V (version) ]" "[ -1 (fast mode, less mem) ]" \
            "[ -2 (default mode) ]" "[ -3 (best mode, more mem) ]" "[ -p nParts ]" \
            "[ -t maxProcs (def 2) ]" "MultiFastaFile"; do
  usage+="                   $line"$'\n'
done
parts_limit=$'Requested to create 513 parts, but current maximum is 512\nTo change it, please redefine MAX_PARTS and rebuild the program\n'

# No argument: the usage text.
run
expect_status "no argument" 1
expect_text "no argument" stderr "$usage"
expect_text "no argument" stdout ""

# "-V" wins over an oversized "-p" and a missing input.
run -p 9999 -V "$work/missing.fa"
expect_status "-V" 0
expect_first_line "-V" stdout "SorvikC version 1.01"
[ "$(wc -l <"$work/stdout")" -eq 2 ] || fail "-V: expected the version line and one notice line"
expect_text "-V" stderr ""

# An oversized "-p" is reported before the input is opened.
run -p 513 "$work/missing.fa"
expect_status "-p 513" 1
expect_text "-p 513" stderr "$parts_limit"

run "$work/missing.fa"
expect_status "missing input" 1
expect_text "missing input" stderr "Error: unable to open file \"$work/missing.fa\""$'\n'

# "-p" as the last argument has no value: it is the input name.
(cd "$work" && "$encoder" -v -p >stdout 2>stderr)
status=$?
expect_status "-p last" 1
expect_text "-p last" stderr $'Error: unable to open file "-p"\n'

printf 'x>a\nACGT\n' >"$work/notfasta.fa"
run "$work/notfasta.fa"
expect_status "non-FASTA input" 1
expect_text "non-FASTA input" stderr $'Error: got \'x\' while expecting \'>\' at the beginning of the file...\n'
[ -e "$work/notfasta.fa.svk" ] && fail "non-FASTA input: an output file was created"

# An empty input prints the end value as the byte 255.
: >"$work/empty.fa"
run "$work/empty.fa"
expect_status "empty input" 1
expect_text "empty input" stderr $'Error: got \'\xff\' while expecting \'>\' at the beginning of the file...\n'

printf '>a\nACGT\n>header without line feed' >"$work/eof.fa"
run "$work/eof.fa"
expect_status "header at end of input" 1
expect_text "header at end of input" stderr $'Error: unexpected eof...\n'

printf '>a\nAC\n>b\0c\nGT\n' >"$work/zero.fa"
run "$work/zero.fa"
expect_status "zero byte in header" 1
expect_text "zero byte in header" stderr $'Error: header line of record 2 holds a zero byte\n'

# More extra characters than symbol codes can carry: refused before any output exists.
{
  printf '>many\n'
  for code in $(seq 33 126); do
    case $code in 62 | 65 | 67 | 71 | 84 | 97 | 99 | 103 | 116) continue ;; esac
    printf "\\$(printf '%03o' "$code")"
  done
  printf '\n'
} >"$work/extras.fa"
run "$work/extras.fa"
expect_status "too many extra characters" 1
expect_text "too many extra characters" stderr \
  $'Error: the sequences hold 85 different characters other than ACGTacgt, but at most 62 can be coded\n'
[ -e "$work/extras.fa.svk" ] && fail "too many extra characters: an output file was created"

# The output must not overwrite the input, whatever its spelling.
printf '>a\nACGT\n' >"$work/same.fa"
ln -s "$work/same.fa" "$work/link.fa"
for output in "$work/same.fa" "$work/link.fa" "$work/./same.fa"; do
  run -o "$output" "$work/same.fa"
  expect_status "output over input ($output)" 1
  expect_text "output over input ($output)" stderr "Error: the output file \"$output\" is the input file"$'\n'
done
expect_text "output over input" same.fa $'>a\nACGT\n'

# The verbose report; later stages may print more, so only standard output is compared. The tab
# and the carriage returns count as characters but are left out of the listings.
printf '>r1 x\nACGTN\nacgt\n>r2\tb\r\nAC\r\n' >"$work/small.fa"
run -v -o "$work/small.svk" "$work/small.fa"
expect_text "verbose report" stdout $'The file has 2 records\nCreating 1 part(s)\nFound 9 different header chars:\n\\n 12brx\nFound 10 different sequence chars:\nACGNTacgt\n'

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all encoder command-line checks passed"
