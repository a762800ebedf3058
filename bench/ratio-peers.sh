#!/usr/bin/env bash
# The ratio mode against the strongest general compressors: for every corpus file, the whole-file
# sizes of sorvik -3 and -4 (one thread) beside xz -9e, zstd -19 and --ultra -22 (both
# --long=31), brotli -q11 -w24, zpaq -m4 and -m5 (the archive's size) and bzip3 with its largest
# block; then compression and decompression speed (MB of input per second, wall clock) and peak
# resident memory of sorvik -4 and of every peer. Every tool runs on one thread, one run at a time;
# every restored file is compared with the input. Prints Markdown tables (progress on standard
# error).
#
# Usage: bench/ratio-peers.sh [--files a,b] [--peers LIST] [--jobs N] [--timeout S] [--tsv FILE] CORPUS [BUILD]
#   CORPUS         folder of the corpus files (.fa .faa .fna .fasta)
#   BUILD          build folder with bin/sorvik (default: build/ of this repository)
#   --files a,b    only these files of CORPUS
#   --peers LIST   peers to run, comma- or space-separated, from
#                  "xz zstd19 zstd22 brotli zpaq4 zpaq5 bzip3" (default: all; "" for none)
#   --jobs N       benchmark N files at the same time, largest first (default 1; more distorts
#                  the speeds on a busy machine, not the sizes)
#   --timeout S    stop a compression or decompression that passes S seconds; its cells say
#                  "timeout" (default 0: none)
#   --tsv FILE     also write one tab-separated line per file and tool
# Needs /usr/bin/time (Debian: time) and the peers (xz-utils zstd brotli zpaq bzip3).
set -euo pipefail
export LC_ALL=C

usage() { echo "usage: bench/ratio-peers.sh [--files a,b] [--peers LIST] [--jobs N] [--timeout S] [--tsv FILE] CORPUS [BUILD]" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
all_peers="xz zstd19 zstd22 brotli zpaq4 zpaq5 bzip3"
files="" peers=$all_peers tsv="" jobs=1 limit=0 args=()
while [ $# -gt 0 ]; do
  case $1 in
    --files) [ $# -ge 2 ] || usage; files=${2//,/ }; shift 2 ;;
    --peers) [ $# -ge 2 ] || usage; peers=${2//,/ }; shift 2 ;;
    --jobs) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
    --timeout) [ $# -ge 2 ] || usage; limit=$2; shift 2 ;;
    --tsv) [ $# -ge 2 ] || usage; tsv=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "ratio-peers.sh: unknown option $1" >&2; usage ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 1 ] && [ ${#args[@]} -le 2 ] || usage
corpus=$(realpath "${args[0]}")
build=$(realpath "${args[1]:-$repo/build}")
sorvik=$build/bin/sorvik
fail() { echo "ratio-peers.sh: $*" >&2; exit 2; }
[ -x "$sorvik" ] || fail "no program bin/sorvik in the build folder (build first)"
[[ $jobs =~ ^[1-9][0-9]*$ ]] || fail "--jobs takes a positive number"
[[ $limit =~ ^[0-9]+$ ]] || fail "--timeout takes a number of seconds"
[ -x /usr/bin/time ] || fail "/usr/bin/time is needed for the peak memory (Debian: time)"
for peer in $peers; do
  case $peer in
    xz | brotli | bzip3) command -v "$peer" >/dev/null || fail "no $peer" ;;
    zstd19 | zstd22) command -v zstd >/dev/null || fail "no zstd" ;;
    zpaq4 | zpaq5) command -v zpaq >/dev/null || fail "no zpaq" ;;
    *) fail "unknown peer $peer (from: $all_peers)" ;;
  esac
done
if [ -z "$files" ]; then
  files=$(shopt -s nullglob && cd "$corpus" && printf '%s\n' *.fa *.faa *.fna *.fasta | sort)
fi
[ -n "$files" ] || fail "no FASTA files in the corpus folder"
for name in $files; do [ -f "$corpus/$name" ] || fail "no file $name in the corpus folder"; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=$work/rows
: >"$rows"

# timed: runs "${cmd[@]}" in $cdir, standard input from $cin and output to $cout; sets $secs and
# $kib (peak resident KiB, from /usr/bin/time; the wall time from bash's microsecond clock, finer
# than time's 10 ms). False when the command fails.
timed() {
  local start=$EPOCHREALTIME stop=()
  [ "$limit" -gt 0 ] && stop=(timeout "$limit")
  rc=0
  (cd "$cdir" && "${stop[@]}" /usr/bin/time -o "$fw/time" -f '%e %M' "${cmd[@]}" <"$cin" >"$cout" 2>"$fw/err") || rc=$?
  [ "$rc" = 0 ] || return 1
  secs=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f", b - a }')
  read -r _ kib <"$fw/time"
}

