#!/usr/bin/env bash
# Installs the Debian packages that scripts/package.sh built (BUILD_DIR, default build-package) with
# apt-get, which resolves their dependencies from the machine's archive, runs what they installed
# (sorvik, SorvikC and SorvikD, the manual pages, the example built against /usr, the Python module
# of /usr/bin/python3), then purges them again, on success or failure.
#
# It installs on this machine itself, as root (CI's machine): a chroot or container would need a
# Debian base system of its own, and dpkg --root an empty package database that apt cannot resolve
# dependencies for. So that it never removes an installation it did not make, it refuses to run
# while any of the packages is installed already.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-package}
if [ "$(id -u)" != 0 ]; then
  echo "package-check: installs packages, run it as root" >&2
  exit 1
fi
debs=()
packages=()
for deb in "$dir"/*.deb; do
  [ -f "$deb" ] || { echo "package-check: no packages in $dir (scripts/package.sh builds them)" >&2; exit 1; }
  debs+=("$PWD/$deb")
  packages+=("$(dpkg-deb -f "$deb" Package)")
done
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    echo "package-check: $package is installed already; remove it first (apt-get purge $package)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
cleanup() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
echo "package-check: installing ${packages[*]}"
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${debs[@]}" >/dev/null

# The installed files alone: /usr/bin first, run from outside the repository.
sample=$PWD/tests/data/vir-3genomes.fa
normalise=$PWD/scripts/normalise.py
(
  cd "$work"
  export PATH=/usr/bin:/bin
  [ "$(command -v sorvik)" = /usr/bin/sorvik ]
  sorvik -V
  sorvik -q -c "$sample" >exact.svk
  sorvik -q -t exact.svk
  sorvik -q -dc exact.svk | cmp - "$sample"
  SorvikC -o sample.svk "$sample" >/dev/null
  SorvikD -o sample.fa sample.svk
  /usr/bin/python3 "$normalise" "$sample" expected.fa
  cmp expected.fa sample.fa
  SorvikD -V | head -n 1
  for page in sorvik SorvikC SorvikD; do
    [ -f "/usr/share/man/man1/$page.1" ] || { echo "package-check: no manual page $page.1" >&2; exit 1; }
  done
  # -I: the interpreter's own paths alone (no PYTHONPATH, no user site), so the packaged module.
  /usr/bin/python3 -I - "$sample" <<'PY'
import filecmp, sys
import sorvik
assert sorvik.__file__.startswith("/usr/lib/python3/dist-packages/"), sorvik.__file__
sorvik.compress(sys.argv[1], "python.svk")
sorvik.decompress("python.svk", "python.fa")
assert filecmp.cmp(sys.argv[1], "python.fa", shallow=False)
with sorvik.open("python.svk") as f:
    print(f"python3-sorvik {sorvik.__version__}: {f.nreferences} records, first {f.references[0]}")
PY
)
# libsorvik-dev and libsorvik1: the example, through the CMake package and pkg-config under /usr.
bash scripts/example.sh --installed /usr

cleanup
trap - EXIT
for package in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    echo "package-check: $package is still installed after the purge" >&2
    exit 1
  fi
done
echo "package-check: ${packages[*]} installed, run and purged"
