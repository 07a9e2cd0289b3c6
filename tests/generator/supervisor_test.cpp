// The supervisor's tick on prepared records, and whole runs of
// generate_games_with with stand-in worker threads and no status server.

#include "generator/supervisor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "generator/terminal/footer.h"
#include "generator/terminal/grid_print.h"
#include "generator/search/global_lock.h"
#include "generator/web/monitor.h"
#include "tests/generator/terminal_capture.h"
#include "tests/support/grids.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ytempc.h"

namespace {

// Drives single supervisor ticks and whole generation runs with small thread routines whose
// outcome is known beforehand, then compares the printed text, winner state and thresholds that
// result. Tick tests build a tick_fixture, mark records as finished through prepare_finished, work
// out the expected announcements and only then call tick(). Whole-run tests hand
// generate_games_with a start function and a tick count instead. The start counter and the lock
// count are process-wide and carry over between tests, so tests compare differences from a value
// taken beforehand, not totals.
const grid empty_grid{};

// What the footer writes when standard output is not a terminal: nothing.
const std::string footer_nothing;

std::atomic<int> starts{0};
std::atomic<int> live{0};
// High-water mark of live; it only ever rises, through the compare-exchange loop in
// finishing_routine.
std::atomic<int> most_live{0};
// How many of the coming start_idle calls are to fail; each failure uses one up.
std::atomic<int> fail_next_starts{0};

// Stand-in routine: ends at once without finishing the record.
void *idle_routine(void *) { return nullptr; }

// Follows pthread_create's convention: 0 on success, an error number otherwise. A forced failure
// returns before starts is raised, so starts counts only the calls that reach pthread_create.
int start_idle(thread_data *record) {
    if (fail_next_starts > 0) {
        fail_next_starts--;
        return EAGAIN;
    }
    starts++;
    return pthread_create(&record->thread, nullptr, idle_routine, record);
}

// Stand-in routine that finishes its record after a moment, counting the
// threads alive at once.
void *finishing_routine(void *arg) {
    // Not cancellable: the end of the run finds these threads in a sleep,
    // and only the count of live threads matters here.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    auto *record = static_cast<thread_data *>(arg);
    int now = ++live;
    int seen = most_live.load();
    // Atomic maximum. A failed exchange reloads seen, so the loop ends as soon as another thread
    // has stored a value at least as large: with now 3 and seen 2, if someone else stores 4, seen
    // becomes 4 and nothing is written.
    while (now > seen && !most_live.compare_exchange_weak(seen, now)) {
    }
    // Keeps the thread alive long enough for the workers to overlap, so that most_live measures
    // something.
    usleep(300);
    // The offset puts even worker 0 above the run's initial threshold of 1: worker 0 reports 2,
    // worker 3 reports 5.
    record->complexity.store(static_cast<uint64_t>(record->id) + 2, std::memory_order_relaxed);
    // Must come before done is set. Once done is visible the supervisor may start a replacement,
    // and a thread still counted here would then push most_live above the number of workers.
    --live;
    global_lock_guard lock;
    record->done = true;
    return nullptr;
}

int start_finishing(thread_data *record) {
    starts++;
    return pthread_create(&record->thread, nullptr, finishing_routine, record);
}

// A record that has finished with the given complexity; its thread has ended.
void prepare_finished(thread_data *record, int id, uint64_t complexity, uint64_t threshold) {
    // Initialise first: the assignments below overwrite fields of a fresh record.
    thread_data_init(record, id, threshold);
    record->puzzle = ytest::digit_ramp(id);
    record->solution = ytest::digit_ramp(id + 5);
    record->complexity = complexity;
    record->result_initial_count = 10 + id;
    record->duration = 1500;
    record->done = true;
    // A real thread is needed so that the handle can be joined. If creation fails, the assertion
    // returns before thread_running is set, and the fixture's destructor does not join an invalid
    // handle.
    ASSERT_EQ(pthread_create(&record->thread, nullptr, idle_routine, record), 0);
    record->thread_running = true;
}

std::string printed_grid(const grid &g, bool clear) {
    stdio_capture capture;
    print_grid(g, clear);
    return capture.stop().first;
}

// Reads the live record, so call it before the tick that restarts the worker. The time is fixed
// text and matches only the duration of 1500 ns that prepare_finished sets.
std::string announcement(const thread_data &record, int index) {
    return "\r\n" + printed_grid(record.puzzle, true) + "\n" + printed_grid(record.solution, false) + "Thread " +
           std::to_string(index) + " is done (1.50µs)\nComplexity: " + std::to_string(record.complexity.load()) +
           "\nInitial values: " + std::to_string(record.result_initial_count.load()) + "\n";
}

// Owns the records, the statistics and the supervisor that points at both. A copied fixture's
// supervisor would still point into the original, so tests use it in place and never resize
// workers.
struct tick_fixture {
    std::vector<thread_data> workers;
    run_statistics statistics{};
    supervisor s{};

