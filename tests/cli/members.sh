#!/usr/bin/env bash
# Encoded files one after the other ("members", as `sorvik -c a.fa b.fa` and `cat a.svk b.svk`
# make them): sorvik -d restores the concatenation of their texts, -t checks each, -l lists each,
# --records counts over the whole file and -r searches every member; SorvikD still refuses the
# bytes behind its coded data. Damage in any member, or bytes behind the last, fails the run and
# leaves no output.
# Usage: members.sh SorvikC SorvikD   (SORVIK_CLI names the sorvik program)
set -u
source "$(dirname "$0")/lib/setup.bash"
sv=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}
cd "$work" || exit 1

ten=$tests/fixtures/ten-records.fa
vir=$src/tests/data/vir-3genomes.fa
uneven=$tests/fixtures/uneven-lines.fa
crlf=$src/tests/data/edge-crlf-genes.fa
many=$tests/fixtures/many-records.fa

# The encoded forms: one part with the index, with the layout, without footer, several parts with
# and without footer (and with the layout), and SorvikC's own file.
"$sv" -c "$ten" > one.svk || fail "encode one"
"$sv" -c "$vir" > layout.svk || fail "encode layout"
"$sv" -c "$crlf" > crlf.svk || fail "encode crlf"
"$sv" -c --no-check "$uneven" > bare.svk || fail "encode bare"
"$sv" -c -p 3 "$vir" > parts.svk || fail "encode parts"
"$sv" -c -p 3 "$ten" > tenparts.svk || fail "encode parts without layout"
"$sv" -c -p 4 --no-check "$many" > bareparts.svk || fail "encode bare parts"
"$enc" -o sorvikc.svk "$ten" >/dev/null || fail "encode with SorvikC"
for f in one layout crlf bare parts tenparts bareparts sorvikc; do "$sv" -dc $f.svk > $f.txt || fail "decode $f"; done

# Round trips: the members' texts in order, -t, and one line per member in -l.
while read -r members; do
  name=${members// /+}
  : > "$name.svk"
  : > "$name.expect"
  for m in $members; do cat "$m.svk" >> "$name.svk"; cat "$m.txt" >> "$name.expect"; done
  count=$(wc -w <<< "$members")
  "$sv" -dc "$name.svk" > "$name.out" 2>err || fail "$name: -d: $(cat err)"
  cmp -s "$name.out" "$name.expect" || fail "$name: -d restores other text"
  # A named output takes the parts' text in place, member behind member; the parts of a member
  # with a footer and no layout need no temporary files.
  tmp=$TMPDIR
  [[ " $members " == *" bareparts "* || " $members " == *" parts "* ]] || tmp=$work/none
  TMPDIR=$tmp "$sv" -d -T 3 -o "$name.named" "$name.svk" 2>err || fail "$name: -d -o: $(cat err)"
  cmp -s "$name.named" "$name.expect" || fail "$name: -d -o restores other text"
  "$sv" -t "$name.svk" 2>err || fail "$name: -t: $(cat err)"
  "$sv" -l "$name.svk" > list 2>err || fail "$name: -l: $(cat err)"
  [ "$(grep -c '^member [0-9]*: ' list)" -eq "$count" ] || fail "$name: -l lists $count members: $(cat list)"
  "$dec" -o sorvikd.out "$name.svk" >/dev/null 2>&1 && fail "$name: SorvikD decodes bytes behind the coded data"
done <<'EOF'
one layout
bare bare
bare one parts
parts bareparts one
sorvikc layout bare
bareparts crlf
layout parts sorvikc bareparts
tenparts one tenparts
bare tenparts bareparts
EOF

# sorvik -c with several inputs writes them as members; the file and its name, decoded.
"$sv" -c "$ten" "$vir" > both.svk || fail "-c with two inputs"
cat "$ten" "$vir" > both.expect
cp both.svk both.fa.svk
"$sv" -d both.fa.svk 2>err || fail "-d both: $(cat err)"
cmp -s both.fa both.expect || fail "-d both: the inputs' text, byte for byte"
head -1 <("$sv" -l both.svk) | grep -qx "both.svk: 2 members, 13 record(s)" || fail "-l: $("$sv" -l both.svk | head -1)"
"$sv" -l both.svk | grep -q "^        11  gi|9626243|ref|NC_001416.1| " || fail "-l numbers records over the file"

# Record numbers count over the whole file; names are found in any member.
"$sv" -dc --records 9:11 both.svk > out 2>err || fail "--records 9:11: $(cat err)"
[ "$(grep -c '^>' out)" -eq 3 ] && head -1 out | grep -q '^>r09' && grep -q '^>gi|9626243' out ||
  fail "--records 9:11: $(grep '^>' out)"
"$sv" -dc -r r02 -r 'gi|56160436|ref|AC_000005.1|:1-10' both.svk > out 2>err || fail "-r over members: $(cat err)"
[ "$(grep -c '^>' out)" -eq 2 ] && tail -1 out | grep -qx "$(sed -n '/^>gi|56160436/{n;p;q}' "$vir" | cut -c1-10)" ||
  fail "-r over members: $(cat out)"
"$sv" -dc -r nosuch both.svk > out 2>err && fail "-r unknown name"
grep -q 'no record is named "nosuch"' err || fail "-r unknown name: $(cat err)"
cat bare.svk one.svk > noindex.svk
"$sv" -dc -r r01 noindex.svk > out 2>err && fail "-r with a member without index"
grep -q "member 1: the file has no record index" err || fail "-r without index: $(cat err)"

# Refusals: status 1, a message, and no output (an existing one keeps its content).
size_one=$(stat -c %s one.svk)
printf 'junk' | cat one.svk parts.svk - > garbage.svk
head -c -7 layout.svk | cat one.svk - > cut.svk
cp parts.svk flipped.svk
printf '\xff\xff' | dd of=flipped.svk bs=1 seek=300 conv=notrunc status=none
cat one.svk flipped.svk > damaged2.svk
cp bare.svk flipped1.svk
printf '\x55\x55' | dd of=flipped1.svk bs=1 seek=120 conv=notrunc status=none
cat flipped1.svk one.svk > damaged1.svk
cat one.svk bare.svk > barelast.svk
truncate -s -3 barelast.svk
while IFS='|' read -r file pattern; do
  for mode in -d -t; do
    cp "$file.svk" "x.svk"
    rm -f x
    "$sv" $mode x.svk > out 2>err && fail "$file $mode: accepted"
    grep -q -- "$pattern" err || fail "$file $mode: message: $(cat err)"
    [ -e x ] && fail "$file $mode: output left behind"
  done
  echo kept > x
  "$sv" -df x.svk 2>/dev/null && fail "$file -df: accepted"
  [ "$(cat x)" = kept ] || fail "$file -df: the existing output changed"
done <<EOF
garbage|member 2: the encoded file is damaged
cut|member 2: 
damaged2|member 2: 
damaged1|member 1: 
barelast|member 2: 
EOF
[ "$size_one" -gt 0 ] || fail "sizes"
[ -z "$(ls -A "$TMPDIR")" ] || fail "temporary files left: $(ls -A "$TMPDIR")"

[ "$failures" -eq 0 ] && echo "members: all cases passed"
[ "$failures" -eq 0 ]
