# faidx_compare.bash - compares sorvik faidx with samtools faidx on the original FASTA, sourced by
# the faidx tests after setup.bash: same standard output, standard error and status.
# shellcheck disable=SC2154  # work, fail and sorvik come from the sourcing script

# compare FASTA ARGS...: samtools faidx FASTA ARGS against sorvik faidx FASTA.svk ARGS.
compare() {
  local fasta=$1 expected_status got_status
  shift
  (cd "$work" && samtools faidx "$fasta" "$@" >"$work/want.out" 2>"$work/want.err")
  expected_status=$?
  (cd "$work" && "$sorvik" faidx "$fasta.svk" "$@" >"$work/got.out" 2>"$work/got.err")
  got_status=$?
  if [ "$expected_status" != "$got_status" ]; then
    fail "$(basename "$fasta") $*: status $got_status, samtools $expected_status ($(head -c 200 "$work/got.err"))"
  elif ! cmp -s "$work/want.out" "$work/got.out"; then
    fail "$(basename "$fasta") $*: standard output differs from samtools'"
    diff "$work/want.out" "$work/got.out" | head -6
  elif ! cmp -s "$work/want.err" "$work/got.err"; then
    fail "$(basename "$fasta") $*: standard error differs from samtools'"
    diff "$work/want.err" "$work/got.err" | head -6
  fi
}

# regions_of FAI: a table of regions for every record of a .fai: whole, inside, across and beyond
# the end, with commas, open ends, a start of 0.
regions_of() {
  awk -F '\t' '{
    n = $1; l = $2
    print n; print n ":1-10"; print n ":5-"; print n ":" l; print n ":" (l > 5 ? l - 5 : 1) "-" (l + 10)
    print n ":" (l + 1); print n ":" (l + 1) "-" (l + 9); print n ":1,0-2,0"; print n ":0-3"; print n ":-7"
    print n ":3-2"; print "{" n "}:2-4"
  }' "$1"
}

# need_samtools: ends the script with a message when samtools is not installed.
need_samtools() {
  if ! command -v samtools >/dev/null 2>&1; then
    echo "SKIP: samtools is not installed (scripts/install-deps.sh test installs it)"
    exit 0
  fi
}
