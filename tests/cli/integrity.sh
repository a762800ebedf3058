#!/usr/bin/env bash
# Every run ends with a whole, checked result or with nothing. Each case below damages a file (bit
# flips at computed offsets, cut or appended bytes, rewritten part sizes) or sets up a situation
# (an input changed during the coding, a full file system, a memory limit, several failing
# threads), and expects its status and message, an existing output file that keeps its old
# content, and no temporary file left (neither in TMPDIR nor beside the output).
# Usage: bash integrity.sh PATH_TO_SorvikC PATH_TO_SorvikD
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
rewrite=${SORVIK_REWRITE_PART_SIZE:-}
out=$work/out/result
mkdir "$work/out"
cd "$work" || exit 1

# A few records of pseudo-random sequence, parts of several KB each.
"$py" -c '
import random
random.seed(16)
for r in range(8):
    seq = "".join(random.choice("ACGT") for _ in range(2500 + 300 * r))
    print(">rec%d header %d" % (r + 1, r))
    for i in range(0, len(seq), 60): print(seq[i:i + 60])
' > a.fa
"$enc" -o a1.svk a.fa >/dev/null && "$enc" -p 3 -o a3.svk a.fa >/dev/null &&
  "$enc" -c -o c1.svk a.fa >/dev/null && "$enc" -c -p 3 -o c3.svk a.fa >/dev/null || fail "encoding the fixtures"

