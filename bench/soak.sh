#!/usr/bin/env bash
# A long run under a hostile environment, measured:
#   bash bench/soak.sh BUILD_DIR [SECONDS] [OUT_DIR] [OPTION...]   (default 1800 s)
# (OPTIONs go to the generator, e.g. --color=always: colour and the server's
# log lines on the pipe as well).
# The generator runs with --workers 4 and its status server; its standard
# output is a pipe read at 1 KB/s; one client polls every endpoint once a
# second, another opens connections and resets them (before, during and
# after a request, a file download among them). Every 10 s the generator's
# resident memory, open descriptors and threads are sampled. At the end the
# reader drains at full speed, the generator gets SIGTERM, and the script
# checks: exit status 143, every journal line a whole JSON entry, the
# journal's last best the summary's best, and memory, descriptors and
# threads flat (the last tenth of the run against the tenth after the first
# minute). The samples are in OUT_DIR/samples.csv, the output in
# OUT_DIR/stdout.txt; the verdict is the last lines printed.
# Pin it to some cores with taskset, e.g. taskset -c 3-5 bash bench/soak.sh build.
set -u
build=$(cd "${1:?usage: soak.sh BUILD_DIR [SECONDS] [OUT_DIR]}" && pwd)
seconds=${2:-1800}
out=${3:-$(mktemp -d /tmp/soak.XXXXXX)}
shift $(($# < 3 ? $# : 3))
extra=("$@")
mkdir -p "$out"
out=$(cd "$out" && pwd)
program=$build/sudoku-generator
[ -x "$program" ] || { echo "missing $program"; exit 1; }
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cd "$out"
head -c 4194304 /dev/urandom >big.bin
chmod 644 big.bin
rm -f soak.jsonl samples.csv stdout.txt stop
echo "soak: $seconds s, port $port, results in $out"

# The slow reader: 1 KB a second until SIGUSR1, then everything to the end.
cat >reader.py <<'PY'
import os, signal, sys, time
fast = False
def go_fast(*_):
    global fast
    fast = True
signal.signal(signal.SIGUSR1, go_fast)
with open(sys.argv[1], "wb") as sink:
    while True:
        try:
            data = os.read(0, 65536 if fast else 1024)
        except InterruptedError:
            continue
        if not data:
            break
        sink.write(data)
        sink.flush()
        if not fast:
            time.sleep(1)
PY
# The polling client: every endpoint once a second; the worst answer time.
cat >poller.py <<'PY'
import socket, sys, time
port, stop = int(sys.argv[1]), sys.argv[2]
import os
paths = ["/", "/empty", "/json/processes", "/json/statistics", "/metrics", "/api/status", "/api/workers",
         "/api/bests", "/dashboard", "/big.bin", "/missing"]
worst, count, failed = 0.0, 0, 0
while not os.path.exists(stop):
    for path in paths:
        began = time.monotonic()
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=5)
            c.settimeout(5)
            c.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
            data = b""
            while True:
                chunk = c.recv(65536)
                if not chunk:
                    break
                data += chunk
            c.close()
            ok = data.startswith(b"HTTP/1.1 200") or (path == "/missing" and data.startswith(b"HTTP/1.1 404"))
        except OSError:
            ok = False
        took = time.monotonic() - began
        count += 1
        failed += 0 if ok else 1
        worst = max(worst, took)
    time.sleep(1)
print(f"poller: {count} requests, {failed} failed, slowest {worst:.3f} s")
PY
# The resetting client: connections reset before a request, with half a
# request, after a whole one, and in the middle of a file download.
cat >resetter.py <<'PY'
import socket, struct, sys, time, os
port, stop = int(sys.argv[1]), sys.argv[2]
sends = [b"", b"GET /metr", b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"]
count = 0
while not os.path.exists(stop):
    try:
        c = socket.create_connection(("127.0.0.1", port), timeout=2)
        if sends[count % 4]:
            c.sendall(sends[count % 4])
        if count % 4 == 3:
            c.recv(1000)
        time.sleep(0.01)
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()
        count += 1
    except OSError:
        time.sleep(0.05)
    time.sleep(0.04)
print(f"resetter: {count} connections reset")
PY

rm -f stdout.fifo
mkfifo stdout.fifo
python3 reader.py stdout.txt <stdout.fifo &
reader=$!
"$program" --workers 4 --port "$port" --journal soak.jsonl "${extra[@]}" </dev/null >stdout.fifo 2>stderr.txt &
generator=$!
for _ in $(seq 50); do
  curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/empty" && break
  sleep 0.1
done
python3 poller.py "$port" "$out/stop" >poller.txt &
poller=$!
python3 resetter.py "$port" "$out/stop" >resetter.txt &
resetter=$!

echo "seconds,rss_kib,descriptors,threads" >samples.csv
began=$(date +%s)
while :; do
  now=$(date +%s)
  elapsed=$((now - began))
  kill -0 "$generator" 2>/dev/null || { echo "the generator ended early"; break; }
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$generator/status")
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$generator/status")
  descriptors=$(ls "/proc/$generator/fd" | wc -l)
  echo "$elapsed,$rss,$descriptors,$threads" >>samples.csv
  [ "$elapsed" -ge "$seconds" ] && break
  sleep 10
done

touch stop
wait "$poller" "$resetter"
kill -USR1 "$reader"
stopped=$(date +%s.%N)
kill -TERM "$generator"
wait "$generator"
rc=$?
ended=$(date +%s.%N)
wait "$reader" 2>/dev/null

python3 - "$rc" "$(echo "$ended - $stopped" | bc)" <<'PY'
import csv, json, re, sys
rc, stop_seconds = int(sys.argv[1]), float(sys.argv[2])
verdicts = []
def verdict(what, ok):
    verdicts.append(ok)
    print(("ok: " if ok else "FAIL: ") + what)
rows = [dict((k, int(v)) for k, v in r.items()) for r in csv.DictReader(open("samples.csv"))]
verdict(f"exit status {rc} (143 expected), {stop_seconds:.1f} s after SIGTERM", rc == 143)
lines = open("soak.jsonl", "rb").read()
entries, whole = [], lines.endswith(b"\n") or not lines
for line in lines.splitlines():
    try:
        entries.append(json.loads(line))
    except ValueError:
        whole = False
verdict(f"journal: {len(entries)} lines, each a whole JSON entry", whole and all(
    re.fullmatch(r"[.1-9]{81}", e.get("puzzle", "")) and re.fullmatch(r"[1-9]{81}", e.get("solution", ""))
    for e in entries))
text = open("stdout.txt", "rb").read().decode("utf-8", "replace")
m = re.search(r"^Best complexity: ([0-9.]+)$", text, re.M)  # grouped in threes with "."
last = entries[-1]["complexity"] if entries else None
verdict(f"the journal's last best {last} is the summary's best {m.group(1) if m else None}",
        m is not None and last == int(m.group(1).replace(".", "")))
dropped = re.findall(r"^sudoku-generator: (\d+) (log lines|bytes of output) dropped", text, re.M)
print(f"output: {len(text)} bytes read, drop notes: {len(dropped)} "
      f"({sum(int(n) for n, k in dropped if k == 'log lines')} log lines)")
if len(rows) >= 20:
    span = rows[-1]["seconds"]
    early = [r for r in rows if 60 <= r["seconds"] < 60 + span / 10] or rows[1:len(rows) // 10 + 1]
    late = [r for r in rows if r["seconds"] >= span - span / 10]
    for key, slack in (("rss_kib", 1.10), ("descriptors", 1.0), ("threads", 1.0)):
        a, b = max(r[key] for r in early), max(r[key] for r in late)
        lo, hi = min(r[key] for r in rows), max(r[key] for r in rows)
        flat = b <= a * slack + (2048 if key == "rss_kib" else 4)
        verdict(f"{key}: early max {a}, late max {b}, whole run {lo}..{hi}", flat)
else:
    print("too few samples to judge flatness")
print("SOAK " + ("PASSED" if all(verdicts) else "FAILED"))
PY
cat poller.txt resetter.txt
