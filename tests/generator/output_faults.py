#!/usr/bin/env python3
"""The generator against hostile output and slow disks, over real pipes,
files and sockets: python3 output_faults.py PROGRAM CASE [SCRATCH].

Cases:
  stalled     standard output a pipe shrunk to 4 KiB that nobody reads, a
              client resetting file downloads meanwhile: steps keep rising
              for 15 s and attempts with them, /metrics answers throughout
              (the pipe never drains, so a server that waited for it would
              not answer at all), and SIGTERM ends the run with status 143.
  resets      peers that reset a file download (50 of them) are not logged as
              errors.
  head        standard output read by one line and then closed (`| head -1`):
              the run ends by itself, status 141, the journal whole.
  slow-fsync  every fsync takes 2 s (an LD_PRELOAD shim built here, which
              logs when each began and ended): /metrics answers while an
              fsync is in progress, the journal holds every best shown, in
              order, each shown only after the fsync of its line, and a 6 s
              run searches 6 s and then waits only for the fsyncs of its
              last bests.
  wake        a 1-worker 2 s run ends with 0 and its bests are shown in
              the journal's order, rising.
  wake-flat   in a 1-worker 3 s run the step total (/metrics, every 20 ms)
              never stands still for half a second.
Every process started here is ended by its PID. Exit status 0 when every
check holds. Deadlines (DEADLINE seconds) are reached only by a hang.
"""

import json
import os
import re
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

program = sys.argv[1]
case = sys.argv[2]
scratch = sys.argv[3] if len(sys.argv) > 3 else tempfile.mkdtemp(prefix="output_faults.")
failures = []
DEADLINE = 60


def check(what, ok, detail=""):
    print(("ok: " if ok else "FAIL: ") + what + ("" if ok else f" ({detail})"), flush=True)
    if not ok:
        failures.append(what)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def get(port, path, timeout=1.0):
    """(seconds taken, status, body) of one GET; status 0 on failure."""
    began = time.monotonic()
    try:
        c = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        c.settimeout(max(0.05, timeout - (time.monotonic() - began)))
        c.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            data += chunk
        c.close()
    except OSError:
        return time.monotonic() - began, 0, b""
    head, _, body = data.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.1 (\d+)", head)
    return time.monotonic() - began, int(m.group(1)) if m else 0, body


def metric(body, name):
    m = re.search(rb"^" + name.encode() + rb" (\d+)", body, re.M)
    return int(m.group(1)) if m else None


def wait_port(port, seconds=DEADLINE):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if get(port, "/metrics")[1] == 200:
            return True
        time.sleep(0.1)
    return False


def journal_entries(path):
    """The journal's entries; None when a line is not one whole JSON object."""
    entries = []
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        return None
    for line in data.splitlines():
        try:
            entry = json.loads(line)
        except ValueError:
            return None
        if not isinstance(entry, dict) or not re.fullmatch(r"[.1-9]{81}", entry.get("puzzle", "")):
            return None
        entries.append(entry)
    return entries


