#!/usr/bin/env bash
# Lookups beside the indexers people use today: for each chosen corpus file, sorvik (default
# compression) against bgzip + samtools faidx and pyfaidx, each on the bgzipped file and on the
# plain FASTA. From the command line: one record by name, one 1 kb region, 50 regions in one call
# (sorvik faidx, samtools faidx, pyfaidx's faidx). From Python: the same three and a loop over every
# record (sorvik.open, pyfaidx.Fasta, pysam.FastaFile), each timed from opening the file to its
# last base. Medians of the runs, one run at a time; sorvik's bases are compared with samtools'.
# Bench/lookup.sh measures sorvik's lookups against their targets; this script, against peers.
# Prints Markdown tables (progress on standard error).
#
# Usage: bench/lookup-peers.sh [--files a,b] [--runs N] [--loop-budget S] [--tsv FILE] CORPUS [BUILD]
#   CORPUS           folder of the corpus files
#   BUILD            build folder with bin/sorvik and python/ (default: build/ of this repository)
#   --files a,b      files of CORPUS (default: euk-human-chr20.fa prot-mmseqs-db.faa
#                    rna-mirbase-mature.fa est-dmel-genbank.fa: one chromosome and the files of
#                    many records)
#   --runs N         timed runs of each measurement (default 3)
#   --loop-budget S  a Python loop over every record that passes S seconds stops there, once, and
#                    its time is extrapolated from the records read (default 120)
#   --tsv FILE       also write one tab-separated line per file, interface, tool and task
# Needs samtools, bgzip (Debian: samtools tabix), python3-pyfaidx (with python3-biopython for
# bgzip) and python3-pysam; the Python module is built with -DSORVIK_PYTHON=ON.
set -euo pipefail
export LC_ALL=C

