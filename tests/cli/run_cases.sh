#!/usr/bin/env bash
# run_cases.sh - runs the command-line cases of one topic, kept as data in tests/cli/cases/TOPIC.cases.
# Usage: bash run_cases.sh SorvikC SorvikD TOPIC   (CTest registers it once per topic, as cli_cases_TOPIC)
#
# A case file is a list of lines; blank lines and lines beginning with "#" are ignored.
#   setup: LINE        (before the first case) a shell line run once, in order, in the topic's
#                      fixture directory; every case starts in a fresh copy of that directory
#   case: NAME         begins a case; the case's lines follow
#   cmd: LINE          the shell line under test, run by bash with standard input from /dev/null
#   status: N          its exit status (every case states one)
#   stdout: TEXT       standard output is exactly TEXT and a line feed ("stdout:" alone: empty)
#   stdout:|           standard output is exactly the "|" lines that follow: "| TEXT" is TEXT and a
#                      line feed, "|" alone a line feed
#   stdout%: FORMAT    standard output is exactly printf '%b' FORMAT (for bytes such as \0 or \xff)
#   stdout has: TEXT   a line of standard output contains TEXT (grep -F)
#   stdout~: ERE       a line of standard output matches the extended regular expression
#   stdout!~: ERE      no line of standard output matches it
#   stdout lines: N    standard output has N lines
#   (the same forms with stderr for standard error)
#   check: LINE        a shell line run after the command in the case's directory, which must succeed;
#                      OUT and ERR name the files holding the command's standard output and error
# In a command, a check and the setup lines, SORVIK, SORVIKC and SORVIKD name the programs, FORGE the
# footer forging tool, FIXTURES and DATA the directories of the small fixtures and of the real files,
# SRC the source tree; TMPDIR is private to the run. In expected texts, ${WORK} stands for the
# case's directory.
set -u
# shellcheck source=lib/setup.bash
source "$(dirname "$0")/lib/setup.bash"
topic=${3:?usage: run_cases.sh SorvikC SorvikD TOPIC}
cases=$tests/cli/cases/$topic.cases
[ -f "$cases" ] || { echo "no case file $cases"; exit 1; }

export SORVIKC=$enc SORVIKD=$dec SORVIK=${SORVIK_CLI:-} FORGE=${SORVIK_FORGE_FOOTER:-}
export FIXTURES=$tests/fixtures DATA=$src/tests/data SRC=$src
export OUT=$work/stdout ERR=$work/stderr
mkdir "$work/fixture"
ran=0

# The state of the case being read.
reset_case() {
  name="" cmd="" status="" block="" block_text=""
  checks=()
}
reset_case

# emit TEXT [%b]: prints TEXT as it is, or with its escapes expanded (a shell variable cannot hold
# a 0 byte).
emit() {
  if [ "${2:-}" = %b ]; then printf '%b' "$1"; else printf '%s' "$1"; fi
}

# expect_exact WHAT FILE TEXT [%b]: the file holds exactly the emitted TEXT.
expect_exact() {
  if ! emit "$3" "${4:-}" | cmp -s - "$2"; then
    fail "$name: unexpected $1"
    echo "--- expected"; emit "$3" "${4:-}" | head -c 600 | od -c | head -12
    echo "--- got"; head -c 600 "$2" | od -c | head -12
  fi
}

# expect FORM VALUE: one expectation of a line "FORM: VALUE" on the last run's outputs.
expect() {
  local form=$1 value=$2 stream file placeholder='${WORK}'
  value=${value//"$placeholder"/$work/case}
  stream=${form%%[ %~!|]*}
  file=$work/$stream
  case ${form#"$stream"} in
    "") if [ -z "$value" ]; then expect_exact "$stream" "$file" ""; else expect_exact "$stream" "$file" "$value"$'\n'; fi ;;
    "|") expect_exact "$stream" "$file" "$value" ;;
    %) expect_exact "$stream" "$file" "$value" %b ;;
    " has") grep -qF -- "$value" "$file" || fail "$name: no \"$value\" in $stream: $(head -c 300 "$file")" ;;
    "~") grep -qE -- "$value" "$file" || fail "$name: no line of $stream matches '$value': $(head -c 300 "$file")" ;;
    "!~") grep -qE -- "$value" "$file" && fail "$name: a line of $stream matches '$value': $(head -c 300 "$file")" ;;
    " lines") [ "$(wc -l < "$file")" -eq "$value" ] || fail "$name: $stream has $(wc -l < "$file") lines, expected $value" ;;
    *) fail "$name: unknown expectation \"$form\"" ;;
  esac
}

# run_case: runs the case that was read, if any, and checks what it stated.
run_case() {
  [ -n "$name" ] || return 0
  ran=$((ran + 1))
  [ -n "$cmd" ] && [ -n "$status" ] || { fail "$name: no cmd: or no status: line"; reset_case; return; }
  rm -rf "$work/case"
  cp -a "$work/fixture" "$work/case"
  (cd "$work/case" && bash -c "$cmd" >"$OUT" 2>"$ERR" </dev/null)
  local got=$? line
  [ "$got" -eq "$status" ] || fail "$name: status $got, expected $status ($(head -c 300 "$ERR"))"
  for line in "${checks[@]}"; do
    case $line in
      check:*) (cd "$work/case" && bash -c "${line#check: }") || fail "$name: check failed: ${line#check: }" ;;
      *) expect "${line%%: *}" "${line#*: }" ;;
    esac
  done
  reset_case
}

# The "|" lines of a block end with the first other line: the block becomes one expectation.
end_block() {
  [ -n "$block" ] || return 0
  checks+=("$block|: $block_text")
  block=""
}

while IFS= read -r line || [ -n "$line" ]; do
  if [ -n "$block" ]; then
    case $line in
      "|") block_text+=$'\n'; continue ;;
      "| "*) block_text+="${line#| }"$'\n'; continue ;;
      *) end_block ;;
    esac
  fi
  case $line in
    "" | "#"*) ;;
    "setup: "*)
      [ "$ran" -eq 0 ] && [ -z "$name" ] || { fail "setup: after the first case: $line"; continue; }
      (cd "$work/fixture" && bash -c "${line#setup: }") || { fail "setup failed: ${line#setup: }"; exit 1; } ;;
    "case: "*) run_case; name=${line#case: } ;;
    "cmd: "*) cmd=${line#cmd: } ;;
    "status: "*) status=${line#status: } ;;
    std*:\|) block=${line%:|}; block_text="" ;;
    std*:) checks+=("$line ") ;;
    std*": "* | "check: "*) checks+=("$line") ;;
    *) fail "$cases: a line of no known form: $line" ;;
  esac
done < "$cases"
end_block
run_case

[ "$ran" -gt 0 ] || fail "$cases holds no case"
[ "$failures" -eq 0 ] || { echo "$topic: $failures check(s) failed in $ran case(s)"; exit 1; }
echo "$topic: all $ran case(s) passed"
