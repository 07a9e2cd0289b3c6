/*
 * Drives a full-screen terminal program through one loop: draw a frame with escape sequences,
 * place the cursor, wait briefly for a key, move the cursor, repeat. The caller's term carries the
 * state between these steps: window size, cursor, last key, frame count and the optional hooks,
 * which are skipped when null. Call yterm_init before yterm_loop, since the loop reads the hooks,
 * the wait and the cursor from term. Input is read from descriptor 0 and the window size from
 * descriptor 1, and the terminal attributes found at the start are put back on quit.
 */
#include "ylib/tools/yterm.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"

namespace {

yterm_key_t _yterm_key;  // the record every yshell_getkey call overwrites

// The wait of one key read, in milliseconds: never a second or more.
int bounded_wait(const yterm_t *term) {
    // Poll takes a negative timeout as "wait forever", which would stop the redraws, so -5 becomes
    // 0 and 5000 becomes 999.
    int ms = term->key_wait_ms;
    if (ms < 0) return 0;
    if (ms > 999) return 999;
    return ms;
}

// Silence and closed input are kept apart because the first means "try again next frame" and the
// second will not go away; out is written only for got.
enum class byte_read { got, timed_out, end_of_input };

// Waits up to ms for standard input to become readable and reads one byte.
byte_read read_byte(int ms, uint8_t *out) {
    pollfd pfd{};
    pfd.fd = 0;
    pfd.events = POLLIN;
    int ready = poll(&pfd, 1, ms);
    if (ready <= 0) return byte_read::timed_out;  // nothing, or a signal came first
    for (;;) {
        ssize_t n = read(0, out, 1);
        if (n == 1) return byte_read::got;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return byte_read::timed_out;
        return byte_read::end_of_input;  // 0 bytes, or the terminal is gone (EIO)
    }
}

// ISIG stays set, so Ctrl-C still raises its signal, unlike after yrawfd. With VMIN at 1 a read is
// satisfied by one byte; the time limit on keys comes from the poll in read_byte.
void make_raw(struct termios *attributes) {
    attributes->c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    attributes->c_cc[VMIN] = 1;
    attributes->c_cc[VTIME] = 240;
}

}  // namespace

// Zeroing leaves every hook null and selects the built-in status line. It also drops
// last_status_text without releasing it, so use this before the first status bar is drawn.
void yterm_init(yterm_t *term) {
    memset(term, 0, sizeof *term);
    term->show_cursor = 1;
    term->key_wait_ms = 100;
}

void yterm_getwinsize(struct winsize *size) {
    if (ioctl(1, TIOCGWINSZ, size) == -1) {
        perror("ioctl");
        exit(1);
    }
}

// Keeps no copy of the old attributes: a caller that wants them back must fetch them first.
// TCSAFLUSH also discards input typed but not yet read.
void yrawfd(int fd) {
    struct termios attributes;
    if (tcgetattr(fd, &attributes) == -1) return;
    attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG);
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 240;
    tcsetattr(fd, TCSAFLUSH, &attributes);
}

void enableRawMode(const struct termios *saved) {
    // Works on a copy, so saved can later be handed unchanged to disableRawMode.
    struct termios raw = *saved;
    make_raw(&raw);
    tcsetattr(0, TCSAFLUSH, &raw);
}

void disableRawMode(const struct termios *saved) { tcsetattr(0, TCSAFLUSH, saved); }

void yterm_clear_screen() {
    yprint("\033[2J");
    yprint("\033[H");
}

void setBackgroundColor() { yprint("\033[34m"); }

// Takes zero-based column and row, while the sequence wants one-based row first: x 4, y 2 sends
// "\033[3;5H".
void yterm_move_cursor(int x, int y) { yprint("\033[%d;%dH", y + 1, x + 1); }

void cursor_set(yterm_t *term, int x, int y) {
    term->cursor_x = x;
    term->cursor_y = y;
    // Needs term->size filled in: with 80 columns, x 5 and y 2 give 165, but with a zeroed size
    // just 5.
    term->cursor_index = x + y * term->size.ws_col;
    yterm_move_cursor(x, y);
}

