#include "generator/footer.h"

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

#include "ylib/core/yclock.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ytempc.h"

char footer_prefix[1024];
char footer_suffix[1024];
pthread_mutex_t footer_mutex;
uint64_t footer_time_start = 0;

namespace {

pthread_once_t footer_once = PTHREAD_ONCE_INIT;

void footer_init() {
    pthread_mutex_init(&footer_mutex, nullptr);
    footer_time_start = nsecs();
}

constexpr size_t spaces_length = 1023;

int64_t monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// True when touching standard input's terminal cannot stop the process:
// it is a terminal and we are in its foreground process group.
bool stdin_is_our_foreground_terminal() {
    if (isatty(0) == 0) return false;
    pid_t foreground = tcgetpgrp(0);
    return foreground != -1 && foreground == getpgrp();
}

// Reads the reply into text (at most size - 1 bytes, stopping after 'R'),
// waiting until the deadline at most.
void read_reply(char *text, size_t size) {
    size_t length = 0;
    int64_t deadline = monotonic_ms() + footer_reply_timeout_ms;
    while (length < size - 1) {
        int64_t left = deadline - monotonic_ms();
        if (left <= 0) break;
        pollfd p{0, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & POLLIN) == 0) break;
        char c;
        ssize_t got = read(0, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text[length++] = c;
        if (c == 'R') break;
    }
    text[length] = '\0';
}

}  // namespace

void footer_get_cursor_position(int *row, int *column) {
    *row = -1;
    *column = -1;
    if (!stdin_is_our_foreground_terminal()) return;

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
        yprint("\033[6n");
        fflush(stdout);
        char reply[32];
        read_reply(reply, sizeof reply);
        tcsetattr(0, TCSANOW, &saved);
        int r = 0, c = 0;
        if (sscanf(reply, "\033[%d;%dR", &r, &c) == 2) {
            *row = r;
            *column = c;
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

size_t footer_compose(char *out, size_t out_size, int rows, unsigned int columns, const char *text,
                      int cursor_row, int cursor_column) {
    if (out_size == 0) return 0;
    char move[64], restore[64];
    int move_length = snprintf(move, sizeof move, "\033[%d;%dH", rows, 0);
    int restore_length = snprintf(restore, sizeof restore, "\033[%u;%uH", static_cast<unsigned>(cursor_row),
                                  static_cast<unsigned>(cursor_column));
    size_t room = out_size - 1;
    size_t length = std::min(room, static_cast<size_t>(move_length));
    memcpy(out, move, length);
    room -= length;

    // The line with its padding, cut to columns + 1 bytes (the carriage
    // return that starts the line is one of them) and to what fits before
    // the restore sequence.
    size_t text_length = strlen(text);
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
    fwrite(output, 1, length, stdout);
    fflush(stdout);
}

void footer_printf(const char *format, ...) {
    pthread_once(&footer_once, footer_init);
    pthread_mutex_lock(&footer_mutex);
    uint64_t elapsed = nsecs() - footer_time_start;

    int row = 0, column = 0;
    footer_get_cursor_position(&row, &column);

    unsigned int rows = 0, columns = 0;
    winsize size{};
    if (ioctl(1, TIOCGWINSZ, &size) == -1) {
        perror("ioctl");
    } else {
        rows = size.ws_row;
        columns = size.ws_col;
    }

    char message[1024];
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vsnprintf(message, sizeof message, format, args);
#pragma GCC diagnostic pop
    va_end(args);

    char line[4096];
    snprintf(line, sizeof line, "\r%s - %s%s%s", format_time(static_cast<int64_t>(elapsed)), footer_prefix, message,
             footer_suffix);
    _footer_set(static_cast<int>(rows), columns, line, row, column);
    pthread_mutex_unlock(&footer_mutex);
}
