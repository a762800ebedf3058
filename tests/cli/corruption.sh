#!/usr/bin/env bash
# Files damaged on disk: thousands of random corruptions (one flipped bit, one replaced byte, or a
# few of either) of small encoded files, one coded stream and three parts, each decoded within a
# time bound. Every run must end with status 0 (the decoder checks nothing of what it decodes, so
# wrong text is allowed) or 1 with a message, never by a signal or with a sanitizer report. The
# corruptions come from a fixed seed, so a failure names a case that can be made again.
# Usage: bash corruption.sh PATH_TO_SorvikC PATH_TO_SorvikD
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
root=$src
mkdir -p "$work/cases"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

printf '>r1 mixed case\nACGTNNacgtRYACGTTGCAACGT\nACGTac\n>r2\nGGGTTTAAACCCGGGTTT\n>r3 last\nacgtnnACGT' > "$work/in.fa"
python3 "$root/scripts/normalise.py" "$work/in.fa" "$work/want"

# fixture NAME COUNT OPTIONS...: encodes, checks that the undamaged file restores the input, and
# writes COUNT damaged copies.
fixture() {
  local name=$1 count=$2
  shift 2
  if ! "$enc" "$@" -o "$work/$name.svk" "$work/in.fa" >/dev/null 2>"$work/err" ||
     ! "$dec" -o "$work/$name.out" "$work/$name.svk" >/dev/null 2>>"$work/err" ||
     ! cmp -s "$work/$name.out" "$work/want"; then
    fail "$name: the undamaged file does not round-trip: $(head -c 300 "$work/err")"
    return
  fi
  python3 - "$work/$name.svk" "$work/cases/$name" "$count" <<'EOF'
import random, sys
data = open(sys.argv[1], "rb").read()
count = int(sys.argv[3])
rng = random.Random(f"{len(data)}:{sys.argv[2].rsplit('/', 1)[-1]}")
for k in range(count):
    damaged = bytearray(data)
    for _ in range(rng.choice((1, 1, 1, 2, 3))):
        at = rng.randrange(len(damaged))
        if rng.random() < 0.5:
            damaged[at] ^= 1 << rng.randrange(8)
        else:
            damaged[at] = rng.randrange(256)
    if damaged == data:
        damaged[0] ^= 0x40
    open(f"{sys.argv[2]}.{k}", "wb").write(damaged)
EOF
}

# check CASE_FILE: decodes one damaged file; prints one line per broken rule.
check() {
  local case=$1 status err
  timeout 30 "$dec" -o "$case.d" "$case" >/dev/null 2>"$case.err"
  status=$?
  err=$(head -c 300 "$case.err")
  if [ "$status" -ne 0 ] && [ "$status" -ne 1 ]; then
    echo "$(basename "$case"): status $status: $err"
  elif grep -qE 'Sanitizer|runtime error:|SUMMARY:' "$case.err"; then
    echo "$(basename "$case"): sanitizer report: $err"
  elif [ "$status" -eq 1 ] && [ ! -s "$case.err" ]; then
    echo "$(basename "$case"): status 1 without a message"
  fi
  rm -f "$case.d" "$case.err"
}
export -f check
export dec

fixture fast-1 800 -1
fixture fast-3parts 800 -1 -p 3
fixture default-1 100 -2
fixture default-3parts 100 -2 -p 3
ls "$work/cases" | sed "s|^|$work/cases/|" | xargs -P "$jobs" -n 1 bash -c 'check "$1"' _ > "$work/report"
cases=$(ls "$work/cases" | wc -l)
# "-3" reserves 2.3 GiB per run: a few, one at a time.
rm -f "$work/cases/"*
fixture best-1 25 -3
ls "$work/cases" | sed "s|^|$work/cases/|" | xargs -P 1 -n 1 bash -c 'check "$1"' _ >> "$work/report"
cases=$((cases + $(ls "$work/cases" | wc -l)))

