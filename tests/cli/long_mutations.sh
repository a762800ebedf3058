#!/usr/bin/env bash
# The mutation run: damaged copies of encoded files must be refused (status 1) or restore the whole
# text; none may restore other text with status 0. Over files made with "-c", one coded stream and
# three parts: every single-bit flip of the header region and of the footer, and random flips
# anywhere (MUTATION_RANDOM_FLIPS per file, 2,500 unless set). Over files without "-c": every part
# size changed by one either way, and bytes appended, are refused. Prints the counts.
# Usage: bash long_mutations.sh PATH_TO_SorvikC PATH_TO_SorvikD
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
rewrite=${SORVIK_REWRITE_PART_SIZE:-}
cd "$work" || exit 1

"$py" -c '
import random
random.seed(1616)
for r in range(6):
    seq = "".join(random.choice("ACGTNacgt") for _ in range(1500 + 400 * r))
    print(">rec%d mutation fixture %d" % (r + 1, r))
    for i in range(0, len(seq), 70): print(seq[i:i + 70])
' > a.fa
"$enc" -c -o c1.svk a.fa >/dev/null && "$enc" -c -p 3 -o c3.svk a.fa >/dev/null &&
  "$enc" -o a1.svk a.fa >/dev/null && "$enc" -p 3 -o a3.svk a.fa >/dev/null || fail "encoding the fixture"
H3=$("$dec" -v -o /dev/null c3.svk | sed -n 's/^Part 1: decoding .* starting at //p')

# Flips bits of one file, decodes every copy (as many at once as there are processors) and counts
# what came back: refused, the whole text, or other text with status 0 (listed, and a failure).
"$py" - "$dec" a.fa "${MUTATION_RANDOM_FLIPS:-2500}" "$H3" c1.svk c3.svk <<'EOF' || fail "mutations"
import concurrent.futures, os, random, subprocess, sys
dec, text_path, random_flips, h3 = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
files = sys.argv[5:]
text = open(text_path, "rb").read()
work = os.getcwd()

def run(job):
    name, data, offset, bit, index = job
    mutated = bytearray(data)
    mutated[offset] ^= 1 << bit
    path = "%s/m-%s-%d.svk" % (work, name, index)
    out = path + ".fa"
    with open(path, "wb") as f:
        f.write(mutated)
    status = subprocess.call([dec, "-o", out, path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    restored = None
    if os.path.exists(out):
        restored = open(out, "rb").read()
        os.remove(out)
    os.remove(path)
    if status != 0:
        return "refused" if restored is None else "refused, output left"
    return "restored" if restored == text else "wrong"

rng = random.Random(16)
totals = {}
bad = 0
for name in files:
    data = open(name, "rb").read()
    n = len(data)
    parts = 3 if "3" in name else 1
    footer = 24 * parts + 32
    # The header region: the header stream of the file of parts, which is longer than the header
    # at the start of the single coded stream (it holds the part table besides).
    header = h3
    regions = {
        "header": [(o, b) for o in range(header) for b in range(8)],
        "footer": [(o, b) for o in range(n - footer, n) for b in range(8)],
        "random": [(rng.randrange(n), rng.randrange(8)) for _ in range(random_flips)],
    }
    for region, flips in regions.items():
        counts = {}
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            for result in pool.map(run, [(name, data, o, b, i) for i, (o, b) in enumerate(flips)]):
                counts[result] = counts.get(result, 0) + 1
        print("mutations: %s %s: %d flips: %s" % (name, region, len(flips),
              ", ".join("%s %d" % kv for kv in sorted(counts.items()))))
        bad += counts.get("wrong", 0) + counts.get("refused, output left", 0)
sys.exit(1 if bad else 0)
EOF

# Without a footer: every part size changed by one, and appended bytes, are refused.
refusals=0 accepted=0
check_refused() {  # NAME FILE
  if "$dec" -o m.fa "$2" >/dev/null 2>&1; then
    accepted=$((accepted + 1))
    fail "$1: decoded with status 0"
  else
    refusals=$((refusals + 1))
  fi
  [ -e m.fa ] && fail "$1: output left"
  rm -f m.fa
}
for part in 1 2 3; do
  for delta in -1 1; do
    "$rewrite" a3.svk sized.svk $part $delta || fail "rewriting part $part"
    check_refused "part $part size $delta" sized.svk
  done
done
for part in 1 2; do
  for delta in -1 1; do
    "$rewrite" a3.svk s.svk $part $delta && "$rewrite" s.svk sized.svk $((part + 1)) $((-delta)) || fail "rewriting"
    check_refused "parts $part and $((part + 1)) shifted by $delta" sized.svk
  done
done
for f in a1 a3 c1 c3; do
  for tail in x xyzzy "$(head -c 3000 a.fa)"; do
    printf '%s' "$tail" | cat $f.svk - > appended.svk
    check_refused "$f with ${#tail} bytes appended" appended.svk
  done
done
echo "mutations: part sizes and appended bytes without damage to the rest: $refusals refused, $accepted accepted"

left=$(ls -A "$TMPDIR" | wc -l)
[ "$left" -eq 0 ] || fail "$left temporary file(s) left behind"
echo "mutations: $failures failure(s)"
[ "$failures" -eq 0 ]
