#include "generator/web/dashboard.h"

const char dashboard_page[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sudoku generator</title>
<style>
:root { --bg:#111418; --panel:#1b2027; --line:#2c333d; --text:#e6e9ee; --dim:#8b95a3; --accent:#5fb3ff; --given:#ffd166; --bad:#ff6b6b; }
* { box-sizing: border-box; }
body { margin:0; background:var(--bg); color:var(--text); font:15px/1.4 system-ui, sans-serif; }
header { display:flex; align-items:center; gap:12px; padding:12px 20px; border-bottom:1px solid var(--line); flex-wrap:wrap; }
header h1 { font-size:18px; margin:0; font-weight:600; }
#state { padding:2px 10px; border-radius:10px; font-size:13px; background:#1f3b2a; color:#7ee2a8; }
#state.down { background:#4a1f24; color:var(--bad); }
#updated { color:var(--dim); font-size:13px; margin-left:auto; }
#offline { display:none; margin:12px 20px 0; padding:10px 14px; border-radius:6px; background:#4a1f24; color:#ffd6d6; border:1px solid var(--bad); }
body.down #offline { display:block; }
body.down main { opacity:0.55; }
main { display:grid; grid-template-columns: minmax(300px, 420px) 1fr; gap:16px; padding:16px 20px; }
section { background:var(--panel); border:1px solid var(--line); border-radius:8px; padding:14px; min-width:0; }
section h2 { font-size:13px; text-transform:uppercase; letter-spacing:0.06em; color:var(--dim); margin:0 0 10px; font-weight:600; }
.figures { display:grid; grid-template-columns: repeat(auto-fill, minmax(150px, 1fr)); gap:10px; }
.figure { background:#151a20; border:1px solid var(--line); border-radius:6px; padding:8px 10px; }
.figure .label { color:var(--dim); font-size:12px; }
.figure .value { font-size:20px; font-variant-numeric: tabular-nums; white-space:nowrap; overflow:hidden; text-overflow:ellipsis; }
#complexity { color:var(--accent); }
#board { display:grid; grid-template-columns: repeat(9, 1fr); width:100%; max-width:380px; aspect-ratio:1; border:2px solid var(--text); margin:0 auto; }
.cell { display:flex; align-items:center; justify-content:center; border:1px solid var(--line); font-size:clamp(14px, 4.5vw, 22px); color:var(--dim); font-variant-numeric: tabular-nums; }
.cell.given { color:var(--given); font-weight:700; background:#262016; }
.cell:nth-child(9n+3), .cell:nth-child(9n+6) { border-right:2px solid var(--text); }
.cell:nth-child(n+19):nth-child(-n+27), .cell:nth-child(n+46):nth-child(-n+54) { border-bottom:2px solid var(--text); }
.legend { color:var(--dim); font-size:12px; margin-top:8px; text-align:center; }
.legend b { color:var(--given); }
#chart { width:100%; height:260px; display:block; }
#chart .axis { stroke:var(--line); }
#chart text { fill:var(--dim); font-size:11px; }
#chart .trace { fill:none; stroke:var(--accent); stroke-width:1.5; }
#chart .point { fill:var(--accent); }
.table { overflow-x:auto; }
table { border-collapse:collapse; width:100%; font-variant-numeric: tabular-nums; font-size:13px; }
th, td { text-align:right; padding:4px 8px; border-bottom:1px solid var(--line); white-space:nowrap; }
th { color:var(--dim); font-weight:600; }
.wide { grid-column: 1 / -1; }
@media (max-width: 760px) {
  main { grid-template-columns: 1fr; padding:10px; gap:10px; }
  header { padding:10px; }
  .figure .value { font-size:17px; }
  #chart { height:200px; }
}
</style>
</head>
<body>
<header>
  <h1>Sudoku generator</h1>
  <span id="state" class="live">live</span>
  <span id="updated">waiting for the first answer</span>
</header>
<div id="offline" role="alert">Not answering: the generator did not reply to its last poll. The figures below are the last ones received.</div>
<main>
  <section>
    <h2>Hardest puzzle</h2>
    <div id="board"></div>
    <div class="legend"><b>Bold</b>: givens. Dim: the solution's other cells.</div>
  </section>
  <section>
    <h2>Run</h2>
    <div class="figures">
      <div class="figure"><div class="label">Complexity</div><div class="value" id="complexity">-</div></div>
      <div class="figure"><div class="label">Solutions</div><div class="value" id="solutions">-</div></div>
      <div class="figure"><div class="label">Threshold</div><div class="value" id="threshold">-</div></div>
      <div class="figure"><div class="label">Steps / s (10 s)</div><div class="value" id="steps-rate">-</div></div>
      <div class="figure"><div class="label">Attempts / s (10 s)</div><div class="value" id="attempts-rate">-</div></div>
      <div class="figure"><div class="label">Uptime</div><div class="value" id="uptime">-</div></div>
      <div class="figure"><div class="label">Workers</div><div class="value" id="worker-count">-</div></div>
      <div class="figure"><div class="label">New bests</div><div class="value" id="new-bests">-</div></div>
      <div class="figure"><div class="label">Givens</div><div class="value" id="givens">-</div></div>
      <div class="figure"><div class="label">Version</div><div class="value" id="version">-</div></div>
    </div>
  </section>
  <section class="wide">
    <h2>Best complexity over time (log scale)</h2>
    <svg id="chart" viewBox="0 0 800 260" preserveAspectRatio="none" role="img" aria-label="best complexity over time"></svg>
  </section>
  <section class="wide">
    <h2>Workers</h2>
    <div class="table"><table id="workers">
      <thead><tr><th>id</th><th>attempts</th><th>steps total</th><th>current steps</th><th>current s</th><th>givens</th><th>latest complexity</th></tr></thead>
      <tbody></tbody>
    </table></div>
  </section>
</main>
<script>
"use strict";
const SVG = "http://www.w3.org/2000/svg";
const $ = (id) => document.getElementById(id);
// Digits in groups of three with a narrow no-break space: no confusion
// with a decimal point or comma in any language.
function group(n) {
  if (n === null || n === undefined) return "unknown";
  const s = String(Math.round(n));
  return s.replace(/\B(?=(\d{3})+(?!\d))/g, "\u202f");
}
function rate(x) { return x >= 100 ? group(x) : x.toFixed(1); }
function duration(s) {
  s = Math.floor(s);
  const d = Math.floor(s / 86400), h = Math.floor(s % 86400 / 3600), m = Math.floor(s % 3600 / 60), r = s % 60;
  const two = (v) => String(v).padStart(2, "0");
  return (d ? d + "d " : "") + two(h) + ":" + two(m) + ":" + two(r);
}
const board = $("board");
for (let i = 0; i < 81; i++) { const c = document.createElement("div"); c.className = "cell"; board.appendChild(c); }
function showBoard(best) {
  const cells = board.children;
  for (let i = 0; i < 81; i++) {
    const given = best && best.puzzle[i] !== ".";
    const digit = best ? (given ? best.puzzle[i] : best.solution[i]) : "";
    cells[i].textContent = digit === "." ? "" : digit;
    cells[i].className = given ? "cell given" : "cell";
  }
}
function showChart(bests, status) {
  const svg = $("chart");
  while (svg.firstChild) svg.removeChild(svg.firstChild);
  const W = 800, H = 260, left = 60, right = 10, top = 10, bottom = 28;
  const add = (name, attrs, text) => {
    const e = document.createElementNS(SVG, name);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    svg.appendChild(e);
    return e;
  };
  add("line", {x1:left, y1:H - bottom, x2:W - right, y2:H - bottom, class:"axis"});
  add("line", {x1:left, y1:top, x2:left, y2:H - bottom, class:"axis"});
  if (!bests.length) { add("text", {x:left + 10, y:H / 2}, "no best yet"); return; }
  const t0 = Date.parse(status.start_time) / 1000;
  const t1 = Math.max(t0 + 1, Date.parse(status.start_time) / 1000 + status.uptime_seconds);
  const values = bests.map(b => Math.max(1, b.complexity));
  let lo = Math.floor(Math.log10(Math.min(...values))), hi = Math.ceil(Math.log10(Math.max(...values)));
  if (hi <= lo) hi = lo + 1;
  const x = (t) => left + (W - left - right) * Math.min(1, Math.max(0, (t - t0) / (t1 - t0)));
  const y = (v) => H - bottom - (H - top - bottom) * (Math.log10(v) - lo) / (hi - lo);
  for (let p = lo; p <= hi; p++) {
    add("line", {x1:left, y1:y(10 ** p), x2:W - right, y2:y(10 ** p), class:"axis"});
    add("text", {x:4, y:y(10 ** p) + 4}, p <= 3 ? String(10 ** p) : "1e" + p);
  }
  add("text", {x:left, y:H - 8}, "start");
  add("text", {x:W - right - 60, y:H - 8}, duration(t1 - t0));
  let d = "";
  bests.forEach((b, i) => {
    const px = x(Date.parse(b.time) / 1000), py = y(values[i]);
    d += (i ? " H" + px.toFixed(1) + " V" : "M" + px.toFixed(1) + " ") + py.toFixed(1);
  });
  d += " H" + x(t1).toFixed(1);
  add("path", {d:d, class:"trace"});
  bests.forEach((b, i) => {
    const c = add("circle", {cx:x(Date.parse(b.time) / 1000).toFixed(1), cy:y(values[i]).toFixed(1), r:4, class:"point"});
    const t = document.createElementNS(SVG, "title");
    t.textContent = group(b.complexity) + " at " + b.time;
    c.appendChild(t);
  });
}
function showWorkers(workers) {
  const body = $("workers").tBodies[0];
  const rows = workers.map(w => "<tr><td>" + w.id + "</td><td>" + group(w.attempts) + "</td><td>" + group(w.steps_total) +
    "</td><td>" + group(w.current_steps) + "</td><td>" + w.current_seconds.toFixed(2) + "</td><td>" + w.givens +
    "</td><td>" + group(w.latest_complexity) + "</td></tr>");
  body.innerHTML = rows.join("");
}
function show(status, bests, workers) {
  const best = status.best;
  $("complexity").textContent = best ? group(best.complexity) : "none yet";
  $("solutions").textContent = best ? (best.solutions === null ? "unknown" : group(best.solutions)) : "-";
  $("givens").textContent = best ? best.givens : "-";
  $("threshold").textContent = group(status.threshold);
  $("steps-rate").textContent = rate(status.rates.last_10s.steps_per_second);
  $("attempts-rate").textContent = rate(status.rates.last_10s.attempts_per_second);
  $("uptime").textContent = duration(status.uptime_seconds);
  $("worker-count").textContent = status.workers;
  $("new-bests").textContent = group(status.totals.new_bests);
  $("version").textContent = status.version;
  showBoard(best);
  showChart(bests, status);
  showWorkers(workers);
}
async function get(path) {
  const control = new AbortController();
  const timer = setTimeout(() => control.abort(), 5000);
  try {
    const answer = await fetch(path, {cache: "no-store", signal: control.signal});
    if (!answer.ok) throw new Error(path + ": " + answer.status);
    return await answer.json();
  } finally { clearTimeout(timer); }
}
let polls = 0;
async function poll() {
  try {
    const [status, bests, workers] = await Promise.all([get("/api/status"), get("/api/bests"), get("/api/workers")]);
    show(status, bests, workers);
    polls++;
    document.body.classList.remove("down");
    $("state").className = "live"; $("state").textContent = "live";
    $("updated").textContent = "updated " + new Date().toLocaleTimeString();
  } catch (e) {
    document.body.classList.add("down");
    $("state").className = "down"; $("state").textContent = "not answering";
  }
  document.body.dataset.polls = polls;
  setTimeout(poll, 2000);
}
poll();
</script>
</body>
</html>
)html";

const size_t dashboard_page_length = sizeof dashboard_page - 1;
