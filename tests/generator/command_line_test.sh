#!/usr/bin/env bash
# The generator's command line, journal, resume, clean stop and terminal
# handling end to end: a pseudo-terminal that answers late, never, or stalls
# (pty_terminal.py), output redirected to files, tmux for Ctrl-C and stty.
# Every run has its own scratch directory, journal and a free port (or
# --port 0); processes are ended by their PID.
set -u
source "$1/tests/support/shell_prelude.sh"
need tmux curl python3
harness=$source_dir/tests/generator/pty_terminal.py
socket=command-line-test-$$
cd "$scratch"

# --- Faults on a real pseudo-terminal ---------------------------------------
python3 "$harness" "$program" replies 0 80 120 500 never || failures=$((failures + 1))
python3 "$harness" "$program" stall 4 || failures=$((failures + 1))
python3 "$harness" "$program" clock 4 || failures=$((failures + 1))
for case in "INT query" "INT 0.4" "TERM 1.3" "INT2 1.1" "HUP 1.3" "QUIT 1.3" "USR1 0.8"; do
  python3 "$harness" "$program" interrupt $case || failures=$((failures + 1))
done
python3 "$harness" "$program" hangup || failures=$((failures + 1))
python3 "$harness" "$program" jobstop || failures=$((failures + 1))

# --- Options -----------------------------------------------------------------
out=$("$program" --help); rc=$?
check "--help exits 0" test $rc -eq 0
for option in --workers --port --listen --threshold --duration --journal --no-journal --resume --plain --quiet --version; do
  grep -q -- "$option" <<<"$out" || fail "--help names $option"
done
check "--help gives the defaults" grep -q 'default: 9999' <<<"$out"
check "--version" grep -qE '^sudoku-generator [0-9]+\.[0-9]+\.[0-9]+$' <<<"$("$program" --version)"
for bad in "--bogus" "--workers 0" "--workers x" "--port 70000" "--duration 5x" "--duration 0" "-t 0" "--listen nowhere" "extra" "--no-journal --resume" "--journal"; do
  err=$("$program" $bad 2>&1 >/dev/null); rc=$?
  [ $rc -eq 2 ] && [ "$(wc -l <<<"$err")" -eq 2 ] && grep -q "Try 'sudoku-generator --help'" <<<"$err" \
    || fail "'$bad' gives exit 2, one error line and the hint (rc $rc: $err)"
done
pass "bad options and values exit 2 with one line and the hint"

# --- Output that is not a terminal ---------------------------------------------
# A short run shows a best only when an attempt has finished by a tick; on a
# busy machine both workers can spend the whole run in long attempts. A run
# that ended well with nothing to show is run again (three runs at most).
run_short() {  # output-file error-file (the same file: both streams) arguments...
  local out=$1 err=$2 try
  shift 2
  for try in 1 2 3; do
    if [ "$err" = "$out" ]; then
      "$program" "$@" >"$out" 2>&1 </dev/null
    else
      "$program" "$@" >"$out" 2>"$err" </dev/null
    fi
    rc=$?
    [ $rc -ne 0 ] || grep -q '^Initial values: ' "$out" && return
    echo "note: no attempt finished in the run of $*; running it again"
  done
}
run_short "$scratch/out" "$scratch/err" --workers 2 --port 0 --duration 2s --journal "$scratch/file.jsonl"
check "redirected: exit 0" test $rc -eq 0
check "redirected: no cursor query, no row 4294967295" bash -c "! grep -qaE $'\e\\\\[6n|4294967295' '$scratch/out'"
check "redirected: no ioctl error" bash -c "! grep -q ioctl '$scratch/err'"
check "redirected: announcements written" grep -q '^Initial values: ' "$scratch/out"
check "redirected: the summary" grep -q '^Steps per second: ' "$scratch/out"
run_short "$scratch/plain" "$scratch/plain" --workers 2 --port 0 --duration 2s --plain --no-journal
check "--plain: no escape sequence at all" bash -c "! grep -qa $'\e' '$scratch/plain'"
check "--plain: announcements as text" grep -qE '^ [0-9]  [0-9] ' "$scratch/plain"
NO_COLOR=1 run_short "$scratch/nocolor" "$scratch/nocolor" --workers 2 --port 0 --duration 2s --no-journal
check "NO_COLOR: no colour sequence" bash -c "! grep -qaE $'\e\\\\[[0-9;]*m' '$scratch/nocolor'"
check "NO_COLOR: announcements" grep -q '^Complexity: ' "$scratch/nocolor"

# --- Journal and resume ----------------------------------------------------------
journal=$scratch/file.jsonl
python3 - "$journal" "$scratch/out" <<'PY' || fail "the journal holds one valid line per announcement"
import json, re, sys, datetime
lines = open(sys.argv[1]).read().splitlines()
shown = [int(c) for c in re.findall(r"^Complexity: (\d+)$", open(sys.argv[2]).read(), re.M)]
entries = [json.loads(l) for l in lines]
assert [e["complexity"] for e in entries] == shown, (len(entries), len(shown))
for e in entries:
    assert list(e) == ["time", "complexity", "solutions", "givens", "puzzle", "solution", "worker", "duration_s",
                       "search", "version"]
    assert e["search"] == "random"
    assert e["solutions"] in (1, 2)
    datetime.datetime.strptime(e["time"], "%Y-%m-%dT%H:%M:%SZ")
    assert re.fullmatch(r"[.1-9]{81}", e["puzzle"]) and re.fullmatch(r"[1-9]{81}", e["solution"])
    assert sum(c != "." for c in e["puzzle"]) == e["givens"]
    assert all(p in (".", s) for p, s in zip(e["puzzle"], e["solution"]))
