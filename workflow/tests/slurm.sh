#!/usr/bin/env bash
# The SLURM profile run for real: a one-node cluster on this machine (munged, slurmctld and slurmd
# on localhost, every file of their state in one temporary directory), the workflow submitted
# through sbatch by workflow/profiles/slurm, its outputs compared with a local run, and the threads
# and memory that Slurm gave each job compared with what its rule declares.
# Usage: slurm.sh SORVIK LOG  (the sorvik command; LOG keeps the run's log, the daemons' included).
# Exits 77 (skipped) without snakemake, slurm-wlm or munge, or when not root; in CI (CI=true), which
# installs them, a missing program fails.
set -euo pipefail
sorvik=$(realpath "$1")
log=$(realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)

skip() {
  echo "skipped: $1"
  exit 77
}
for program in snakemake munged mungekey slurmctld slurmd sbatch squeue sinfo scancel scontrol; do
  if ! command -v "$program" >/dev/null; then
    echo "$program is not installed (scripts/install-deps.sh ci installs slurm-wlm and munge)"
    [ "${CI:-}" = true ] && exit 1
    skip "the SLURM test needs slurm-wlm, munge and snakemake"
  fi
done
[ "$(id -u)" = 0 ] || skip "the SLURM test starts slurmctld and slurmd, which needs root"

