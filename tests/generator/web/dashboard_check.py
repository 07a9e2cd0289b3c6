#!/usr/bin/python3
"""Headless Chromium on the dashboard of a running generator, driven by
dashboard_test.cpp: python3 dashboard_check.py PORT OUT_DIR STOP_MARKER.

At 1400x1000 and at 400x800 it loads /dashboard, waits for a few polls,
reads the rendered DOM through the DevTools protocol (the best's
complexity, the board's 81 cells and its givens, the chart's points, the
workers table, no sideways scrolling) and saves a screenshot into OUT_DIR.
Then it writes STOP_MARKER, waits for the program to stop answering, and
checks that the page shows its "not answering" state (screenshot too).
Prints one line per failure; exits 1 when there was one, 77 when Chromium
cannot be started."""

import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text, flush=True)


class devtools:
    """A minimal WebSocket client for one DevTools target."""

    def __init__(self, url):
        rest = url.split("://", 1)[1]
        hostport, path = rest.split("/", 1)
        host, port = hostport.split(":")
        self.sock = socket.create_connection((host, int(port)), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /{path} HTTP/1.1\r\nHost: {hostport}\r\nUpgrade: websocket\r\n"
                           f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           "Sec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("DevTools closed during the handshake")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError("DevTools refused the WebSocket: " + head.decode(errors="replace"))
        self.pending = head.split(b"\r\n\r\n", 1)[1]
        self.next_id = 0

    def _read(self, count):
        while len(self.pending) < count:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("DevTools closed")
            self.pending += chunk
        data, self.pending = self.pending[:count], self.pending[count:]
        return data

    def _frame(self):
        message = b""
        while True:
            first, second = self._read(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._read(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._read(8))[0]
            payload = self._read(length)
            message += payload
            if first & 0x80:
                return first & 0x0F, message

    def call(self, method, **params):
        self.next_id += 1
        body = json.dumps({"id": self.next_id, "method": method, "params": params}).encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(body) < 126:
            header += bytes([0x80 | len(body)])
        elif len(body) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(body))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(body))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(body))
        self.sock.sendall(header + mask + masked)
        while True:
            opcode, message = self._frame()
            if opcode != 1:
                continue
            answer = json.loads(message)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        return result.get("result", {}).get("value")


def wait_until(seconds, test):
    end = time.time() + seconds
    while time.time() < end:
        value = test()
        if value:
            return value
        time.sleep(0.2)
    return test()