PY
best=$(python3 -c 'import json,sys; print(max(json.loads(l)["complexity"] for l in open(sys.argv[1])))' "$journal")
puzzle=$(python3 -c 'import json,sys; e=max((json.loads(l) for l in open(sys.argv[1])), key=lambda e: e["complexity"]); print(e["puzzle"])' "$journal")
printf '{"complexity": 12, "puzz\n\n{not json}\n' >>"$journal"
port=$(free_port)
"$program" --workers 1 --port "$port" --resume --journal "$journal" --threshold 1 >"$scratch/resume" 2>"$scratch/resume.err" &
pids+=($!)
resumed_pid=$!
page_ready() { curl -s --max-time 2 "http://127.0.0.1:$port/" >"$scratch/page"; }
check "--resume: the page answers" wait_for 5 page_ready
first_row=$(python3 -c 'import sys; p=sys.argv[1]; print(" ".join("0" if c=="." else c for c in p[:9]) + " ")' "$puzzle")
check "--resume: \"/\" shows the journal's best puzzle at once" grep -qF "Hardest puzzle:
$first_row" "$scratch/page"
check "--resume: two skipped lines, one warning each" test "$(grep -c 'not a complete journal entry' "$scratch/resume.err")" -eq 2
check "--resume: the threshold is the journal's best" bash -c "curl -s --max-time 2 http://127.0.0.1:$port/json/statistics | grep -q solution_winner"
kill -INT $resumed_pid; wait $resumed_pid; rc=$?
check "--resume: SIGINT exits 130" test $rc -eq 130
check "--resume: summary shows the resumed best or more" python3 -c "
import re,sys; m=re.search(r'Best complexity: (\d+)', open('$scratch/resume').read()); sys.exit(0 if m and int(m.group(1)) >= $best else 1)"
"$program" --port 0 --duration 1s --resume --journal "$scratch/none.jsonl" --workers 1 >/dev/null 2>"$scratch/fresh.err"
check "--resume without a journal starts fresh with a note" grep -q 'starting fresh' "$scratch/fresh.err"
err=$("$program" --port 0 --journal /nonexistent/dir/j.jsonl 2>&1 >/dev/null); rc=$?
check "a journal that cannot be opened: exit 1 and the reason" bash -c "[ $rc -eq 1 ] && grep -q 'No such file or directory' <<<'$err'"

# --- A taken port ---------------------------------------------------------------
port=$(free_port)
python3 -c 'import socket,sys,time; s=socket.socket(); s.bind(("127.0.0.1",int(sys.argv[1]))); s.listen(1); time.sleep(30)' "$port" &
pids+=($!)
holder=$!
sleep 0.5
"$program" --port "$port" --no-journal >"$scratch/taken.out" 2>"$scratch/taken.err"; rc=$?
kill $holder 2>/dev/null
check "taken port: exit 1" test $rc -eq 1
check "taken port: \"Binding error\"" grep -q '^Binding error$' "$scratch/taken.out"
check "taken port: address, port, reason and hint" grep -q "127.0.0.1:$port: Address already in use" "$scratch/taken.err"
check "taken port: the hint names --port" grep -q -- '--port' "$scratch/taken.err"

# --- tmux: Ctrl-C leaves stty as it was; --duration ends with 0 ---------------
tmux -L "$socket" new-session -d -s cli -x 120 -y 40 -c "$scratch" "bash --norc --noprofile"
send() { tmux -L "$socket" send-keys -t cli "$@"; }
send "stty -a > $scratch/stty.before; '$program' --workers 2 --port 0 --journal $scratch/tmux.jsonl; echo \"rc=\$?\" > $scratch/tmux.rc; stty -a > $scratch/stty.after" Enter
sleep 2.5
send C-c
check "tmux: Ctrl-C ends the run" wait_for 10 test -s "$scratch/tmux.rc"
check "tmux: exit status 130" grep -q '^rc=130$' "$scratch/tmux.rc"
check "tmux: stty -a unchanged" cmp -s "$scratch/stty.before" "$scratch/stty.after"
rm -f "$scratch/tmux.rc"
send "clear; '$program' --workers 2 --port 0 --duration 3s --journal $scratch/tmux.jsonl; echo \"rc=\$?\" > $scratch/tmux.rc" Enter
check "tmux: --duration 3s ends by itself" wait_for 15 test -s "$scratch/tmux.rc"
check "tmux: exit status 0" grep -q '^rc=0$' "$scratch/tmux.rc"
check "tmux: the summary is on screen" bash -c "tmux -L '$socket' capture-pane -p -t cli | grep -q '^Journal: $scratch/tmux.jsonl'"

# --- Install and manual page ---------------------------------------------------
if cmake --install "$binary_dir" --prefix "$scratch/prefix" >/dev/null 2>&1; then
  check "install: the program" test -x "$scratch/prefix/bin/sudoku-generator"
  check "install: the manual page" test -f "$scratch/prefix/share/man/man1/sudoku-generator.1"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$scratch/prefix/share/man/man1/sudoku-generator.1" 2>&1 >"$scratch/man.txt")
  check "man -l renders without warnings" test -z "$warnings"
  check "the page names every option" bash -c "for o in workers port listen threshold duration journal no-journal resume plain quiet; do grep -q -- \"--\$o\" '$scratch/man.txt' || grep -q -- \"‐‐\$o\" '$scratch/man.txt' || exit 1; done"
else
  fail "cmake --install into a prefix"
fi

echo "$failures failure(s)"
[ $failures -eq 0 ]
