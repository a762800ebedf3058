# setup.bash - the common start of the command-line test scripts, sourced with their arguments:
# the programs (enc, dec), the tests and source directories, a private work directory removed at
# exit that is also TMPDIR (so the programs' temporary files land where a script can watch them),
# a failure counter with fail(), and py, the Python interpreter itself (a version manager's
# wrapper would start on every call).
# shellcheck disable=SC2034  # enc, dec, src and py are the sourcing scripts' own
enc=$1 dec=$2
tests=$(cd "$(dirname "${BASH_SOURCE[1]}")/.." && pwd)
src=${SORVIK_SOURCE_DIR:-$(dirname "$tests")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp
mkdir "$TMPDIR"
failures=0
py=$(python3 -c 'import sys; print(sys.executable)')

fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
