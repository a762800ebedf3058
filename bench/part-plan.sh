#!/usr/bin/env bash
# Prints what the sorvik command's default part plan costs against one part: per corpus file, per
# generated collection of similar records (bench/gen-collections.py) and per extra file,
# "file bytes one-part default cost% parts" (sizes of the whole .svk file, footer included).
#   bench/part-plan.sh build/bin/sorvik CORPUS_DIR [EXTRA_FILE]...
# Environment: JOBS (encodings at once, default 3), THREADS (-T of each, default 2), OPTIONS
# (added to every run, e.g. --no-check to leave the footer out).
set -euo pipefail
sv=$(realpath "$1") corpus=$(realpath "$2")
shift 2
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${JOBS:-3}
files=("$corpus"/*.fa "$corpus"/*.faa)
for kind in amplicons:euk-human-chr20.fa full16s:euk-human-chr20.fa reads:euk-human-chr20.fa \
  strains:bact-ecoli-mg1655.fa species:bact-ecoli-mg1655.fa; do
  python3 "$here/gen-collections.py" "${kind%%:*}" "$work/gen-${kind%%:*}.fa" "$corpus/${kind#*:}"
  files+=("$work/gen-${kind%%:*}.fa")
done
files+=("$@")
row() {
  local f=$1 one plan parts
  # shellcheck disable=SC2086
  one=$("$sv" -c -q -T "$THREADS" --single-part $OPTIONS "$f" | wc -c)
  # shellcheck disable=SC2086
  "$sv" -c -q -T "$THREADS" $OPTIONS "$f" > "$work/$(basename "$f").svk"
  plan=$(stat -c %s "$work/$(basename "$f").svk")
  parts=$("$sv" -l "$work/$(basename "$f").svk" | head -1 | sed -n 's/.* in \([0-9]*\) part(s).*/\1/p')
  rm -f "$work/$(basename "$f").svk"
  printf '%-26s %10s %9s %9s %+7.2f%% %5s\n' "$(basename "$f")" "$(stat -Lc %s "$f")" "$one" "$plan" \
    "$(echo "($plan - $one) * 100 / $one" | bc -l)" "$parts"
}
export -f row
export sv work THREADS=${THREADS:-2} OPTIONS=${OPTIONS:-}
printf '%-26s %10s %9s %9s %8s %5s\n' file bytes one-part default cost parts
printf '%s\n' "${files[@]}" | xargs -P "$jobs" -I{} bash -c 'row "$@"' _ {} | sort
