#!/usr/bin/env bash
# Lookups: measures sorvik's record and region lookups beside bgzip + samtools faidx on the same
# files, on this machine in one run, and prints a Markdown table of today's figures against the
# targets, then the sizes per corpus file.
# Usage: bench/lookup.sh   (from anywhere; needs samtools and bgzip, Debian: samtools tabix)
# Environment:
#   SORVIK     the sorvik program (default: build/bin/sorvik of this tree)
#   CORPUS     the corpus folder (default: corpus beside this tree; bash ../shared/corpus/get-corpus.sh
#              DIR makes it)
#   RUNS       timed runs of each measurement, medians reported (default 5)
#   BUDGET     seconds after which a measurement stops at the end of a round (default 120, at least
#              one round): slow lookups get fewer runs, and the table says how many
#   FAST_OPTS  the compression option for small pieces (fast lookups); measured only if sorvik
#              accepts it (default "--piece-size 256K")
#   SAMPLE     record names checked per corpus file (default 200)
#   PYTHON_MODULE  folder of the built Python module (default: build/python of this tree)
#   PYTHON     the interpreter it was built for (default /usr/bin/python3, which CMake prefers)
# Timed runs of sorvik and of samtools take turns, so that a change in the machine's load falls
# on both.
set -euo pipefail
export LC_ALL=C

FAST_OPTS=${FAST_OPTS---piece-size 256K}
repo=$(cd "$(dirname "$0")/.." && pwd)
SORVIK=${SORVIK:-$repo/build/bin/sorvik}
CORPUS=${CORPUS:-$repo/../corpus}
RUNS=${RUNS:-5}
BUDGET=${BUDGET:-120}
SAMPLE=${SAMPLE:-200}
PYTHON_MODULE=${PYTHON_MODULE:-$repo/build/python}
PYTHON=${PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}
read -ra fast_opts <<<"$FAST_OPTS"

# The targets, one per row (edit here when the issue's figures change).
TARGET_FOUND="every corpus file"
TARGET_REGION="at most 1/4 of a whole-file decode on one thread"
TARGET_FAST="at most 50 ms on a calm machine"
TARGET_MANY="at most 2x one region's time"
TARGET_PYTHON="at most 2x one decode of the file"
TARGET_THREADS="at least 2.5x one thread, size within 1%"
TARGET_SIZE="still below 1x with the fast-lookup option"
TARGET_FIXED="a few ms"

fail() { echo "lookup.sh: $*" >&2; exit 1; }
[ -x "$SORVIK" ] || fail "no sorvik program at $SORVIK (build first, or set SORVIK)"
command -v samtools >/dev/null && command -v bgzip >/dev/null ||
  fail "needs samtools and bgzip (Debian: apt-get install samtools tabix)"
[ -d "$CORPUS" ] || fail "no corpus at $CORPUS (bash ../shared/corpus/get-corpus.sh $CORPUS)"
chr20=$CORPUS/euk-human-chr20.fa
asm=$CORPUS/asm-454-contigs.fa
[ -f "$chr20" ] && [ -f "$asm" ] || fail "the corpus lacks euk-human-chr20.fa or asm-454-contigs.fa"

OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT
table=$OUT/table.md
notes=$OUT/notes.md
: >"$table"
: >"$notes"

