#!/usr/bin/python3
"""Headless Chromium on the dashboard of a running generator, driven by
dashboard_test.cpp: python3 dashboard_check.py PORT OUT_DIR STOP_MARKER,
or on fixed answers: python3 dashboard_check.py --fixture HTML OUT_DIR.

At 1400x1000 and at 390x844 it loads /dashboard, waits for a few polls and
reads the rendered page through the DevTools protocol: the board's 81 cells
hold the givens of one of the run's bests, and with the "show solution"
switch clicked its solution; the "copy" button (clicked with the mouse)
puts the shown 81-character line on the clipboard, read back through the
page, through the clipboard API and through the selected-field fallback
(and says so when neither copies);
the solution count, givens, search mode and options agree with
/api/status; every piece of text, the chart's labels included, is at
least 10 px high; neither the page nor the workers table scrolls
sideways. Screenshots go into OUT_DIR (dashboard-WxH.png of the whole page,
dashboard-WxH-solution.png with the solution shown). Then it writes
STOP_MARKER, waits for the program to stop answering, and checks that the
page shows its "not answering" state (screenshot too). At both sizes no
figure is cut: each fits its box (scrollWidth <= clientWidth) and none ends
in an active text-overflow ellipsis.

With --fixture the page HTML (the source's dashboard.html) is served with
fixed /api/status, /api/bests and /api/workers answers by a server of this
script on 127.0.0.1: a run of 12 days whose best has a complexity above
10^14, 20-digit step totals and a worker whose latest grid had no
solution. At both sizes every figure is shown whole and equal to the
answer's value, the time left is the duration less the uptime, and each
column of the workers table has a tooltip and is explained in the line
under it (screenshots dashboard-fixture-WxH.png). Prints one line per
failure; exits 1 when there was one, 77 when Chromium cannot be started."""

import base64
import json
import os
import re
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
SIZES = ((1400, 1000), (390, 844))
SMALLEST_TEXT_PX = 10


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
        self.requests = []  # URLs of the requests the page sent (Network.enable)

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
            if answer.get("method") == "Network.requestWillBeSent":
                self.requests.append(answer["params"]["request"]["url"])
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise RuntimeError("page script failed: " + json.dumps(result["exceptionDetails"])[:400])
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


# One reading of the page, taken in one script run so that its parts belong
# to the same poll. board: the cells as an 81-character line ('.' empty).
DOM = """(() => {
  const at = (id) => document.getElementById(id);
  const text = (id) => at(id) ? at(id).textContent : null;
  const table = document.querySelector('.table');
  if (!document.body || !at('state') || !at('board')) return JSON.stringify({polls: 0, state: 'loading'});
  return JSON.stringify({
    polls: Number(document.body.dataset.polls || 0),
    complexity: text('complexity'),
    solutions: text('solutions'),
    minimal: at('minimal') && !at('minimal').hidden ? text('minimal') : null,
    resumed: at('resumed') ? !at('resumed').hidden : false,
    givensShown: text('givens'),
    search: text('search'),
    options: Array.from(document.querySelectorAll('#options dt')).map(e => e.textContent),
    cells: document.querySelectorAll('#board .cell').length,
    givens: document.querySelectorAll('#board .cell.given').length,
    board: Array.from(document.querySelectorAll('#board .cell')).map(c => /^[1-9]$/.test(c.textContent) ? c.textContent : '.').join(''),
    line: text('line'),
    switchOn: at('show-solution') ? at('show-solution').checked : null,
    copyState: text('copy-state'),
    points: document.querySelectorAll('#chart circle.point').length,
    rows: document.querySelectorAll('#workers tbody tr').length,
    columns: Array.from(document.querySelectorAll('#workers thead th')).filter(e => e.getClientRects().length).map(e => e.textContent),
    tableOverflow: table ? table.scrollWidth - table.clientWidth : 0,
    state: at('state').className,
    offline: getComputedStyle(at('offline')).display,
    offlineText: text('offline'),
    sideways: document.documentElement.scrollWidth > window.innerWidth + 1,
    width: window.innerWidth,
    boardWidth: at('board').getBoundingClientRect().width,
    cellSides: (sides => [Math.min(...sides), Math.max(...sides)])(Array.from(document.querySelectorAll('#board .cell'))
        .flatMap(c => [c.getBoundingClientRect().width, c.getBoundingClientRect().height]))
  });
})()"""