void cursor_restore(yterm_t *term) { yterm_move_cursor(term->cursor_x, term->cursor_y); }

void yterm_show_cursor() { yprint("\033[?25h"); }

void yterm_hide_cursor() { yprint("\033[?25l"); }

void yterm_print_status_bar(yterm_t *term, uint8_t last_key, uint64_t frame) {
    // The copy of the custom text changes only with the text; the text itself
    // is drawn in every frame, since every frame starts on a cleared screen.
    if (term->status_text == nullptr) {
        term->last_status_text = static_cast<char *>(yfree(term->last_status_text));
    } else if (term->last_status_text == nullptr || strcmp(term->last_status_text, term->status_text) != 0) {
        yfree(term->last_status_text);
        term->last_status_text = ystrdup(term->status_text);
    }
    term->cursor_index = term->cursor_x + term->cursor_y * term->size.ws_col;
    yterm_move_cursor(term->cursor_x, term->cursor_y);
    // Rows count from 1 here, so ws_row itself is the bottom row.
    yprint("\033[%d;%dH", static_cast<int>(term->size.ws_row), 1);

    char text[yterm_status_text_size + 1];
    if (term->status_text != nullptr) {
        snprintf(text, sizeof text, "\r%s", term->status_text);
    } else {
        // Key 0 is shown as '0' because a zero byte would end the text early. Cursor 4,2 with key
        // 'a' in frame 7 gives "p:5:3 | k:a:97 | i:7 ".
        snprintf(text, sizeof text, "\rp:%d:%d | k:%c:%d | i:%ld ", term->cursor_x + 1, term->cursor_y + 1,
                 last_key == 0 ? '0' : static_cast<char>(last_key), static_cast<int>(last_key),
                 static_cast<long>(frame));
    }
    size_t text_length = strlen(text);
    char line[yterm_status_line_size];
    size_t spaces = term->size.ws_col;
    // Leaves room in line for the text and its terminator. The blanks wipe the row, then the
    // text's leading "\r" returns to the first column and writes over them.
    if (spaces > sizeof line - 1 - text_length) spaces = sizeof line - 1 - text_length;
    memset(line, ' ', spaces);
    memcpy(line + spaces, text, text_length + 1);
    yprint("%s", line);
    yterm_move_cursor(term->cursor_x, term->cursor_y);
}

// Returns a copy of the shared record, with pressed 0 and c 0 when no key came in time. Ctrl-Right
// arrives as ESC [ 1 ; 5 C and yields escape 1, ctrl 1, c 'C'; a sequence that breaks off keeps
// the last byte read in c.
yterm_key_t yshell_getkey(yterm_t *term) {
    yterm_key_t &key = _yterm_key;
    key.ctrl = 0;
    key._reserved0 = 0;
    key.escape = 0;
    key.c = 0;
    const int ms = bounded_wait(term);
    uint8_t ch = 0;
    byte_read got = read_byte(ms, &ch);
    if (got == byte_read::timed_out) {
        key.pressed = 0;
        return key;
    }
    key.pressed = 1;
    // The next byte of a sequence into c; false when none came.
    auto next = [&]() {
        byte_read r = read_byte(ms, &ch);
        if (r == byte_read::end_of_input) key.c = yterm_key_end_of_input;
        if (r != byte_read::got) return false;
        key.c = ch;
        return true;
    };
    if (got == byte_read::end_of_input) {
        key.c = yterm_key_end_of_input;
        return key;
    }
    key.c = ch;
    if (key.c != 27) return key;
    uint8_t after_escape = 0;
    byte_read r = read_byte(ms, &after_escape);
    if (r == byte_read::end_of_input) {
        key.c = yterm_key_end_of_input;
        return key;
    }
    if (r == byte_read::timed_out) return key;  // a lone ESC
    if (after_escape == '[') {
        key.escape = 1;
        if (!next()) return key;
        if (key.c >= '0' && key.c <= '9' && !next()) return key;
        if (key.c == ';') {
            if (!next()) return key;
            if (key.c == '5') {
                key.ctrl = 1;
                next();
            }
        }
    } else if (after_escape == 27) {
        // Two ESC bytes set escape, which tells them from a lone ESC.
        key.escape = 1;
        key.c = 27;
    } else {
        // ESC followed by another byte is reported as that plain byte, with escape left 0.
        key.c = after_escape;
    }
    return key;
}

