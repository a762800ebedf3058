#!/usr/bin/env bash
# Builds Sorvik and runs its tests (every test but the long ones), installing what they need.
# Environment: BUILD_DIR (default build), BUILD_TYPE (default Release), SANITIZE=ON for
# AddressSanitizer + UndefinedBehaviorSanitizer, PYTHON=OFF to leave out the Python module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
dir=${BUILD_DIR:-build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DSORVIK_SANITIZE="${SANITIZE:-OFF}" -DSORVIK_TESTS=ON \
  -DSORVIK_PYTHON="${PYTHON:-ON}" >/dev/null
cmake --build "$dir" -j "$(nproc)"
ctest --test-dir "$dir" -LE long --output-on-failure -j "$(nproc)"