# compress TOOL: the command that writes $in to $z (zpaq: its archive); decompress TOOL: $z to
# $out. Both set cmd, cin, cout and cdir for timed; $fw is the file's own folder.
compress() {
  cdir=$fw cin=$in cout=$z
  case $1 in
    sorvik3) cmd=("$sorvik" -3 -T 1 -q -c) ;;
    sorvik4) cmd=("$sorvik" -4 -T 1 -q -c) ;;
    xz) cmd=(xz -9e -T1 -c) ;;
    zstd19) cmd=(zstd -19 --long=31 -T1 -q -c) ;;
    zstd22) cmd=(zstd --ultra -22 --long=31 -T1 -q -c) ;;
    brotli) cmd=(brotli -q 11 -w 24 -c) ;;
    # zpaq keeps the name it is given: the input is added by its bare name from its own folder.
    zpaq4 | zpaq5) cdir=$(dirname "$in") cin=/dev/null cout=/dev/null cmd=(zpaq a "$z" "$(basename "$in")" "-m${1#zpaq}" -t1) ;;
    bzip3) cmd=(bzip3 -e -b 511 -j 1 -c) ;;
  esac
}
decompress() {
  cdir=$fw cin=$z cout=$out
  case $1 in
    sorvik4) cmd=("$sorvik" -d -T 1 -q -c) ;;
    xz) cmd=(xz -d -T1 -c) ;;
    zstd19 | zstd22) cmd=(zstd -d --long=31 -q -c) ;;
    brotli) cmd=(brotli -d -c) ;;
    zpaq4 | zpaq5) cdir=$fw/x cin=/dev/null cout=/dev/null out=$fw/x/$(basename "$in") cmd=(zpaq x "$z" -t1) ;;
    bzip3) cmd=(bzip3 -d -j 1 -c) ;;
  esac
}

started=$(date -u '+%Y-%m-%d %H:%M UTC')
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
# bench_file NAME: every tool on one file, in a folder of its own; its rows to $work/NAME.rows.
bench_file() {
  local name=$1 bytes tool z out cs ck ds dk size check secs kib rc
  fw=$work/$name.d
  mkdir -p "$fw/in" "$fw/x"
  bytes=$(stat -L -c %s "$corpus/$name")
  # A copy in a folder of its own, so that zpaq's archive names the file alone.
  in=$fw/in/$name
  cp -- "$corpus/$name" "$in"
  : >"$work/$name.rows"
  for tool in sorvik3 sorvik4 $peers; do
    echo "$name: $tool" >&2
    # zpaq adds .zpaq to an archive name without it.
    z=$fw/z.zpaq out=$fw/out
    cs=0 ck=0 ds=0 dk=0 size=0 check=ok
    compress "$tool"
    if timed; then
      cs=$secs ck=$kib size=$(stat -c %s "$z")
      # -3 is there for its size only.
      if [ "$tool" != sorvik3 ]; then
        decompress "$tool"
        if timed; then
          ds=$secs dk=$kib
          cmp -s "$in" "$out" || check=FAIL
        else
          check=FAIL
        fi
      fi
    else
      check=FAIL
    fi
    # timeout's status.
    [ "$check" = FAIL ] && [ "$rc" = 124 ] && check=timeout
    [ "$check" = ok ] || echo "ratio-peers.sh: $name: $tool: $check" >&2
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$bytes" "$tool" "$size" "$cs" "$ds" "$ck" "$dk" "$check" >>"$work/$name.rows"
    rm -f "$z" "$out" "$fw/x/$name"
  done
  rm -rf "$fw"
}

running=0
for name in $(for n in $files; do echo "$(stat -L -c %s "$corpus/$n") $n"; done | sort -rn | cut -d' ' -f2); do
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
for name in $files; do cat "$work/$name.rows"; done >"$rows"
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

