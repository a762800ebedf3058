#!/usr/bin/env bash
# What "cmake --install" puts in place: the three programs and their manual pages, which must render
# without warnings ("-h"/"--help" of both programs are in cases/help.cases).
# Usage: bash help_install.sh PATH_TO_SorvikC PATH_TO_SorvikD (both in <builddir>/bin)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"

build=$(dirname "$(dirname "$enc")")
prefix="$work/prefix"
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install $build failed"
fi
for program in SorvikC SorvikD sorvik; do
  case $program in
    SorvikC) options=(-o -v -V -1 -2 -3 -p -t -c -h --help) ;;
    SorvikD) options=(-o -v -V -t -r -i -h --help) ;;
    *) options=(-d -t -l -c -o -k --rm -f -T -p --single-part --no-check -r --records -q -v -h -V --defaults) ;;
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
