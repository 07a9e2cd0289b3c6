# Sourced by the shell tests first thing: source "$1/tests/support/shell_prelude.sh"
# A test is run as: bash NAME_test.sh SOURCE_DIR BINARY_DIR [CASE]. The prelude sets
#   source_dir, binary_dir, program (the built sudoku-generator; exit 1 when
#   it is missing), python (the system's python3), failures=0, pids=() and
#   scratch, a fresh temporary folder named after the test;
# and on exit ends every PID in pids (SIGTERM, SIGKILL after 5 s, reaped),
# kills the tmux server of $socket when the test set one, calls the test's
# own cleanup_more when it defines one, and removes the scratch folder.
# Helpers: need TOOL... (exit 1 when one is missing), skip REASON (exit 77,
# reported as skipped), fail/pass/check, wait_for SECONDS COMMAND...,
# free_port (a loopback port free a moment ago), corpus_dir NAME (a shared
# corpus folder, by the rule of tests/support/corpora.h).
#
# Cases: a script whose checks fall into independent groups declares them
# on one line of its own,
#   # cases: first-group second-group ...
# defines a function case_NAME for each (a dash in the name is an underscore
# in the function's), and ends with run_cases. CMake registers one test
# SCRIPT.CASE per declared case, running `bash SCRIPT SOURCE BINARY CASE`;
# without the third argument every case runs, one after the other. Each case
# runs in a subshell of its own with its own scratch folder (the current
# directory), its own pids, socket and failure count, all ended when it
# ends; it passes when it ends with no failure counted, and a skip ends only
# that case. A script without the line is one test, as before. A line
#   # lock: RESOURCE
# makes CTest run the script's tests one at a time (a fixed port, say).
# Sanitizer options come from the test's environment (CTest sets them).

source_dir=$1
binary_dir=$2
selected_case=${3:-}
program=$binary_dir/sudoku-generator
python=/usr/bin/python3
[ -x "$program" ] || { echo "missing $program"; exit 1; }

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
  done
}
skip() { echo "SKIP: $*"; exit 77; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() {  # description, then a command that must succeed
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# Waits up to $1 seconds for a command to succeed. The deadline is for a
# hang only: a check waits for what the program says, never for the time.
wait_for() {
  local seconds=$1; shift
  local i
  for ((i = 0; i < seconds * 10; i++)); do "$@" && return 0; sleep 0.1; done
  return 1
}
free_port() {
  $python -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
corpus_dir() { echo "${YTEST_CORPORA:-$source_dir/../shared/corpora}/$1"; }

scratch=$(mktemp -d "/tmp/$(basename "$0" .sh)${selected_case:+.$selected_case}.XXXXXX")
pids=()
socket=
# Ends what the test (or the case) started: its PIDs and its tmux server.
_prelude_end_processes() {
  local pid i
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    i=0
    while [ $i -lt 50 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  pids=()
  [ -n "$socket" ] && tmux -L "$socket" kill-server 2>/dev/null
  declare -F cleanup_more >/dev/null && cleanup_more
}
_prelude_cleanup() {
  _prelude_end_processes
  rm -rf "$scratch"
}
trap _prelude_cleanup EXIT

# The cases of the "# cases:" line, in its order.
declared_cases() { sed -n 's/^# cases: *//p' "$0" | tr -s ' ' '\n' | grep .; }

# Runs the selected case (or every declared case) and exits with the
# result: 0 passed, 77 skipped (every case run skipped), 1 otherwise.
run_cases() {
  local cases name rc passed=0 failed=() skipped=()
  cases=$(declared_cases)
  [ -n "$cases" ] || { echo "FAIL: $0 calls run_cases but declares no case ('# cases: ...')"; exit 1; }
  # Every case_* function is declared and every declared case defined, so
  # that no group of checks is left out of the registered tests.
  for name in $(declare -F | sed -n 's/^declare -f case_//p'); do
    grep -qx "${name//_/-}" <<<"$cases" || grep -qx "$name" <<<"$cases" ||
      { echo "FAIL: case_$name is not on the '# cases:' line of $0"; exit 1; }
  done
  for name in $cases; do
    declare -F "case_${name//-/_}" >/dev/null || { echo "FAIL: case $name has no function case_${name//-/_}"; exit 1; }
  done
  if [ -n "$selected_case" ] && ! grep -qx -- "$selected_case" <<<"$cases"; then
    echo "unknown case '$selected_case' of $0; its cases: $(tr '\n' ' ' <<<"$cases")"
    exit 2
  fi
  for name in $cases; do
    [ -z "$selected_case" ] || [ "$selected_case" = "$name" ] || continue
    [ -n "$selected_case" ] || echo "--- case $name"
    (
      scratch=$scratch/$name
      mkdir -p "$scratch" && cd "$scratch" || exit 1
      pids=() socket= failures=0
      trap _prelude_end_processes EXIT
      "case_${name//-/_}"
      echo "$name: $failures failure(s)"
      [ $failures -eq 0 ]
    )
    rc=$?
    case $rc in
      0) passed=$((passed + 1)) ;;
      77) skipped+=("$name") ;;
      *) failed+=("$name") ;;
    esac
  done
  [ -n "$selected_case" ] && exit $rc
  echo "cases: $passed passed, ${#failed[@]} failed, ${#skipped[@]} skipped${failed[*]:+ (failed: ${failed[*]})}"
  [ ${#failed[@]} -eq 0 ] || exit 1
  [ $passed -eq 0 ] && [ ${#skipped[@]} -gt 0 ] && exit 77
  exit 0
}