state=$(mktemp -d /tmp/sorvik-slurm.XXXXXX)
daemons=()
runner=
: >"$log"
note() { echo "== $*" >>"$log"; }
stop() {
  local status=$?
  set +e
  [ -n "$runner" ] && kill "$runner" 2>/dev/null && wait "$runner" 2>/dev/null
  if [ -n "${SLURM_CONF:-}" ] && [ ${#daemons[@]} -gt 1 ]; then
    # No job may outlive its cluster.
    scancel --full --quiet --partition=test 2>/dev/null
    for _ in $(seq 30); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 1
    done
  fi
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    kill "${daemons[$i]}" 2>/dev/null
    wait "${daemons[$i]}" 2>/dev/null
  done
  for file in slurm.conf jobcomp.txt; do
    [ -f "$state/$file" ] && { note "$file"; cat "$state/$file" >>"$log"; }
  done
  # A daemon's own output, for one that stopped before it opened its log (a bad configuration).
  for daemon in slurmctld slurmd munged; do
    for file in "$state/$daemon.log" "$state/$daemon.out"; do
      [ -s "$file" ] && { note "${file##*/}"; cat "$file" >>"$log"; break; }
    done
  done
  rm -rf "$state"
  echo "the SLURM test's log: $log"
  exit "$status"
}
trap stop EXIT
trap 'exit 1' INT TERM HUP

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for() {  # wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds
  local seconds=$1 what=$2
  shift 2
  for _ in $(seq "$seconds"); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 1
  done
  echo "FAIL: $what within $seconds s"
  exit 1
}

# munge, with a key and a socket of its own.
mungekey --create --keyfile="$state/munge.key"
munged --foreground --force --socket="$state/munge.socket" --key-file="$state/munge.key" \
  --pid-file="$state/munged.pid" --log-file="$state/munged.log" --seed-file="$state/munged.seed" \
  >"$state/munged.out" 2>&1 &
daemons+=($!)
wait_for 20 "munged did not start" test -S "$state/munge.socket"

# The node as slurmd sees this machine: its CPUs, sockets, cores, threads and memory.
node=$(slurmd -C | head -1 | sed -e 's/^NodeName=[^ ]* //')
host=$(hostname -s)
mkdir "$state/ctld" "$state/spool"
export SLURM_CONF=$state/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=sorviktest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$state/munge.socket
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/spool
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
# No cgroups: processes tracked by their parents, tasks not confined.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
# Every finished job's CPUs and memory, read below.
JobCompType=jobcomp/filetxt
JobCompLoc=$state/jobcomp.txt
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SchedulerType=sched/backfill
MailProg=/bin/true
NodeName=sorvik-node NodeAddr=127.0.0.1 $node State=UNKNOWN
PartitionName=test Nodes=sorvik-node Default=YES MaxTime=INFINITE State=UP
CONF
slurmctld -D -i -f "$SLURM_CONF" >"$state/slurmctld.out" 2>&1 &
daemons+=($!)
wait_for 30 "slurmctld did not answer" scontrol ping
slurmd -D -N sorvik-node -f "$SLURM_CONF" >"$state/slurmd.out" 2>&1 &
daemons+=($!)
node_idle() { [ "$(sinfo -h -n sorvik-node -o %t)" = idle ]; }
wait_for 60 "the node did not become idle" node_idle
note "sinfo"
sinfo -N -o '%N %t %c %m' >>"$log"

# A few files, one gzip-compressed and one under a name that the wildcards must encode; with parts
# of 1000 bytes (the command's --defaults) the largest asks for 4 threads and 4 x 800 MB.
in=$state/in
mkdir -p "$in/sub"
cp "$root"/tests/data/vir-3genomes.fa "$root"/tests/fixtures/ten-records.fa "$root"/tests/fixtures/iupac.fa "$in/"
gzip -nc "$root/tests/fixtures/many-records.fa" >"$in/sub/many.fa.gz"
cp "$root/tests/fixtures/ten-records.fa" "$in/sub/{a} b ü.fa"
printf '#!/bin/sh\n[ "$1" = --defaults ] && { echo "part-bytes 1000"; exit 0; }\nexec "%s" "$@"\n' "$sorvik" \
  >"$state/sorvik"
chmod +x "$state/sorvik"
python3 - "$in" "$state/sorvik" >"$state/config.yaml" <<'PY'
import json, sys
print(json.dumps({"input_dir": sys.argv[1], "sorvik": sys.argv[2], "threads": 4,
                  "restore": ["vir-3genomes.fa", "sub/{a} b ü.fa"], "extract": {"ten-records.fa": ["r03"]}}))
PY

run() {  # run NAME ARGS...: the workflow in its own directory, its output in the log
  local name=$1
  shift
  mkdir "$state/$name"
  note "snakemake $* (in $name)"
  (cd "$state/$name" && exec snakemake -s "$root/workflow/Snakefile" --configfile "$state/config.yaml" \
    --config output_dir="$state/$name/out" "$@") >>"$log" 2>&1 &
  # Waited for in the background, so that a stopped test stops its run too.
  runner=$!
  wait "$runner"
}
run local --cores 4 || { tail -40 "$log"; echo "FAIL: the local run failed"; exit 1; }
if ! run cluster --profile "$root/workflow/profiles/slurm" --latency-wait 30; then
  tail -60 "$log"
  echo "FAIL: the run through sbatch failed"
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
local=$state/local/out cluster=$state/cluster/out
for dir in svk tested restored records; do
  diff -r "$local/$dir" "$cluster/$dir" >>"$log" 2>&1 || fail "$dir/ differs between the local run and sbatch"
done
cmp -s <(cut -f1-5,8 "$local/report.tsv") <(cut -f1-5,8 "$cluster/report.tsv") || fail "the tables differ"
cmp -s "$cluster/restored/sub/{a} b ü.fa" "$in/sub/{a} b ü.fa" || fail "the restored file differs from its input"

# Each job that Slurm ran, as Slurm recorded it: its name, state, CPUs and memory.
jobs=$state/jobs.tsv
sed -n -e 's/.* Name=\([^ ]*\) JobState=\([^ ]*\) .* ProcCnt=\([0-9]*\) .*/\1 \2 \3/p' "$state/jobcomp.txt" |
  sort >"$jobs" || true
note "jobs (name state cpus)"
cat "$jobs" >>"$log"
# 5 files compressed, tested and measured; 2 restored, 1 extracted.
for want in "compress 5" "test 5" "stats 5" "restore 2" "extract 1"; do
  # shellcheck disable=SC2086 # a job's name and count, split on purpose
  set -- $want
  [ "$(grep -c "^sorvik-$1 COMPLETED " "$jobs")" -eq "$2" ] || fail "Slurm did not complete $2 $1 job(s)"
done
grep -q "^sorvik-report" "$jobs" && fail "the local rule report was submitted"
# The largest file's jobs: 4 CPUs and 3200 MB; every compress job's memory as its rule declared.
grep -q "^sorvik-compress COMPLETED 4$" "$jobs" || fail "no compress job had the 4 CPUs of its threads"
mems=$(sed -n -e '/Name=sorvik-compress /s/.*[ ,]mem=\([0-9]*\)M.*/\1/p' "$state/jobcomp.txt" | sort -n | uniq | tr '\n' ' ')
[ "$mems" = "800 3200 " ] || fail "the compress jobs' memory was $mems, not 800 and 3200 MB"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "workflow through SLURM: $(wc -l <"$jobs") jobs through sbatch on a one-node cluster; outputs identical to a local run"