    tick_fixture(size_t count, uint64_t best) : workers(count) {
        for (size_t i = 0; i < count; i++) thread_data_init(&workers[i], static_cast<int32_t>(i), best);
        statistics.workers = workers.data();
        statistics.worker_count = static_cast<uint32_t>(count);
        s = supervisor{.workers = workers.data(),
                       .worker_count = static_cast<uint32_t>(count),
                       .statistics = &statistics,
                       .best = best,
                       .tick_counter = 0,
                       .start_worker = start_idle,
                       .journal_fd = -1,
                       .journal_path = nullptr,
                       .announced = 0};
    }
    // Runs one tick; returns {stdout, stderr}.
    std::pair<std::string, std::string> tick() {
        stdio_capture capture;
        supervisor_tick(&s);
        return capture.stop();
    }
    // Joins only the threads still marked as running; a record whose restart failed has no thread
    // to join. The idle routine ends at once, so the join does not hang.
    ~tick_fixture() {
        for (auto &w : workers)
            if (w.thread_running) pthread_join(w.thread, nullptr);
    }
};

TEST(supervisor_tick, two_finishers_rising_are_both_announced_in_order) {
    tick_fixture f(3, 100);
    prepare_finished(&f.workers[0], 0, 500, 100);
    prepare_finished(&f.workers[1], 1, 800, 100);
    std::string first = announcement(f.workers[0], 0), second = announcement(f.workers[1], 1);
    int64_t locks = global_m_lock_count;
    int before = starts;
    auto [out, err] = f.tick();
    EXPECT_EQ(out, footer_nothing + footer_nothing + first + second + footer_nothing);
    EXPECT_EQ(global_m_lock_count - locks, 1);
    EXPECT_EQ(f.s.best, 800u);
    for (auto &w : f.workers) EXPECT_EQ(w.minimal_complexity.load(), 800u);
    EXPECT_EQ(memcmp(&f.statistics.best.puzzle, &f.workers[1].puzzle, sizeof(grid)), 0);
    EXPECT_EQ(memcmp(&f.statistics.best.solution, &f.workers[1].solution, sizeof(grid)), 0);
    EXPECT_EQ(f.statistics.best.duration_ns, 1500u);
    EXPECT_EQ(starts - before, 2);
    EXPECT_FALSE(f.workers[0].done);
    EXPECT_FALSE(f.workers[1].done);
    EXPECT_EQ(f.s.tick_counter, 1u);
}

TEST(supervisor_tick, a_best_carries_its_solution_count_to_the_journal_and_the_monitor) {
    char path[] = "/tmp/supervisor_test.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    tick_fixture f(2, 100);
    f.s.journal_fd = fd;
    prepare_finished(&f.workers[0], 0, 500, 100);
    f.workers[0].solutions = 2;
    prepare_finished(&f.workers[1], 1, 800, 100);
    f.workers[1].solutions = 1;
    f.workers[1].minimal = true;
    (void)f.tick();
    close(fd);
    FILE *file = fopen(path, "r");
    ASSERT_NE(file, nullptr);
    char line[journal_line_size];
    std::vector<int32_t> counts;
    std::vector<bool> minimal;
    while (fgets(line, sizeof line, file) != nullptr) {
        best_entry entry{};
        ASSERT_TRUE(journal_parse_line(line, strlen(line) - 1, &entry)) << line;
        counts.push_back(entry.solutions);
        minimal.push_back(entry.minimal);
    }
    fclose(file);
    unlink(path);
    EXPECT_EQ(counts, (std::vector<int32_t>{2, 1}));
    EXPECT_EQ(minimal, (std::vector<bool>{false, true}));
    run_statistics none{};
    monitor_snapshot snapshot;
    monitor_snapshot_take(&snapshot, &none, false, false);
    ASSERT_TRUE(snapshot.has_best);
    EXPECT_EQ(snapshot.best.complexity, 800u);
    EXPECT_EQ(snapshot.best.solutions, 1);
    EXPECT_TRUE(snapshot.best.minimal);
}

TEST(supervisor_tick, the_footer_suffix_shows_the_skipped_total_only_when_grids_are_skipped) {
    for (bool show : {false, true}) {
        SCOPED_TRACE(show);
        tick_fixture f(3, 100);
        f.s.show_skipped = show;
        f.workers[0].skipped_count = 1200;
        f.workers[2].skipped_count = 34;
        (void)f.tick();
        EXPECT_STREQ(footer_suffix, show ? " - Skipped: 1.234" : "");
        footer_suffix[0] = '\0';
    }
}

// With the progress fields the suffix shows the best once there is one, the
// rates from the second tick on, and the time left of a run with a limit.
TEST(supervisor_tick, the_footer_suffix_shows_best_rates_and_time_left_after_the_skipped_total) {
    tick_fixture f(2, 100);
    f.s.show_skipped = true;
    f.s.show_progress = true;
    f.s.tick_limit = 5400;
    f.workers[0].skipped_count = 7;
    f.workers[0].steps_total = 1000;
    f.workers[0].solved_count = 3;
    (void)f.tick();
    EXPECT_STREQ(footer_suffix, " - Skipped: 7 - Left: 1h29m59s");  // no best yet, one sample: no rate
    prepare_finished(&f.workers[1], 1, 546854479, 100);
    f.workers[0].steps_total = 5000;
    f.workers[0].solved_count = 9;
    // The rates count from the first tick's sample, over the time between.
    (void)f.tick();
    std::string suffix = footer_suffix;
    EXPECT_EQ(suffix.rfind(" - Skipped: 7 - Best: 546.854.479 - Attempts/s: ", 0), 0u) << suffix;
    EXPECT_NE(suffix.find(" - Steps/s: "), std::string::npos) << suffix;
    EXPECT_EQ(suffix.substr(suffix.size() - 17), " - Left: 1h29m58s") << suffix;
    footer_suffix[0] = '\0';
}

// With an interval, every interval's tick writes one progress line with
// the totals (standard output here: no console is open).
TEST(supervisor_tick, a_progress_line_comes_every_interval_ticks) {
    tick_fixture f(2, 100);
    f.s.show_skipped = true;
    f.s.progress_interval = 2;
    f.s.progress_started_ns = nsecs();
    f.s.tick_limit = 10;
    f.workers[0].skipped_count = 1200;
    f.workers[0].solved_count = 1500;
    f.workers[1].solved_count = 34;
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ progress: elapsed [0-9dhms]+, best none, steps/s [0-9.e]+, )"
                          R"(attempts 1\.534, skipped 1\.200, left 8s\n)");
    std::vector<std::string> outputs;
    for (int i = 0; i < 3; i++) outputs.push_back(f.tick().first);
    EXPECT_EQ(outputs[0], footer_nothing);
    EXPECT_TRUE(std::regex_match(outputs[1], line)) << outputs[1];
    EXPECT_EQ(outputs[2], footer_nothing);
    footer_suffix[0] = '\0';
}

