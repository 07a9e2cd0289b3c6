// sudoku-generator: searches, on every online processor and for as long as it
// runs, for Sudoku puzzles that are hard for its own counting solver. Without
// options it runs for 13371337 seconds and serves its status on port 9999;
// see options.h (and the manual page) for what can be changed.
//
// Stopping: the first SIGINT or SIGTERM ends the run before the next tick;
// main then stops the workers, restores the terminal, closes the journal
// (every line was already on disk), prints a summary and exits with 128 +
// the signal's number. The handlers only store the signal and write a byte
// to a pipe that the tick's sleep waits on; a second signal restores the
// terminal's modes and exits at once.

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "generator/console.h"
#include "generator/footer.h"
#include "generator/journal.h"
#include "generator/monitor.h"
#include "generator/options.h"
#include "generator/status.h"
#include "generator/status_server.h"
#include "generator/supervisor.h"
#include "ylib/core/yclock.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ysys.h"
#include "ylib/core/ytempc.h"
#include "ylib/http/yhttp_server.h"
#include "ylib/json/yjson.h"

namespace {

// The supervisor's tick: one second, in milliseconds.
constexpr int tick_ms = 1000;
// How long the end of a run waits for the workers, and then for the console,
// to finish.
constexpr int stop_wait_ms = 2000;
// The longest text option escaped for the monitor (up to six bytes for each
// byte, two quotes and the end); a longer one could never fit its value
// size, and an escaped one that still does not fit is refused there.
constexpr size_t longest_text_option = monitor_option_value_size - 1;

int stop_pipe[2] = {-1, -1};

void on_stop_signal(int signal_number) {
    int saved = errno;
    if (supervisor_stop_signal.exchange(signal_number) != 0) {
        console_restore_from_signal();
        _exit(128 + signal_number);
    }
    char byte = 1;
    (void)!write(stop_pipe[1], &byte, 1);
    errno = saved;
}

void install_stop_handlers() {
    if (pipe(stop_pipe) != 0) {
        perror("pipe");
        exit(1);
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// The tick's sleep: one second, cut short by a stop signal (its handler
// writes to the stop pipe, whichever thread it interrupts).
void sleep_until_tick_or_stop() {
    if (supervisor_stop_signal.load() != 0) return;
    pollfd p{stop_pipe[0], POLLIN, 0};
    (void)ysys_poll_until(&p, 1, static_cast<int64_t>(nsecs()) + int64_t{tick_ms} * 1000000);
}

void print_summary(uint64_t run_ns, uint64_t best, const generator_options &options, uint64_t initial_best) {
    uint64_t steps = 0, solved = 0, longest = 0;
    get_totals(serve_arguments.workers, serve_arguments.worker_count, &steps, &solved, &longest);
    double seconds = static_cast<double>(run_ns) / 1e9;
    uint64_t per_second = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(steps) / seconds) : 0;
    printf("Run time: %s\n", format_time(static_cast<int64_t>(run_ns)));
    printf("Attempts: %s\n", yformat_number(static_cast<int64_t>(solved)));
    if (options.skip_unsolvable)
        printf("Skipped: %s\n", yformat_number(static_cast<int64_t>(thread_data_skipped_total(
                                    serve_arguments.workers, serve_arguments.worker_count))));
    printf("Steps: %s\n", yformat_number(static_cast<int64_t>(steps)));
    printf("Steps per second: %s\n", yformat_number(static_cast<int64_t>(per_second)));
    if (best > initial_best || options.resume)
        printf("Best complexity: %llu\n", static_cast<unsigned long long>(best));
    else
        printf("Best complexity: none above the threshold %llu\n", static_cast<unsigned long long>(initial_best));
    printf("Journal: %s\n", options.journal_enabled ? options.journal : "(none)");
    fflush(stdout);
}

// The version and the options in force, for /api/status and /metrics. A
// text option too long for the monitor (a journal path of 256 bytes or more
// after escaping) is left out.
void publish_options(const generator_options &options, uint32_t workers) {
    monitor_set_version(generator_version);
    char number[32];
    auto set_number = [&number](const char *name, unsigned long long value) {
        snprintf(number, sizeof number, "%llu", value);
        (void)monitor_set_option(name, number);
    };
    auto set_flag = [](const char *name, bool value) { (void)monitor_set_option(name, value ? "true" : "false"); };
    auto set_text = [](const char *name, const char *value) {
        if (value == nullptr) {
            (void)monitor_set_option(name, "null");
            return;
        }
        size_t length = strlen(value);
        if (length > longest_text_option) return;
        char escaped[6 * longest_text_option + 3];
        escaped[0] = '"';
        yjson_escape(value, escaped + 1);
        size_t end = strlen(escaped);
        escaped[end] = '"';
        escaped[end + 1] = '\0';
        (void)monitor_set_option(name, escaped);
    };
    set_number("workers", workers);
    set_number("port", options.port);
    set_text("listen", options.listen);
    set_number("threshold", options.threshold);
    set_number("duration_seconds", options.duration_ticks);
    set_text("journal", options.journal_enabled ? options.journal : nullptr);
    set_flag("resume", options.resume);
    set_flag("plain", options.plain);
    set_flag("quiet", options.quiet);
    set_flag("no_color", options.no_color);
    set_flag("skip_unsolvable", options.skip_unsolvable);
    set_flag("unique", options.unique);
    set_text("search", options.climb ? "climb" : "random");
    set_text("evaluator", options.evaluator == solver_evaluator::memo ? "memo" : "walk");
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IONBF, 0);
    generator_options options;
    switch (options_parse(&options, argc, argv)) {
    case options_result::help: options_usage(stdout); return 0;
    case options_result::version: printf("%s %s\n", generator_program, generator_version); return 0;
    case options_result::error: return 2;
    case options_result::run: break;
    }
    in_addr address{};
    if (inet_pton(AF_INET, options.listen, &address) != 1) {
        fprintf(stderr, "%s: invalid listen address '%s' (an IPv4 address such as 127.0.0.1)\nTry '%s --help'.\n",
                generator_program, options.listen, generator_program);
        return 2;
    }
    if (options.no_color) yprint_disable_colors();

    // Time and process id: runs started in the same second search apart.
    srand(static_cast<unsigned>(time(nullptr)) ^ static_cast<unsigned>(getpid()) << 16);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1) cores = 1;
    uint32_t workers = options.workers != 0 ? options.workers : generator_default_workers(cores);
    snprintf(footer_prefix, sizeof footer_prefix, "Cores: %d - Threads: %d - ", static_cast<int>(cores),
             static_cast<int>(workers));