usage() { echo "usage: bench/lookup-peers.sh [--files a,b] [--runs N] [--loop-budget S] [--tsv FILE] CORPUS [BUILD]" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
files="euk-human-chr20.fa prot-mmseqs-db.faa rna-mirbase-mature.fa est-dmel-genbank.fa"
runs=3 budget=120 tsv="" args=()
while [ $# -gt 0 ]; do
  case $1 in
    --files) [ $# -ge 2 ] || usage; files=${2//,/ }; shift 2 ;;
    --runs) [ $# -ge 2 ] || usage; runs=$2; shift 2 ;;
    --loop-budget) [ $# -ge 2 ] || usage; budget=$2; shift 2 ;;
    --tsv) [ $# -ge 2 ] || usage; tsv=$2; shift 2 ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "lookup-peers.sh: unknown option $1" >&2; usage ;;
    *) args+=("$1"); shift ;;
  esac
done
[ ${#args[@]} -ge 1 ] && [ ${#args[@]} -le 2 ] || usage
corpus=$(realpath "${args[0]}")
build=$(realpath "${args[1]:-$repo/build}")
sorvik=$build/bin/sorvik
# CMake builds the module for the system's interpreter.
python=$(command -v /usr/bin/python3 || command -v python3)
fail() { echo "lookup-peers.sh: $*" >&2; exit 2; }
[ -x "$sorvik" ] || fail "no program bin/sorvik in the build folder (build first)"
[[ $runs =~ ^[1-9][0-9]*$ ]] || fail "--runs takes a positive number"
[[ $budget =~ ^[1-9][0-9]*$ ]] || fail "--loop-budget takes a positive number of seconds"
for tool in samtools bgzip faidx; do command -v "$tool" >/dev/null || fail "no $tool (Debian: samtools tabix python3-pyfaidx)"; done
PYTHONPATH=$build/python "$python" -c 'import sorvik, pyfaidx, pysam, Bio.bgzf' 2>/dev/null ||
  fail "needs the sorvik module in the build folder's python/, pyfaidx, pysam and Biopython"
for name in $files; do [ -f "$corpus/$name" ] || fail "no file $name in the corpus folder"; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rows=$work/rows
: >"$rows"

# clock FILE COMMAND...: COMMAND's wall seconds appended to FILE; its output goes to $work/out.
clock() {
  local file=$1 start
  shift
  start=$EPOCHREALTIME
  "$@" >"$work/out"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }' >>"$file"
}
median() { sort -g "$1" | awk '{ v[NR] = $1 } END { printf "%.6f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The bases of FASTA text, one line per record.
bases() { awk '/^>/ { if (NR > 1) print ""; next } { gsub(/\r/, ""); printf "%s", $0 } END { print "" }' "$1"; }

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
for name in $files; do
  d=$work/$name.d
  mkdir -p "$d"
  echo "$name: preparing (sorvik, bgzip -i, samtools faidx, pyfaidx)" >&2
  "$sorvik" -q -c "$corpus/$name" >"$d/f.svk"
  bgzip -c -i -I "$d/sam.fa.gz.gzi" "$corpus/$name" >"$d/sam.fa.gz"
  # Each tool has a name of its own, so that the indexes they write do not meet.
  ln -s sam.fa.gz "$d/pyf.fa.gz"
  ln -s "$corpus/$name" "$d/sam.fa"
  ln -s "$corpus/$name" "$d/pyf.fa"
  samtools faidx "$d/sam.fa.gz"
  samtools faidx "$d/sam.fa"
  "$python" -c 'import pyfaidx, sys; [pyfaidx.Fasta(p).close() for p in sys.argv[1:]]' "$d/pyf.fa" "$d/pyf.fa.gz"
  # The queries, from the index: the middle record; 1 kb in the middle of the longest record; 50
  # regions of up to 1 kb spread evenly over all the bases.
  awk -F'\t' '{ name[NR] = $1; len[NR] = $2; total += $2; if ($2 > len[best]) best = NR }
    END {
      print name[int((NR + 1) / 2)] > "'"$d/record"'"
      s = len[best] > 1000 ? int(len[best] / 2) - 499 : 1
      e = len[best] > 1000 ? s + 999 : len[best]
      print name[best] ":" s "-" e > "'"$d/region"'"
      r = 1; before = 0
      for (i = 0; i < 50; i++) {
        at = int((i + 0.5) * total / 50)
        while (before + len[r] <= at) { before += len[r]; r++ }
        s = at - before + 1
        if (s + 999 > len[r]) s = len[r] > 1000 ? len[r] - 999 : 1
        e = s + 999 > len[r] ? len[r] : s + 999
        print name[r] ":" s "-" e > "'"$d/regions"'"
      }
      print NR > "'"$d/count"'"
    }' "$d/sam.fa.fai"
  records=$(cat "$d/count")
  record=$(cat "$d/record") region=$(cat "$d/region")
  mapfile -t regions <"$d/regions"

  # Command line: the same lookups by each tool; sorvik's bases checked against samtools'.
  for task in record region regions50; do
    case $task in
      record) q=("$record") ;;
      region) q=("$region") ;;
      regions50) q=("${regions[@]}") ;;
    esac
    samtools faidx "$d/sam.fa.gz" "${q[@]}" >"$d/want"
    "$sorvik" faidx "$d/f.svk" "${q[@]}" >"$d/got"
    [ "$(bases "$d/got")" = "$(bases "$d/want")" ] || fail "$name: sorvik faidx's $task differs from samtools faidx"
    for tool in sorvik samtools-bgzip samtools-plain pyfaidx-bgzip pyfaidx-plain; do
      echo "$name: command line, $task, $tool" >&2
      : >"$d/t"
      for ((k = 0; k < runs; k++)); do
        case $tool in
          sorvik) clock "$d/t" "$sorvik" faidx "$d/f.svk" "${q[@]}" ;;
          samtools-bgzip) clock "$d/t" samtools faidx "$d/sam.fa.gz" "${q[@]}" ;;
          samtools-plain) clock "$d/t" samtools faidx "$d/sam.fa" "${q[@]}" ;;
          pyfaidx-bgzip) clock "$d/t" faidx "$d/pyf.fa.gz" "${q[@]}" ;;
          pyfaidx-plain) clock "$d/t" faidx "$d/pyf.fa" "${q[@]}" ;;
        esac
      done
      printf '%s\t%s\tcommand line\t%s\t%s\t%s\t%s\t\n' "$name" "$records" "$tool" "$task" "$(median "$d/t")" "$runs" >>"$rows"
    done
  done

  # Python: each measurement from opening the file to the last base, the bases compared across
  # the tools once.
  echo "$name: Python" >&2
  PYTHONPATH=$build/python "$python" - "$d" "$name" "$records" "$runs" "$budget" >>"$rows" <<'EOF'
import statistics, sys, time
import pyfaidx, pysam, sorvik
d, name, records, runs, budget = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
record = open(f"{d}/record").read().strip()
def parse(text):
    ref, _, span = text.rpartition(":")
    s, e = span.split("-")
    return ref, int(s), int(e)
region = parse(open(f"{d}/region").read().strip())
regions = [parse(line.strip()) for line in open(f"{d}/regions")]
openers = {
    "sorvik": lambda: sorvik.open(f"{d}/f.svk", threads=1),
    "pyfaidx-bgzip": lambda: pyfaidx.Fasta(f"{d}/pyf.fa.gz", as_raw=True),
    "pyfaidx-plain": lambda: pyfaidx.Fasta(f"{d}/pyf.fa", as_raw=True),
    "pysam-bgzip": lambda: pysam.FastaFile(f"{d}/sam.fa.gz"),
    "pysam-plain": lambda: pysam.FastaFile(f"{d}/sam.fa"),
}
def names(tool, f):
    return list(f.keys()) if tool.startswith("pyfaidx") else list(f.references)
