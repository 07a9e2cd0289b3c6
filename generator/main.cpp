// sudoku-generator: searches, on every processor it may use and for as long as it
// runs, for Sudoku puzzles that are hard for its own counting solver. Without
// options it runs for 13371337 seconds and serves its status on port 9999;
// see options.h (and the manual page) for what can be changed.
//
// Stopping: the first SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGUSR1 ends the
// run before the next tick; main then stops the workers, lets the journal
// thread finish, stops the status server, restores the terminal, closes the
// journal (every line was already on disk), prints a summary and exits with
// 128 + the signal's number. The handlers only store the signal and write a
// byte to a pipe that the supervisor's sleep waits on; a second signal
// restores the terminal's modes, erases the footer and exits at once. A
// standard output whose reader has gone (`| head -1`) stops the run the same
// way, as SIGPIPE would: exit 141.
// Job control: SIGTSTP (Ctrl-Z) hands the terminal back and stops the
// process; SIGCONT takes the terminal again, and the next tick redraws the
// footer.

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "generator/engine/proper.h"
#include "generator/engine/rating.h"
#include "generator/terminal/console.h"
#include "generator/terminal/footer.h"
#include "generator/run/journal.h"
#include "generator/web/monitor.h"
#include "generator/run/options.h"
#include "generator/run/rate.h"
#include "generator/web/routes.h"
#include "generator/web/status.h"
#include "ylib/http/yhttp_event_server.h"
#include "generator/supervisor.h"
#include "generator/terminal/progress.h"
#include "ylib/core/yclock.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ysys.h"
#include "ylib/core/ytempc.h"
#include "ylib/core/yutf8.h"
#include "ylib/http/yhttp_server.h"
#include "ylib/json/yjson.h"

namespace {

// How long the end of a run waits for the workers to end: a solve obeys the
// stop within a publishing interval of its steps, so only a hang waits this
// long. Then how long it waits for the status server to finish.
constexpr int worker_wait_ms = 10000;
constexpr int server_wait_ms = 2000;
// How long it waits for an output that does not drain: the console's queue,
// then the summary.
constexpr int console_wait_ms = 1000;
constexpr int summary_wait_ms = 1000;
// The longest text option escaped for the monitor (up to six bytes for each
// byte, two quotes and the end); a longer one could never fit its value
// size, and an escaped one that still does not fit is refused there.
constexpr size_t longest_text_option = monitor_option_value_size - 1;

int stop_pipe[2] = {-1, -1};

// A program started with descriptor 0, 1 or 2 closed would hand it to the
// first file it opens (the journal), and the screen would be written into
// it: each closed one is opened on /dev/null first. False when /dev/null
// cannot be opened.
bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int opened = open("/dev/null", O_RDWR);  // the lowest free descriptor: fd
        if (opened < 0) return false;
        if (opened != fd) {
            (void)dup2(opened, fd);
            close(opened);
        }
    }
    return true;
}

// Where a text is not valid UTF-8, each byte that starts no valid sequence
// becomes U+FFFD, so a JSON document holding it stays valid UTF-8.
std::string valid_utf8(const char *text) {
    std::string out;
    auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t left = strlen(text);
    while (left > 0) {
        size_t length = yutf8_sequence(p, left);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            length = 1;
        } else {
            out.append(reinterpret_cast<const char *>(p), length);
        }
        p += length;
        left -= length;
    }
    return out;
}
// The signals that stop the run cleanly.
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1};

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

// SIGTSTP: the terminal is handed back as it was, then the process stops
// with the signal's default action; it goes on here once continued.
void on_job_stop(int) {
    int saved = errno;
    console_restore_from_signal();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction ours {};
    sigaction(SIGTSTP, &stop, &ours);
    sigset_t tstp, previous;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    raise(SIGTSTP);  // pending while this handler blocks it
    sigprocmask(SIG_UNBLOCK, &tstp, &previous);
    // Continued (SIGCONT's handler has taken the terminal back).
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    sigaction(SIGTSTP, &ours, nullptr);
    errno = saved;
}

