#!/usr/bin/env bash
# The generator's command line, journal, resume, clean stop and terminal
# handling end to end: a pseudo-terminal that answers late, never, or stalls
# (pty_terminal.py), output redirected to files, tmux for Ctrl-C and stty.
# Every case has its own scratch directory, journal and a free port (or
# --port 0); processes are ended by their PID.
# cases: pty-replies-0 pty-replies-80 pty-replies-120 pty-replies-500 pty-replies-never
# cases: pty-stall pty-clock pty-int-query pty-int-start pty-term pty-int2 pty-hup pty-quit pty-usr1
# cases: pty-hangup pty-jobstop
# cases: options redirected quiet plain no-color colour resume taken-port
# cases: tmux-ctrl-c tmux-duration tmux-footer install
set -u
source "$1/tests/support/shell_prelude.sh"
need tmux curl python3
harness=$source_dir/tests/generator/pty_terminal.py

# --- Faults on a real pseudo-terminal ---------------------------------------
pty() { python3 "$harness" "$program" "$@" || failures=$((failures + 1)); }
case_pty_replies_0() { pty replies 0; }
case_pty_replies_80() { pty replies 80; }
case_pty_replies_120() { pty replies 120; }
case_pty_replies_500() { pty replies 500; }
case_pty_replies_never() { pty replies never; }
case_pty_stall() { pty stall 4; }
case_pty_clock() { pty clock 4; }
# A signal right after the start line, after the first tick's footer, or
# right after a cursor query of the first tick (this terminal never answers).
case_pty_int_query() { pty interrupt INT query; }
case_pty_int_start() { pty interrupt INT start; }
case_pty_term() { pty interrupt TERM tick; }
case_pty_int2() { pty interrupt INT2 tick; }
case_pty_hup() { pty interrupt HUP tick; }
case_pty_quit() { pty interrupt QUIT tick; }
case_pty_usr1() { pty interrupt USR1 start; }
case_pty_hangup() { pty hangup; }
case_pty_jobstop() { pty jobstop; }

# --- Options -----------------------------------------------------------------
case_options() {
  local out rc option bad err
  out=$("$program" --help); rc=$?
  check "--help exits 0" test $rc -eq 0
  for option in --workers --port --listen --threshold --duration --journal --no-journal --resume --plain --quiet --version; do
    grep -q -- "$option" <<<"$out" || fail "--help names $option"
  done
  check "--help gives the defaults" grep -q 'default: 9999' <<<"$out"
  check "--version" grep -qE '^sudoku-generator [0-9]+\.[0-9]+\.[0-9]+$' <<<"$("$program" --version)"
  for bad in "--bogus" "--workers 0" "--workers x" "--port 70000" "--duration 5x" "--duration 0" "-t 0" "--listen nowhere" "extra" "--no-journal --resume" "--journal" \
             "--duration 1.5s" "--duration 30m1h" "--duration 1h30" "--color=sometimes" "--color="; do
    err=$("$program" $bad 2>&1 >/dev/null); rc=$?
    [ $rc -eq 2 ] && [ "$(wc -l <<<"$err")" -eq 2 ] && grep -q "Try 'sudoku-generator --help'" <<<"$err" \
      || fail "'$bad' gives exit 2, one error line and the hint (rc $rc: $err)"
  done
  pass "bad options and values exit 2 with one line and the hint"
}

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
# The journal holds one valid line per announcement, in the order shown.
journal_matches_output() {  # journal output
  python3 - "$1" "$2" <<'PY'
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
}
case_redirected() {
  run_short "$scratch/out" "$scratch/err" --workers 2 --port 0 --duration 2s --journal "$scratch/file.jsonl"
  check "redirected: exit 0" test $rc -eq 0
  check "redirected: no cursor query, no row 4294967295" bash -c "! grep -qaE $'\e\\\\[6n|4294967295' '$scratch/out'"
  check "redirected: no ioctl error" bash -c "! grep -q ioctl '$scratch/err'"
  check "redirected: announcements written" grep -q '^Initial values: ' "$scratch/out"
  check "redirected: the summary" grep -q '^Steps per second: ' "$scratch/out"
  check "redirected: plain text by default, no escape sequence at all" bash -c "! grep -qa $'\e' '$scratch/out'"
  check "redirected: the start line names no status page (--port 0), the journal and the seed" grep -qxE \
    "Status page: none \(--port 0\) - Journal: $scratch/file.jsonl - Seed: [0-9]+" "$scratch/out"
  check "the start line comes first" grep -qxE "Status page: none \(--port 0\) - Journal: $scratch/file.jsonl - Seed: [0-9]+" \
    <(head -1 "$scratch/out")
  # Every count of the summary grouped in threes, the best complexity included.
  check "the summary groups every number the same way" $python - "$scratch/out" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
lines = dict(re.findall(r"^(Attempts|Steps|Steps per second|Best complexity): (.*)$", text, re.M))
assert set(lines) == {"Attempts", "Steps", "Steps per second", "Best complexity"}, lines
for name, value in lines.items():
    assert re.fullmatch(r"[0-9]{1,3}(\.[0-9]{3})*", value), (name, value)
assert len(lines["Steps"]) > 4, lines  # big enough to be grouped at all
PY
  check "the journal holds one valid line per announcement" journal_matches_output "$scratch/file.jsonl" "$scratch/out"
}
case_quiet() {
  local quiet
  quiet=$("$program" --quiet --workers 1 --port 0 --duration 1s --no-journal </dev/null 2>&1)
  check "--quiet: no start line" bash -c "! grep -q '^Status page' <<<'$quiet'"
  check "--quiet: the summary" grep -q '^Journal: (none)$' <<<"$quiet"
}
case_plain() {
  run_short "$scratch/plain" "$scratch/plain" --workers 2 --port 0 --duration 2s --plain --no-journal
  check "--plain: no escape sequence at all" bash -c "! grep -qa $'\e' '$scratch/plain'"
  check "--plain: announcements as text" grep -qE '^ [0-9]  [0-9] ' "$scratch/plain"
}
case_no_color() {
  NO_COLOR=1 run_short "$scratch/nocolor" "$scratch/nocolor" --workers 2 --port 0 --duration 2s --no-journal
  check "NO_COLOR: no colour sequence" bash -c "! grep -qaE $'\e\\\\[[0-9;]*m' '$scratch/nocolor'"
  check "NO_COLOR: announcements" grep -q '^Complexity: ' "$scratch/nocolor"
}

