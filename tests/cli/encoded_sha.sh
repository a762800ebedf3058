#!/usr/bin/env bash
# The encoded bytes are the format: the committed real files must encode to the SHA-256 recorded
# in bench/encoded-sha256.txt (which lists the whole corpus) for every preset and part layout.
set -euo pipefail
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
root=$src
checked=0
while read -r name rest; do
  sha=${rest##* } opts=${rest% *}
  [ -f "$root/tests/data/$name" ] || continue
  # shellcheck disable=SC2086
  "$enc" $opts -o "$work/out.svk" "$root/tests/data/$name" >/dev/null
  got=$(sha256sum < "$work/out.svk" | cut -d' ' -f1)
  [ "$got" = "$sha" ] || { fail "$name $opts: $got, recorded $sha"; exit 1; }
  checked=$((checked + 1))
done < "$root/bench/encoded-sha256.txt"
[ "$checked" -gt 0 ] || { echo "nothing checked"; exit 1; }
echo "$checked encodings match"
