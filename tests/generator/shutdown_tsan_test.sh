#!/usr/bin/env bash
# SIGTERM while status requests are being served: the status server stops
# before the summary is put together, so ThreadSanitizer finds nothing
# (the summary's number formatting once raced with the serving threads'
# /json/statistics and / pages). Run in the ThreadSanitizer build; the
# three tries are cases of their own.
# cases: try-1 try-2 try-3
set -u
source "$1/tests/support/shell_prelude.sh"
need python3 curl
case ${YSANITIZE:-} in *thread*) ;; *) skip "not a ThreadSanitizer build" ;; esac
# The requests the status server has counted, from /metrics.
requests_served() {
  curl -s --max-time 10 "http://127.0.0.1:$port/metrics" |
    awk '/^sudoku_status_requests_total\{/ { n += $2 } END { print n + 0 }'
}
shutdown_try() {
  local try=$1 port pid rc clients
  port=$(free_port)
  TSAN_OPTIONS="halt_on_error=0 ${TSAN_OPTIONS:-}" "$program" --workers 2 --port "$port" --no-journal \
    </dev/null >"out.$try" 2>"err.$try" &
  pid=$!
  pids+=("$pid")
  # Clients keep asking for every page until the program has gone; SIGTERM
  # comes while their requests are in flight.
  python3 - "$port" "$pid" <<'PY' &
import os, socket, sys, threading, time
port, pid = int(sys.argv[1]), int(sys.argv[2])
def alive():
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False
def client(path):
    deadline = time.time() + 60
    while alive() and time.time() < deadline:
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=2)
            c.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            c.recv(65536)
            c.close()
        except OSError:
            time.sleep(0.01)
threads = [threading.Thread(target=client, args=(p,)) for p in
           ["/json/statistics", "/", "/json/processes", "/metrics", "/api/status"] * 2]
for t in threads:
    t.start()
for t in threads:
    t.join()
PY
  clients=$!
  pids+=("$clients")
  wait_for 60 curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/empty" || fail "the status server answers"
  # SIGTERM once the clients are busy: a few hundred requests served.
  busy() { [ "$(requests_served)" -ge 300 ]; }
  wait_for 60 busy || fail "the clients' requests are served"
  kill -TERM "$pid"
  wait "$pid"; rc=$?
  wait "$clients"
  check "try $try: SIGTERM during requests exits 143" test $rc -eq 143
  check "try $try: the summary is printed" grep -q '^Steps per second: ' "out.$try"
  check "try $try: no ThreadSanitizer report" bash -c "! grep -q 'ThreadSanitizer' 'err.$try'"
  if grep -q 'ThreadSanitizer' "err.$try" || [ $rc -ne 143 ]; then sed -n 1,60p "err.$try"; fi
}
case_try_1() { shutdown_try 1; }
case_try_2() { shutdown_try 2; }
case_try_3() { shutdown_try 3; }
run_cases
