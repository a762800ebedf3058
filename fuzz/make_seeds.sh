#!/usr/bin/env bash
# Writes the fuzz targets' seed corpora from the small known-answer inputs: encoded files made with
# the given SorvikC (decode), control byte + FASTA text (roundtrip), alphabet bytes + the three
# model texts of each preset (model_text).
# With the sorvik program as SORVIK_CLI it also writes the footer target's seeds: files whose
# footers hold every kind of record index and a layout section.
# Usage: fuzz/make_seeds.sh SorvikC [KAT_DIR]
set -euo pipefail
enc=${1:?usage: make_seeds.sh SorvikC [KAT_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
kat=${2:-${SORVIK_KAT_DIR:-$here/../tests/kat}}
corpus=$here/corpus
mkdir -p "$corpus/decode" "$corpus/roundtrip" "$corpus/model_text" "$corpus/footer"

# decode: single part with "-1" and "-2", several parts ("-p 2", "-p 0"); no "-3", whose 2.3 GiB of
# counters the target does not build.
while IFS='|' read -r input opts name; do
  # shellcheck disable=SC2086
  "$enc" $opts -o "$corpus/decode/$name.svk" "$kat/$input" >/dev/null
done <<'LIST'
tiny.fa|-1|tiny.1
one-symbol.fa|-2 -p 0|one-symbol.2p0
mixed-case-n.fa|-1|mixed-case-n.1
mixed-case-n.fa|-2 -p 2|mixed-case-n.2p2
iupac.fa|-2|iupac.2
crlf.fa|-1 -p 2|crlf.1p2
lower-only.fa|-1|lower-only.1
header-51-chars.fa|-1|header-51-chars.1
block-edges.fa|-2 -p 0|block-edges.2p0
protein-small.fa|-1|protein-small.1
LIST

# roundtrip: control byte (bits 0-1 part request, bits 2-4 sequence model text) + FASTA text.
control=0
for input in tiny crlf gt-mid-line iupac mixed-case-n no-final-lf lower-only uneven-empty-lines one-symbol \
             protein-small header-51-chars block-edges; do
  { printf '%b' "\\$(printf %03o "$control")"; cat "$kat/$input.fa"; } > "$corpus/roundtrip/$input"
  control=$(( (control + 5) % 32 ))
done

# Header lines longer than the decoder's first header buffers (1024 bytes), which then grow.
python3 -c '
import random, sys
r = random.Random(7)
text = "".join(">" + "".join(r.choice("abc XY|0123\t") for _ in range(n)) + "\n" + "ACGTacgtNN"[: 2 + n % 8] + "\n"
               for n in (1021, 1022, 2046, 3000))
sys.stdout.buffer.write(b"\x00" + text.encode())' > "$corpus/roundtrip/long-headers"

# model_text: header alphabet size - 1, nucleotide letters present, extra characters, then the texts.
aux='-cs 5 16383 -cx 7 16383 -cc 12'
i=0
for seq in '-c 1:6 1/1 16383 0 0 -c 1:14 1/50 15 1 1 -bs 150' \
           '-c 1:3 1/1 65535 0 0 -c 1:8 1/1 2047 0 0 -c 1:14 1/50 15 1 1 -bs 75' \
           '-c 1:3 1/1 65535 0 0 -c 1:7 1/1 1023 0 0 -c 1:11 1/5 255 0 1 -c 1:15 1/50 15 1 1 -c 1:13 1/500 0 1 0 -bs 75'; do
  i=$((i + 1))
  printf '\x1f\xff\x01-c 4 1/50 2047\0%s\0%s' "$seq" "$aux" > "$corpus/model_text/preset-$i"
done
printf '\x40\x0f\x00-c 3 1/50 2047\0-c 1:3 1/1 65535 0 0 -bs 75\0-cs 5 16383 -cx 6 16383 -cc 12' > "$corpus/model_text/large-header"


# footer: record index kinds 1 (many short names: their text hashes pass the index's budget), 2
# (names that do not pack, several parts) and 3 (names and text hashes), and a layout section (empty
# lines, an uneven line, no final line feed). Each stays under the run's largest input (8192 bytes).
if [ -n "${SORVIK_CLI:-}" ]; then
  seeds=$(mktemp -d)
  trap 'rm -rf "$seeds"' EXIT
  python3 - "$seeds" <<'PY'
import random, sys
d = sys.argv[1]
r = random.Random(3)
alnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
open(d + "/index-names.fa", "w").write("".join(">s%d\nA\n" % i for i in range(900)))
open(d + "/index-hashes.fa", "w").write("".join(">%s\nA\n" % "".join(r.choice(alnum) for _ in range(16))
                                              for _ in range(400)))
open(d + "/index-checked.fa", "w").write(">r1 first\nACGTACGTTG\nACGTAC\n>r2\nGATTACA\n")
open(d + "/layout.fa", "w").write(">a\nACGT\n\n\n>b x\nAC\nGTA\n>c\nTTGCA")
PY
  while IFS='|' read -r input opts; do
    # shellcheck disable=SC2086
    "$SORVIK_CLI" -q -f $opts -o "$corpus/footer/$input.svk" "$seeds/$input.fa"
  done <<'LIST'
index-names|-1
index-hashes|-1 -p 2
index-checked|-1
layout|-1
LIST
fi
