#!/usr/bin/env bash
# Sequences with many characters other than ACGTacgt: the extra-symbol model's order is lowered
# from 7 so that its counters stay within 1 GiB, the order travels in the file, and the files
# round-trip.
# Usage: bash large_alphabet.sh PATH_TO_SorvikC PATH_TO_SorvikD   (run from tests/)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash" "$@"

# Writes a file whose sequences hold A, C, G, T in both cases and the first COUNT characters of
# a list of others, mixed in runs and single letters, the same bytes in every run.
make_input() {
  "$py" - "$1" "$2" <<'EOF'
import random, sys
count, path = int(sys.argv[1]), sys.argv[2]
others = "NRYKMSWBDHVUXEFIJLOPQZ*-.nrykmswbdhvuxefijlopqz0123456789!#$%&+"[:count]
assert len(others) == count and not set(others) & set("ACGTacgt>")
rng = random.Random(count)
text = ""
for record in range(3):
    seq = []
    while len(seq) < 1500:
        roll = rng.random()
        if roll < 0.5:
            seq += rng.choices("ACGT", k=rng.randint(1, 30))
        elif roll < 0.7:
            seq += rng.choices("acgt", k=rng.randint(1, 30))
        elif roll < 0.85:
            seq += rng.choice(others) * rng.randint(1, 12)
        else:
            seq += rng.choices(others, k=rng.randint(1, 5))
    # Every character at least once.
    seq += list(others) + list("ACGTacgt")
    text += ">rec%d extra characters: %d\n" % (record, count)
    text += "".join("".join(seq[i:i + 60]) + "\n" for i in range(0, len(seq), 60))
open(path, "w").write(text)
EOF
}

# Extra characters, and the order of the extra-symbol model: 13^8 one-byte counters (12 extra
# characters and the symbol for "no extra character") fit in 1 GiB, 14^8 do not, so 13 get order
# 6; 20^7 do not fit either, so 19 get order 5; 62, the most that codes can carry, get order 4.
while read -r count order; do
  [ -n "$count" ] || continue
  input=$work/extra$count.fa
  make_input "$count" "$input"
  "$py" "$src/scripts/normalise.py" "$input" "$work/expected"
  if ! "$enc" -o "$work/extra.svk" "$input" >/dev/null 2>"$work/stderr"; then
    fail "$count extra characters: encoding failed: $(head -c 300 "$work/stderr")"
    continue
  fi
  got=$("$dec" -i "$work/extra.svk" 2>/dev/null | grep '^AuxInfo context string: ')
  want="AuxInfo context string: -cs 5 16383 -cx $order 16383 -cc 12"
  [ "$got" = "$want" ] || fail "$count extra characters: '$got', expected '$want'"
  if ! "$dec" -o "$work/extra.d" "$work/extra.svk" >/dev/null 2>"$work/stderr"; then
    fail "$count extra characters: decoding failed: $(head -c 300 "$work/stderr")"
  else
    cmp -s "$work/expected" "$work/extra.d" || fail "$count extra characters: restored text differs"
  fi
done <<<"
12 7
13 6
18 6
19 5
31 5
32 4
62 4
"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all large alphabet checks passed"