def fetch_json(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as answer:
        return json.loads(answer.read())


DOM = """JSON.stringify({
  polls: Number(document.body.dataset.polls || 0),
  complexity: document.getElementById('complexity').textContent,
  cells: document.querySelectorAll('#board .cell').length,
  givens: document.querySelectorAll('#board .cell.given').length,
  filled: Array.from(document.querySelectorAll('#board .cell')).filter(c => /^[1-9]$/.test(c.textContent)).length,
  points: document.querySelectorAll('#chart circle.point').length,
  rows: document.querySelectorAll('#workers tbody tr').length,
  state: document.getElementById('state').className,
  offline: getComputedStyle(document.getElementById('offline')).display,
  offlineText: document.getElementById('offline').textContent,
  sideways: document.documentElement.scrollWidth > window.innerWidth + 1,
  width: window.innerWidth,
  boardWidth: document.getElementById('board').getBoundingClientRect().width
})"""


def dom(page):
    return json.loads(page.evaluate(DOM))


def screenshot(page, path):
    data = page.call("Page.captureScreenshot", format="png")["data"]
    with open(path, "wb") as f:
        f.write(base64.b64decode(data))
    print("screenshot:", path, flush=True)


def check_size(page, port, out_dir, width, height):
    page.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
              mobile=width < 600)
    page.call("Page.navigate", url=f"http://127.0.0.1:{port}/dashboard")
    time.sleep(0.5)
    state = wait_until(30, lambda: (lambda d: d if d["polls"] >= 3 and d["state"] == "live" else None)(dom(page)))
    if not state:
        fail(f"{width}x{height}: not 3 answered polls in 30 s: {dom(page)}")
        return
    status = fetch_json(port, "/api/status")
    bests = fetch_json(port, "/api/bests")
    shown = int("".join(c for c in state["complexity"] if c.isdigit()) or "0")
    complexities = [b["complexity"] for b in bests]
    if shown not in complexities:
        fail(f"{width}x{height}: complexity {state['complexity']!r} is none of the bests {complexities[-3:]}")
    if state["cells"] != 81 or state["filled"] != 81:
        fail(f"{width}x{height}: board has {state['cells']} cells, {state['filled']} with digits")
    best = next(b for b in bests if b["complexity"] == shown) if shown in complexities else None
    if best and state["givens"] != best["givens"]:
        fail(f"{width}x{height}: {state['givens']} givens shown, the best has {best['givens']}")
    if best and state["points"] != complexities.index(shown) + 1 and state["points"] != len(bests):
        fail(f"{width}x{height}: {state['points']} chart points for {len(bests)} bests")
    if state["rows"] != status["workers"]:
        fail(f"{width}x{height}: {state['rows']} worker rows, {status['workers']} workers")
    if state["sideways"]:
        fail(f"{width}x{height}: the page scrolls sideways")
    if state["boardWidth"] > width:
        fail(f"{width}x{height}: the board ({state['boardWidth']}px) is wider than the window")
    if state["state"] != "live" or state["offline"] != "none":
        fail(f"{width}x{height}: not live: {state}")
    screenshot(page, os.path.join(out_dir, f"dashboard-{width}x{height}.png"))
    print(f"{width}x{height}: {state}", flush=True)


def port_refuses(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except OSError:
        return True


def main():
    port, out_dir, marker = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    browser = shutil.which("chromium")
    if not browser:
        print("SKIP: no chromium")
        sys.exit(77)
    profile = tempfile.mkdtemp(prefix="dashboard-chromium-")
    flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", f"--user-data-dir={profile}",
             "--remote-debugging-port=0", "--window-size=1400,1000", "--hide-scrollbars"]
    if os.geteuid() == 0:
        flags.append("--no-sandbox")
    process = subprocess.Popen([browser] + flags + ["about:blank"], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        active = os.path.join(profile, "DevToolsActivePort")
        if not wait_until(20, lambda: os.path.exists(active) and open(active).read().count("\n") >= 1):
            print("SKIP: chromium did not open its DevTools port")
            sys.exit(77)
        devtools_port = int(open(active).read().split("\n")[0])
        targets = wait_until(10, lambda: [t for t in json.loads(urllib.request.urlopen(
            f"http://127.0.0.1:{devtools_port}/json", timeout=5).read()) if t["type"] == "page"])
        page = devtools(targets[0]["webSocketDebuggerUrl"])
        page.call("Page.enable")
        for width, height in ((1400, 1000), (400, 800)):
            check_size(page, port, out_dir, width, height)

        with open(marker, "w") as f:
            f.write("stop\n")
        if not wait_until(15, lambda: port_refuses(port)):
            fail("the program still answers after it was asked to stop")
        down = wait_until(10, lambda: (lambda d: d if d["state"] == "down" else None)(dom(page)))
        if not down:
            fail(f"no 'not answering' state: {dom(page)}")
        else:
            if down["offline"] == "none" or "Not answering" not in down["offlineText"]:
                fail(f"the not-answering message is not shown: {down}")
            if down["cells"] != 81:
                fail("the last figures were not kept")
            screenshot(page, os.path.join(out_dir, "dashboard-not-answering.png"))
    finally:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        try:  # helpers of the browser we started, in its own session
            os.killpg(process.pid, signal.SIGKILL)
        except OSError:
            pass
        shutil.rmtree(profile, ignore_errors=True)
    print(f"dashboard: {len(failures)} failures", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
