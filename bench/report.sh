#!/usr/bin/env bash
# Runs the corpus benchmark for every corpus file, every preset (-1 to -4) and peer, then the
# lookups beside samtools faidx, pyfaidx and pysam (bench/lookup-peers.sh), and regenerates
# docs/benchmark.md, docs/benchmark.png and docs/lookups.png (needs gnuplot: apt-get install
# gnuplot-nox). One file at a time and three repetitions of every run, medians kept (later options
# override these: --repeat N sets the repetitions of both); the load average at the start and the
# end goes into the report, since other work on the machine changes the speeds.
# Usage: bench/report.sh CORPUS_DIR [extra bench/corpus.sh options]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: bench/report.sh CORPUS_DIR [bench/corpus.sh options]" >&2; exit 2; }
corpus=$(realpath "$1")
shift
cd "$(dirname "$0")/.."
loadStart=$(cut -d' ' -f1-3 /proc/loadavg)
repeat=3 args=("$@")
for ((k = 0; k + 1 < ${#args[@]}; k++)); do [ "${args[k]}" = --repeat ] && repeat=${args[k + 1]}; done
tsv=$(mktemp) lookups=$(mktemp)
trap 'rm -f "$tsv" "$lookups"' EXIT
bash bench/corpus.sh --tsv "$tsv" --jobs 1 --repeat 3 --presets "-1 -2 -3 -4" "$@" "$corpus" > /dev/null
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
# The report names the options and the corpus, not where this machine keeps the programs or files.
opts=$(printf '%s\n' "$@" | sed -E 's|^/.*/||' | paste -sd' ')
desc="Run of $(date -u '+%Y-%m-%d %H:%M UTC') at commit $(git rev-parse --short HEAD) on ${cpu:-an unknown CPU} ($(nproc) threads), load average $loadStart at the start and $(cut -d' ' -f1-3 /proc/loadavg) at the end; medians of $repeat run(s), one file at a time; corpus: $(basename "$corpus") (further bench/corpus.sh options: ${opts:-none})."
loadStart=$(cut -d' ' -f1-3 /proc/loadavg)
bash bench/lookup-peers.sh --runs "$repeat" --tsv "$lookups" "$corpus" > /dev/null
lookupDesc="Run of $(date -u '+%Y-%m-%d %H:%M UTC'), load average $loadStart at the start and $(cut -d' ' -f1-3 /proc/loadavg) at the end; medians of $repeat run(s); $(samtools --version | head -n 1), pysam $(/usr/bin/python3 -c 'import pysam; print(pysam.__version__)')."
python3 bench/report.py "$tsv" docs "$desc" "$lookups" "$lookupDesc"
echo "wrote docs/benchmark.md, docs/benchmark.png and docs/lookups.png"
