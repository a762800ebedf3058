#!/usr/bin/env bash
# install-deps.sh - installs the Debian packages that Sorvik needs, when they are missing.
# The one list of dependencies: scripts/demo.sh, scripts/test.sh and .ci/run call this script.
#
# Usage: scripts/install-deps.sh [build|test|package|ci]
#   build  the programs: a C++20 compiler, CMake, make, XXH3 (libxxhash-dev), zstd (libzstd-dev),
#          zlib (zlib1g-dev)
#   package  build + pybind11 with python3-dev (the module), dpkg-dev and file (CPack's Debian
#          packages and their dependencies, found by dpkg-shlibdeps), python3-venv, setuptools and
#          wheel (pip install . of the module, offline)
#   test   build + GoogleTest and python3 (the command-line tests' helpers), pybind11 with
#          python3-dev and pytest (the Python module and its tests; pysam and pyfaidx, which they
#          compare with), Snakemake (the workflow) and samtools (the peer that sorvik faidx and
#          -l --fai are compared with)
#   ci     test + package + clang and its sanitizer runtimes (fuzz targets, ThreadSanitizer), pkg-config (the
#          example built against the install tree), shellcheck (every tracked shell script) and
#          the compressors and indexers that the benchmarks compare with (samtools and tabix's
#          bgzip, pyfaidx: bench/lookup.sh), valgrind (bench/instructions.sh), and slurm-wlm with
#          munge (the workflow's SLURM profile run through sbatch on a one-node cluster:
#          workflow/tests/slurm.sh)
set -euo pipefail

build=(cmake g++ make libxxhash-dev libzstd-dev zlib1g-dev)
python=(python3 python3-dev pybind11-dev python3-pybind11 python3-pytest python3-pysam python3-pyfaidx snakemake)
test=("${build[@]}" libgtest-dev "${python[@]}" samtools)
package=("${build[@]}" python3 python3-dev pybind11-dev python3-pybind11 dpkg-dev file python3-venv python3-setuptools
         python3-wheel)
ci=("${test[@]}" dpkg-dev file python3-venv python3-setuptools python3-wheel clang libclang-rt-14-dev pkg-config shellcheck xz-utils zstd bzip2 gzip tabix valgrind slurm-wlm munge)

case "${1:-test}" in
  build) want=("${build[@]}") ;;
  test) want=("${test[@]}") ;;
  package) want=("${package[@]}") ;;
  ci) want=("${ci[@]}") ;;
  *) echo "usage: $0 [build|test|package|ci]" >&2; exit 1 ;;
esac

need=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" = 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo=(sudo -n)
else
  echo "Sorvik needs these Debian packages: ${need[*]}" >&2
  echo "Install them as root: apt-get install ${need[*]}" >&2
  exit 1
fi
echo "installing: ${need[*]}" >&2
if ! { "${sudo[@]}" apt-get update -qq &&
       DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${need[@]}" >/dev/null; }; then
  echo "could not install the packages Sorvik needs: ${need[*]}" >&2
  echo "Install them as root: apt-get install ${need[*]}" >&2
  exit 1
fi
