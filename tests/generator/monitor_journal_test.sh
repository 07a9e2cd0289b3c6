#!/usr/bin/env bash
# The program with --journal in a temporary folder, its status server on an
# ephemeral loopback port: /api/bests holds the journal's lines, in order and
# field by field, and /api/status's best and count of new bests agree with
# them; the clean stop then leaves the journal as it was (case bests). A
# resumed run shows the journal's entry as its best (case resumed). The
# program is ended by its PID.
# cases: bests resumed
set -u
source "$1/tests/support/shell_prelude.sh"
need curl
get() { curl -sf --max-time 10 "http://127.0.0.1:$port$1"; }

case_bests() {
port=$(free_port)
journal=$scratch/results.jsonl
(cd "$scratch" && exec "$program" --port "$port" --listen 127.0.0.1 --workers 3 --plain --journal "$journal" \
    --duration 60s </dev/null >"$scratch/run.log" 2>&1) &
pid=$!
pids+=("$pid")

# Two bests or more, so that the order is tested too (a slow sanitizer
# build may find only one in the time).
for ((i = 0; i < 400; i++)); do
  count=$(get /api/bests | $python -c 'import json, sys; print(len(json.load(sys.stdin)))' 2>/dev/null)
  [ "${count:-0}" -ge 2 ] && break
  kill -0 "$pid" 2>/dev/null || { echo "FAIL: the program ended"; cat "$scratch/run.log"; exit 1; }
  sleep 0.1
done
[ "${count:-0}" -ge 1 ] || { echo "FAIL: no best in 40 s (${count:-none})"; tail "$scratch/run.log"; exit 1; }

# A new best may arrive between the reads: read until both reads of
# /api/bests agree with each other around the journal and the status.
agreed=0
for ((round = 0; round < 10 && agreed == 0; round++)); do
  get /api/bests >"$scratch/bests1.json" && get /api/status >"$scratch/status.json" &&
    cp "$journal" "$scratch/journal.jsonl" && get /api/bests >"$scratch/bests2.json" || continue
  cmp -s "$scratch/bests1.json" "$scratch/bests2.json" && agreed=1
done
[ $agreed = 1 ] || { echo "FAIL: the bests never stood still for a read"; exit 1; }

$python - "$scratch" <<'EOF' || exit 1
import json, sys
from datetime import datetime, timezone

folder = sys.argv[1]
bests = json.load(open(f"{folder}/bests1.json"))
status = json.load(open(f"{folder}/status.json"))
journal = [json.loads(line) for line in open(f"{folder}/journal.jsonl")]
failures = []

def epoch(text):
    return datetime.strptime(text.replace("Z", "+0000"), "%Y-%m-%dT%H:%M:%S.%f%z" if "." in text
                             else "%Y-%m-%dT%H:%M:%S%z").timestamp()

if len(journal) != len(bests):
    failures.append(f"{len(journal)} journal lines, {len(bests)} bests")
for n, (line, best) in enumerate(zip(journal, bests)):
    for key in ("complexity", "givens", "puzzle", "solution", "worker", "version"):
        if line[key] != best[key]:
            failures.append(f"best {n}: {key} {line[key]!r} in the journal, {best[key]!r} in /api/bests")
    # The journal keeps whole seconds of the same reading.
    for key in ("time", "found_at"):
        if int(epoch(best[key])) != int(epoch(line["time"])):
            failures.append(f"best {n}: {key} {best[key]} is not in the journal's second {line['time']}")
    if abs(best["attempt_seconds"] - line["duration_s"]) > 2e-6:
        failures.append(f"best {n}: attempt {best['attempt_seconds']} s, journal {line['duration_s']} s")
complexities = [b["complexity"] for b in bests]
if complexities != sorted(set(complexities)):
    failures.append(f"the bests do not rise: {complexities}")
last = status["best"]
if last is None or bests and any(last[k] != bests[-1][k] for k in
                                 ("complexity", "givens", "puzzle", "solution", "worker", "found_at", "attempt_seconds")):
    failures.append(f"/api/status best {last} is not the last of /api/bests")
if status["totals"]["new_bests"] != len(journal):
    failures.append(f"/api/status counts {status['totals']['new_bests']} new bests, the journal {len(journal)}")
if status["version"] != journal[-1]["version"]:
    failures.append(f"version {status['version']!r}, journal {journal[-1]['version']!r}")
for f in failures:
    print("FAIL:", f)
if not failures:
    print(f"{len(journal)} journal lines agree with /api/bests and /api/status")
sys.exit(1 if failures else 0)
EOF

# The file handler serves only what other users could read: the world-read
# bit on the file, the world-execute bit on each folder below the working
# directory (the scratch folder) on its way.
printf shared >"$scratch/shared.txt" && chmod 644 "$scratch/shared.txt"
printf private >"$scratch/private.txt" && chmod 600 "$scratch/private.txt"
mkdir -p "$scratch/closed" && printf inside >"$scratch/closed/inside.txt" && chmod 644 "$scratch/closed/inside.txt" &&
  chmod 700 "$scratch/closed"
for case in "shared.txt 200" "private.txt 404" "closed/inside.txt 404"; do
  set -- $case
  code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "http://127.0.0.1:$port/$1")
  [ "$code" = "$2" ] || { echo "FAIL: /$1 answered $code, not $2"; exit 1; }
