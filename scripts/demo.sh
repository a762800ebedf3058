#!/usr/bin/env bash
# Builds what `cmake --install build` installs (sorvik, SorvikC, SorvikD, the library; no tests, so
# GoogleTest is not needed), compresses a real sample file, restores it and says whether the result
# is byte-identical to the sample; then the same through sorvik, whose footer keeps the input's
# layout.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
command -v python3 >/dev/null || bash scripts/install-deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSORVIK_TESTS=OFF >/dev/null
# The default target: everything the build installs (and the Python module, when an earlier
# scripts/test.sh configured it), so that `cmake --install build` finds every file.
cmake --build build -j "$(nproc)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sample=tests/data/vir-3genomes.fa
build/bin/SorvikC -v -o "$work/sample.svk" "$sample"
build/bin/SorvikD -o "$work/sample.fa" "$work/sample.svk"
echo "input $(stat -c %s "$sample") bytes, encoded $(stat -c %s "$work/sample.svk") bytes"
python3 scripts/explain_restored.py "$sample" "$work/sample.fa"
build/bin/sorvik -q -c "$sample" > "$work/exact.svk"
build/bin/sorvik -q -dc "$work/exact.svk" > "$work/exact.fa"
if cmp -s "$sample" "$work/exact.fa"; then
  echo "sorvik: encoded $(stat -c %s "$work/exact.svk") bytes, restored byte-identical"
else
  echo "sorvik: the restored file is NOT byte-identical"
  exit 1
fi
