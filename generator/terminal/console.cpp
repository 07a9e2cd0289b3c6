#include "generator/terminal/console.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "generator/run/options.h"
#include "generator/terminal/footer.h"
#include "generator/terminal/grid_print.h"
#include "generator/terminal/progress.h"
#include "ylib/core/yclock.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ysys.h"
#include "ylib/core/ytempc.h"
#include "ylib/http/yhttp_server.h"

namespace {

// text: what was written to standard output (announcements above all);
// log: one log line; error: a message for standard error.
enum class item_kind { text, footer, log, error };

struct console_item {
    item_kind kind;
    std::string text;  // bytes for the terminal, or the footer line
};

// How a write to an output ended.
enum class write_result { done, failed, closed, abandoned };

// A footer line travels through the pipe framed as an application program
// command, "\033_F" line "\033\\", which nothing else in the output uses.
constexpr char footer_open[] = "\033_F";
constexpr char footer_close[] = "\033\\";
// Text waiting for a terminal that does not drain is kept up to this many
// bytes; beyond it the oldest text (server log lines) is dropped.
constexpr size_t text_backlog_bytes = 16u << 20;
// Log lines and messages for standard error waiting for an output that does
// not drain are kept up to this many bytes; later ones are dropped and
// counted, and the count is written once the output drains again.
constexpr size_t log_backlog_bytes = 256u << 10;
// How often a writer waiting for an output that does not drain looks up
// whether the console is closing, and an idle writer whether the reader of
// its pipe has gone, in milliseconds.
constexpr int writer_look_ms = 100;
struct console_state {
    std::mutex mutex;
    std::condition_variable wake;     // work queued, or stop asked
    std::condition_variable drained;  // the queue became empty with nothing in hand
    std::deque<console_item> queue;
    size_t footer_lines = 0;            // footer items in the queue
    size_t text_bytes = 0;              // bytes of text items in the queue
    size_t log_bytes = 0;               // bytes of log and error items in the queue
    uint64_t dropped_logs = 0;          // log lines and messages dropped, not yet reported
    uint64_t dropped_text = 0;          // bytes of text dropped, not yet reported
    int terminal_fd = -1;               // the real standard output, while standard output is the pipe
    bool out_terminal = false;          // it is a terminal (writes to it may wait)
    bool out_pipe = false;              // it is a pipe or socket (its reader may go)
    bool err_terminal = false;          // standard error is a terminal
    std::atomic<bool> abandon{false};   // the writer gives up an output that does not drain
    std::atomic<bool> closed{false};    // standard output's reader has gone
    void (*on_closed)() = nullptr;      // called once, on the writer thread, when it goes
    int pipe_fd = -1;                   // read end of standard output
    std::atomic<bool> relaying{false};  // footer lines go through the pipe
    std::thread relay;
    bool busy = false;  // the writer holds an item
    bool stopping = false;
    bool running = false;
    console_mode mode{false, true, true, true};
    std::thread writer;
};

console_state console;

// The terminal's modes as console_open found them, for the restores.
termios _console_saved_modes;
termios _console_quiet_modes;  // the run's modes: echo and canonical input off
volatile sig_atomic_t _console_modes_saved = 0;
volatile sig_atomic_t _console_footer_shown = 0;  // the footer is drawn on the bottom row
volatile sig_atomic_t _console_resets = 0;        // write the reset sequences on the way out
volatile sig_atomic_t _console_terminal_fd = 1;

// The grid without colour, each cell three characters wide (" 5 "). On a
// terminal the rows keep the last cell's blank (the bytes the screen has
// always had); elsewhere (a pipe, a file, --plain) no row ends in a blank.
void print_plain_grid(const grid &g, bool trailing_blank) {
    char text[9 * 28];
    size_t length = 0;
    for (int r = 0; r < 9; r++) {
        for (int c = 0; c < 9; c++) {
            int32_t v = g.cells[9 * r + c];
            text[length++] = ' ';
            text[length++] = v >= 0 && v <= 9 ? static_cast<char>('0' + v) : '?';
            if (c < 8 || trailing_blank) text[length++] = ' ';
        }
        text[length++] = '\n';
    }
    fwrite(text, 1, length, stdout);
}

// Writes to an output that is not a terminal without ever waiting for it
// for long: each piece of at most PIPE_BUF bytes goes out once poll says it
// fits (a pipe takes such a write whole), and between polls the writer
// looks whether it is to give up (the console closing, or the deadline
// passed: 0 for none).
write_result write_bounded(int fd, const char *data, size_t length, int64_t deadline_ms) {
    size_t at = 0;
    while (at < length) {
        pollfd p{fd, POLLOUT, 0};
        int ready = poll(&p, 1, writer_look_ms);
        if (ready < 0 && errno != EINTR) return write_result::failed;
        if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
            return (p.revents & POLLNVAL) != 0 ? write_result::failed : write_result::closed;
        if (ready <= 0 || (p.revents & POLLOUT) == 0) {
            if (console.abandon.load(std::memory_order_relaxed) ||
                (deadline_ms > 0 && ysys_monotonic_ms() >= deadline_ms))
                return write_result::abandoned;
            continue;
        }
        size_t piece = length - at < PIPE_BUF ? length - at : PIPE_BUF;
        ssize_t n = write(fd, data + at, piece);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno == EPIPE ? write_result::closed : write_result::failed;
        }
        at += static_cast<size_t>(n);
    }
    return write_result::done;
}

