#!/usr/bin/env bash
# SorvikD's command line: record ranges ("-r") with their verbose count line, the information
# display ("-i"), usage, help and version.
# Usage: bash ranges.sh PATH_TO_SorvikC PATH_TO_SorvikD   (run from tests/)
set -u
source "$(dirname "$0")/lib/setup.bash" "$@"

# Runs SorvikD with the given arguments; leaves stdout, stderr and the status behind.
run() {
  "$dec" "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
}

# expect_text NAME FILE EXPECTED: the file holds exactly the expected bytes.
expect_text() {
  if ! printf '%s' "$3" | cmp -s - "$2"; then
    fail "$1: unexpected $(basename "$2")"
    echo "--- expected"; printf '%s' "$3" | head -20
    echo "--- got"; head -20 "$2"
  fi
}

# Records FIRST to LAST (from 1) of the normalised fixture: every '>' opens a line there.
records() {
  awk -v first="$1" -v last="$2" '/^>/ { n++ } n >= first && n <= last' "$work/ten.expected"
}

fixture=$tests/fixtures/ten-records.fa
python3 "$src/scripts/normalise.py" "$fixture" "$work/ten.expected"
"$enc" -o "$work/ten.svk" "$fixture" >/dev/null || { echo "FAIL: encoding $fixture"; exit 1; }

# "-r" value, then the records restored (from 1, inclusive). Values are counted from 1 and
# wrap as unsigned numbers: 0 is the largest number, a missing or zero end means the whole file,
# an end beyond the last record is cut there and a start above the end is lowered to it.
ranges="
3      3  3
2:4    2  4
1:10   1  10
10     10 10
0      1  10
0:0    1  10
5:0    1  10
7:3    3  3
0:5    5  5
100    10 10
9:100  9  10
2:-1   2  10
-2     10 10
3:x    3  3
x3     1  10
:4     1  10
"
while read -r value first last; do
  [ -n "$value" ] || continue
  rm -f "$work/out.fa"
  run -v -r "$value" -o "$work/out.fa" "$work/ten.svk"
  if [ "$status" -ne 0 ]; then
    fail "-r $value: status $status: $(head -c 300 "$work/stderr")"
    continue
  fi
  records "$first" "$last" >"$work/want.fa"
  cmp -s "$work/want.fa" "$work/out.fa" || fail "-r $value: expected records $first to $last"
  count="Decoding a total of $((last - first + 1)) records ($first:$last)"
  grep -qxF "$count" "$work/stdout" || fail "-r $value: no line '$count' in: $(grep Decoding "$work/stdout")"
done <<<"$ranges"

# Without "-r" the verbose report shows the whole file, right after the part line.
run -v -o "$work/out.fa" "$work/ten.svk"
expect_text "-v report" "$work/stdout" "File has 1 part(s) and 10 record(s)
Decoding a total of 10 records (1:10)
Got 26 different header chars:
\\n 0123456789acdeilmnopruwx
Got 17 different sequence chars:
ABCDGKMNRTVWYacgt
Header context string: -c 4 1/50 2047
Sequence context string: -c 1:3 1/1 65535 0 0 -c 1:8 1/1 2047 0 0 -c 1:14 1/50 15 1 1 -bs 75
AuxInfo context string: -cs 5 16383 -cx 7 16383 -cc 12
"
cmp -s "$work/ten.expected" "$work/out.fa" || fail "no -r: the whole file was not restored"

# "-i": the information display (exactly the format's: no footer line without a footer) on standard output,
# status 1, and no output file, not even with "-v" or "-o" beside it.
info="File has 1 part(s) and 10 record(s)
Got 26 different header chars:
\\n 0123456789acdeilmnopruwx
Got 17 different sequence chars:
ABCDGKMNRTVWYacgt
Header context string: -c 4 1/50 2047
Sequence context string: -c 1:3 1/1 65535 0 0 -c 1:8 1/1 2047 0 0 -c 1:14 1/50 15 1 1 -bs 75
AuxInfo context string: -cs 5 16383 -cx 7 16383 -cc 12
"
for args in "-i" "-i -v" "-v -r 2:3 -i -o $work/info.fa"; do
  # shellcheck disable=SC2086
  run $args "$work/ten.svk"
  [ "$status" -eq 1 ] || fail "$args: status $status, expected 1"
  expect_text "$args" "$work/stdout" "$info"
  expect_text "$args" "$work/stderr" ""
  [ -e "$work/ten.svk.d" ] || [ -e "$work/info.fa" ] && fail "$args: an output file was created"
done

# The character lines leave out what is not printable (here the carriage returns), the counts do not.
"$enc" -1 -o "$work/crlf.svk" "$tests/fixtures/crlf.fa" >/dev/null || fail "encoding crlf.fa"
run -i "$work/crlf.svk"
expect_text "-i crlf" "$work/stdout" "File has 1 part(s) and 3 record(s)
Got 16 different header chars:
\\n 123cdfilnorsw
Got 5 different sequence chars:
ACGT
Header context string: -c 4 1/50 2047
Sequence context string: -c 1:6 1/1 16383 0 0 -c 1:14 1/50 15 1 1 -bs 150
AuxInfo context string: -cs 5 16383 -cx 7 16383 -cc 12
"

# An option standing last has no value and counts as absent; the last argument is still the
# encoded file, whatever its name.
cp "$work/ten.svk" "$work/-r"
(cd "$work" && "$dec" -o last-r.fa -r >/dev/null 2>&1) || fail "-r last: decoding failed"
cmp -s "$work/ten.expected" "$work/last-r.fa" || fail "-r last: the whole file was not restored"
cp "$work/ten.svk" "$work/-o"
(cd "$work" && "$dec" -v -o >/dev/null 2>&1) || fail "-o last: decoding failed"
cmp -s "$work/ten.expected" "$work/-o.d" || fail "-o last: not restored to the default name '-o.d'"

usage="Usage: SorvikD [ -o MultiFastaFile ]
                   [ -v (verbose) ]
                   [ -V (version) ]
                   [ -t maxProcs (def 2) ]
                   [ -r recordRange (i:j or i) ]
                   [ -i (display file info) ]
                   EncodedFile
"
run
[ "$status" -eq 1 ] || fail "no argument: status $status, expected 1"
expect_text "no argument" "$work/stderr" "$usage"
expect_text "no argument" "$work/stdout" ""
for help in -h --help; do
  run "$help"
  [ "$status" -eq 0 ] || fail "$help: status $status, expected 0"
  expect_text "$help" "$work/stdout" "$usage"
  expect_text "$help" "$work/stderr" ""
done

# "-V" opens nothing: a missing file beside it does not matter.
run -V -i "$work/missing.svk"
[ "$status" -eq 0 ] || fail "-V: status $status, expected 0"
[ "$(head -n 1 "$work/stdout")" = "SorvikD version 1.01" ] || fail "-V: first line is '$(head -n 1 "$work/stdout")'"
expect_text "-V" "$work/stderr" ""

run -o "$work/out.fa" "$work/missing.svk"
[ "$status" -eq 1 ] || fail "missing file: status $status, expected 1"
expect_text "missing file" "$work/stderr" "Error: unable to open the encoded file
"

leftover=$(ls -A "$TMPDIR")
[ -z "$leftover" ] || fail "single-part runs left temporary files: $leftover"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all record range and decoder command-line checks passed"