TEST(supervisor_tick, a_lower_finisher_after_a_higher_one_is_restarted_silently) {
    tick_fixture f(2, 100);
    prepare_finished(&f.workers[0], 0, 800, 100);
    prepare_finished(&f.workers[1], 1, 500, 100);
    std::string first = announcement(f.workers[0], 0);
    int before = starts;
    auto [out, err] = f.tick();
    EXPECT_EQ(out, footer_nothing + footer_nothing + first + footer_nothing);
    EXPECT_EQ(f.s.best, 800u);
    for (auto &w : f.workers) EXPECT_EQ(w.minimal_complexity.load(), 800u);
    EXPECT_EQ(memcmp(&f.statistics.best.puzzle, &f.workers[0].puzzle, sizeof(grid)), 0);
    EXPECT_EQ(starts - before, 2);
}

TEST(supervisor_tick, a_finisher_equal_to_the_best_is_restarted_silently) {
    tick_fixture f(1, 700);
    prepare_finished(&f.workers[0], 0, 700, 700);
    int before = starts;
    auto [out, err] = f.tick();
    EXPECT_EQ(out, footer_nothing + footer_nothing + footer_nothing);
    EXPECT_EQ(f.s.best, 700u);
    EXPECT_EQ(f.statistics.best.duration_ns, 0u);
    EXPECT_EQ(memcmp(&f.statistics.best.puzzle, &empty_grid, sizeof(grid)), 0);
    EXPECT_EQ(starts - before, 1);
    EXPECT_FALSE(f.workers[0].done);
}

