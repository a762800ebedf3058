#!/usr/bin/env bash
# Half-copied encoded files: every prefix of small encoded files (one coded stream, and three
# parts, for every preset) is refused with status 1 and a message, within a time bound, without a
# signal or a sanitizer report, and without leaving temporary files behind. The whole files
# still restore the input. The decoder consumes exactly the bytes the encoder wrote, so no strict
# prefix can decode with status 0.
# Usage: bash truncation.sh PATH_TO_SorvikC PATH_TO_SorvikD
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
root=$src
mkdir -p "$work/cuts"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

# Three records: mixed case, N runs and other codes, uneven lines, no final line feed.
printf '>r1 mixed case\nACGTNNacgtRYACGTTGCAACGT\nACGTac\n>r2\nGGGTTTAAACCCGGGTTT\n>r3 last\nacgtnnACGT' > "$work/in.fa"
python3 "$root/scripts/normalise.py" "$work/in.fa" "$work/want"

# check CUT_FILE: decodes one prefix; prints one line per broken rule.
check() {
  local cut=$1 status err
  timeout 30 "$dec" -o "$cut.d" "$cut" >/dev/null 2>"$cut.err"
  status=$?
  err=$(head -c 300 "$cut.err")
  if [ "$status" -ne 1 ]; then
    echo "$(basename "$cut"): status $status (expected 1): $err"
  elif grep -qE 'Sanitizer|runtime error:|SUMMARY:' "$cut.err"; then
    echo "$(basename "$cut"): sanitizer report: $err"
  elif [ ! -s "$cut.err" ]; then
    echo "$(basename "$cut"): status 1 without a message"
  fi
  rm -f "$cut.d" "$cut.err" "$cut"
}
export -f check
export dec

# variant NAME STEP OPTIONS...: encodes with the options, checks the whole file, then cuts it
# after every STEP-th byte (and at each of its last 8 bytes).
variant() {
  local name=$1 step=$2 size off
  shift 2
  if ! "$enc" "$@" -o "$work/$name.svk" "$work/in.fa" >/dev/null 2>"$work/err"; then
    fail "$name: encoding: $(head -c 300 "$work/err")"; return
  fi
  if ! timeout 30 "$dec" -o "$work/$name.out" "$work/$name.svk" >/dev/null 2>"$work/err" ||
     ! cmp -s "$work/$name.out" "$work/want"; then
    fail "$name: the whole file does not restore the input: $(head -c 300 "$work/err")"
    return
  fi
  size=$(wc -c < "$work/$name.svk")
  for ((off = 0; off < size; off++)); do
    if [ $((off % step)) -eq 0 ] || [ "$off" -ge $((size - 8)) ]; then
      head -c "$off" "$work/$name.svk" > "$work/cuts/$name.$off"
    fi
  done
  echo "$name: $size bytes"
}

variant fast-1 1 -1
variant default-1 1 -2
variant fast-3parts 1 -1 -p 3
variant default-3parts 1 -2 -p 3
ls "$work/cuts" | sed "s|^|$work/cuts/|" | xargs -P "$jobs" -n 1 bash -c 'check "$1"' _ > "$work/report"
# "-3" reserves 2.3 GiB per run: a sample of its offsets, one run at a time.
variant best-1 7 -3
variant best-3parts 11 -3 -p 3
ls "$work/cuts" | sed "s|^|$work/cuts/|" | xargs -P 1 -n 1 bash -c 'check "$1"' _ >> "$work/report"

if [ -s "$work/report" ]; then
  head -40 "$work/report"
  failures=$((failures + $(wc -l < "$work/report")))
fi
left=$(ls "$work/tmp" | wc -l)
[ "$left" -eq 0 ] || fail "$left temporary file(s) left behind: $(ls "$work/tmp" | head -5)"
echo "truncation: $failures failure(s)"
[ "$failures" -eq 0 ]
