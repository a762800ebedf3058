#!/usr/bin/env bash
# The integrity footer of "SorvikC -c": the coded bytes stay those of a file without it, SorvikD
# checks every part it decodes, a reader that ignores the footer restores the same text, and no
# single damaged byte of the coded data is restored as wrong text with status 0.
# Usage: footer.sh SorvikC SorvikD   (SORVIK_SOURCE_DIR names the repository)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
root=$src

# The footer's length, from its trailer (a little-endian u64, 24 bytes before the end).
footer_size() { tail -c 24 "$1" | head -c 8 | od -An -tu8 --endian=little | tr -d ' '; }
size_of() { wc -c < "$1" | tr -d ' '; }

# Three records: even lines; uneven and empty lines; no final line feed.
{
  printf '>r1 first\nACGTACGTTGCAACGTNNNNACGTACGGGTTTACGATCGATCGGGCTAGCTAGCATCGAT\nACGTACGTTGCAACGTACGTAC\n'
  printf '>r2 second one\nacgtacgtacgtttgacgatcgACGTGGCATCGACTACG\nACGATC\nACGATCGATCAGC\n\n'
  printf '>r3\nGATTACAGATTACAGATTACA'
} > "$work/uneven.fa"

for fixture in "$work/uneven.fa" "$root/tests/data/vir-3genomes.fa" "$root/tests/data/edge-crlf-genes.fa"; do
  name=$(basename "$fixture")
  python3 "$root/scripts/normalise.py" "$fixture" "$work/want"
  for layout in "" "-p 3"; do
    what="$name ${layout:-single part}"
    # shellcheck disable=SC2086
    "$enc" $layout -o "$work/plain.svk" "$fixture" >/dev/null || fail "$what: encoding"
    # shellcheck disable=SC2086
    "$enc" -c $layout -o "$work/c.svk" "$fixture" >/dev/null || fail "$what: encoding with -c"
    plain=$(size_of "$work/plain.svk")
    [ "$(size_of "$work/c.svk")" -eq $((plain + $(footer_size "$work/c.svk"))) ] ||
      fail "$what: the footer is not all that -c adds"
    cmp -s -n "$plain" "$work/plain.svk" "$work/c.svk" || fail "$what: -c changed the coded bytes"

    "$dec" -o "$work/out" "$work/c.svk" >/dev/null 2>"$work/err" || fail "$what: decoding: $(cat "$work/err")"
    cmp -s "$work/out" "$work/want" || fail "$what: restored text differs"
    # A reader that knows nothing of the footer: the file without it.
    head -c "$plain" "$work/c.svk" > "$work/stripped.svk"
    "$dec" -o "$work/out" "$work/stripped.svk" >/dev/null || fail "$what: decoding without the footer"
    cmp -s "$work/out" "$work/want" || fail "$what: restored text differs without the footer"
    # A range is checked too: its part is decoded whole.
    "$dec" -r 2 -o "$work/out" "$work/c.svk" >/dev/null || fail "$what: decoding -r 2"
    "$dec" -r 2 -o "$work/out-plain" "$work/plain.svk" >/dev/null
    cmp -s "$work/out" "$work/out-plain" || fail "$what: -r 2 restores other text with the footer"

    [ "$("$dec" -i "$work/c.svk" | tail -1)" = "Integrity footer: yes (XXH3-64 per part)" ] || fail "$what: -i with -c"
  done
done

# "-i" shows the format's own display for a file without a footer; "-c" adds just the footer line.
for layout in -1 -2 -3 "-p 3"; do
  # shellcheck disable=SC2086
  "$enc" $layout -o "$work/plain.svk" "$root/tests/data/vir-3genomes.fa" >/dev/null || fail "$layout: encoding"
  # shellcheck disable=SC2086
  "$enc" -c $layout -o "$work/c.svk" "$root/tests/data/vir-3genomes.fa" >/dev/null || fail "$layout: encoding -c"
  "$dec" -i "$work/plain.svk" > "$work/info-plain"
  "$dec" -i "$work/c.svk" > "$work/info-c"
  grep -q "Integrity footer" "$work/info-plain" && fail "$layout: -i without -c shows a footer line"
  [ "$(tail -1 "$work/info-c")" = "Integrity footer: yes (XXH3-64 per part)" ] || fail "$layout: -i with -c"
  head -n -1 "$work/info-c" | cmp -s - "$work/info-plain" || fail "$layout: -i with -c differs beyond its footer line"