TEST(supervisor_tick, complexities_beyond_32_bits_compare_and_print_in_full) {
    // Equals 4294967301. Cut to 32 bits it would be 5 and lose to the starting best of 4294967295,
    // so a narrowed comparison or print shows up here.
    constexpr uint64_t big = (uint64_t{1} << 32) + 5;
    tick_fixture f(2, (uint64_t{1} << 32) - 1);
    prepare_finished(&f.workers[0], 0, big, f.s.best);
    prepare_finished(&f.workers[1], 1, uint64_t{1} << 32, f.s.best);  // below big
    auto [out, err] = f.tick();
    EXPECT_NE(out.find("Complexity: 4294967301\n"), std::string::npos);
    EXPECT_EQ(out.find("Thread 1 is done"), std::string::npos);
    EXPECT_EQ(f.s.best, big);
    for (auto &w : f.workers) EXPECT_EQ(w.minimal_complexity.load(), big);
}

TEST(supervisor_tick, the_best_stays_zero_until_the_first) {
    tick_fixture f(2, 1);
    f.tick();
    EXPECT_EQ(f.statistics.best.duration_ns, 0u);
    EXPECT_EQ(memcmp(&f.statistics.best.puzzle, &empty_grid, sizeof(grid)), 0);
    EXPECT_EQ(memcmp(&f.statistics.best.solution, &empty_grid, sizeof(grid)), 0);
    EXPECT_EQ(f.s.best, 1u);
}

TEST(supervisor_tick, a_thread_that_cannot_start_is_reported_and_started_on_a_later_tick) {
    tick_fixture f(2, 100);
    prepare_finished(&f.workers[0], 0, 50, 100);
    prepare_finished(&f.workers[1], 1, 60, 100);
    // Both finishers are below the best of 100, so only restarting matters. Worker 0 is handled
    // first and takes the one failure; worker 1 starts normally.
    fail_next_starts = 1;
    int before = starts;
    auto [out, err] = f.tick();
    EXPECT_NE(err.find("Could not start worker thread 0"), std::string::npos) << err;
    // Staying done with no running thread is what lets the next tick try again without joining the
    // old thread twice.
    EXPECT_TRUE(f.workers[0].done);
    EXPECT_FALSE(f.workers[0].thread_running);
    EXPECT_EQ(starts - before, 1);
    auto [out2, err2] = f.tick();
    EXPECT_EQ(err2.find("Could not start"), std::string::npos);
    EXPECT_FALSE(f.workers[0].done);
    EXPECT_TRUE(f.workers[0].thread_running);
    // The second tick starts worker 0 alone, since worker 1 is no longer done.
    EXPECT_EQ(starts - before, 2);
}

