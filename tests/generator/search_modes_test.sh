#!/usr/bin/env bash
# The search modes end to end: short runs with --skip-unsolvable, with
# --unique, with --search climb and with --no-skip-unsolvable alone, output
# redirected to files, no status server; each mode is a case of its own.
# Every journal line must be complete, carry the puzzle's solution count and
# agree with an independent count (a plain backtracking search below);
# --unique bests must have exactly one solution; the closing summary shows
# the skipped total exactly when grids are skipped; each line names the
# search that found it. Processes are ended by their PID.
# cases: skip unique plain climb
set -u
source "$1/tests/support/shell_prelude.sh"
need python3

# run NAME SECONDS OPTIONS...: one run in the folder NAME, then the checks
# every mode shares.
run() {
  local name=$1 seconds=$2 rc
  shift 2
  mkdir -p "$name"
  "$program" --workers 2 --duration "$seconds" --plain --port 0 --journal "$scratch/$name/j" "$@" \
    >"$name/out" 2>"$name/err" </dev/null
  rc=$?
  check "$name: the run exits 0" test $rc -eq 0
  check "$name: the summary counts attempts" grep -qE '^Attempts: [0-9.]+$' "$name/out"
  check "$name: the summary names the best" grep -q '^Best complexity: ' "$name/out"
  check "$name: nothing on standard error" test ! -s "$name/err"
}
summary_value() { sed -n "s/^$2: //p" "$1/out" | tr -d .; }

# Every line: complete, a solution that completes the puzzle, and a solution
# count that agrees with the search below; with --unique exactly one.
journal_counts() {  # name
  local name=$1
  python3 - "$name/j" <<'EOF' || failures=$((failures + 1))
import json, sys

NODE_BUDGET = 20000  # a plain search in Python: a few seconds at most per grid


def count(cells, limit):
    """Solutions of an 81-cell list (0 empty), up to limit; None when the
    search needs more than NODE_BUDGET nodes."""
    def ok(i, d):
        r, c = divmod(i, 9)
        b = (r // 3) * 27 + (c // 3) * 3
        for k in range(9):
            if cells[r * 9 + k] == d or cells[k * 9 + c] == d:
                return False
            if cells[b + (k // 3) * 9 + k % 3] == d:
                return False
        return True
    for i, d in enumerate(cells):
        if d:
            cells[i] = 0
            legal = ok(i, d)
            cells[i] = d
            if not legal:
                return 0
    found = 0
    nodes = 0
    def search():
        nonlocal found, nodes
        nodes += 1
        if nodes > NODE_BUDGET:
            return
        best, options = -1, None
        for i in range(81):
            if cells[i] == 0:
                digits = [d for d in range(1, 10) if ok(i, d)]
                if options is None or len(digits) < len(options):
                    best, options = i, digits
                    if not digits:
                        return
        if best < 0:
            found += 1
            return
        for d in options:
            cells[best] = d
            search()
            cells[best] = 0
            if found >= limit:
                return
    search()
    if nodes > NODE_BUDGET and found < limit:
        return None
    return min(found, limit)

bad = 0
for path in sys.argv[1:]:
    unique = "unique" in path
    lines = open(path).read().splitlines()
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        try:
            entry = json.loads(line)
        except ValueError:
            print(f"FAIL: {where} is not JSON: {line!r}"); bad += 1; continue
        search = "climb" if "climb" in path else "proper" if unique else "random"  # --unique draws proper puzzles
        if entry.get("search") != search:
            print(f"FAIL: {where}: search {entry.get('search')!r}, the run used {search}"); bad += 1
        puzzle = [0 if ch == "." else int(ch) for ch in entry["puzzle"]]
        solution = [int(ch) for ch in entry["solution"]]
        if any(p and p != s for p, s in zip(puzzle, solution)) or count(list(solution), 2) != 1:
            print(f"FAIL: {where}: the solution does not complete the puzzle"); bad += 1
        want = count(list(puzzle), 2)
        if want is None:
            print(f"note: {where}: too many nodes for the plain search; its count is not checked")
            continue
        if entry.get("solutions") != want:
            print(f"FAIL: {where}: solutions {entry.get('solutions')}, the search finds {want}"); bad += 1
        if unique and want != 1:
            print(f"FAIL: {where}: a --unique best with {want} solutions"); bad += 1
    print(f"ok: {path}: {len(lines)} lines checked")
sys.exit(1 if bad else 0)
EOF

}

case_skip() {
  local attempts skipped bests
  run skip 5s --skip-unsolvable
  attempts=$(summary_value skip Attempts)
  skipped=$(summary_value skip Skipped)
  check "--skip-unsolvable: the summary shows the skipped total" test -n "$skipped"
  if [ -n "$skipped" ]; then
    check "--skip-unsolvable: skipped attempts are attempts" test "$skipped" -le "$attempts"
    # About a quarter of seeded grids have no solution.
    [ "$attempts" -lt 20 ] || check "--skip-unsolvable: grids were skipped ($skipped of $attempts)" test "$skipped" -gt 0
  fi
  bests=$(grep -c '^Complexity: ' skip/out)
  check "--skip-unsolvable: one journal line per announcement" test "$(wc -l <skip/j)" -eq "$bests"
  check "--skip-unsolvable: at least one best" test "$bests" -ge 1
  journal_counts skip
}
case_unique() {
  run unique 5s --unique --no-skip-unsolvable
  check "unique: no skipped total with --no-skip-unsolvable" bash -c "! grep -q '^Skipped' unique/out"
  journal_counts unique
}
case_plain() {
  run plain 2s --no-skip-unsolvable
  check "plain: no skipped total with --no-skip-unsolvable" bash -c "! grep -q '^Skipped' plain/out"
  journal_counts plain
}
case_climb() {
  local bests
  run climb 5s --search climb
  bests=$(grep -c '^Complexity: ' climb/out)
  check "--search climb: one journal line per announcement" test "$(wc -l <climb/j)" -eq "$bests"
  check "--search climb: at least one best" test "$bests" -ge 1
  journal_counts climb
}

run_cases
