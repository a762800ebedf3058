#!/usr/bin/env bash
# An assembly benchmark for sorvik: builds a 100+ MB assembly of thousands of contigs from the
# corpus's DNA (contigs of 2 to 60 kb cut from the chromosomes), then prints, in one run and one
# job at a time: sorvik -l and one contig by name (sorvik -dc -r, and samtools faidx on bgzip's
# file beside it), and compression and decompression with THREADS threads beside bgzip -@ and
# zstd -T -19, and the size cost of the default parts against one part.
# Usage: bench/assembly.sh [CORPUS_DIR] [THREADS]   (defaults: corpus/ in the repository, 8)
# Needs: python3, bgzip and samtools (Debian: tabix, samtools), zstd; sorvik in build/bin.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$repo/corpus}
threads=${2:-8}
sv=${SORVIK:-$repo/build/bin/sorvik}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
asm=$work/assembly.fa

python3 - "$asm" "$corpus"/euk-human-chr20.fa "$corpus"/euk-dmel-chr2R.fa "$corpus"/bact-ecoli-mg1655.fa \
  "$corpus"/bact-staph-4strains.fa <<'PY'
import random, sys
random.seed(7)
out = open(sys.argv[1], 'w')
n = 0
for path in sys.argv[2:]:
    seq = ''.join(l.strip() for l in open(path) if not l.startswith('>'))
    at = 0
    while at < len(seq):
        size = random.randint(2000, 60000)
        piece = seq[at:at + size]
        at += size
        n += 1
        out.write(f'>contig_{n} len={len(piece)}\n')
        for i in range(0, len(piece), 60):
            out.write(piece[i:i + 60] + '\n')
print(f'{n} contigs', file=sys.stderr)
PY
bytes=$(stat -c %s "$asm")
contigs=$(grep -c '^>' "$asm")
middle="contig_$((contigs / 2))"
echo "assembly: $bytes bytes, $contigs contigs; threads: $threads; load: $(cut -d' ' -f1-3 /proc/loadavg)"

seconds() { local s; s=$(date +%s.%N); "$@" >/dev/null 2>&1; echo "$(date +%s.%N) - $s" | bc; }
mbps() { echo "scale=1; $bytes / $1 / 1000000" | bc; }

t=$(seconds "$sv" -c -T "$threads" "$asm"); "$sv" -c -T "$threads" "$asm" > "$work/a.svk"
d=$(seconds "$sv" -dc -T "$threads" "$work/a.svk")
ts=$(seconds "$sv" -c -T "$threads" --single-part "$asm"); "$sv" -c --single-part "$asm" > "$work/one.svk"
l=$(seconds "$sv" -l "$work/a.svk")
r=$(seconds "$sv" -dc -r "$middle" "$work/a.svk")
rr=$(seconds "$sv" -dc -r "$middle:1000-2000" "$work/a.svk")
"$sv" -dc -r "$middle" "$work/a.svk" > "$work/contig.fa"
bt=$(seconds bgzip -@ "$threads" -k -f "$asm"); bd=$(seconds bgzip -@ "$threads" -dc "$asm.gz")
samtools faidx "$asm.gz"
bf=$(seconds samtools faidx "$asm.gz" "$middle")
zt=$(seconds zstd -T"$threads" -19 -q -f -k "$asm" -o "$work/a.zst"); zd=$(seconds zstd -dc -T"$threads" "$work/a.zst")
parts=$(stat -c %s "$work/a.svk") one=$(stat -c %s "$work/one.svk")
grep -q "^>$middle " "$work/contig.fa" || { echo "sorvik -r returned another contig"; exit 1; }
printf '| tool | size | ratio | compress MB/s | decompress MB/s |\n|---|---:|---:|---:|---:|\n'
printf '| sorvik -T %s (default parts) | %s | %.2f | %s | %s |\n' "$threads" "$parts" "$(echo "$bytes / $parts" | bc -l)" "$(mbps "$t")" "$(mbps "$d")"
printf '| sorvik --single-part | %s | %.2f | %s | |\n' "$one" "$(echo "$bytes / $one" | bc -l)" "$(mbps "$ts")"
printf '| bgzip -@ %s | %s | %.2f | %s | %s |\n' "$threads" "$(stat -c %s "$asm.gz")" "$(echo "$bytes / $(stat -c %s "$asm.gz")" | bc -l)" "$(mbps "$bt")" "$(mbps "$bd")"
printf '| zstd -T%s -19 | %s | %.2f | %s | %s |\n' "$threads" "$(stat -c %s "$work/a.zst")" "$(echo "$bytes / $(stat -c %s "$work/a.zst")" | bc -l)" "$(mbps "$zt")" "$(mbps "$zd")"
echo
echo "size cost of the default parts against one part: $(echo "scale=3; ($parts - $one) * 100 / $one" | bc)%"
echo "sorvik -l: ${l} s; sorvik -dc -r $middle: ${r} s; a 1001-base region: ${rr} s; samtools faidx on bgzip: ${bf} s"
