#!/usr/bin/env bash
# Measures the generator as users run it, in tmux (a real terminal, so the
# footer's terminal exchange is part of every lock hold), for about 70 s:
#   - solver steps per second summed over all 4 x cores - 1 workers, from two
#     readings of /json/statistics 20 s apart, against the single-thread rate
#     of one worker (generator_bench worker_steps/1) times the number of
#     cores, and per processor second of the program (others' load on a
#     shared machine lowers the first ratio, hardly the second);
#   - time to answer "/", /json/processes and /json/statistics (curl, 50
#     requests each), and the handlers' lock hold per request
#     (generator_bench handler_*, with as many live workers);
#   - peak resident memory (VmHWM) after a minute.
# Usage: bench/generator_bench.sh [build-dir]   (port 9999 must be free)
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)
program=$build/sudoku-generator
bench=$build/generator_bench
[ -x "$program" ] && [ -x "$bench" ] || { echo "build sudoku-generator and generator_bench in $build first"; exit 1; }
cores=$(nproc)  # the processors this process may use, as the program counts them
scratch=$(mktemp -d /tmp/generator_bench.XXXXXX)
socket=generator-bench-$$
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  tmux -L "$socket" kill-server 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

echo "== workers alone (generator_bench, 5 s each: 1, cores, 4 x cores - 1) and handler times"
"$bench" --benchmark_out="$scratch/bench.json" --benchmark_out_format=json >/dev/null 2>&1
python3 - "$scratch/bench.json" >"$scratch/bench.txt" <<'PY'
import json, sys
d = json.load(open(sys.argv[1]))
for b in d["benchmarks"]:
    if b["name"].startswith("worker_steps/1/"):
        print("single", b["steps_per_second"])
    if b["name"].startswith("worker_steps"):
        print("%s: %.0f steps/s, %.0f per processor second" % (b["name"].split("/iter")[0],
              b["steps_per_second"], b["steps_per_cpu_second"]))
    else:
        print(b["name"].split("/")[0], "%.1f" % b["real_time"], b["time_unit"])
PY
single=$(awk '$1 == "single" {print $2}' "$scratch/bench.txt")
printf "single-thread worker: %.0f steps/s\n" "$single"
grep -v '^single' "$scratch/bench.txt" | sed 's/^/  /'

echo "== the program in tmux, $cores cores, $((4 * cores - 1)) workers"
tmux -L "$socket" new-session -d -s bench -x 160 -y 50 -c "$scratch" "echo \$\$ > '$scratch/pid'; exec '$program'"
for _ in $(seq 50); do [ -s "$scratch/pid" ] && break; sleep 0.1; done
pid=$(cat "$scratch/pid")
steps() {
  curl -s --max-time 5 http://127.0.0.1:9999/json/statistics |
    python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["steps_total"].replace(".", ""))'
}
for _ in $(seq 100); do curl -s -o /dev/null --max-time 1 http://127.0.0.1:9999/empty && break; sleep 0.1; done
sleep 5
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }  # user + system clock ticks
t0=$(date +%s.%N); c0=$(cpu); s0=$(steps)
sleep 20
t1=$(date +%s.%N); c1=$(cpu); s1=$(steps)
python3 - "$s0" "$s1" "$t0" "$t1" "$single" "$cores" "$c0" "$c1" "$(getconf CLK_TCK)" <<'PY'
import sys
s0, s1, t0, t1, single, cores = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6])
cpu = (int(sys.argv[8]) - int(sys.argv[7])) / float(sys.argv[9])
rate = (s1 - s0) / (t1 - t0)
print("summed over all workers: %.0f steps/s over %.1f s" % (rate, t1 - t0))
print("single-thread x cores:   %.0f steps/s" % (single * cores))
print("ratio: %.2f" % (rate / (single * cores)))
print("processor time used: %.1f s of %.1f s x %d cores (%.0f%%)" % (cpu, t1 - t0, cores, 100 * cpu / ((t1 - t0) * cores)))
print("steps per processor second: %.0f, %.2f x the single-thread rate" % ((s1 - s0) / cpu, (s1 - s0) / cpu / single))
PY
for path in / /json/processes /json/statistics; do
  for _ in $(seq 50); do curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:9999$path"; done >"$scratch/times"
  sort -n "$scratch/times" | awk -v path="$path" '{t[NR] = $1; s += $1} END {
    printf "answer %-17s mean %.2f ms, median %.2f ms, max %.2f ms\n", path, 1000 * s / NR, 1000 * t[int((NR + 1) / 2)], 1000 * t[NR]}'
done
sleep $((60 - 25 - 5))
printf "peak resident memory after a minute: %s\n" "$(grep VmHWM "/proc/$pid/status" | awk '{print $2, $3}')"