# --- Colour and screen clears, by output, --color and NO_COLOR -----------------
# Each case runs once on a pipe or on a pseudo-terminal (script(1)) and must
# show its announcements with or without cell colours and screen clears.
# The cases run side by side; one that ends without an announcement (all
# attempts still running at every tick) is run again.
color_case() {  # name pipe|pty colour(0/1) clear(0/1) [NO_COLOR value|-] arguments...
  local name=$1 where=$2 want_colour=$3 want_clear=$4 no_color=$5 try
  shift 5
  local out=$scratch/color-$name
  local cmd=("$program" --workers 1 --port 0 --duration 2s --no-journal "$@")
  for try in 1 2 3; do
    if [ "$where" = pty ]; then
      env -u NO_COLOR ${no_color:+NO_COLOR=$no_color} script -qefc "$(printf '%q ' "${cmd[@]}")" /dev/null \
        >"$out" </dev/null 2>&1
    else
      env -u NO_COLOR ${no_color:+NO_COLOR=$no_color} "${cmd[@]}" </dev/null 2>&1 | cat >"$out"
    fi
    grep -qa 'Initial values: ' "$out" && break
  done
  local colour=0 clear=0
  grep -qaE $'\e\\[3[124]m' "$out" && colour=1
  grep -qaF $'\e[2J' "$out" && clear=1
  [ $colour = "$want_colour" ] && [ $clear = "$want_clear" ] && grep -qa 'Initial values: ' "$out" ||
    { echo "FAIL: colour: $name (colour $colour, clear $clear; want $want_colour, $want_clear)"; return 1; }
  echo "ok: colour: $name"
}
case_colour() {
  local color_pids=() pid
  color_case pipe-default pipe 0 0 "" & color_pids+=($!)
  color_case pipe-always pipe 1 1 "" --color=always & color_pids+=($!)
  color_case pipe-bare-color pipe 1 1 "" --color & color_pids+=($!)
  color_case pipe-always-beats-NO_COLOR pipe 1 1 1 --color=always & color_pids+=($!)
  color_case pipe-plain-beats-always pipe 0 0 "" --color=always --plain & color_pids+=($!)
  color_case pty-default pty 1 1 "" & color_pids+=($!)
  color_case pty-NO_COLOR pty 0 1 1 & color_pids+=($!)
  color_case pty-never pty 0 1 "" --color=never & color_pids+=($!)
  color_case pty-plain pty 0 0 "" --plain & color_pids+=($!)
  for pid in "${color_pids[@]}"; do wait "$pid" || failures=$((failures + 1)); done
}

