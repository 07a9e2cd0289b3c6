# Sourced by the shell tests first thing: source "$1/tests/support/shell_prelude.sh"
# A test is run as: bash NAME_test.sh SOURCE_DIR BINARY_DIR. The prelude sets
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
# Sanitizer options come from the test's environment (CTest sets them).

source_dir=$1
binary_dir=$2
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
# Waits up to $1 seconds for a command to succeed.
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

scratch=$(mktemp -d "/tmp/$(basename "$0" .sh).XXXXXX")
pids=()
socket=
_prelude_cleanup() {
  local pid i
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    i=0
    while [ $i -lt 50 ] && kill -0 "$pid" 2>/dev/null; do sleep 0.1; i=$((i + 1)); done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  [ -n "$socket" ] && tmux -L "$socket" kill-server 2>/dev/null
  declare -F cleanup_more >/dev/null && cleanup_more
  rm -rf "$scratch"
}
trap _prelude_cleanup EXIT
