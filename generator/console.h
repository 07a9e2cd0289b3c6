#pragma once
// The console: the one thread that writes the program's screen output, so
// that no other thread ever waits for the terminal. Announcements of new
// bests and footer lines go into one queue in the order they are posted; the
// writer thread prints them in that order. Announcements are never dropped;
// footer lines are: while the terminal does not drain (Ctrl-S, a stalled
// SSH session), only the newest console_footer_backlog of them wait.
//
// console_open also takes the terminal over for the run when the footer is
// drawn: standard input's modes are saved and echo and canonical input
// switched off until console_close (or console_restore_from_signal), so a
// late cursor report or a typed key never reaches the screen.
//
// Without console_open (the unit tests of the supervisor) announcements
// print at once on the calling thread and footer_printf draws itself.
//
// Modes: colour off (NO_COLOR, --plain) renders grid cells without colour
// sequences; plain also drops the screen clear; quiet prints no
// announcements; the footer is drawn only when standard output is a
// terminal and neither plain nor quiet is set.
//
// Threads: console_post_* may be called from any thread, also with the
// global lock held (they take only the queue's mutex, after the footer's).

#include <cstddef>

#include "generator/journal.h"

inline constexpr size_t console_footer_backlog = 4;

struct console_mode {
    bool footer;     // draw the footer line (needs a terminal on standard output)
    bool color;      // colour sequences in the grids
    bool clear;      // clear the screen before each new best
    bool announce;   // print new bests
};

// Chooses the mode for the run from the options' switches and the
// terminal on standard output.
console_mode console_mode_for(bool plain, bool quiet, bool no_color);
void console_open(const console_mode &mode);
// Queues (or, without console_open, prints) the announcement of a new best.
void console_post_best(const best_entry &best);
// Prints the announcement of best on the calling thread.
void console_print_best(const best_entry &best, const console_mode &mode);
// Waits up to wait_ms for the queue to drain, then stops the writer, puts
// the cursor below the output, resets colours, shows the cursor and
// restores the terminal's modes as console_open found them. Returns true
// when everything queued was written.
bool console_close(int wait_ms);
// Async-signal-safe: restores the saved terminal modes and writes the
// reset sequences (for an exit from a signal handler).
void console_restore_from_signal();