# Every rendered piece of text, HTML and the chart's SVG alike, measured on
# the screen: the lowest line box of each text node, and the text.
TEXT_SIZES = """JSON.stringify((() => {
  const found = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    const owner = node.parentElement;
    if (!owner || owner.closest('script, style, title')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const heights = Array.from(range.getClientRects()).map(r => r.height).filter(h => h > 0);
    if (!heights.length) continue;
    const r = range.getBoundingClientRect();
    found.push({text: node.textContent.trim().slice(0, 30), height: Math.min(...heights),
                chart: !!owner.closest('#chart'), box: [r.left, r.top, r.right, r.bottom]});
  }
  const svg = document.getElementById('chart');
  const viewBox = svg.viewBox.baseVal;
  return {texts: found, svgWidth: svg.getBoundingClientRect().width, viewBoxWidth: viewBox ? viewBox.width : 0};
})())"""


# The figures that are cut: wider than their box, or ending in an active
# ellipsis; with the texts of all figures, by id.
CUT = """JSON.stringify((() => {
  const cut = [], values = {};
  for (const e of document.querySelectorAll('.figure, .figure .label, .figure .value, .figure .value *, #workers td, #workers th')) {
    const style = getComputedStyle(e);
    const wide = e.scrollWidth > e.clientWidth + 0.5 && style.display !== 'inline';
    const ellipsis = style.textOverflow === 'ellipsis' && e.scrollWidth > e.clientWidth;
    if (wide || ellipsis) cut.push({id: e.id || e.className || e.tagName, text: e.textContent.slice(0, 40),
                                    scroll: e.scrollWidth, client: e.clientWidth, ellipsis: ellipsis});
  }
  for (const e of document.querySelectorAll('.figure .value[id]')) values[e.id] = e.textContent;
  return {cut: cut, values: values};
})())"""


def check_not_cut(size, page):
    """Every figure whole at this size; returns the figures' texts by id."""
    found = json.loads(page.evaluate(CUT))
    for c in found["cut"][:8]:
        fail(f"{size}: figure {c['id']} is cut: {c['text']!r} ({c['scroll']} px in {c['client']} px"
             f"{', ellipsis' if c['ellipsis'] else ''})")
    return found["values"]


def dom(page):
    return json.loads(page.evaluate(DOM))


