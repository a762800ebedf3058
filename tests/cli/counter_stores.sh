#!/usr/bin/env bash
# Counter storage: a compact store, a full table, a compact store that gives way to the full table
# part-way, and the automatic choice must give the same encoded bytes, and every encoded file
# must decode to the same text whichever storage the decoder takes. Multi-part runs included. The
# storage is forced through the runs' internal switch, which the switched_coder tool sets.
# Usage: bash counter_stores.sh PATH_TO_SorvikC PATH_TO_SorvikD   (run from tests/; SORVIK_SWITCHED_CODER names the tool)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash" "$@"
coder=${SORVIK_SWITCHED_CODER:?the switched_coder tool}
stores="full compact compact-then-full auto"

# A protein set large enough for the automatic choice to keep a bit per extra-symbol context, with
# low-complexity runs and repeated motifs, so that a context comes back while its first count waits.
"$py" -c '
import random
random.seed(18)
residues = "ACDEFGHIKLMNPQRSTVWYXBZ"
motif = "".join(random.choice(residues) for _ in range(40))
for r in range(60):
    seq = "".join(random.choice(residues) for _ in range(random.randint(200, 2600)))
    seq += "S" * random.randint(5, 40) + motif + "QP" * random.randint(3, 20)
    print(">prot%d some protein %d" % (r, r))
    for i in range(0, len(seq), 60): print(seq[i:i + 60])
' > "$work/proteins.faa"

# File and options: extra characters, both letter cases, proteins (large extra alphabet), many
# headers, and the real files, whose inputs fill a first compact store several times over.
cases="
fixtures/iupac.fa            -3
fixtures/mixed-case.fa       -2
fixtures/protein.faa         -2
WORK/proteins.faa            -2
WORK/proteins.faa            -3 -p 2
fixtures/many-records.fa     -1
fixtures/block-edges.fa      -3
data/vir-3genomes.fa         -1
data/vir-3genomes.fa         -2
data/vir-3genomes.fa         -3
data/vir-3genomes.fa         -2 -p 3
data/edge-crlf-genes.fa      -2
"

while read -r file options; do
  [ -n "$file" ] || continue
  name="$(basename "$file")$(echo "$options" | tr -d ' ')"
  case $file in WORK/*) file=$work/${file#WORK/} ;; *) file=$tests/$file ;; esac
  for store in $stores; do
    # shellcheck disable=SC2086
    if ! "$coder" encode --counter-store "$store" $options -o "$work/$name.$store.svk" "$file" >/dev/null 2>"$work/stderr"; then
      fail "$name, $store: encoding failed: $(head -c 300 "$work/stderr")"
    elif [ "$store" != full ] && ! cmp -s "$work/$name.full.svk" "$work/$name.$store.svk"; then
      fail "$name: $store and full tables encode differently: $(cmp "$work/$name.full.svk" "$work/$name.$store.svk" 2>&1)"
    fi
  done
  [ -f "$work/$name.full.svk" ] || continue
  for store in $stores; do
    if ! "$coder" decode --counter-store "$store" -o "$work/$name.$store.d" "$work/$name.full.svk" >/dev/null 2>"$work/stderr"; then
      fail "$name, $store: decoding failed: $(head -c 300 "$work/stderr")"
    elif [ "$store" != full ] && ! cmp -s "$work/$name.full.d" "$work/$name.$store.d"; then
      fail "$name: $store and full tables decode differently"
    fi
  done
  rm -f "$work/$name".*
done <<<"$cases"

[ "$failures" -eq 0 ] || exit 1
echo "counter stores: all agree"