# Two damaged header fields that size memory. The header's fields are equiprobable bits, and the
# coded stream of a single part carries decision bit k as its bit k + 1, so a field's bits can
# be flipped in place. The run must stay within 1 GiB (a damaged file must not make the decoder
# fill gigabytes) and end as stated.
# flip_bits IN OUT BIT...: copies IN with the given bits (0 = first byte's top bit) inverted.
flip_bits() {
  python3 - "$@" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
for bit in map(int, sys.argv[3:]):
    data[bit // 8] ^= 0x80 >> (bit % 8)
open(sys.argv[2], "wb").write(data)
EOF
}
# bounded NAME STATUS FILE: decodes FILE into FILE.d, expecting STATUS, in at most 1 GiB.
bounded() {
  local status kb
  if [ -x /usr/bin/time ]; then
    timeout 60 /usr/bin/time -f '%M' -o "$work/rss" "$dec" -o "$3.d" "$3" >/dev/null 2>"$work/err"
    status=$?
    kb=$(tail -n 1 "$work/rss")
    [ "${kb:-0}" -le 1048576 ] 2>/dev/null || fail "$1: the decoder took ${kb} KiB"
  else
    timeout 60 "$dec" -o "$3.d" "$3" >/dev/null 2>"$work/err"
    status=$?
    echo "corruption: no /usr/bin/time, $1 is checked without its memory bound"
  fi
  [ "$status" -eq "$2" ] || fail "$1: status $status, expected $2: $(head -c 300 "$work/err")"
}
"$dec" -i "$work/fast-1.svk" > "$work/info" 2>/dev/null
# The top bit of the longest header length (decision bit 108: 32 + 32 + 32 + 6 + 6 bits come
# before it) claims lines of 2 GiB. It only sizes buffers, so the same text comes back.
flip_bits "$work/fast-1.svk" "$work/long-header.svk" 109
bounded "longest header length + 2^31" 0 "$work/long-header.svk"
"$dec" -i "$work/long-header.svk" 2>/dev/null | cmp -s - "$work/info" ||
  fail "flipping bit 109 changed more than the longest header length"
cmp -s "$work/long-header.svk.d" "$work/want" || fail "longest header length + 2^31: different text"
# The case model's order, "12" of "-cc 12" turned into "29": 2^31 bytes of counters to fill.
bit=$(python3 - "$work/info" <<'EOF'
import re, sys
info = open(sys.argv[1]).read()
n_header, n_sequence = map(int, re.findall(r"Got (\d+) different", info))
header, sequence, aux = (re.search(rf"^{k} context string: (.*)$", info, re.M).group(1)
                         for k in ("Header", "Sequence", "AuxInfo"))
start = 32 + 32 + 32 + 6 + 6 + 32 + 8 + 8 + 8 * (n_header + n_sequence) + 8 * (len(header) + len(sequence) + 2)
first = start + 8 * (aux.index("-cc 12") + 4) + 1  # file bit of the '1''s top bit
# '1' ^ 0x03 = '2' and '2' ^ 0x0B = '9' (MSB first: 0x02 is bit 6 of the byte, 0x01 bit 7).
print(first + 6, first + 7, first + 8 + 4, first + 8 + 6, first + 8 + 7)
EOF
)
# shellcheck disable=SC2086
flip_bits "$work/fast-1.svk" "$work/case-order.svk" $bit
"$dec" -i "$work/case-order.svk" 2>/dev/null | grep -q -- '-cc 29$' ||
  fail "bits $bit are not the case order's"
bounded "case model order 29" 1 "$work/case-order.svk"

if [ -s "$work/report" ]; then
  head -40 "$work/report"
  failures=$((failures + $(wc -l < "$work/report")))
fi
left=$(ls "$work/tmp" | wc -l)
[ "$left" -eq 0 ] || fail "$left temporary file(s) left behind"
echo "corruption: $cases damaged files, $failures failure(s)"
[ "$failures" -eq 0 ]
