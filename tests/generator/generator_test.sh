#!/usr/bin/env bash
# The built generator end to end, on a real terminal (tmux) in a scratch
# working directory: the coloured hardest puzzle and its figures, the footer
# on the bottom row, the status endpoints through curl and headless Chromium,
# a second instance failing on the taken port, and a background job that
# keeps running without touching the terminal's modes. The program runs
# with its defaults, on the fixed port 9999: the cases hold the lock
# "port-9999" (the "# lock:" line), so that CTest runs them one at a time.
# Processes are ended by their PID.
# cases: foreground background-job
# lock: port-9999
set -u
source "$1/tests/support/shell_prelude.sh"
need tmux curl python3
pane() { tmux -L "$socket" capture-pane -p "$@" -t gen; }
port_answers() { curl -s -o /dev/null --max-time 2 http://127.0.0.1:9999/empty; }
port_free() { ! port_answers; }
cores=$(nproc)  # the processors this process may use, as the program counts them
workers=$((4 * cores - 1))
# The port may be held a while by another run of the program on this machine.
take_port() {
  socket=generator-test-$$-$BASHPID
  wait_for 120 port_free || { echo "port 9999 is already in use; cannot run"; exit 1; }
}

# --- The program in the foreground of a terminal -----------------------------
case_foreground() {
take_port
mkdir -p "$scratch/run" "$scratch/second"
tmux -L "$socket" new-session -d -s gen -x 160 -y 50 -c "$scratch/run" \
  "echo \$\$ > '$scratch/pid'; exec '$program' --no-skip-unsolvable"
wait_for 30 test -s "$scratch/pid" || fail "program started"
pid=$(cat "$scratch/pid")
pids+=("$pid")

announced() { pane | grep -q "Initial values:"; }
check "a new best is announced within seconds" wait_for 60 announced
text=$(pane)
coloured=$(pane -e)
check "the thread line" grep -qE '^Thread [0-9]+ is done \([0-9.]+(ns|µs|ms|s|m|h)\)' <<<"$text"
check "the complexity line" grep -qE '^Complexity: [0-9]+$' <<<"$text"
check "the initial values line" grep -qE '^Initial values: [0-9]+$' <<<"$text"
check "the puzzle is coloured" grep -qE $'\e\\[3[124]m [1-9] ' <<<"$coloured"
check "an empty cell is shown as 0" grep -qE '^(\e\[[0-9;]*m)* 0 ' <<<"$coloured"
footer_shown() {
  # The watched fields (from the first tick on), then the fixed fields and
  # the lock trace, all within the 160 columns.
  pane | tail -n 1 | grep -qE "^((Best|Steps/s|Attempts/s): [0-9.e]+ - )*[0-9.]+(ns|µs|ms|s|m|h) - Cores: $cores - Threads: $workers - ((u|l):[a-z_]+:[0-9]+ \([0-9]+\)|main) *$"
}
check "the footer is on the bottom row" wait_for 30 footer_shown

# Headless Chromium renders the live page.
chromium_bin=$(command -v chromium || echo /usr/bin/chromium)
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
render() {  # url -> rendered DOM on standard output
  rm -rf "$scratch/chrome"
  mkdir -p "$scratch/chrome"
  timeout 60 "$chromium_bin" --headless --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$scratch/chrome" "${sandbox[@]}" --dump-dom "$1" 2>>"$scratch/chrome.log"
}
if [ -x "$chromium_bin" ]; then
  dom=$(render http://127.0.0.1:9999/)
  check "chromium shows the worker lines" test "$(grep -cE 'id:[0-9]+	complexity: ' <<<"$dom")" -eq "$workers"
  check "chromium shows the hardest puzzle" grep -q "Hardest puzzle:" <<<"$dom"
  check "chromium keeps the auto-reload" grep -q 'http-equiv="refresh" content="5"' <<<"$dom"
  check "chromium shows no mis-decoded micro sign" bash -c "! grep -q 'Âµs' <<<\"\$1\"" _ "$dom"

  # Durations below a millisecond come and go on the live page; take a live
  # answer that has one, byte for byte with its header, and let Chromium
  # render exactly those bytes from a one-answer replay server.
  # (About one page in a hundred has one; a quick client asks for pages
  # until one does, for 30 seconds at most.)
  found=0
  python3 -c '
import socket, sys, time
deadline = time.time() + 30
while time.time() < deadline:
    c = socket.create_connection(("127.0.0.1", 9999), timeout=5)
    c.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    answer = b""
    while True:
        chunk = c.recv(65536)
        if not chunk:
            break
        answer += chunk
    c.close()
    if "µs".encode() in answer:
        open(sys.argv[1], "wb").write(answer)
        sys.exit(0)
sys.exit(1)
' "$scratch/answer.http" && found=1
  if [ $found -eq 1 ]; then
    python3 -u -c '
import socket, sys
data = open(sys.argv[1], "rb").read()
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
print(s.getsockname()[1])
while True:
    c, _ = s.accept()
    c.settimeout(5)
    head = b""
    try:
        while b"\r\n\r\n" not in head:
            chunk = c.recv(4096)
            if not chunk:
                break
            head += chunk
        c.sendall(data)
    except OSError:
        pass
    c.close()
' "$scratch/answer.http" >"$scratch/replay.port" &
    replay=$!
    pids+=("$replay")
    wait_for 30 test -s "$scratch/replay.port"
    dom=$(render "http://127.0.0.1:$(cat "$scratch/replay.port")/")
    kill "$replay"
    check "chromium shows microseconds as µs" grep -q "[0-9]µs" <<<"$dom"
    check "chromium shows no Âµs" bash -c "! grep -q 'Âµs' <<<\"\$1\"" _ "$dom"
  else
    fail "no page with a duration in microseconds came up"
  fi
else
  fail "chromium not installed"
fi

page=$(curl -s --max-time 10 http://127.0.0.1:9999/)
check "the page has one line per worker" test "$(grep -c $'^\\(<html>.*<pre>\\)\\?id:[0-9]*\tcomplexity: ' <<<"$page")" -eq "$workers"
check "the page shows the hardest puzzle" grep -q "^Hardest puzzle:" <<<"$page"
processes=$(curl -s --max-time 10 http://127.0.0.1:9999/json/processes)
check "the workers document lists every worker" test \
  "$(python3 -c 'import json,sys; print(len(json.loads(sys.stdin.read())))' <<<"$processes" 2>/dev/null)" = "$workers"
statistics=$(curl -s --max-time 10 http://127.0.0.1:9999/json/statistics)
check "the statistics document parses" python3 -c 'import json,sys; d=json.loads(sys.stdin.read()); assert list(d)[0] == "start"' <<<"$statistics"
check "a second instance ends with status 1 after Binding error" bash -c \
  "cd '$scratch/second' && timeout 20 '$program' </dev/null >out.txt 2>&1; test \$? -eq 1 && grep -q 'Binding error' out.txt"

kill "$pid"
wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid"
tmux -L "$socket" kill-server 2>/dev/null
check "the port is free again" wait_for 30 port_free
show_pane_on_failure
}

# --- The program as a background job of an interactive shell ----------------
case_background_job() {
take_port
mkdir -p "$scratch/run"
tmux -L "$socket" new-session -d -s gen -x 160 -y 50 -c "$scratch/run" "bash --norc --noprofile -i"
prompt() { pane | grep -q .; }
wait_for 30 prompt || fail "the shell's prompt"
tmux -L "$socket" send-keys -t gen "'$program' & echo \$! > '$scratch/pid2'" Enter
wait_for 30 test -s "$scratch/pid2" || fail "background job started"
pid2=$(cat "$scratch/pid2")
pids+=("$pid2")
wait_for 60 port_answers
steps() { curl -s --max-time 5 http://127.0.0.1:9999/json/statistics |
          python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["steps_total"])' 2>/dev/null; }
first=$(steps)
moved() { second=$(steps); [ -n "$second" ] && [ "$second" != "$first" ]; }
second=
wait_for 60 moved
check "the background job keeps working (steps $first -> $second)" test -n "$first" -a -n "$second" -a "$first" != "$second"
state=$(awk '{print $3}' "/proc/$pid2/stat" 2>/dev/null)
check "the background job is not stopped (state $state)" test -n "$state" -a "$state" != T
tmux -L "$socket" send-keys -t gen "stty -a > '$scratch/stty.txt'; jobs -l > '$scratch/jobs.txt'" Enter
wait_for 30 test -s "$scratch/jobs.txt"
check "the shell's echo is intact" grep -qE '(^| )echo( |$)' "$scratch/stty.txt"
check "the shell's canonical mode is intact" grep -qE '(^| )icanon( |$)' "$scratch/stty.txt"
check "the shell sees the job running" grep -q "Running" "$scratch/jobs.txt"
show_pane_on_failure
}

show_pane_on_failure() {
  if [ $failures -ne 0 ]; then
    echo "--- pane"; pane | tail -20
  fi
}

run_cases