def screenshot(page, path, whole_page=False):
    params = {"format": "png"}
    if whole_page:
        size = page.call("Page.getLayoutMetrics")["cssContentSize"]
        params.update(captureBeyondViewport=True,
                      clip={"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1})
    data = page.call("Page.captureScreenshot", **params)["data"]
    with open(path, "wb") as f:
        f.write(base64.b64decode(data))
    print("screenshot:", path, flush=True)


def click(page, selector, done):
    """A real mouse click (press and release) on the middle of an element,
    scrolled into view first: a user gesture, as the clipboard wants. The
    position is read after two frames, when the scroll has reached the
    screen; a click that has not done(), checked for 4 s, is made again
    (a loaded machine may lose the race with a relayout), at most 3 times.
    False (and a failure) when the element is missing or nothing happened."""
    measure = f"""(async e => {{
        if (!e) return null;
        e.scrollIntoView({{block: 'center'}});
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        const r = e.getBoundingClientRect(), v = window.visualViewport;
        return JSON.stringify({{x: (r.x + r.width / 2 - v.offsetLeft) * v.scale,
                                y: (r.y + r.height / 2 - v.offsetTop) * v.scale}});
    }})(document.querySelector({json.dumps(selector)}))"""
    for _ in range(3):
        found = page.evaluate(measure)
        if found is None:
            fail(f"no {selector} to click")
            return False
        box = json.loads(found)
        for kind in ("mousePressed", "mouseReleased"):
            page.call("Input.dispatchMouseEvent", type=kind, x=box["x"], y=box["y"], button="left", clickCount=1)
        if wait_until(4, done):
            return True
    fail(f"three clicks on {selector} did nothing")
    return False


def solutions_text(count):
    if count is None:
        return "not counted"
    return {0: "0 (no solution)", 1: "1 (proper puzzle)"}.get(count, "2 or more")


def best_shown(size, state, bests):
    """The best of the run whose puzzle the page shows, or None (a failure)."""
    shown = int("".join(c for c in state["complexity"] if c.isdigit()) or "0")
    best = next((b for b in bests if b["complexity"] == shown), None)
    if best is None:
        fail(f"{size}: complexity {state['complexity']!r} is none of the bests {[b['complexity'] for b in bests][-3:]}")
        return None
    if state["line"] != best["puzzle"]:
        fail(f"{size}: the line shown {state['line']!r} is not the best's puzzle {best['puzzle']!r}")
    return best


def check_board(size, page, port):
    """Givens only; the switch shows the solution; clicked again, givens only."""
    for switch_on in (False, True, False):
        state = dom(page)
        if bool(state["switchOn"]) != switch_on:
            if not click(page, "#show-solution", lambda: dom(page)["switchOn"] == switch_on):
                fail(f"{size}: the show-solution switch did not turn {'on' if switch_on else 'off'}")
                return
            state = dom(page)
        best = best_shown(size, state, fetch_json(port, "/api/bests"))
        if best is None:
            return
        expected = best["solution"] if switch_on else best["puzzle"]
        if state["cells"] != 81 or state["board"] != expected:
            fail(f"{size}: board {state['board']!r} ({state['cells']} cells), expected "
                 f"{'the solution' if switch_on else 'the givens'} {expected!r}")
        low, high = state["cellSides"]
        if low < 20 or high > 1.25 * low:
            fail(f"{size}: the cells are not squares of one size: sides from {low:.1f} to {high:.1f} px")
        if state["givens"] != best["givens"] or sum(c != "." for c in best["puzzle"]) != best["givens"]:
            fail(f"{size}: {state['givens']} givens marked, the best has {best['givens']}")
        if switch_on:
            screenshot(page, os.path.join(OUT_DIR, f"dashboard-{size}-solution.png"))


CLIPBOARD = """(async () => {
  await new Promise(r => setTimeout(r, 0));
  const read = await navigator.clipboard.readText().catch(e => 'read failed: ' + e);
  return JSON.stringify({clipboard: read, line: document.getElementById('line').textContent,
                         state: document.getElementById('copy-state').textContent});
})()"""


# What the test takes away from the page before a copy: nothing; the
# clipboard API's writeText, as outside a secure context (the page must fall
# back to copying a selected field); or both (the page must say so).
REFUSALS = {
    "clipboard API": "1",
    "fallback": "navigator.clipboard.writeText = () => Promise.reject(new Error('refused by the test')); 1",
    "no clipboard": "navigator.clipboard.writeText = () => Promise.reject(new Error('refused by the test')); "
                    "document.execCommand = () => false; 1",
}


def check_copy(size, page, port, how):
    """Click "copy" and read the clipboard back through the page."""
    sentinel = page.evaluate("navigator.clipboard.writeText('empty').then(() => 'ok', e => String(e))")
    if sentinel != "ok":
        fail(f"{size}: the test cannot write the clipboard: {sentinel}")
        return
    page.evaluate(REFUSALS[how])
    before = dom(page)["line"]
    expected = "not copied" if how == "no clipboard" else "copied"
    if not click(page, "#copy", lambda: (dom(page)["copyState"] or "").startswith(expected)):
        fail(f"{size} ({how}): the page does not say {expected!r}: {dom(page)['copyState']!r}")
    read = json.loads(page.evaluate(CLIPBOARD))
    puzzles = [b["puzzle"] for b in fetch_json(port, "/api/bests")]
    copied = read["clipboard"]
    if how == "no clipboard":
        if copied != "empty":
            fail(f"{size} ({how}): the clipboard changed to {copied!r}")
        else:
            print(f"{size} ({how}): the page says {read['state']!r}", flush=True)
    elif not re.fullmatch(r"[1-9.]{81}", copied) or copied not in (before, read["line"]) or copied not in puzzles:
        fail(f"{size} ({how}): clipboard {copied!r}, the line shown {before!r} / {read['line']!r}")
    else:
        print(f"{size} ({how}): copied {copied}", flush=True)
    if how != "clipboard API":
        page.call("Page.reload")  # the page's functions back as they were
        wait_until(30, lambda: (lambda d: d["polls"] >= 1 and d["state"] == "live")(dom(page)))


def check_text_sizes(size, page):
    measured = json.loads(page.evaluate(TEXT_SIZES))
    small = [t for t in measured["texts"] if t["height"] < SMALLEST_TEXT_PX]
    if small:
        fail(f"{size}: text under {SMALLEST_TEXT_PX} px high: {small[:5]}")
    chart = [t for t in measured["texts"] if t["chart"]]
    if not chart:
        fail(f"{size}: the chart has no labels")
    overlapping = [(a["text"], b["text"]) for i, a in enumerate(chart) for b in chart[i + 1:]
                   if a["box"][0] < b["box"][2] and b["box"][0] < a["box"][2] and
                   a["box"][1] < b["box"][3] and b["box"][1] < a["box"][3]]
    if overlapping:
        fail(f"{size}: chart labels overlap: {overlapping[:3]}")
    if abs(measured["svgWidth"] - measured["viewBoxWidth"]) > 1:
        fail(f"{size}: the chart is scaled: {measured['svgWidth']} px wide, viewBox {measured['viewBoxWidth']}")
    low = min(t["height"] for t in measured["texts"])
    print(f"{size}: {len(measured['texts'])} texts, lowest {low:.1f} px; chart labels "
          f"{sorted(set(round(t['height'], 1) for t in chart))} px", flush=True)


def figure_problems(size, page, port):
    """What the figures get wrong against the status server, or []."""
    state = dom(page)
    status = fetch_json(port, "/api/status")
    best = best_shown(size, state, fetch_json(port, "/api/bests"))
    if best is None:
        return []  # already a failure
    problems = []
    if state["solutions"] != solutions_text(best["solutions"]):
        problems.append(f"solutions shown {state['solutions']!r} for {best['solutions']}")
    if state["givensShown"] != str(best["givens"]):
        problems.append(f"givens shown {state['givensShown']!r}, the best has {best['givens']}")
    options = status.get("options", {})
    if state["options"] != list(options) or not options:
        problems.append(f"options listed {state['options']}, /api/status has {list(options)}")
    if state["search"] != options.get("search", "-"):
        problems.append(f"search shown {state['search']!r}, options say {options.get('search')!r}")
    # Fields that a run reports only in some configurations: when present,
    # the page shows them.
    if "minimal" in best and state["minimal"] != ("minimal" if best["minimal"] else "not minimal"):
        problems.append(f"minimal shown {state['minimal']!r}, the best says {best['minimal']}")
    same = status["best"] is not None and status["best"]["complexity"] == best["complexity"]
    if same and status["best"].get("resumed") is True and not state["resumed"]:
        problems.append("the best was resumed from the journal and the page does not say so")
    return problems


def check_figures(size, page, port):
    """The figures against the status server. A best's solution count comes
    a moment after the best itself, so a mismatch is read again after the
    next poll before it counts."""
    for _ in range(3):
        problems = figure_problems(size, page, port)
        if not problems:
            return
        time.sleep(2.2)
    for problem in problems:
        fail(f"{size}: {problem}")


# The page's own rendering of the fields that vary with a run's options,
# on a copy of a real answer: each case in one script run, so no poll
# comes between the change and the reading.
RENDER_CASES = [
    ({"solutions": 1}, {"solutions": "1 (proper puzzle)", "minimal": None, "resumed": False}),
    ({"solutions": 2}, {"solutions": "2 or more", "minimal": None, "resumed": False}),
    ({"solutions": None}, {"solutions": "not counted", "minimal": None, "resumed": False}),
    ({"solutions": 1, "minimal": True}, {"solutions": "1 (proper puzzle)", "minimal": "minimal", "resumed": False}),
    ({"solutions": 2, "minimal": False}, {"solutions": "2 or more", "minimal": "not minimal", "resumed": False}),
    ({"solutions": 1, "resumed": True}, {"solutions": "1 (proper puzzle)", "minimal": None, "resumed": True}),
]


def check_render_cases(page, port):
    status, bests, workers = (fetch_json(port, p) for p in ("/api/status", "/api/bests", "/api/workers"))
    if not status["best"]:
        fail("no best to render the cases with")
        return
    for change, expected in RENDER_CASES:
        varied = json.loads(json.dumps(status))
        for key in ("minimal", "resumed"):
            varied["best"].pop(key, None)
        varied["best"].update(change)
        script = (f"show({json.dumps(varied)}, {json.dumps(bests)}, {json.dumps(workers)}); "
                  "(d => JSON.stringify({solutions: d.solutions, minimal: d.minimal, resumed: d.resumed}))"
                  f"(JSON.parse({DOM}))")
        got = json.loads(page.evaluate(script))
        if got != expected:
            fail(f"best with {change}: shown {got}, expected {expected}")
    # Before the first best: an empty board and nothing to copy.
    empty = dict(status, best=None)
    got = json.loads(page.evaluate(
        f"show({json.dumps(empty)}, [], {json.dumps(workers)}); "
        f"(d => JSON.stringify({{board: d.board, line: d.line, complexity: d.complexity, "
        f"copy: document.getElementById('copy').disabled}}))(JSON.parse({DOM}))"))
    expected = {"board": "." * 81, "line": "no best yet", "complexity": "none yet", "copy": True}
    if got != expected:
        fail(f"no best yet: shown {got}, expected {expected}")


def check_size(page, port, width, height):
    size = f"{width}x{height}"
    page.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
              mobile=width < 600)
    if page.evaluate("location.pathname") == "/dashboard":  # the page of the previous size, resized
        scaled = ("(s => Math.abs(s.getBoundingClientRect().width - s.viewBox.baseVal.width))"
                  "(document.getElementById('chart'))")
        if not wait_until(5, lambda: page.evaluate(scaled) <= 1):
            fail(f"{size}: the chart was not drawn again for the new width")
    page.call("Page.navigate", url=f"http://127.0.0.1:{port}/dashboard")
    time.sleep(0.5)
    state = wait_until(30, lambda: (lambda d: d if d["polls"] >= 3 and d["state"] == "live" else None)(dom(page)))
    if not state:
        fail(f"{size}: not 3 answered polls in 30 s: {dom(page)}")
        return
    check_board(size, page, port)
    check_figures(size, page, port)
    check_text_sizes(size, page)
    state = dom(page)
    status = fetch_json(port, "/api/status")
    bests = fetch_json(port, "/api/bests")
    if state["points"] < 1 or state["points"] > len(bests):
        fail(f"{size}: {state['points']} chart points for {len(bests)} bests")
    if state["rows"] != status["workers"]:
        fail(f"{size}: {state['rows']} worker rows, {status['workers']} workers")
    if state["tableOverflow"] > 0:
        fail(f"{size}: the workers table scrolls sideways by {state['tableOverflow']} px "
             f"(columns {state['columns']})")
    if state["sideways"]:
        fail(f"{size}: the page scrolls sideways")
    if state["boardWidth"] > width:
        fail(f"{size}: the board ({state['boardWidth']}px) is wider than the window")
    if state["state"] != "live" or state["offline"] != "none":
        fail(f"{size}: not live: {state}")
    check_not_cut(size, page)
    check_copy(size, page, port, "clipboard API")
    if width < 600:
        check_copy(size, page, port, "fallback")
        check_copy(size, page, port, "no clipboard")
        # The screenshot shows the page's answer to a copy.
        click(page, "#copy", lambda: dom(page)["copyState"] == "copied")
    page.evaluate("window.scrollTo(0, 0); 1")
    screenshot(page, os.path.join(OUT_DIR, f"dashboard-{size}.png"), whole_page=True)
    print(f"{size}: {dom(page)}", flush=True)


def port_refuses(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return False
    except OSError:
        return True


OUT_DIR = "."

# The fixed answers: a 12-day run with a best above 10^14.
FIXTURE_BEST = 123456789012345678
FIXTURE_PUZZLE = "..............3.85..1.2.......5.7.....4...1...9.......5......73..2.1........4...9"
FIXTURE_SOLUTION = "987654321246173985351928746128537694634892157795461832519286473472319568863745219"
FIXTURE_STATUS = {
    "version": "1.1.0", "start_time": "2027-01-01T00:00:00.000Z", "uptime_seconds": 1036800.4, "workers": 2,
    "threshold": FIXTURE_BEST,
    "options": {"workers": 2, "duration_seconds": 1209600, "skip_unsolvable": True, "search": "random"},
    "totals": {"steps": 18446744073709551615, "attempts": 987654321098, "skipped": 246913580274, "new_bests": 61},
    "rates": {"last_10s": {"steps_per_second": 2123456789.5, "attempts_per_second": 29.24, "seconds": 10},
              "since_start": {"steps_per_second": 2000000000, "attempts_per_second": 30, "seconds": 1036800.4}},
    "best": {"complexity": FIXTURE_BEST, "solutions": 1, "minimal": True, "givens": 17, "puzzle": FIXTURE_PUZZLE,
             "solution": FIXTURE_SOLUTION, "found_at": "2027-01-11T06:00:00.000Z", "worker": 1,
             "attempt_seconds": 86400.5, "resumed": False},
}
FIXTURE_BESTS = [dict(FIXTURE_STATUS["best"], time="2027-01-11T06:00:00.000Z", version="1.1.0")]
FIXTURE_WORKERS = [
    {"id": 0, "attempts": 493827160549, "steps_total": 9223372036854775807, "current_steps": 123456789012,
     "current_seconds": 61.25, "givens": 22, "latest_complexity": 0},
    {"id": 1, "attempts": 0, "steps_total": 9223372036854775808, "current_steps": 9876543210,
     "current_seconds": 4.5, "givens": 7, "latest_complexity": 0},
]
# What each column of the workers table is, as the line under it says.
WORKER_COLUMNS = ("id", "attempts", "steps total", "current steps", "current s", "givens", "latest complexity")


def serve_fixture(html_path):
    """The page and its fixed answers on 127.0.0.1; returns (server, port)."""
    import http.server
    import threading
    html = open(html_path, "rb").read()
    answers = {"/dashboard": ("text/html", html),
               "/api/status": ("application/json", json.dumps(FIXTURE_STATUS).encode()),
               "/api/bests": ("application/json", json.dumps(FIXTURE_BESTS).encode()),
               "/api/workers": ("application/json", json.dumps(FIXTURE_WORKERS).encode())}

    class handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            kind, body = answers.get(self.path.split("?")[0], ("text/plain", None))
            self.send_response(200 if body is not None else 404)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body or b"")))
            self.end_headers()
            self.wfile.write(body or b"")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, server.server_address[1]


