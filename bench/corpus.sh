#!/usr/bin/env bash
# Corpus benchmark: round trips of every corpus file through SorvikC and SorvikD for each preset
# (the ratio mode -4, which they do not read, through sorvik -4 -T 1 and sorvik -d -T 1), beside gzip -9, bzip2 -9, xz -9 and zstd -19 on the same files in the same run. Prints a
# Markdown table (progress goes to standard error): size in bits per sequence character (the
# bytes of non-header lines that are not line feeds), compression and decompression speed in MB/s
# of input, and SorvikC's and SorvikD's peak memory. Every restored file is checked: Sorvik's
# against the normalised input (scripts/normalise.py), the peers' against the input itself.
#
# Usage: bench/corpus.sh [options] [CORPUS_DIR]      (default CORPUS_DIR: corpus/ in the repository,
#        filled by get-corpus.sh)
#   --build DIR       build directory with bin/SorvikC and bin/SorvikD (default: the repo's build/)
#   --enc PATH        SorvikC to run (default: DIR/bin/SorvikC)
#   --dec PATH        SorvikD to run (default: DIR/bin/SorvikD)
#   --sorvik PATH     sorvik to run for -4 (default: DIR/bin/sorvik)
#   --presets "LIST"  Sorvik presets, e.g. "-2" (default: "-1 -2 -3"; "-4" too)
#   --files "LIST"    file names inside the corpus (default: every .fa .faa .fna .fasta file)
#   --peers "LIST"    peers to run, from "gzip bzip2 xz zstd" (default: all; "" for none)
#   --repeat N        run each compression and decompression N times and keep the median (default 1)
#   --jobs N          benchmark N files at the same time (default 1; more distorts the speeds)
#   --tsv FILE        also write one line per file and tool, tab-separated
# Exit status 1 when a round trip fails (its row says FAIL).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build enc="" dec="" sv="" presets="-1 -2 -3" files="" peers="gzip bzip2 xz zstd"
repeat=1 jobs=1 tsv="" corpus=$repo/corpus
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --enc) enc=$2; shift 2 ;;
    --dec) dec=$2; shift 2 ;;
    --sorvik) sv=$2; shift 2 ;;
    --presets) presets=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --peers) peers=$2; shift 2 ;;
    --repeat) repeat=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --tsv) tsv=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "corpus.sh: unknown option $1" >&2; exit 2 ;;
    *) corpus=$1; shift ;;
  esac
done
enc=$(realpath "${enc:-$build/bin/SorvikC}")
dec=$(realpath "${dec:-$build/bin/SorvikD}")
corpus=$(realpath "$corpus")
sv=$(realpath "${sv:-$build/bin/sorvik}")
for tool in "$enc" "$dec"; do [ -x "$tool" ] || { echo "corpus.sh: no program $tool" >&2; exit 2; }; done
case " $presets " in
  *" -4 "*) [ -x "$sv" ] || { echo "corpus.sh: no program $sv (needed for -4)" >&2; exit 2; } ;;
esac
[ -x /usr/bin/time ] || { echo "corpus.sh: /usr/bin/time is needed for the peak memory" >&2; exit 2; }
for peer in $peers; do command -v "$peer" >/dev/null || { echo "corpus.sh: no $peer" >&2; exit 2; }; done
if [ -z "$files" ]; then
  files=$(shopt -s nullglob && cd "$corpus" && printf '%s\n' *.fa *.faa *.fna *.fasta | sort)
fi
[ -n "$files" ] || { echo "corpus.sh: no FASTA files in $corpus" >&2; exit 2; }
for name in $files; do [ -f "$corpus/$name" ] || { echo "corpus.sh: no file $corpus/$name" >&2; exit 2; }; done
py=$(python3 -c 'import sys; print(sys.executable)')

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# timed OUT_PREFIX COMMAND...: runs the command with standard input, output and error already
# redirected by the caller, $repeat times; leaves the median wall time in seconds (from bash's
# microsecond clock) in $best and the largest peak resident size in KiB in $peak. False when a
# run fails.
timed() {
  local prefix=$1 k start kib
  shift
  best="" peak=0
  : >"$prefix.times"
  for ((k = 0; k < repeat; k++)); do
    start=$EPOCHREALTIME
    /usr/bin/time -o "$prefix.time" -f %M "$@" || return 1
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }' >>"$prefix.times"
    kib=$(tail -n 1 "$prefix.time")
    [ "$kib" -gt "$peak" ] && peak=$kib
  done
  best=$(sort -n "$prefix.times" | awk '{ v[NR] = $1 } END { printf "%.6f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  return 0
}

