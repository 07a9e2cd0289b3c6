#pragma once
// The footer: one status line kept on the terminal's bottom row. Any thread
// may replace its text with footer_printf; every update redraws the whole
// bottom row and puts the cursor back where it was, so the line stays in
// place while other output scrolls above it. The line is laid out by
// footer_line in one of two ways (footer_line_layout):
//   classic   elapsed time since the first update, " - ", footer_prefix,
//             the message, footer_suffix;
//   progress  the fields of footer_suffix first (what a user watches: best,
//             rates, time left, skipped total), then the elapsed time,
//             footer_prefix and the message (the lock trace), so that a
//             narrow terminal drops the lock trace first and the watched
//             fields last.
//
// Output of one update, in this order on standard output: the cursor
// position query "\033[6n" (only when asked, see below), then the move to the
// bottom row "\033[<rows>;0H", the line (it starts with a carriage return)
// without the fields that do not fit (footer_fit), cut or padded with spaces
// to columns + 1 bytes (at most 1023 spaces after
// the text: a wider row keeps the rest as it was), and the restore sequence
// "\033[<row>;<col>H" with the reported position. When the position is not
// known the terminal keeps it: ESC 7 (save) comes before the move and ESC 8
// (restore) takes the restore sequence's place. The
// line is written as data, never as a format: '%' and '\' show literally.
// Widths count bytes.
//
// The position query is made only when standard input is a terminal and this
// process is in that terminal's foreground process group (a background job
// touching the terminal would be stopped, and every thread with it). Before
// it, whatever standard input holds (typed keys, replies that came after
// their wait) is read and dropped; the reply is taken only in its complete
// form "\033[<row>;<col>R", other bytes around it are dropped. A query whose
// reply does not come within the wait is counted, and that many later
// replies are dropped rather than taken as the answer to a later query (the
// count is forgotten after footer_late_reply_expiry_ms). The wait is
// footer_reply_timeout_ms, and footer_slow_reply_timeout_ms once a terminal
// has been seen to answer late. Echo and canonical mode are restored as they
// were in every case. Without an answer the position is -1, -1 (kept with
// ESC 7 / ESC 8). When standard output is not a terminal nothing is written at
// all: no query, no line.
//
// footer_sink: when set (by the console's writer thread), footer_printf only
// composes the line and hands it to the sink, which draws it later with
// footer_draw; so a caller holding the global lock never waits for the
// terminal.
//
// Threads: footer_mutex serialises whole updates (query, reply, drawing).
// Callers may hold the global lock; the footer never takes it. footer_prefix
// and footer_suffix are written before any thread updates the footer; the
// supervisor may rewrite footer_suffix later only while it holds the global
// lock, which every caller of footer_printf in the generator holds.
// Buffers at their limits truncate: the message at 1023 bytes, the line at
// 4095, the output at 2047 (a line of a little under 1000 bytes fits whole).

#include <pthread.h>

#include <atomic>

#include <cstddef>
#include <cstdint>

#include "generator/search/traced_lock.h"
// The order of the line's fields (see above).
enum class footer_layout { classic, progress };

extern char footer_prefix[1024];  // "Cores: %d - Threads: %d - ", set once by main
extern char footer_suffix[1024];  // empty unless the supervisor shows a total there
extern pthread_mutex_t footer_mutex;
extern uint64_t footer_time_start;  // nsecs() of the first update; 0 before it
// Set once by main before any update; classic unless it is changed.
extern footer_layout footer_line_layout;

inline constexpr int footer_reply_timeout_ms = 50;
inline constexpr int footer_slow_reply_timeout_ms = 250;
inline constexpr int footer_late_reply_expiry_ms = 2000;
inline constexpr size_t footer_output_size = 2048;

using footer_line_sink = void (*)(const char *line);
extern std::atomic<footer_line_sink> footer_sink;  // null: footer_printf draws itself
// The terminal the footer draws on and queries: standard output (1), or the
// console's own descriptor of it while standard output is the console's pipe.
extern std::atomic<int> footer_out_fd;

// Set (from a signal handler too) while the terminal is handed back: on the
// way out, or stopped for job control. Meanwhile no query is made and no
// line drawn, and a query in progress leaves the terminal's modes alone.
extern std::atomic<bool> footer_held_back;

[[gnu::format(printf, 1, 2)]] void footer_printf(const char *format, ...);
// A lock trace as the footer's message: "l:%s:%d (%lld)" for a lock just
// taken, "u:%s:%d (%lld)" for one about to be released (function, site,
// count). footer_show_lock_traces installs it as the traced lock's hook
// (search/traced_lock.h); call that before the threads that lock start.
void footer_show_lock_trace(const lock_trace &trace);
void footer_show_lock_traces();
// Query, size request and drawing of a composed line (see above).
void footer_draw(const char *line);
// For the end of the run: waits up to wait_ms for the late replies still
// owed, drops them and whatever else standard input holds.
void footer_drop_late_replies(int wait_ms);
// The cursor position the terminal reports (both from 1), or -1 in both.
void footer_get_cursor_position(int *row, int *column);
// Draws text on row `rows` fitted to `columns`, then moves the cursor to
// (cursor_row, cursor_column), or back where it was when they are -1.
void _footer_set(int rows, unsigned int columns, const char *text, int cursor_row, int cursor_column);
// The line of one update in the given layout, into out (at most size - 1
// bytes and a terminator; returns the length): a carriage return, then the
// fields joined by " - ". suffix is footer_suffix's form: nothing, or fields
// each led by " - ". elapsed, prefix and message are copied as they are.
size_t footer_line(char *out, size_t size, footer_layout layout, const char *elapsed, const char *prefix,
                   const char *message, const char *suffix);
// How many bytes of the line text fit on a row of `columns`: the line is
// fields joined by " - " after its carriage return, and whole fields are
// dropped from the right until the rest fits; when even the first field is
// wider, it is what remains (and footer_compose cuts it at the width).
size_t footer_fit(const char *text, unsigned int columns);
// The bytes _footer_set writes, into out (at most out_size - 1 bytes and a
// terminator); returns their count.
size_t footer_compose(char *out, size_t out_size, int rows, unsigned int columns, const char *text, int cursor_row,
                      int cursor_column);
