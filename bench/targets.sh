#!/usr/bin/env bash
# Speed and memory of SorvikC and SorvikD on chosen files, one thread, beside bzip2 -9 in the same
# run: each repetition runs every tool once, one job at a time, so load changes hit all of them
# alike. Prints, per file and preset, the median wall time over the repetitions, the speed in MB/s
# of input, the ratio to bzip2 and the peak resident memory, with the load average at start and end.
#
# Usage: bench/targets.sh [options] FILE...
#   --build DIR       build directory with bin/SorvikC and bin/SorvikD (default: the repo's build/)
#   --enc PATH / --dec PATH   programs to run (default: DIR/bin/...)
#   --compare LABEL:ENC:DEC   also run these programs in every repetition, rows labelled LABEL
#                     (e.g. a build of an earlier commit; may be given more than once)
#   --presets "LIST"  (default: "-1 -2 -3")
#   --repeat N        repetitions, at least 3 (default 3)
#   --small N         also benchmark a N-byte head of the first FILE (whole records, cut at a '>')
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build enc="" dec="" presets="-1 -2 -3" repeat=3 small=0
files=() compare=()
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --enc) enc=$2; shift 2 ;;
    --dec) dec=$2; shift 2 ;;
    --presets) presets=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --compare) compare+=("$2"); shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "targets.sh: unknown option $1" >&2; exit 2 ;;
    *) files+=("$1"); shift ;;
  esac
done
[ "${#files[@]}" -gt 0 ] || { echo "targets.sh: no input files" >&2; exit 2; }
[ "$repeat" -ge 3 ] || { echo "targets.sh: --repeat must be at least 3" >&2; exit 2; }
sets=("${compare[@]}" "this:$(realpath "${enc:-$build/bin/SorvikC}"):$(realpath "${dec:-$build/bin/SorvikD}")")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$small" -gt 0 ]; then
  # The first records of the first file that fit in N bytes (at least one record, cut to N).
  python3 - "${files[0]}" "$small" "$work/small.fa" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read(int(sys.argv[2]))
cut = data.rfind(b"\n>")
data = data[:cut + 1] if cut > 0 else data
if not data.endswith(b"\n"):
    data += b"\n"
open(sys.argv[3], "wb").write(data)
EOF
  files+=("$work/small.fa")
fi

# run OUT COMMAND...: wall seconds and peak KiB of one run, appended to OUT as "seconds kib".
run() {
  local out=$1 start
  shift
  start=$EPOCHREALTIME
  /usr/bin/time -o "$work/time" -f %M "$@" || { echo "targets.sh: failed: $*" >&2; exit 1; }
  awk -v a="$start" -v b="$EPOCHREALTIME" -v k="$(tail -n 1 "$work/time")" 'BEGIN { printf "%.6f %s\n", b - a, k }' >>"$out"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak() { awk '$2 > m { m = $2 } END { print m }'; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) threads; median of $repeat"
printf '| file | MB | programs | preset | c ms | c MB/s | c / bzip2 | d ms | d MB/s | d / bzip2 -d | MiB c / d |\n'
printf '|---|---:|---|---|---:|---:|---:|---:|---:|---:|---:|\n'
for input in "${files[@]}"; do
  name=$(basename "$input")
  bytes=$(stat -c %s "$input")
  rm -f "$work"/*.t
  for ((k = 0; k < repeat; k++)); do
    run "$work/bz.c.t" sh -c 'bzip2 -9 -c < "$1" > "$2"' _ "$input" "$work/x.bz2"
    run "$work/bz.d.t" sh -c 'bzip2 -d -c < "$1" > /dev/null' _ "$work/x.bz2"
    for set in "${sets[@]}"; do
      IFS=: read -r label enc dec <<<"$set"
      for p in $presets; do
        run "$work/$label.$p.c.t" "$enc" -t 1 "$p" -o "$work/x.svk" "$input"
        run "$work/$label.$p.d.t" "$dec" -t 1 -o "$work/x.out" "$work/x.svk"
        rm -f "$work/x.svk" "$work/x.out"
      done
    done
  done
  bzc=$(median <"$work/bz.c.t") bzd=$(median <"$work/bz.d.t")
  for set in "${sets[@]}"; do
    label=${set%%:*}
    for p in $presets; do
      t=$work/$label.$p
      c=$(median <"$t.c.t") d=$(median <"$t.d.t")
      awk -v n="$name" -v b="$bytes" -v l="$label" -v p="$p" -v c="$c" -v d="$d" -v bc="$bzc" -v bd="$bzd" \
        -v mc="$(peak <"$t.c.t")" -v md="$(peak <"$t.d.t")" 'BEGIN {
        printf "| %s | %.3f | %s | %s | %.1f | %.1f | %.2fx | %.1f | %.1f | %.2fx | %.0f / %.0f |\n",
          n, b / 1e6, l, p, c * 1000, b / 1e6 / c, bc / c, d * 1000, b / 1e6 / d, bd / d, mc / 1024, md / 1024 }'
    done
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
