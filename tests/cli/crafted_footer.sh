#!/usr/bin/env bash
# Footers whose checksum was computed afresh over impossible sections (forge_footer): a record
# index or a layout section that states sizes its bytes cannot hold or its file cannot have. Every
# reader refuses them as damage with status 1, before allocating or writing what they ask for,
# and a failed write of a restored text ends the run at once.
# Usage: crafted_footer.sh SorvikC SorvikD   (SORVIK_CLI, SORVIK_FORGE_FOOTER name the programs)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
sv=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}
forge=${SORVIK_FORGE_FOOTER:?SORVIK_FORGE_FOOTER names the forge_footer tool}
cd "$work" || exit 1

# many.svk: 4000 records in 2 parts with an index of name hashes (kind 2, 14 bytes a record at
# most); shaped.svk: names with text hashes and a layout (empty lines, an uneven line).
"$py" -c '
import random
r = random.Random(1)
print("".join(">r%d desc\n%s\n" % (i, "".join(r.choice("ACGT") for _ in range(30))) for i in range(4000)), end="")
' > many.fa
printf '>a\nACGT\n\n\n>b\nAC\nGTA\n' > shaped.fa
"$sv" -q -p 2 many.fa && "$sv" -q shaped.fa || fail "encoding the fixtures"
shaped=$(wc -c < shaped.fa)
tera=$((1 << 40))

# Memory for the readers: a little more than they need, far less than the sizes forged below
# (not under AddressSanitizer, whose shadow memory needs a larger address space).
limit=
(ulimit -v 1000000 && "$sv" -V) >/dev/null 2>&1 && limit="ulimit -v 1000000;"

# NAME|SOURCE|SECTION EDITS: forged files, each refused by every reader below.
while IFS='|' read -r name source edits; do
  # shellcheck disable=SC2086
  "$forge" "$source" "$name.svk" $edits || { fail "$name: forging"; continue; }
  for reader in "$sv -l" "$sv -t" "$sv -d -c" "$dec -o out.fa"; do
    rm -f out.fa
    # At most 64 KiB of what a reader writes is kept: a reader that fails this test may write without end.
    timeout 60 bash -c "set -o pipefail; $limit $reader $name.svk | head -c 65536" >stdout 2>stderr
    status=$?
    [ "$status" -eq 1 ] || fail "$name: $reader: status $status, expected 1 ($(head -c 300 stderr))"
    cat stdout stderr | grep -q "damaged" || fail "$name: $reader: no damage named: $(head -c 300 stderr)"
    grep -qi "bad_alloc\|terminate" stderr && fail "$name: $reader: an uncaught exception"
    case $reader in *" -d -c") [ -s stdout ] && fail "$name: $reader: output before the refusal" ;; esac
  done
  # SorvikD -i shows the damage in its display (the format's status 0).
  "$dec" -i "$name.svk" 2>&1 | tail -1 | grep -q "^Integrity footer: damaged (it has a damaged" ||
    fail "$name: SorvikD -i does not show the damage"
done <<LIST
index-3gib|many.fa.svk|index payload=3221225472
layout-endless|shaped.fa.svk|layout size=0xffffffffffffffff varints=0,0,0,1,0,0,$tera
layout-prefix-past-size|shaped.fa.svk|layout size=3 varints=0,5,10,10,10,10,10,0,0
layout-line-past-text|shaped.fa.svk|layout size=2000 varints=0,0,0,1,0,2,1,1,1000
LIST

# A layout that asks for 2^40 empty lines behind the first record (in place of the fixture's two)
# and states the size they make: the write fails at once and ends the run (it used to go on
# working through the lines it could not write).
"$forge" shaped.fa.svk tera.svk layout size=$((tera + shaped - 2)) varints=0,0,0,1,0,0,$tera || fail "forging tera"
# The failed write reaches the library through a FILE over the C++ stream: repeated, since a
# cookie that reported the failure as -1 made glibc copy from past the buffer now and then.
for run in $(seq 30); do
  timeout 20 "$sv" -d -c tera.svk >/dev/full 2>stderr
  status=$?
  [ "$status" -eq 1 ] || { fail "tera: -d -c to a full device, run $run: status $status, expected 1"; break; }
  grep -q "No space left on device" stderr || { fail "tera: -d -c: no write error named: $(head -c 300 stderr)"; break; }
done
timeout 20 "$dec" -o /dev/full many.fa.svk 2>stderr
[ $? -eq 1 ] && grep -q "^fwrite: /dev/full: No space left on device" stderr || fail "SorvikD -o /dev/full"

# A damaged footer of a kind9 index or one changed byte: cases/crafted_footer.cases.

[ "$failures" -eq 0 ] || exit 1
echo "crafted_footer: all cases passed"