# no_leftover NAME: nothing in TMPDIR, nothing but the output in its directory.
no_leftover() {
  local left
  # shellcheck disable=SC2010  # two directories listed at once, their headings left out
  left=$(ls -A "$TMPDIR" "$work/out" | grep -v -e '^result$' -e '^/' -e '^$')
  [ -z "$left" ] || { fail "$1: left behind: ${left//$'\n'/ }"; rm -f "$TMPDIR"/* "$work"/out/.result*; }
}

# refused NAME PATTERN COMMAND...: the command, writing to $out, which holds an old content, ends
# with status 1 and exactly one line on standard error that matches the pattern; $out keeps its
# content and nothing is left.
refused() {
  local name=$1 pattern=$2 status
  shift 2
  echo "old content" > "$out"
  "$@" >"$work/stdout" 2>"$work/stderr" </dev/null
  status=$?
  [ "$status" -eq 1 ] || fail "$name: status $status, expected 1 ($(head -c 200 "$work/stderr"))"
  [ "$(wc -l < "$work/stderr")" -eq 1 ] && grep -qE "$pattern" "$work/stderr" ||
    fail "$name: standard error is not one line matching '$pattern': $(head -c 300 "$work/stderr")"
  [ "$(cat "$out")" = "old content" ] || fail "$name: the existing output changed"
  no_leftover "$name"
}

# flip FILE OFFSET MASK > COPY: the file with the byte at OFFSET xor MASK.
flip() {
  "$py" -c '
import sys
b = bytearray(open(sys.argv[1], "rb").read())
b[int(sys.argv[2])] ^= int(sys.argv[3])
sys.stdout.buffer.write(b)' "$@"
}
size() { stat -c %s "$1"; }

# Row: a flipped bit of the footer's magic leaves a damaged footer, not a file without one; with
# other damage beside it the file is still refused.
for f in c1 c3; do
  n=$(size $f.svk)
  for bit in 0 13 31 46 63; do
    flip $f.svk $((n - 8 + bit / 8)) $((1 << (bit % 8))) > m.svk
    refused "$f: magic bit $bit" '^Error: the encoded file is damaged: its integrity footer has a damaged magic number$' \
      "$dec" -o "$out" m.svk
  done
  flip $f.svk $((n - 8)) 1 > m1.svk
  flip m1.svk 300 4 > m.svk
  refused "$f: magic and coded data damaged" 'damaged' "$dec" -o "$out" m.svk
done

# Row: the part table of a file of parts (from byte 8, behind the signature and the part count),
# one bit of every byte flipped (each bit position five times): refused, or (a bit that does not matter) the whole text
# restored; never other text with status 0. The mutation run (long_mutations.sh) flips them all.
H=$("$dec" -v -o /dev/null a3.svk | sed -n 's/^Part 1: decoding .* starting at //p')
[ -n "$H" ] || fail "no header size in the -v report"
wrong=0 refusals=0
for ((byte = 8; byte < ${H:-0} && byte < 48; byte++)); do
  bit=$((byte % 8))
  flip a3.svk $byte $((1 << bit)) > m.svk
  if "$dec" -o m.fa m.svk >/dev/null 2>&1; then
    cmp -s m.fa a.fa || wrong=$((wrong + 1))
  else
    refusals=$((refusals + 1))
  fi
  rm -f m.fa
done
[ "$wrong" -eq 0 ] || fail "part table flips: $wrong restored other text with status 0"
[ "$refusals" -gt 0 ] || fail "part table flips: none refused"
no_leftover "part table flips"

# Row: damaged or cut inputs, a full file system (a file size limit) and a refused record leave an
# existing output as it was, for both programs, one coded stream and parts.
for f in a1 a3 c1 c3; do
  head -c $(($(size $f.svk) / 2)) $f.svk > cut.svk
  refused "$f: cut in half" '.' "$dec" -o "$out" cut.svk
  refused "$f: full file system" '^fwrite: .*: File too large$' \
    bash -c 'trap "" XFSZ; ulimit -f 8; exec "$@"' _ "$dec" -o "$out" $f.svk
done
for p in 1 3; do
  refused "SorvikC -p $p: full file system" '^fwrite: .*: File too large$' \
    bash -c 'trap "" XFSZ; ulimit -f 1; exec "$@"' _ "$enc" -p $p -o "$out" a.fa
done

# Row: two runs writing the same output both succeed, and the output is one of the two whole files.
head -c 9000 a.fa > b.fa
echo ACGT >> b.fa
"$enc" -o b1.svk b.fa >/dev/null || fail "encoding b.fa"
for _ in 1 2 3 4 5; do
  "$enc" -o "$out" a.fa >/dev/null & first=$!
  "$enc" -o "$out" b.fa >/dev/null || fail "concurrent runs: the second failed"
  wait $first || fail "concurrent runs: the first failed"
  cmp -s "$out" a1.svk || cmp -s "$out" b1.svk || fail "concurrent runs: a mixed output"
done
no_leftover "concurrent runs"

# Row: a character the scan did not see, written into the input once the coding of the parts has
# begun (the first part file appears), is refused, in a sequence and in a header. The writer stops
# the encoder while it writes, and the first part is large enough (several MB) that the encoder
# cannot have reached the last record before it is stopped, however loaded the machine.
"$py" -c '
import os, sys
table = bytes.maketrans(bytes(range(256)), b"ACGT" * 64)
for r in range(8):
    seq = os.urandom(3000000).translate(table)
    sys.stdout.buffer.write(b">big%d header %d\n" % (r + 1, r))
    for i in range(0, len(seq), 80): sys.stdout.buffer.write(seq[i:i + 80] + b"\n")
' > big.fa
change_during_coding() {  # NAME OFFSET BYTE
  local name=$1
  cp big.fa changing.fa
  echo "old content" > "$out"
  "$py" - "$2" "$3" "$enc" -t 1 -p 3 -o "$out" changing.fa > /dev/null 2>"$work/stderr" <<'EOF'
import os, signal, subprocess, sys, time
offset, byte, argv = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
child = subprocess.Popen(argv)
while not os.listdir(os.environ["TMPDIR"]) and child.poll() is None: time.sleep(0.0005)
if child.poll() is None: os.kill(child.pid, signal.SIGSTOP)
with open("changing.fa", "r+b") as f:
    f.seek(offset)
    f.write(bytes([byte]))
if child.poll() is None: os.kill(child.pid, signal.SIGCONT)
sys.exit(child.wait())
EOF
  status=$?
  [ "$status" -eq 1 ] || fail "$name: status $status, expected 1"
  grep -qx 'Error: the input file changed while it was being coded' "$work/stderr" ||
    fail "$name: $(head -c 200 "$work/stderr" | tr -d '\0')"
  [ "$(cat "$out")" = "old content" ] || fail "$name: the existing output changed"
  no_leftover "$name"
}
last=$(grep -b '^>big8' big.fa | cut -d: -f1)
change_during_coding "unseen sequence character" $((last + 100)) "$(printf '%d' "'Z")"
change_during_coding "unseen header character" $((last + 3)) "$(printf '%d' "'#")"
rm -f big.fa changing.fa

# Row: a record without sequence is refused by the scan, before any output exists, with its
# number and header; also with parts coded by several threads at once.
printf '>r1\nACGT\n>r2 empty\n>r3\nGG\n' > empty.fa
printf '>first\n>r2\nACGT\n' > first-empty.fa
refused "record without sequence" \
  '^Error: record 2 \(">r2 empty"\) has no sequence: records without sequence cannot be coded$' \
  "$enc" -o "$out" empty.fa
for _ in 1 2 3 4 5; do
  refused "first record without sequence, 4 threads" '^Error: record 1 \(">first"\) has no sequence' \
    "$enc" -3 -p 0 -t 4 -o "$out" first-empty.fa
done

# Row: without a footer the decoder checks where each coded stream ends: part sizes changed by
# one, and bytes appended to the file, are refused.
for f in a1 a3 c1 c3; do
  cat $f.svk a.fa > appended.svk
  refused "$f: bytes appended" 'damaged' "$dec" -o "$out" appended.svk
  printf 'x' | cat $f.svk - > appended.svk
  refused "$f: one byte appended, -r 2" 'damaged' "$dec" -r 2 -o "$out" appended.svk
done
if [ -x "$rewrite" ]; then
  for part in 1 2 3; do
    for delta in -1 1; do
      "$rewrite" a3.svk sized.svk $part $delta || fail "rewriting part $part"
      refused "part $part size $delta" 'damaged' "$dec" -o "$out" sized.svk
    done
  done
  # Sizes that keep the total: part 1 one byte longer, part 2 one shorter.
  "$rewrite" a3.svk s1.svk 1 1 && "$rewrite" s1.svk sized.svk 2 -1 || fail "rewriting two parts"
  refused "parts 1 and 2 shifted by one, -t 1" '^Error: the encoded file is damaged: the coded data of part 1 ends' \
    "$dec" -t 1 -o "$out" sized.svk
else
  fail "SORVIK_REWRITE_PART_SIZE does not name the part size tool"
fi

# Row: standard output appended to the input is refused, the input untouched.
cp a.fa self.fa
cp a1.svk self.svk
# shellcheck disable=SC2094  # reading and appending to one file is the case under test
"$enc" -o - self.fa >> self.fa 2>"$work/stderr" && fail "SorvikC -o - x >> x accepted"
grep -qx 'Error: standard output is the input file' "$work/stderr" || fail "SorvikC >> input: $(cat "$work/stderr")"
# shellcheck disable=SC2094
"$dec" -o - self.svk >> self.svk 2>"$work/stderr" && fail "SorvikD -o - x >> x accepted"
grep -qx 'Error: standard output is the encoded file itself' "$work/stderr" ||
  fail "SorvikD >> input: $(cat "$work/stderr")"
# shellcheck disable=SC2094
"$dec" -o - - < self.svk >> self.svk 2>"$work/stderr" && fail "SorvikD -o - - < x >> x accepted"
cmp -s self.fa a.fa && cmp -s self.svk a1.svk || fail "appending to the input changed it"

# Row: a memory limit (RLIMIT_AS) lowers the parts run at once, and when even one part does not
# fit, the message says what a part needs. Sanitizers reserve more address space than any limit
# here leaves, so the case needs a program that starts under one.
if (ulimit -v 200000; "$enc" -V) >/dev/null 2>&1; then
  "$enc" -1 -p 4 -o a4.svk a.fa >/dev/null || fail "encoding -1 -p 4"
  (ulimit -v 700000; "$enc" -1 -p 4 -t 4 -o "$out" a.fa) >/dev/null 2>"$work/stderr" ||
    fail "SorvikC -t 4 under a 700 MB limit: $(cat "$work/stderr")"
  cmp -s "$out" a4.svk || fail "SorvikC -t 4 under a memory limit: other bytes"
  (ulimit -v 700000; "$dec" -t 4 -o "$out" a4.svk) >/dev/null 2>"$work/stderr" ||
    fail "SorvikD -t 4 under a 700 MB limit: $(cat "$work/stderr")"
  cmp -s "$out" a.fa || fail "SorvikD -t 4 under a memory limit: other text"
  refused "SorvikC under a 300 MB limit" \
    '^Error: a part needs about [0-9]+ MiB of memory, but only [0-9]+ MiB are left under this process.s memory limit; "-1" or a lower "-t" uses less$' \
    bash -c 'ulimit -v 300000; exec "$@"' _ "$enc" -1 -p 4 -t 4 -o "$out" a.fa
  refused "SorvikD under a 300 MB limit" '^Error: a part needs about [0-9]+ MiB' \
    bash -c 'ulimit -v 300000; exec "$@"' _ "$dec" -o "$out" a4.svk
else
  echo "integrity: the programs do not start under a memory limit (sanitizers): no memory limit case"
fi

# Rows: an unwritable output is found before the coding; several threads failing at once (every
# part thread meets an unusable TMPDIR) print exactly one message, every time (long_signals.sh
# repeats it a hundred times).
refused "SorvikC into a missing directory" '^fopen: /no/such/dir/x.svk: No such file or directory$' \
  "$enc" -p 3 -o /no/such/dir/x.svk a.fa
for _ in 1 2 3 4 5; do
  refused "SorvikC, 3 threads, missing TMPDIR" '^mkstemp: .*/none/svk-XXXXXX: No such file or directory$' \
    env TMPDIR="$work/none" "$enc" -p 3 -t 3 -o "$out" a.fa
  refused "SorvikD, 3 threads, missing TMPDIR" '^mkstemp: .*/none/svd-XXXXXX: No such file or directory$' \
    env TMPDIR="$work/none" "$dec" -t 3 -o "$out" a3.svk
done

# Row: a header line whose first character is a zero byte is carried; a later zero byte is not.
printf '>\0\nACGT\n>r2\nGG\n' > nul-first.fa
"$enc" -o nul.svk nul-first.fa >/dev/null && "$dec" -o nul.fa nul.svk >/dev/null && cmp -s nul.fa nul-first.fa ||
  fail "a zero byte first in a header: not restored"
printf '>a\0b\nACGT\n' > nul-later.fa
refused "a zero byte later in a header" '^Error: header line of record 1 holds a zero byte$' "$enc" -o "$out" nul-later.fa

echo "integrity: $failures failure(s)"
[ "$failures" -eq 0 ]