def grouped(n):
    return "{:,}".format(n).replace(",", "\u202f")


def check_fixture_size(page, port, width, height):
    size = f"{width}x{height}"
    page.call("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
              mobile=width < 600)
    page.call("Page.navigate", url=f"http://127.0.0.1:{port}/dashboard")
    if not wait_until(30, lambda: (lambda d: d["polls"] >= 1 and d["state"] == "live")(dom(page))):
        fail(f"{size}: the fixture page was not shown: {dom(page)}")
        return
    values = check_not_cut(size, page)
    status = FIXTURE_STATUS
    left = int(status["options"]["duration_seconds"] - status["uptime_seconds"])  # whole seconds, rounded down
    expected = {
        "complexity": grouped(FIXTURE_BEST), "threshold": grouped(status["threshold"]),
        "attempts-total": grouped(status["totals"]["attempts"]), "steps-total": grouped(status["totals"]["steps"]),
        "skipped-total": grouped(status["totals"]["skipped"]),
        "time-left": f"{left // 86400}d {left % 86400 // 3600:02}:{left % 3600 // 60:02}:{left % 60:02}",
        "steps-rate": grouped(2123456790), "attempts-rate": "29.2",
    }
    for key, want in expected.items():
        if values.get(key) != want:
            fail(f"{size}: {key} shows {values.get(key)!r}, expected {want!r}")
    table = json.loads(page.evaluate("""JSON.stringify({
        heads: Array.from(document.querySelectorAll('#workers thead th')).map(e => [e.textContent, e.title]),
        legend: (document.getElementById('legend') || {}).textContent || '',
        latest: Array.from(document.querySelectorAll('#workers tbody tr')).map(r => r.lastElementChild.textContent),
        overflow: (t => t.scrollWidth - t.clientWidth)(document.querySelector('.table')),
        sideways: document.documentElement.scrollWidth > window.innerWidth + 1})"""))
    if [h[0] for h in table["heads"]] != list(WORKER_COLUMNS):
        fail(f"{size}: the workers table's columns are {table['heads']}")
    for name, title in table["heads"]:
        if len(title) < 10:
            fail(f"{size}: the column {name!r} has no tooltip ({title!r})")
        if name not in table["legend"]:
            fail(f"{size}: the line under the workers table does not explain {name!r}")
    if table["latest"] != ["0 (no solution)", "none yet"]:
        fail(f"{size}: latest complexities shown {table['latest']}, expected a grid without solution and none yet")
    if table["overflow"] > 0 or table["sideways"]:
        fail(f"{size}: the page or the workers table scrolls sideways ({table})")
    check_text_sizes(size, page)
    page.evaluate("window.scrollTo(0, 0); 1")
    screenshot(page, os.path.join(OUT_DIR, f"dashboard-fixture-{size}.png"), whole_page=True)
    print(f"{size}: fixture figures {values}", flush=True)