    // The winner to start from, before anything is opened for writing.
    best_entry resumed{};
    bool have_resumed = false;
    uint64_t threshold = options.threshold;
    if (options.resume) {
        int skipped = 0;
        switch (journal_read_best(options.journal, &resumed, &skipped)) {
        case journal_read_status::found:
            have_resumed = true;
            if (resumed.complexity > threshold) threshold = resumed.complexity;
            break;
        case journal_read_status::missing:
            fprintf(stderr, "%s: note: no journal %s yet; starting fresh\n", generator_program, options.journal);
            break;
        case journal_read_status::empty:
            fprintf(stderr, "%s: note: the journal %s holds no entry; starting fresh\n", generator_program,
                    options.journal);
            break;
        case journal_read_status::unreadable:
            fprintf(stderr, "%s: cannot read the journal %s: %s\n", generator_program, options.journal,
                    strerror(errno));
            return 1;
        }
    }
    int journal_fd = -1;
    if (options.journal_enabled) {
        journal_fd = journal_open(options.journal);
        if (journal_fd < 0) {
            fprintf(stderr,
                    "%s: cannot open the journal %s: %s\nChoose another file with --journal FILE, or run with --no-journal.\n",
                    generator_program, options.journal, strerror(errno));
            return 1;
        }
    }

    int listen_fd = -1;
    if (options.port != 0) {
        listen_fd = yhttp_listen(options.listen, options.port, status_server_backlog);
        if (listen_fd < 0) {
            int error = errno;
            yprint("Binding error\n");
            fprintf(stderr,
                    "%s: cannot listen on %s:%u: %s\nChoose another port with --port N (0 runs no status server).\n",
                    generator_program, options.listen, static_cast<unsigned>(options.port), strerror(error));
            return 1;
        }
    }

    publish_options(options, workers);
    install_stop_handlers();
    console_mode mode = console_mode_for(options.plain, options.quiet, options.no_color);
    console_open(mode);
    if (have_resumed) {
        if (mode.announce) printf("Resumed from %s\n", options.journal);
        console_post_best(resumed);
    }

    generate_options run{.worker_count = workers,
                         .tick_count = static_cast<uint32_t>(options.duration_ticks),
                         .initial_threshold = threshold,
                         .serve = listen_fd >= 0,
                         .listen_fd = listen_fd,
                         .port = static_cast<int32_t>(options.port),
                         .start_worker = nullptr,
                         .sleep_tick = sleep_until_tick_or_stop,
                         .workers = nullptr,
                         .journal_fd = journal_fd,
                         .journal_path = options.journal,
                         .resumed = have_resumed ? &resumed : nullptr,
                         .server_logging = options.no_color || options.quiet ? status_server_logging_off
                                                                             : status_server_logging_on,
                         .skip_unsolvable = options.skip_unsolvable,
                         .unique = options.unique,
                         .climb = options.climb,
                         .evaluator = options.evaluator,
                         .memo_bytes = options.memo_mib << 20};
    uint64_t started = nsecs();
    uint64_t best = generate_games_with(&run);
    uint64_t run_ns = nsecs_between(started, nsecs());
    // A worker ends at its next attempt; one deep in a long solve is left
    // to the end of the process.
    supervisor_reap(serve_arguments.workers, serve_arguments.worker_count, stop_wait_ms);

    console_close(stop_wait_ms);
    if (journal_fd >= 0) {
        fsync(journal_fd);
        close(journal_fd);
    }
    print_summary(run_ns, best, options, threshold);
    int signal_number = supervisor_stop_signal.load();
    exit(signal_number != 0 ? 128 + signal_number : 0);
}
