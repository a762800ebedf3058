#!/usr/bin/env bash
# Known-answer vectors: every build must write the listed encoded files byte for byte and restore
# each one to the listed text.
# Usage: kat.sh SorvikC SorvikD   (SORVIK_KAT_DIR names the vectors' directory)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
kat=${SORVIK_KAT_DIR:-$tests/kat}
[ -f "$kat/MANIFEST.tsv" ] || { echo "no vectors in $kat"; exit 1; }
total=0
while IFS=$'\t' read -r input opts encoded _ esha rsha; do
  [ "$input" = input ] && continue
  total=$((total + 1))
  # shellcheck disable=SC2086
  if ! "$enc" $opts -o "$work/$encoded" "$kat/$input" >/dev/null 2>"$work/err"; then
    fail "encode $encoded: $(head -c 300 "$work/err")"; continue
  fi
  got=$(sha256sum < "$work/$encoded" | cut -d' ' -f1)
  if [ "$got" != "$esha" ]; then
    first=$(cmp "$work/$encoded" "$kat/$encoded" 2>&1 | head -1)
    fail "encode $encoded ($opts): bytes differ: $first"
  fi
  if ! "$dec" -o "$work/$encoded.d" "$kat/$encoded" >/dev/null 2>"$work/err"; then
    fail "decode $encoded: $(head -c 300 "$work/err")"; continue
  fi
  got=$(sha256sum < "$work/$encoded.d" | cut -d' ' -f1)
  [ "$got" = "$rsha" ] || fail "decode $encoded: restored text differs"
done < "$kat/MANIFEST.tsv"
echo "$total vectors, $failures failures"
[ "$failures" -eq 0 ]
