#!/usr/bin/env bash
# The command line's refusals and bounds end to end: options that do not
# apply to the chosen run, the reason of each refused --duration, a memo
# bound beyond the machine's memory refused at start, a memo table that
# cannot be had at run time, the folded warnings of a resume, and the
# workers and cores of a run confined to three processors.
#   bash tests/generator/options_test.sh SOURCE_DIR BINARY_DIR [CASE]
# runs one case when named, every case otherwise.
# cases: scope duration memo_refused memo_shrinks resume_folded processors
set -u
source "$1/tests/support/shell_prelude.sh"
only=${3:-}
program=$(realpath "$program")  # the cases run in the scratch folder
cd "$scratch"

# A case that cannot run here: reported as skipped (exit 77 when it was the
# one case asked for), never as passed.
skip_case() {
  echo "SKIP: $*"
  [ -n "$only" ] && exit 77
  return 0
}

# A refusal: exit 2, one error line, then the hint. The searches get
# --port 0 --no-journal --duration 2 so that a program that took the options
# would end by itself; the ratings read nothing.
refused() {  # what-the-line-must-say arguments...
  local want=$1 err rc
  shift
  # Standard error through head: a program that warned without end fills no disk.
  { timeout 60 "$program" "$@" 2>&1 >/dev/null </dev/null; echo $? >refused.rc; } | head -c 65536 >refused.err
  err=$(cat refused.err); rc=$(cat refused.rc)
  if [ "$rc" -eq 2 ] && [ "$(wc -l <<<"$err")" -eq 2 ] && grep -q "^sudoku-generator: .*$want" <<<"$(head -1 <<<"$err")" &&
     [ "$(tail -1 <<<"$err")" = "Try 'sudoku-generator --help'." ]; then
    return 0
  fi
  fail "'$*' is refused with exit 2, one line saying '$want' and the hint (rc $rc: $(head -c 300 <<<"$err"))"
  return 1
}

case_scope() {
  local quiet="--port 0 --no-journal --duration 2"
  local ok=1 option
  # Under --rate, each option of the search is named (a short one by its long name).
  for option in "--port 80:--port" "-p 80:--port" "--listen 0.0.0.0:--listen" "--threshold 9:--threshold" "-t 9:--threshold" \
                "--duration 5:--duration" "--journal j.jsonl:--journal" "--no-journal:--no-journal" "--resume:--resume" \
                "--plain:--plain" "--quiet:--quiet" "-q:--quiet" "--skip-unsolvable:--skip-unsolvable" \
                "--no-skip-unsolvable:--no-skip-unsolvable" "--unique:--unique" \
                "--search climb:--search" "--color=never:--color"; do
    refused "${option##*:} does not apply to --rate (a rating takes --workers, " --rate ${option%%:*} || ok=0
  done
  refused "--port, --duration and --unique do not apply to --rate" --rate --unique --duration 5 -p 1 || ok=0
  # Without --rate, the rating's options are named.
  refused "--isomorphs applies only to --rate" --isomorphs 3 $quiet || ok=0
  refused "--rate-cap applies only to --rate" --rate-cap 9 $quiet || ok=0
  refused "--isomorphs and --rate-cap apply only to --rate" --rate-cap 9 --isomorphs 3 $quiet || ok=0
  # What both take is taken.
  local out rc
  out=$(echo ..............3.85..1.2.......5.7.....4...1...9.......5......73..2.1........4...9 |
        "$program" --rate --workers 2 --seed 1 --isomorphs 2 --rate-cap 1000000 --evaluator walk 2>&1); rc=$?
  [ $rc -eq 0 ] && grep -q '"complexity":49281360' <<<"$out" || { fail "--rate with its own options rates (rc $rc: $out)"; ok=0; }
  [ $ok -eq 1 ] && pass "options that do not apply to the chosen run are refused by name"
}

case_duration() {
  local ok=1 entry
  for entry in "99999d:at most 4294967295 seconds" "4294967296:at most 4294967295 seconds" \
               "1.5s:not a whole number of seconds" "30m1h:units go from the largest down" \
               "1h1h:units go from the largest down" "1h30:a number after a unit needs a unit too" \
               "0:a run lasts at least one second" "0h0m:a run lasts at least one second" \
               "5x:the units are d, h, m and s"; do
    refused "invalid duration '${entry%%:*}' (${entry#*:}" --duration "${entry%%:*}" --port 0 --no-journal || ok=0
  done
  [ $ok -eq 1 ] && pass "each refused --duration says why"
}

case_memo_refused() {
  local ok=1
  # 2 x 1 TiB: more than any machine these tests run on.
  refused "--memo-memory 1048576 MiB x 2 workers is more than this machine's physical memory ([0-9.]* GiB); at most [0-9]* MiB each$" \
    --memo-memory 1048576 --workers 2 --port 0 --no-journal --duration 2 || ok=0
  refused "--memo-memory 1048576 MiB x 65536 workers is more than this machine's physical memory .*; run fewer --workers or --evaluator walk$" \
    --memo-memory 1048576 --workers 65536 --port 0 --no-journal --duration 2 || ok=0
  # The walk needs no table: the same bound is no concern of it.
  local rc
  timeout 60 "$program" --memo-memory 1048576 --evaluator walk --workers 1 --port 0 --no-journal --duration 1 --plain \
    >walk.out 2>walk.err </dev/null; rc=$?
  [ $rc -eq 0 ] && [ ! -s walk.err ] || { fail "the walk runs whatever --memo-memory says (rc $rc: $(head -c 300 walk.err))"; ok=0; }
  [ $ok -eq 1 ] && pass "a memo bound beyond the machine's memory is refused at start with the bound that fits"
}

