#!/usr/bin/env bash
# What sorvik refuses before it writes anything, and how it says it: an output that is the input
# itself, a range of records past the last, and files that are no encoded files, named for what
# they are; SorvikD keeps its own messages. Messages arrive whole, a 0 byte of the input included.
# Usage: command_refusals.sh SorvikC SorvikD   (SORVIK_CLI names the sorvik program)
set -u
source "$(dirname "$0")/lib/setup.bash"
sv=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}
cd "$work" || exit 1

three=$src/tests/data/vir-3genomes.fa
cp "$three" x.fa
"$sv" -q -c x.fa > x.svk || fail "compress the fixture"
cp x.fa x.fa.orig
cp x.svk x.svk.orig

# check NAME STATUS MESSAGE COMMAND: runs the shell command (standard error to err) and checks the
# status and that err has MESSAGE (is empty, for no MESSAGE); x.fa and x.svk are put back afterwards.
check() {
  local name=$1 want=$2 message=$3 command=$4
  SV=$sv ENC=$enc DEC=$dec bash -c "$command" > out 2> err
  local got=$?
  [ "$got" -eq "$want" ] || fail "$name: status $got, expected $want ($(head -c 300 err))"
  if [ -n "$message" ]; then
    grep -qF -- "$message" err || fail "$name: no \"$message\" in: $(head -c 300 err)"
  elif [ -s err ]; then
    fail "$name: $(head -c 300 err)"
  fi
  cp x.fa.orig x.fa
  cp x.svk.orig x.svk
}

# An output that is the input would be damaged while it is read (>> appends to the input itself).
while IFS='|' read -r name message command; do
  check "$name" 1 "$message" "$command"
  cmp -s x.fa x.fa.orig && cmp -s x.svk x.svk.orig || fail "$name: the input was changed"
done <<'TABLE'
-c appended to the input|sorvik: x.fa: standard output is the input file|"$SV" -c x.fa >> x.fa
-dc appended to the encoded file|sorvik: x.svk: standard output is the encoded file itself|"$SV" -dc x.svk >> x.svk
-dc -r appended to the encoded file|standard output is the encoded file itself|"$SV" -dc -r gi\|9626243\|ref\|NC_001416.1\| x.svk >> x.svk
standard input appended to|sorvik: (stdin): standard output is the input file|"$SV" < x.fa >> x.fa
-d standard input appended to|sorvik: (stdin): standard output is the encoded file itself|"$SV" -d < x.svk >> x.svk
-o names standard input's file|sorvik: (stdin): the output file "x.fa" is the input file|"$SV" -f -o x.fa < x.fa
-d -o names standard input's file|the output file "x.svk" is the encoded file itself|"$SV" -d -f -o x.svk < x.svk
SorvikC appended to its input|Error: standard output is the input file|"$ENC" -o - x.fa >> x.fa
TABLE

# --records past the last record of a file of three; SorvikD cuts the range as it always has.
while IFS='|' read -r status range message; do
  for command in "\"\$SV\" -dc --records $range x.svk" "\"\$SV\" -d --records $range < x.svk" \
                 "\"\$SV\" -t --records $range x.svk"; do
    check "$command" "$status" "$message" "$command"
  done
done <<'TABLE'
1|99|--records asks for record 99, but the file has 3 records
1|4|--records asks for record 4, but the file has 3 records
1|4:9|--records asks for records 4:9, but the file has 3 records
1|2:99|--records asks for records 2:99, but the file has 3 records
0|3|
0|1:3|
TABLE
"$sv" -dc --records 2:3 < x.svk > two.fa && [ "$(grep -c '>' two.fa)" -eq 2 ] || fail "--records 2:3 from standard input"
"$dec" -o cut.fa -r 2:99 x.svk && [ "$(grep -c '>' cut.fa)" -eq 2 ] || fail "SorvikD -r 2:99: records 2 and 3, status 0"

# Files that are no encoded files, named for what they are, with what to do; SorvikD's messages
# stay its own.
xz -c "$three" > a.xz
zstd -qc "$three" > a.zst
bzip2 -c "$three" > a.bz2
gzip -nc "$three" > a.fa.gz
printf 'not FASTA' | gzip -nc > b.gz
printf '@r\nACGT\n+\nIIII\n' > a.fq
: > empty
while IFS='|' read -r file message; do
  for mode in -dc -t -l; do
    check "sorvik $mode $file" 1 "sorvik: $file: $message" "\"\$SV\" $mode $file"
  done
  check "sorvik -d < $file" 1 "sorvik: (stdin): $message" "\"\$SV\" -d < $file"
done <<'TABLE'
a.xz|this is an xz file, not a Sorvik file: decompress it with xz -d
a.zst|this is a zstd file, not a Sorvik file: decompress it with zstd -d
a.bz2|this is a bzip2 file, not a Sorvik file: decompress it with bzip2 -d
a.fa.gz|this is gzip-compressed FASTA, not a Sorvik file: compress it with sorvik
b.gz|this is a gzip file, not a Sorvik file: decompress it with gzip -d
a.fq|this is a FASTQ file, not a Sorvik file
x.fa|this is a FASTA file (not compressed), not a Sorvik file: compress it with sorvik
empty|the file is empty, not a Sorvik file
TABLE
while IFS='|' read -r file message; do
  check "compress $file" 1 "sorvik: $file: $message" "\"\$SV\" -c $file"
done <<'TABLE'
a.xz|this is an xz file: decompress it with xz -d first
a.zst|this is a zstd file: decompress it with zstd -d first
a.bz2|this is a bzip2 file: decompress it with bzip2 -d first
TABLE
check "compress an xz stream" 1 "sorvik: (stdin): this is an xz file" "\"\$SV\" -c < a.xz"
for file in a.zst a.fa.gz x.fa; do
  check "SorvikD $file" 1 "Coded file signature not found... Aborting decompression." "\"\$DEC\" -o - $file"
  [ "$(cat err)" = "Coded file signature not found... Aborting decompression." ] || fail "SorvikD $file: $(cat err)"
done
"$sv" -dc < x.svk | cmp -s - x.fa || fail "standard input still decodes whole after its first bytes were looked at"
"$sv" -l < x.svk | grep -q "^(stdin): 3 record(s)" || fail "-l on standard input after its first bytes were looked at"

# A message with a 0 byte (the input's first byte) arrives whole, with its line feed.
printf '\0>a\nACGT\n' > nul.fa
"$enc" - < nul.fa > /dev/null 2> err && fail "SorvikC on input beginning with a 0 byte: status 0"
printf "Error: got '\\0' while expecting '>' at the beginning of the file...\\n" | cmp -s - err ||
  fail "SorvikC's message with a 0 byte: $(od -c err | head -3)"
"$enc" -o nul.svk nul.fa 2> err
printf "Error: got '\\0' while expecting '>' at the beginning of the file...\\n" | cmp -s - err ||
  fail "SorvikC -o: the message with a 0 byte: $(od -c err | head -3)"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "command refusals: all checks passed"
