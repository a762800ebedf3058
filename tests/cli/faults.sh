#!/usr/bin/env bash
# Faults around the user's files: an output that is the input (also through a link or another
# spelling of its path) is refused before anything is written; a full device and an output that
# cannot be created end the run with status 1, the failed call, the file and the reason, for both
# programs, one coded stream and several parts, leaving no temporary file behind.
# Usage: bash faults.sh PATH_TO_SorvikC PATH_TO_SorvikD
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
# The read-only directory below must be writable again to be removed.
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/d/sub"

printf '>r1 one\nACGTACGTNNacgt\nACG\n>r2 two\nGGGTTTAAACCC\n>r3\nacgtRY\n' > "$work/in.fa"
cp "$work/in.fa" "$work/d/x.fa"
ln -s x.fa "$work/d/link.fa"
ln "$work/d/x.fa" "$work/d/hard.fa"
"$enc" -o "$work/d/x.svk" "$work/in.fa" >/dev/null || fail "encoding the fixture"
"$enc" -p 3 -o "$work/d/x3.svk" "$work/in.fa" >/dev/null || fail "encoding the fixture in parts"
cp "$work/d/x.svk" "$work/x.svk.orig"

# expect NAME STATUS STDERR_PATTERN COMMAND...: the status, and a line of standard error that
# matches the extended pattern.
expect() {
  local name=$1 want=$2 pattern=$3 status
  shift 3
  "$@" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  [ "$status" -eq "$want" ] || fail "$name: status $status, expected $want ($(head -c 200 "$work/err"))"
  grep -qE "$pattern" "$work/err" || fail "$name: no '$pattern' on standard error: $(head -c 200 "$work/err")"
}

# The output is the input: refused, and the input keeps its bytes.
cd "$work/d" || exit 1
for out in x.fa ./x.fa "$work/d/x.fa" sub/../x.fa link.fa hard.fa; do
  expect "SorvikC -o $out x.fa" 1 '^Error: the output file ".*" is the input file$' "$enc" -o "$out" x.fa
  expect "SorvikC -p 3 -o $out x.fa" 1 'is the input file$' "$enc" -p 3 -o "$out" x.fa
  cmp -s x.fa "$work/in.fa" || { fail "SorvikC -o $out x.fa changed the input"; cp "$work/in.fa" x.fa; }
done
expect "SorvikC -o x.fa link.fa" 1 'is the input file$' "$enc" -o x.fa link.fa
cmp -s x.fa "$work/in.fa" || fail "SorvikC -o x.fa link.fa changed the input"
ln -s x.svk link.svk
for out in x.svk ./x.svk sub/../x.svk link.svk; do
  expect "SorvikD -o $out x.svk" 1 '^Error: the output file ".*" is the encoded file itself$' "$dec" -o "$out" x.svk
  cmp -s x.svk "$work/x.svk.orig" || { fail "SorvikD -o $out x.svk changed the encoded file"; cp "$work/x.svk.orig" x.svk; }
done
cd "$work" || exit 1

# A full device, as a named output and as standard output.
expect "SorvikC -o /dev/full" 1 '^fwrite: /dev/full: No space left on device$' "$enc" -o /dev/full in.fa
expect "SorvikC -p 3 -o /dev/full" 1 '^fwrite: ' "$enc" -p 3 -o /dev/full in.fa
expect "SorvikD -o /dev/full (one stream)" 1 '^fwrite: ' "$dec" -o /dev/full d/x.svk
expect "SorvikD -o /dev/full (parts)" 1 '^fwrite: /dev/full: No space left on device$' "$dec" -o /dev/full d/x3.svk
expect "SorvikC -o - >/dev/full" 1 '^fwrite: standard output: No space left on device$' sh -c '"$0" -o - in.fa >/dev/full' "$enc"
expect "SorvikD -o - >/dev/full" 1 '^fwrite: ' sh -c '"$0" -o - d/x3.svk >/dev/full' "$dec"

# An output that cannot be created: in a missing directory, a directory itself, and (unless we
# are root, whom permissions do not stop) inside a directory without write permission.
for what in "missing/out:No such file or directory" "d/sub:Is a directory"; do
  out=${what%%:*} text=${what#*:}
  expect "SorvikC -o $out" 1 "^fopen: $out: $text\$" "$enc" -o "$out" in.fa
  expect "SorvikC -p 3 -o $out" 1 "^fopen: $out: $text\$" "$enc" -p 3 -o "$out" in.fa
  expect "SorvikD -o $out (one stream)" 1 "^fopen: $out: $text\$" "$dec" -o "$out" d/x.svk
  expect "SorvikD -o $out (parts)" 1 "^fopen: $out: $text\$" "$dec" -o "$out" d/x3.svk
done
if [ "$(id -u)" -ne 0 ]; then
  mkdir "$work/ro" && chmod 555 "$work/ro"
  expect "SorvikC -o ro/out" 1 '^fopen: ro/out: Permission denied$' "$enc" -o ro/out in.fa
  expect "SorvikD -o ro/out (parts)" 1 '^fopen: ro/out: Permission denied$' "$dec" -o ro/out d/x3.svk
else
  echo "faults: running as root, whom permissions do not stop: no read-only directory case"
fi

left=$(ls "$work/tmp" | wc -l)
[ "$left" -eq 0 ] || fail "$left temporary file(s) left behind: $(ls "$work/tmp" | head -3)"
echo "faults: $failures failure(s)"
[ "$failures" -eq 0 ]
