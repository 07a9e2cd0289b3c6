#!/usr/bin/python3
"""Checks of the monitoring endpoints of a running generator, driven by
monitor_test.cpp: python3 monitor_check.py MODE PORT [SCHEMAS].

metrics  every family parses with prometheus_client, has the required names
         and types, and no counter goes down across 20 scrapes
schemas  /api/status, /api/workers and /api/bests validate against the JSON
         Schemas in SCHEMAS
agree    the typed documents agree with /json/statistics and /json/processes
Prints one line per failure and exits 1 when there was one."""

import json
import sys
import time
import urllib.request
from datetime import datetime, timezone

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text)


def fetch(port, path):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=5) as answer:
        return answer.headers, answer.read().decode("utf-8")


REQUIRED = {
    "sudoku_steps": "counter",
    "sudoku_solvable_steps": "counter",
    "sudoku_attempts": "counter",
    "sudoku_best_complexity": "gauge",
    "sudoku_best_solutions": "gauge",
    "sudoku_threshold": "gauge",
    "sudoku_new_bests": "counter",
    "sudoku_workers": "gauge",
    "sudoku_start_time_seconds": "gauge",
    "sudoku_uptime_seconds": "gauge",
    "sudoku_status_requests": "counter",
    "sudoku_build_info": "gauge",
    "sudoku_run_info": "gauge",
}


def check_metrics(port):
    from prometheus_client.parser import text_string_to_metric_families

    previous = {}
    for scrape in range(20):
        headers, text = fetch(port, "/metrics")
        if headers.get("Content-Type") != "text/plain; version=0.0.4; charset=utf-8":
            fail(f"content type {headers.get('Content-Type')!r}")
        families = {f.name: f for f in text_string_to_metric_families(text)}
        for name, kind in REQUIRED.items():
            if name not in families:
                fail(f"scrape {scrape}: family {name} missing")
            elif families[name].type != kind:
                fail(f"scrape {scrape}: {name} is {families[name].type}, not {kind}")
        for family in families.values():
            for sample in family.samples:
                if family.type != "counter" or not sample.name.endswith("_total"):
                    continue
                key = (sample.name, tuple(sorted(sample.labels.items())))
                if key in previous and sample.value < previous[key]:
                    fail(f"{key} went down: {previous[key]} -> {sample.value}")
                previous[key] = sample.value
        info = families.get("sudoku_build_info")
        if info and not any(s.value == 1 and "version" in s.labels for s in info.samples):
            fail("sudoku_build_info has no version sample of 1")
        run = families.get("sudoku_run_info")
        labels = {"search", "skip_unsolvable", "unique", "workers"}
        if run and not any(s.value == 1 and set(s.labels) == labels for s in run.samples):
            fail(f"sudoku_run_info has no sample of 1 labelled {sorted(labels)}: {run.samples}")
        time.sleep(0.1)
    steps = [v for (name, _), v in previous.items() if name == "sudoku_steps_total"]
    if not steps or steps[0] <= 0:
        fail("sudoku_steps_total never rose above 0")


def check_schemas(port, schema_file):
    import jsonschema

    with open(schema_file) as f:
        schemas = json.load(f)
    for path in ("/api/status", "/api/workers", "/api/bests"):
        headers, text = fetch(port, path)
        if headers.get("Content-Type") != "application/json":
            fail(f"{path}: content type {headers.get('Content-Type')!r}")
        document = json.loads(text)
        try:
            jsonschema.validate(document, schemas[path], format_checker=jsonschema.FormatChecker())
        except jsonschema.ValidationError as error:
            fail(f"{path}: {error.message} at {list(error.absolute_path)}")


def grid_text_to_81(text):
    """The status endpoints' grid text ("5 3 0 ... \\n" rows) as 81 characters."""
    digits = [c for c in text if c.isdigit()]
    return "".join("." if d == "0" else d for d in digits)


def grouped(text):
    return int(text.replace(".", ""))


def consistent(first, legacy, second):
    """The typed totals taken before and after the status document bracket
    its totals, and the best stood still meanwhile. (The status document may
    count an attempt's steps twice for a moment while a worker moves them
    into its total; a second try then agrees.)"""
    if not (first["best"] and second["best"] and first["best"]["complexity"] == second["best"]["complexity"]):
        return "the best changed"
    steps = grouped(legacy["steps_total"])
    if not first["totals"]["steps"] <= steps <= second["totals"]["steps"]:
        return f"steps: {first['totals']['steps']} <= {steps} <= {second['totals']['steps']} does not hold"
    attempts = grouped(legacy["solved_total"])
    if not first["totals"]["attempts"] <= attempts <= second["totals"]["attempts"]:
        return f"attempts: {first['totals']['attempts']} <= {attempts} <= {second['totals']['attempts']}"
    return None


def check_agreement(port):
    for attempt in range(5):
        _, first = fetch(port, "/api/status")
        _, legacy = fetch(port, "/json/statistics")
        _, second = fetch(port, "/api/status")
        first, legacy, second = json.loads(first), json.loads(legacy), json.loads(second)
        problem = consistent(first, legacy, second)
        if problem is None:
            break
        time.sleep(0.5)
    else:
        fail(f"no consistent triple of documents in five tries; last: {problem}")
        return
    best = second["best"]
    if grid_text_to_81(legacy["puzzle_winner"]) != best["puzzle"]:
        fail(f"puzzle differs: {legacy['puzzle_winner']!r} vs {best['puzzle']}")
    if grid_text_to_81(legacy["solution_winner"]) != best["solution"]:
        fail("solution differs")
    if best["givens"] != sum(c != "." for c in best["puzzle"]):
        fail(f"givens {best['givens']} do not match the puzzle")
    # The page's start is local time to the second; the typed one is UTC.
    local = datetime.strptime(legacy["start"], "%Y-%m-%d %H:%M:%S").astimezone()
    typed = datetime.fromisoformat(second["start_time"].replace("Z", "+00:00"))
    if abs((typed - local).total_seconds()) > 1.5:
        fail(f"start {legacy['start']} vs {second['start_time']}")
    if second["threshold"] != best["complexity"]:
        fail(f"threshold {second['threshold']} is not the best {best['complexity']}")

    _, bests = fetch(port, "/api/bests")
    bests = json.loads(bests)
    if not bests or bests[-1]["complexity"] < best["complexity"]:
        fail("the last of /api/bests is not the status best")
    if [b["complexity"] for b in bests] != sorted(b["complexity"] for b in bests):
        fail("bests are not in rising order")
    if len(bests) != second["totals"]["new_bests"] and len(bests) != second["totals"]["new_bests"] + 1:
        fail(f"{len(bests)} bests but new_bests {second['totals']['new_bests']}")

    _, processes = fetch(port, "/json/processes")
    _, workers = fetch(port, "/api/workers")
    processes, workers = json.loads(processes), json.loads(workers)
    if [p["id"] for p in processes] != [w["id"] for w in workers] or len(workers) != second["workers"]:
        fail("workers differ from /json/processes")
    for p, w in zip(processes, workers):
        if w["attempts"] < p["solved_count"]:
            fail(f"worker {w['id']}: attempts {w['attempts']} < solved_count {p['solved_count']}")


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "metrics":
        check_metrics(port)
    elif mode == "schemas":
        check_schemas(port, sys.argv[3])
    elif mode == "agree":
        check_agreement(port)
    else:
        fail(f"unknown mode {mode}")
    print(f"{mode}: {len(failures)} failures")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