case_memo_shrinks() {
  # An address space of 4 GB: a table of 2 GiB for each of three workers cannot be had by
  # every worker, a smaller one can. (The sanitizers' shadow memory needs
  # far more address space than that.)
  [ -n "${YSANITIZE:-}" ] && { skip_case "memo_shrinks: not under a sanitizer (it reserves terabytes of address space)"; return; }
  local rc
  ( ulimit -v 4000000 && exec timeout 60 "$program" --memo-memory 2048 --workers 3 --port 0 --no-journal --duration 2 \
      --plain ) >shrink.out 2>shrink.err </dev/null; rc=$?
  local warnings attempts
  warnings=$(grep -c . shrink.err)
  attempts=$(sed -n 's/^Attempts: //p' shrink.out | tr -d .)
  if [ $rc -eq 0 ] && [ "$warnings" -eq 1 ] &&
     grep -qE '^sudoku-generator: warning: worker [0-9]+: no memo table of 2048 MiB could be had; it uses one of [0-9]+ MiB' shrink.err &&
     [ "${attempts:-0}" -gt 0 ]; then
    pass "a memo table that cannot be had is said once and a smaller one used (attempts: $attempts)"
  else
    fail "a memo table that cannot be had: exit 0, one warning, attempts made (rc $rc, $warnings lines: $(head -c 300 shrink.err); attempts ${attempts:-none})"
  fi
}

case_resume_folded() {
  # 21 entries with two solutions each, then two lines that are no entry.
  $python - <<'PY'
sol = ''.join(str((r * 3 + r // 3 + c) % 9 + 1) for r in range(9) for c in range(9))
puzzle = sol[:9] + '.' * 72
with open('two.jsonl', 'w') as f:
    for i in range(21):
        f.write('{"time":"2026-12-20T15:40:07Z","complexity":%d,"solutions":2,"givens":9,"puzzle":"%s",'
                '"solution":"%s","worker":0,"duration_s":0.1,"search":"random","version":"1.1.0"}\n' % (100 + i, puzzle, sol))
    f.write('not an entry\n{"complexity":5}\n')
PY
  local rc
  timeout 60 "$program" --resume --unique --journal two.jsonl --workers 1 --port 0 --duration 1 --plain \
    >resume.out 2>resume.err </dev/null; rc=$?
  local path=two.jsonl
  if [ $rc -eq 0 ] && [ "$(grep -c . resume.err)" -eq 2 ] &&
     grep -qxF "sudoku-generator: warning: $path: 2 lines skipped (lines 22, 23): each is not a complete journal entry" resume.err &&
     grep -qxF "sudoku-generator: warning: $path: 21 entries skipped (lines 1, 2, 3, 4, 5, ...): each has a puzzle with two or more solutions (--unique takes one-solution puzzles only); no entry is left to resume from, starting fresh" resume.err &&
     ! grep -q "holds no entry" resume.err; then
    pass "the skipped lines of a resume are one warning per reason, with the count and the first lines"
  else
    fail "the skipped lines of a resume folded (rc $rc): $(head -c 600 resume.err)"
  fi
}

case_processors() {
  need taskset curl script
  local allowed
  allowed=$($python -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0))[:3])))')
  [ "$(wc -w <<<"$allowed")" -eq 3 ] || { skip_case "processors: fewer than three processors to confine a run to"; return; }
  local cpus=${allowed// /,} port pid
  port=$(free_port)
  # On a terminal (script's pseudo-terminal) the footer is drawn.
  script -qfec "stty rows 30 cols 160; exec taskset -c $cpus '$program' --port $port --no-journal --duration 30" \
    /dev/null </dev/null >footer.out 2>&1 &
  pid=$!
  pids+=("$pid")
  local status=
  wait_for 30 bash -c "curl -sf http://127.0.0.1:$port/api/status >status.json" && status=$(cat status.json)
  wait_for 30 grep -aq "Cores: 3 - Threads: 11 - " footer.out
  kill "$pid" 2>/dev/null
  local ok=1
  grep -q '"workers":11,' <<<"$status" || { fail "under taskset -c $cpus /api/status says 11 workers: $(head -c 300 <<<"$status")"; ok=0; }
  grep -aq "Cores: 3 - Threads: 11 - " footer.out ||
    { fail "under taskset -c $cpus the footer says Cores: 3 - Threads: 11: $(grep -ao 'Cores: [0-9]* - Threads: [0-9]*' footer.out | sort -u)"; ok=0; }
  grep -aq "Cores: 15\|Cores: [0-9][0-9]" footer.out && { fail "no other core count in the footer"; ok=0; }
  [ $ok -eq 1 ] && pass "a run confined to three processors starts 11 workers and says Cores: 3"
}

all="scope duration memo_refused memo_shrinks resume_folded processors"
if [ -n "$only" ]; then
  grep -qw -- "$only" <<<"$all" || { echo "no case '$only' (cases: $all)"; exit 2; }
  "case_$only"
else
  for name in $all; do "case_$name"; done
fi
[ $failures -eq 0 ]
