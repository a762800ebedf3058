#!/usr/bin/env bash
# Files of several parts ("-p"): round trips, the part plan in the verbose report, the file layout
# (header stream, then the parts' bytes), temporary files (the decoder's first part is written in
# place, the others through one file each), decoding of only the parts a record range needs, and identical results whatever the number of threads ("-t").
# Usage: bash parts.sh PATH_TO_SorvikC PATH_TO_SorvikD   (run from tests/)
set -u
# The programs' part files land in the private TMPDIR, which the checks below watch.
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash" "$@"

# Runs a command (standard output and error to $work/stdout and $work/stderr, status in $status)
# while inotify records the files created and deleted in a directory, one "create NAME" or
# "delete NAME" line each, into $work/events.
watch_py='
import ctypes, os, struct, subprocess, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init1(os.O_NONBLOCK)
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), 0x100 | 0x200) < 0:
    sys.exit("inotify: " + os.strerror(ctypes.get_errno()))
with open(sys.argv[2], "wb") as out, open(sys.argv[3], "wb") as err:
    status = subprocess.call(sys.argv[5:], stdout=out, stderr=err)
with open(sys.argv[4], "w") as events:
    while True:
        try:
            buf = os.read(fd, 65536)
        except BlockingIOError:
            break
        i = 0
        while i < len(buf):
            _, mask, _, n = struct.unpack_from("iIII", buf, i)
            name = buf[i + 16:i + 16 + n].rstrip(b"\0").decode()
            events.write(("create " if mask & 0x100 else "delete ") + name + "\n")
            i += 16 + n
sys.exit(status)
'
watched() {
  local dir=$1
  shift
  "$py" -I -S -c "$watch_py" "$dir" "$work/stdout" "$work/stderr" "$work/events" "$@"
  status=$?
}

# expect_temp_files NAME PREFIX COUNT: the last watched run created COUNT files named PREFIX and
# six more characters, and removed every one of them.
expect_temp_files() {
  local created deleted
  created=$(grep '^create ' "$work/events" | cut -c8- | sort)
  deleted=$(grep '^delete ' "$work/events" | cut -c8- | sort)
  [ "$(grep -c . <<<"$created")" -eq "$3" ] ||
    fail "$1: created $(grep -c . <<<"$created") temporary files, expected $3: ${created//$'\n'/ }"
  [ -z "$created" ] || ! grep -qv "^$2......\$" <<<"$created" ||
    fail "$1: temporary names without the prefix $2: ${created//$'\n'/ }"
  [ "$created" = "$deleted" ] || fail "$1: temporary files not removed: ${created//$'\n'/ } / ${deleted//$'\n'/ }"
}

