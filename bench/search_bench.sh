#!/usr/bin/env bash
# The searches compared end to end: runs the generator for MINUTES minutes
# (default 10) on all cores, RUNS times per search mode (default 3), one run
# after another on the same machine, and reports each run's best complexity
# and the time it was reached, then the median best of each mode and the
# ratio of each mode's median to the first mode's.
#
#   bash bench/search_bench.sh BUILD_DIR [MINUTES] [RUNS] [MODE...]
#   (modes default to: random climb; WORKERS=N passes --workers N)
#
# Each run is
#   sudoku-generator --search MODE --duration Mm --plain --port 0 --journal FILE
# with a journal of its own. The bests are read from the journal (its
# "complexity" member, and "search" when present); the time of each best
# is the moment its line appeared, as seen by this script polling the file
# every 0.2 s, so it does not depend on the journal's own time members. A
# run that outlives its duration by 60 s is ended (by its process id) and
# marked. The run's output and journal stay in a directory named at the
# end. The machine may be shared: absolute figures are noisy, and several
# runs per mode with medians are the point.
set -u
if [ $# -lt 1 ]; then
  echo "usage: bash bench/search_bench.sh BUILD_DIR [MINUTES] [RUNS] [MODE...]" >&2
  exit 2
fi
build=$1
minutes=${2:-10}
runs=${3:-3}
shift $(($# < 3 ? $# : 3))
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(random climb)
program=$build/sudoku-generator
if [ ! -x "$program" ]; then
  echo "search_bench: no program at $program" >&2
  exit 2
fi
out=$(mktemp -d /tmp/search_bench.XXXXXX)

python3 - "$program" "$minutes" "$runs" "$out" "${WORKERS:-}" "${modes[@]}" <<'EOF'
import json, os, signal, statistics, subprocess, sys, time

program, minutes, runs, out, workers = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
modes = sys.argv[6:]
duration = minutes * 60

def fmt(n):
    return f"{n:,}".replace(",", ".")

def one_run(mode, number):
    journal = os.path.join(out, f"{mode}-{number}.jsonl")
    log = os.path.join(out, f"{mode}-{number}.log")
    open(journal, "w").close()
    args = [program, "--search", mode, "--duration", f"{minutes:g}m", "--plain", "--port", "0",
            "--journal", journal]
    if workers:
        args += ["--workers", workers]
    with open(log, "w") as log_file:
        start = time.monotonic()
        child = subprocess.Popen(args, stdout=log_file, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        bests = []  # (seconds, complexity, search)
        seen = 0
        ended_by_us = False
        while True:
            done = child.poll() is not None
            with open(journal) as f:
                lines = f.read().split("\n")
            complete = lines if done else lines[:-1]  # a last line without its end is still being written
            for line in complete[seen:]:
                seen += 1
                if not line.strip():
                    continue
                try:
                    entry = json.loads(line)
                    bests.append((time.monotonic() - start, int(entry["complexity"]), entry.get("search", "?")))
                except (ValueError, KeyError, TypeError):
                    print(f"  {mode} run {number}: unreadable journal line: {line[:120]}", file=sys.stderr)
            if done:
                break
            if time.monotonic() - start > duration + 60 and not ended_by_us:
                child.send_signal(signal.SIGTERM)
                ended_by_us = True
            time.sleep(0.2)
    status = child.returncode
    if not bests:
        return None, None, None, status, ended_by_us
    top = max(bests, key=lambda b: b[1])
    first = min(b[0] for b in bests if b[1] == top[1])
    return top[1], first, top[2], status, ended_by_us

results = {m: [] for m in modes}
for mode in modes:
    for number in range(1, runs + 1):
        best, when, search, status, ended = one_run(mode, number)
        note = (f" exit {status}" if status not in (0, None) else "") + (" (ended after its duration)" if ended else "")
        if best is None:
            print(f"{mode:8} run {number}: no best in the journal{note}", flush=True)
            continue
        results[mode].append(best)
        print(f"{mode:8} run {number}: best {fmt(best):>22} reached at {when:7.1f} s  (search {search}){note}",
              flush=True)

base = None
for mode in modes:
    if not results[mode]:
        print(f"{mode:8} median: none")
        continue
    median = statistics.median(results[mode])
    if base is None:
        base = median
    print(f"{mode:8} median best {fmt(int(median)):>22}  {median / base:8.2f} x {modes[0]}")
EOF
status=$?
echo "runs kept in $out"
exit $status
