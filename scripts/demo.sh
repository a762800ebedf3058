#!/usr/bin/env bash
# Builds Sorvik, compresses a real sample file, restores it and compares.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target SorvikC SorvikD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=tests/data/vir-3genomes.fa
build/bin/SorvikC -v -o "$work/sample.svk" "$sample"
build/bin/SorvikD -o "$work/sample.fa" "$work/sample.svk"
echo "input $(stat -c %s "$sample") bytes, encoded $(stat -c %s "$work/sample.svk") bytes"
python3 scripts/normalise.py "$sample" "$work/expected.fa"
cmp "$work/expected.fa" "$work/sample.fa" && echo "restored exactly (each record in lines of its first line length)"
