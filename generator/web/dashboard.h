#pragma once
// The live dashboard: one self-contained HTML page (dashboard.html beside
// this header, whose bytes the build turns into dashboard_page; inline style
// and script, nothing fetched from elsewhere) that polls /api/status, /api/bests and
// /api/workers every 2 s and shows the hardest puzzle as a 9 x 9 board
// (givens set apart from the solved cells), its complexity in grouped digits
// and its solution count, the threshold, steps and attempts per second,
// uptime, a log-scale SVG chart of the best complexity over time (one point
// per new best) and the workers as a table. It reads at desktop and phone
// widths. When a poll fails or times out the page says so ("Not answering")
// and keeps the last figures, dimmed, until the program answers again.
//
// DOM hooks the tests read: #complexity, #solutions, #threshold, #board
// .cell (81 cells, .given for a given), #chart circle.point, #workers tbody
// tr, #state (class "live" or "down"), #offline (shown while down).

#include <cstddef>

extern const char dashboard_page[];
extern const size_t dashboard_page_length;  // bytes, terminator not counted
