#include "generator/terminal/footer.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "ylib/core/yclock.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ysys.h"
#include "ylib/core/ytempc.h"

char footer_prefix[1024];
char footer_suffix[1024];
pthread_mutex_t footer_mutex;
uint64_t footer_time_start = 0;
footer_layout footer_line_layout = footer_layout::classic;
std::atomic<footer_line_sink> footer_sink{nullptr};
std::atomic<int> footer_out_fd{1};
std::atomic<bool> footer_held_back{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from signal handlers");

namespace {

pthread_once_t footer_once = PTHREAD_ONCE_INIT;

void footer_init() {
    pthread_mutex_init(&footer_mutex, nullptr);
    footer_time_start = nsecs();
}

// The most spaces that pad a line after its text. No run of spaces is kept
// in memory: footer_compose writes the padding itself, so a terminal wider
// than the text plus this many columns keeps the rest of its row as it was.
constexpr size_t spaces_length = 1023;

// True when touching standard input's terminal cannot stop the process:
// it is a terminal and we are in its foreground process group.
bool stdin_is_our_foreground_terminal() {
    if (isatty(0) == 0) return false;
    pid_t foreground = tcgetpgrp(0);
    return foreground != -1 && foreground == getpgrp();
}

// Bookkeeping of the position queries, under footer_mutex: queries whose
// reply did not come within the wait are counted, so that their replies,
// when they come later, are dropped instead of being taken as the answer to
// a later query. A count older than footer_late_reply_expiry_ms is
// forgotten (a terminal that never answers).
int late_replies = 0;
int64_t last_late_ms = 0;
int reply_wait_ms = footer_reply_timeout_ms;

// Bytes read from the terminal that may hold a reply, and the scan over them.
struct reply_buffer {
    char bytes[256];
    size_t length = 0;

    // Removes the first complete "\033[<row>;<col>R" with its preceding
    // bytes (typed keys, fragments) and stores it; false when none is complete.
    bool take_reply(int *row, int *column) {
        for (size_t i = 0; i + 1 < length; i++) {
            if (bytes[i] != '\033' || bytes[i + 1] != '[') continue;
            size_t j = i + 2;
            long values[2] = {0, 0};
            bool well_formed = true;
            for (int k = 0; k < 2 && well_formed; k++) {
                size_t digits = j;
                while (j < length && bytes[j] >= '0' && bytes[j] <= '9' && j - digits < 6)
                    values[k] = values[k] * 10 + (bytes[j++] - '0');
                if (j == length) return false;  // incomplete: wait for more
                well_formed = j > digits && bytes[j] == (k == 0 ? ';' : 'R');
                j++;
            }
            if (!well_formed) continue;
            *row = static_cast<int>(values[0]);
            *column = static_cast<int>(values[1]);
            memmove(bytes, bytes + j, length - j);
            length -= j;
            return true;
        }
        return false;
    }
    // Keeps room: drops everything before the last escape (or everything).
    void make_room() {
        if (length < sizeof bytes) return;
        size_t last = length;
        while (last > 0 && bytes[last - 1] != '\033') last--;
        size_t keep = last > 0 && length - (last - 1) < sizeof bytes ? length - (last - 1) : 0;
        memmove(bytes, bytes + length - keep, keep);
        length = keep;
    }
    // Reads what standard input holds, waiting up to wait_ms for the first
    // byte; false when nothing came.
    bool fill(int wait_ms) {
        make_room();
        pollfd p{0, POLLIN, 0};
        int ready;
        do ready = poll(&p, 1, wait_ms);
        while (ready < 0 && errno == EINTR);
        if (ready <= 0 || (p.revents & POLLIN) == 0) return false;
        ssize_t got;
        do got = read(0, bytes + length, sizeof bytes - length);
        while (got < 0 && errno == EINTR);
        if (got <= 0) return false;
        length += static_cast<size_t>(got);
        return true;
    }
};

// Reads and drops what is pending (late replies, typed keys), counting
// the late replies off.
void drop_pending_input(reply_buffer *in) {
    int row, column;
    while (in->fill(0)) {
        while (in->take_reply(&row, &column)) {
            if (late_replies > 0) late_replies--;
            reply_wait_ms = footer_slow_reply_timeout_ms;
        }
    }
    in->length = 0;
}

// Waits for the reply to the query just sent, skipping the late replies of
// earlier ones; true with the position when it came in time.
bool read_reply(reply_buffer *in, int *row, int *column) {
    int64_t deadline = ysys_monotonic_ms() + reply_wait_ms;
    for (;;) {
        while (in->take_reply(row, column)) {
            if (late_replies == 0) return true;
            late_replies--;
            reply_wait_ms = footer_slow_reply_timeout_ms;
        }
        int64_t left = deadline - ysys_monotonic_ms();
        if (left <= 0 || !in->fill(static_cast<int>(left))) break;
    }
    if (late_replies < 64) late_replies++;
    last_late_ms = ysys_monotonic_ms();
    return false;
}

}  // namespace

void footer_get_cursor_position(int *row, int *column) {
    *row = -1;
    *column = -1;
    if (footer_held_back.load() || !stdin_is_our_foreground_terminal()) return;

    // Should the process move to the background meanwhile, blocked job
    // control signals make the terminal calls fail instead of stopping it.
    sigset_t job_control, previous;
    sigemptyset(&job_control);
    sigaddset(&job_control, SIGTTOU);
    sigaddset(&job_control, SIGTTIN);
    pthread_sigmask(SIG_BLOCK, &job_control, &previous);

    termios saved;
    if (tcgetattr(0, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        tcsetattr(0, TCSANOW, &quiet);
        reply_buffer in;
        drop_pending_input(&in);
        if (late_replies > 0 && ysys_monotonic_ms() - last_late_ms > footer_late_reply_expiry_ms) late_replies = 0;
        fflush(stdout);
        ysys_write_all(footer_out_fd.load(std::memory_order_relaxed), "\033[6n", 4);
        int r = 0, c = 0;
        if (read_reply(&in, &r, &c)) {
            *row = r;
            *column = c;
        }
        // Handed back meanwhile: the modes are the user's again.
        if (!footer_held_back.load()) tcsetattr(0, TCSANOW, &saved);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void footer_drop_late_replies(int wait_ms) {
    pthread_once(&footer_once, footer_init);
    pthread_mutex_lock(&footer_mutex);
    if (stdin_is_our_foreground_terminal()) {
        reply_buffer in;
        int64_t deadline = ysys_monotonic_ms() + wait_ms;
        int row, column;
        while (late_replies > 0 && ysys_monotonic_ms() - last_late_ms <= footer_late_reply_expiry_ms) {
            int64_t left = deadline - ysys_monotonic_ms();
            if (left <= 0 || !in.fill(static_cast<int>(left))) break;
            while (in.take_reply(&row, &column))
                if (late_replies > 0) late_replies--;
        }
        tcflush(0, TCIFLUSH);  // keys typed during the run are not the shell's
    }
    late_replies = 0;
    pthread_mutex_unlock(&footer_mutex);
}

size_t footer_line(char *out, size_t size, footer_layout layout, const char *elapsed, const char *prefix,
                   const char *message, const char *suffix) {
    if (size == 0) return 0;
    int n;
    // A suffix's fields each begin with " - "; leading the line, the first
    // one goes without it.
    if (layout == footer_layout::progress && strncmp(suffix, " - ", 3) == 0)
        n = snprintf(out, size, "\r%s - %s - %s%s", suffix + 3, elapsed, prefix, message);
    else
        n = snprintf(out, size, "\r%s - %s%s%s", elapsed, prefix, message, suffix);
    return n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
}

size_t footer_fit(const char *text, unsigned int columns) {
    size_t length = strlen(text);
    size_t start = text[0] == '\r' ? 1 : 0;
    // Whole fields go from the right while the rest does not fit; the
    // first field stays (footer_compose cuts it when even it is too wide).
    while (length - start > columns) {
        size_t separator = std::string_view(text, length).rfind(" - ");
        if (separator == std::string_view::npos || separator < start) break;
        length = separator;
    }
    return length;
}

size_t footer_compose(char *out, size_t out_size, int rows, unsigned int columns, const char *text, int cursor_row,
                      int cursor_column) {
    if (out_size == 0) return 0;
    char move[64], restore[64];
    // An unknown position (-1) is kept by the terminal itself: saved before
    // the move (ESC 7) and restored after the line (ESC 8).
    const bool known = cursor_row >= 0 && cursor_column >= 0;
    int move_length = snprintf(move, sizeof move, "%s\033[%d;%dH", known ? "" : "\0337", rows, 0);
    int restore_length = known ? snprintf(restore, sizeof restore, "\033[%d;%dH", cursor_row, cursor_column)
                               : snprintf(restore, sizeof restore, "\0338");
    size_t room = out_size - 1;
    size_t length = std::min(room, static_cast<size_t>(move_length));
    memcpy(out, move, length);
    room -= length;

    // The line and up to spaces_length spaces after it, cut to columns + 1
    // bytes (the carriage return that starts the line is one of them) and to
    // what fits before the restore sequence.
    size_t text_length = footer_fit(text, columns);
    size_t keep = std::min(static_cast<uint64_t>(columns) + 1, static_cast<uint64_t>(text_length + spaces_length));
    size_t restore_room = std::min(room, static_cast<size_t>(restore_length));
    keep = std::min(keep, room - restore_room);
    size_t from_text = std::min(keep, text_length);
    memcpy(out + length, text, from_text);
    memset(out + length + from_text, ' ', keep - from_text);
    length += keep;
    memcpy(out + length, restore, restore_room);
    length += restore_room;
    out[length] = '\0';
    return length;
}

void _footer_set(int rows, unsigned int columns, const char *text, int cursor_row, int cursor_column) {
    char output[footer_output_size];
    size_t length = footer_compose(output, sizeof output, rows, columns, text, cursor_row, cursor_column);
    fflush(stdout);
    ysys_write_all(footer_out_fd.load(std::memory_order_relaxed), output, length);
}

namespace {

// Query, size request and drawing of one line; footer_mutex is held.
void draw_locked(const char *line) {
    int out = footer_out_fd.load(std::memory_order_relaxed);
    if (isatty(out) == 0) return;  // no footer and no query into a file or pipe
    if (footer_held_back.load()) return;
    int row = 0, column = 0;
    footer_get_cursor_position(&row, &column);
    if (footer_held_back.load()) return;  // handed back while the query waited
    unsigned int rows = 0, columns = 0;
    winsize size{};
    if (ioctl(out, TIOCGWINSZ, &size) == 0) {
        rows = size.ws_row;
        columns = size.ws_col;
    }
    _footer_set(static_cast<int>(rows), columns, line, row, column);
}

}  // namespace

void footer_draw(const char *line) {
    pthread_once(&footer_once, footer_init);
    pthread_mutex_lock(&footer_mutex);
    draw_locked(line);
    pthread_mutex_unlock(&footer_mutex);
}

void footer_printf(const char *format, ...) {
    pthread_once(&footer_once, footer_init);
    uint64_t elapsed = nsecs_between(footer_time_start, nsecs());

    char message[1024];
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(message, sizeof message, format, args);
#pragma GCC diagnostic pop
    va_end(args);

    char line[4096];
    char took[format_time_size];  // not a shared slot: the serving threads use those meanwhile
    footer_line(line, sizeof line, footer_line_layout, format_time_into(static_cast<int64_t>(elapsed), took),
                footer_prefix, message, footer_suffix);
    // With a sink the line is only handed on: footer_mutex may be held by
    // a drawing that waits for the terminal.
    footer_line_sink sink = footer_sink.load(std::memory_order_acquire);
    if (sink != nullptr) {
        sink(line);
        return;
    }
    pthread_mutex_lock(&footer_mutex);
    draw_locked(line);
    pthread_mutex_unlock(&footer_mutex);
}

void footer_show_lock_trace(const lock_trace &trace) {
    footer_printf(trace.taken ? "l:%s:%d (%lld)" : "u:%s:%d (%lld)", trace.function, trace.site,
                  static_cast<long long>(trace.count));
}

void footer_show_lock_traces() { traced_lock_hook.store(footer_show_lock_trace, std::memory_order_relaxed); }