# Peer command lines: compress (stdin to stdout) and decompress.
peer_compress() {
  case $1 in
    gzip) echo "gzip -9 -c" ;;
    bzip2) echo "bzip2 -9 -c" ;;
    xz) echo "xz -9 -T1 -c" ;;
    zstd) echo "zstd -19 -q -c" ;;
  esac
}
peer_option() {
  case $1 in zstd) echo "-19" ;; *) echo "-9" ;; esac
}

# bench_file NAME: every tool on one file; one TSV line per tool into $work/NAME.rows.
bench_file() {
  local name=$1 input=$corpus/$1 dir=$work/$1.d rows=$work/$1.rows
  local bytes seqchars preset tool option size cs cpeak ds dpeak check
  mkdir -p "$dir"
  : >"$rows"
  bytes=$(stat -c %s "$input")
  "$py" "$repo/scripts/normalise.py" "$input" "$dir/expected"
  # Non-header lines' bytes other than line feeds; the normalised text has the same ones.
  seqchars=$("$py" -c '
import sys
n = 0
with open(sys.argv[1], "rb") as f:
    for line in f:
        if not line.startswith(b">"):
            n += len(line) - 1
print(n)' "$dir/expected")
  for preset in $presets; do
    echo "  $name: Sorvik $preset" >&2
    check=ok size=0 cs=0 cpeak=0 ds=0 dpeak=0
    # SorvikC and SorvikD for the presets they know; sorvik, one thread, for the ratio mode, which
    # restores the input itself rather than its normalised form.
    local encode=("$enc" "$preset" -o "$dir/x.svk" "$input") decode=("$dec" -o "$dir/x.out" "$dir/x.svk") want=$dir/expected
    if [ "$preset" = -4 ]; then
      encode=("$sv" -4 -T 1 -q -f -o "$dir/x.svk" "$input") decode=("$sv" -d -T 1 -q -f -o "$dir/x.out" "$dir/x.svk") want=$input
    fi
    if timed "$dir/c" "${encode[@]}" </dev/null >/dev/null 2>"$dir/err"; then
      cs=$best cpeak=$peak size=$(stat -c %s "$dir/x.svk")
      if timed "$dir/d" "${decode[@]}" </dev/null >/dev/null 2>"$dir/err"; then
        ds=$best dpeak=$peak
        cmp -s "$want" "$dir/x.out" || check=FAIL
      else
        check=FAIL
      fi
    else
      check=FAIL
    fi
    [ "$check" = ok ] || echo "  $name: Sorvik $preset FAILED: $(head -c 300 "$dir/err")" >&2
    printf '%s\t%s\t%s\tsorvik\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$bytes" "$seqchars" "$preset" \
      "$size" "$cs" "$ds" "$cpeak" "$dpeak" "$check" "" >>"$rows"
    rm -f "$dir/x.svk" "$dir/x.out"
  done
  for tool in $peers; do
    echo "  $name: $tool" >&2
    option=$(peer_option "$tool") check=ok size=0 cs=0 cpeak=0 ds=0 dpeak=0
    # Each run opens its own output, so repetitions do not append to one another.
    if timed "$dir/c" sh -c 'exec $1 < "$2" > "$3"' _ "$(peer_compress "$tool")" "$input" "$dir/x.z" 2>"$dir/err"; then
      cs=$best cpeak=$peak size=$(stat -c %s "$dir/x.z")
      if timed "$dir/d" sh -c 'exec "$1" -d -c < "$2" > "$3"' _ "$tool" "$dir/x.z" "$dir/x.out" 2>"$dir/err"; then
        ds=$best dpeak=$peak
        cmp -s "$input" "$dir/x.out" || check=FAIL
      else
        check=FAIL
      fi
    else
      check=FAIL
    fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$bytes" "$seqchars" "$tool" "$option" \
      "$size" "$cs" "$ds" "$cpeak" "$dpeak" "$check" "" >>"$rows"
    rm -f "$dir/x.z" "$dir/x.out"
  done
  rm -rf "$dir"
}

started=$(date -u '+%Y-%m-%d %H:%M UTC')
load=$(cut -d' ' -f1-3 /proc/loadavg)
count=$(wc -w <<<"$files")
i=0 running=0
for name in $files; do
  i=$((i + 1))
  echo "[$i/$count] $name" >&2
  if [ "$jobs" -le 1 ]; then
    bench_file "$name"
  else
    bench_file "$name" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
  fi
done
wait

# The rows in file order, then the report.
rows=$work/all.rows
for name in $files; do cat "$work/$name.rows"; done >"$rows"
if [ -n "$tsv" ]; then
  {
    printf 'file\tbytes\tseq_chars\ttool\toption\tencoded_bytes\tcompress_s\tdecompress_s\tcompress_peak_KiB\tdecompress_peak_KiB\tcheck\n'
    cut -f1-11 "$rows"
  } >"$tsv"
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "Corpus benchmark, $started: $corpus, $count file(s); SorvikC $enc, repository at commit $commit"
echo "CPU: ${cpu:-unknown}, $(nproc) threads; load average at start $load, at end $(cut -d' ' -f1-3 /proc/loadavg); median of $repeat run(s); $jobs file(s) at a time"
echo
echo "bpc: bits per sequence character. MB/s: MB (10^6 bytes) of input per second of wall time,"
echo "compression / decompression. MiB: peak resident memory of SorvikC / SorvikD."
echo
awk -F'\t' -v peers="$peers" -v presets="$presets" '
  function add(f, k) {
    size[f, k] += $6; cs[f, k] += $7; ds[f, k] += $8
    if ($9 > cpeak[f, k]) cpeak[f, k] = $9
    if ($10 > dpeak[f, k]) dpeak[f, k] = $10
    if ($11 != "ok") bad[f, k] = 1
  }
  {
    if (!($1 in bytes)) { order[++nfiles] = $1; bytes["*"] += $2; chars["*"] += $3 }
    bytes[$1] = $2; chars[$1] = $3
    add($1, $4 " " $5); add("*", $4 " " $5)
    if ($11 != "ok") failed = 1
  }
  function bpc(f, k) { return (f, k) in bad ? "FAIL" : chars[f] > 0 ? sprintf("%.3f", size[f, k] * 8 / chars[f]) : "-" }
  function rate(f, s) { return s > 0 ? sprintf("%.1f", bytes[f] / 1e6 / s) : "-" }
  function mib(kib) { return sprintf("%.0f", kib / 1024) }
  # One table row per preset of file f ("*": all files); the peers fill the first one.
  function rows(f, label,    q, k, line, p, opt) {
    for (q = 1; q <= (npresets > 0 ? npresets : 1); q++) {
      line = q == 1 ? "| " label " | " sprintf("%.1f", bytes[f] / 1e6) " | " chars[f] " |" : "| | | |"
      if (npresets > 0) {
        k = "sorvik " preset[q]
        line = line " " preset[q] " | " bpc(f, k) " | " rate(f, cs[f, k]) " | " rate(f, ds[f, k]) " | " \
          mib(cpeak[f, k]) " / " mib(dpeak[f, k]) " |"
      } else {
        line = line " | | | | |"
      }
      for (p = 1; p <= npeers; p++) {
        opt = peer[p] == "zstd" ? "-19" : "-9"
        k = peer[p] " " opt
        line = line (q == 1 ? " " bpc(f, k) " (" rate(f, cs[f, k]) " / " rate(f, ds[f, k]) ") |" : " |")
      }
      print line
    }
  }
  END {
    npeers = split(peers, peer, " ")
    npresets = split(presets, preset, " ")
    header = "| file | MB | seq chars | preset | Sorvik bpc | c MB/s | d MB/s | MiB c / d |"
    rule = "|---|---:|---:|---|---:|---:|---:|---:|"
    for (p = 1; p <= npeers; p++) {
      header = header " " peer[p] " " (peer[p] == "zstd" ? "-19" : "-9") " bpc (c / d MB/s) |"
      rule = rule "---:|"
    }
    print header
    print rule
    for (f = 1; f <= nfiles; f++) rows(order[f], order[f])
    if (nfiles > 1) rows("*", "**all files**")
    exit failed
  }
' "$rows"
