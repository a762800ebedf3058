#!/usr/bin/env bash
# A large input (600,000,000 bytes and more) takes the default part rule: without "-p" it is coded
# as 2 parts, and it round-trips exactly. Takes minutes and about 2 GB of disk in TMPDIR.
# Usage: bash long_parts.sh PATH_TO_SorvikC PATH_TO_SorvikD
set -u
# The programs' part files land in the private TMPDIR, so that a leftover is seen.
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash" "$@"

# Records of 1 to 8 million pseudo-random nucleotides, partly repeats (some reverse complemented)
# of earlier stretches, with a few lower-case and N runs, in lines of 60: already in the form
# that SorvikD restores, so the restored file must equal the input byte for byte.
python3 - "$work/large.fa" 600000000 <<'EOF'
import random, sys
path, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(600)
to_acgt = bytes.maketrans(bytes(range(256)), bytes(b"ACGT"[i & 3] for i in range(256)))
complement = bytes.maketrans(b"ACGTacgtN", b"TGCAtgcaN")
pool, written, record = [], 0, 0
with open(path, "wb") as f:
    while written < total:
        record += 1
        length, pieces, n = rng.randint(1000000, 8000000), [], 0
        while n < length:
            k = min(rng.randint(10000, 200000), length - n)
            roll = rng.random()
            if pool and roll < 0.25:
                piece = rng.choice(pool)[:k]
                if roll < 0.1:
                    piece = piece[::-1].translate(complement)
            else:
                piece = rng.randbytes(k).translate(to_acgt)
            if roll > 0.98:
                piece = piece.lower()
            elif roll > 0.97:
                piece = b"N" * len(piece)
            if len(pool) < 64 and rng.random() < 0.1:
                pool.append(piece)
            pieces.append(piece)
            n += len(piece)
        seq = b"".join(pieces)
        text = b">synthetic_%d length=%d\n" % (record, len(seq))
        text += b"\n".join(seq[i:i + 60] for i in range(0, len(seq), 60)) + b"\n"
        f.write(text)
        written += len(text)
EOF
size=$(stat -c %s "$work/large.fa")
records=$(grep -c '^>' "$work/large.fa")
echo "input: $size bytes, $records records"

start=$SECONDS
if ! "$enc" -v -o "$work/large.svk" "$work/large.fa" >"$work/encode.out" 2>&1; then
  echo "FAIL: encoding failed: $(tail -c 300 "$work/encode.out")"
  exit 1
fi
echo "encoded in $((SECONDS - start)) s: $(stat -c %s "$work/large.svk") bytes"
grep -qx "Creating 2 part(s)" "$work/encode.out" || fail "encoder: $(grep Creating "$work/encode.out")"
info=$("$dec" -i "$work/large.svk" 2>&1)
[ "$(head -n 1 <<<"$info")" = "File has 2 part(s) and $records record(s)" ] ||
  fail "-i says '$(head -n 1 <<<"$info")', expected 2 parts and $records records"
echo "$info" | grep '^    Part '

start=$SECONDS
if ! "$dec" -o "$work/large.d" "$work/large.svk" >"$work/decode.out" 2>&1; then
  fail "decoding failed: $(tail -c 300 "$work/decode.out")"
else
  echo "decoded in $((SECONDS - start)) s"
  cmp "$work/large.fa" "$work/large.d" || fail "restored text differs"
fi

leftover=$(ls -A "$TMPDIR")
[ -z "$leftover" ] || fail "temporary files left behind: $leftover"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the large input round-trips as 2 parts"