done
echo "files: a 0644 file is served; a 0600 file and a file in a 0700 folder are not"
! grep -q "served to the network" "$scratch/run.log" ||
  { echo "FAIL: a warning about the network while listening on 127.0.0.1"; exit 1; }

# The clean stop keeps the journal: every line is a complete JSON line.
lines_before=$(wc -l <"$journal")
kill -TERM "$pid"
wait "$pid"
status=$?
pids=()
[ $status = 143 ] || { echo "FAIL: exit status $status after SIGTERM, not 143"; tail "$scratch/run.log"; exit 1; }
[ "$(wc -l <"$journal")" -ge "$lines_before" ] || { echo "FAIL: the journal lost lines"; exit 1; }
$python -c 'import json, sys; [json.loads(l) for l in open(sys.argv[1])]' "$journal" ||
  { echo "FAIL: the journal holds a line that is not JSON"; exit 1; }
}

# Resumed: the journal's entry is the monitor's best, marked as resumed, in
# /api/status (the dashboard's source), /metrics and the threshold, while
# /api/bests and the count of new bests hold this run's own (none). The
# entry is a whole one (a puzzle with one cell empty and its solution) with
# a complexity no run of a few seconds reaches, so that it stays the best
# while it is read.
case_resumed() {
resume_journal=$scratch/resume.jsonl
$python - "$resume_journal" "$("$program" --version | cut -d' ' -f2)" <<'EOF' || exit 1
import json, sys
solution = "".join(str((r % 3 * 3 + r // 3 + c) % 9 + 1) for r in range(9) for c in range(9))
puzzle = solution[:40] + "." + solution[41:]
entry = {"time": "2026-12-31T10:00:00Z", "complexity": 987654321012345, "solutions": 1, "givens": 80,
         "puzzle": puzzle, "solution": solution, "worker": 1, "duration_s": 0.25, "search": "random",
         "version": sys.argv[2]}
open(sys.argv[1], "w").write(json.dumps(entry, separators=(",", ":")) + "\n")
EOF
port=$(free_port)
(cd "$scratch" && exec "$program" --port "$port" --listen 127.0.0.1 --workers 2 --plain --journal "$resume_journal" \
    --resume --duration 60s </dev/null >"$scratch/resume.log" 2>&1) &
pid=$!
pids+=("$pid")
wait_for 60 get /api/status >/dev/null || { echo "FAIL: the resumed run does not answer"; cat "$scratch/resume.log"; exit 1; }
get /api/status >"$scratch/resumed_status.json" && get /metrics >"$scratch/resumed_metrics.txt" &&
  get /api/bests >"$scratch/resumed_bests.json" || { echo "FAIL: the resumed run's documents"; exit 1; }
$python - "$scratch" <<'EOF' || exit 1
import json, sys
from datetime import datetime

folder = sys.argv[1]
entry = json.loads(open(f"{folder}/resume.jsonl").read().splitlines()[0])
status = json.load(open(f"{folder}/resumed_status.json"))
bests = json.load(open(f"{folder}/resumed_bests.json"))
metrics = dict(line.split(" ", 1) for line in open(f"{folder}/resumed_metrics.txt").read().splitlines()
               if line and not line.startswith("#") and "{" not in line)
failures = []

def epoch(text):
    return datetime.strptime(text.replace("Z", "+0000"), "%Y-%m-%dT%H:%M:%S.%f%z" if "." in text
                             else "%Y-%m-%dT%H:%M:%S%z").timestamp()

best = status["best"]
if best is None:
    failures.append("/api/status shows no best after --resume")
else:
    for key in ("complexity", "givens", "puzzle", "solution", "worker"):
        if best[key] != entry[key]:
            failures.append(f"best {key}: {best[key]!r} in /api/status, {entry[key]!r} in the journal")
    if best["solutions"] != entry.get("solutions"):
        failures.append(f"best solutions {best['solutions']!r}, journal {entry.get('solutions')!r}")
    if int(epoch(best["found_at"])) != int(epoch(entry["time"])):
        failures.append(f"found_at {best['found_at']} is not the journal's {entry['time']}")
    if abs(best["attempt_seconds"] - entry["duration_s"]) > 2e-6:
        failures.append(f"attempt {best['attempt_seconds']} s, journal {entry['duration_s']} s")
    if best.get("resumed") is not True:
        failures.append(f"the best is not marked resumed: {best.get('resumed')!r}")
if status["threshold"] != entry["complexity"]:
    failures.append(f"threshold {status['threshold']}, journal {entry['complexity']}")
if status["totals"]["new_bests"] != 0 or bests != []:
    failures.append(f"new bests {status['totals']['new_bests']}, /api/bests {bests!r}: this run found none")
for name, want in (("sudoku_best_complexity", entry["complexity"]), ("sudoku_threshold", entry["complexity"]),
                   ("sudoku_new_bests_total", 0)):
    if float(metrics.get(name, "nan")) != want:
        failures.append(f"/metrics {name} {metrics.get(name)!r}, want {want}")
for f in failures:
    print("FAIL:", f)
if not failures:
    print("resumed: /api/status, /metrics and /api/bests agree with the journal's entry")
sys.exit(1 if failures else 0)
EOF
kill -TERM "$pid"
wait "$pid"
status=$?
pids=()
[ $status = 143 ] || { echo "FAIL: the resumed run's exit status $status, not 143"; tail "$scratch/resume.log"; exit 1; }
}

run_cases