// True when fd is a pipe or socket whose reader has gone.
bool reader_gone(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLERR) != 0;
}

bool is_pipe_or_socket(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// Queue work; console.mutex held.
void queue_footer(std::string line) {
    if (!console.mode.footer || console.stopping) return;
    // While the terminal does not drain only the newest lines wait.
    if (console.footer_lines >= console_footer_backlog) {
        for (auto it = console.queue.begin(); it != console.queue.end(); ++it) {
            if (it->kind == item_kind::footer) {
                console.queue.erase(it);
                console.footer_lines--;
                break;
            }
        }
    }
    console.queue.push_back(console_item{item_kind::footer, std::move(line)});
    console.footer_lines++;
    console.wake.notify_one();
}

void queue_text(const char *data, size_t length) {
    if (length == 0) return;
    if (console.closed.load(std::memory_order_relaxed)) return;
    while (console.text_bytes + length > text_backlog_bytes) {
        auto it = console.queue.begin();
        while (it != console.queue.end() && it->kind != item_kind::text) ++it;
        if (it == console.queue.end()) break;
        console.text_bytes -= it->text.size();
        console.dropped_text += it->text.size();
        console.queue.erase(it);
    }
    if (!console.queue.empty() && console.queue.back().kind == item_kind::text)
        console.queue.back().text.append(data, length);
    else
        console.queue.push_back(console_item{item_kind::text, std::string(data, length)});
    console.text_bytes += length;
    console.wake.notify_one();
}

// A log line or a message for standard error; dropped (and counted) while
// the backlog is full or once standard output's reader has gone.
void queue_log(item_kind kind, const char *data, size_t length) {
    if (length == 0 || console.stopping) return;
    if (console.closed.load(std::memory_order_relaxed) && kind == item_kind::log) return;
    if (console.log_bytes + length > log_backlog_bytes) {
        console.dropped_logs++;
        return;
    }
    console.queue.push_back(console_item{kind, std::string(data, length)});
    console.log_bytes += length;
    console.wake.notify_one();
}

// After console_close: a late log line is dropped rather than written to
// an output that may not drain.
void log_discard(const char *, size_t) {}

void log_to_queue(const char *line, size_t length) {
    std::lock_guard<std::mutex> hold(console.mutex);
    queue_log(item_kind::log, line, length);
}

// The footer sink: through standard output, so the line keeps its place
// among everything else written there.
void footer_discard(const char *) {}

void footer_to_queue(const char *line) {
    if (!console.mode.footer) return;
    if (!console.relaying.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(console.mutex);
        queue_footer(line);
        return;
    }
    std::string framed = footer_open;
    for (const char *c = line; *c != '\0'; c++) framed.push_back(*c == '\033' ? '?' : *c);
    framed += footer_close;
    fflush(stdout);
    // One write: a pipe keeps writes of up to PIPE_BUF bytes whole.
    ysys_write_all(1, framed.data(), framed.size());
}

// Reads standard output's pipe until its write end is gone, splitting it
// into text and footer lines.
void relay_loop() {
    std::string pending;
    char chunk[8192];
    for (;;) {
        ssize_t got = read(console.pipe_fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        pending.append(chunk, static_cast<size_t>(got));
        std::lock_guard<std::mutex> hold(console.mutex);
        size_t at = 0;
        for (;;) {
            size_t open = pending.find(footer_open, at);
            if (open == std::string::npos) {
                // Keep a trailing escape: it may begin a frame.
                size_t keep = pending.size() > at && pending.back() == '\033' ? 1 : 0;
                if (pending.size() >= at + 2 && pending.compare(pending.size() - 2, 2, "\033_") == 0) keep = 2;
                queue_text(pending.data() + at, pending.size() - at - keep);
                at = pending.size() - keep;
                break;
            }
            queue_text(pending.data() + at, open - at);
            size_t close = pending.find(footer_close, open);
            if (close == std::string::npos) {
                at = open;
                break;
            }
            size_t from = open + sizeof footer_open - 1;
            queue_footer(pending.substr(from, close - from));
            at = close + sizeof footer_close - 1;
        }
        pending.erase(0, at);
    }
    std::lock_guard<std::mutex> hold(console.mutex);
    queue_text(pending.data(), pending.size());
}

// Writes to standard output (the real one) or standard error; a terminal
// is written to as it drains, anything else through write_bounded.
write_result write_output(bool to_error, const std::string &text) {
    int fd = to_error ? 2 : console.terminal_fd;
    if (to_error ? console.err_terminal : console.out_terminal) {
        ysys_written written = ysys_write_all(fd, text.data(), text.size());
        return written.bytes == text.size() ? write_result::done : write_result::failed;
    }
    return write_bounded(fd, text.data(), text.size(), 0);
}

// The reader of standard output has gone: nothing more is written there,
// and the run is told once.
void output_closed(std::unique_lock<std::mutex> &hold) {
    if (console.closed.exchange(true)) return;
    for (auto it = console.queue.begin(); it != console.queue.end();) {
        if (it->kind == item_kind::error) {
            ++it;
            continue;
        }
        if (it->kind == item_kind::footer) console.footer_lines--;
        if (it->kind == item_kind::text) console.text_bytes -= it->text.size();
        if (it->kind == item_kind::log) console.log_bytes -= it->text.size();
        it = console.queue.erase(it);
    }
    void (*handler)() = console.on_closed;
    hold.unlock();
    if (handler != nullptr) handler();
    hold.lock();
}

// The note on what was dropped while the output did not drain; empty when
// nothing was. console.mutex held.
std::string take_dropped_note() {
    std::string note;
    char line[200];
    if (console.dropped_text > 0) {
        snprintf(line, sizeof line,
                 "%s: %llu bytes of output dropped: standard output did not drain (the journal has every best)\n",
                 generator_program, static_cast<unsigned long long>(console.dropped_text));
        note += line;
        console.dropped_text = 0;
    }
    if (console.dropped_logs > 0) {
        snprintf(line, sizeof line, "%s: %llu log lines dropped: the output did not drain\n", generator_program,
                 static_cast<unsigned long long>(console.dropped_logs));
        note += line;
        console.dropped_logs = 0;
    }
    return note;
}

void writer_loop() {
    std::unique_lock<std::mutex> hold(console.mutex);
    for (;;) {
        bool woken = console.wake.wait_for(hold, std::chrono::milliseconds(writer_look_ms),
                                           [] { return !console.queue.empty() || console.stopping; });
        if (!woken) {
            // Idle: a pipe whose reader has gone stops the run now, not at
            // the next best.
            if (console.out_pipe && !console.closed.load(std::memory_order_relaxed) &&
                reader_gone(console.terminal_fd))
                output_closed(hold);
            continue;
        }
        if (console.queue.empty()) break;
        console_item item = std::move(console.queue.front());
        console.queue.pop_front();
        if (item.kind == item_kind::footer) console.footer_lines--;
        if (item.kind == item_kind::text) console.text_bytes -= item.text.size();
        if (item.kind == item_kind::log || item.kind == item_kind::error) console.log_bytes -= item.text.size();
        std::string note = item.kind == item_kind::footer ? std::string() : take_dropped_note();
        console.busy = true;
        hold.unlock();
        write_result result = write_result::done;
        if (!note.empty()) result = write_output(false, note);
        if (result == write_result::done || result == write_result::failed) {
            switch (item.kind) {
            case item_kind::footer: footer_draw(item.text.c_str()); break;
            case item_kind::text:
            case item_kind::log: result = write_output(false, item.text); break;
            case item_kind::error: (void)write_output(true, item.text); break;
            }
        }
        hold.lock();
        console.busy = false;
        if (result == write_result::closed) output_closed(hold);
        if (console.queue.empty()) console.drained.notify_all();
    }
    console.drained.notify_all();
}

// Async-signal-safe: erases the bottom row (the footer) and puts the cursor
// back where it was.
void clear_footer_row(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) return;
    char text[32] = "\0337\033[";
    size_t length = strlen(text);
    char digits[8];
    size_t count = 0;
    for (unsigned row = size.ws_row; row > 0 && count < sizeof digits; row /= 10)
        digits[count++] = static_cast<char>('0' + row % 10);
    while (count > 0) text[length++] = digits[--count];
    static constexpr char tail[] = ";1H\033[2K\0338";
    memcpy(text + length, tail, sizeof tail - 1);
    length += sizeof tail - 1;
    (void)!write(fd, text, length);
}

}  // namespace