def resetter(port, stop, count):
    """Asks for the big file and resets the connection before reading it."""
    while not stop.is_set():
        try:
            c = socket.create_connection(("127.0.0.1", port), timeout=1)
            c.sendall(b"GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            time.sleep(0.02)
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.close()
            count[0] += 1
        except OSError:
            time.sleep(0.05)


def fresh(path):
    """path, with no file there from an earlier run in the same folder."""
    if os.path.exists(path):
        os.remove(path)
    return path


def start(args, **kwargs):
    return subprocess.Popen([program] + args, cwd=scratch, stdin=subprocess.DEVNULL, **kwargs)


def end(process, sig=signal.SIGTERM, seconds=DEADLINE):
    """Sends sig; (exit status or None when it did not end in time, seconds)."""
    began = time.monotonic()
    process.send_signal(sig)
    try:
        rc = process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        rc = None
    took = time.monotonic() - began
    if rc is None:
        process.kill()
        process.wait()
    return rc, took


def make_big_file():
    with open(os.path.join(scratch, "big.bin"), "wb") as f:
        f.write(os.urandom(1 << 20) * 8)
    os.chmod(os.path.join(scratch, "big.bin"), 0o644)


def case_stalled():
    make_big_file()
    port = free_port()
    journal = fresh(os.path.join(scratch, "stalled.jsonl"))
    read_end, write_end = os.pipe()
    F_SETPIPE_SZ = 1031
    import fcntl
    fcntl.fcntl(write_end, F_SETPIPE_SZ, 4096)
    err = open(os.path.join(scratch, "stalled.err"), "wb")
    process = start(["--workers", "3", "--port", str(port), "--journal", journal], stdout=write_end, stderr=err)
    os.close(write_end)  # the read end stays open and unread
    try:
        if not wait_port(port):
            check("stalled: the status server answers", False, f"no answer in {DEADLINE} s")
            return
        stop = threading.Event()
        resets = [0]
        t = threading.Thread(target=resetter, args=(port, stop, resets))
        t.start()
        samples, unanswered, slowest = [], [], 0.0
        began = time.monotonic()
        while time.monotonic() - began < 15:
            took, status, body = get(port, "/metrics", timeout=10)
            slowest = max(slowest, took)
            if status != 200:
                unanswered.append((round(time.monotonic() - began, 1), status, round(took, 2)))
            if status == 200:
                samples.append((time.monotonic() - began, metric(body, "sudoku_attempts_completed_total"),
                                metric(body, "sudoku_steps_total")))
            time.sleep(0.25)
        stop.set()
        t.join()
        print(f"stalled: slowest /metrics answer {slowest:.3f} s")
        check("stalled: /metrics answers 200 throughout", not unanswered, f"failed: {unanswered[:5]}")
        # Steps rise in every third of the 15 s, attempts from the first to the last.
        thirds = [[x for x in samples if k * 5 <= x[0] < (k + 1) * 5] for k in range(3)]
        steps = [[x[2] for x in third] for third in thirds]
        rising = all(steps) and steps[0][0] < steps[0][-1] < steps[1][-1] < steps[2][-1]
        check("stalled: steps keep rising for 15 s", rising, f"first {samples[:2]} last {samples[-2:]}")
        attempts = all(thirds) and thirds[0][0][1] < thirds[2][-1][1]
        check("stalled: attempts rise", attempts, f"first {samples[:2]} last {samples[-2:]}")
        check("stalled: connections were reset meanwhile", resets[0] > 50, f"{resets[0]} resets")
        rc, took = end(process)
        check("stalled: SIGTERM ends the run with 143", rc == 143, f"status {rc} after {took:.1f} s")
        entries = journal_entries(journal)
        check("stalled: the journal is whole", entries is not None and len(entries) > 0, f"{entries}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        os.close(read_end)
        err.close()


def case_resets():
    make_big_file()
    port = free_port()
    out_path = os.path.join(scratch, "resets.out")
    with open(out_path, "wb") as out:
        process = start(["--workers", "1", "--port", str(port), "--plain", "--no-journal"], stdout=out,
                        stderr=subprocess.STDOUT)
    try:
        if not wait_port(port):
            check("resets: the status server answers", False, f"no answer in {DEADLINE} s")
            return
        stop = threading.Event()
        resets = [0]
        t = threading.Thread(target=resetter, args=(port, stop, resets))
        t.start()
        # Resets until 50 have been made (the check needs more than 20).
        deadline = time.monotonic() + 60
        while resets[0] < 50 and time.monotonic() < deadline:
            time.sleep(0.05)
        stop.set()
        t.join()
        took, status, _ = get(port, "/metrics", timeout=10)
        check("resets: /metrics answers after the resets", status == 200, f"status {status}")
        rc, took = end(process)
        check("resets: SIGTERM ends the run with 143", rc == 143, f"status {rc}")
        text = open(out_path, "rb").read().decode("utf-8", "replace")
        errors = [l for l in text.splitlines() if "ERROR" in l]
        check(f"resets: {resets[0]} reset downloads log no error", resets[0] > 20 and not errors,
              f"{len(errors)} error lines, e.g. {errors[:1]}")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def case_head():
    port = free_port()
    journal = fresh(os.path.join(scratch, "head.jsonl"))
    err = open(os.path.join(scratch, "head.err"), "wb")
    process = start(["--workers", "2", "--port", str(port), "--duration", "60s", "--journal", journal],
                    stdout=subprocess.PIPE, stderr=err)
    try:
        first = process.stdout.readline()
        closed = time.monotonic()
        process.stdout.close()  # as head does when it exits
        try:
            rc = process.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            rc = None
        took = time.monotonic() - closed
        check("head: the first line came", len(first) > 0)
        check("head: the run ends once its reader has gone, status 141", rc == 141,
              f"status {rc} after {took:.1f} s")
        entries = journal_entries(journal)
        check("head: the journal is whole", entries is not None, "a line is not whole")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        err.close()


# Each fsync takes 2 s; its log (SLOW_FSYNC_LOG) gets a line "BEGIN END SIZE"
# per call: CLOCK_MONOTONIC seconds (Python's time.monotonic) and the file's
# size when it began.
SHIM = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
static double now(void) { struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); return t.tv_sec + t.tv_nsec / 1e9; }
static int slow(int fd, int (*real)(int)) {
    struct stat st;
    long long size = fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
    double began = now();
    struct timespec t = {2, 0};
    nanosleep(&t, 0);
    int rc = real(fd);
    const char *path = getenv("SLOW_FSYNC_LOG");
    if (path) {
        char line[96];
        int n = snprintf(line, sizeof line, "%.6f %.6f %lld\n", began, now(), size);
        int log = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (log >= 0) { (void)!write(log, line, (size_t)n); close(log); }
    }
    return rc;
}
int fsync(int fd) { static int (*real)(int); if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync"); return slow(fd, real); }
int fdatasync(int fd) { static int (*real)(int); if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync"); return slow(fd, real); }
"""


def case_slow_fsync():
    source = os.path.join(scratch, "slow_fsync.c")
    shim = os.path.join(scratch, "slow_fsync.so")
    with open(source, "w") as f:
        f.write(SHIM)
    compiler = "cc" if subprocess.call(["sh", "-c", "command -v cc >/dev/null"]) == 0 else "gcc"
    if subprocess.call([compiler, "-shared", "-fPIC", "-O1", "-o", shim, source, "-ldl"]) != 0:
        check("slow-fsync: the shim builds", False, compiler)
        return
    port = free_port()
    journal = fresh(os.path.join(scratch, "slow.jsonl"))
    out_path = os.path.join(scratch, "slow.out")
    log_path = fresh(os.path.join(scratch, "fsync.log"))
    env = dict(os.environ)
    env["LD_PRELOAD"] = (env.get("LD_PRELOAD", "") + " " + shim).strip()
    env["SLOW_FSYNC_LOG"] = log_path
    with open(out_path, "wb") as out:
        process = start(["--workers", "2", "--port", str(port), "--duration", "6s", "--journal", journal],
                        stdout=out, stderr=subprocess.STDOUT, env=env)
    try:
        requests, failed = [], []  # (sent, answered) of each /metrics answer
        seen = {}  # complexity -> when the harness first saw its announcement
        deadline = time.monotonic() + 60
        while process.poll() is None and time.monotonic() < deadline:
            sent = time.monotonic()
            took, status, body = get(port, "/metrics", timeout=3)
            if status == 200 and b"sudoku_best_complexity" in body:
                requests.append((sent, sent + took))
            elif status != 0 and process.poll() is None:
                failed.append((status, round(took, 2)))
            for c in re.findall(rb"^Complexity: (\d+)$", open(out_path, "rb").read(), re.M):
                seen.setdefault(int(c), time.monotonic())
            time.sleep(0.05)
        rc = process.wait(timeout=60)
        text = open(out_path, "rb").read().decode("utf-8", "replace")
        fsyncs = [tuple(float(x) for x in line.split()) for line in open(log_path)] if os.path.exists(log_path) else []
        # The status server does not wait for the journal: answers came while
        # an fsync was in progress (each fsync is 2 s, a poll every 50 ms).
        during = [r for r in requests if any(b <= r[0] and r[1] <= e for b, e, _ in fsyncs)]
        check("slow-fsync: /metrics answered throughout, also while an fsync was in progress",
              not failed and len(requests) > 10 and len(during) >= 3,
              f"{len(requests)} answers, {len(during)} during an fsync, failed: {failed[:5]}")
        check("slow-fsync: exit status 0", rc == 0, f"status {rc}")
        shown = [int(c) for c in re.findall(r"^Complexity: (\d+)$", text, re.M)]
        entries = journal_entries(journal)
        check("slow-fsync: the journal holds every best shown, in order",
              entries is not None and len(shown) > 0 and [e["complexity"] for e in entries] == shown,
              f"journal {entries and [e['complexity'] for e in entries]} shown {shown}")
        # Each best is shown only once the fsync of its line has ended: the
        # harness saw no announcement before the first fsync that covered it.
        early = []
        if entries:
            ends, offset = {}, 0
            with open(journal, "rb") as f:
                for line in f.read().splitlines(keepends=True):
                    offset += len(line)
                    covered = [e for b, e, size in fsyncs if size >= offset]
                    ends[json.loads(line)["complexity"]] = min(covered) if covered else None
            early = [(c, ends.get(c), at) for c, at in seen.items() if ends.get(c) is None or at < ends[c]]
        check("slow-fsync: each best shown after the fsync of its journal line", entries and not early,
              f"shown before its fsync ended (complexity, fsync end, seen): {early[:3]}")
        # The search's 6 s are the program's own clock; its run time adds only
        # the wait for the fsyncs that were still to come when it stopped.
        m = re.search(r"^Run time: ([0-9.]+)s$", text, re.M)
        run = float(m.group(1)) if m else 0.0
        # (The search ends 6 s after the start; the first fsync begins soon
        # after the start, so 5 s after it is an early estimate of the end.)
        stop = fsyncs[0][0] + 5.0 if fsyncs else 0.0
        pending = sum(e - max(b, stop) for b, e, _ in fsyncs if e > stop)
        lasted = max((e for _, e, _ in fsyncs), default=0.0) - (fsyncs[0][0] if fsyncs else 0.0)
        check("slow-fsync: the search ran its 6 s, then waited only for pending fsyncs",
              m is not None and 5.9 <= run <= 6.0 + pending + 2.0,
              f"{m.group(0) if m else 'no run time'}, {len(fsyncs)} fsyncs over {lasted:.1f} s, "
              f"{pending:.1f} s of them near the end")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def case_wake():
    journal = fresh(os.path.join(scratch, "wake.jsonl"))
    out_path = os.path.join(scratch, "wake.out")
    with open(out_path, "wb") as out:
        rc = subprocess.call([program, "--workers", "1", "--port", "0", "--duration", "2s", "--journal", journal],
                             cwd=scratch, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                             timeout=30)
    text = open(out_path, "rb").read().decode("utf-8", "replace")
    check("wake: exit status 0", rc == 0, f"status {rc}")
    # That the worker is restarted at once is wake-flat's check, by the step
    # total; a count of attempts or steps in a fixed time is a window a busy
    # machine shrinks.
    shown = [int(c) for c in re.findall(r"^Complexity: (\d+)$", text, re.M)]
    entries = journal_entries(journal)
    order = entries is not None and [e["complexity"] for e in entries] == shown
    check("wake: the bests are shown in the journal's order, rising",
          order and len(shown) > 0 and all(a < b for a, b in zip(shown, shown[1:])), f"shown {shown}")


def case_wake_flat():
    # A worker that has finished is restarted at once: the step total never
    # stands still for long. (Waiting for the tick, it stood still for about
    # a second after the first best, which comes within milliseconds.)
    port = free_port()
    process = start(["--workers", "1", "--port", str(port), "--duration", "3s", "--no-journal"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        samples = []
        began = time.monotonic()
        while process.poll() is None and time.monotonic() - began < 20:
            took, status, body = get(port, "/metrics")
            steps = metric(body, "sudoku_steps_total") if status == 200 else None
            if steps is not None:
                samples.append((time.monotonic() - began, steps))
            time.sleep(0.02)
        process.wait(timeout=20)
        longest, since, last = 0.0, None, None
        for at, steps in samples:
            if steps != last:
                since, last = at, steps
            longest = max(longest, at - since)
        check("wake: the step total never stands still for half a second", len(samples) > 20 and longest < 0.5,
              f"{len(samples)} samples, longest still {longest:.2f} s")
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


cases = {"stalled": case_stalled, "resets": case_resets, "head": case_head, "slow-fsync": case_slow_fsync,
         "wake": case_wake, "wake-flat": case_wake_flat}
cases[case]()
sys.exit(1 if failures else 0)
