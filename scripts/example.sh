#!/usr/bin/env bash
# Installs the library from a build into a private prefix, builds examples/ against that install
# tree alone (CMake package and pkg-config), runs it and checks that it writes the file the
# installed sorvik writes and restores the input byte for byte.
# Usage: scripts/example.sh [BUILD_DIR]   (default build)
#        scripts/example.sh --installed PREFIX   the same against a tree installed there already
#                                                (/usr: the Debian packages, scripts/package-check.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "${1:-}" = --installed ]; then
  prefix=${2:?usage: $0 --installed PREFIX}
else
  prefix=$work/prefix
  cmake --install "${1:-build}" --prefix "$prefix" >/dev/null
fi
cmake -S examples -B "$work/example-build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/example-build" -j "$(nproc)" >/dev/null
sample=tests/data/vir-3genomes.fa
LD_LIBRARY_PATH="$prefix/lib" "$prefix/bin/sorvik" -q -c "$sample" >"$work/expected.svk"
check() {  # the example's outputs: sorvik's file, the input itself
  cmp "$work/expected.svk" "$work/example.svk"
  cmp "$sample" "$work/example.fa"
}
for program in roundtrip roundtrip_static; do
  LD_LIBRARY_PATH="$prefix/lib" "$work/example-build/$program" "$sample" "$work"
  check
done
# pkg-config finds the same library.
if command -v pkg-config >/dev/null; then
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --exists sorvik
  # shellcheck disable=SC2046  # pkg-config's flags are several words
  c++ -std=c++20 examples/roundtrip.cpp -o "$work/roundtrip_pc" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs sorvik)
  LD_LIBRARY_PATH="$prefix/lib" "$work/roundtrip_pc" "$sample" "$work"
  check
fi
echo "example: built against the install tree $prefix, wrote the file sorvik writes, restored the sample"
