#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs
# each one on a copy of its seed corpus for SECONDS seconds, all targets at once. Exits non-zero
# when a target reports a finding (its input is saved beside the logs).
# Usage: fuzz/run.sh SECONDS
# Environment: SORVIK_FUZZ_BUILD  build directory (default build-fuzz under the repo root)
#              SORVIK_FUZZ_OUT    logs, grown corpora and findings (default <build>/fuzz-out)
#              SORVIK_FUZZ_WORKERS  processes per target (default 1)
#              SORVIK_FUZZ_TARGETS  targets to run (default "decode footer roundtrip model_text")
set -euo pipefail
seconds=${1:?usage: run.sh SECONDS}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${SORVIK_FUZZ_BUILD:-$root/build-fuzz}
out=${SORVIK_FUZZ_OUT:-$build/fuzz-out}
workers=${SORVIK_FUZZ_WORKERS:-1}
targets=${SORVIK_FUZZ_TARGETS:-decode footer roundtrip model_text}

mkdir -p "$build"
# shellcheck disable=SC2046  # one word per fuzz target
if ! { cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DSORVIK_FUZZ=ON -DSORVIK_SANITIZE=ON -DSORVIK_TESTS=OFF &&
       cmake --build "$build" -j "$(nproc)" --target $(for t in $targets; do printf '%s_fuzzer ' "$t"; done)
     } >"$build/fuzz-build.log" 2>&1; then
  tail -n 30 "$build/fuzz-build.log"
  echo "fuzz: the build failed (log: $build/fuzz-build.log)"
  exit 1
fi

# Inputs are small; a run that needs 30 s or 2.5 GB is a finding. The library's own allocation
# failures are not: refusals leave their partial model sets for the process exit, as the programs
# do, so leak detection stays off.
flags=(-max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -malloc_limit_mb=65536 -detect_leaks=0
       -max_len=8192 -print_final_stats=1)

# Leak checks at exit would only list those partial model sets too.
export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

pids=()
for t in $targets; do
  rm -rf "$out/$t/findings"
  mkdir -p "$out/$t/corpus" "$out/$t/findings"
  for w in $(seq 1 "$workers"); do
    "$build/bin/${t}_fuzzer" "${flags[@]}" -artifact_prefix="$out/$t/findings/" \
      "$out/$t/corpus" "$root/fuzz/corpus/$t" >"$out/$t/worker-$w.log" 2>&1 &
    pids+=("$!")
  done
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

for t in $targets; do
  execs=0
  for log in "$out/$t"/worker-*.log; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    execs=$((execs + ${n:-0}))
  done
  # Slow units (libFuzzer's "slow-unit-*" files) are worth a look but are no failure.
  found=$(find "$out/$t/findings" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$out/$t/findings" -type f -name 'slow-unit-*' | wc -l)
  echo "fuzz $t: $execs executions in ${seconds}s x $workers worker(s), $found finding(s), $slow slow unit(s)"
  [ "$slow" -eq 0 ] || find "$out/$t/findings" -type f -name 'slow-unit-*'
  if [ "$found" -ne 0 ]; then
    status=1
    find "$out/$t/findings" -type f ! -name 'slow-unit-*'
    { grep -h -m1 -A12 -E "ERROR|SUMMARY|_fuzzer:" "$out/$t"/worker-*.log || true; } | head -40
  fi
done
exit "$status"