console_mode console_mode_for(bool plain, bool quiet, bool no_color) {
    bool terminal = isatty(1) != 0;
    return console_mode{terminal && !plain && !quiet, !no_color && !plain, !plain, !quiet};
}

const char *console_proper_line(const best_entry &best) {
    if (best.solutions == 1)
        return best.minimal ? "Proper puzzle (one solution, minimal)" : "Proper puzzle (one solution, not minimal)";
    if (best.solutions >= 2) return "Not a proper puzzle: two or more solutions";
    return nullptr;
}

void console_print_best(const best_entry &best, const console_mode &mode, const char *resumed_from) {
    if (!mode.announce) return;
    if (mode.clear) {
        yprint("\r\n");
        if (mode.color)
            print_grid(best.puzzle, true);
        else {
            yprint("%s", "\033[2J\033[H");
            print_plain_grid(best.puzzle, true);
        }
    } else {
        print_plain_grid(best.puzzle, false);
    }
    yprint("\n");
    if (mode.color)
        print_grid(best.solution, false);
    else
        print_plain_grid(best.solution, mode.clear);
    if (best.resumed) {
        char found[progress_utc_size];
        progress_utc_text(static_cast<int64_t>(best.found), found, sizeof found);
        yprint("Resumed from %s: best found %s\n", resumed_from != nullptr ? resumed_from : "the journal", found);
    } else {
        char took[format_time_size];  // not a shared slot: the serving threads use those meanwhile
        yprint("Thread %d is done (%s)\n", best.worker,
               format_time_into(static_cast<int64_t>(best.duration_ns), took));
    }
    yprint("Complexity: %llu\n", static_cast<unsigned long long>(best.complexity));
    if (best.score_isomorphs != 0)
        yprint("Score: %llu (the median of %u isomorphs, seed %llu)\n", static_cast<unsigned long long>(best.score),
               static_cast<unsigned>(best.score_isomorphs), static_cast<unsigned long long>(best.score_seed));
    yprint("Initial values: %d\n", best.givens);
    if (const char *proper = console_proper_line(best); proper != nullptr) {
        if (mode.color)
            yprint("%s%s\033[0m\n", best.solutions == 1 ? "\033[32m" : "\033[33m", proper);
        else
            yprint("%s\n", proper);
    }
    if (!mode.clear) yprint("\n");
    fflush(stdout);
}

