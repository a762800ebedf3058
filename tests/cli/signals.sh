#!/usr/bin/env bash
# Temporary files and fatal signals: every signal that ends a process by default and can be caught
# removes the part files and the hidden output, then ends the run by that same signal; timeout's way
# of ending a command (the signal to the command, then to its whole process group) does too; a
# file-size limit (SIGXFSZ) is an ordinary write error with its message. Each case runs while part
# files exist and checks that an existing output keeps its content and nothing is left.
# Usage: signals.sh SorvikC SorvikD   (SORVIK_CLI names the sorvik program)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
sv=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}
cd "$work" || exit 1
mkdir out

# Three parts of random sequence and an empty line, which the footer's layout keeps: sorvik -t and -d
# then decode the parts into part files in TMPDIR.
"$py" -c '
import random
random.seed(25)
for r in range(12):
    seq = "".join(random.choices("ACGT", k=250000))
    print(">chunk%d" % r)
    for i in range(0, len(seq), 80): print(seq[i:i + 80])
print()
' > big.fa
"$sv" -p 3 -o big.svk big.fa || fail "encoding the fixture"

"$py" - "$sv" "$enc" "$dec" "${SIGNAL_RUNS:-4}" <<'EOF' || fail "signals"
import os, random, resource, signal, subprocess, sys, time
sv, enc, dec, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
tmp, out = os.environ["TMPDIR"], os.path.join(os.getcwd(), "out", "result")
commands = [
    ("sorvik -t", [sv, "-T", "3", "-t", "big.svk"]),
    ("sorvik -d", [sv, "-T", "3", "-f", "-d", "-o", out, "big.svk"]),
    ("sorvik, 3 parts", [sv, "-T", "3", "-p", "3", "-f", "-o", out, "big.fa"]),
]
rng = random.Random(6)
bad = 0

def no_core():  # SIGQUIT and SIGXCPU dump core by default
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

def own_group_no_core():
    os.setpgid(0, 0)
    no_core()

def leftovers():
    return os.listdir(tmp) + [n for n in os.listdir(os.path.dirname(out)) if n != "result"]

# start(argv): the command in a process group of its own, once its part files exist (None when it
# finished first).
def start(argv):
    with open(out, "wb") as f:
        f.write(b"old content\n")
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=own_group_no_core)
    while len(os.listdir(tmp)) < 3 and child.poll() is None:
        time.sleep(0.001)
    return child

# The whole output of each command (-t writes none): a signal that comes after the output took
# its name ends a run whose output is already whole.
whole = {}
for label, argv in commands:
    with open(out, "wb") as f:
        f.write(b"old content\n")
    subprocess.check_call(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    whole[label] = open(out, "rb").read()

def check(name, label, child, status, expected):
    global bad
    left = leftovers()
    got = open(out, "rb").read()
    # Ended by the signal: the old output, or the whole new one; finished first: the new one.
    ok = (status == expected and got in (b"old content\n", whole[label])) or status == 0
    if left or not ok:
        bad += 1
        print("FAIL: %s: status %d (expected %d), output %s, left %s" %
              (name, status, expected, "old" if got == b"old content\n" else "new", left))
        for n in left:
            os.remove(os.path.join(tmp, n) if n in os.listdir(tmp) else os.path.join(os.path.dirname(out), n))

# Every signal whose default action ends the process, sent once while the part files exist.
fatal = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGTERM", "SIGPIPE", "SIGALRM", "SIGUSR1", "SIGUSR2", "SIGXCPU",
         "SIGVTALRM", "SIGPROF", "SIGPWR", "SIGIO", "SIGSTKFLT", "SIGRTMIN", "SIGRTMAX"]
for name in fatal:
    sig = getattr(signal, name)
    for label, argv in commands[:2]:
        child = start(argv)
        if child.poll() is None:
            child.send_signal(sig)
        check("%s, %s" % (label, name), label, child, child.wait(), -sig)
print("signals: %d fatal signals on %d commands" % (len(fatal), 2))

# As timeout ends a command: SIGTERM to it, then to its process group (timeout's own), and SIGCONT
# to both. The second SIGTERM meets the run while its handler removes the files; the gap between
# the two decides which thread takes it. The real timeout is in the table too.
def group_kill(child, gap):
    child.send_signal(signal.SIGTERM)
    until = time.perf_counter() + gap
    while time.perf_counter() < until:
        pass
    try:
        os.killpg(child.pid, signal.SIGTERM)
        os.killpg(child.pid, signal.SIGCONT)
    except ProcessLookupError:
        pass

for label, argv in commands:
    begin = time.time()
    subprocess.check_call(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    length = time.time() - begin
    for gap in (0, 10e-6, 30e-6, 100e-6, 300e-6):
        for _ in range(runs):
            child = start(argv)
            time.sleep(rng.uniform(0, 0.01))
            if child.poll() is None:
                group_kill(child, gap)
            check("%s, SIGTERM then its group after %d us" % (label, gap * 1e6), label, child, child.wait(),
                  -signal.SIGTERM)
    for _ in range(runs):
        with open(out, "wb") as f:
            f.write(b"old content\n")
        status = subprocess.call(["timeout", "%.3f" % rng.uniform(0.2 * length, 0.8 * length)] + argv,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=no_core)
        check("%s, timeout" % label, label, None, -signal.SIGTERM if status == 124 else status, -signal.SIGTERM)
print("timeout: %d commands, %d runs per way" % (len(commands), runs))
sys.exit(1 if bad else 0)
EOF

# A file-size limit: the write that passes it fails (EFBIG), not the process (SIGXFSZ); its message,
# status 1, no output and nothing left.
for case in "sorvik|$sv -T 3 -p 3 -o out/limited big.fa" "sorvik -d|$sv -T 3 -d -o out/limited big.svk" \
  "sorvik -t|$sv -T 3 -t big.svk" "SorvikC|$enc -p 3 -t 3 -o out/limited big.fa" \
  "SorvikD|$dec -t 3 -o out/limited big.svk"; do
  name=${case%%|*}
  (ulimit -f 100; exec ${case#*|}) >/dev/null 2>err
  status=$?
  [ "$status" -eq 1 ] || fail "$name under ulimit -f: status $status, expected 1"
  [ "$(wc -l < err)" -eq 1 ] && grep -q "File too large" err ||
    fail "$name under ulimit -f: not one message naming the limit: $(head -c 300 err)"
  [ -e out/limited ] && fail "$name under ulimit -f: an output was left"
  # shellcheck disable=SC2010  # two directories listed at once, their headings left out
  left=$(ls -A "$TMPDIR" out | grep -v -e '^result$' -e '^out:$' -e '^/' -e '^$')
  [ -z "$left" ] || { fail "$name under ulimit -f: left ${left//$'\n'/ }"; rm -f "$TMPDIR"/* out/.limited*; }
done

echo "signals: $failures failure(s)"
[ "$failures" -eq 0 ]