def whole(tool, f, ref):
    return str(f[ref][:]) if tool.startswith("pyfaidx") else f.fetch(ref) if tool.startswith("pysam") else str(f[ref])
def span(tool, f, ref, s, e):
    # 1-based inclusive to each tool's own slicing (0-based, end excluded, for all three).
    return str(f[ref][s - 1:e]) if not tool.startswith("pysam") else f.fetch(ref, s - 1, e)
class OverBudget(Exception):
    pass
def task(tool, kind, deadline=None):
    f = openers[tool]()
    try:
        if kind == "record":
            return [whole(tool, f, record)]
        if kind == "region":
            return [span(tool, f, *region)]
        if kind == "regions50":
            return [span(tool, f, *r) for r in regions]
        out = []
        for i, ref in enumerate(names(tool, f)):
            out.append(whole(tool, f, ref))
            if deadline is not None and i % 16 == 15 and time.perf_counter() > deadline:
                raise OverBudget(i + 1)
        return out
    finally:
        f.close()
for kind in ("record", "region", "regions50", "loop"):
    differs = set()
    if kind != "loop":
        results = {tool: task(tool, kind) for tool in openers}
        # pysam and samtools faidx read the same index; a tool that gives other bases is named.
        differs = {tool for tool, got in results.items() if got != results["pysam-plain"]}
    for tool in openers:
        print(f"{name}: Python, {kind}, {tool}", file=sys.stderr)
        times, note = [], "other bases than pysam" if tool in differs else ""
        for _ in range(runs):
            t = time.perf_counter()
            try:
                task(tool, kind, t + budget if kind == "loop" else None)
            except OverBudget as stop:
                done = stop.args[0]
                elapsed = time.perf_counter() - t
                times = [elapsed * int(records) / done]
                note = f"stopped after {elapsed:.0f} s at {done} of {records} records; time extrapolated"
                break
            times.append(time.perf_counter() - t)
        print(f"{name}\t{records}\tPython\t{tool}\t{kind}\t{statistics.median(times):.6f}\t{len(times)}\t{note}")
EOF
  rm -rf "$d"
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

if [ -n "$tsv" ]; then
  {
    printf 'file\trecords\tinterface\ttool\ttask\tseconds\truns\tnote\n'
    cat "$rows"
  } >"$tsv"
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "## Lookups against samtools faidx and pyfaidx, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit"
echo
echo "CPU: ${cpu:-unknown}, $(nproc) threads; load average $load_start at the start, $load_end at the end;"
echo "medians of $runs runs, wall clock; $(samtools --version | head -n 1), pyfaidx $("$python" -c 'import pyfaidx; print(pyfaidx.__version__)'), pysam $("$python" -c 'import pysam; print(pysam.__version__)')."
echo "Sorvik: the default compression; Python: \`sorvik.open(path, threads=1)\`. record: the middle record by"
echo "name; region: 1 kb of the longest record; regions50: 50 regions of up to 1 kb in one call; loop: every"
echo "record by name, one after the other."
echo
awk -F'\t' '
  function show(s) { return s < 1 ? sprintf("%.3g ms", s * 1000) : sprintf("%.3g s", s) }
  {
    key = $1 SUBSEP $3 SUBSEP $5
    if (!(key in seen)) { seen[key] = 1; order[++n] = key; file[n] = $1; recs[n] = $2; iface[n] = $3; task[n] = $5 }
    t[key, $4] = show($6) ($8 ~ /^stopped/ ? " (~)" : $8 != "" ? " (!)" : "")
    if ($8 != "") notes = notes "\n- " $1 ", " $4 ": " $8
  }
  END {
    split("command line|Python", ifaces, "|")
    tools["command line"] = "sorvik samtools-bgzip samtools-plain pyfaidx-bgzip pyfaidx-plain"
    tools["Python"] = "sorvik pyfaidx-bgzip pyfaidx-plain pysam-bgzip pysam-plain"
    for (i = 1; i <= 2; i++) {
      m = split(tools[ifaces[i]], tl, " ")
      print "### " ifaces[i]
      print ""
      head = "| file | records | task |"; rule = "|---|---:|---|"
      for (j = 1; j <= m; j++) { head = head " " tl[j] " |"; rule = rule "---:|" }
      print head; print rule
      for (k = 1; k <= n; k++) {
        if (iface[k] != ifaces[i]) continue
        line = "| " file[k] " | " recs[k] " | " task[k] " |"
        for (j = 1; j <= m; j++) line = line " " ((order[k], tl[j]) in t ? t[order[k], tl[j]] : "-") " |"
        print line
      }
      print ""
    }
    if (notes != "") print "(~): extrapolated; (!): see the note." notes
  }
' "$rows"
