#!/usr/bin/env bash
# What a user watching a run sees: the footer on a real pseudo-terminal at 80
# columns (the default layout leads with the best and the rates, the classic
# one is the 1.1.0 line), and the progress lines of an output without a
# footer. Every run ends by its own --duration; the waits are generous
# deadlines that only a hang reaches.
#   bash tests/generator/footer_test.sh SOURCE_DIR BINARY_DIR [CASE]
# runs one case when CASE is given, all of them otherwise.
# cases: narrow classic pipe silent usage
set -u
source "$1/tests/support/shell_prelude.sh"
only=${3:-}
cd "$scratch"

# Runs the program on a pseudo-terminal of 24 x 80 that answers every
# cursor position query, and prints every footer line it drew, one per line
# (escape sequences and padding left out); exits 1 when the run did not end
# by itself with status 0 within two minutes.
footer_lines() {
  $python - "$@" <<'PY'
import fcntl, os, re, select, struct, sys, termios, time
master, slave = os.openpty()
fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
pid = os.fork()
if pid == 0:
    try:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.execv(sys.argv[1], sys.argv[1:])
    finally:
        os._exit(127)
os.close(slave)
output, status, deadline = b"", None, time.monotonic() + 120
while status is None and time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], 0.1)
    if ready:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            chunk = b""
        output += chunk
        for _ in range(chunk.count(b"\x1b[6n")):
            os.write(master, b"\x1b[1;1R")
    done, code = os.waitpid(pid, os.WNOHANG)
    if done == pid:
        status = os.waitstatus_to_exitcode(code)
if status is None:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
# A redraw: the move to the bottom row, then the line up to the next escape.
for m in re.finditer(rb"\x1b\[24;0H\r([^\x1b]*)", output):
    print(m.group(1).decode(errors="replace").rstrip(" "))
sys.exit(0 if status == 0 else 1)
PY
}

run_case() { [ -z "$only" ] || [ "$only" = "$1" ]; }

if run_case narrow; then
  footer_lines "$program" --workers 2 --port 0 --no-journal --duration 8s >narrow.txt
  check "narrow: the run on a pty ends with status 0" test $? -eq 0
  # The last lines are drawn once the rates are known (from the second tick).
  last=$(grep -E '^Best: ' narrow.txt | grep -F ' - Steps/s: ' | tail -1)
  check "narrow: at 80 columns the footer leads with Best and Steps/s (last: $(tail -1 narrow.txt))" test -n "$last"
  check "narrow: ... and Attempts/s and Left follow ($last)" grep -qE ' - Attempts/s: [0-9.e]+ - Left: [0-9dhms]+' <<<"$last"
  too_wide=$(awk 'length($0) > 80' narrow.txt | head -1)
  check "narrow: no footer line is wider than 80 columns ($too_wide)" test -z "$too_wide"
fi

if run_case classic; then
  footer_lines "$program" --workers 2 --port 0 --no-journal --duration 3s --footer=classic >classic.txt
  check "classic: the run on a pty ends with status 0" test $? -eq 0
  bad=$(grep -vE '^[0-9.]+(ns|µs|ms|s|m|h) - Cores: [0-9]+ - Threads: 2 - ' classic.txt | head -1)
  check "classic: every line starts as in 1.1.0 (elapsed, cores, threads; first other: $bad)" \
    test -s classic.txt -a -z "$bad"
fi

if run_case pipe; then
  "$program" --workers 2 --port 0 --no-journal --duration 4s --progress-interval=1 >pipe.txt 2>pipe.err
  check "pipe: the run ends with status 0" test $? -eq 0
  grep -F ' progress: ' pipe.txt >progress.txt
  check "pipe: at least two progress lines in 4 s at 1 s ($(grep -c . progress.txt))" \
    test "$(grep -c . progress.txt)" -ge 2
  form='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z progress: elapsed [0-9dhms]+, best ([0-9.]+|none), steps/s ([0-9.e]+|none), attempts [0-9.]+, skipped [0-9.]+, left [0-9dhms]+$'
  odd=$(grep -vE "$form" progress.txt | head -1)
  check "pipe: every progress line has the documented form ($odd)" test -z "$odd"
  # Elapsed times as seconds, strictly increasing.
  if $python - progress.txt <<'PY'; then
import re, sys
def seconds(text):
    return sum(int(n) * {"d": 86400, "h": 3600, "m": 60, "s": 1}[u] for n, u in re.findall(r"(\d+)([dhms])", text))
values = [seconds(re.search(r"elapsed (\S+),", line).group(1)) for line in open(sys.argv[1])]
print(values)
sys.exit(0 if values and all(a < b for a, b in zip(values, values[1:])) else 1)
PY
    pass "pipe: the elapsed times increase"
  else
    fail "pipe: the elapsed times increase"
  fi
fi

if run_case silent; then
  "$program" --workers 1 --port 0 --no-journal --duration 2s --progress-interval=0 >off.txt 2>&1
  check "silent: --progress-interval=0 writes no progress line" test "$(grep -c ' progress: ' off.txt)" -eq 0
  "$program" --workers 1 --port 0 --no-journal --duration 2s --progress-interval=1 --quiet >quiet.txt 2>&1
  check "silent: --quiet writes no progress line" test "$(grep -c ' progress: ' quiet.txt)" -eq 0
fi

if run_case usage; then
  before=$failures
  for bad in --footer=wide --footer= --progress-interval=x --progress-interval=-1 --progress-interval=1.5s; do
    err=$("$program" "$bad" --duration 1s --port 0 --no-journal 2>&1 >/dev/null)
    rc=$?
    [ $rc -eq 2 ] && grep -q "Try 'sudoku-generator --help'" <<<"$err" || fail "'$bad' exits 2 (rc $rc: $err)"
  done
  [ $failures -eq $before ] && pass "usage: bad --footer and --progress-interval values exit 2"
fi

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
