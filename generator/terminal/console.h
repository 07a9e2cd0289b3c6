#pragma once
// The terminal room (generator/terminal/): what the run shows on its own
// standard output, the announcements of new bests through this console and
// the footer line (footer.h) with its lock traces (traced_lock.h); it uses
// the rooms below it (engine, search, run).
//
// The console: the one thread that writes to the terminal, so that no other
// thread ever waits for it. While standard output is a terminal,
// console_open makes standard output a pipe: a relay thread empties it at
// once into a queue, and the writer thread copies the queue to the
// terminal in order. Everything written to standard output (announcements,
// the server's log lines) keeps its order and is never dropped while it
// fits console's text backlog (16 MiB, beyond which the oldest text goes);
// footer lines travel through the same pipe (framed as "\033_F...\033\\")
// and are dropped while the terminal does not drain (Ctrl-S, a stalled SSH
// session): only the newest console_footer_backlog of them wait.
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
// sequences; plain also drops the screen clear; quiet prints no
// announcements; the footer is drawn only when standard output is a
// terminal and neither plain nor quiet is set.
//
// Threads: console_post_best may be called from any thread, also with the
// global lock held: it writes to the pipe (or to a file) and never waits for
// the terminal.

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
// Prints the announcement of a new best in the console's mode.
void console_post_best(const best_entry &best);
// The line an announcement adds about the puzzle's solutions: "Proper
// puzzle (one solution, minimal)", "Proper puzzle (one solution, not
// minimal)", "Not a proper puzzle: two or more solutions", or null while
// the count is unknown.
[[nodiscard]] const char *console_proper_line(const best_entry &best);
// Prints the announcement of best on the calling thread.
void console_print_best(const best_entry &best, const console_mode &mode);
// Waits up to wait_ms for the queue to drain, then stops the writer, puts
// the cursor below the output, resets colours, shows the cursor and
// restores the terminal's modes as console_open found them. Returns true
// when everything queued was written.
bool console_close(int wait_ms);
// Async-signal-safe: restores the saved terminal modes, erases the footer's
// row and writes the reset sequences (for an exit from a signal handler, and
// before the process stops for job control).
void console_restore_from_signal();
// Async-signal-safe: after the process continues, switches echo and
// canonical input off again when the console had taken the terminal and the
// process is in its foreground; the footer comes back with its next update.
void console_retake_from_signal();
