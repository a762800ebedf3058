#!/usr/bin/env bash
# "-h"/"--help" of both programs, and what "cmake --install" puts in place: the three programs and
# their manual pages, which must render without warnings.
# Usage: bash help_install.sh PATH_TO_SorvikC PATH_TO_SorvikD (both in <builddir>/bin)
set -u

encoder=$1
decoder=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

pad="                   "
encoder_usage="Usage: SorvikC [ -o EncodedFile ]"$'\n'
for line in "[ -v (verbose) ]" "[ -V (version) ]" "[ -1 (fast mode, less mem) ]" \
            "[ -2 (default mode) ]" "[ -3 (best mode, more mem) ]" "[ -p nParts ]" \
            "[ -t maxProcs (def 2) ]" "MultiFastaFile"; do
  encoder_usage+="$pad$line"$'\n'
done
decoder_usage="Usage: SorvikD [ -o MultiFastaFile ]"$'\n'
for line in "[ -v (verbose) ]" "[ -V (version) ]" "[ -t maxProcs (def 2) ]" \
            "[ -r recordRange (i:j or i) ]" "[ -i (display file info) ]" "EncodedFile"; do
  decoder_usage+="$pad$line"$'\n'
done

# check_run NAME STATUS STDOUT STDERR PROGRAM ARGS...: exact status and outputs.
check_run() {
  local name=$1 status=$2 out=$3 err=$4
  shift 4
  (cd "$work" && "$@" >"$work/stdout" 2>"$work/stderr")
  local got=$?
  [ "$got" -eq "$status" ] || fail "$name: status $got, expected $status"
  printf '%s' "$out" | cmp -s - "$work/stdout" || fail "$name: unexpected standard output"
  printf '%s' "$err" | cmp -s - "$work/stderr" || fail "$name: unexpected standard error"
}

for flag in -h --help; do
  check_run "SorvikC $flag" 0 "$encoder_usage" "" "$encoder" "$flag"
  check_run "SorvikD $flag" 0 "$decoder_usage" "" "$decoder" "$flag"
done
# Only alone is it a request for help; otherwise "-h" is the input's name as ever.
check_run "SorvikC -v -h" 1 "" $'Error: unable to open file "-h"\n' "$encoder" -v -h
check_run "SorvikD -v -h" 1 "" $'Error: unable to open the encoded file\n' "$decoder" -v -h
check_run "SorvikC without arguments" 1 "" "$encoder_usage" "$encoder"
check_run "SorvikD without arguments" 1 "" "$decoder_usage" "$decoder"

build=$(dirname "$(dirname "$encoder")")
prefix="$work/prefix"
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install $build failed"
fi
for program in SorvikC SorvikD sorvik; do
  case $program in
    SorvikC) options=(-o -v -V -1 -2 -3 -p -t -c -h --help) ;;
    SorvikD) options=(-o -v -V -t -r -i -h --help) ;;
    *) options=(-d -t -l -c -o -k --rm -f -T -p --single-part --no-check -r --records -q -v -h -V) ;;
  esac
  [ -x "$prefix/bin/$program" ] || fail "bin/$program not installed"
  page="$prefix/share/man/man1/$program.1"
  if [ ! -f "$page" ]; then
    fail "share/man/man1/$program.1 not installed"
    continue
  fi
  version_line="$program version 1.01"
  [ "$program" = sorvik ] && version_line="sorvik 1.01"
  "$prefix/bin/$program" -V | head -n 1 | grep -qx "$version_line" || fail "installed $program -V"
  if command -v man >/dev/null 2>&1; then
    MANWIDTH=80 man -l --warnings=all "$page" >"$work/$program.txt" 2>"$work/man.err"
    [ -s "$work/man.err" ] && { cat "$work/man.err"; fail "$program.1 renders with warnings"; }
    # Every option has an item of its own: a line that begins with it at the items' indent.
    for option in "${options[@]}"; do
      grep -qE -- "^ {7}(-h, )?$option( |,|\$)" "$work/$program.txt" || fail "$program.1 does not describe $option"
    done
  else
    echo "man is not installed: rendering of $program.1 not checked"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "help and install: all checks passed"
