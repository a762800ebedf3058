#!/usr/bin/env bash
# Runs the corpus benchmark for every preset and peer and regenerates docs/benchmark.md and
# docs/benchmark.png (needs gnuplot: apt-get install gnuplot-nox).
# Usage: bench/report.sh [CORPUS_DIR] [extra bench/corpus.sh options]   (default: corpus/ in the repository)
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=${1:-corpus}
shift || true
tsv=$(mktemp)
trap 'rm -f "$tsv"' EXIT
bash bench/corpus.sh --tsv "$tsv" "$@" "$corpus" > /dev/null
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
# The report names the options and the corpus, not where this machine keeps the programs or files.
opts=$(printf '%s\n' "$@" | sed -E 's|^/.*/||' | paste -sd' ')
desc="Run of $(date -u '+%Y-%m-%d %H:%M UTC') at commit $(git rev-parse --short HEAD) on ${cpu:-an unknown CPU} ($(nproc) threads), load average $(cut -d' ' -f1 /proc/loadavg) at the end; corpus: $(basename "$corpus") (bench/corpus.sh options: ${opts:-none})."
python3 bench/report.py "$tsv" docs "$desc"
echo "wrote docs/benchmark.md and docs/benchmark.png"
