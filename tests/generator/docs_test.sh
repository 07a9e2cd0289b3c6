#!/usr/bin/env bash
# What the user reads agrees with what the program does: the option lists of
# --help, the manual page and the README are the same (each read from its
# own text, so a new option passes once all three document it); the manual
# page names every endpoint the status server counts, every key of a real
# journal line and every field of a real footer; ./run.sh passes its
# arguments on, and a run started from a fresh copy of the source tree leaves
# git status clean. Every case has its own scratch directory; processes are
# ended by their PID.
# cases: option-lists endpoints footer-fields run-sh
set -u
source "$1/tests/support/shell_prelude.sh"
need curl tmux git
man_page=$source_dir/man/sudoku-generator.1
readme=$source_dir/README.md
# The manual page as a user reads it.
render_man() { LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$man_page" 2>/dev/null | sed 's/‐/-/g' >"$scratch/man.txt"; }

# --- The option lists of the three ------------------------------------------
case_option_lists() {
"$program" --help >"$scratch/help.txt"; rc=$?
check "--help exits 0" test $rc -eq 0
if $python - "$scratch/help.txt" "$man_page" "$readme" <<'PY'; then
import re, sys
help_text, man_text, readme_text = (open(p, encoding="utf-8").read() for p in sys.argv[1:])

# --help: the option column ("  -w, --workers N" or "      --listen ADDR").
help_opts = {}
for line in help_text.splitlines():
    m = re.match(r"^  (?:-(\w), |    )--([a-z][a-z-]*)", line)
    if m:
        help_opts[m.group(2)] = m.group(1)

# The manual page: the tag line after each .TP of the OPTIONS section.
section = re.search(r"^\.SH OPTIONS\n(.*?)^\.SH ", man_text, re.S | re.M).group(1).splitlines()
man_opts = {}
for tag in (section[i + 1] for i, line in enumerate(section[:-1]) if line == ".TP"):
    tag = tag.replace("\\-", "-")
    longs = re.findall(r"--([a-z][a-z-]*)", tag)
    short = re.search(r"(?<![-\w])-(\w)\b", tag)
    for name in longs:
        man_opts[name] = short.group(1) if short else None

# The README: the first code block of its "## Options" section.
options = re.search(r"^## Options\n(.*?)(?=^## |\Z)", readme_text, re.S | re.M)
block = re.search(r"^```[a-z]*\n(.*?)^```", options.group(1), re.S | re.M).group(1) if options else ""
readme_opts = set(re.findall(r"(?<![\w-])--([a-z][a-z-]*)", block))

ok = True
names = {"--help": set(help_opts), "the manual page": set(man_opts), "the README": readme_opts}
everything = set().union(*names.values())
for where, found in names.items():
    missing = sorted(everything - found)
    if missing:
        print(f"{where} lacks: " + ", ".join("--" + m for m in missing))
        ok = False
for name in sorted(set(help_opts) & set(man_opts)):
    if help_opts[name] != man_opts[name]:
        print(f"--{name}: short option -{help_opts[name]} in --help, -{man_opts[name]} in the manual page")
        ok = False
if len(help_opts) < 10:
    print(f"only {len(help_opts)} options read from --help")
    ok = False
print(f"{len(help_opts)} options: " + " ".join(sorted(help_opts)))
sys.exit(0 if ok else 1)
PY
  pass "--help, the manual page and the README list the same options"
else
  fail "--help, the manual page and the README list the same options"
fi

render_man
check "the manual page renders" test -s "$scratch/man.txt"
}

# --- Endpoints: every path family the server counts is documented ---------------
# The same run's start line names its pages and journal, and its journal's
# keys are described.
case_endpoints() {
render_man
port=$(free_port)
"$program" --workers 2 --port "$port" --duration 30s --journal "$scratch/run.jsonl" >"$scratch/run.out" 2>&1 </dev/null &
pids+=($!)
run_pid=$!
metrics_ready() { curl -sf --max-time 2 "http://127.0.0.1:$port/metrics" >"$scratch/metrics"; }
if wait_for 60 metrics_ready; then
  paths=$(grep -o '^sudoku_status_requests_total{path="[^"]*"}' "$scratch/metrics" | sed 's/.*path="\([^"]*\)".*/\1/')
  check "the server counts at least nine path families" test "$(grep -c . <<<"$paths")" -ge 9
  for path in $paths; do
    [ "$path" = other ] && path="any other path"
    grep -qE "^ {7}$path( |$)" "$scratch/man.txt" || fail "the manual page's STATUS SERVER names $path"
  done
  pass "the manual page names every endpoint"
  for family in $(grep -o '^# TYPE [a-z_]*' "$scratch/metrics" | cut -d' ' -f3); do
    grep -qF "$family" "$scratch/man.txt" || fail "the manual page names the metric $family"
  done
  pass "the manual page names every metric family"
else
  fail "the program answers on /metrics"
fi
# Its start line names the pages on the real port and the journal.
check "the start line names the status page, the dashboard, the journal and the seed" grep -qxE \
  "Status page: http://127\.0\.0\.1:$port/ and http://127\.0\.0\.1:$port/dashboard - Journal: $scratch/run\.jsonl - Seed: [0-9]+" \
  "$scratch/run.out"

# --- Journal keys: those of a real line, each described ------------------------
journal_ready() { test -s "$scratch/run.jsonl"; }
if wait_for 60 journal_ready; then
  keys=$($python -c 'import json,sys; print(" ".join(json.loads(open(sys.argv[1]).readline())))' "$scratch/run.jsonl")
  files=$(sed -n '/^FILES/,/^EXIT STATUS/p' "$scratch/man.txt")
  for key in $keys; do  # as a tag of the list of keys
    grep -qE "^ {14}([a-z_]+, )*$key(,| |$)" <<<"$files" || fail "the manual page's FILES names the journal key $key"
  done
  pass "the manual page names every journal key ($keys)"
  check "the manual page says what \"solutions\": 2 means" grep -q '2 for two or more' <<<"$files"
else
  fail "the run wrote a journal line"
fi
kill -TERM $run_pid 2>/dev/null; wait $run_pid 2>/dev/null
}

# --- Footer fields: those of a real footer, each described ---------------------
case_footer_fields() {
render_man
socket=docs-test-$$-$BASHPID
tmux -L "$socket" new-session -d -s docs -x 250 -y 30 -c "$scratch" "bash --norc --noprofile"
tmux -L "$socket" send-keys -t docs "'$program' --workers 2 --port 0 --duration 10m --skip-unsolvable --no-journal; echo done > $scratch/tmux.rc" Enter
footer_full() {
  tmux -L "$socket" capture-pane -p -t docs | tail -1 >"$scratch/footer"
  grep -qE '(^| - )Best: ' "$scratch/footer" && grep -q ' - Steps/s: ' "$scratch/footer" &&
    grep -q ' - Left: ' "$scratch/footer"
}
if wait_for 60 footer_full; then
  footer_text=$(sed -n '/^FOOTER/,/^STATUS SERVER/p' "$scratch/man.txt")
  labels=$(grep -oE '(^| - )[A-Z][A-Za-z/]*:' "$scratch/footer" | sed 's/^ - //')
  check "the footer shows at least seven labelled fields" test "$(grep -c . <<<"$labels")" -ge 7
  for label in $labels; do
    grep -qF "$label" <<<"$footer_text" || fail "the manual page's FOOTER names the field $label"
  done
  pass "the manual page names every footer field ($(tr '\n' ' ' <<<"$labels"))"
else
  fail "a footer with every field (last: $(cat "$scratch/footer" 2>/dev/null))"
fi
# Ended once read (a run of ten minutes, so that it shows the time left).
tmux -L "$socket" send-keys -t docs C-c
wait_for 60 test -s "$scratch/tmux.rc" || fail "the tmux run ends"
}

# --- ./run.sh from a fresh copy of the source tree -------------------------------
# The tracked files as they are now, in a repository of their own: run.sh
# starts the program built for the tests in its place (RUN_SKIP_BUILD).
case_run_sh() {
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  clone=$scratch/clone
  mkdir -p "$clone"
  (cd "$source_dir" && git ls-files -z | while IFS= read -r -d '' f; do
    [ -e "$f" ] && printf '%s\0' "$f"
  done | xargs -0 cp --parents -t "$clone")
  git -C "$clone" init -q && git -C "$clone" add -A &&
    git -C "$clone" -c user.name=test -c user.email=test@localhost commit -qm copy || fail "a repository of the copy"
  mkdir -p "$clone/build-release"
  ln -s "$program" "$clone/build-release/sudoku-generator"
  out=$(cd "$clone" && RUN_SKIP_BUILD=1 ./run.sh --help); rc=$?
  check "./run.sh --help exits 0" test $rc -eq 0
  check "./run.sh --help prints the usage" grep -q '^Usage: sudoku-generator \[OPTION\]' <<<"$out"
  err=$(cd "$clone" && RUN_SKIP_BUILD=1 ./run.sh --duration 5x 2>&1 >/dev/null); rc=$?
  check "./run.sh passes a bad option on: exit 2" test $rc -eq 2
  check "./run.sh passes a bad option on: the program's message" grep -q "invalid duration '5x'" <<<"$err"
  (cd "$clone" && RUN_SKIP_BUILD=1 ./run.sh --duration 2s --workers 2 --port 0 >"$scratch/clone.out" 2>&1 </dev/null)
  rc=$?
  check "./run.sh --duration 2s exits 0" test $rc -eq 0
  check "./run.sh: the start line names the journal" grep -qE ' - Journal: sudoku-results\.jsonl - Seed: [0-9]+$' "$scratch/clone.out"
  check "./run.sh: the journal is in the directory it was started from" test -f "$clone/sudoku-results.jsonl"
  status=$(git -C "$clone" status --porcelain)
  check "./run.sh: git status stays clean (${status:-clean})" test -z "$status"
  check "the README names the binary run.sh builds" grep -q 'build-release/sudoku-generator' "$readme"
  check "run.sh builds build-release/" grep -q -- '-B "$source_dir/build-release"' "$source_dir/run.sh"
else
  echo "note: $source_dir is not a git work tree; the run.sh checks are left out"
fi
}

run_cases