def start_browser():
    """Chromium with a DevTools page; (process, profile, devtools port,
    browser path, page targets), or exit 77 when it cannot start."""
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
    active = os.path.join(profile, "DevToolsActivePort")
    if not wait_until(20, lambda: os.path.exists(active) and open(active).read().count("\n") >= 1):
        stop_browser(process, profile)
        print("SKIP: chromium did not open its DevTools port")
        sys.exit(77)
    try:
        devtools_port, browser_path = open(active).read().split("\n")[:2]
        targets = wait_until(10, lambda: [t for t in json.loads(urllib.request.urlopen(
            f"http://127.0.0.1:{devtools_port}/json", timeout=5).read()) if t["type"] == "page"])
    except BaseException:
        stop_browser(process, profile)
        raise
    return process, profile, devtools_port, browser_path, targets


def stop_browser(process, profile):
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


def main_fixture():
    global OUT_DIR
    html_path, OUT_DIR = sys.argv[2], sys.argv[3]
    server, port = serve_fixture(html_path)
    process, profile, _, _, targets = start_browser()
    try:
        page = devtools(targets[0]["webSocketDebuggerUrl"])
        page.call("Page.enable")
        for width, height in SIZES:
            check_fixture_size(page, port, width, height)
    finally:
        stop_browser(process, profile)
        server.shutdown()
    print(f"dashboard fixture: {len(failures)} failures", flush=True)
    sys.exit(1 if failures else 0)


