#!/usr/bin/env bash
# pip install of the Python module, offline, with the build tools Debian ships: a virtual
# environment of /usr/bin/python3 that sees the system's packages (setuptools, wheel, pybind11),
# pip install --no-build-isolation --no-index of this tree, then the installed module imported from
# outside the tree and a file round-tripped through it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh package
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/python" -m pip install -q --no-build-isolation --no-index .
sample=$PWD/tests/data/vir-3genomes.fa
cd "$work"
# -I: no PYTHONPATH and no user site, so the module in the environment.
"$work/venv/bin/python" -I - "$sample" "$work/venv" <<'PY'
import filecmp, sys
import sorvik
assert sorvik.__file__.startswith(sys.argv[2] + "/"), sorvik.__file__
sorvik.compress(sys.argv[1], "pip.svk")
sorvik.decompress("pip.svk", "pip.fa")
assert filecmp.cmp(sys.argv[1], "pip.fa", shallow=False)
with sorvik.open("pip.svk") as f:
    print(f"pip: sorvik {sorvik.__version__} installed, {f.nreferences} records round-tripped")
PY
