#!/usr/bin/env bash
# A stop that a solve obeys: worker 0's first attempt is a grid of about
# 1.7 x 10^14 steps (SUDOKU_GENERATOR_FIRST_PUZZLE), and the run is stopped
# while it is being solved. The solve gives up at once, the run ends without
# waiting for it, and the attempt cut short shows nowhere: no best in the
# journal, on standard output or in /api/status, "Attempts: 0" and
# "Unfinished attempts: 1" in the summary.
# Usage: stop_test.sh SOURCE_DIR BINARY_DIR [CASE]; the cases are
#   duration     --duration 1s ends with status 0, the worker reaped
#   sigint_memo  Ctrl-C under the memo's solve: status 130
#   sigterm_walk SIGTERM under the walk's solve: status 143
#   reader_gone  standard output's reader gone (| head -1) while worker 0
#                solves: status 141, worker 1's best being the first write
#                that fails
set -u
source "$1/tests/support/shell_prelude.sh"
need python3 curl
only=${3:-}
cd "$scratch"
export SUDOKU_GENERATOR_FIRST_PUZZLE=".....6..........................2....6........5.........2......6........5........"

# The closing summary holds no best and counts the attempt as unfinished.
summary_without_best() {  # case, output file
  check "$1: no best announced" bash -c "! grep -q '^Complexity: ' '$2'"
  check "$1: no attempt finished" grep -qx 'Attempts: 0' "$2"
  check "$1: the attempt cut short is counted" grep -qx 'Unfinished attempts: 1' "$2"
  check "$1: no best in the summary" grep -qx 'Best complexity: none above the threshold 1' "$2"
}

# No worker outlived the reaping deadline.
workers_reaped() {  # case, error file
  check "$1: every worker ended" bash -c "! grep -q 'did not end' '$2'"
}

case_duration() {
  # The process has ended long before the reaping deadline (10 s) that only
  # a hang reaches; timeout bounds the test itself.
  timeout 60 "$program" --workers 1 --evaluator walk --threshold 1 --duration 1s --port 0 --no-journal --plain \
    </dev/null >out.duration 2>err.duration
  local rc=$?
  check "duration: exit status 0" test $rc -eq 0
  workers_reaped duration err.duration
  summary_without_best duration out.duration
  [ $rc -eq 0 ] || sed -n 1,20p err.duration
}

# Starts a run on a free port, waits until its solve has counted 10^8 steps
# with no best, stops it with the signal and checks what is left.
stop_under_solve() {  # case, evaluator, signal, expected status
  local name=$1 evaluator=$2 signal=$3 want=$4 port
  port=$(free_port)
  : >"journal.$name"
  "$program" --workers 1 --evaluator "$evaluator" --threshold 1 --journal "journal.$name" --port "$port" --plain \
    </dev/null >"out.$name" 2>"err.$name" &
  local pid=$!
  pids+=("$pid")
  status_check() {
    curl -s --max-time 2 "http://127.0.0.1:$port/api/status" | python3 -c '
import json, sys
status = json.load(sys.stdin)
sys.exit(0 if status["totals"]["steps"] >= 10**8 and status["best"] is None and status["totals"]["attempts"] == 0 else 1)' \
      2>/dev/null
  }
  check "$name: the solve runs with no best in /api/status" wait_for 60 status_check
  kill "-$signal" "$pid"
  wait "$pid"
  local rc=$?
  pids=()  # reaped: its number may be anyone's now
  check "$name: exit status $want" test $rc -eq "$want"
  check "$name: the journal holds no entry" test ! -s "journal.$name"
  workers_reaped "$name" "err.$name"
  summary_without_best "$name" "out.$name"
  [ $rc -eq "$want" ] || sed -n 1,20p "err.$name"
}

case_sigint_memo() { stop_under_solve sigint_memo memo INT 130; }
case_sigterm_walk() { stop_under_solve sigterm_walk walk TERM 143; }

case_reader_gone() {
  timeout 60 "$program" --workers 2 --evaluator walk --threshold 1 --port 0 --no-journal --plain \
    </dev/null 2>err.reader_gone | head -1 >out.reader_gone
  local rc=${PIPESTATUS[0]}
  check "reader_gone: exit status 141" test "$rc" -eq 141
  workers_reaped reader_gone err.reader_gone
  check "reader_gone: the start line was read" grep -q '^Status page: none' out.reader_gone
}

for name in duration sigint_memo sigterm_walk reader_gone; do
  [ -z "$only" ] || [ "$only" = "$name" ] || continue
  "case_$name"
done
echo "$failures failure(s)"
[ $failures -eq 0 ]