TEST(generate_games, tick_count_zero_starts_the_workers_and_returns_without_output) {
    std::vector<thread_data> workers(3);
    int before = starts;
    int64_t locks = global_m_lock_count;
    generate_options options{.worker_count = 3,
                             .tick_count = 0,
                             .initial_threshold = 1,
                             .start_worker = start_idle,
                             .workers = workers.data(),
                             .server_logging = 1};
    stdio_capture capture;
    generate_games_with(&options);
    auto [out, err] = capture.stop();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(starts - before, 3);
    // With no ticks the run never takes the global lock.
    EXPECT_EQ(global_m_lock_count, locks);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(workers[i].id, i);
        EXPECT_EQ(workers[i].min_initial_count, 1);
        EXPECT_EQ(workers[i].max_initial_count, 30);
        EXPECT_EQ(workers[i].minimal_complexity.load(), 1u);
        // The run leaves the threads joinable, so the test joins them before the records go away.
        pthread_join(workers[i].thread, nullptr);
    }
    EXPECT_EQ(serve_arguments.worker_count, 3u);
    EXPECT_EQ(serve_arguments.workers, workers.data());
    EXPECT_TRUE(std::regex_match(serve_arguments.start, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
}

TEST(generate_games, worker_count_zero_still_ticks_with_its_footer_traces) {
    int64_t base = global_m_lock_count;  // the child starts from here
    // The child inherits the lock count, so base predicts its numbers. The reply reports the
    // cursor at row 4, column 1, which is where each redraw must put it back after writing on row
    // 30. The exit code carries the acquisitions: three ticks, three locks.
    terminal_run run = run_in_terminal(30, 100, "\033[4;1R", [base] {
        generate_options options{.worker_count = 0,
                                 .tick_count = 3,
                                 .initial_threshold = 1,
                                 .start_worker = start_idle,
                                 .sleep_tick = [] {},
                                 .server_logging = 1};
        generate_games_with(&options);
        return static_cast<int>(global_m_lock_count.load() - base);
    });
    EXPECT_EQ(run.status, 3);
    // Group 2 captures the message; the elapsed time before it varies and is matched only by
    // shape.
    std::regex redraw(
        R"(\x1b\[6n\x1b\[30;0H\r[0-9.]+(ns|µs|ms|s) - Cores: 8 - Threads: 31 - ([^ ]*( \(\d+\))?) *\x1b\[4;1H)");
    std::vector<std::string> messages;
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), redraw); it != std::sregex_iterator();
         ++it)
        messages.push_back((*it)[2].str());
    std::vector<std::string> want;
    for (int i = 1; i <= 3; i++) {
        // Each tick redraws three times, and the first and last carry the same lock number: with
        // base 0, tick 2 shows (2) in both.
        want.push_back("l:generate_games:404 (" + std::to_string(base + i) + ")");
        want.push_back("main");
        want.push_back("u:generate_games:404 (" + std::to_string(base + i) + ")");
    }
    EXPECT_EQ(messages, want) << run.output;
}

TEST(generate_games, never_more_live_worker_threads_than_workers) {
    std::vector<thread_data> workers(4);
    int before = starts;
    generate_options options{.worker_count = 4,
                             .tick_count = 40,
                             .initial_threshold = 1,
                             .start_worker = start_finishing,
                             .sleep_tick = [] { usleep(500); },
                             .workers = workers.data(),
                             .server_logging = 1};
    stdio_capture capture;
    generate_games_with(&options);
    capture.stop();
    // Threads still running write to their records, so they are joined before workers is destroyed
    // and before the high-water mark is read.
    for (auto &w : workers)
        if (w.thread_running) pthread_join(w.thread, nullptr);
    EXPECT_LE(most_live.load(), 4);
    // Four starts are the initial ones, so more than 8 means at least five restarts.
    EXPECT_GT(starts - before, 8) << "finished workers were restarted";
}

}  // namespace
