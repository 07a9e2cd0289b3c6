#!/usr/bin/env bash
# The --unique search end to end: for each search mode, RUNS runs at once
# (default 3), each pinned to one core of CORES (default "6 7 8", one run
# per core, with taskset) for MINUTES minutes (default 10), then
#   - each run's best, the median best per mode, against the well-known
#     puzzle's 49,281,360 steps;
#   - the share of each run's processor time spent making the attempts'
#     puzzles (the summary's "Building attempts" line);
#   - every best checked by the tests' independent reference count
#     (unique_run_test with UNIQUE_BEST_JOURNALS: one solution, and minimal
#     where the line says so);
#   - the bests rated twice with --rate --seed 1 (on the same cores):
#     complexities identical to the journal's, isomorph figures identical
#     between the two ratings, and the median isomorph beside each best's
#     own complexity (each isomorph bounded by RATE_CAP steps, default
#     2000000000);
#   - unless SEEDED=0, --rate on SEEDED_GRIDS (default 10000) seeded grids
#     against the solver (rate_test with RATE_TEST_GRIDS).
#
#   bash bench/unique_bench.sh BUILD_DIR [MINUTES] [MODE...]   (modes: proper climb)
#
# A mode may carry options of its own, as in "climb --climb-start proper"
# or "proper --evaluator walk" (one word for the shell: quote it).
#
# Each run is
#   taskset -c CORE sudoku-generator --unique --search MODE --seed S --workers W
#       --duration Mm --plain --quiet --port 0 --journal FILE
# (W from WORKERS, default 1; with NICE=N each run is under nice -n N). The
# load (uptime) is shown before and after.
# Outputs stay in a directory named at the end.
set -u
if [ $# -lt 1 ]; then
  echo "usage: bash bench/unique_bench.sh BUILD_DIR [MINUTES] [MODE...]" >&2
  exit 2
fi
build=$1
minutes=${2:-10}
shift $(($# < 2 ? $# : 2))
modes=("$@")
[ ${#modes[@]} -eq 0 ] && modes=(proper climb)
program=$build/sudoku-generator
for f in "$program" "$build/unique_run_test" "$build/rate_test"; do
  if [ ! -x "$f" ]; then
    echo "unique_bench: no program at $f" >&2
    exit 2
  fi
done
out=$(mktemp -d /tmp/unique_bench.XXXXXX)
read -r -a cores <<<"${CORES:-6 7 8}"
corelist=$(IFS=,; echo "${cores[*]}")
workers=${WORKERS:-1}
famous=49281360

echo "machine: $(nproc) cores; runs on cores ${cores[*]}, one core and $workers worker(s) per run"
echo "load before: $(uptime)"
# A file name for a mode with its options.
label() { local l=${1// /}; l=${l//--/-}; echo "${l//=/}"; }
for mode in "${modes[@]}"; do
  pids=()
  read -r -a words <<<"$mode"
  name=$(label "$mode")
  for core in "${cores[@]}"; do
    # A seed of its own per run: runs started in the same second would
    # otherwise draw the same puzzles (the default seed is the clock's second).
    seed=$((core * 1000003 + RANDOM))
    echo "$mode run on core $core: --seed $seed"
    ${NICE:+nice -n "$NICE"} taskset -c "$core" "$program" --unique --search "${words[@]}" --seed "$seed" --workers "$workers" \
      --duration "${minutes}m" --plain --quiet --port 0 --journal "$out/$name-$core.jsonl" >"$out/$name-$core.log" 2>&1 </dev/null &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
  echo "load after the $mode runs: $(uptime)"
done

labels=()
for mode in "${modes[@]}"; do labels+=("$(label "$mode")"); done
python3 - "$out" "$famous" "${cores[@]}" -- "${labels[@]}" <<'PY'
import json, os, re, statistics, sys
out, famous = sys.argv[1], int(sys.argv[2])
rest = sys.argv[3:]
cores = rest[:rest.index("--")]
modes = rest[rest.index("--") + 1:]
fmt = lambda n: f"{n:,}"
for mode in modes:
    bests = []
    for core in cores:
        lines = [json.loads(l) for l in open(os.path.join(out, f"{mode}-{core}.jsonl")) if l.strip()]
        best = max((l["complexity"] for l in lines), default=0)
        minimal = all(l.get("minimal") for l in lines)
        ones = all(l.get("solutions") == 1 for l in lines)
        log = open(os.path.join(out, f"{mode}-{core}.log")).read()
        m = re.search(r"Building attempts: .*\(([0-9.]+) %\)", log)
        share = m.group(1) + " %" if m else "n/a"
        bests.append(best)
        print(f"{mode} core {core}: best {fmt(best)} ({best / famous:.1f} x the well-known puzzle), "
              f"{len(lines)} bests, all one solution: {ones}, all minimal: {minimal}, building: {share}")
    med = statistics.median(bests)
    print(f"{mode}: median best {fmt(int(med))} = {med / famous:.1f} x {fmt(famous)}")
PY

echo "== the bests by the reference count"
UNIQUE_BEST_JOURNALS="$(ls "$out"/*.jsonl | tr '\n' ' ')" "$build/unique_run_test" 2>&1 | tail -3

echo "== the bests rated (--rate --seed 1, cap ${RATE_CAP:-2000000000})"
cat "$out"/*.jsonl >"$out/bests.jsonl"
for pass in 1 2; do
  taskset -c "$corelist" "$program" --rate --seed 1 --workers "${#cores[@]}" --rate-cap "${RATE_CAP:-2000000000}" \
    "$out/bests.jsonl" >"$out/rated-$pass.jsonl"
  echo "rating $pass: exit $?"
done
python3 - "$out" <<'PY'
import json, os, sys
out = sys.argv[1]
bests = [json.loads(l) for l in open(os.path.join(out, "bests.jsonl")) if l.strip()]
one = [json.loads(l) for l in open(os.path.join(out, "rated-1.jsonl"))]
two = open(os.path.join(out, "rated-2.jsonl")).read() == open(os.path.join(out, "rated-1.jsonl")).read()
same = all(b["complexity"] == r["complexity"] for b, r in zip(bests, one)) and len(bests) == len(one)
print(f"{len(one)} bests rated; complexities identical to the journal's: {same}; second rating identical: {two}")
def median(r):
    if "isomorph_median" in r: return f"{r['isomorph_median']:,}"
    return f">= {r['isomorph_median_at_least']:,}"
top = sorted(one, key=lambda r: -r["complexity"])[:12]
print("own complexity -> median isomorph (the hardest bests):")
for r in top:
    print(f"  {r['complexity']:>16,} -> {median(r):>18}  ({r['givens']} givens, minimal {r.get('minimal')})")
PY

if [ "${SEEDED:-1}" != 0 ]; then
  echo "== --rate on ${SEEDED_GRIDS:-10000} seeded grids against the solver"
  RATE_TEST_GRIDS=${SEEDED_GRIDS:-10000} RATE_TEST_WORKERS=${#cores[@]} taskset -c "$corelist" \
    "$build/rate_test" --gtest_filter='*seeded*' 2>&1 | tail -4
fi
echo "outputs in $out"