done

# "-c -v" counts the records that come back in another layout (r2 and r3 of the fixture).
"$enc" -c -v -o "$work/c.svk" "$work/uneven.fa" > "$work/report" || fail "encoding -c -v"
grep -qx '2 record(s) will not be restored byte for byte (uneven or empty lines, or a missing final line feed)' \
  "$work/report" || fail "-c -v: $(tail -1 "$work/report")"
"$enc" -v -o "$work/plain.svk" "$work/uneven.fa" | grep -q 'byte for byte' && fail "-v without -c counts records"

# The footer follows the coded bytes on standard output as well.
"$enc" -c -o - "$work/uneven.fa" > "$work/stdout.svk" || fail "encoding -c to standard output"
cmp -s "$work/stdout.svk" "$work/c.svk" || fail "-c to standard output differs"

# What SorvikD says of a cut-off or damaged footer: cases/footer.cases.

# Every single-byte change of the coded data (three values per byte), single part and two parts:
# the decoder fails (status 1), or restores exactly the original text.
python3 "$root/scripts/normalise.py" "$work/uneven.fa" "$work/want"
"$enc" -c -o "$work/single.svk" "$work/uneven.fa" >/dev/null
"$enc" -c -p 2 -o "$work/parts.svk" "$work/uneven.fa" >/dev/null
python3 - "$dec" "$work" <<'EOF' || exit 1
import concurrent.futures, ctypes, os, subprocess, sys
dec, work = sys.argv[1], sys.argv[2]
want = open(work + '/want', 'rb').read()
# Hundreds of tiny decodes: transparent huge pages only cost time here (each decoder run would
# clear many 2 MiB pages of counters it barely touches). Children inherit the setting.
try:
    ctypes.CDLL(None).prctl(41, 1, 0, 0, 0)  # PR_SET_THP_DISABLE
except Exception:
    pass

def trial(job):
    name, data, pos, value = job
    path = '%s/%s-%d-%d.svk' % (work, name, pos, value)
    changed = bytearray(data)
    changed[pos] = value
    with open(path, 'wb') as f:
        f.write(changed)
    out = path + '.d'
    try:
        r = subprocess.run([dec, '-o', out, path], capture_output=True, timeout=300)
        status, err = r.returncode, r.stderr.decode(errors='replace').strip()
    except subprocess.TimeoutExpired:
        status, err = 'timeout', ''
    exact = status == 0 and open(out, 'rb').read() == want
    mismatch = err.endswith('does not match its checksum: the encoded file is damaged')
    left = os.path.exists(out)
    for p in (path, out):
        if os.path.exists(p):
            os.remove(p)
    return name, pos, value, status, err, exact, mismatch, left

jobs = []
for name in ('single', 'parts'):
    data = open('%s/%s.svk' % (work, name), 'rb').read()
    coded = len(data) - int.from_bytes(data[-24:-16], 'little')
    for pos in range(coded):
        for value in sorted({data[pos] ^ 0x01, data[pos] ^ 0x80, (data[pos] + 0x5A) & 0xFF}):
            jobs.append((name, data, pos, value))
bad, mismatches = [], 0
with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
    for name, pos, value, status, err, exact, mismatch, left in pool.map(trial, jobs):
        mismatches += mismatch
        if not (status == 1 or exact):
            bad.append('%s byte %d = %d: status %s, %s' % (name, pos, value, status, err or 'wrong text'))
        if mismatch and name == 'single' and left:
            bad.append('%s byte %d = %d: wrong text left behind' % (name, pos, value))
for line in bad[:20]:
    print('FAIL: ' + line)
if bad:
    sys.exit(1)
if mismatches == 0:
    print('FAIL: no change was reported as a checksum mismatch')
    sys.exit(1)
print('%d damaged files: none restored wrong text, %d caught by the checksum' % (len(jobs), mismatches))
EOF
[ "$failures" -eq 0 ] || exit 1
echo "footer: all checks passed"