# --- Journal and resume ----------------------------------------------------------
case_resume() {
  local journal=$scratch/file.jsonl best puzzle port resumed_pid first_row err
  run_short "$scratch/out" "$scratch/err" --workers 2 --port 0 --duration 2s --journal "$journal"
  check "a run to resume: exit 0 and a best" bash -c "[ $rc -eq 0 ] && test -s '$journal'"
  best=$(python3 -c 'import json,sys; print(max(json.loads(l)["complexity"] for l in open(sys.argv[1])))' "$journal")
  puzzle=$(python3 -c 'import json,sys; e=max((json.loads(l) for l in open(sys.argv[1])), key=lambda e: e["complexity"]); print(e["puzzle"])' "$journal")
  printf '{"complexity": 12, "puzz\n\n{not json}\n' >>"$journal"
  port=$(free_port)
  "$program" --workers 1 --port "$port" --resume --journal "$journal" --threshold 1 >"$scratch/resume" 2>"$scratch/resume.err" &
  pids+=($!)
  resumed_pid=$!
  page_ready() { curl -s --max-time 2 "http://127.0.0.1:$port/" >"$scratch/page"; }
  check "--resume: the page answers" wait_for 30 page_ready
  first_row=$(python3 -c 'import sys; p=sys.argv[1]; print(" ".join("0" if c=="." else c for c in p[:9]) + " ")' "$puzzle")
  check "--resume: \"/\" shows the journal's best puzzle at once" grep -qF "Hardest puzzle:
$first_row" "$scratch/page"
  check "--resume: two skipped lines, one warning for both" \
    test "$(grep -c ': 2 lines skipped (lines [0-9]*, [0-9]*): each is not a complete journal entry$' "$scratch/resume.err")" -eq 1
  check "--resume: the threshold is the journal's best" bash -c "curl -s --max-time 10 http://127.0.0.1:$port/json/statistics | grep -q solution_winner"
  kill -INT $resumed_pid; wait $resumed_pid; rc=$?
  check "--resume: SIGINT exits 130" test $rc -eq 130
  check "--resume: summary shows the resumed best or more" python3 -c "
import re,sys; m=re.search(r'Best complexity: ([0-9.]+)$', open('$scratch/resume').read(), re.M); sys.exit(0 if m and int(m.group(1).replace('.', '')) >= $best else 1)"
  "$program" --port 0 --duration 1s --resume --journal "$scratch/none.jsonl" --workers 1 >/dev/null 2>"$scratch/fresh.err"
  check "--resume without a journal starts fresh with a note" grep -q 'starting fresh' "$scratch/fresh.err"
  err=$("$program" --port 0 --journal /nonexistent/dir/j.jsonl 2>&1 >/dev/null); rc=$?
  check "a journal that cannot be opened: exit 1 and the reason" bash -c "[ $rc -eq 1 ] && grep -q 'No such file or directory' <<<'$err'"
}

# --- A taken port ---------------------------------------------------------------
case_taken_port() {
  local port holder
  port=$(free_port)
  python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1)
open(sys.argv[2], "w").close()
time.sleep(60)' "$port" "$scratch/listening" &
  pids+=($!)
  holder=$!
  check "taken port: the holder listens" wait_for 30 test -e "$scratch/listening"
  "$program" --port "$port" --no-journal >"$scratch/taken.out" 2>"$scratch/taken.err"; rc=$?
  kill $holder 2>/dev/null
  check "taken port: exit 1" test $rc -eq 1
  check "taken port: \"Binding error\"" grep -q '^Binding error$' "$scratch/taken.out"
  check "taken port: address, port, reason and hint" grep -q "127.0.0.1:$port: Address already in use" "$scratch/taken.err"
  check "taken port: the hint names --port" grep -q -- '--port' "$scratch/taken.err"
}

