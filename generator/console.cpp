#include "generator/console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "generator/footer.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ytempc.h"

namespace {

struct console_item {
    bool is_best;
    std::string footer_line;  // when not is_best
    best_entry best;          // when is_best
};

struct console_state {
    std::mutex mutex;
    std::condition_variable wake;     // work queued, or stop asked
    std::condition_variable drained;  // the queue became empty with nothing in hand
    std::deque<console_item> queue;
    size_t footer_lines = 0;  // footer items in the queue
    bool busy = false;        // the writer holds an item
    bool stopping = false;
    bool running = false;
    console_mode mode{false, true, true, true};
    std::thread writer;
};

console_state console;

// The terminal's modes as console_open found them, for the restores.
termios _console_saved_modes;
volatile sig_atomic_t _console_modes_saved = 0;
volatile sig_atomic_t _console_resets = 0;  // write the reset sequences on the way out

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

void footer_to_queue(const char *line) {
    std::lock_guard<std::mutex> hold(console.mutex);
    if (!console.mode.footer || console.stopping) return;
    // While the terminal does not drain only the newest lines wait.
    if (console.footer_lines >= console_footer_backlog) {
        for (auto it = console.queue.begin(); it != console.queue.end(); ++it) {
            if (!it->is_best) {
                console.queue.erase(it);
                console.footer_lines--;
                break;
            }
        }
    }
    console.queue.push_back(console_item{false, line, best_entry{}});
    console.footer_lines++;
    console.wake.notify_one();
}

void writer_loop() {
    std::unique_lock<std::mutex> hold(console.mutex);
    for (;;) {
        console.wake.wait(hold, [] { return !console.queue.empty() || console.stopping; });
        if (console.queue.empty()) break;
        console_item item = std::move(console.queue.front());
        console.queue.pop_front();
        if (!item.is_best) console.footer_lines--;
        console.busy = true;
        console_mode mode = console.mode;
        hold.unlock();
        if (item.is_best)
            console_print_best(item.best, mode);
        else
            footer_draw(item.footer_line.c_str());
        hold.lock();
        console.busy = false;
        if (console.queue.empty()) console.drained.notify_all();
    }
    console.drained.notify_all();
}

}  // namespace

console_mode console_mode_for(bool plain, bool quiet, bool no_color) {
    bool terminal = isatty(1) != 0;
    return console_mode{terminal && !plain && !quiet, !no_color && !plain, !plain, !quiet};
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
        tcsetattr(0, TCSANOW, &quiet);
    }
    _console_resets = isatty(1) != 0 && mode.clear ? 1 : 0;
    console.writer = std::thread(writer_loop);
    footer_sink.store(footer_to_queue, std::memory_order_release);
}

void console_post_best(const best_entry &best) {
    std::unique_lock<std::mutex> hold(console.mutex);
    if (!console.running) {
        console_mode mode = console.mode;
        hold.unlock();
        console_print_best(best, mode);
        return;
    }
    console.queue.push_back(console_item{true, std::string(), best});
    console.wake.notify_one();
}

bool console_close(int wait_ms) {
    bool drained = true;
    {
        std::unique_lock<std::mutex> hold(console.mutex);
        if (!console.running) return true;
        drained = console.drained.wait_for(hold, std::chrono::milliseconds(wait_ms),
                                           [] { return console.queue.empty() && !console.busy; });
        console.stopping = true;
        console.queue.clear();
        console.footer_lines = 0;
        console.wake.notify_one();
    }
    footer_sink.store(nullptr, std::memory_order_release);
    if (drained)
        console.writer.join();
    else
        console.writer.detach();  // blocked on a terminal that does not drain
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
    if (_console_resets != 0) fputs("\033[0m\033[?25h", stdout);
    fflush(stdout);
    if (_console_modes_saved != 0) {
        tcsetattr(0, TCSANOW, &_console_saved_modes);
        _console_modes_saved = 0;
    }
    return drained;
}

void console_restore_from_signal() {
    if (_console_modes_saved != 0) tcsetattr(0, TCSANOW, &_console_saved_modes);
    if (_console_resets != 0) {
        static constexpr char reset[] = "\033[0m\033[?25h\r\n";
        (void)!write(1, reset, sizeof reset - 1);
    }
}