void on_continue(int) {
    int saved = errno;
    console_retake_from_signal();
    errno = saved;
}

void install_stop_handlers() {
    if (pipe2(stop_pipe, O_CLOEXEC) != 0) {
        perror("pipe");
        exit(1);
    }
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : stop_signals) sigaction(signal_number, &action, nullptr);
    struct sigaction job {};
    job.sa_handler = on_job_stop;
    sigemptyset(&job.sa_mask);
    job.sa_flags = SA_RESTART;
    sigaction(SIGTSTP, &job, nullptr);
    struct sigaction resume {};
    resume.sa_handler = on_continue;
    sigemptyset(&resume.sa_mask);
    resume.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &resume, nullptr);
}

// The console's writer found standard output's reader gone: the run stops
// as on SIGTERM, with SIGPIPE's status (a stop already under way goes on).
void on_output_closed() {
    int none = 0;
    if (!supervisor_stop_signal.compare_exchange_strong(none, SIGPIPE)) return;
    char byte = 1;
    (void)!write(stop_pipe[1], &byte, 1);
}

// The isomorph median the summary gives a proper best: what --rate --seed S
// shows for it (the run's evaluator and seed, summary_isomorphs isomorphs),
// with each isomorph's solve cut at summary_isomorph_cap steps where --rate's
// own cap is higher, so that the rating takes a second or two; an exit
// never waits more than summary_median_wait_ms for it.
constexpr uint32_t summary_isomorphs = 16;
constexpr uint64_t summary_isomorph_cap = uint64_t{1} << 26;
constexpr int summary_median_wait_ms = 5000;

struct summary_median {
    bool finished = false;     // false: the wait ran out, nothing is known
    bool interrupted = false;  // not finished: a stop signal came
    rating_figure median{};
    bool cut_short = false;  // the median is a lower bound below --rate's own cap
};

// The rating's state, shared with its thread. Never destroyed: a rating that
// outlives the wait is left to the end of the process, still using it after
// exit() has run the static destructors.
struct median_rating {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    grid puzzle{};
    uint64_t cap = 0;
    uint64_t seed = 0;
    solver_evaluator evaluator = solver_evaluator::memo;
    uint64_t memo_bytes = 0;
    rating_score score{};
};
median_rating *median_state = nullptr;

void rate_for_summary(median_rating *m) {
    memo_table *table = nullptr;
    if (m->evaluator == solver_evaluator::memo) {
        memo_settings memo;
        if (m->memo_bytes != 0) memo.max_bytes = m->memo_bytes;
        table = memo_create(memo);
    }
    rating_score score = rating_score_isomorphs(rating_evaluator{m->evaluator, table}, m->puzzle,
                                                rating_request{summary_isomorphs, m->cap, m->seed});
    if (table != nullptr) memo_destroy(table);
    std::lock_guard<std::mutex> hold(m->mutex);
    m->score = score;
    m->finished = true;
    m->done.notify_all();
}

summary_median median_of(const best_entry &best, const generator_options &options) {
    summary_median result;
    if (median_state == nullptr) median_state = new median_rating;
    median_rating *m = median_state;
    uint64_t full_cap = rating_default_cap(best.complexity);
    m->puzzle = best.puzzle;
    m->cap = std::min(full_cap, summary_isomorph_cap);
    m->seed = options.seed;
    m->evaluator = options.evaluator;
    m->memo_bytes = options.memo_mib << 20;
    std::thread rating;
    try {
        rating = std::thread(rate_for_summary, m);
    } catch (const std::system_error &) {
        return result;  // no thread: no median
    }
    // A stop signal that comes in meanwhile (the run ended by its duration)
    // ends the wait at once.
    int signal_before = supervisor_stop_signal.load();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(summary_median_wait_ms);
    std::unique_lock<std::mutex> hold(m->mutex);
    while (!m->finished) {
        if (std::chrono::steady_clock::now() >= deadline || supervisor_stop_signal.load() != signal_before) break;
        m->done.wait_for(hold, std::chrono::milliseconds(50));
    }
    if (!m->finished) {
        result.interrupted = supervisor_stop_signal.load() != signal_before;
        hold.unlock();
        rating.detach();
        return result;
    }
    hold.unlock();
    rating.join();
    result.finished = true;
    result.median = m->score.median;
    result.cut_short = result.median.at_least && m->cap < full_cap;
    return result;
}