# row N WHAT TODAY TARGET: one line of the table.
row() { printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4" >>"$table"; }
note() { printf -- '- %s\n' "$*" >>"$notes"; }

# clock FILE COMMAND...: runs COMMAND (its standard output discarded) and appends its wall-clock
# seconds to FILE.
clock() {
  local file=$1 start
  shift
  start=$EPOCHREALTIME
  "$@" >/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.6f\n", b - a }' >>"$file"
}

# rounds NAME...: runs the functions NAME in turn, RUNS rounds or until BUDGET seconds have passed
# at the end of a round; the times go to $OUT/t.NAME.
rounds() {
  local start=$SECONDS r name
  for name in "$@"; do : >"$OUT/t.$name"; done
  for ((r = 0; r < RUNS; r++)); do
    for name in "$@"; do clock "$OUT/t.$name" "$name"; done
    ((SECONDS - start < BUDGET)) || break
  done
}
median() { sort -g "$OUT/t.$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
count() { wc -l <"$OUT/t.$1" | tr -d ' '; }
# seconds S: S in ms or s, three figures.
seconds() { awk -v s="$1" 'BEGIN { if (s < 1) printf "%.3g ms", s * 1000; else printf "%.3g s", s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3g", a / b }'; }
# runs NAME: "(n runs)" when fewer than RUNS ran.
runs() { plural_runs "$(count "$1")"; }
plural_runs() { [ "$1" -ge "$RUNS" ] && echo "" || { [ "$1" = 1 ] && echo " (1 run)" || echo " ($1 runs)"; }; }
# bases FILE: the sequence characters of a FASTA stream, headers and line ends left out.
bases() { grep -v '^>' "$1" | tr -d '\r\n'; }
first_name() { head -n 1 "$1" | sed 's/^>//' | awk '{ print $1 }'; }

# The probes: is there a "sorvik faidx", and does sorvik take the fast-lookup option?
mkdir "$OUT/probe"
printf '>p1\nACGT\n>p2 second\nGGCCA\nTT\n' >"$OUT/probe/p.fa"
"$SORVIK" -q -c "$OUT/probe/p.fa" >"$OUT/probe/p.svk"
have_faidx=0
if (cd "$OUT/probe" && "$SORVIK" faidx p.svk p2 </dev/null 2>/dev/null) >"$OUT/probe/out" &&
  [ "$(bases "$OUT/probe/out")" = GGCCATT ]; then
  have_faidx=1
fi
have_fast=0
if [ ${#fast_opts[@]} -gt 0 ] && "$SORVIK" -q -c "${fast_opts[@]}" "$OUT/probe/p.fa" >/dev/null 2>&1; then
  have_fast=1
fi
if [ "$have_faidx" = 1 ]; then
  note "lookups by \`sorvik faidx FILE.svk NAME...\`"
else
  note "no \`sorvik faidx\` in this build: lookups by \`sorvik -dc -r NAME\`"
fi
[ "$have_fast" = 1 ] && note "fast-lookup option: \`$FAST_OPTS\`" ||
  note "fast-lookup option \`$FAST_OPTS\` not accepted by this build: rows 3 and the fast columns not measured"

# lookup FILE.svk REGION...: the regions to standard output, by faidx where there is one.
lookup() {
  local svk=$1 region args=()
  shift
  if [ "$have_faidx" = 1 ]; then
    "$SORVIK" faidx "$svk" "$@"
  else
    for region in "$@"; do args+=(-r "$region"); done
    "$SORVIK" -dc -T 1 "${args[@]}" "$svk"
  fi
}

echo "preparing: compressing the corpus (sorvik default$([ "$have_fast" = 1 ] && echo " and $FAST_OPTS"), bgzip -i, samtools faidx)" >&2
files=()
for path in "$CORPUS"/*.fa "$CORPUS"/*.faa; do [ -f "$path" ] && files+=("$path"); done
[ ${#files[@]} -gt 0 ] || fail "no .fa or .faa files in $CORPUS"
for path in "${files[@]}"; do
  base=$(basename "$path")
  "$SORVIK" -q -c "$path" >"$OUT/$base.svk"
  [ "$have_fast" = 1 ] && "$SORVIK" -q -c "${fast_opts[@]}" "$path" >"$OUT/$base.fast.svk"
  bgzip -c -i -I "$OUT/$base.gz.gzi" "$path" >"$OUT/$base.gz"
  samtools faidx "$OUT/$base.gz" 2>"$OUT/$base.faidx.err" || true
done

# Row 1: every record found by name.
echo "row 1: names of every corpus file" >&2
found_files=0
for path in "${files[@]}"; do
  base=$(basename "$path")
  svk=$OUT/$base.svk
  grep '^>' "$path" | sed 's/^>//' | awk '{ print $1 }' >"$OUT/names.all"
  sort "$OUT/names.all" | uniq -d >"$OUT/names.dup"
  awk -v n="$SAMPLE" 'NR == FNR { total = FNR; next } { if (total <= n || int((FNR - 1) * n / total) != int(FNR * n / total)) print }' \
    "$OUT/names.all" "$OUT/names.all" >"$OUT/names.sample"
  "$SORVIK" -l "$svk" 2>/dev/null | awk '$1 == "record" && $2 == "name" { on = 1; next } on && $1 ~ /^[0-9]+$/ { print $2; next } { on = 0 }' \
    >"$OUT/names.listed" || true
  sampled=$(wc -l <"$OUT/names.sample")
  listed=$(grep -cxFf "$OUT/names.listed" "$OUT/names.sample" || true)
  listed=${listed:-0}
  # The reference: samtools faidx of the same records (or the original itself where samtools could
  # not index it), one record per line.
  : >"$OUT/truth"
  while IFS= read -r name; do
    if [ -f "$OUT/$base.gz.fai" ]; then
      samtools faidx "$OUT/$base.gz" "$name" 2>/dev/null >"$OUT/rec" || echo "-no reference-" >"$OUT/rec"
    else
      awk -v n="$name" '/^>/ { on = (substr($1, 2) == n); next } on' "$path" >"$OUT/rec"
    fi
    bases "$OUT/rec" >>"$OUT/truth"
    echo >>"$OUT/truth"
  done <"$OUT/names.sample"
  # Every sampled name in one call; where that fails, name by name, to count the ones found.
  mapfile -t sample <"$OUT/names.sample"
  fetched=0
  if lookup "$svk" "${sample[@]}" 2>"$OUT/err" >"$OUT/got"; then
    awk '/^>/ { if (NR > 1) print ""; next } { gsub(/[\r\n]/, ""); printf "%s", $0 } END { print "" }' "$OUT/got" >"$OUT/got.lines"
    fetched=$(paste -d '\t' "$OUT/truth" "$OUT/got.lines" | awk -F '\t' '$1 == $2 { n++ } END { print n + 0 }')
  else
    i=0
    while IFS= read -r want; do
      if lookup "$svk" "${sample[i]}" 2>>"$OUT/err" >"$OUT/got" && [ "$(bases "$OUT/got")" = "$want" ]; then
        fetched=$((fetched + 1))
      fi
      i=$((i + 1))
    done <"$OUT/truth"
  fi
  why=""
  [ -s "$OUT/names.dup" ] && why="; $(wc -l <"$OUT/names.dup") names shared by several records"
  [ "$fetched" -lt "$sampled" ] && [ -s "$OUT/err" ] && why="$why; sorvik: $(head -n 1 "$OUT/err" | sed 's/^sorvik: [^:]*: //')"
  [ "$fetched" = "$sampled" ] && [ "$listed" = "$sampled" ] && found_files=$((found_files + 1))
  echo "| $base | $(wc -l <"$OUT/names.all") | $sampled | $listed | $fetched | ${why#; } |" >>"$OUT/found.md"
done
row 1 "corpus files where every sampled name (up to $SAMPLE a file) is listed by \`sorvik -l\` and fetched with its bases" \
  "$found_files / ${#files[@]}" "$TARGET_FOUND"

# Rows 2 to 4: regions of chr20.
echo "rows 2-4: regions of chr20" >&2
c20=$OUT/$(basename "$chr20")
name20=$(first_name "$chr20")
len20=$(awk -v n="$name20" '$1 == n { print $2 }' "$c20.gz.fai")
[ -n "$len20" ] || fail "samtools faidx could not index $chr20"
mid=$((len20 / 2))
region="$name20:$((mid + 1))-$((mid + 1000))"
samtools faidx "$c20.gz" "$region" >"$OUT/region.want"
for kind in "" .fast; do
  [ -z "$kind" ] || [ "$have_fast" = 1 ] || continue
  lookup "$c20$kind.svk" "$region" >"$OUT/region.got"
  [ "$(bases "$OUT/region.got")" = "$(bases "$OUT/region.want")" ] || fail "sorvik's $region of $c20$kind.svk differs from samtools faidx"
done
region_default() { lookup "$c20.svk" "$region"; }
region_fast() { lookup "$c20.fast.svk" "$region"; }
region_samtools() { samtools faidx "$c20.gz" "$region"; }
whole_default() { "$SORVIK" -dc -T 1 "$c20.svk"; }
if [ "$have_fast" = 1 ]; then
  rounds region_default region_samtools region_fast whole_default
else
  rounds region_default region_samtools whole_default
fi
row 2 "one 1 kb region ($region) of chr20, default pieces, one thread; vs whole decode (-T 1) and samtools faidx on bgzip" \
  "$(seconds "$(median region_default)")$(runs region_default); whole decode $(seconds "$(median whole_default)"); samtools faidx $(seconds "$(median region_samtools)")" \
  "$TARGET_REGION"
if [ "$have_fast" = 1 ]; then
  row 3 "the same region with \`$FAST_OPTS\`" \
    "$(seconds "$(median region_fast)")$(runs region_fast); samtools faidx $(seconds "$(median region_samtools)")" "$TARGET_FAST"
else
  row 3 "the same region with \`$FAST_OPTS\`" "not measured: option not accepted" "$TARGET_FAST"
fi

# Row 4: 50 regions spread over chr20 (fixed positions), in one call.
mapfile -t regions < <(awk -v n="$name20" -v len="$len20" 'BEGIN { srand(20); for (i = 0; i < 50; i++) { s = int(rand() * (len - 1000)) + 1; print n ":" s "-" s + 999 } }')
many() {
  local svk=$1 r
  if [ "$have_faidx" = 1 ]; then
    "$SORVIK" faidx "$svk" "${regions[@]}"
  else
    local args=()
    for r in "${regions[@]}"; do args+=(-r "$r"); done
    "$SORVIK" -dc "${args[@]}" "$svk"
  fi
}
many_default() { many "$c20.svk"; }
many_fast() { many "$c20.fast.svk"; }
many_samtools() { samtools faidx "$c20.gz" "${regions[@]}"; }
many_default >"$OUT/many.got"
many_samtools >"$OUT/many.want"
[ "$(bases "$OUT/many.got")" = "$(bases "$OUT/many.want")" ] || fail "sorvik's 50 regions of chr20 differ from samtools faidx"
how=$([ "$have_faidx" = 1 ] && echo "one \`sorvik faidx\` call" || echo "one \`sorvik -dc\` call with 50 \`-r\`")
if [ "$have_fast" = 1 ]; then
  rounds many_default many_samtools many_fast
  fast_many="; \`$FAST_OPTS\` $(seconds "$(median many_fast)")$(runs many_fast) (one region $(seconds "$(median region_fast)"))"
else
  rounds many_default many_samtools
  fast_many=""
fi
row 4 "50 regions of 1 kb of chr20 in $how, default pieces; vs one region" \
  "$(seconds "$(median many_default)")$(runs many_default) (one region $(seconds "$(median region_default)")); samtools faidx, one call: $(seconds "$(median many_samtools)")$fast_many" \
  "$TARGET_MANY"

# Row 5: Python, every record of the assembly one by one.
echo "row 5: Python" >&2
a=$OUT/$(basename "$asm")
ln -s "$asm" "$a.plain.fa"
if PYTHONPATH=$PYTHON_MODULE "$PYTHON" -c 'import sorvik' 2>/dev/null; then
  python_result=$(PYTHONPATH=$PYTHON_MODULE "$PYTHON" - "$a.svk" "$a.plain.fa" "$OUT/py.fa" "$RUNS" "$BUDGET" <<'EOF'
import os, statistics, sys, time
import sorvik
svk, plain, out, runs, budget = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
try:
    import pyfaidx
    pyfaidx.Fasta(plain).close()  # the index, made once (as sorvik's is at compression)
except ImportError:
    pyfaidx = None
def each_sorvik():
    with sorvik.open(svk, threads=1) as f:
        # str(f[name]) in this release (f[name] is a record that slices); the bases in earlier ones.
        return [f[name] if isinstance(f[name], str) else str(f[name]) for name, _ in f.records]
def whole():
    if os.path.exists(out):
        os.remove(out)
    sorvik.decompress(svk, out, threads=1)
def each_pyfaidx():
    with pyfaidx.Fasta(plain, as_raw=True) as f:
        return [str(f[name][:]) for name in f.keys()]
if pyfaidx is not None and each_sorvik() != each_pyfaidx():
    sys.exit("sorvik and pyfaidx give other bases for the records of " + plain)
jobs = [each_sorvik, whole] + ([each_pyfaidx] if pyfaidx else [])
times = {job: [] for job in jobs}
start = time.monotonic()
for _ in range(runs):
    for job in jobs:
        t = time.perf_counter()
        job()
        times[job].append(time.perf_counter() - t)
    if time.monotonic() - start >= budget:
        break
records = len(sorvik.open(svk).records)
fields = [str(records), str(len(times[whole]))] + [str(statistics.median(times[job])) for job in jobs]
print(" ".join(fields + (["-"] if pyfaidx is None else [])))
EOF
  )
  read -r py_records py_runs py_each py_whole py_pyfaidx <<<"$python_result"
  py_runs_note=$(plural_runs "$py_runs")
  py_pyfaidx_text=$([ "$py_pyfaidx" = - ] && echo "pyfaidx not installed" || echo "pyfaidx on the plain file $(seconds "$py_pyfaidx")")
  row 5 "Python: every record of $(basename "$asm") ($py_records records) one by one, \`sorvik.open(path, threads=1)\` then \`f[name]\`; vs one whole decode" \
    "$(seconds "$py_each")$py_runs_note; whole decode $(seconds "$py_whole"); $py_pyfaidx_text" "$TARGET_PYTHON"
else
  row 5 "Python: every record of $(basename "$asm") one by one" "not measured: no module in $PYTHON_MODULE (-DSORVIK_PYTHON=ON)" "$TARGET_PYTHON"
fi

# Row 6: one chromosome on 4 threads and on 1.
echo "row 6: threads" >&2
compress_t1() { "$SORVIK" -q -c -T 1 "$chr20"; }
compress_t4() { "$SORVIK" -q -c -T 4 "$chr20"; }
compress_fast_t1() { "$SORVIK" -q -c -T 1 "${fast_opts[@]}" "$chr20"; }
compress_fast_t4() { "$SORVIK" -q -c -T 4 "${fast_opts[@]}" "$chr20"; }
"$SORVIK" -q -c -T 4 "$chr20" >"$OUT/t4.svk"
size_diff=$(($(stat -c %s "$OUT/t4.svk") - $(stat -c %s "$c20.svk")))
if [ "$have_fast" = 1 ]; then
  rounds compress_t1 compress_t4 compress_fast_t1 compress_fast_t4
  fast_threads="; \`$FAST_OPTS\`: -T 1 $(seconds "$(median compress_fast_t1)"), -T 4 $(seconds "$(median compress_fast_t4)"), $(stat -c %s "$c20.fast.svk") bytes ($(ratio "$(stat -c %s "$c20.fast.svk")" "$(stat -c %s "$c20.svk")") x default)"
else
  rounds compress_t1 compress_t4
  fast_threads=""
fi
row 6 "compress chr20 (the corpus has no chrX: chr20 is the one-chromosome case) on 4 threads vs 1, default pieces" \
  "-T 1 $(seconds "$(median compress_t1)"), -T 4 $(seconds "$(median compress_t4)") (speed-up $(ratio "$(median compress_t1)" "$(median compress_t4)")); size -T 4 minus -T 1: $size_diff bytes$fast_threads" \
  "$TARGET_THREADS"

# Row 7: sizes against .gz + .gzi + .fai.
total_svk=0 total_fast=0 total_bgz=0 worst=""
for path in "${files[@]}"; do
  base=$(basename "$path")
  svk=$(stat -c %s "$OUT/$base.svk")
  bgz=$(($(stat -c %s "$OUT/$base.gz") + $(stat -c %s "$OUT/$base.gz.gzi")))
  fai="-"
  if [ -f "$OUT/$base.gz.fai" ]; then
    fai=$(stat -c %s "$OUT/$base.gz.fai")
    bgz=$((bgz + fai))
  fi
  fast="-" fast_ratio="-"
  if [ "$have_fast" = 1 ]; then
    fast=$(stat -c %s "$OUT/$base.fast.svk")
    fast_ratio=$(ratio "$fast" "$bgz")
    total_fast=$((total_fast + fast))
  fi
  total_svk=$((total_svk + svk))
  total_bgz=$((total_bgz + bgz))
  r=$(ratio "$svk" "$bgz")
  worst=$(printf '%s\n%s %s\n' "$worst" "$r" "$base" | sort -g | tail -n 1)
  echo "| $base | $(stat -L -c %s "$path") | $bgz | $fai | $svk | $r | $fast | $fast_ratio |" >>"$OUT/sizes.md"
done
fast_sizes=""
[ "$have_fast" = 1 ] && fast_sizes="; \`$FAST_OPTS\` $(ratio "$total_fast" "$total_bgz")"
row 7 "size of .svk / (.gz + .gzi + .fai), bgzip -i default level, whole corpus" \
  "default $(ratio "$total_svk" "$total_bgz") (largest: ${worst% *} for ${worst#* })$fast_sizes" "$TARGET_SIZE"

# Fixed costs.
list_chr20() { "$SORVIK" -l "$c20.svk"; }
many_records=$OUT/$(for path in "${files[@]}"; do echo "$(grep -c '^>' "$path") $(basename "$path")"; done | sort -n | tail -n 1 | cut -d' ' -f2)
list_many() { "$SORVIK" -l "$many_records.svk"; }
version() { "$SORVIK" -V; }
rounds list_chr20 list_many version
row "-" "fixed costs: \`sorvik -l\` of chr20 (1 record), of $(basename "$many_records") ($(grep -c '^>' "$CORPUS/$(basename "$many_records")") records); \`sorvik -V\`" \
  "$(seconds "$(median list_chr20)"); $(seconds "$(median list_many)"); $(seconds "$(median version)")" "$TARGET_FIXED"

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "## Lookups, $(date -u '+%Y-%m-%d %H:%M UTC'), commit $commit"
echo
echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)."
echo "Medians of up to $RUNS runs (fewer where a measurement passed ${BUDGET} s), wall clock; $(samtools --version | head -n 1), bgzip $(bgzip --version | head -n 1 | awk '{ print $NF }')."
cat "$notes"
echo
echo "| # | measurement | today | target |"
echo "|---|---|---|---|"
cat "$table"
echo
echo "### Names found, per corpus file (row 1)"
echo
echo "| file | records | sampled | listed | fetched | why not |"
echo "|---|---:|---:|---:|---:|---|"
cat "$OUT/found.md"
echo
echo "### Sizes in bytes, per corpus file (row 7)"
echo
echo "| file | FASTA | .gz + .gzi + .fai | .fai | .svk | ratio | fast .svk | ratio |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
cat "$OUT/sizes.md"