# --- tmux: Ctrl-C leaves stty as it was; --duration ends with 0 ---------------
start_tmux() {
  socket=command-line-test-$$-$BASHPID
  tmux -L "$socket" new-session -d -s cli -x 120 -y 40 -c "$scratch" "bash --norc --noprofile"
}
send() { tmux -L "$socket" send-keys -t cli "$@"; }
screen() { tmux -L "$socket" capture-pane -p -t cli; }
case_tmux_ctrl_c() {
  start_tmux
  send "stty -a > $scratch/stty.before; '$program' --workers 2 --port 0 --journal $scratch/tmux.jsonl; echo \"rc=\$?\" > $scratch/tmux.rc; stty -a > $scratch/stty.after" Enter
  # Ctrl-C once the run has the terminal: its footer is on the bottom row.
  footer_drawn() { screen | tail -1 | grep -q ' - Cores: '; }
  check "tmux: the run draws its footer" wait_for 60 footer_drawn
  send C-c
  check "tmux: Ctrl-C ends the run" wait_for 60 test -s "$scratch/stty.after"
  check "tmux: exit status 130" grep -q '^rc=130$' "$scratch/tmux.rc"
  check "tmux: stty -a unchanged" cmp -s "$scratch/stty.before" "$scratch/stty.after"
}
case_tmux_duration() {
  start_tmux
  send "clear; '$program' --workers 2 --port 0 --duration 3s --journal $scratch/tmux.jsonl; echo \"rc=\$?\" > $scratch/tmux.rc" Enter
  check "tmux: --duration 3s ends by itself" wait_for 60 test -s "$scratch/tmux.rc"
  check "tmux: exit status 0" grep -q '^rc=0$' "$scratch/tmux.rc"
  summary_shown() { screen | grep -q "^Journal: $scratch/tmux.jsonl"; }
  check "tmux: the summary is on screen" wait_for 10 summary_shown
}
# The footer's fields at full width, then on a narrow terminal whole fields
# only; the run has a time left to show and is ended by Ctrl-C once checked.
case_tmux_footer() {
  start_tmux
  send "clear; '$program' --workers 2 --port 0 --duration 10m --no-journal --footer=classic; echo \"rc=\$?\" > $scratch/tmux.rc" Enter
  bottom() { screen | tail -1 | sed 's/ *$//' >"$scratch/bottom"; }
  full_footer() { bottom; grep -qE ' - Best: .* - Attempts/s: .* - Steps/s: .* - Left: ([0-9]+[dhm])*[0-9]+s$' "$scratch/bottom"; }
  tmux -L "$socket" resize-window -t cli -x 200
  check "tmux: the footer ends with best, rates and time left" wait_for 60 full_footer
  best_announced() {  # the footer's best, without its dots, is the complexity on screen
    full_footer || return 1
    local best
    best=$(grep -o 'Best: [0-9.]*' "$scratch/bottom" | cut -d' ' -f2 | tr -d .)
    screen | grep -q "^Complexity: $best$"
  }
  check "tmux: the footer's best is the announced complexity, grouped" wait_for 30 best_announced
  tmux -L "$socket" resize-window -t cli -x 70
  narrow_footer() {
    bottom
    # The whole row is fields: elapsed, cores, threads, then complete fields.
    grep -qE '^[0-9.]+(ns|µs|ms|s|m|h) - Cores: [0-9]+ - Threads: [0-9]+( - ([lu]:[a-z_]+:[0-9]+ \([0-9]+\)|main))?( - Best: [0-9]{1,3}(\.[0-9]{3})*)?$' "$scratch/bottom" &&
      [ "$(wc -c <"$scratch/bottom")" -le 71 ]
  }
  if wait_for 30 narrow_footer; then
    pass "tmux: a narrow footer drops whole fields from the right"
  else
    fail "tmux: a narrow footer drops whole fields from the right ($(cat "$scratch/bottom"))"
  fi
  send C-c
  check "tmux: Ctrl-C ends the footer run" wait_for 60 test -s "$scratch/tmux.rc"
  check "tmux: the footer run's exit status 130" grep -q '^rc=130$' "$scratch/tmux.rc"
}

# --- Install and manual page ---------------------------------------------------
case_install() {
  local warnings
  if cmake --install "$binary_dir" --prefix "$scratch/prefix" >/dev/null 2>&1; then
    check "install: the program" test -x "$scratch/prefix/bin/sudoku-generator"
    check "install: the manual page" test -f "$scratch/prefix/share/man/man1/sudoku-generator.1"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$scratch/prefix/share/man/man1/sudoku-generator.1" 2>&1 >"$scratch/man.txt")
    check "man -l renders without warnings" test -z "$warnings"
    check "the page names every option" bash -c "for o in workers port listen threshold duration journal no-journal resume plain quiet; do grep -q -- \"--\$o\" '$scratch/man.txt' || grep -q -- \"‐‐\$o\" '$scratch/man.txt' || exit 1; done"
  else
    fail "cmake --install into a prefix"
  fi
}

run_cases
