#!/usr/bin/env bash
# Runs the corpus benchmark for every preset and peer and regenerates docs/benchmark.md and
# docs/benchmark.png (needs gnuplot: apt-get install gnuplot-nox). One file at a time and three
# repetitions of every run, medians kept (later options override these); the load average at the
# start and the end goes into the report, since other work on the machine changes the speeds.
# Usage: bench/report.sh CORPUS_DIR [extra bench/corpus.sh options]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bench/report.sh CORPUS_DIR [bench/corpus.sh options]" >&2; exit 2; }
corpus=$(realpath "$1")
shift
cd "$(dirname "$0")/.."
loadStart=$(cut -d' ' -f1-3 /proc/loadavg)
tsv=$(mktemp)
trap 'rm -f "$tsv"' EXIT
bash bench/corpus.sh --tsv "$tsv" --jobs 1 --repeat 3 "$@" "$corpus" > /dev/null
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
# The report names the options and the corpus, not where this machine keeps the programs or files.
opts=$(printf '%s\n' "$@" | sed -E 's|^/.*/||' | paste -sd' ')
desc="Run of $(date -u '+%Y-%m-%d %H:%M UTC') at commit $(git rev-parse --short HEAD) on ${cpu:-an unknown CPU} ($(nproc) threads), load average $loadStart at the start and $(cut -d' ' -f1-3 /proc/loadavg) at the end; medians of 3 runs, one file at a time; corpus: $(basename "$corpus") (further bench/corpus.sh options: ${opts:-none})."
python3 bench/report.py "$tsv" docs "$desc"
echo "wrote docs/benchmark.md and docs/benchmark.png"