def main():
    global OUT_DIR
    if sys.argv[1] == "--fixture":
        main_fixture()
    port, OUT_DIR, marker = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    process, profile, devtools_port, browser_path, targets = start_browser()
    try:
        # The page may use the clipboard as a user's browser lets a page on
        # 127.0.0.1 do after a click; reading it back needs the permission,
        # which lasts as long as the session that granted it.
        browser_session = devtools(f"ws://127.0.0.1:{devtools_port}{browser_path}")
        browser_session.call(
            "Browser.grantPermissions", origin=f"http://127.0.0.1:{port}",
            permissions=["clipboardReadWrite", "clipboardSanitizedWrite"])
        page = devtools(targets[0]["webSocketDebuggerUrl"])
        page.call("Page.enable")
        page.call("Network.enable")
        page.call("Emulation.setFocusEmulationEnabled", enabled=True)  # the clipboard wants a focused page
        for width, height in SIZES:
            check_size(page, port, width, height)
        check_render_cases(page, port)
        page.evaluate("1")  # the events sent before this answer are in
        outside = [u for u in page.requests if not u.startswith(f"http://127.0.0.1:{port}/")]
        if outside or not page.requests:
            fail(f"requests outside the status server: {outside[:5]} ({len(page.requests)} requests)")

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
            screenshot(page, os.path.join(OUT_DIR, "dashboard-not-answering.png"))
    finally:
        stop_browser(process, profile)
    print(f"dashboard: {len(failures)} failures", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
