#!/usr/bin/env bash
# Records cut into pieces: for a table of inputs and piece sizes (whole lines, cuts inside lines,
# one-line records, CRLF, uneven lines, records without sequence) and every preset, sorvik restores
# the input byte for byte, the bytes do not depend on the threads, SorvikD reads every piece as a
# record of its own (the record's header line, the sequence in order), the listing shows the
# input's records, and records and regions by name come back as the input holds them.
# Usage: pieces.sh SorvikC SorvikD   (SORVIK_CLI names the sorvik program)
set -u
source "$(dirname "$0")/lib/setup.bash"
sv=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}

# Inputs of our own: long records in 60 and 61 columns, one line of 5000, a record without
# sequence between, uneven lines, no final line feed.
"$py" - "$work" <<'EOF'
import random, sys
r = random.Random(27)
def bases(n): return "".join(r.choice("ACGTN") for _ in range(n))
def lines(s, w): return "".join(s[i:i + w] + "\n" for i in range(0, len(s), w))
with open(sys.argv[1] + "/long.fa", "w") as f:
    f.write(">c1 sixty a line\n" + lines(bases(4321), 60))
    f.write(">c2\n" + bases(5000) + "\n")
    f.write(">empty record\n\n")
    f.write(">c3 sixty-one\n" + lines(bases(3000), 61))
    f.write(">c4 uneven\n" + bases(700) + "\n" + bases(333) + "\n\n" + bases(1500) + "\n" + bases(20))
EOF
printf '>one\r\nACGTACGTAC\r\nGTACGTAC\r\n>two\r\nAC\r\n' > "$work/crlf.fa"

# What the input's records hold, for the checks: name, then the sequence without line feeds.
records() {
  "$py" - "$1" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
for chunk in data.split(b">")[1:]:
    header, _, rest = chunk.partition(b"\n")
    name = header.split()[0] if header.split() else b""
    print(name.decode(), rest.replace(b"\n", b"").decode())
EOF
}

# Every piece of a long record is a part with its models: tiny pieces only on the small inputs, and
# every preset on one piece size (a sanitizer build clears each part's tables).
for input in "$work/long.fa" "$work/crlf.fa" "$src/tests/data/vir-3genomes.fa" "$src/tests/fixtures/uneven-lines.fa" \
             "$src/tests/fixtures/no-final-lf.fa"; do
  pieces="60 1000 4096"
  [ "$(wc -c < "$input")" -lt 30000 ] && pieces="7 $pieces"
  for piece in $pieces; do
    what="$(basename "$input") --piece-size $piece"
    presets=2
    [ "$piece" = 1000 ] && presets="1 2 3"
    for preset in $presets; do
      "$sv" -q -c "-$preset" -T 1 --piece-size "$piece" "$input" > "$work/t1.svk" || { fail "$what -$preset: encoding"; continue; }
      # -3 builds 2.3 GiB of models per part: two at once at most.
      threads=4
      [ "$preset" = 3 ] && threads=2
      "$sv" -q -c "-$preset" -T "$threads" --piece-size "$piece" "$input" > "$work/t4.svk" ||
        fail "$what -$preset: encoding on $threads threads"
      cmp -s "$work/t1.svk" "$work/t4.svk" || fail "$what -$preset: the bytes depend on the threads"
      "$sv" -q -dc "$work/t1.svk" | cmp -s - "$input" || fail "$what -$preset: not restored byte for byte"
    done
    "$sv" -t "$work/t1.svk" || fail "$what: testing"
    # SorvikD: every piece a record with the record's header line, the sequence in order.
    "$dec" -o "$work/coded.fa" "$work/t1.svk" >/dev/null 2>&1 || fail "$what: SorvikD"
    records "$input" | awk '$2 != ""' | awk '{ seq[$1] = seq[$1] $2 } END { for (n in seq) print n, seq[n] }' |
      sort > "$work/want"
    records "$work/coded.fa" | awk '{ seq[$1] = seq[$1] $2 } END { for (n in seq) print n, seq[n] }' | sort > "$work/got"
    cmp -s "$work/want" "$work/got" || fail "$what: SorvikD does not read the pieces as records in order"
    # The listing counts the input's records; each one comes back by name, and regions by name.
    n=$(grep -c '^>' "$input")
    "$sv" -l "$work/t1.svk" | head -1 | grep -q ": $n record(s)" || fail "$what: -l does not count $n records"
    while read -r name seq; do
      [ -n "$seq" ] || continue
      awk -v name="$name" 'BEGIN { RS = ">"; ORS = "" } NR > 1 { split($0, w, /[ \t\r\n]/); if (w[1] == name) print ">" $0 }' \
        "$input" > "$work/record"
      "$sv" -q -dc -r "$name" "$work/t1.svk" > "$work/got.fa" || fail "$what: -r $name"
      # A record without a final line feed comes back as it is.
      cmp -s "$work/got.fa" "$work/record" || fail "$what: -r $name restores other text"
      len=${#seq}
      for span in "1 $len" "$((piece)) $((piece + 1))" "$((piece + 1)) $((2 * piece + 3))" "$((len / 2)) $len"; do
        read -r from to <<< "$span"
        [ "$from" -ge 1 ] && [ "$to" -le "$len" ] && [ "$from" -le "$to" ] || continue
        got=$("$sv" -q -dc -r "$name:$from-$to" "$work/t1.svk" | tail -n +2 | tr -d '\n')
        [ "$got" = "${seq:$((from - 1)):$((to - from + 1))}" ] || fail "$what: region $name:$from-$to"
      done
    done < <(records "$input" | awk '!seen[$1]++')
  done
done

[ "$failures" -eq 0 ] && echo "pieces: restored, read by SorvikD, listed and found as the input holds them"
[ "$failures" -eq 0 ]
