#!/usr/bin/env bash
# The dedicated block loops (indices ahead, storage decided per block, row sums) and the general
# ones (every step from the templates) must write the same bytes and restore the same text: on
# every known-answer vector, and on model texts that no preset gives.
# Usage: bash loop_forms.sh PATH_TO_SorvikC PATH_TO_SorvikD   (SORVIK_SWITCHED_CODER names the tool)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash" "$@"
tool=${SORVIK_SWITCHED_CODER:?the switched_coder tool}
kat=${SORVIK_KAT_DIR:-$tests/kat}

sha() { sha256sum < "$1" | cut -d' ' -f1; }

# Every vector: the general loops encode its bytes and decode its text.
vectors=0
while IFS=$'\t' read -r input opts encoded _ esha rsha; do
  [ "$input" = input ] && continue
  vectors=$((vectors + 1))
  # shellcheck disable=SC2086
  if ! "$tool" encode --general-loops $opts -o "$work/g.svk" "$kat/$input" 2>"$work/err"; then
    fail "$encoded: general encoding failed: $(head -c 300 "$work/err")"
  elif [ "$(sha "$work/g.svk")" != "$esha" ]; then
    fail "$encoded ($opts): the general loops encode other bytes: $(cmp "$work/g.svk" "$kat/$encoded" 2>&1 | head -1)"
  fi
  if ! "$tool" decode --general-loops -o "$work/g.d" "$kat/$encoded" 2>"$work/err"; then
    fail "$encoded: general decoding failed: $(head -c 300 "$work/err")"
  elif [ "$(sha "$work/g.d")" != "$rsha" ]; then
    fail "$encoded: the general loops restore other text"
  fi
done < "$kat/MANIFEST.tsv"
[ "$vectors" -gt 0 ] || fail "no vectors in $kat"

# Long runs of one case: more than 65535 case bits in the all-lower and the all-upper context, so
# that the case counters halve in the dedicated loops, with N runs and short switches between.
"$py" -c '
import random
random.seed(26)
def bases(n): return "".join(random.choice("ACGT") for _ in range(n))
seq = bases(70000).lower() + bases(70000) + "N" * 50
seq += "".join(bases(random.randint(1, 30)).lower() + bases(random.randint(1, 30)) for _ in range(500))
seq += bases(66000).lower() + "ACGTTGCA"
for r in range(2):
    print(">case%d" % r)
    for i in range(0, len(seq), 70): print(seq[i:i + 70])
' > "$work/case-runs.fa"

# Model texts: small and large orders (16-, 8-, 4- and 2-bit counters), alpha with several
# denominators (0 included), limits of 0 ("last symbol"), learning and inverted repeats in every
# combination, block sizes below, at and above the history margin (20), and a template that is
# not 1..k (the general loops on both sides; alone, since with other models the programs would
# disagree on where its index is rebuilt, docs/format.md section 8).
models=(
  "-c 1:2 1/1 65535 0 0 -bs 1"
  "-c 1:5 3/7 0 1 1 -c 1:11 1/2 255 1 1 -bs 40"
  "-c 1:16 1/50 3 1 1 -c 1:12 1/3 100 0 1 -c 1:15 1/9 15 1 0 -bs 20"
  "-c 1:14 1/16 15 1 0 -c 1:3 2/1 65535 1 1 -c 1:9 1/1 2047 0 0 -c 1:6 5/0 0 1 1 -bs 21"
  "-c 1:10 1/1 0 0 1 -c 1:4 1/1 7 1 1 -bs 300"
  "-c 1,3,5:7 1/1 255 1 1 -bs 64"
)
inputs="fixtures/mixed-case.fa fixtures/iupac.fa fixtures/protein.faa fixtures/block-edges.fa fixtures/n-runs.fa
data/vir-3genomes.fa WORK/case-runs.fa"

for file in $inputs; do
  case $file in WORK/*) file=$work/${file#WORK/} ;; *) file=$tests/$file ;; esac
  name=$(basename "$file")
  # The text to restore, from the programs and a preset.
  "$enc" -2 -o "$work/ref.svk" "$file" >/dev/null && "$dec" -o "$work/ref.d" "$work/ref.svk" >/dev/null ||
    { fail "$name: the programs' round trip failed"; continue; }
  if [ "$file" = "$work/case-runs.fa" ]; then
    "$tool" encode --general-loops -2 -o "$work/g.svk" "$file" && cmp -s "$work/g.svk" "$work/ref.svk" ||
      fail "$name: the loop forms encode the case runs differently at -2"
    "$tool" decode --general-loops -o "$work/g.d" "$work/ref.svk" && cmp -s "$work/g.d" "$work/ref.d" ||
      fail "$name: the general loops restore the case runs differently at -2"
  fi
  for i in "${!models[@]}"; do
    text=${models[$i]}
    parts=1
    [ $((i % 2)) -eq 1 ] && parts=2
    for store in auto compact; do
      if ! "$tool" encode --counter-store $store --model "$text" -p $parts -o "$work/s.svk" "$file" 2>"$work/err" ||
         ! "$tool" encode --counter-store $store --general-loops --model "$text" -p $parts -o "$work/g.svk" "$file" 2>>"$work/err"; then
        fail "$name, \"$text\", $store: encoding failed: $(head -c 300 "$work/err")"
        continue
      fi
      cmp -s "$work/s.svk" "$work/g.svk" ||
        fail "$name, \"$text\", $store: the loop forms encode differently: $(cmp "$work/s.svk" "$work/g.svk" 2>&1)"
      for form in "" --general-loops; do
        if ! "$tool" decode --counter-store $store $form -o "$work/s.d" "$work/s.svk" 2>"$work/err"; then
          fail "$name, \"$text\", $store $form: decoding failed: $(head -c 300 "$work/err")"
        elif ! cmp -s "$work/s.d" "$work/ref.d"; then
          fail "$name, \"$text\", $store $form: the restored text differs"
        fi
      done
    done
  done
done

[ "$failures" -eq 0 ] || exit 1
echo "loop forms: $vectors vectors and ${#models[@]} model texts agree"
