#!/usr/bin/env bash
# Compiles a file of one include line with a target's include folders.
# Usage: include_probe.sh visible|hidden HEADER COMPILER -I... -I...
# visible: the file must compile. hidden: it must fail, and for the header's absence, not for
# anything else.
set -u
expect=$1 header=$2 compiler=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '#include "%s"\n' "$header" >"$work/probe.cpp"
if "$compiler" -std=c++20 -fsyntax-only "$@" "$work/probe.cpp" 2>"$work/err"; then
  [ "$expect" = visible ] && exit 0
  echo "FAIL: $header compiles with these include folders, but must not be in view: $*"
  exit 1
fi
if [ "$expect" = hidden ] && grep -q "$header: No such file or directory" "$work/err"; then exit 0; fi
echo "FAIL: $header (expected $expect):"
cat "$work/err"
exit 1