if [ -n "$tsv" ]; then
  {
    printf 'file\tbytes\ttool\tencoded_bytes\tcompress_s\tdecompress_s\tcompress_peak_KiB\tdecompress_peak_KiB\tcheck\n'
    cat "$rows"
  } >"$tsv"
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "## sorvik -3 and -4 against general compressors, $started, commit $commit"
echo
echo "CPU: ${cpu:-unknown}, $(nproc) threads; load average $load_start at the start, $load_end at the end;"
echo "one run of each, one thread each (sorvik -T 1, xz -T1, zstd -T1, zpaq -t1, bzip3 -j 1); $jobs file(s) at a time."
echo "Sizes in bytes of the whole output (zpaq: its archive). MB/s: MB (10^6 bytes) of input per"
echo "second of wall time; MiB: peak resident memory (/usr/bin/time)."
echo
awk -F'\t' -v peers="$peers" '
  function label(t) {
    if (t == "sorvik3") return "sorvik -3"
    if (t == "sorvik4") return "sorvik -4"
    if (t == "xz") return "xz -9e"
    if (t == "zstd19") return "zstd -19 --long=31"
    if (t == "zstd22") return "zstd --ultra -22 --long=31"
    if (t == "brotli") return "brotli -q11 -w24"
    if (t == "zpaq4" || t == "zpaq5") return "zpaq -m" substr(t, 5)
    if (t == "bzip3") return "bzip3 -b 511"
    return t
  }
  function ok(f, t) { return ((f, t) in check) && check[f, t] == "ok" }
  function sz(f, t) { return ok(f, t) ? size[f, t] : ((f, t) in check) ? check[f, t] : "-" }
  function pct(a, b) { return b > 0 ? sprintf("%+.1f%%", 100 * (a - b) / b) : "-" }
  function rate(f, s) { return s > 0 ? sprintf("%.2f", bytes[f] / 1e6 / s) : "-" }
  function mib(k) { return sprintf("%.0f", k / 1024) }
  {
    if (!($1 in bytes)) { order[++n] = $1; bytes[$1] = $2; bytes["*"] += $2 }
    size[$1, $3] = $4; cs[$1, $3] = $5; ds[$1, $3] = $6; ck[$1, $3] = $7; dk[$1, $3] = $8; check[$1, $3] = $9
    if ($9 == "ok") { size["*", $3] += $4; cs["*", $3] += $5; ds["*", $3] += $6 } else bad[$3] = 1
    if ($7 > ck["*", $3]) ck["*", $3] = $7
    if ($8 > dk["*", $3]) dk["*", $3] = $8
  }
  END {
    np = split(peers, peer, " ")
    for (t in bad) for (k = 1; k <= n; k++) if (!ok(order[k], t)) check["*", t] = "FAIL"
    for (k = 1; k <= np; k++) if (!((peer[k] in bad))) check["*", peer[k]] = "ok"
    check["*", "sorvik3"] = ("sorvik3" in bad) ? "FAIL" : "ok"
    check["*", "sorvik4"] = ("sorvik4" in bad) ? "FAIL" : "ok"
    order[n + 1] = "*"
    print "| file | bytes | -3 | -4 | -4 vs -3 | best peer | -4 vs best peer | -4 compress MB/s, MiB | -4 decompress MB/s, MiB |"
    print "|---|---:|---:|---:|---:|---|---:|---:|---:|"
    for (k = 1; k <= n + (n > 1); k++) {
      f = order[k]
      best = ""
      for (p = 1; p <= np; p++) if (ok(f, peer[p]) && (best == "" || size[f, peer[p]] < size[f, best])) best = peer[p]
      line = "| " (f == "*" ? "**all files**" : f) " | " bytes[f] " | " sz(f, "sorvik3") " | " sz(f, "sorvik4") " | "
      line = line (ok(f, "sorvik3") && ok(f, "sorvik4") ? pct(size[f, "sorvik4"], size[f, "sorvik3"]) : "-") " | "
      line = line (best == "" ? "-" : label(best) " " size[f, best]) " | "
      line = line (best != "" && ok(f, "sorvik4") ? pct(size[f, "sorvik4"], size[f, best]) : "-") " | "
      line = line rate(f, cs[f, "sorvik4"]) ", " mib(ck[f, "sorvik4"]) " | " rate(f, ds[f, "sorvik4"]) ", " mib(dk[f, "sorvik4"]) " |"
      print line
    }
    if (np == 0) exit
    print ""
    print "### Every peer: sizes in bytes"
    print ""
    head = "| file | bytes | sorvik -4 |"; rule = "|---|---:|---:|"
    for (p = 1; p <= np; p++) { head = head " " label(peer[p]) " |"; rule = rule "---:|" }
    print head; print rule
    for (k = 1; k <= n + (n > 1); k++) {
      f = order[k]
      line = "| " (f == "*" ? "**all files**" : f) " | " bytes[f] " | " sz(f, "sorvik4") " |"
      for (p = 1; p <= np; p++) line = line " " sz(f, peer[p]) " |"
      print line
    }
    print ""
    print "### Every tool: compress / decompress MB/s, peak MiB compress / decompress (whole corpus: total time, largest peak)"
    print ""
    head = "| file | sorvik -4 |"; rule = "|---|---:|"
    for (p = 1; p <= np; p++) { head = head " " label(peer[p]) " |"; rule = rule "---:|" }
    print head; print rule
    for (k = 1; k <= n + (n > 1); k++) {
      f = order[k]
      line = "| " (f == "*" ? "**all files**" : f) " |"
      for (p = 0; p <= np; p++) {
        t = p == 0 ? "sorvik4" : peer[p]
        # A total over fewer files than the bytes counted would mislead.
        if (f == "*" && (t in bad)) line = line " - |"
        else line = line " " rate(f, cs[f, t]) " / " rate(f, ds[f, t]) ", " mib(ck[f, t]) " / " mib(dk[f, t]) " |"
      }
      print line
    }
  }
' "$rows"
if grep -q 'FAIL$' "$rows"; then exit 1; fi