// The summary, formatted into buffers of its own, and written without
// waiting long for an output that does not drain.
void print_summary(uint64_t run_ns, uint64_t best, bool has_best, const generator_options &options,
                   uint64_t initial_best) {
    uint64_t steps = 0, solved = 0, longest = 0;
    get_totals(serve_arguments.workers, serve_arguments.worker_count, &steps, &solved, &longest);
    double seconds = static_cast<double>(run_ns) / 1e9;
    uint64_t per_second = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(steps) / seconds) : 0;
    char text[2048];
    size_t length = 0;
    auto add = [&text, &length](const char *format, auto... values) {
        if (length >= sizeof text) return;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        int n = snprintf(text + length, sizeof text - length, format, values...);
#pragma GCC diagnostic pop
        if (n > 0)
            length += static_cast<size_t>(n) < sizeof text - length ? static_cast<size_t>(n)
                                                                    : sizeof text - length - 1;
    };
    // Every count grouped the same way ("546.854.479").
    char number[32];
    auto grouped = [&number](uint64_t value) {
        progress_group(value, number, sizeof number);
        return number;
    };
    char took[format_time_size];
    add("Run time: %s\n", format_time_into(static_cast<int64_t>(run_ns), took));
    add("Attempts: %s\n", grouped(solved));
    // Only the random search skips: the proper and climbing searches solve
    // every grid they draw.
    if (options.skip_unsolvable && !options.proper && !options.climb)
        add("Skipped: %s\n",
            grouped(thread_data_skipped_total(serve_arguments.workers, serve_arguments.worker_count)));
    // Attempts the stop cut short: counted in no other line.
    uint64_t unfinished = thread_data_unfinished_total(serve_arguments.workers, serve_arguments.worker_count);
    if (unfinished > 0) add("Unfinished attempts: %s\n", grouped(unfinished));
    if (options.proper) {
        // The building of proper puzzles against all the processor time the
        // run has taken so far (every thread's).
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        double building =
            static_cast<double>(thread_data_build_total(serve_arguments.workers, serve_arguments.worker_count)) / 1e9;
        add("Building attempts: %.3f s of %.3f s processor time (%.1f %%)\n", building, cpu,
            cpu > 0 ? 100 * building / cpu : 0.0);
    }
    add("Steps: %s\n", grouped(steps));
    add("Steps per second: %s\n", grouped(per_second));
    if (has_best && options.objective_median) {
        add("Best score: %s (the median of %u isomorphs)\n", grouped(best), static_cast<unsigned>(options.isomorphs));
        uint64_t candidates = 0, solves = 0;
        for (uint32_t i = 0; i < serve_arguments.worker_count; i++) {
            candidates += serve_arguments.workers[i].score_candidates.load(std::memory_order_relaxed);
            solves += serve_arguments.workers[i].score_solves.load(std::memory_order_relaxed);
        }
        add("Isomorph solves: %s", grouped(solves));
        add(" for %s candidates scored\n", grouped(candidates));
    } else if (has_best)
        add("Best complexity: %s\n", grouped(best));
    else
        add("Best complexity: none above the threshold %s\n", grouped(initial_best));
    // The best itself (the run's, or the resumed one), as --rate and the
    // journal take it.
    best_entry found = serve_arguments.best;
    if (has_best && best_figure(found) == best) {
        char line[82];
        grid_to_line(found.puzzle, line);
        add("Best puzzle: %s%s\n", line, found.resumed ? " (resumed)" : "");
        if (found.score_isomorphs != 0) {
            // Its score is that median, exact: no second rating.
            add("Isomorph median: %s", grouped(found.score));
            add(" (its score: %u isomorphs, seed %llu)\n", static_cast<unsigned>(found.score_isomorphs),
                static_cast<unsigned long long>(found.score_seed));
        } else if (found.solutions == 1) {
            summary_median median = median_of(found, options);
            if (median.interrupted)
                add("Isomorph median: not known (interrupted)\n");
            else if (!median.finished)
                add("Isomorph median: not known (the rating took longer than %d s)\n", summary_median_wait_ms / 1000);
            else if (median.cut_short)
                add("Isomorph median: at least %s (cut short)\n", grouped(median.median.steps));
            else if (median.median.at_least)
                add("Isomorph median: at least %s (the rating's cap)\n", grouped(median.median.steps));
            else
                add("Isomorph median: %s\n", grouped(median.median.steps));
        }
    }
    monitor_snapshot snapshot{};
    monitor_snapshot_take(&snapshot, &serve_arguments, false, false);
    add("New bests: %s\n", grouped(snapshot.new_bests));
    monitor_snapshot_free(&snapshot);
    add("Seed: %llu\n", static_cast<unsigned long long>(options.seed));
    add("Journal: %s\n", options.journal_enabled ? options.journal : "(none)");
    (void)console_write_final(text, length, summary_wait_ms);
}

