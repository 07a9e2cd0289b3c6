#!/usr/bin/env bash
# The journal against its environment, end to end: closed standard
# descriptors, journals that are not regular files, journals whose last line
# lacks its "\n", a disk that fills up under a running program (a 16 KiB
# tmpfs, when this test may mount one), entries a resume must not trust, the
# run's seed, and a journal path that is not UTF-8 in /api/status. Every
# case has its own scratch folder, every run its own journal there and
# --port 0 or a free port; processes are ended by their PID.
# cases: closed-stdout closed-stdin closed-stderr not-regular unterminated fragment full-disk
# cases: untrusted fresh-seeds fixed-seed seed-options status-path
set -u
source "$1/tests/support/shell_prelude.sh"
need curl timeout

# Valid entries for hand-made journals: a complete grid, a puzzle with one
# solution (one cell empty) and one with many (only the first row given).
entry() {  # complexity kind(one|many) solutions-label [padding]
  $python - "$@" <<'PY'
import json, sys
complexity, kind, label = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
solution = "".join(str((r % 3 * 3 + r // 3 + c) % 9 + 1) for r in range(9) for c in range(9))
puzzle = solution[:40] + "." + solution[41:] if kind == "one" else solution[:9] + "." * 72
line = {"time": "2026-12-31T10:00:00Z", "complexity": complexity}
if label:
    line["solutions"] = label
line.update({"givens": sum(c != "." for c in puzzle), "puzzle": puzzle, "solution": solution, "worker": 0,
             "duration_s": 0.001, "search": "random", "version": "1.1.0"})
if len(sys.argv) > 4:
    line["padding"] = "x" * int(sys.argv[4])
print(json.dumps(line, separators=(",", ":")))
PY
}
# The complexities a run's output announced, one per line.
announced() { grep -a '^Complexity: ' "$1" | sed 's/^Complexity: //'; }
# Every line of the journal is a JSON object; prints their complexities.
journal_complexities() {
  $python -c '
import json, sys
for n, line in enumerate(open(sys.argv[1], "rb").read().split(b"\n")[:-1], 1):
    try:
        print(json.loads(line)["complexity"])
    except Exception:
        print(f"line {n} is not a journal entry: {line[:100]!r}", file=sys.stderr); sys.exit(1)
' "$1"
}
only_json_lines() {
  [ ! -s "$1" ] || [ "$(tail -c 1 "$1" | od -An -c | tr -d ' ')" = '\n' ] || return 1
  journal_complexities "$1" >/dev/null
}

# --- Closed standard descriptors ------------------------------------------------
# The journal would be handed the closed descriptor. Stdout: the screen goes
# there. Stderr: a taken port's message goes there. Stdin: nothing must.
case_closed_stdout() {
  "$program" --workers 1 --port 0 --duration 2s --journal closed-out.jsonl >&- 2>/dev/null </dev/null
  check "stdout closed: exit 0" test $? -eq 0
  check "stdout closed: the journal holds only JSON lines" only_json_lines closed-out.jsonl
}
case_closed_stdin() {
  "$program" --workers 1 --port 0 --duration 2s --journal closed-in.jsonl <&- >/dev/null 2>&1
  check "stdin closed: exit 0" test $? -eq 0
  check "stdin closed: the journal holds only JSON lines" only_json_lines closed-in.jsonl
}
case_closed_stderr() {
  local port holder
  port=$(free_port)
  $python -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(1)
open("listening", "w").close()
time.sleep(60)' "$port" &
  holder=$!
  pids+=("$holder")
  check "the port's holder listens" wait_for 30 test -e listening
  "$program" --workers 1 --port "$port" --journal closed-err.jsonl 2>&- >/dev/null </dev/null
  check "stderr closed, taken port: exit 1" test $? -eq 1
  check "stderr closed: the journal holds only JSON lines" only_json_lines closed-err.jsonl
  kill "$holder" 2>/dev/null
}

# --- Journals that are not regular files -----------------------------------------
case_not_regular() {
  local target path kind resume err rc
  mkfifo fifo
  mkdir folder
  for target in "fifo:a FIFO" "folder:a directory" "/dev/null:a character device"; do
    path=${target%%:*} kind=${target#*:}
    for resume in "" --resume; do
      err=$(timeout 60 "$program" --workers 1 --port 0 --duration 2s $resume --journal "$path" 2>&1 >/dev/null </dev/null)
      rc=$?
      check "journal $path $resume: refused at start with exit 1 (rc $rc)" test $rc -eq 1
      check "journal $path $resume: the message names it" grep -qF "the journal $path is $kind, not a regular file" <<<"$err"
    done
  done
}

# --- A last line without its "\n" ---------------------------------------------------
# The next run's bests must stand alone: each announced one is a line of
# the journal, and the resume after it starts from the last one.
resume_twice() {  # name: journal $name.jsonl prepared; runs a resume, then another
  local name=$1 try
  for try in 1 2 3; do  # a run on a busy machine may finish no attempt above the threshold
    cp "$name.jsonl" "$name.before"
    "$program" --workers 1 --port 0 --duration 3s --plain --resume --journal "$name.jsonl" \
      >"$name.out" 2>"$name.err" </dev/null
    [ "$(announced "$name.out" | wc -l)" -ge 2 ] && break
    cp "$name.before" "$name.jsonl"
  done
  # The announcements after the resumed one went to the journal, in order.
  check "$name: the run's bests are the journal's new lines" \
    test "$(announced "$name.out" | tail -n +2)" = "$(journal_complexities "$name.jsonl" | tail -n +$(($2 + 1)))"
  check "$name: the journal holds only JSON lines" only_json_lines "$name.jsonl"
  "$program" --workers 1 --port 0 --duration 1s --plain --resume --journal "$name.jsonl" >"$name.out2" 2>"$name.err2" </dev/null
  check "$name: the next resume starts from the last best announced" \
    test "$(announced "$name.out2" | head -1)" = "$(announced "$name.out" | tail -1)"
  check "$name: the next resume skips nothing" bash -c "! grep -q skipped '$name.err2'"
}
case_unterminated() {
  { entry 5 one 1; entry 10 one 1; } >unterminated.jsonl
  truncate -s -1 unterminated.jsonl  # a hand-edited file: the last line complete, its "\n" gone
  resume_twice unterminated 2
  check "unterminated: a note that the line end was added" grep -q 'did not end with a line end; one was added' unterminated.err
}
case_fragment() {
  { entry 5 one 1; entry 10 one 1 | head -c 120; } >fragment.jsonl  # a crash mid-line
  resume_twice fragment 1
  check "fragment: a warning with the bytes cut off" grep -q 'ended in a cut-off line; .*the 120 bytes removed: "{\\"time' fragment.err
  check "fragment: one message about it" test "$(grep -c 'fragment.jsonl' fragment.err)" -eq 1
}

# --- The disk fills up under a run ------------------------------------------------------
# A 16 KiB tmpfs: the journal's page nearly full, a filler file holding the
# rest. The first best's write stops part-way; the filler is then removed
# and the later bests must be lines of their own.
case_full_disk() {
  local i line lines_before pid
  if ! { [ "$(id -u)" = 0 ] && mkdir disk && mount -t tmpfs -o size=16k tmpfs disk 2>/dev/null; }; then
    skip "no tmpfs could be mounted (not root); the part-way write is tested in journal_test only"
  fi
  cleanup_more() { umount "$scratch/disk" 2>/dev/null; }
  for ((i = 0; i < 11; i++)); do entry 1 one 1; done >disk/journal.jsonl
  line=$(entry 1 one 1 0)
  entry 1 one 1 $((4096 - 100 - $(stat -c %s disk/journal.jsonl) - ${#line} - 1)) >>disk/journal.jsonl
  dd if=/dev/zero of=disk/filler bs=4096 2>/dev/null
  check "full disk: 100 bytes left in the journal's page, no page free" \
    test "$(stat -c %s disk/journal.jsonl):$(df --output=avail -B1 disk | tail -1 | tr -d ' ')" = 3996:0
  lines_before=$(wc -l <disk/journal.jsonl)
  # Three workers, and --skip-unsolvable (no minutes-long solve of a grid
  # without a solution), so that bests keep coming on a busy machine.
  "$program" --workers 3 --port 0 --plain --skip-unsolvable --journal disk/journal.jsonl >disk.out 2>disk.err </dev/null &
  pid=$!
  pids+=("$pid")
  check "full disk: a write fails" wait_for 60 grep -qs 'cannot write the journal' disk.err
  # The first failure is the part-way write: it too must name the reason.
  check "full disk: every failure says \"No space left on device\"" \
    bash -c "grep 'cannot write the journal' disk.err | grep -qv '(No space left on device)' && exit 1; grep -q 'cannot write' disk.err"
  check "full disk: the journal holds only whole lines meanwhile" only_json_lines disk/journal.jsonl
  rm -f disk/filler
  grown() { [ "$(wc -l <disk/journal.jsonl)" -gt "$lines_before" ]; }
  check "full disk, room again: a later best is written" wait_for 60 grown
  # The journal's last best is shown once written (journal first, then the screen).
  last_shown() {
    [ "$(announced disk.out | tail -1)" = "$(journal_complexities disk/journal.jsonl | tail -1)" ]
  }
  check "full disk: the journal's last best is shown" wait_for 60 last_shown
  kill -TERM "$pid"
  wait "$pid"
  check "full disk: SIGTERM ends the run with 143" test $? -eq 143
  # The bests that the run says are only on the screen are the ones missing.
  grep -o 'complexity [0-9]* is only on the screen' disk.err | awk '{print $2}' >disk.lost
  check "full disk: every other announced best is a line of the journal" \
    test "$(announced disk.out | grep -vxFf disk.lost)" = "$(journal_complexities disk/journal.jsonl | tail -n +$((lines_before + 1)))"
  check "full disk: the journal holds only JSON lines" only_json_lines disk/journal.jsonl
  "$program" --workers 1 --port 0 --duration 1s --plain --resume --journal disk/journal.jsonl >disk.out2 2>disk.err2 </dev/null
  check "full disk: the next resume starts from the last best announced" \
    test "$(announced disk.out2 | head -1)" = "$(announced disk.out | tail -1)"
  check "full disk: the next resume skips nothing" bash -c "! grep -q skipped disk.err2"
}

# --- Entries a resume must not trust ---------------------------------------------------
case_untrusted() {
  {
    entry 20 one 1
    entry 50000 many 1 | sed 's/"solutions":1/"solutions":1/'  # labelled one solution; it has many
    entry 60000 many 2 | sed 's/"givens":9/"givens":10/'       # a wrong givens count
  } >untrusted.jsonl
  "$program" --workers 1 --port 0 --duration 1s --plain --unique --resume --journal untrusted.jsonl \
    >untrusted.out 2>untrusted.err </dev/null
  check "--resume --unique: starts from the one-solution entry" test "$(announced untrusted.out | head -1)" = 20
  check "--resume --unique: the mislabelled entry is skipped with its reason" \
    grep -q 'untrusted.jsonl: 1 entry skipped (line 2): it is labelled with one solution but its puzzle has two or more' untrusted.err
  check "--resume: the miscounted entry is skipped with its reason" \
    grep -q "untrusted.jsonl: 1 entry skipped (line 3): it has a givens count that is not its puzzle's" untrusted.err
  check "--resume: one warning per reason" test "$(grep -c warning untrusted.err)" -eq 2
}

# --- The seed ---------------------------------------------------------------------------
first_puzzles() {  # journal [count]: the puzzles of its first lines
  $python -c 'import json,sys; [print(json.loads(l)["puzzle"]) for l in open(sys.argv[1]).readlines()[:int(sys.argv[2])]]' "$1" "${2:-1}"
}
same_start() {  # journal-a journal-b: the first min(n) puzzles agree
  local n
  [ -s "$1" ] && [ -s "$2" ] || return 1
  n=$(($(wc -l <"$1") < $(wc -l <"$2") ? $(wc -l <"$1") : $(wc -l <"$2")))
  [ "$n" -ge 1 ] && [ "$(first_puzzles "$1" "$n")" = "$(first_puzzles "$2" "$n")" ]
}
seed_pair() {  # name options...: two runs started together, again while one found no best (3 tries)
  local name=$1 try a b
  shift
  for try in 1 2 3; do
    rm -f "$name-a.jsonl" "$name-b.jsonl"
    "$program" --workers 1 --port 0 --duration 2s --plain --journal "$name-a.jsonl" "$@" >"$name-a.out" 2>&1 </dev/null &
    a=$!
    "$program" --workers 1 --port 0 --duration 2s --plain --journal "$name-b.jsonl" "$@" >"$name-b.out" 2>&1 </dev/null &
    b=$!
    pids+=("$a" "$b")
    wait "$a" "$b"
    [ -s "$name-a.jsonl" ] && [ -s "$name-b.jsonl" ] && return
    echo "note: a run of the pair $name found no best; running the pair again"
  done
}
seed_of() { grep -o ' - Seed: [0-9]*$' "$1"; }
case_fresh_seeds() {
  seed_pair fresh --skip-unsolvable
  check "fresh seeds: each start line shows its seed" test "$(seed_of fresh-a.out | wc -l):$(seed_of fresh-b.out | wc -l)" = 1:1
  check "fresh seeds: two runs started together have different seeds" test "$(seed_of fresh-a.out)" != "$(seed_of fresh-b.out)"
  check "fresh seeds: two runs started together find different first grids" \
    test "$(first_puzzles fresh-a.jsonl)" != "$(first_puzzles fresh-b.jsonl)"
}
case_fixed_seed() {
  seed_pair fixed --seed 9007199254740991
  check "--seed: the start line shows it" grep -q '^Status page: .* - Seed: 9007199254740991$' fixed-a.out
  check "--seed: two runs with one seed find the same grids" same_start fixed-a.jsonl fixed-b.jsonl
}
case_seed_options() {
  local bad
  check "--help names --seed" bash -c "'$program' --help | grep -q -- '--seed N'"
  check "the manual page names --seed" grep -q -- '^\.BI \\-\\-seed " N"' "$source_dir/man/sudoku-generator.1"
  for bad in -1 x 9007199254740992 ""; do
    "$program" --seed "$bad" --port 0 >/dev/null 2>seed.err
    check "--seed '$bad': exit 2" test $? -eq 2
  done
}

# --- /api/status: a journal path that is not UTF-8, and the seed ---------------------
case_status_path() {
  local port odd pid
  port=$(free_port)
  odd=$'odd-\xff\xfe-\xc3\xa9.jsonl'
  "$program" --workers 1 --port "$port" --plain --journal "$odd" >status.out 2>&1 </dev/null &
  pid=$!
  pids+=("$pid")
  status_ready() { curl -sf --max-time 2 "http://127.0.0.1:$port/api/status" >status.json; }
  check "/api/status answers" wait_for 60 status_ready
  check "/api/status: valid UTF-8, the path's stray bytes as U+FFFD" $python -c '
import json, sys
options = json.loads(open(sys.argv[1], "rb").read().decode("utf-8"))["options"]
assert options["journal"] == "odd-\ufffd\ufffd-\u00e9.jsonl", options["journal"]
' status.json
  check "/api/status: the seed of the start line" $python -c '
import json, re, sys
options = json.loads(open(sys.argv[1], "rb").read().decode("utf-8", "replace"))["options"]
shown = re.search(r"^Status page: .* - Seed: (\d+)$", open(sys.argv[2], errors="replace").read(), re.M)
assert shown and options.get("seed") == int(shown.group(1)), (options.get("seed"), shown)
' status.json status.out
  kill -TERM "$pid"
  wait "$pid"
}

run_cases
