#!/usr/bin/env bash
# The golden footers of tests/golden: every build reads each committed file to its expected text
# (the input back byte for byte, the coded text, the listing, a record by name), and writes the
# same bytes again from its input, so that a change of a footer section's bytes shows here.
# Usage: golden_footer.sh SorvikC SorvikD   (SORVIK_CLI, SORVIK_FORGE_FOOTER name the programs)
set -u
source "$(dirname "$0")/lib/setup.bash"
sv=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}
golden=$tests/golden
cd "$golden" || exit 1

# FILE|INPUT|CODED TEXT|RECORD|HOW IT IS WRITTEN: the sorvik options, then "none" (as sorvik writes
# it now) or "read" (files of earlier releases, which every build reads).
while IFS='|' read -r file input coded record options rekind; do
  what=$file.svk
  "$sv" -l "$file.svk" > "$work/list" 2>&1 || fail "$what: listing"
  cmp -s "$work/list" "$file.list" || fail "$what: listing differs: $(diff "$file.list" "$work/list" | head -5)"
  "$sv" -d -c "$file.svk" > "$work/out" 2>"$work/err" || fail "$what: decoding: $(cat "$work/err")"
  cmp -s "$work/out" "$input" || fail "$what: sorvik does not restore $input"
  "$sv" -t "$file.svk" || fail "$what: testing"
  "$dec" -o "$work/out" "$file.svk" >/dev/null 2>"$work/err" || fail "$what: SorvikD: $(cat "$work/err")"
  cmp -s "$work/out" "$coded" || fail "$what: SorvikD does not restore $coded"
  "$dec" -i "$file.svk" | tail -1 | grep -qx 'Integrity footer: yes (XXH3-64 per part, record index\(, layout\)\?)' ||
    fail "$what: SorvikD -i: $("$dec" -i "$file.svk" 2>&1 | tail -1)"
  # A record by name, in its input lines: the index finds it, its part is decoded.
  "$sv" -d -c -r "$record" "$file.svk" > "$work/record" 2>"$work/err" || fail "$what: -r $record: $(cat "$work/err")"
  awk -v name="$record" '/^>/ { on = $1 == ">" name } on' "$input" | cmp -s - "$work/record" ||
    fail "$what: -r $record restores other text"

  [ "$rekind" = read ] && continue
  # shellcheck disable=SC2086
  "$sv" -q -c $options "$input" > "$work/new.svk" || fail "$what: encoding"
  cmp "$work/new.svk" "$file.svk" || fail "$what: written again, the bytes differ"
done <<'EOF'
records|names.fa|names.fa|chr2||none
pieces|pieces.fa|pieces.coded.fa|long|--piece-size 50|none
index-kind3|names.fa|names.fa|chr2||read
index-kind1|names.fa|names.fa|mt||read
index-kind2|names.fa|names.fa|chr2||read
layout|shaped.fa|shaped.coded.fa|s2||read
legacy-v2|names.fa|names.fa|chr1||read
EOF

# The legacy file's footer is of version 2, and what sorvik wrote for its input later (index-kind3)
# is of version 3, behind the same coded bytes.
version() { tail -c 32 "$1" | head -c 4 | od -An -tu4 --endian=little | tr -d ' '; }
coded_size() { echo $(($(wc -c < "$1") - $(tail -c 24 "$1" | head -c 8 | od -An -tu8 --endian=little))); }
[ "$(version legacy-v2.svk)" = 2 ] || fail "legacy-v2.svk: a footer of version $(version legacy-v2.svk)"
[ "$(version index-kind3.svk)" = 3 ] || fail "index-kind3.svk: a footer of version $(version index-kind3.svk)"
coded=$(coded_size legacy-v2.svk)
if [ "$(coded_size index-kind3.svk)" -ne "$coded" ] || ! cmp -s -n "$coded" legacy-v2.svk index-kind3.svk; then
  fail "the coded bytes of legacy-v2.svk and index-kind3.svk differ"
fi

[ "$failures" -eq 0 ] && echo "golden footers: all read and written as committed"
[ "$failures" -eq 0 ]
