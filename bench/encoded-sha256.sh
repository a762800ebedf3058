#!/usr/bin/env bash
# Prints the SHA-256 of the encoded file of every corpus file for every preset, and of a few
# multi-part runs, one line each: "<file> <options> <sha256>". Speed work must not change a line:
#   bench/encoded-sha256.sh SorvikC CORPUS_DIR > now.txt && diff bench/encoded-sha256.txt now.txt
# Environment: JOBS (parallel encodings, default 4).
set -euo pipefail
enc=$(realpath "$1") corpus=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${JOBS:-4}
list=()
for f in "$corpus"/*.fa "$corpus"/*.faa; do
  [ -f "$f" ] || continue
  for o in "-1" "-2" "-3"; do list+=("$(basename "$f")|$o"); done
done
for f in vir-3genomes.fa bact-staph-4strains.fa; do
  [ -f "$corpus/$f" ] && list+=("$f|-1 -p 0" "$f|-3 -p 2")
done
for f in vir-3genomes.fa bact-staph-4strains.fa rna-mirbase-mature.fa; do
  [ -f "$corpus/$f" ] && list+=("$f|-2 -p 3")
done
run() {
  local name=${1%%|*} opts=${1#*|}
  local out
  out="$work/$(echo "$name $opts" | tr ' /' '__').svk"
  # shellcheck disable=SC2086
  "$enc" $opts -o "$out" "$corpus/$name" >/dev/null
  echo "$name $opts $(sha256sum < "$out" | cut -d' ' -f1)"
  rm -f "$out"
}
export -f run
export enc corpus work
printf '%s\n' "${list[@]}" | xargs -P "$jobs" -I{} bash -c 'run "$@"' _ {} | sort
