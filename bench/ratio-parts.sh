#!/usr/bin/env bash
# What parts cost the ratio mode: every part starts with fresh models and finds no match in the
# text of other parts. For each chosen corpus file, sorvik -4 with today's default plan, with parts
# of about each given size (-p N for N = input bytes / size, rounded up, and --piece-size of the
# same size, so that one long record is cut into pieces of that size as well) and as one part
# (--piece-size 0 --single-part): the size of the whole output, its cost against one part,
# the parts made, and compression and decompression wall times on the given threads. One run at a
# time; every restored file is compared with the input. Prints a Markdown table (progress on
# standard error).
#
# Usage: bench/ratio-parts.sh [--files a,b] [--sizes "4M 16M 64M"] [--threads N] CORPUS [BUILD]
#   CORPUS         folder of the corpus files
#   BUILD          build folder with bin/sorvik (default: build/ of this repository)
#   --files a,b    files of CORPUS (default: the strains, ESTs, miRNA hairpins, chr2R and the
#                  protein database: bact-staph-4strains.fa est-dmel-genbank.fa
#                  rna-mirbase-hairpin.fa euk-dmel-chr2R.fa prot-mmseqs-db.faa)
#   --sizes LIST   part sizes, with K, M or G (2^10, 2^20, 2^30; default "4M 16M 64M")
#   --threads N    -T of every run (default 8)
set -euo pipefail
export LC_ALL=C

usage() { echo "usage: bench/ratio-parts.sh [--files a,b] [--sizes \"4M 16M 64M\"] [--threads N] CORPUS [BUILD]" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
files="bact-staph-4strains.fa est-dmel-genbank.fa rna-mirbase-hairpin.fa euk-dmel-chr2R.fa prot-mmseqs-db.faa"
sizes="4M 16M 64M" threads=8 args=()
while [ $# -gt 0 ]; do
  case $1 in
    --files) [ $# -ge 2 ] || usage; files=${2//,/ }; shift 2 ;;
    --sizes) [ $# -ge 2 ] || usage; sizes=${2//,/ }; shift 2 ;;
    --threads) [ $# -ge 2 ] || usage; threads=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "ratio-parts.sh: unknown option $1" >&2; usage ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 1 ] && [ ${#args[@]} -le 2 ] || usage
corpus=$(realpath "${args[0]}")
build=$(realpath "${args[1]:-$repo/build}")
sorvik=$build/bin/sorvik
fail() { echo "ratio-parts.sh: $*" >&2; exit 2; }
[ -x "$sorvik" ] || fail "no program bin/sorvik in the build folder (build first)"
[[ $threads =~ ^[1-9][0-9]*$ ]] || fail "--threads takes a positive number"
for name in $files; do [ -f "$corpus/$name" ] || fail "no file $name in the corpus folder"; done
# bytes_of SIZE: 4M -> 4194304.
bytes_of() {
  case $1 in
    *[Kk]) echo $((${1%?} << 10)) ;;
    *[Mm]) echo $((${1%?} << 20)) ;;
    *[Gg]) echo $((${1%?} << 30)) ;;
    *) echo "$1" ;;
  esac
}
for size in $sizes; do
  [[ $size =~ ^[1-9][0-9]*[KkMmGg]?$ ]] || fail "part size $size: a number with K, M or G"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# seconds OUT COMMAND...: runs COMMAND with its output to OUT, prints its wall seconds; false
# when it fails.
seconds() {
  local start=$EPOCHREALTIME out=$1
  shift
  "$@" >"$out" || return 1
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }'
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
table=$work/table
: >"$table"
status=0
for name in $files; do
  in=$corpus/$name
  bytes=$(stat -L -c %s "$in")
  declare -A size=() parts=() ctime=() dtime=()
  plans=(default)
  for s in $sizes; do plans+=("$s"); done
  plans+=(one)
  for plan in "${plans[@]}"; do
    case $plan in
      default) opts=() ;;
      one) opts=(--piece-size 0 --single-part) ;;
      *)
        b=$(bytes_of "$plan") n=$(((bytes + b - 1) / b))
        [ "$n" -le 512 ] || n=512
        opts=(--piece-size "$plan" -p "$n")
        ;;
    esac
    echo "$name: -4 ${opts[*]}" >&2
    if ! ctime[$plan]=$(seconds "$work/x.svk" "$sorvik" -4 -T "$threads" -q -c "${opts[@]}" "$in") ||
      ! dtime[$plan]=$(seconds "$work/x.out" "$sorvik" -d -T "$threads" -q -c "$work/x.svk") ||
      ! cmp -s "$in" "$work/x.out"; then
      echo "ratio-parts.sh: $name: -4 ${opts[*]} FAILED" >&2
      size[$plan]=FAIL parts[$plan]=- ctime[$plan]=- dtime[$plan]=-
      status=1
      continue
    fi
    size[$plan]=$(stat -c %s "$work/x.svk")
    parts[$plan]=$("$sorvik" -l "$work/x.svk" | sed -n 's/.* record(s) in \([0-9]*\) part(s).*/\1/p' | head -n 1)
    rm -f "$work/x.svk" "$work/x.out"
  done
  for plan in "${plans[@]}"; do
    cost=-
    if [ "${size[$plan]}" != FAIL ] && [ "${size[one]}" != FAIL ]; then
      cost=$(awk -v a="${size[$plan]}" -v b="${size[one]}" 'BEGIN { printf "%+.2f%%", 100 * (a - b) / b }')
    fi
    label=$plan
    [ "$plan" = one ] && label="one part"
    [ "$plan" = default ] && label="default plan"
    printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$name" "$bytes" "$label" "${parts[$plan]}" "${size[$plan]}" \
      "$cost" "${ctime[$plan]}" "${dtime[$plan]}" >>"$table"
  done
  unset size parts ctime dtime
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "## sorvik -4 by part size, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit"
echo
echo "CPU: ${cpu:-unknown}, $(nproc) threads; load average $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end;"
echo "-T $threads, one run of each. A part size S: \`-p N --piece-size S\` for N = bytes / S rounded up."
echo "Cost: the size against one part (\`--piece-size 0 --single-part\`)."
echo
echo "| file | bytes | parts of | parts made | -4 bytes | cost vs one part | compress s | decompress s |"
echo "|---|---:|---|---:|---:|---:|---:|---:|"
cat "$table"
exit "$status"
