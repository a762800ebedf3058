#!/usr/bin/env bash
# The progress line: shown on a terminal for at least 16 MiB of work and erased at the end, never
# shown when standard error is no terminal or the work is small; encoded data are refused a terminal.
# Usage: bash long_progress.sh PATH_TO_SorvikC PATH_TO_SorvikD
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"

# on_pty STREAMS TRANSCRIPT COMMAND...: runs the command with standard error (STREAMS "err") or
# standard output and error ("out+err") on a new pseudo-terminal, standard output otherwise into
# TRANSCRIPT.out; writes what the terminal received to TRANSCRIPT and returns the command's status.
on_pty() {
  python3 - "$@" <<'EOF'
import os, pty, subprocess, sys
streams, transcript, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
master, slave = pty.openpty()
with open(transcript + ".out", "wb") as out:
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stderr=slave,
                            stdout=slave if streams == "out+err" else out)
    os.close(slave)
    seen = bytearray()
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: every writer has closed the terminal
            break
        if not chunk:
            break
        seen += chunk
    status = proc.wait()
with open(transcript, "wb") as f:
    f.write(seen)
sys.exit(status if status >= 0 else 128 - status)
EOF
}

# A 64 MiB input made of copies of a small real file: 3 records per copy.
small="$src/tests/data/vir-3genomes.fa"
copies=$(python3 - "$small" "$work/big.fa" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
copies = (64 << 20) // len(data) + 1
open(sys.argv[2], "wb").write(data * copies)
print(copies)
EOF
)

# The plain run (standard error into a file) goes on beside the terminal run: same work, no line.
"$enc" -v -1 -o "$work/plain.svk" "$work/big.fa" >"$work/plain.out" 2>"$work/plain.err" &
plain=$!
on_pty err "$work/big.tty" "$enc" -1 -o "$work/big.svk" "$work/big.fa"
status=$?
wait "$plain"
plain_status=$?

[ "$status" -eq 0 ] || fail "terminal run: status $status"
python3 - "$work/big.tty" <<'EOF' || fail "terminal run: no progress line, or one that was not erased"
import re, sys
seen = open(sys.argv[1], "rb").read()
draw = rb"\r *\d{1,3}%  \d+\.\d MB/s  (--:--|(\d+:)?\d+:\d\d) left *\r"
erase = rb"\r +\r"
# Nothing but draws of the line, at least one, then its erasure.
if not re.fullmatch(rb"(%s)+%s" % (draw, erase), seen):
    print("terminal received:", seen[:400])
    sys.exit(1)
EOF
[ -s "$work/big.tty.out" ] && fail "terminal run: unexpected standard output"

[ "$plain_status" -eq 0 ] || fail "plain run: status $plain_status"
expected="The file has $((3 * copies)) records
Creating 1 part(s)
Found 42 different header chars:
\\n ,-.0123456789:ACEHN_abcdefghilmnoprstuv|
Found 4 different sequence chars:
ACGT
"
printf '%s' "$expected" | cmp -s - "$work/plain.out" || fail "plain run: standard output is not the report alone"
[ -s "$work/plain.err" ] && fail "plain run: unexpected standard error"
cmp -s "$work/plain.svk" "$work/big.svk" || fail "the progress line changed the encoded file"

# Small work on a terminal shows nothing, for either program.
on_pty err "$work/small.tty" "$enc" -o "$work/small.svk" "$small" || fail "small terminal run: status"
on_pty err "$work/small-d.tty" "$dec" -o "$work/small.fa" "$work/small.svk" || fail "small terminal decoding: status"
[ -s "$work/small.tty" ] && fail "small terminal run: the terminal received something"
[ -s "$work/small-d.tty" ] && fail "small terminal decoding: the terminal received something"

# Encoded data are not written to a terminal.
on_pty out+err "$work/refused.tty" "$enc" -o - "$small"
[ $? -eq 1 ] || fail "encoding to a terminal: status"
printf 'Error: the encoded data would go to a terminal; redirect standard output or give "-o"\r\n' |
  cmp -s - "$work/refused.tty" || fail "encoding to a terminal: unexpected message"

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "progress: all checks passed"
