#!/usr/bin/env bash
# Known-answer vectors: every build must write the listed encoded files byte for byte and restore
# each one to the listed text.
# Usage: kat.sh SorvikC SorvikD   (SORVIK_KAT_DIR names the vectors' directory)
set -u
enc=$1 dec=$2
kat=${SORVIK_KAT_DIR:-kat}
[ -f "$kat/MANIFEST.tsv" ] || { echo "no vectors in $kat"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0 total=0
while IFS=$'\t' read -r input opts encoded bytes esha rsha; do
  [ "$input" = input ] && continue
  total=$((total + 1))
  # shellcheck disable=SC2086
  if ! "$enc" $opts -o "$work/$encoded" "$kat/$input" >/dev/null 2>"$work/err"; then
    echo "FAIL encode $encoded: $(head -c 300 "$work/err")"; failed=$((failed + 1)); continue
  fi
  got=$(sha256sum < "$work/$encoded" | cut -d' ' -f1)
  if [ "$got" != "$esha" ]; then
    first=$(cmp "$work/$encoded" "$kat/$encoded" 2>&1 | head -1)
    echo "FAIL encode $encoded ($opts): bytes differ: $first"; failed=$((failed + 1))
  fi
  if ! "$dec" -o "$work/$encoded.d" "$kat/$encoded" >/dev/null 2>"$work/err"; then
    echo "FAIL decode $encoded: $(head -c 300 "$work/err")"; failed=$((failed + 1)); continue
  fi
  got=$(sha256sum < "$work/$encoded.d" | cut -d' ' -f1)
  [ "$got" = "$rsha" ] || { echo "FAIL decode $encoded: restored text differs"; failed=$((failed + 1)); }
done < "$kat/MANIFEST.tsv"
echo "$((total)) vectors, $failed failures"
[ "$failed" -eq 0 ]