void console_open(const console_mode &mode) {
    {
        std::lock_guard<std::mutex> hold(console.mutex);
        if (console.running) return;
        console.mode = mode;
        console.stopping = false;
        console.running = true;
    }
    if (mode.footer && isatty(0) != 0 && tcgetpgrp(0) == getpgrp() && tcgetattr(0, &_console_saved_modes) == 0) {
        _console_modes_saved = 1;
        termios quiet = _console_saved_modes;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        quiet.c_cc[VMIN] = 1;
        quiet.c_cc[VTIME] = 0;
        _console_quiet_modes = quiet;
        tcsetattr(0, TCSANOW, &quiet);
    }
    _console_resets = isatty(1) != 0 && mode.clear ? 1 : 0;
    _console_footer_shown = isatty(1) != 0 && mode.footer ? 1 : 0;
    // Standard output becomes a pipe that the relay empties into the queue
    // at once, so no thread ever waits for the terminal, pipe or file behind
    // it; the writer thread alone writes there.
    int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    int ends[2];
    if (out >= 0 && pipe2(ends, O_CLOEXEC) == 0) {
        fflush(stdout);
        dup2(ends[1], 1);
        close(ends[1]);
        console.terminal_fd = out;
        console.out_terminal = isatty(out) != 0;
        console.out_pipe = is_pipe_or_socket(out);
        console.err_terminal = isatty(2) != 0;
        console.abandon.store(false);
        console.closed.store(false);
        if (console.out_terminal) _console_terminal_fd = out;
        console.pipe_fd = ends[0];
        if (console.out_terminal) footer_out_fd.store(out, std::memory_order_relaxed);
        console.relaying.store(true, std::memory_order_release);
        console.relay = std::thread(relay_loop);
    } else if (out >= 0) {
        close(out);
    }
    console.writer = std::thread(writer_loop);
    footer_sink.store(footer_to_queue, std::memory_order_release);
    if (console.pipe_fd >= 0) yhttp_log_sink.store(log_to_queue, std::memory_order_release);
}

