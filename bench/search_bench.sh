#!/usr/bin/env bash
# The searches compared end to end: runs the generator for MINUTES minutes
# (default 10), RUNS times per search mode (default 3), and reports each
# run's best complexity and the time it was reached, then the median best of
# each mode and the ratio of each mode's median to the first mode's.
#
#   bash bench/search_bench.sh BUILD_DIR [MINUTES] [RUNS] [MODE...]
#   (modes default to: random climb; a mode may carry options of its own,
#   as in "random --skip-unsolvable"; WORKERS=N passes --workers N)
#
# Without CPUS, the runs go one after another on all cores. With CPUS (a
# processor list such as 9-14 or 0,2,4-7), every run starts at once, pinned
# with taskset to a share of its own of those processors: the modes get
# disjoint parts of the list, one after another, so run k of each mode (a
# pair, reported with its ratio) meets the same machine load at the same
# time; WORKERS then defaults to the processors of one run.
#
# Each run is
#   sudoku-generator --search MODE [OPTIONS] --duration SECONDSs --plain --port 0 --journal FILE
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

python3 - "$program" "$minutes" "$runs" "$out" "${WORKERS:-}" "${CPUS:-}" "${modes[@]}" <<'EOF'
import json, os, signal, statistics, subprocess, sys, threading, time

program, minutes, runs, out, workers, cpus = (sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), sys.argv[4],
                                              sys.argv[5], sys.argv[6])
modes = sys.argv[7:]
duration = minutes * 60

def cpu_list(text):
    found = []
    for part in text.split(","):
        first, _, last = part.partition("-")
        found += range(int(first), int(last or first) + 1)
    return found

# The processors of each run, by (mode index, run number); none: unpinned.
shares = {}
if cpus:
    processors = cpu_list(cpus)
    each = len(processors) // (len(modes) * runs)
    if each == 0:
        print(f"search_bench: {len(modes) * runs} runs need at least as many processors, CPUS has {len(processors)}",
              file=sys.stderr)
        sys.exit(2)
    for m in range(len(modes)):
        for number in range(1, runs + 1):
            at = (m * runs + number - 1) * each
            shares[(m, number)] = processors[at:at + each]
    if not workers:
        workers = str(each)

def fmt(n):
    return f"{n:,}".replace(",", ".")

def one_run(m, number):
    mode = modes[m]
    label = mode.replace(" ", "").replace("--", "-")
    journal = os.path.join(out, f"{label}-{number}.jsonl")
    log = os.path.join(out, f"{label}-{number}.log")
    open(journal, "w").close()
    words = mode.split()
    args = [program, "--search", words[0], *words[1:], "--duration", f"{round(duration)}s", "--plain", "--port", "0",
            "--journal", journal]
    if workers:
        args += ["--workers", workers]
    if (m, number) in shares:
        args = ["taskset", "-c", ",".join(map(str, shares[(m, number)])), *args]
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
by_run = {}
def report(m, number):
    mode = modes[m]
    best, when, search, status, ended = by_run[(m, number)]
    note = (f" exit {status}" if status not in (0, None) else "") + (" (ended after its duration)" if ended else "")
    where = f" on cpus {','.join(map(str, shares[(m, number)]))}" if (m, number) in shares else ""
    if best is None:
        print(f"{mode:8} run {number}: no best in the journal{note}{where}", flush=True)
        return
    results[mode].append(best)
    print(f"{mode:8} run {number}: best {fmt(best):>22} reached at {when:7.1f} s  (search {search}){note}{where}",
          flush=True)

if shares:
    def run_into(m, number):
        by_run[(m, number)] = one_run(m, number)
    threads = [threading.Thread(target=run_into, args=key) for key in shares]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for number in range(1, runs + 1):
        for m in range(len(modes)):
            report(m, number)
        bests = [by_run[(m, number)][0] for m in range(len(modes))]
        if len(modes) > 1 and all(bests):
            ratios = "  ".join(f"{modes[m]} {bests[m] / bests[0]:.2f} x" for m in range(1, len(modes)))
            print(f"pair {number}: {ratios} {modes[0]}", flush=True)
else:
    for m in range(len(modes)):
        for number in range(1, runs + 1):
            by_run[(m, number)] = one_run(m, number)
            report(m, number)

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
