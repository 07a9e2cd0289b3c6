#!/usr/bin/env bash
# sudoku-generator --rate end to end: a file of good and bad lines rated on
# several threads in input order (every output line valid JSON), the same
# from standard input on one thread, exit 0 only when every line was rated,
# an unreadable file, the seed shown and reproducing the figures, bad
# values of the rating's options; then a table of cases for the output's
# failures (a reader gone: 141; /dev/full, a closed descriptor, a full file
# system: named, 1), the bounded read-ahead and threads, long lines, the
# UTF-8 echo and the byte-order mark.
set -u
source "$1/tests/support/shell_prelude.sh"
cd "$scratch"

easy=...4..1.3...83..94.....6.....6.5.9....81.2.4.........16.....3...9.....67.75.2....
easier=....9.....5...8164..1....8...5..6...7.....6..4......72.8.97.........24.9.3...4.2.
zeros=${easy//./0}
{
  echo "$easy"
  echo
  echo "not a puzzle"
  echo "{\"complexity\":9,\"puzzle\":\"$easier\",\"solution\":\"$(printf '1%.0s' {1..81})\"}"
  printf '  %s\r\n' "$zeros"
  echo "11${easy:2}"
} >input.txt

"$program" --rate --seed 5 --isomorphs 3 --workers 3 input.txt >threads.jsonl 2>err.txt; rc=$?
check "a file with bad lines exits 1" test $rc -eq 1
check "nothing on standard error for bad lines" test ! -s err.txt
"$program" --rate --seed 5 --isomorphs 3 --workers 1 <input.txt >one.jsonl; rc=$?
check "standard input on one thread gives the same lines" cmp -s threads.jsonl one.jsonl
if $python - threads.jsonl <<'PY'; then
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
assert [l["line"] for l in lines] == [1, 3, 4, 5, 6], lines
assert lines[0]["complexity"] == 11924 and lines[0]["solutions"] == 1 and lines[0]["minimal"] is True, lines[0]
assert lines[0]["givens"] == 24 and lines[0]["isomorphs"] == 3 and lines[0]["seed"] == 5, lines[0]
assert lines[1]["error"] == "not an 81-character puzzle line", lines[1]
assert lines[2]["complexity"] == 2266, lines[2]
assert {k: v for k, v in lines[3].items() if k != "line"} == {k: v for k, v in lines[0].items() if k != "line"}
assert lines[4]["error"] == "conflicting givens", lines[4]
for l in lines[:1] + lines[2:4]:
    assert l["isomorph_min"] <= l["isomorph_median"] <= l["isomorph_max"], l
PY
  pass "lines in input order with the solver's complexities, errors as lines"
else
  fail "lines in input order with the solver's complexities, errors as lines"
fi

printf '%s\n%s\n' "$easy" "$easier" >good.txt
"$program" --rate good.txt >unseeded.jsonl; rc=$?
check "a file of good lines exits 0" test $rc -eq 0
seed=$($python -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["seed"])' unseeded.jsonl)
"$program" --rate --seed "$seed" good.txt >seeded.jsonl
check "the seed shown reproduces the figures" cmp -s unseeded.jsonl seeded.jsonl

err=$("$program" --rate missing.txt 2>&1 >/dev/null); rc=$?
check "an unreadable file exits 1 with a message" test $rc -eq 1 -a -n "$err"
before=$failures
for bad in "--isomorphs x" "--isomorphs 100001" "--rate-cap 0" "--seed -1" "--rate good.txt extra"; do
  err=$("$program" $bad 2>&1 >/dev/null); rc=$?
  [ $rc -eq 2 ] && grep -q "Try 'sudoku-generator --help'" <<<"$err" || fail "'$bad' exits 2 (rc $rc: $err)"
done
[ $failures -eq $before ] && pass "bad values of the rating's options exit 2"

# --- Writing, reading and the words of its messages ------------------------
# One table: each case builds its input, runs the program on it with its own
# standard output (a pipe read for one line, /dev/full, a closed descriptor,
# a full file system, a file) and names the exit status, the standard error
# and what standard output must hold. Every wait is bounded by a deadline
# that only a hang reaches.
full_dir=
if mkdir -p full && mount -t tmpfs -o size=64k tmpfs full 2>/dev/null; then
  full_dir=$scratch/full
  cleanup_more() { umount "$full_dir" 2>/dev/null; }
else
  echo "note: no 64 KiB tmpfs (mount refused): the full-disk case runs on /dev/full only"
fi
if $python - "$program" "$full_dir" "$easy" <<'PY'; then
import json, os, re, select, subprocess, sys, threading, time
program, full_dir, easy = sys.argv[1], sys.argv[2], sys.argv[3]
easy_b = easy.encode()
deadline = 120  # seconds: only a hang reaches it
nproc = len(os.sched_getaffinity(0))

def run(args, data=b"", forever=False, stdout="file"):
    """Runs the program; returns (rc, stderr text, stdout bytes, peak RSS in KiB, most threads seen).
    data is a file name or bytes (fed for ever when forever is set)."""
    cmd = [program, "--rate"] + args
    out_path = None
    preexec = None
    if stdout == "file":
        out_path = "out.txt"
        out = open(out_path, "wb")
    elif stdout == "full":
        out = open("/dev/full", "wb")
    elif stdout == "tmpfs":
        out_path = os.path.join(full_dir, "out.txt")
        out = open(out_path, "wb")
    elif stdout == "closed":
        out = subprocess.DEVNULL
        preexec = lambda: os.close(1)
    elif stdout == "head":
        out = subprocess.PIPE
    stdin = open(data, "rb") if isinstance(data, str) else subprocess.PIPE
    # AddressSanitizer keeps up to 256 MB of freed blocks aside: a small
    # quarantine, so that the peak RSS is the program's.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=4").lstrip(":")
    p = subprocess.Popen(cmd, stdin=stdin, stdout=out, stderr=subprocess.PIPE, preexec_fn=preexec, env=env)
    if not isinstance(out, int): out.close()
    if isinstance(data, str):
        stdin.close()
    else:
        def feed():
            try:
                p.stdin.write(data)
                while forever: p.stdin.write(data)
            except (BrokenPipeError, ValueError, OSError):
                pass
            try: p.stdin.close()
            except OSError: pass
        threading.Thread(target=feed, daemon=True).start()
    err = []
    err_reader = threading.Thread(target=lambda: err.append(p.stderr.read()), daemon=True)
    err_reader.start()
    got = b""
    if stdout == "head":
        got = p.stdout.readline()
        p.stdout.close()
    threads = 0
    start = time.monotonic()
    while True:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid != 0: break
        try:
            with open(f"/proc/{p.pid}/status") as f:
                threads = max(threads, int(re.search(r"^Threads:\s+(\d+)", f.read(), re.M).group(1)))
        except (OSError, AttributeError):
            pass
        if time.monotonic() - start > deadline:
            p.kill()
            pid, status, usage = os.wait4(p.pid, 0)
            return ("hang", "", b"", 0, threads)
        time.sleep(0.01)
    p.returncode = os.waitstatus_to_exitcode(status)
    err_reader.join(deadline)
    if out_path: got = open(out_path, "rb").read()
    return (p.returncode, err[0].decode(errors="replace") if err else "", got, usage.ru_maxrss, threads)

def lines(out):
    return [json.loads(l) for l in out.decode().splitlines()]

os.mkdir("dir")
# The large inputs as files, so that this script stays small (a child's
# peak RSS counts the script's pages until the program starts).
with open("big.txt", "wb") as f:
    for _ in range(20000): f.write(easy_b + b"\n")
with open("long.txt", "wb") as f:
    for _ in range(2000): f.write(b"x" * 65000 + b"\n")
big, long_bad = "big.txt", "long.txt"
accent = easy[:4] + "é" + easy[5:]
# Grids of bench/generator/engine/memo_grids.txt: 1,374,141,899 steps,
# seconds for the memo; a sanitizer's build takes 43,047,472 (the memo's
# lookups still on), the other a minute or more there.
hard, hard_count = ("..1.....4...4........59...........28.......91..61......8.7....9..2...........9.4.", 1374141899)
if os.environ.get("YSANITIZE"):
    hard, hard_count = (".....37..............46.1..9........14..7.8.......93.5............3..27..5......9", 43047472)
cases = [
    # name, args, input, forever, stdout, rc, stderr pattern, check of stdout
    ("a reader gone stops an endless input", ["--isomorphs", "0"], easy_b + b"\n", True, "head", 141, r"^$",
     lambda o: lines(o)[0]["complexity"] == 11924),
    ("a reader gone stops a long file", ["--isomorphs", "0"], big, False, "head", 141, r"^$",
     lambda o: len(o.splitlines()) == 1),
    ("/dev/full is named", ["--isomorphs", "0"], big, False, "full", 1,
     r"^sudoku-generator: cannot write standard output \(No space left on device\)\n$", None),
    ("a closed output is named", ["--isomorphs", "0"], easy_b + b"\n", False, "closed", 1,
     r"^sudoku-generator: cannot write standard output \(Bad file descriptor\)\n$", None),
    # The walk: no memo tables (a sanitizer may touch a whole one at once).
    ("the read-ahead stays a few MiB at 100 threads", ["--isomorphs", "0", "--workers", "100", "--evaluator", "walk"], long_bad, False, "file", 1,
     r"^$", lambda o: len(o.splitlines()) == 2000),
    ("no more threads than processors", ["--isomorphs", "0", "--workers", "65536", "--memo-memory", "16"], big, False, "file", 0,
     r"^$", lambda o: len(o.splitlines()) == 20000),
    ("a long blank start is still too long", [], b" " * 70000 + easy_b + b"\n" + easy_b + b"\n", False, "file", 1, r"^$",
     lambda o: [l.get("error") for l in lines(o)] == ["line too long", None]),
    ("just over the limit is too long", [], b" " * 65456 + easy_b + b"\n", False, "file", 1, r"^$",
     lambda o: [l.get("error") for l in lines(o)] == ["line too long"]),
    ("a folder names its errno", ["dir"], b"", False, "file", 1,
     r"^sudoku-generator: cannot read dir to its end \(Is a directory\)\n$", lambda o: o == b""),
    ("UTF-8 is echoed as it is", [], "é, not a puzzle\n".encode(), False, "file", 1, r"^$",
     lambda o: lines(o)[0]["input"] == "é, not a puzzle"),
    ("a byte that starts no character becomes U+FFFD", [], b"\xff\xc3 x\n", False, "file", 1, r"^$",
     lambda o: lines(o)[0]["input"] == "\ufffd\ufffd x"),
    ("the echo is cut between characters", [], b"x" * 95 + "é".encode() + b"yz\n", False, "file", 1, r"^$",
     lambda o: lines(o)[0]["input"] == "x" * 95),
    ("81 characters with an é: the cell is named", [], accent.encode() + b"\n", False, "file", 1, r"^$",
     lambda o: lines(o)[0]["error"] == "a cell is not '.', '0' or a digit 1-9 (cell 5)"),
    ("the memo counts a hard grid exactly", ["--isomorphs", "0"], hard.encode() + b"\n", False, "file", 0, r"^$",
     lambda o: lines(o)[0]["complexity"] == hard_count),
    ("a byte-order mark is skipped", [], b"\xef\xbb\xbf" + easy_b + b"\n", False, "file", 0, r"^$",
     lambda o: lines(o)[0]["complexity"] == 11924),
]
if full_dir:
    cases.append(("a full file system is named", ["--isomorphs", "0"], big, False, "tmpfs", 1,
                  r"^sudoku-generator: cannot write standard output \(No space left on device\)\n$",
                  lambda o: 60000 <= len(o) <= 65536))
failed = 0
for name, args, data, forever, stdout, rc, err_pattern, check in cases:
    got_rc, err, out, rss, threads = run(["--seed", "1"] + args,
                                         data, forever, stdout)
    problems = []
    if got_rc != rc: problems.append(f"exit {got_rc}, not {rc}")
    if not re.search(err_pattern, err): problems.append(f"standard error {err!r}")
    try:
        if check is not None and not check(out): problems.append(f"standard output {out[:300]!r}")
    except (ValueError, KeyError, IndexError) as e:
        problems.append(f"standard output {out[:300]!r} ({e})")
    # The whole input is 130 MB; a sanitizer's runtime and shadow add their own.
    if name.startswith("the read-ahead") and rss > (192 if os.environ.get("YSANITIZE") else 64) * 1024:
        problems.append(f"peak RSS {rss} KiB")
    # The rating threads, the reader, and one a sanitizer may add.
    if name.startswith("no more threads") and threads > nproc + 2:
        problems.append(f"{threads} threads on {nproc} processors")
    print(("ok: " if not problems else "FAIL: ") + name + ("" if not problems else " (" + "; ".join(problems) + ")"))
    failed += bool(problems)

# A line is written once rated, while the input stays open: the next line
# is sent only after the program wrote the one before.
p = subprocess.Popen([program, "--rate", "--seed", "1", "--isomorphs", "2"], stdin=subprocess.PIPE,
                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
written = []
for line in (easy_b, b"not a puzzle", easy_b):
    p.stdin.write(line + b"\n")
    p.stdin.flush()
    ready, _, _ = select.select([p.stdout], [], [], deadline)
    written.append(p.stdout.readline() if ready else b"")
    if not ready: break
p.stdin.close()
try:
    rc = p.wait(deadline)
except subprocess.TimeoutExpired:
    p.kill()
    rc = p.wait()
if rc == 1 and len(written) == 3 and all(written) and b'"error"' in written[1]:
    print("ok: each line is written while the input stays open")
else:
    print(f"FAIL: each line is written while the input stays open (exit {rc}, {written!r})")
    failed += 1
sys.exit(1 if failed else 0)
PY
  pass "writes checked, reading bounded, every line an output line, messages"
else
  fail "writes checked, reading bounded, every line an output line, messages"
fi

# --- The table for a person -------------------------------------------------
# On a terminal (a real pty) the lines are a table unless --json says
# otherwise; on a pipe JSON unless --table. The table's rows line up, the
# numbers are grouped and a lower bound is marked.
if $python - "$program" "$easy" "$easier" <<'PY'; then
import json, os, pty, select, subprocess, sys
program, easy, easier = sys.argv[1:4]
data = f"{easy}\nnot a puzzle\x1b[2J\n{easier}\n".encode()
open("table_input.txt", "wb").write(data)

def run(args, terminal):
    cmd = [program, "--rate", "--seed", "1", "--isomorphs", "5", "--rate-cap", "20000"] + args + ["table_input.txt"]
    if not terminal:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=120)
        return p.returncode, p.stdout.decode()
    leader, follower = pty.openpty()
    p = subprocess.Popen(cmd, stdout=follower, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    os.close(follower)
    out = b""
    while True:
        ready, _, _ = select.select([leader], [], [], 120)
        if not ready: break
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk: break
        out += chunk
    os.close(leader)
    return p.wait(120), out.decode().replace("\r\n", "\n")

failed = 0
for args, terminal, table in [([], True, True), (["--json"], True, False), ([], False, False), (["--table"], False, True),
                              (["--table", "--json"], False, False), (["--json", "--table"], True, True)]:
    name = f"{' '.join(args) or 'no option'} on a {'terminal' if terminal else 'pipe'}"
    rc, out = run(args, terminal)
    rows = out.splitlines()
    problems = []
    if rc != 1: problems.append(f"exit {rc}")
    if table:
        # A header naming the seed, the column titles, then one row per line.
        if len(rows) != 5 or not rows[0].startswith("Seed 1 - 5 isomorphs per puzzle"): problems.append("header")
        else:
            titles, first, bad, last = rows[1], rows[2], rows[3], rows[4]
            if len(first) != len(titles) or len(last) != len(titles): problems.append("rows not aligned")
            if first.split()[:5] != ["1", "24", "11.924", "1", "yes"]: problems.append(f"row {first!r}")
            if "≥20.000" not in first: problems.append("no lower bound marked")
            if not bad.split()[0] == "2" or "error: not an 81-character puzzle line" not in bad or "\x1b" in bad:
                problems.append(f"error row {bad!r}")
            if last.split()[:3] != ["3", "24", "2.266"]: problems.append(f"row {last!r}")
    else:
        try:
            lines = [json.loads(l) for l in rows]
            if [l["line"] for l in lines] != [1, 2, 3] or lines[0]["complexity"] != 11924: problems.append("lines")
        except ValueError as e:
            problems.append(f"not JSON lines ({e})")
    print(("ok: " if not problems else "FAIL: ") + name + ("" if not problems else f" ({'; '.join(problems)}: {out!r})"))
    failed += bool(problems)
sys.exit(1 if failed else 0)
PY
  pass "a table on a terminal or with --table, JSON lines otherwise or with --json"
else
  fail "a table on a terminal or with --table, JSON lines otherwise or with --json"
fi

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
