#!/usr/bin/env python3
"""Plays a terminal for sudoku-generator on a real pseudo-terminal.

    pty_terminal.py PROGRAM SCENARIO [ARGS...]

Scenarios (each prints "ok: ..." / "FAIL: ..." lines and exits 1 on a failure):
  replies DELAY_MS|never  answer each cursor query after DELAY_MS (each
                          answer names a different row), type keys in
                          between; nothing may be echoed, every restore uses
                          the answer to its own query or none, the footer
                          stays on the bottom row, the announcement intact.
  stall SECONDS           stop the output with XOFF for SECONDS; the status
                          documents must keep answering and the steps rise;
                          afterwards every journal entry is announced, in order.
  interrupt SIGNAL WHEN   send SIGNAL (INT by Ctrl-C, QUIT by Ctrl-\\, TERM,
                          HUP or USR1 by kill, or INT2 for two Ctrl-C) at
                          WHEN: "start" (right after the start line),
                          "tick" (right after the first tick's footer, the
                          first to show a second or more), "query" (right
                          after a cursor query of the first tick) or a
                          number of seconds; the exit status must be 128 +
                          signal, the terminal modes unchanged, the journal
                          intact; two Ctrl-C also erase the footer's row.
  hangup                  the terminal hangs up (its master side closes): the
                          run stops as on SIGHUP, exit status 129, the
                          journal intact.
  jobstop                 under a job-control leader (as a shell runs a job):
                          Ctrl-Z stops the program with the terminal handed
                          back (modes as before, cursor shown, footer row
                          erased); continued in the foreground it takes the
                          terminal again and redraws the footer; SIGTERM then
                          ends it with 143 and the modes as before.
The program runs in a scratch directory with its own journal and a free port.
Waits are for what the program writes; their deadlines (DEADLINE seconds)
are reached only when it hangs.
"""
import fcntl
import json
import os
import re
import select
import signal
import socket
import struct
import sys
import tempfile
import termios
import time
import urllib.request

ROWS, COLS = 30, 120
DEADLINE = 60  # seconds: only a program that hangs makes a wait this long
FOOTER = b"\x1b[%d;0H\r" % ROWS  # the start of a footer's draw on the bottom row
# A footer that shows whole seconds elapsed (before the first tick it shows
# milliseconds): the first tick's or a later one.
TICK_FOOTER = re.compile(rb"\r[0-9.]+s - Cores")
failures = 0


