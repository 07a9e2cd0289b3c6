#pragma once
// The terminal room (generator/terminal/): what the run shows on its own
// standard output, the announcements of new bests through this console and
// the footer line (footer.h), which shows the traced lock's traces
// (search/traced_lock.h), and grids in colour (grid_print.h); it uses the
// rooms below it (engine, search, run). The web room stands beside it above
// run: neither includes the other.
//
// The console: the one thread that writes to standard output, so that no
// other thread ever waits for it. console_open makes standard output a pipe,
// whatever it was (a terminal, a pipe, a file): a relay thread empties it at
// once into a queue, and the writer thread copies the queue to the real
// output in order. Everything written to standard output (announcements
// above all) keeps its order and is never dropped while it fits the text
// backlog (16 MiB, beyond which the oldest text goes); footer lines travel
// through the same pipe (framed as "\033_F...\033\\") and are dropped while
// the terminal does not drain (Ctrl-S, a stalled SSH session): only the
// newest console_footer_backlog of them wait. The toolkit's HTTP log lines
// (through yhttp_log_sink) and console_post_error's messages join the queue
// directly, up to a backlog of 256 KiB; while it is full they are dropped
// and counted. A line naming what was dropped is written before the next
// output once the reader drains again: when a reader stalls, the journal is
// the run's record.
//
// The writer never waits long for a pipe or a file: it writes pieces that
// fit (poll first) and gives up, at console_close, an output that does not
// drain. When the reader of a standard output pipe goes (EPIPE, or the pipe
// reports it while the writer is idle), nothing more is written there and
// the handler of console_set_closed_handler is called once, on the writer
// thread.
//
// console_open also takes the terminal over for the run when the footer is
// drawn: standard input's modes are saved and echo and canonical input
// switched off until console_close (or console_restore_from_signal), so a
// late cursor report or a typed key never reaches the screen.
//
// Without console_open (the unit tests of the supervisor) everything prints
// at once on the calling thread and footer_printf draws itself.
//
// Modes: colour off (NO_COLOR, --plain) renders grid cells without colour
// sequences; plain also drops the screen clear and the blank after each
// row's last cell; quiet prints no announcements; the footer is drawn only
// when standard output is a terminal and neither plain nor quiet is set.
//
// Threads: console_post_best and console_post_error may be called from any
// thread, also with the global lock held: they write to the pipe or the
// queue and never wait for the output.

#include <cstddef>

#include "generator/run/journal.h"

inline constexpr size_t console_footer_backlog = 4;

struct console_mode {
    bool footer;    // draw the footer line (needs a terminal on standard output)
    bool color;     // colour sequences in the grids
    bool clear;     // clear the screen before each new best
    bool announce;  // print new bests
};

// Chooses the mode for the run from the options' switches and the
// terminal on standard output.
console_mode console_mode_for(bool plain, bool quiet, bool no_color);
void console_open(const console_mode &mode);
// Prints the announcement of a new best in the console's mode. A resumed
// best (best.resumed) is announced as the journal's: "Resumed from
// <resumed_from>: best found <RFC 3339 time>" where a new best has its
// "Thread N is done (<duration>)" line.
void console_post_best(const best_entry &best, const char *resumed_from = nullptr);
// The line an announcement adds about the puzzle's solutions: "Proper
// puzzle (one solution, minimal)", "Proper puzzle (one solution, not
// minimal)", "Not a proper puzzle: two or more solutions", or null while
// the count is unknown.
[[nodiscard]] const char *console_proper_line(const best_entry &best);
// Prints the announcement of best on the calling thread.
void console_print_best(const best_entry &best, const console_mode &mode, const char *resumed_from = nullptr);
// Waits up to wait_ms for the queue to drain, then stops the writer (one
// blocked on a pipe or file gives up within a tenth of a second), puts
// the cursor below the output, resets colours, shows the cursor and
// restores the terminal's modes as console_open found them. Returns true
// when everything queued was written.
bool console_close(int wait_ms);
// Called once, on the writer thread, when standard output's reader has gone.
void console_set_closed_handler(void (*handler)());
// A message for standard error, through the queue while the console is open
// (else written at once).
[[gnu::format(printf, 1, 2)]] void console_post_error(const char *format, ...);
// A progress line (with its newline) for standard output, queued like a
// log line while the console is open (never waiting for the output; dropped
// and counted while the log backlog is full), else written at once.
void console_post_progress(const char *line, size_t length);
// After console_close: writes text to standard output, giving up after
// wait_ms when it is a pipe or file that does not drain, after the note on
// what was dropped (also what console_close could not write). True when all
// of it was written.
bool console_write_final(const char *text, size_t length, int wait_ms);
// Async-signal-safe: restores the saved terminal modes, erases the footer's
// row and writes the reset sequences (for an exit from a signal handler, and
// before the process stops for job control).
void console_restore_from_signal();
// Async-signal-safe: after the process continues, switches echo and
// canonical input off again when the console had taken the terminal and the
// process is in its foreground; the footer comes back with its next update.
void console_retake_from_signal();
