#pragma once
// Terminal control and a tiny full-screen frame loop.
//
// yterm_loop switches standard input to non-canonical, no-echo input and
// redraws the screen once per frame: the application's hooks draw, a status
// line sits on the bottom row, the arrow keys (plain and with control) move a
// cursor, and one key is read per frame with a short wait. The key q (also as
// ESC q) ends the loop and restores the terminal attributes it found.
//
// Around it: raw-mode switches, cursor movement and visibility, and the key
// reader yshell_getkey. All output goes to standard output through yprint.
//
// Ownership: the yterm_t belongs to the caller; last_status_text is owned by
// the record (tracked allocation) and released by the caller with yfree.
//
// Thread-safety: none. The key record is process-wide and the loop owns the
// terminal.
//
// Failure: a failing window-size request reports "ioctl" through perror and
// ends the process with status 1 (the loop puts the terminal attributes back
// first). End of input makes every key read return c = 255; the loop then
// sleeps 1 ms per frame instead of spinning. The wait for a key is kept below
// one second whatever key_wait_ms says.

#include <sys/ioctl.h>
#include <termios.h>

#include <cstdint>

// One key read; 16 bytes, returned by value.
struct yterm_key_t {
    uint8_t pressed;  // 1 when a key was read in this frame
    uint8_t ctrl;     // 1 for an escape sequence with the modifier 5 (control)
    uint8_t _reserved0;
    uint8_t escape;  // 1 for ESC [ ... or two ESC characters
    uint8_t c;       // the key; A-D for arrows; 255 at the end of input
    uint8_t _reserved[11];
};
static_assert(sizeof(yterm_key_t) == 16);

inline constexpr uint8_t yterm_key_end_of_input = 255;

struct yterm_t;
using yterm_hook_t = void (*)(yterm_t *term);

struct yterm_t {
    uint8_t show_cursor;              // show the cursor at the end of each frame
    int key_wait_ms;                  // how long a frame waits for a key (kept below 1000)
    yterm_key_t key;                  // the key of the latest frame
    yterm_hook_t before_cursor_move;  // the position changed; may change it again
    yterm_hook_t after_cursor_move;
    yterm_hook_t after_key;    // end of a frame in which a key was read
    yterm_hook_t on_key;       // right after a key was read
    yterm_hook_t draw;         // after the screen was cleared
    yterm_hook_t after_draw;   // after the status line was drawn
    uint64_t frames;           // frames completed
    yterm_hook_t before_draw;  // start of a frame, after the window size was read
    const char *status_text;   // custom status line; null shows the position line
    char *last_status_text;    // owned copy of the custom text drawn last
    struct winsize size;       // of the terminal on standard output
    int cursor_x;              // column, from 0 (not clamped)
    int cursor_y;              // row, from 0
    int cursor_index;          // cursor_x + cursor_y * columns
    int screen_size;           // rows * columns
};

// The status line is at most this long, its text part at most 500 bytes.
inline constexpr int yterm_status_line_size = 1024;
inline constexpr int yterm_status_text_size = 500;

void yterm_init(yterm_t *term);  // zeroes it; show_cursor 1, key_wait_ms 100
void yterm_loop(yterm_t *term);  // frames until q
// TIOCGWINSZ on descriptor 1; on failure perror("ioctl") and exit(1).
void yterm_getwinsize(struct winsize *size);
// ECHO, ICANON and ISIG off, VMIN 1, VTIME 240, applied with TCSAFLUSH.
void yrawfd(int fd);
// Standard input gets a copy of saved with ECHO and ICANON off, VMIN 1, VTIME 240.
void enableRawMode(const struct termios *saved);
void disableRawMode(const struct termios *saved);  // saved applied unchanged
void yterm_clear_screen();
void setBackgroundColor();             // "\033[34m"
void yterm_move_cursor(int x, int y);  // from 0
void cursor_set(yterm_t *term, int x, int y);
void cursor_restore(yterm_t *term);
void yterm_show_cursor();
void yterm_hide_cursor();
// The bottom row: the custom text, or "p:x:y | k:c:n | i:frame " (1-based
// position, last key as character and number, frame number).
void yterm_print_status_bar(yterm_t *term, uint8_t last_key, uint64_t frame);
// Waits up to key_wait_ms for a key and returns it. Arrow keys arrive as
// escape = 1 and c = A/B/C/D, with ctrl = 1 for ESC [ 1 ; 5 X. The bytes
// after an ESC are waited for with the same bound: a lone ESC reads as c = 27.
yterm_key_t yshell_getkey(yterm_t *term);