def check(ok, what):
    global failures
    print(("ok: " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures += 1
    return ok


def show_tail(term):
    """The end of what the program wrote, for a failed exit status."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", term.output)[-1500:]
    print(text.decode(errors="replace"))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def job_leader(argv, reports, orders):
    """The session leader of a job-control run: starts argv as a job in a
    process group of its own in the terminal's foreground, as a shell does,
    so that Ctrl-Z stops it (an orphaned group is never stopped). Reports on
    the pipe `reports`: "P<pid>\\n" at the start, "S" when the job stopped, "C"
    when it continued; on the byte "F" from `orders` it brings the job back
    to the foreground and continues it. Ends with the job's exit status."""
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    job = os.fork()
    if job == 0:
        os.setpgid(0, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execv(argv[0], argv)
    os.setpgid(job, job)
    os.tcsetpgrp(0, job)
    os.write(reports, b"P%d\n" % job)
    while True:
        pid, status = os.waitpid(job, os.WUNTRACED | os.WCONTINUED)
        if os.WIFSTOPPED(status):
            os.tcsetpgrp(0, os.getpgrp())
            os.write(reports, b"S")
            if os.read(orders, 1) == b"F":
                os.tcsetpgrp(0, job)
                os.killpg(job, signal.SIGCONT)
        elif os.WIFCONTINUED(status):
            os.write(reports, b"C")
        else:
            os._exit(os.waitstatus_to_exitcode(status) & 0xFF)


class Terminal:
    def __init__(self, argv, cwd, job_control=False):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.modes_before = termios.tcgetattr(self.slave)
        if job_control:
            reports, self.report_writer = os.pipe()
            self.order_reader, orders = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.setsid()
            fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
            for fd in (0, 1, 2):
                os.dup2(self.slave, fd)
            os.close(self.master)
            try:
                os.chdir(cwd)
                if job_control:
                    job_leader(argv, self.report_writer, self.order_reader)
                os.execv(argv[0], argv)
            finally:
                os._exit(127)
        if job_control:
            os.close(self.report_writer)
            os.close(self.order_reader)
            self.reports, self.orders = reports, orders
        self.pid = pid
        self.output = b""
        self.status = None  # the exit status once reaped

    def pump(self, seconds):
        """Reads output for up to seconds; returns the new bytes."""
        got = b""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            r, _, _ = select.select([self.master], [], [], left)
            if not r:
                break
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                break
            got += chunk
        self.output += got
        return got

    def send(self, data):
        os.write(self.master, data)

    def pump_until(self, pattern, start=0, seconds=DEADLINE, answer=None):
        """Reads output until pattern (a compiled bytes regex or bytes)
        appears at or after offset start; answers each new cursor query with
        answer when given. The offset after the match, or None when the
        deadline or the program's end came first."""
        if isinstance(pattern, bytes):
            pattern = re.compile(re.escape(pattern))
        end = time.monotonic() + seconds
        answered = self.output.count(b"\x1b[6n")
        while time.monotonic() < end:
            found = pattern.search(self.output, start)
            if found:
                return found.end()
            self.pump(0.02)
            if answer is not None:
                queries = self.output.count(b"\x1b[6n")
                for _ in range(queries - answered):
                    self.send(answer)
                answered = queries
            if self.status is None:
                pid, status = os.waitpid(self.pid, os.WNOHANG)
                if pid == self.pid:
                    self.status = os.waitstatus_to_exitcode(status)
                    self.pump(0.1)
                    found = pattern.search(self.output, start)
                    return found.end() if found else None
        return None

    def wait(self, seconds):
        if self.status is not None:  # reaped already
            return self.status
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(0.05)
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.pump(0.1)
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        self.status = None
        return None

    def modes_now(self):
        return termios.tcgetattr(self.slave)


def restores_per_query(output):
    """For each query, the footer's row and the row its restore went to (None
    if no draw followed); the row is "kept" for a restore by ESC 7 / ESC 8."""
    result = []
    draws = re.compile(rb"(\x1b7)?\x1b\[(\d+);0H\r[^\x1b]*(?:\x1b\[(\d+);(\d+)H|(\x1b8))")
    for m in re.finditer(rb"\x1b\[6n", output):
        draw = draws.search(output, m.end())
        if draw is None:
            result.append(None)
        elif draw.group(1) and draw.group(5):
            result.append((int(draw.group(2)), "kept"))
        elif draw.group(3):
            result.append((int(draw.group(2)), int(draw.group(3))))
        else:
            result.append((int(draw.group(2)), "unpaired"))
    return result


def journal_entries(path):
    try:
        with open(path) as f:
            return [json.loads(line) for line in f]
    except FileNotFoundError:
        return []


def scenario_replies(program, scratch, delay):
    # A best is shown only when an attempt has finished by a tick: on a busy
    # machine both workers can spend the whole short run in long attempts.
    # Such a run has nothing to announce; it is run again (three runs at most).
    journal = os.path.join(scratch, "j.jsonl")
    for run in range(3):
        before = len(journal_entries(journal))
        term = run_replies(program, scratch, delay, journal)
        found = journal_entries(journal)[before:]
        if found or run == 2 or term.status != 0:
            break
        print("note: replies after %s ms: no attempt finished in the run; running it again" % delay)
    check_replies(term, delay, found)
    return term


def run_replies(program, scratch, delay, journal):
    port = free_port()
    term = Terminal([program, "--workers", "2", "--port", str(port), "--duration", "3s", "--journal", journal],
                    scratch)
    pending = []  # (due time, reply bytes)
    queries = 0
    seen = 0
    next_key = None  # keys are typed once the program owns the terminal (its first query)
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        term.pump(0.01)
        for _ in re.finditer(rb"\x1b\[6n", term.output[seen:]):
            queries += 1
            if delay != "never":
                row = queries % 20 + 1
                pending.append((time.monotonic() + int(delay) / 1000, b"\x1b[%d;1R" % row))
        seen = max(seen, term.output.rfind(b"\x1b[6n") + 4) if b"\x1b[6n" in term.output else seen
        now = time.monotonic()
        for item in [p for p in pending if p[0] <= now]:
            term.send(item[1])
            pending.remove(item)
        if next_key is None and queries > 0:
            next_key = now
        if next_key is not None and now >= next_key:
            term.send(b"~")
            next_key = now + 0.15
        pid, status = os.waitpid(term.pid, os.WNOHANG)
        if pid == term.pid:
            term.pump(0.1)
            term.status = os.waitstatus_to_exitcode(status)
            break
    if term.status is None:
        term.wait(5)
    term.queries = queries
    return term


def check_replies(term, delay, found):
    out, queries = term.output, term.queries
    label = "replies after %s ms" % delay
    check(term.status == 0, label + ": exit status 0 (got %r)" % term.status) or show_tail(term)
    check(queries >= 3, label + ": cursor queries were made (%d)" % queries)
    # Keys typed before the program owns the terminal (its first query) or
    # after it has handed it back (its last query is the latest point known
    # to be before that) echo as usual; replies owed at the end are drained
    # by the program before the summary.
    during = out.split(b"Run time:")[0]
    owned = out[out.find(b"\x1b[6n"):out.rfind(b"\x1b[6n")]
    check(b"^[" not in during, label + ": no reply bytes echoed on screen")
    check(b"~" not in owned, label + ": no key bytes echoed while the program owns the terminal")
    wrong = []
    for index, restore in enumerate(restores_per_query(out), start=1):
        if restore is None:
            continue
        bottom, row = restore
        if bottom != ROWS or (row != "kept" and row != index % 20 + 1):
            wrong.append((index, restore))
    check(not wrong, label + ": footer on row %d, each restore from its own reply or none %s" % (ROWS, wrong[:3]))
    check(b"\x1b[4294967295;" not in out, label + ": no move to row 4294967295 (the corner)")
    last_clear = out.rfind(b"\x1b[2J\x1b[H")
    tail = out[last_clear:]
    block = re.match(rb"\x1b\[2J\x1b\[H((?:[^\r\n\x1b]|\x1b\[[0-9;]*m)*\r\n){9}\r\n"
                     rb"((?:[^\r\n\x1b]|\x1b\[[0-9;]*m)*\r\n){9}"
                     rb"Thread \d+ is done \([^)]*\)\r\nComplexity: \d+\r\nInitial values: \d+\r\n", tail)
    # Each best goes to the journal before it is shown, so the last one
    # logged is the last one on screen.
    shown = re.search(rb"Complexity: (\d+)\r\n", tail) if block is not None else None
    logged = found[-1]["complexity"] if found else None
    whole = last_clear >= 0 and shown is not None and int(shown.group(1)) == logged
    if not check(whole, label + ": the last announcement is whole and shows the last best logged (%r)" % logged):
        if last_clear >= 0:
            print("after the last clear: %r" % tail[:800])
        else:
            show_tail(term)


def scenario_stall(program, scratch, seconds):
    port = free_port()
    journal = os.path.join(scratch, "stall.jsonl")
    term = Terminal([program, "--workers", "3", "--port", str(port), "--duration", str(int(seconds) + 4) + "s",
                     "--journal", journal], scratch)
    seen = 0

    def answer(chunk):
        for m in re.finditer(rb"\x1b\[6n", chunk):
            term.send(b"\x1b[5;1R")

    def statistics():
        start = time.monotonic()
        with urllib.request.urlopen("http://127.0.0.1:%d/json/statistics" % port, timeout=5) as r:
            doc = json.loads(r.read())
        return time.monotonic() - start, int(doc["steps_total"].replace(".", ""))

    # The output is stopped once the run is drawing its footer.
    term.pump_until(TICK_FOOTER, answer=b"\x1b[5;1R")
    term.send(b"\x13")  # XOFF: the terminal stops taking output
    longest, steps = 0.0, []
    stall_end = time.monotonic() + float(seconds)
    errors = 0
    while time.monotonic() < stall_end:
        try:
            waited, total = statistics()
            longest = max(longest, waited)
            steps.append(total)
        except Exception as e:
            print("statistics request failed: %r" % e)
            errors += 1
        try:
            urllib.request.urlopen("http://127.0.0.1:%d/empty" % port, timeout=5).read()
        except Exception:
            errors += 1
        time.sleep(0.2)
    term.send(b"\x11")  # XON
    status = term.status
    end = time.monotonic() + int(seconds) + DEADLINE
    while status is None and time.monotonic() < end:
        answer(term.pump(0.05))
        pid, st = os.waitpid(term.pid, os.WNOHANG)
        if pid == term.pid:
            answer(term.pump(0.2))
            status = os.waitstatus_to_exitcode(st)
            break
    label = "stalled for %s s" % seconds
    print("longest status request wait during the stall: %.3f s" % longest)
    # The terminal takes output again only after the stall: a status request
    # that waited for the output would wait past the stall's end (and time
    # out after 5 s). Each one answered well within the stall shows it did not.
    check(errors == 0, label + ": every status request answered (%d failed)" % errors)
    check(longest < float(seconds) / 2, label + ": longest status wait %.3f s, well within the %s s stall"
          % (longest, seconds))
    check(len(steps) >= 2 and steps[-1] > steps[0], label + ": steps_total kept rising")
    check(status == 0, label + ": exit status 0 (got %r)" % status)
    with open(journal) as f:
        logged = [json.loads(line)["complexity"] for line in f]
    shown = [int(c) for c in re.findall(rb"Complexity: (\d+)\r?\n", term.output)]
    check(logged and shown == logged, label + ": every best announced in order (%d shown, %d logged)"
          % (len(shown), len(logged)))
    if b"--measure" in [a.encode() for a in sys.argv]:
        print("MEASURE longest_wait_s=%.3f" % longest)


def scenario_interrupt(program, scratch, how, when):
    port = free_port()
    journal = os.path.join(scratch, "int-%s-%s.jsonl" % (how, when))
    term = Terminal([program, "--workers", "2", "--port", str(port), "--journal", journal], scratch)
    # This terminal never answers, so the program spends its footer time in a query.
    if when == "query":
        # The cursor query of the next draw after the first tick's footer.
        at = term.pump_until(TICK_FOOTER)
        term.pump_until(b"\x1b[6n", at or 0)
    elif when == "start":
        term.pump_until(b"Status page: ")
    elif when == "tick":
        term.pump_until(TICK_FOOTER)
    else:
        term.pump(float(when))
    if how in ("TERM", "HUP", "USR1"):
        number = getattr(signal, "SIG" + how)
        os.kill(term.pid, number)
        want = 128 + number
    elif how == "QUIT":
        term.send(b"\x1c")  # Ctrl-\\
        want = 131
    else:
        term.send(b"\x03")
        if how == "INT2":
            time.sleep(0.03)  # two signals at once would be one
            term.send(b"\x03")
        want = 130
    status = term.wait(DEADLINE)
    label = "SIG%s at %s" % (how, when)
    check(status == want, label + ": exit status %d (got %r)" % (want, status)) or show_tail(term)
    check(term.modes_now() == term.modes_before, label + ": terminal modes as before the run")
    if how == "INT2" and b"Run time:" not in term.output:
        check(footer_erased(term.output), label + ": the footer's row erased after its last draw")
    if how != "INT2":
        check(b"Run time:" in term.output and b"Journal: " + journal.encode() in term.output,
              label + ": the summary names the journal")
        check(term.output.rstrip().endswith(b"Journal: " + journal.encode()) and b"\x1b[?25h" in term.output,
              label + ": cursor shown, summary below the output")
    if os.path.exists(journal):
        with open(journal) as f:
            lines = f.read().split("\n")
        check(lines[-1] == "" and all(json.loads(l)["complexity"] > 0 for l in lines[:-1]),
              label + ": the journal holds whole lines only")


def footer_erased(output):
    """The footer's row is erased (cursor saved and restored around it) after
    the footer's last draw."""
    last_draw = output.rfind(b"\x1b[%d;0H\r" % ROWS)
    return last_draw >= 0 and output.find(b"\x1b7\x1b[%d;1H\x1b[2K\x1b8" % ROWS, last_draw) >= 0


def scenario_jobstop(program, scratch):
    port = free_port()
    journal = os.path.join(scratch, "jobstop.jsonl")
    term = Terminal([program, "--workers", "2", "--port", str(port), "--journal", journal], scratch, job_control=True)
    reported = b""

    def pump_reports(seconds, want, footer_after=None):
        """Pumps the terminal, answering cursor queries, until a report in want
        came (or a footer's draw after the offset footer_after)."""
        nonlocal reported
        end = time.monotonic() + seconds
        answered = term.output.count(b"\x1b[6n")
        while time.monotonic() < end:
            term.pump(0.02)
            queries = term.output.count(b"\x1b[6n")
            for _ in range(queries - answered):
                term.send(b"\x1b[3;1R")
            answered = queries
            r, _, _ = select.select([term.reports], [], [], 0)
            if r:
                reported += os.read(term.reports, 64)
            if any(w in reported for w in want):
                return True
            if footer_after is not None and term.output.find(FOOTER, footer_after) >= 0:
                return True
        return False

    pump_reports(DEADLINE, [b"\n"])
    job = int(reported[1:reported.index(b"\n")])
    reported = b""
    pump_reports(DEADLINE, [], footer_after=0)  # the run has the terminal once it draws its footer
    quiet = term.modes_now()
    check(quiet[3] & (termios.ECHO | termios.ICANON) == 0, "jobstop: the run takes the terminal (echo, canonical off)")
    before_stop = len(term.output)
    term.send(b"\x1a")  # Ctrl-Z
    stopped = pump_reports(DEADLINE, [b"S"])
    check(stopped, "jobstop: Ctrl-Z stops the program")
    term.pump(0.3)
    check(term.modes_now() == term.modes_before, "jobstop: stopped, the terminal modes are as before the run")
    after = term.output[before_stop:]
    check(b"\x1b[?25h" in after and footer_erased(term.output), "jobstop: stopped, cursor shown and footer row erased")
    stopped_at = len(term.output)
    term.pump(1.2)
    check(term.output.find(b"\x1b[%d;0H\r" % ROWS, stopped_at) < 0, "jobstop: no footer drawn while stopped")
    os.write(term.orders, b"F")
    continued = pump_reports(DEADLINE, [b"C"])
    check(continued, "jobstop: continued in the foreground")
    resumed_at = len(term.output)
    pump_reports(DEADLINE, [], footer_after=resumed_at)
    check(term.modes_now()[3] & (termios.ECHO | termios.ICANON) == 0,
          "jobstop: continued, the terminal taken again (echo, canonical off)")
    check(term.output.find(b"\x1b[%d;0H\r" % ROWS, resumed_at) >= 0, "jobstop: continued, the footer redrawn")
    os.kill(job, signal.SIGTERM)
    status = term.wait(DEADLINE)
    check(status == 143, "jobstop: SIGTERM then ends the run with 143 (got %r)" % status) or show_tail(term)
    check(term.modes_now() == term.modes_before, "jobstop: terminal modes as before the run at the end")


def scenario_hangup(program, scratch):
    port = free_port()
    journal = os.path.join(scratch, "hangup.jsonl")
    term = Terminal([program, "--workers", "2", "--port", str(port), "--journal", journal], scratch)
    term.pump_until(TICK_FOOTER)
    os.close(term.master)  # the terminal goes away: SIGHUP for its session
    status = term.status
    end = time.monotonic() + DEADLINE
    while status is None and time.monotonic() < end:
        pid, st = os.waitpid(term.pid, os.WNOHANG)
        if pid == term.pid:
            status = os.waitstatus_to_exitcode(st)
            break
        time.sleep(0.05)
    if status is None and term.status is None:
        os.kill(term.pid, signal.SIGKILL)
        os.waitpid(term.pid, 0)
    check(status == 129, "hangup: exit status 129 (got %r)" % status)
    if os.path.exists(journal):
        with open(journal) as f:
            lines = f.read().split("\n")
        check(lines[-1] == "" and all(json.loads(l)["complexity"] > 0 for l in lines[:-1]),
              "hangup: the journal holds whole lines only")


def scenario_clock(program, scratch, seconds):
    """The footer's elapsed time against the wall clock. Each footer's time
    is bracketed by the harness's reads around it (after the read before the
    one that brought it, before the end of the one that did), so a harness
    that reads late on a busy machine widens the bracket instead of failing."""
    term = Terminal([program, "--workers", "1", "--port", "0", "--no-journal", "--duration", seconds + "s"], scratch)
    units = {b"ns": 1e-9, "\u00b5s".encode(): 1e-6, b"ms": 1e-3, b"s": 1.0, b"m": 60.0, b"h": 3600.0}
    samples = []  # (read before, read after, time shown)
    seen = 0
    answered = 0
    read_before = time.monotonic()
    end = time.monotonic() + int(seconds) + DEADLINE
    while time.monotonic() < end:
        term.pump(0.005)
        now = time.monotonic()
        for m in re.finditer(rb"\r([0-9.]+)(ns|\xc2\xb5s|ms|s|m|h) - Cores", term.output[seen:]):
            samples.append((read_before, now, float(m.group(1)) * units[m.group(2)]))
        read_before = now
        last = term.output.rfind(b" - Cores")
        if last >= 0:
            seen = last + 1
        queries = term.output.count(b"\x1b[6n")
        for _ in range(queries - answered):
            term.send(b"\x1b[3;1R")
        answered = queries
        pid, status = os.waitpid(term.pid, os.WNOHANG)
        if pid == term.pid:
            term.status = os.waitstatus_to_exitcode(status)
            break
    check(len(samples) >= 4, "clock: footer lines seen (%d)" % len(samples))
    if len(samples) >= 4:
        first, last = samples[1], samples[-1]
        shown = last[2] - first[2]
        shortest, longest = last[0] - first[1], last[1] - first[0]
        slack = 0.02 * longest + 0.03
        print("clock: footer %.3f s over %.3f .. %.3f s of wall time" % (shown, shortest, longest))
        check(shortest - slack <= shown <= longest + slack,
              "clock: the footer's time agrees with the wall clock within 2 %")


def main():
    program, scenario = os.path.abspath(sys.argv[1]), sys.argv[2]
    scratch = tempfile.mkdtemp(prefix="pty_terminal.")
    try:
        if scenario == "replies":
            for delay in sys.argv[3:]:
                scenario_replies(program, scratch, delay)
        elif scenario == "clock":
            scenario_clock(program, scratch, sys.argv[3])
        elif scenario == "stall":
            scenario_stall(program, scratch, sys.argv[3])
        elif scenario == "interrupt":
            scenario_interrupt(program, scratch, sys.argv[3], sys.argv[4])
        elif scenario == "hangup":
            scenario_hangup(program, scratch)
        elif scenario == "jobstop":
            scenario_jobstop(program, scratch)
    finally:
        for name in os.listdir(scratch):
            os.unlink(os.path.join(scratch, name))
        os.rmdir(scratch)
    sys.exit(1 if failures else 0)


main()
