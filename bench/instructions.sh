#!/usr/bin/env bash
# Instructions per base: callgrind counts of the instructions that one-thread encoding and decoding
# execute, divided by the sequence characters of the input (the bytes of non-header lines that are
# not line feeds), for every preset, on fixed inputs made from the corpus:
#   chr20-24M  24,000,000 bases of an N-free stretch of euk-human-chr20.fa (large enough for the
#              models' full tables)
#   chr20-6M   the first 6,000,000 of them (the compact counter stores)
#   prot       prot-prokka-3genera.faa as it is
# -1 to -3 run SorvikC and SorvikD, -4 (the ratio mode) runs sorvik. Counts are exact and do not
# depend on the machine's load, so they compare builds; they include the programs' fixed costs.
# Prints a Markdown table; progress goes to standard error. No threshold: it measures, it does
# not fail on a figure (it fails when a round trip does not restore its input).
#
# Usage: bench/instructions.sh CORPUS_DIR [BUILD_DIR]   (default BUILD_DIR: build/ of this tree)
# Environment: JOBS (callgrind runs at the same time, default 2; -3 holds about 2.3 GiB per run),
#   PRESETS (default "-1 -2 -3 -4"), INPUTS (default "chr20-24M chr20-6M prot"),
#   RATIO_LARGE=1 to run -4 on chr20-24M too (skipped by default: about 6 minutes under callgrind).
set -euo pipefail
export LC_ALL=C

repo=$(cd "$(dirname "$0")/.." && pwd)
fail() { echo "instructions.sh: $*" >&2; exit 1; }
[ $# -ge 1 ] || fail "usage: bench/instructions.sh CORPUS_DIR [BUILD_DIR]"
corpus=$1
bin=${2:-$repo/build}/bin
jobs=${JOBS:-2}
presets=${PRESETS:--1 -2 -3 -4}
inputs=${INPUTS:-chr20-24M chr20-6M prot}
command -v valgrind >/dev/null || fail "needs valgrind (Debian: apt-get install valgrind)"
for p in SorvikC SorvikD sorvik; do [ -x "$bin/$p" ] || fail "no $bin/$p (build first)"; done
[ -f "$corpus/euk-human-chr20.fa" ] && [ -f "$corpus/prot-prokka-3genera.faa" ] ||
  fail "$corpus lacks euk-human-chr20.fa or prot-prokka-3genera.faa"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The chr20 chunks: bases from the start of the chromosome's first N-free stretch of 24 M bases,
# 60 to a line, under one header.
python3 - "$corpus/euk-human-chr20.fa" "$work" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
seq = "".join(line for line in text.split("\n") if not line.startswith(">"))
run = re.search(r"[ACGTacgt]{24000000}", seq)
if run is None:
    sys.exit("instructions.sh: no N-free stretch of 24 M bases in euk-human-chr20.fa")
for name, n in (("chr20-24M", 24000000), ("chr20-6M", 6000000)):
    chunk = seq[run.start():run.start() + n]
    with open(f"{sys.argv[2]}/{name}.fa", "w") as f:
        f.write(">chr20 chunk\n")
        f.writelines(chunk[i:i + 60] + "\n" for i in range(0, n, 60))
EOF
cp "$corpus/prot-prokka-3genera.faa" "$work/prot.fa"

# encoder PRESET IN OUT [WRAPPER...], decoder PRESET IN OUT [WRAPPER...]: one thread, run under
# the wrapper command if one is given.
encoder() {
  local preset=$1 in=$2 out=$3
  shift 3
  if [ "$preset" = -4 ]; then "$@" "$bin/sorvik" -4 -T 1 -q -c "$in" >"$out"
  else "$@" "$bin/SorvikC" "$preset" -t 1 -o "$out" "$in" >/dev/null; fi
}
decoder() {
  local preset=$1 in=$2 out=$3
  shift 3
  if [ "$preset" = -4 ]; then "$@" "$bin/sorvik" -d -T 1 -q -c "$in" >"$out"
  else "$@" "$bin/SorvikD" -t 1 -o "$out" "$in" >/dev/null; fi
}

# The encoded files the decoder runs read, made without callgrind; every one is checked to restore
# its input. Then the list of callgrind runs: "NAME PRESET SIDE".
runs=()
skipped=()
for name in $inputs; do
  for preset in $presets; do
    if [ "$preset" = -4 ] && [ "$name" = chr20-24M ] && [ "${RATIO_LARGE:-0}" != 1 ]; then
      skipped+=("$name $preset")
      continue
    fi
    in=$work/$name.fa svk=$work/$name$preset.svk
    echo "instructions.sh: encoding $name $preset" >&2
    encoder "$preset" "$in" "$svk"
    decoder "$preset" "$svk" "$work/restored"
    python3 "$repo/scripts/normalise.py" "$in" "$work/expected"
    cmp -s "$work/expected" "$work/restored" || fail "$name $preset: the restored file differs"
    runs+=("$name $preset enc" "$name $preset dec")
  done
done

# measure NAME PRESET SIDE: writes the run's instruction count to $work/NAME PRESET SIDE.ir.
measure() {
  local name=$1 preset=$2 side=$3 tag="$work/$1$2.$3" in=$work/$1.fa run=encoder
  echo "instructions.sh: callgrind $name $preset $side" >&2
  if [ "$side" = dec ]; then in=$work/$name$preset.svk run=decoder; fi
  "$run" "$preset" "$in" "$tag.out" valgrind --tool=callgrind --log-file="$tag.log" \
    --callgrind-out-file="$tag.cg" || { cat "$tag.log" >&2; return 1; }
  awk '/^summary:/ { print $2 }' "$tag.cg" >"$tag.ir"
  rm -f "$tag.cg" "$tag.out"
}
export -f measure encoder decoder
export work bin
printf '%s\n' "${runs[@]}" | xargs -P "$jobs" -I{} bash -c 'measure $1' _ {}

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(valgrind --version)"
echo
echo "| input | bases | preset | encoder instr/base | decoder instr/base |"
echo "|---|---:|---|---:|---:|"
for name in $inputs; do
  bases=$(grep -v '^>' "$work/$name.fa" | tr -d '\n\r' | wc -c)
  for preset in $presets; do
    [ -f "$work/$name$preset.enc.ir" ] || continue
    enc=$(cat "$work/$name$preset.enc.ir") dec=$(cat "$work/$name$preset.dec.ir")
    awk -v n="$name" -v b="$bases" -v p="$preset" -v e="$enc" -v d="$dec" \
      'BEGIN { printf "| %s | %d | %s | %.1f | %.1f |\n", n, b, p, e / b, d / b }'
  done
done
for s in "${skipped[@]}"; do
  echo
  echo "$s skipped: about 6 minutes under callgrind (RATIO_LARGE=1 runs it)."
done
