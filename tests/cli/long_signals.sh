#!/usr/bin/env bash
# SIGINT and SIGTERM at random moments of encodes and decodes, one coded stream, four parts and
# twelve parts on four threads (20 runs of each): a run that the signal ends leaves no temporary
# file, and an existing output keeps its old content, unless the signal came after the result took
# its name (while the process released its memory): then, as after a run that finished first, the
# whole result is there. Then runs whose part threads all fail at once (an unusable TMPDIR),
# several at a time for load: each prints exactly one message.
# Usage: bash long_signals.sh PATH_TO_SorvikC PATH_TO_SorvikD
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
cd "$work" || exit 1
mkdir out

"$py" -c '
import random
random.seed(7)
for r in range(12):
    seq = "".join(random.choices("ACGT", k=250000))
    print(">chunk%d" % r)
    for i in range(0, len(seq), 80): print(seq[i:i + 80])
' > big.fa
"$enc" -o big1.svk big.fa >/dev/null && "$enc" -p 4 -o big4.svk big.fa >/dev/null &&
  "$enc" -1 -p 12 -o big12.svk big.fa >/dev/null || fail "encoding the fixture"

"$py" - "$enc" "$dec" "${SIGNAL_RUNS:-20}" <<'EOF' || fail "signals"
import os, random, signal, subprocess, sys, time
enc, dec, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
tmp, out = os.environ["TMPDIR"], os.path.join(os.getcwd(), "out", "result")
cases = [
    ("SorvikC, one stream", [enc, "-o", out, "big.fa"], "big1.svk"),
    ("SorvikC, 4 parts", [enc, "-p", "4", "-t", "2", "-o", out, "big.fa"], "big4.svk"),
    ("SorvikD, one stream", [dec, "-o", out, "big1.svk"], "big.fa"),
    ("SorvikD, 4 parts", [dec, "-t", "2", "-o", out, "big4.svk"], "big.fa"),
    # Part files made and removed all the time: a signal meets some thread creating or removing one.
    ("SorvikC, 12 parts on 4 threads", [enc, "-1", "-p", "12", "-t", "4", "-o", out, "big.fa"], "big12.svk"),
    ("SorvikD, 12 parts on 4 threads", [dec, "-t", "4", "-o", out, "big12.svk"], "big.fa"),
]
rng = random.Random(20)
bad = 0
for name, argv, expected in cases:
    start = time.time()
    subprocess.check_call(argv, stdout=subprocess.DEVNULL)
    length = time.time() - start
    want = open(expected, "rb").read()
    for sig in (signal.SIGINT, signal.SIGTERM):
        ended = late = finished = 0
        for _ in range(runs):
            with open(out, "wb") as f:
                f.write(b"old content\n")
            child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(rng.uniform(0, length * 1.1))
            child.send_signal(sig)
            status = child.wait()
            got = open(out, "rb").read()
            left = os.listdir(tmp) + [n for n in os.listdir(os.path.dirname(out)) if n != "result"]
            if status == -sig:
                ended += got == b"old content\n"
                late += got == want
                ok = got in (b"old content\n", want)
            else:
                finished += 1
                ok = status == 0 and got == want
            if left or not ok:
                bad += 1
                print("FAIL: %s, %s: status %d, output %s, left %s" % (name, signal.Signals(sig).name, status,
                      "old" if got == b"old content\n" else "whole" if got == want else "other", left))
                for n in left:
                    path = os.path.join(tmp, n) if n in os.listdir(tmp) else os.path.join(os.path.dirname(out), n)
                    os.remove(path)
        print("signals: %s, %s: %d ended by the signal, old output kept; %d ended after the result was whole; "
              "%d finished first" % (name, signal.Signals(sig).name, ended, late, finished))
sys.exit(1 if bad else 0)
EOF

# Part threads failing at once, four runs at a time: exactly one line of standard error each.
"$py" - "$enc" "$dec" "$work/none" "${FAILING_RUNS:-100}" <<'EOF' || fail "failing threads"
import concurrent.futures, os, subprocess, sys
enc, dec, none, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
env = dict(os.environ, TMPDIR=none)
def run(argv):
    r = subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return r.returncode, r.stderr.decode(errors="replace")
bad = 0
for name, argv in (("SorvikC", [enc, "-p", "4", "-t", "4", "-o", "out/x", "big.fa"]),
                   ("SorvikD", [dec, "-t", "4", "-o", "out/x", "big4.svk"])):
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(run, [argv] * runs))
    wrong = [(s, e) for s, e in results if s != 1 or e.count("\n") != 1 or not e.startswith("mkstemp: ")]
    print("failing threads: %s: %d runs, %d without exactly one message" % (name, runs, len(wrong)))
    for s, e in wrong[:3]:
        print("FAIL: %s: status %d: %r" % (name, s, e))
    bad += len(wrong)
sys.exit(1 if bad else 0)
EOF
[ -e out/x ] && fail "failing threads left an output"

echo "signals: $failures failure(s)"
[ "$failures" -eq 0 ]
