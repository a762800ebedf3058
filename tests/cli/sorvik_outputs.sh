#!/usr/bin/env bash
# How sorvik's named outputs take their names: without -f an existing file is never replaced, also
# when it appears while the run goes on (another run, or anyone else, made it); and, as gzip's,
# the output takes a named regular input's permission bits, times and (as root) owner, and is never
# readable by more than the input, not even while it is written.
# Usage: sorvik_outputs.sh SorvikC SorvikD   (SORVIK_CLI names the sorvik program)
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
sv=${SORVIK_CLI:?SORVIK_CLI names the sorvik program}
cd "$work" || exit 1
umask 022

# Two inputs of three parts each, long enough to be stopped while their output is written.
"$py" -c '
import random
random.seed(8)
for name in ("a", "b"):
    with open(name + ".fa", "w") as f:
        for r in range(6):
            seq = "".join(random.choices("ACGT", k=200000))
            f.write(">%s%d\n" % (name, r))
            for i in range(0, len(seq), 70): f.write(seq[i:i + 70] + "\n")
' || fail "making the inputs"
"$sv" -p 3 a.fa && "$sv" -p 3 b.fa || fail "encoding the inputs"

# stopped_while_written OUT COMMAND...: starts the command in the background and stops it once its
# hidden output beside OUT exists; its pid in $pid.
stopped_while_written() {
  local out=$1
  shift
  "$@" >/dev/null 2>err.late &
  pid=$!
  for _ in $(seq 400); do
    compgen -G "$(dirname "$out")/.$(basename "$out").part-*" >/dev/null && break
    sleep 0.01
  done
  kill -STOP "$pid"
}

# Row: the late run finds the name taken. Cases: what the stopped run does | what takes the name
# meanwhile | the content expected at the end ("early" the other run's, "made" the plain file's).
mkdir -p race
"$sv" -c b.fa > b.expected
"$sv" -dc b.fa.svk > b.text
# shellcheck disable=SC2034  # the last column documents the row; race/before holds that content
while IFS='|' read -r name late early expected; do
  rm -rf race/* race/.[!.]*
  # shellcheck disable=SC2086  # a command and its arguments
  stopped_while_written race/out $late
  if [ "$early" = "made" ]; then echo "made meanwhile" > race/out; else $early >/dev/null 2>&1 || fail "$name: the early run"; fi
  cp race/out race/before
  kill -CONT "$pid"
  wait "$pid"
  status=$?
  [ "$status" -eq 1 ] || fail "$name: the late run: status $status, expected 1"
  grep -qx "sorvik: [ab].fa.*: race/out already exists; use -f to overwrite it" err.late ||
    fail "$name: the late run's message: $(head -c 300 err.late)"
  cmp -s race/out race/before || fail "$name: the file that took the name first was replaced"
  [ "$(ls -A race)" = "$(printf 'before\nout')" ] || fail "$name: left in the directory: $(ls -A race | tr '\n' ' ')"
done <<EOF
compress, another run|$sv -o race/out a.fa|$sv -o race/out b.fa
compress, a file made|$sv -o race/out a.fa|made
decompress, another run|$sv -d -o race/out a.fa.svk|$sv -d -o race/out b.fa.svk
decompress, a file made|$sv -d -o race/out a.fa.svk|made
EOF
# With -f the late run replaces it.
rm -rf race/* race/.[!.]*
stopped_while_written race/out "$sv" -f -o race/out a.fa
"$sv" -o race/out b.fa || fail "-f: the early run"
kill -CONT "$pid"
wait "$pid" || fail "-f: the late run: status $?"
"$sv" -dc race/out | cmp -s - a.fa || fail "-f: the late run's output did not take the name"

# Row: modes and times. Cases: input mode | option | what is compressed ("-" standard input).
# A named regular input gives its mode and times to x.fa.svk, and x.fa.svk to the restored x.fa;
# standard input gives none (the usual 0644 here).
mkdir -p modes
while IFS='|' read -r mode force input; do
  name="mode $mode${force:+ $force}${input:+ from $input}"
  rm -rf modes/*
  cp a.fa modes/x.fa
  chmod "$mode" modes/x.fa
  touch -d '2021-02-03 04:05:06.5' modes/x.fa
  [ -n "$force" ] && { echo old > modes/x.fa.svk; chmod 666 modes/x.fa.svk; }
  if [ "$input" = "-" ]; then
    # shellcheck disable=SC2086  # $force is empty or -f
    "$sv" $force -o modes/x.fa.svk - < modes/x.fa || fail "$name: compress"
    want_mode=644 want_time=
  else
    # shellcheck disable=SC2086
    "$sv" $force modes/x.fa || fail "$name: compress"
    want_mode=$mode want_time=$(stat -c %y modes/x.fa)
  fi
  got="$(stat -c %a modes/x.fa.svk)"
  [ "$got" = "$want_mode" ] || fail "$name: x.fa.svk has mode $got, expected $want_mode"
  [ -z "$want_time" ] || [ "$(stat -c %y modes/x.fa.svk)" = "$want_time" ] ||
    fail "$name: x.fa.svk modified $(stat -c %y modes/x.fa.svk), expected $want_time"
  rm modes/x.fa
  "$sv" -d modes/x.fa.svk || fail "$name: decompress"
  got="$(stat -c %a modes/x.fa)"
  [ "$got" = "$want_mode" ] || fail "$name: the restored x.fa has mode $got, expected $want_mode"
  [ -z "$want_time" ] || [ "$(stat -c %y modes/x.fa)" = "$want_time" ] ||
    fail "$name: the restored x.fa modified $(stat -c %y modes/x.fa), expected $want_time"
done <<EOF
600||
640||
444||
755||
600|-f|
600||-
EOF

# A private input's output is private while it is written, too.
rm -rf modes/*
cp a.fa modes/x.fa
chmod 600 modes/x.fa
stopped_while_written modes/x.fa.svk "$sv" modes/x.fa
hidden=$(stat -c %a modes/.x.fa.svk.part-* 2>/dev/null)
kill -CONT "$pid"
wait "$pid" || fail "private input: status $?"
[ "$hidden" = "600" ] || fail "private input: the hidden output has mode '$hidden' while written, expected 600"

# As root the owner comes too. A user who cannot give the input's group gives its group no more
# than everyone else gets (rw- for the group, r-- for others: r--).
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
  rm -rf modes/*
  cp a.fa modes/x.fa
  chown nobody modes/x.fa
  "$sv" modes/x.fa || fail "owner: compress"
  [ "$(stat -c %U modes/x.fa.svk)" = nobody ] || fail "owner: x.fa.svk belongs to $(stat -c %U modes/x.fa.svk)"
  rm -rf modes/*
  cp a.fa modes/x.fa
  chmod 764 modes/x.fa
  chmod o+x "$work" && chmod 777 modes
  as_nobody=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups env TMPDIR="$work/modes")
  # A build inside a private directory (mktemp -d) cannot be run by another user: nothing to check.
  if "${as_nobody[@]}" "$sv" -V >/dev/null 2>&1; then
    "${as_nobody[@]}" "$sv" modes/x.fa || fail "another user: compress"
    [ "$(stat -c %a modes/x.fa.svk)" = 744 ] ||
      fail "another user: x.fa.svk has mode $(stat -c %a modes/x.fa.svk), expected 744"
  else
    echo "sorvik outputs: $sv cannot be run by another user here: the group case is not checked"
  fi
fi

echo "sorvik outputs: $failures failure(s)"
[ "$failures" -eq 0 ]