void console_set_closed_handler(void (*handler)()) {
    std::lock_guard<std::mutex> hold(console.mutex);
    console.on_closed = handler;
}

void console_post_error(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n <= 0) return;
    size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    {
        std::lock_guard<std::mutex> hold(console.mutex);
        if (console.running && console.pipe_fd >= 0 && !console.stopping) {
            queue_log(item_kind::error, text, length);
            return;
        }
    }
    fwrite(text, 1, length, stderr);
}

void console_post_progress(const char *line, size_t length) {
    {
        std::lock_guard<std::mutex> hold(console.mutex);
        if (console.running && console.pipe_fd >= 0) {
            queue_log(item_kind::log, line, length);
            return;
        }
    }
    fwrite(line, 1, length, stdout);
    fflush(stdout);
}

bool console_write_final(const char *text, size_t length, int wait_ms) {
    fflush(stdout);
    std::string note;
    {
        std::lock_guard<std::mutex> hold(console.mutex);
        if (!console.closed.load(std::memory_order_relaxed)) note = take_dropped_note();
    }
    if (!note.empty()) {
        note += std::string(text, length);
        text = note.data();
        length = note.size();
    }
    if (isatty(1) != 0) return ysys_write_all(1, text, length).bytes == length;
    return write_bounded(1, text, length, ysys_monotonic_ms() + wait_ms) == write_result::done;
}

