#!/usr/bin/env bash
# Builds the Debian packages (CPack, one per install component) into BUILD_DIR (default
# build-package): sorvik (the programs and their manual pages), libsorvik1 (the shared library),
# libsorvik-dev (headers, static library, CMake and pkg-config files) and python3-sorvik (the module
# for Debian's python3). The build is configured for /usr, where the packages install (Debian's
# multiarch library directory, the interpreter's /usr/lib/python3/dist-packages).
# Usage: scripts/package.sh   (then scripts/package-check.sh installs and tries them)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh package
dir=${BUILD_DIR:-build-package}
rm -f "$dir"/*.deb
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DSORVIK_TESTS=OFF -DSORVIK_PYTHON=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DPython_EXECUTABLE=/usr/bin/python3 \
  -DSORVIK_PYTHON_INSTALL_DIR=lib/python3/dist-packages >/dev/null
cmake --build "$dir" -j "$(nproc)"
(cd "$dir" && cpack -G DEB >/dev/null)
for deb in "$dir"/*.deb; do
  echo "$deb"
  dpkg-deb -f "$deb" Package Version Architecture Depends | sed 's/^/  /'
done