// The start line: where the status page and the journal are, and the run's seed.
void print_start_line(const generator_options &options, bool serving) {
    if (serving) {
        bool everywhere = strcmp(options.listen, "0.0.0.0") == 0;
        printf("Status page: http://%s:%u/ and http://%s:%u/dashboard%s", options.listen,
               static_cast<unsigned>(options.port), options.listen, static_cast<unsigned>(options.port),
               everywhere ? " (all interfaces)" : "");
    } else {
        printf("Status page: none (--port 0)");
    }
    if (options.journal_enabled)
        printf(" - Journal: %s", options.journal);
    else
        printf(" - Journal: none (--no-journal)");
    printf(" - Seed: %llu\n", static_cast<unsigned long long>(options.seed));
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
        std::string text = valid_utf8(value);
        if (text.size() > longest_text_option) return;
        char escaped[6 * longest_text_option + 3];
        escaped[0] = '"';
        yjson_escape(text.c_str(), escaped + 1);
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
    set_text("search", options.climb ? "climb" : options.proper ? "proper" : "random");
    set_text("evaluator", options.evaluator == solver_evaluator::memo ? "memo" : "walk");
    set_number("seed", options.seed);
    set_text("objective", options.objective_median ? "median" : "own");
    set_number("isomorphs", options.isomorphs);
    set_text("givens", (std::to_string(options.min_givens) + "-" + std::to_string(options.max_givens)).c_str());
    set_text("color", options.color == color_when::always  ? "always"
                      : options.color == color_when::never ? "never"
                                                           : "auto");
}

}  // namespace