void console_post_best(const best_entry &best, const char *resumed_from) {
    console_mode mode;
    {
        std::lock_guard<std::mutex> hold(console.mutex);
        mode = console.mode;
    }
    // Standard output is the console's pipe (or not a terminal at all), so
    // this never waits for a terminal.
    console_print_best(best, mode, resumed_from);
}

bool console_close(int wait_ms) {
    {
        std::lock_guard<std::mutex> hold(console.mutex);
        if (!console.running) return true;
    }
    // From here on footer lines are dropped: the run is over, and a line
    // drawn now would land after the summary.
    footer_sink.store(footer_discard, std::memory_order_release);
    fflush(stdout);
    bool terminal = console.out_terminal || console.pipe_fd < 0;
    if (console.pipe_fd >= 0) {
        // Standard output goes back to where it was; the relay reads what
        // the pipe still holds and ends.
        dup2(console.terminal_fd, 1);
        console.relay.join();
        close(console.pipe_fd);
        console.pipe_fd = -1;
    }
    bool drained = true;
    {
        std::unique_lock<std::mutex> hold(console.mutex);
        drained = console.drained.wait_for(hold, std::chrono::milliseconds(wait_ms),
                                           [] { return console.queue.empty() && !console.busy; });
        console.stopping = true;
        // What could not be written is counted, for the note before the
        // summary.
        for (const console_item &item : console.queue) {
            if (item.kind == item_kind::text) console.dropped_text += item.text.size();
            if (item.kind == item_kind::log || item.kind == item_kind::error) console.dropped_logs++;
        }
        console.queue.clear();
        console.footer_lines = 0;
        console.text_bytes = 0;
        console.log_bytes = 0;
        console.wake.notify_one();
    }
    // A writer blocked on a pipe or file that does not drain gives up within
    // writer_look_ms; one blocked on a terminal is left behind.
    console.abandon.store(true);
    if (drained || !terminal)
        console.writer.join();
    else
        console.writer.detach();  // blocked on a terminal that does not drain
    if (yhttp_log_sink.load(std::memory_order_acquire) == log_to_queue)
        yhttp_log_sink.store(log_discard, std::memory_order_release);
    footer_out_fd.store(1, std::memory_order_relaxed);
    bool footer = console.mode.footer;
    {
        std::lock_guard<std::mutex> hold(console.mutex);
        console.running = false;
    }
    if (drained && footer) {
        // Below the footer, which stays on the bottom row.
        winsize size{};
        if (ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 0) printf("\033[%u;1H\n", size.ws_row);
    }
    if (drained && _console_resets != 0) fputs("\033[0m\033[?25h", stdout);
    fflush(stdout);
    _console_footer_shown = 0;  // from here on it stays, above the summary
    if (_console_modes_saved != 0) {
        footer_drop_late_replies(1000);  // a late reply would be echoed once echo is back
        tcsetattr(0, TCSANOW, &_console_saved_modes);
        _console_modes_saved = 0;
    }
    return drained;
}

void console_restore_from_signal() {
    footer_held_back.store(true);
    // A footer draw on another thread that looked at footer_held_back just
    // before it was set may still be writing its line: a short pause (a
    // draw takes microseconds) lets it end, so the row is cleared after it.
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (_console_modes_saved != 0) tcsetattr(0, TCSANOW, &_console_saved_modes);
    if (_console_footer_shown != 0) clear_footer_row(_console_terminal_fd);
    if (_console_resets != 0) {
        static constexpr char reset[] = "\033[0m\033[?25h\r\n";
        (void)!write(_console_terminal_fd, reset, sizeof reset - 1);
    }
}

void console_retake_from_signal() {
    if (_console_modes_saved != 0 && tcgetpgrp(0) == getpgrp()) tcsetattr(0, TCSANOW, &_console_quiet_modes);
    footer_held_back.store(false);
}