# expect_no_leftover NAME: nothing is left in TMPDIR (emptied for the next check).
expect_no_leftover() {
  local leftover
  leftover=$(ls -A "$TMPDIR")
  [ -z "$leftover" ] || { fail "$1: left ${leftover//$'\n'/ } behind"; rm -f "$TMPDIR"/*; }
}

# The parts' byte sizes of an encoded file, from "-i", one per line.
part_sizes() {
  "$dec" -i "$1" 2>/dev/null | sed -n 's/^    Part [0-9]* has \([0-9]*\) bytes (records [0-9]*:[0-9]*)$/\1/p'
}

# The records FIRST to LAST (from 1) of a normalised file: every '>' opens a line there.
records() {
  awk -v first="$2" -v last="$3" '/^>/ { n++ } n >= first && n <= last' "$1"
}

# expect_layout NAME FILE VERBOSE: the file is the header stream (which alone tells the same as
# the whole file) followed by the parts, whose sizes from "-i" add up to the rest; the verbose
# report of a whole decoding (in the file VERBOSE) places each part right behind the ones before.
expect_layout() {
  local sizes total=0 size header offset k=0 want
  sizes=$(part_sizes "$2")
  for size in $sizes; do total=$((total + size)); done
  header=$(($(stat -c %s "$2") - total))
  [ "$header" -gt 0 ] || { fail "$1: the parts ($total bytes) leave no room for a header"; return; }
  head -c "$header" "$2" >"$work/header-only.svk"
  if ! cmp -s <("$dec" -i "$2" 2>&1) <("$dec" -i "$work/header-only.svk" 2>&1); then
    fail "$1: the first $header bytes are not the whole header stream"
  fi
  want="" offset=$header
  for size in $sizes; do
    k=$((k + 1))
    want+="Part $k: decoding $size bytes starting at $offset"$'\n'
    offset=$((offset + size))
  done
  [ "$(grep '^Part ' "$3")"$'\n' = "$want" ] ||
    fail "$1: decoding lines $(grep '^Part ' "$3" | tr '\n' ';'), expected $(tr '\n' ';' <<<"$want")"
}

# damage FILE START SIZE: overwrites SIZE bytes from START with garbage, the same in every run.
damage() {
  "$py" -c '
import random, sys
path, start, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "r+b") as f:
    f.seek(start)
    f.write(random.Random(start).randbytes(size))
' "$@"
}

ten=$tests/fixtures/ten-records.fa
many=$tests/fixtures/many-records.fa
"$py" "$src/scripts/normalise.py" "$ten" "$work/ten.expected"
"$py" "$src/scripts/normalise.py" "$many" "$work/many.expected"

# Round trips: file, preset, "-p" value, and the records (from 0) of each part, as the verbose
# report lists them. The ten records are 100 bytes each: "-p 3" aims at 333 bytes a part, so
# the parts take 4, 4 and 2 records; "-p 7" aims at 142 bytes, two records a part, and the
# records run out after 5 parts; "-p 0" makes one part per record. The real file of 20 records
# runs out after 6 of 7 parts.
cases="
ten-records.fa     -2 2 0-4 5-9
ten-records.fa     -2 3 0-3 4-7 8-9
ten-records.fa     -2 7 0-1 2-3 4-5 6-7 8-9
ten-records.fa     -2 0 0-0 1-1 2-2 3-3 4-4 5-5 6-6 7-7 8-8 9-9
ten-records.fa     -3 3 0-3 4-7 8-9
edge-crlf-genes.fa -1 7 0-4 5-7 8-10 11-14 15-18 19-19
"
while read -r name preset parts ranges; do
  [ -n "$name" ] || continue
  label="$name $preset -p $parts"
  input=$tests/fixtures/$name
  [ -f "$input" ] || input=$tests/data/$name
  "$py" "$src/scripts/normalise.py" "$input" "$work/expected"
  out=$work/$name$preset-p$parts.svk
  watched "$TMPDIR" "$enc" -v "$preset" -p "$parts" -o "$out" "$input"
  if [ "$status" -ne 0 ]; then
    fail "$label: encoding failed: $(head -c 300 "$work/stderr")"
    continue
  fi
  n=0 lines="" info=""
  for range in $ranges; do
    n=$((n + 1))
    lines+="Part $n: encoding records from ${range%-*} to ${range#*-}"$'\n'
    info+="    Part $n has @ bytes (records $((${range%-*} + 1)):$((${range#*-} + 1)))"$'\n'
  done
  expect_temp_files "$label: encoding" svk- "$n"
  grep -qx "Creating $n part(s)" "$work/stdout" || fail "$label: no line 'Creating $n part(s)'"
  [ "$(grep '^Part ' "$work/stdout")"$'\n' = "$lines" ] ||
    fail "$label: part lines $(grep '^Part ' "$work/stdout" | tr '\n' ';'), expected $(tr '\n' ';' <<<"$lines")"
  "$dec" -i "$out" >"$work/info" 2>&1
  grep -qx "File has $n part(s) and $(grep -c '^>' "$work/expected") record(s)" "$work/info" ||
    fail "$label: -i says $(head -n 1 "$work/info")"
  [ "$(grep '^    Part ' "$work/info" | sed 's/has [0-9]* bytes/has @ bytes/')"$'\n' = "$info" ] ||
    fail "$label: -i part lines $(grep '^    Part ' "$work/info" | tr '\n' ';')"
  watched "$TMPDIR" "$dec" -v -o "$work/restored.fa" "$out"
  if [ "$status" -ne 0 ]; then
    fail "$label: decoding failed: $(head -c 300 "$work/stderr")"
  else
    cmp -s "$work/expected" "$work/restored.fa" || fail "$label: restored text differs"
    expect_layout "$label" "$out" "$work/stdout"
  fi
  expect_temp_files "$label: decoding" svd- "$((n - 1))"
done <<<"$cases"

# One part is one coded stream, whatever asked for it: "-p 1", or "-p 2" on a single record.
"$enc" -o "$work/ten.svk" "$ten" >/dev/null 2>&1
watched "$TMPDIR" "$enc" -p 1 -o "$work/ten-p1.svk" "$ten"
cmp -s "$work/ten.svk" "$work/ten-p1.svk" || fail "-p 1: not the bytes of a run without -p"
expect_temp_files "-p 1" svk- 0
printf '>only\nACGTTGCA\n' >"$work/one.fa"
"$enc" -o "$work/one.svk" "$work/one.fa" >/dev/null 2>&1
watched "$TMPDIR" "$enc" -p 2 -o "$work/one-p2.svk" "$work/one.fa"
cmp -s "$work/one.svk" "$work/one-p2.svk" || fail "-p 2 on one record: not the bytes of a run without -p"
expect_temp_files "-p 2 on one record" svk- 0

# "-p 0" with more records than the part table holds.
for i in $(seq 513); do printf '>%d\nA\n' "$i"; done >"$work/513.fa"
watched "$TMPDIR" "$enc" -p 0 -o "$work/513.svk" "$work/513.fa"
[ "$status" -eq 1 ] || fail "-p 0 on 513 records: status $status, expected 1"
printf 'Requested to create 513 parts, but current maximum is 512\nTo change it, please redefine MAX_PARTS and rebuild the program\n' |
  cmp -s - "$work/stderr" || fail "-p 0 on 513 records: message $(head -n 1 "$work/stderr")"
expect_temp_files "-p 0 on 513 records" svk- 0

# Record ranges on the three parts of ten records (records 1-4, 5-8 and 9-10, from 1): the
# range, its first and last record, and the parts it needs. Only those parts are decoded: one
# verbose line each, and a temporary file for each but the first.
three=$work/ten-records.fa-2-p3.svk
mapfile -t sizes < <(part_sizes "$three")
header=$(($(stat -c %s "$three") - sizes[0] - sizes[1] - sizes[2]))
starts=("$header" $((header + sizes[0])) $((header + sizes[0] + sizes[1])))
ranges="
6:7    6  7  2
5:8    5  8  2
4:5    4  5  1 2
7:10   7  10 2 3
9:100  9  10 3
100    10 10 3
3      3  3  1
1:10   1  10 1 2 3
"
while read -r value first last needed; do
  [ -n "$value" ] || continue
  records "$work/ten.expected" "$first" "$last" >"$work/want.fa"
  watched "$TMPDIR" "$dec" -v -r "$value" -o "$work/range.fa" "$three"
  if [ "$status" -ne 0 ]; then
    fail "-r $value: decoding failed: $(head -c 300 "$work/stderr")"
    continue
  fi
  cmp -s "$work/want.fa" "$work/range.fa" || fail "-r $value: expected records $first to $last"
  want=""
  for part in $needed; do
    want+="Part $part: decoding ${sizes[part - 1]} bytes starting at ${starts[part - 1]}"$'\n'
  done
  [ "$(grep '^Part ' "$work/stdout")"$'\n' = "$want" ] ||
    fail "-r $value: decoding lines $(grep '^Part ' "$work/stdout" | tr '\n' ';'), expected $(tr '\n' ';' <<<"$want")"
  expect_temp_files "-r $value" svd- "$(($(wc -w <<<"$needed") - 1))"
done <<<"$ranges"

# Garbage over one whole part: a range inside one part, one across two and one beyond the last
# record decode exactly as before when they do not need the damaged part; when they need it they
# decode something else or fail cleanly (no crash, no sanitizer report, nothing left behind).
for part in 1 2 3; do
  cp "$three" "$work/damaged$part.svk"
  damage "$work/damaged$part.svk" "${starts[part - 1]}" "${sizes[part - 1]}"
done
while read -r value first last needed; do
  [ -n "$value" ] || continue
  records "$work/ten.expected" "$first" "$last" >"$work/want.fa"
  for part in 1 2 3; do
    label="-r $value, part $part damaged"
    "$dec" -r "$value" -o "$work/range.fa" "$work/damaged$part.svk" >/dev/null 2>"$work/stderr"
    status=$?
    if [[ " $needed " == *" $part "* ]]; then
      [ "$status" -le 1 ] || fail "$label: status $status: $(head -c 300 "$work/stderr")"
      ! grep -q 'Sanitizer\|runtime error' "$work/stderr" || fail "$label: $(head -c 300 "$work/stderr")"
      [ "$status" -ne 0 ] || ! cmp -s "$work/want.fa" "$work/range.fa" ||
        fail "$label: the range needs the part, but its output did not change"
    elif [ "$status" -ne 0 ]; then
      fail "$label: decoding failed: $(head -c 300 "$work/stderr")"
    else
      cmp -s "$work/want.fa" "$work/range.fa" || fail "$label: the range does not need the part, but its output changed"
    fi
    expect_no_leftover "$label"
  done
done <<<"
6:7    6  7  2
4:5    4  5  1 2
9:100  9  10 3
"

# Temporary files go to TMPDIR, and /tmp when it is not set; without a usable TMPDIR only
# single-part runs, and decodings of a file's first wanted part alone, succeed.
watched /tmp env -u TMPDIR "$enc" -p 2 -o "$work/default-tmp.svk" "$ten"
[ "$status" -eq 0 ] || fail "encoding without TMPDIR: status $status"
[ "$(grep -c '^create svk-' "$work/events")" -ge 2 ] || fail "encoding without TMPDIR: no part files in /tmp"
cmp -s "$work/default-tmp.svk" "$work/ten-records.fa-2-p2.svk" || fail "encoding without TMPDIR: other bytes"
TMPDIR=$work/none "$enc" -p 2 -o "$work/none.svk" "$ten" >/dev/null 2>"$work/stderr"
[ $? -eq 1 ] || fail "encoding with a missing TMPDIR: not refused"
grep -q '^mkstemp: ' "$work/stderr" || fail "encoding with a missing TMPDIR: message $(head -n 1 "$work/stderr")"
TMPDIR=$work/none "$dec" -r 4:5 -o "$work/none.fa" "$three" >/dev/null 2>"$work/stderr"
[ $? -eq 1 ] || fail "decoding parts with a missing TMPDIR: not refused"
TMPDIR=$work/none "$dec" -r 5 -o "$work/none.fa" "$three" >/dev/null 2>&1 || fail "one part with a missing TMPDIR: refused"
records "$work/ten.expected" 5 5 | cmp -s - "$work/none.fa" || fail "one part with a missing TMPDIR: restored text differs"
TMPDIR=$work/none "$enc" -o "$work/none.svk" "$ten" >/dev/null 2>&1 || fail "single part with a missing TMPDIR: refused"
TMPDIR=$work/none "$dec" -o "$work/none.fa" "$work/none.svk" >/dev/null 2>&1 || fail "single part with a missing TMPDIR: not decoded"
cmp -s "$work/ten.expected" "$work/none.fa" || fail "single part with a missing TMPDIR: restored text differs"

# An output that cannot be created is found before any part is coded or decoded; a run that fails
# after making part files removes them (writing part files fails in the threads that code or
# decode the parts: a file size limit of 1 KiB, with SIGXFSZ ignored so that the write reports the
# error).
watched "$TMPDIR" "$enc" -p 3 -o "$work/missing/out.svk" "$ten"
[ "$status" -eq 1 ] || fail "encoding into a missing directory: status $status, expected 1"
expect_temp_files "encoding into a missing directory" svk- 0
watched "$TMPDIR" "$dec" -o "$work/missing/out.fa" "$three"
[ "$status" -eq 1 ] || fail "decoding into a missing directory: status $status, expected 1"
expect_temp_files "decoding into a missing directory" svd- 0
limited() { bash -c 'trap "" XFSZ; ulimit -f 1; exec "$@"' - "$@"; }
limited "$enc" -1 -p 7 -o "$work/limited.svk" "$tests/data/edge-crlf-genes.fa" >/dev/null 2>"$work/stderr"
[ $? -eq 1 ] || fail "encoding parts over a file size limit: not refused"
expect_no_leftover "encoding parts over a file size limit"
limited "$dec" -o "$work/limited.fa" "$work/edge-crlf-genes.fa-1-p7.svk" >/dev/null 2>"$work/stderr"
[ $? -eq 1 ] || fail "decoding parts over a file size limit: not refused"
expect_no_leftover "decoding parts over a file size limit"

# One part of ten fails at once while the others start beside it: a part file that another
# thread makes while the failing one exits must not outlive the run. Whether a run meets that
# moment is a matter of timing, so the run is repeated (without heap poisoning, see below).
cp "$work/ten-records.fa-2-p0.svk" "$work/ten-damaged.svk"
mapfile -t sizes10 < <(part_sizes "$work/ten-damaged.svk")
total10=0
for size in "${sizes10[@]}"; do total10=$((total10 + size)); done
start2=$(($(stat -c %s "$work/ten-damaged.svk") - total10 + sizes10[0]))
damage "$work/ten-damaged.svk" "$start2" "${sizes10[1]}"
# A first byte with its high bit set, which no coded stream has: refused before any record.
printf '\377' | dd of="$work/ten-damaged.svk" bs=1 seek="$start2" conv=notrunc status=none
for try in $(seq 30); do
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}poison_heap=0" \
    "$dec" -t 10 -o "$work/failing.fa" "$work/ten-damaged.svk" >/dev/null 2>"$work/stderr"
  status=$?
  [ "$status" -eq 1 ] || { fail "a failing part among ten: status $status, expected 1"; break; }
  leftover=$(ls -A "$TMPDIR")
  if [ -n "$leftover" ]; then
    fail "a failing part among ten: run $try left ${leftover//$'\n'/ } behind"
    rm -f "$TMPDIR"/*
    break
  fi
done

# "-t 1" and "-t 4": the same encoded file, verbose report and restored text, for 2, 7 and 64
# parts of the 128 equal records. AddressSanitizer poisons the shadow of each part's counter
# block (0.5 to 2.3 GiB) on allocation and release, about 0.1 s per part; these runs leave the
# heap unpoisoned, as the runs above check the same code with it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}poison_heap=0"
for preset in -1 -2 -3; do
  for parts in 2 7 64; do
    label="many-records $preset -p $parts"
    for threads in 1 4; do
      "$enc" -v "$preset" -p "$parts" -t "$threads" -o "$work/t$threads.svk" "$many" >"$work/t$threads.out" 2>&1 ||
        fail "$label -t $threads: encoding failed: $(head -c 300 "$work/t$threads.out")"
      "$dec" -t "$threads" -o "$work/t$threads.fa" "$work/t1.svk" >/dev/null 2>&1 ||
        fail "$label -t $threads: decoding failed"
    done
    grep -qx "Creating $parts part(s)" "$work/t1.out" || fail "$label: $(grep Creating "$work/t1.out")"
    cmp -s "$work/t1.out" "$work/t4.out" || fail "$label: the verbose reports of -t 1 and -t 4 differ"
    cmp -s "$work/t1.svk" "$work/t4.svk" || fail "$label: -t 1 and -t 4 encode differently"
    cmp -s "$work/many.expected" "$work/t1.fa" || fail "$label -t 1: restored text differs"
    cmp -s "$work/many.expected" "$work/t4.fa" || fail "$label -t 4: restored text differs"
  done
done

expect_no_leftover "the whole script"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all part checks passed"
