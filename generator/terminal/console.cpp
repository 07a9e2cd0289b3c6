#include "generator/terminal/console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "generator/terminal/footer.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ysys.h"
#include "ylib/core/ytempc.h"

namespace {

enum class item_kind { text, footer };

struct console_item {
    item_kind kind;
    std::string text;  // bytes for the terminal, or the footer line
};

// A footer line travels through the pipe framed as an application program
// command, "\033_F" line "\033\\", which nothing else in the output uses.
constexpr char footer_open[] = "\033_F";
constexpr char footer_close[] = "\033\\";
// Text waiting for a terminal that does not drain is kept up to this many
// bytes; beyond it the oldest text (server log lines) is dropped.
constexpr size_t text_backlog_bytes = 16u << 20;

struct console_state {
    std::mutex mutex;
    std::condition_variable wake;     // work queued, or stop asked
    std::condition_variable drained;  // the queue became empty with nothing in hand
    std::deque<console_item> queue;
    size_t footer_lines = 0;            // footer items in the queue
    size_t text_bytes = 0;              // bytes of text items in the queue
    int terminal_fd = -1;               // the terminal, while standard output is the pipe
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

void print_plain_grid(const grid &g) {
    char text[9 * 28];
    size_t length = 0;
    for (int r = 0; r < 9; r++) {
        for (int c = 0; c < 9; c++) {
            int32_t v = g.cells[9 * r + c];
            text[length++] = ' ';
            text[length++] = v >= 0 && v <= 9 ? static_cast<char>('0' + v) : '?';
            text[length++] = ' ';
        }
        text[length++] = '\n';
    }
    fwrite(text, 1, length, stdout);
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
    while (console.text_bytes + length > text_backlog_bytes) {
        auto it = console.queue.begin();
        while (it != console.queue.end() && it->kind != item_kind::text) ++it;
        if (it == console.queue.end()) break;
        console.text_bytes -= it->text.size();
        console.queue.erase(it);
    }
    if (!console.queue.empty() && console.queue.back().kind == item_kind::text)
        console.queue.back().text.append(data, length);
    else
        console.queue.push_back(console_item{item_kind::text, std::string(data, length)});
    console.text_bytes += length;
    console.wake.notify_one();
}

// The footer sink: through standard output, so the line keeps its place
// among everything else written there.
void footer_discard(const char *) {}

void footer_to_queue(const char *line) {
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

void write_terminal(const std::string &text) { ysys_write_all(console.terminal_fd, text.data(), text.size()); }

void writer_loop() {
    std::unique_lock<std::mutex> hold(console.mutex);
    for (;;) {
        console.wake.wait(hold, [] { return !console.queue.empty() || console.stopping; });
        if (console.queue.empty()) break;
        console_item item = std::move(console.queue.front());
        console.queue.pop_front();
        if (item.kind == item_kind::footer) console.footer_lines--;
        if (item.kind == item_kind::text) console.text_bytes -= item.text.size();
        console.busy = true;
        hold.unlock();
        switch (item.kind) {
        case item_kind::footer: footer_draw(item.text.c_str()); break;
        case item_kind::text: write_terminal(item.text); break;
        }
        hold.lock();
        console.busy = false;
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

void console_print_best(const best_entry &best, const console_mode &mode) {
    if (!mode.announce) return;
    if (mode.clear) {
        yprint("\r\n");
        if (mode.color)
            print_grid(best.puzzle, true);
        else {
            yprint("%s", "\033[2J\033[H");
            print_plain_grid(best.puzzle);
        }
    } else {
        print_plain_grid(best.puzzle);
    }
    yprint("\n");
    if (mode.color)
        print_grid(best.solution, false);
    else
        print_plain_grid(best.solution);
    yprint("Thread %d is done (%s)\n", best.worker, format_time(static_cast<int64_t>(best.duration_ns)));
    yprint("Complexity: %llu\n", static_cast<unsigned long long>(best.complexity));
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
    if (isatty(1) != 0) {
        // Standard output becomes a pipe that the relay empties into the
        // queue at once, so no thread ever waits for the terminal.
        int terminal = fcntl(1, F_DUPFD_CLOEXEC, 3);
        int ends[2];
        if (terminal >= 0 && pipe2(ends, O_CLOEXEC) == 0) {
            fflush(stdout);
            dup2(ends[1], 1);
            close(ends[1]);
            console.terminal_fd = terminal;
            _console_terminal_fd = terminal;
            console.pipe_fd = ends[0];
            footer_out_fd.store(terminal, std::memory_order_relaxed);
            console.relaying.store(true, std::memory_order_release);
            console.relay = std::thread(relay_loop);
        } else if (terminal >= 0) {
            close(terminal);
        }
    }
    console.writer = std::thread(writer_loop);
    footer_sink.store(footer_to_queue, std::memory_order_release);
}

void console_post_best(const best_entry &best) {
    console_mode mode;
    {
        std::lock_guard<std::mutex> hold(console.mutex);
        mode = console.mode;
    }
    // Standard output is the console's pipe (or not a terminal at all), so
    // this never waits for a terminal.
    console_print_best(best, mode);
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
    if (console.pipe_fd >= 0) {
        // Standard output goes back to the terminal; the relay reads what the
        // pipe still holds and ends.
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
        console.queue.clear();
        console.footer_lines = 0;
        console.text_bytes = 0;
        console.wake.notify_one();
    }
    if (drained)
        console.writer.join();
    else
        console.writer.detach();  // blocked on a terminal that does not drain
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