void yterm_loop(yterm_t *term) {
    struct termios saved;
    // Fails when standard input is not a terminal; the loop then runs without touching any
    // attributes.
    const bool have_attributes = tcgetattr(0, &saved) == 0;
    if (have_attributes) enableRawMode(&saved);
    bool first_frame = true;
    int previous_x = 0;
    int placed_y = 0;
    for (;;) {
        // Asked again in every frame, so a resized window takes effect at the next redraw. The
        // attributes are restored before exit, which would otherwise leave the shell in raw mode.
        if (ioctl(1, TIOCGWINSZ, &term->size) == -1) {
            if (have_attributes) disableRawMode(&saved);
            perror("ioctl");
            exit(1);
        }
        const int rows = term->size.ws_row;
        const int columns = term->size.ws_col;
        term->screen_size = rows * columns;
        if (term->before_draw) term->before_draw(term);
        yterm_hide_cursor();
        setBackgroundColor();
        yterm_clear_screen();
        if (term->draw) term->draw(term);
        yterm_print_status_bar(term, term->key.c, term->frames);
        if (term->after_draw) term->after_draw(term);

        const int seen_x = term->cursor_x;
        if (first_frame || term->cursor_x != previous_x || term->cursor_y != placed_y) {
            // The arrow keys may step y to -1 or to rows, and it is pulled back here: on 24 rows,
            // 24 becomes 23. The draw hooks of this frame have already seen the unclamped value.
            if (term->cursor_y == rows) term->cursor_y -= 1;
            if (term->cursor_y < 0) term->cursor_y = 0;
            if (term->before_cursor_move) term->before_cursor_move(term);
            term->cursor_index = term->cursor_x + term->cursor_y * columns;
            yterm_move_cursor(term->cursor_x, term->cursor_y);
            if (term->after_cursor_move) term->after_cursor_move(term);
            placed_y = term->cursor_y;
        }
        if (term->show_cursor) yterm_show_cursor();
        // The frame holds no line feed of its own to push it out, so it is flushed before the wait
        // for a key.
        fflush(stdout);

        term->key = yshell_getkey(term);
        if (term->key.pressed && term->on_key) term->on_key(term);
        // Tested after on_key, so that hook can cause or prevent the exit by changing key.c. On
        // exit after_key is not called.
        if (term->key.c == 'q') {
            yprint("\033[0m");
            yprint("\033[2J");
            yprint("\033[H");
            if (have_attributes) disableRawMode(&saved);
            return;
        }
        // Poll returns at once on closed input, so this pause keeps the loop from spinning.
        if (term->key.c == yterm_key_end_of_input) {
            msleep(1);
        } else if (term->key.escape) {
            // Ctrl adds 4 to the single step sideways: from x 10, Ctrl-Right goes to 15.
            const int more = term->key.ctrl ? 4 : 0;
            switch (term->key.c) {
            case 'A':
                if (term->cursor_y >= 0) term->cursor_y -= 1;
                break;
            case 'B':
                if (term->cursor_y < rows) term->cursor_y += 1;
                break;
            case 'C':
                if (term->cursor_x < columns) term->cursor_x += 1;
                term->cursor_x += more;
                break;
            case 'D':
                if (term->cursor_x > 0) term->cursor_x -= 1;
                term->cursor_x -= more;
                break;
            default: break;
            }
        }
        if (term->key.pressed && term->after_key) term->after_key(term);
        term->frames += 1;
        first_frame = false;
        // Holds x from before the cursor hooks, so an x changed by a hook counts as a move in the
        // next frame.
        previous_x = seen_x;
    }
}
