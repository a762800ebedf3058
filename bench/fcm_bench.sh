#!/usr/bin/env bash
# Builds the finite-context model micro-benchmark in a Release build and runs it. Arguments go to
# the benchmark, e.g. --benchmark_filter=Order14 --benchmark_repetitions=3.
# Environment: BUILD_DIR (default build-bench). Needs Google Benchmark (Debian: libbenchmark-dev);
# the large cases hold 512 MiB of counters each, one at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-bench}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
if grep -q '^benchmark_DIR:PATH=.*-NOTFOUND$' "$dir/CMakeCache.txt"; then
  echo "fcm_bench.sh: Google Benchmark not found (Debian: libbenchmark-dev)" >&2
  exit 1
fi
cmake --build "$dir" -j "$(nproc)" --target fcm_bench >/dev/null
lscpu 2>/dev/null | grep -m1 'Model name' || true
"$dir/bin/fcm_bench" "$@"
