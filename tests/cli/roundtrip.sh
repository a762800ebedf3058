#!/usr/bin/env bash
# Round trips of the small fixtures and the two real files for the presets: every encoded file
# must decode to the normalised input, and encoding the same input twice must give the same bytes.
# Usage: bash roundtrip.sh PATH_TO_SorvikC PATH_TO_SorvikD   (run from tests/)
set -u
# Single-part runs must leave nothing in the private TMPDIR.
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash" "$@"
runs=0

# File, presets, and (after the bar) the presets whose encoding is repeated to check that it is
# deterministic. "-3" allocates 2.3 GiB of counters per run, so it runs only where its five models
# meet something the other presets do not already cover; the header fixtures run one preset, as
# the header model is the same in all of them.
cases="
fixtures/upper.fa             -1 -2     | -2
fixtures/lower.fa             -1 -2     | -2
fixtures/mixed-case.fa        -1 -2 -3  | -2 -3
fixtures/n-runs.fa            -1 -2     | -1
fixtures/iupac.fa             -1 -2 -3  | -3
fixtures/protein.faa          -1 -2 -3  | -2
fixtures/crlf.fa              -1 -2     | -2
fixtures/uneven-lines.fa      -1 -2     |
fixtures/gt-in-sequence.fa    -1 -2     |
fixtures/no-final-lf.fa       -1 -2     |
fixtures/one-symbol.fa        -1 -2     | -1
fixtures/block-edges.fa       -1 -2 -3  | -1 -2 -3
fixtures/header-lengths.fa    -2        | -2
fixtures/header-chars-50.fa   -2        |
fixtures/header-chars-51.fa   -2        |
fixtures/header-all-bytes.fa  -2        | -2
fixtures/many-records.fa      -1 -2     | -2
fixtures/ten-records.fa       -1 -2     | -1
data/vir-3genomes.fa          -1 -2 -3  | -2
data/edge-crlf-genes.fa       -1 -2     | -1
"

while read -r file rest; do
  [ -n "$file" ] || continue
  name=$(basename "$file")
  presets=${rest%%|*} twice=" ${rest#*|} "
  "$py" "$src/scripts/normalise.py" "$tests/$file" "$work/$name.expected"
  for preset in $presets; do
    runs=$((runs + 1))
    base="$work/$name$preset"
    if ! "$enc" "$preset" -o "$base.svk" "$tests/$file" >/dev/null 2>"$work/stderr"; then
      fail "$name $preset: encoding failed: $(head -c 300 "$work/stderr")"
      continue
    fi
    if [[ $twice == *" $preset "* ]]; then
      if ! "$enc" "$preset" -o "$base.again.svk" "$tests/$file" >/dev/null 2>"$work/stderr"; then
        fail "$name $preset: second encoding failed: $(head -c 300 "$work/stderr")"
      elif ! cmp -s "$base.svk" "$base.again.svk"; then
        fail "$name $preset: two encodings differ: $(cmp "$base.svk" "$base.again.svk" 2>&1)"
      fi
    fi
    if ! "$dec" -o "$base.d" "$base.svk" >/dev/null 2>"$work/stderr"; then
      fail "$name $preset: decoding failed: $(head -c 300 "$work/stderr")"
    elif ! cmp -s "$work/$name.expected" "$base.d"; then
      fail "$name $preset: restored text differs: $(cmp "$work/$name.expected" "$base.d" 2>&1)"
    fi
    rm -f "$base.again.svk" "$base.d"
  done
done <<<"$cases"

# 50 distinct header characters (the line feed counts) keep the order-4 header model; 51 get order 3.
check_header_model_text() {
  local got
  got=$("$dec" -i "$work/$1-2.svk" 2>/dev/null | grep '^Header context string: ')
  [ "$got" = "Header context string: $2" ] || fail "$1: '$got', expected '$2'"
}
check_header_model_text header-chars-50.fa "-c 4 1/50 2047"
check_header_model_text header-chars-51.fa "-c 3 1/50 2047"
check_header_model_text header-all-bytes.fa "-c 3 1/50 2047"

# Without "-o" the encoded file lands beside the input and the restored one beside the encoded file.
cp "$tests/fixtures/upper.fa" "$work/plain.fa"
if "$enc" "$work/plain.fa" >/dev/null 2>&1 && "$dec" "$work/plain.fa.svk" >/dev/null 2>&1; then
  cmp -s "$work/upper.fa.expected" "$work/plain.fa.svk.d" || fail "default names: restored text differs"
  cmp -s "$work/upper.fa-2.svk" "$work/plain.fa.svk" || fail "default names: not the default preset's bytes"
else
  fail "default names: the round trip failed"
fi

leftover=$(ls -A "$TMPDIR")
[ -z "$leftover" ] || fail "single-part runs left temporary files: $leftover"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all $runs round trips passed"