int main(int argc, char **argv) {
    // --rate refuses a closed standard output rather than rate into /dev/null.
    bool output_closed = fcntl(1, F_GETFD) == -1 && errno == EBADF;
    if (!open_standard_descriptors()) {
        fprintf(stderr, "%s: cannot open /dev/null for a closed standard descriptor: %s\n", generator_program,
                strerror(errno));
        return 1;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    // A write to a pipe whose reader has gone fails with EPIPE instead of
    // ending the process: the console then stops the run cleanly.
    signal(SIGPIPE, SIG_IGN);
    generator_options options;
    switch (options_parse(&options, argc, argv)) {
    case options_result::help: options_usage(stdout); return 0;
    case options_result::version: printf("%s %s\n", generator_program, generator_version); return 0;
    case options_result::error: return 2;
    case options_result::run: break;
    }
    if (options.rate) return rate_command(options, output_closed);
    in_addr address{};
    if (inet_pton(AF_INET, options.listen, &address) != 1) {
        fprintf(stderr, "%s: invalid listen address '%s' (an IPv4 address such as 127.0.0.1)\nTry '%s --help'.\n",
                generator_program, options.listen, generator_program);
        return 2;
    }
    if (options.no_color) yprint_disable_colors();

    if (!options.seed_given) options.seed = options_fresh_seed();
    srand(options_srand_seed(options.seed));
    // The processors this process may run on (its affinity mask and cgroup
    // quota), not all those online.
    uint32_t cores = ysys_processors();
    uint32_t workers = options.workers != 0 ? options.workers : generator_default_workers(cores);
    if (!options_check_memory(options, workers, ysys_physical_memory())) return 2;
    snprintf(footer_prefix, sizeof footer_prefix, "Cores: %d - Threads: %d - ", static_cast<int>(cores),
             static_cast<int>(workers));
    footer_line_layout = options.footer == footer_choice::classic ? footer_layout::classic : footer_layout::progress;

    // A FIFO would block the start, a device or a folder swallow the lines.
    if (options.journal_enabled) {
        if (const char *kind = journal_file_kind(options.journal)) {
            fprintf(stderr,
                    "%s: the journal %s is %s, not a regular file\nChoose another file with --journal FILE, or run "
                    "with --no-journal.\n",
                    generator_program, options.journal, kind);
            return 1;
        }
    }

    // The winner to start from, before anything is opened for writing.
    best_entry resumed{};
    bool have_resumed = false;
    uint64_t threshold = options.threshold;
    if (options.resume) {
        int skipped = 0;
        journal_skips skips{};
        uint32_t scoring = options.objective_median ? options.isomorphs : 0;
        journal_read_status status =
            journal_read_best(options.journal, &resumed, &skipped, options.unique, &skips, scoring);
        // One warning per reason of the skipped lines; when none is left,
        // the last one says the run starts fresh.
        const char *ending = status == journal_read_status::empty
                                 ? "; no entry is left to resume from, starting fresh"
                                 : nullptr;
        bool said = status != journal_read_status::unreadable &&
                    journal_report_skips(stderr, options.journal, skips, ending) > 0;
        switch (status) {
        case journal_read_status::found:
            have_resumed = true;
            resumed.resumed = true;
            // Lines before the label lack it: the announcement's line is
            // worked out again rather than read.
            if (resumed.solutions == 1) resumed.minimal = proper_is_minimal(resumed.puzzle);
            if (best_figure(resumed) > threshold) threshold = best_figure(resumed);
            break;
        case journal_read_status::scored_differently: {
            // Scores of another objective, K or seed do not compare.
            char theirs[96], ours[64];
            if (resumed.score_isomorphs != 0 && resumed.score_isomorphs == options.isomorphs &&
                options.objective_median)
                snprintf(theirs, sizeof theirs, "the median of %u isomorphs under more than one seed",
                         resumed.score_isomorphs);
            else if (resumed.score_isomorphs != 0)
                snprintf(theirs, sizeof theirs, "the median of %u isomorphs (seed %llu)", resumed.score_isomorphs,
                         static_cast<unsigned long long>(resumed.score_seed));
            else
                snprintf(theirs, sizeof theirs, "their own complexity");
            if (options.objective_median)
                snprintf(ours, sizeof ours, "the median of %u isomorphs", options.isomorphs);
            else
                snprintf(ours, sizeof ours, "the own complexity");
            fprintf(stderr,
                    "%s: cannot resume from %s: it holds bests ranked by %s, a run with these options ranks by %s "
                    "(--objective, --isomorphs); resume with the journal's objective or choose another --journal\n",
                    generator_program, options.journal, theirs, ours);
            return 2;
        }
        case journal_read_status::missing:
            fprintf(stderr, "%s: note: no journal %s yet; starting fresh\n", generator_program, options.journal);
            break;
        case journal_read_status::empty:
            if (!said)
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
        listen_fd = yhttp_listen(options.listen, options.port, yhttp_event_server_backlog);
        if (listen_fd < 0) {
            int error = errno;
            yprint("Binding error\n");
            fprintf(stderr,
                    "%s: cannot listen on %s:%u: %s\nChoose another port with --port N (0 runs no status server).\n",
                    generator_program, options.listen, static_cast<unsigned>(options.port), strerror(error));
            return 1;
        }
        (void)status_server_warn_exposure(stderr, generator_program, options.listen);
    }

    publish_options(options, workers);
    if (have_resumed) monitor_set_resumed_best(resumed);
    install_stop_handlers();
    console_mode mode = console_mode_for(options.plain_output, options.quiet, options.no_color);
    console_set_closed_handler(on_output_closed);
    console_open(mode);
    if (!options.quiet) print_start_line(options, listen_fd >= 0);
    if (have_resumed) console_post_best(resumed, options.journal);

    generate_options run{.worker_count = workers,
                         .tick_count = static_cast<uint32_t>(options.duration_ticks),
                         .initial_threshold = threshold,
                         .serve = listen_fd >= 0,
                         .listen_fd = listen_fd,
                         .port = static_cast<int32_t>(options.port),
                         .start_worker = nullptr,
                         .sleep_tick = nullptr,
                         .stop_fd = stop_pipe[0],
                         .duration_ns = options.duration_ticks * uint64_t{1000000000},
                         .workers = nullptr,
                         .journal_fd = journal_fd,
                         .journal_path = options.journal,
                         .resumed = have_resumed ? &resumed : nullptr,
                         .server_logging = options.no_color || options.quiet ? status_server_logging_off
                                                                             : status_server_logging_on,
                         .skip_unsolvable = options.skip_unsolvable,
                         .unique = options.unique,
                         .climb = options.climb,
                         .proper = options.proper,
                         .footer_progress = true,
                         .footer_time_left = options.duration_set,
                         // Where no footer is drawn, the progress line shows the run is alive.
                         .progress_interval = !mode.footer && mode.announce ? options.progress_interval : 0,
                         .evaluator = options.evaluator,
                         .memo_bytes = options.memo_mib << 20,
                         .climb_proper_starts = options.climb_proper_starts,
                         .score_isomorphs = options.objective_median ? options.isomorphs : 0,
                         // A resumed run scores with the journal's seed, so its scores compare.
                         .score_seed = have_resumed && resumed.score_isomorphs != 0 ? resumed.score_seed
                                                                                     : options.seed,
                         .min_givens = options.min_givens,
                         .max_givens = options.max_givens};
    uint64_t started = nsecs();
    uint64_t best = generate_games_with(&run);
    uint64_t run_ns = nsecs_between(started, nsecs());
    // Every worker ends within a publishing interval of its solve's steps;
    // one that does not (a hang) is left to the end of the process.
    int left = supervisor_reap(serve_arguments.workers, serve_arguments.worker_count, worker_wait_ms);
    if (left > 0)
        console_post_error(
            "%s: %d worker thread(s) did not end within %d s of the stop; left to end with the process\n",
            generator_program, left, worker_wait_ms / 1000);
    // No request is served any more while the summary is put together.
    (void)supervisor_stop_server(server_wait_ms);

    console_close(console_wait_ms);
    if (journal_fd >= 0) {
        fsync(journal_fd);
        close(journal_fd);
    }
    // A threshold above the resumed best is no puzzle's complexity.
    bool has_best = best > threshold || (have_resumed && best_figure(resumed) == threshold);
    print_summary(run_ns, best, has_best, options, threshold);
    int signal_number = supervisor_stop_signal.load();
    exit(signal_number != 0 ? 128 + signal_number : 0);
}
