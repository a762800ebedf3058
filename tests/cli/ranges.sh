#!/usr/bin/env bash
# SorvikD's record ranges ("-r") with their verbose count line (the rest of its command line is
# in cases/decoder_cli.cases).
# Usage: bash ranges.sh PATH_TO_SorvikC PATH_TO_SorvikD   (run from tests/)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash" "$@"

# Runs SorvikD with the given arguments; leaves stdout, stderr and the status behind.
run() {
  "$dec" "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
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

leftover=$(ls -A "$TMPDIR")
[ -z "$leftover" ] || fail "single-part runs left temporary files: $leftover"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all record range checks passed"
