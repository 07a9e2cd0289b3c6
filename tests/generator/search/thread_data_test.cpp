// The worker routine on real records: attempts, publication, finishing
// stamps, and the global lock's acquisition count.

#include "generator/search/thread_data.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "generator/engine/isomorph.h"
#include "generator/engine/rating.h"
#include "generator/engine/memo.h"
#include "generator/engine/proper.h"
#include "generator/search/global_lock.h"
#include "generator/search/worker.h"
#include "generator/web/monitor.h"
#include "generator/supervisor.h"
#include "tests/generator/engine/solutions_oracle.h"
#include "tests/support/grids.h"
#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"

namespace {

using ytest::filled_cells;
using ytest::same;

bool extends(const grid &solution, const grid &puzzle) {
    for (int i = 0; i < 81; i++)
        if (puzzle.cells[i] != 0 && puzzle.cells[i] != solution.cells[i]) return false;
    return true;
}

// A seed whose first attempt (count givens drawn as the worker draws them)
// is solvable or not, as asked.
unsigned seed_with_first_attempt(bool solvable) {
    for (unsigned seed = 1; seed < 100000; seed++) {
        srand(seed);
        int32_t count = rand_int(1, 30);
        grid g{};
        (void)grid_set_random_free_cells(g, count);
        std::atomic<uint64_t> steps{0};
        if ((ysolve(g, &steps) != 0) == solvable) return seed;
    }
    return 0;
}

// A record of worker 0 with the given threshold, the random numbers seeded
// so that its first attempt draws a grid without a solution.
void start_with_an_unsolvable_attempt(thread_data *record, uint64_t threshold) {
    unsigned seed = seed_with_first_attempt(false);
    ASSERT_NE(seed, 0u);
    srand(seed);
    thread_data_init(record, 0, threshold);
}

// Makes sure the lock exists, so that its creation does not show in
// allocation counts.
void global_lock_release_after_create() {
    global_lock_acquire();
    global_lock_release();
}

TEST(global_lock, is_created_once_under_concurrent_first_use_and_counts_every_acquisition) {
    ASSERT_EQ(global_m_lock.load(), nullptr) << "this test must take the lock first";
    int64_t allocations = ymalloc_alloc_count;
    constexpr int threads = 8, rounds = 1000;
    pthread_t ids[threads];
    for (auto &id : ids)
        pthread_create(
            &id, nullptr,
            [](void *) -> void * {
                for (int i = 0; i < rounds; i++) {
                    global_lock_guard lock;
                }
                return nullptr;
            },
            nullptr);
    for (auto &id : ids) pthread_join(id, nullptr);
    EXPECT_NE(global_m_lock.load(), nullptr);
    EXPECT_EQ(ymalloc_alloc_count - allocations, 1);
    EXPECT_EQ(global_m_lock_count.load(), threads * rounds);
    EXPECT_EQ(global_lock_acquire(), threads * rounds + 1);
    global_lock_release();
}

TEST(thread_data, create_gives_a_zero_filled_record) {
    ytest::heap_guard in_use;
    thread_data *record = thread_data_create();
    EXPECT_EQ(in_use.leaked(), 1);
    EXPECT_TRUE(same(record->puzzle, grid{}));
    EXPECT_EQ(record->steps.load(), 0u);
    EXPECT_EQ(record->minimal_complexity.load(), 0u);
    EXPECT_EQ(record->id, 0);
    EXPECT_FALSE(record->done);
    thread_data_free(record);
    in_use.check();
}

TEST(thread_data, threshold_one_ends_after_the_first_solvable_attempt) {
    for (unsigned seed : {1u, 2u, 3u, 42u, 1234u, seed_with_first_attempt(false)}) {
        SCOPED_TRACE(seed);
        srand(seed);
        thread_data record{};
        thread_data_init(&record, 3, 1);
        global_lock_release_after_create();
        int64_t locks = global_m_lock_count;
        ytest::heap_guard in_use;
        grid *puzzle = grid_with_minimal_complexity(&record);
        EXPECT_EQ(in_use.leaked(), 1) << "only the returned puzzle stays allocated";
        EXPECT_GE(record.complexity.load(), 1u);
        EXPECT_GE(record.solved_count.load(), 1);
        EXPECT_EQ(global_m_lock_count - locks, record.solved_count.load()) << "one acquisition per attempt";
        EXPECT_EQ(record.steps.load(), 0u);
        EXPECT_GE(record.steps_total.load(), record.complexity.load());
        EXPECT_TRUE(same(*puzzle, record.puzzle));
        EXPECT_EQ(filled_cells(record.solution), 81);
        EXPECT_EQ(yvalidate_grid(record.solution), 1);
        EXPECT_TRUE(extends(record.solution, record.puzzle));
        EXPECT_EQ(filled_cells(record.puzzle), record.result_initial_count.load());
        EXPECT_GE(record.result_initial_count.load(), 1);
        EXPECT_LE(record.result_initial_count.load(), 30);
        yfree(puzzle);
    }
}

TEST(thread_data, first_solvable_attempt_follows_the_unsolvable_ones) {
    thread_data record{};
    ASSERT_NO_FATAL_FAILURE(start_with_an_unsolvable_attempt(&record, 1));
    yfree(grid_with_minimal_complexity(&record));
    EXPECT_GE(record.solved_count.load(), 2);
}

TEST(thread_data, an_unsolvable_attempt_publishes_complexity_zero_and_the_puzzle_as_solution) {
    thread_data record{};
    // threshold 0: the first attempt ends the routine
    ASSERT_NO_FATAL_FAILURE(start_with_an_unsolvable_attempt(&record, 0));
    grid *puzzle = grid_with_minimal_complexity(&record);
    EXPECT_EQ(record.complexity.load(), 0u);
    EXPECT_EQ(record.solved_count.load(), 1);
    EXPECT_GT(record.steps_total.load(), 0u);
    EXPECT_EQ(record.steps.load(), 0u);
    EXPECT_TRUE(same(record.solution, record.puzzle));
    EXPECT_TRUE(same(*puzzle, record.puzzle));
    EXPECT_EQ(filled_cells(record.puzzle), record.result_initial_count.load());
    yfree(puzzle);
}

TEST(thread_data, generate_game_stamps_the_finish_and_keeps_counting_over_restarts) {
    srand(7);
    thread_data record{};
    thread_data_init(&record, 5, 1);
    uint64_t previous_total = 0;
    int previous_solved = 0;
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE(run);
        int64_t locks = global_m_lock_count;
        record.done = false;
        ASSERT_EQ(pthread_create(&record.thread, nullptr, generate_game, &record), 0);
        pthread_join(record.thread, nullptr);
        global_lock_guard lock;
        EXPECT_TRUE(record.done);
        EXPECT_EQ(record.steps.load(), 0u);
        EXPECT_NE(record.start.load(), 0u);
        EXPECT_EQ(record.duration, record.finish - record.start.load());
        int solved_now = record.solved_count.load() - previous_solved;
        // One per attempt, one for the finish, one for this check.
        EXPECT_EQ(global_m_lock_count - locks, solved_now + 2);
        EXPECT_GT(record.steps_total.load(), previous_total);
        EXPECT_GT(solved_now, 0);
        previous_total = record.steps_total.load();
        previous_solved = record.solved_count.load();
    }
}

TEST(thread_data, a_worker_aims_at_its_raised_threshold) {
    srand(99);
    thread_data record{};
    thread_data_init(&record, 0, 2000);
    yfree(grid_with_minimal_complexity(&record));
    EXPECT_GE(record.complexity.load(), 2000u);
}

// The attempts a worker makes from a seed, replayed here with the test's own
// solution count, up to the first that finishes the routine.
struct replay {
    bool bounded = true;  // false: some solve needed more than the bound
    int attempts = 0;
    int unsolvable = 0;
    int several = 0;  // solvable with two or more solutions
    uint64_t solvable_steps = 0;
    uint64_t unsolvable_steps = 0;
    grid last{};
    uint64_t last_complexity = 0;
    int last_solutions = 0;
};

replay replay_attempts(unsigned seed, int32_t min, int32_t max, uint64_t threshold, bool unique,
                       uint64_t bound = 20000000) {
    srand(seed);
    replay r;
    for (;;) {
        grid puzzle{};
        (void)grid_set_random_free_cells(puzzle, rand_int(min, max));
        grid work = puzzle;
        std::atomic<uint64_t> steps{0};
        bool gave_up = false;
        uint64_t complexity = ysolve_limited(work, &steps, bound, &gave_up);
        if (gave_up || r.attempts > 5000) {
            r.bounded = false;
            return r;
        }
        r.attempts++;
        int solutions = brute::solutions(puzzle, 2);
        EXPECT_EQ(solutions == 0, complexity == 0);
        if (solutions == 0) {
            r.unsolvable++;
            r.unsolvable_steps += steps.load();
        } else {
            r.solvable_steps += steps.load();
            r.several += solutions > 1;
        }
        if (complexity >= threshold && (!unique || solutions == 1)) {
            r.last = puzzle;
            r.last_complexity = complexity;
            r.last_solutions = solutions;
            return r;
        }
    }
}

struct attempt_tally {
    uint64_t solved, unsolvable, skipped, solvable_steps;
};

attempt_tally monitor_tally() {
    run_statistics none{};
    monitor_snapshot snapshot;
    monitor_snapshot_take(&snapshot, &none, false, false);
    monitor_snapshot_free(&snapshot);
    return {snapshot.attempts_solved, snapshot.attempts_unsolvable, snapshot.attempts_skipped,
            snapshot.solvable_steps};
}

struct mode_case {
    const char *name;
    bool skip_unsolvable;
    bool unique;
};
constexpr mode_case modes[] = {
    {"plain", false, false},
    {"skip-unsolvable", true, false},
    {"unique", false, true},
    {"skip-unsolvable and unique", true, true},
};

// Runs the routine once in a mode from a seed and checks it against the
// replay: same attempts, same finishing puzzle and complexity, steps and
// attempt kinds accounted as the mode says (a skipped grid adds no steps, so
// with skipping the steps are exactly those of the solvable attempts: no
// grid without a solution was counting-solved).
void check_mode(const mode_case &mode, unsigned seed, int32_t min, int32_t max, uint64_t threshold, const replay &r) {
    SCOPED_TRACE(mode.name);
    srand(seed);
    thread_data record{};
    thread_data_init(&record, 2, threshold);
    record.min_initial_count = min;
    record.max_initial_count = max;
    record.skip_unsolvable = mode.skip_unsolvable;
    record.unique = mode.unique;
    attempt_tally before = monitor_tally();
    grid *puzzle = grid_with_minimal_complexity(&record);
    attempt_tally after = monitor_tally();

    EXPECT_TRUE(same(*puzzle, r.last));
    EXPECT_EQ(record.complexity.load(), r.last_complexity) << "the same complexity with or without skipping";
    EXPECT_EQ(record.solutions, r.last_solutions);
    EXPECT_EQ(record.solved_count.load(), r.attempts);
    int skipped = mode.skip_unsolvable ? r.unsolvable : 0;
    EXPECT_EQ(record.skipped_count.load(), skipped);
    EXPECT_EQ(record.steps_total.load(), r.solvable_steps + (mode.skip_unsolvable ? 0 : r.unsolvable_steps));
    EXPECT_EQ(record.steps.load(), 0u);

    EXPECT_EQ(after.solved - before.solved, static_cast<uint64_t>(r.attempts - r.unsolvable));
    EXPECT_EQ(after.unsolvable - before.unsolvable, static_cast<uint64_t>(r.unsolvable - skipped));
    EXPECT_EQ(after.skipped - before.skipped, static_cast<uint64_t>(skipped));
    EXPECT_EQ(after.solvable_steps - before.solvable_steps, r.solvable_steps);
    yfree(puzzle);
}

// Seeds whose attempts all stay within the replay's bound and that meet
// `wanted` (at least one attempt of the kind the case is about).
template <typename wanted_fn>
std::vector<std::pair<unsigned, replay>> bounded_seeds(int32_t min, int32_t max, uint64_t threshold, bool unique,
                                                       size_t count, wanted_fn wanted) {
    std::vector<std::pair<unsigned, replay>> found;
    for (unsigned seed = 1; seed < 400 && found.size() < count; seed++) {
        replay r = replay_attempts(seed, min, max, threshold, unique);
        if (r.bounded && wanted(r)) found.emplace_back(seed, r);
    }
    EXPECT_EQ(found.size(), count);
    return found;
}

TEST(worker_modes, skipping_saves_the_steps_of_grids_without_solutions_and_keeps_every_complexity) {
    struct threshold_case {
        uint64_t threshold;
        size_t seeds;
    };
    for (threshold_case t : {threshold_case{1, 4}, threshold_case{3000, 2}}) {
        SCOPED_TRACE(t.threshold);
        for (auto &[seed, r] :
             bounded_seeds(1, 30, t.threshold, false, t.seeds, [](const replay &x) { return x.unsolvable > 0; })) {
            SCOPED_TRACE(seed);
            check_mode(modes[0], seed, 1, 30, t.threshold, r);
            check_mode(modes[1], seed, 1, 30, t.threshold, r);
        }
    }
}

TEST(worker_modes, a_skipped_attempt_is_published_with_complexity_zero_and_no_steps) {
    thread_data record{};
    // threshold 0: the first attempt ends the routine
    ASSERT_NO_FATAL_FAILURE(start_with_an_unsolvable_attempt(&record, 0));
    record.skip_unsolvable = true;
    grid *puzzle = grid_with_minimal_complexity(&record);
    EXPECT_EQ(record.complexity.load(), 0u);
    EXPECT_EQ(record.solved_count.load(), 1);
    EXPECT_EQ(record.skipped_count.load(), 1);
    EXPECT_EQ(record.steps_total.load(), 0u);
    EXPECT_EQ(record.solutions, 0);
    EXPECT_TRUE(same(record.solution, record.puzzle));
    EXPECT_TRUE(same(*puzzle, record.puzzle));
    EXPECT_EQ(thread_data_skipped_total(&record, 1), 1u);
    yfree(puzzle);
}

TEST(worker_modes, unique_finishes_only_on_a_puzzle_with_one_solution) {
    // Many givens make unique puzzles common enough for a quick test; each
    // seed has a solvable attempt with several solutions before its finish.
    for (auto &[seed, r] :
         bounded_seeds(26, 30, 1, true, 3, [](const replay &x) { return x.several > 0 && x.unsolvable > 0; })) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(brute::solutions(r.last, 2), 1);
        check_mode(modes[2], seed, 26, 30, 1, r);
        check_mode(modes[3], seed, 26, 30, 1, r);
    }
}

TEST(worker_modes, the_finishing_puzzle_carries_its_solution_count) {
    // Few givens: the first solvable attempt has many solutions.
    for (auto &[seed, r] : bounded_seeds(1, 5, 1, false, 2, [](const replay &) { return true; })) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(r.last_solutions, 2);
        check_mode(modes[0], seed, 1, 5, 1, r);
    }
}

TEST(worker_stop, a_stop_request_leaves_the_attempt_in_progress_unfinished) {
    // With the stop request set before the routine starts, attempts that end
    // before their solve's first publishing point are published as usual;
    // the first longer one gives up there. It is not published, the record
    // is not done, and the routine ends; its live steps stay in `steps`.
    struct stop_case {
        const char *name;
        bool climb, proper;
        solver_evaluator evaluator;
    };
    constexpr stop_case cases[] = {
        {"random, walk", false, false, solver_evaluator::walk},
        {"random, memo", false, false, solver_evaluator::memo},
        {"proper", false, true, solver_evaluator::walk},
        {"climb", true, false, solver_evaluator::memo},
    };
    for (const stop_case &c : cases) {
        SCOPED_TRACE(c.name);
        srand(5);
        thread_data record{};
        thread_data_init(&record, 1, UINT64_MAX);
        record.climb = c.climb;
        record.proper = c.proper;
        record.evaluator = c.evaluator;
        record.memo_bytes = 1u << 20;
        record.stop.store(true);
        EXPECT_EQ(generate_game(&record), nullptr);
        EXPECT_FALSE(record.done);
        EXPECT_EQ(record.unfinished_count.load(), 1);
        EXPECT_EQ(thread_data_unfinished_total(&record, 1), 1u);
        EXPECT_GT(record.steps.load(), ysolve_publish_interval);
        EXPECT_EQ(record.memo, nullptr);
        // Every published attempt ended before a publishing point.
        int32_t attempts = record.solved_count.load();
        EXPECT_LE(record.steps_total.load(), static_cast<uint64_t>(attempts) * (ysolve_publish_interval + 10));
    }
}

}  // namespace

namespace {

// The figure of the median objective through the record's evaluator: the
// memo (looking up from the first step) and the walk give the decision of
// the walk's full computation, and every isomorph step is in the record's
// live counters.
TEST(thread_data, the_median_figure_counts_through_either_evaluator) {
    puzzle_random r = puzzle_random_seeded(3);
    const grid puzzle = proper_minimal_puzzle(r, proper_complete_grid(r), proper_order::top_first);
    constexpr uint32_t k = 9;
    constexpr uint64_t seed = 11;
    puzzle_random draw = rating_random(seed, puzzle);
    std::vector<uint64_t> counts;
    for (uint32_t i = 0; i < k; i++) {
        grid g = isomorph_apply(isomorph_random(draw), puzzle);
        counts.push_back(ysolve(g, nullptr));
    }
    std::vector<uint64_t> sorted = counts;
    std::sort(sorted.begin(), sorted.end());
    const uint64_t median = sorted[(k - 1) / 2];
    // The isomorphs up to the median are counted in full for a winner.
    uint64_t lower_steps = 0;
    for (uint32_t i = 0; i <= (k - 1) / 2; i++) lower_steps += sorted[i];

    memo_settings settings;
    settings.max_bytes = 1 << 20;
    settings.walk_first = 0;
    for (bool memo : {false, true}) {
        for (uint64_t bar : {uint64_t{1}, median, median + 1, sorted.back() + 1}) {
            SCOPED_TRACE(std::string(memo ? "memo" : "walk") + " bar " + std::to_string(bar));
            thread_data record{};
            thread_data_init(&record, 0, bar);
            record.score_isomorphs = k;
            record.score_seed = seed;
            if (memo) record.memo = memo_create(settings);
            bool stopped = true;
            uint64_t figure = thread_data_figure(&record, puzzle, 1, bar, &stopped);
            EXPECT_FALSE(stopped);
            EXPECT_EQ(figure, bar <= median ? median : 0u);
            EXPECT_EQ(record.score_candidates.load(), 1u);
            EXPECT_GE(record.score_solves.load(), bar <= median ? k : (k - 1) / 2 + 1);
            // Every step of the solves is in the live counter.
            if (bar <= median) {
                EXPECT_GE(record.steps.load(), lower_steps);
            }
            EXPECT_GE(record.steps.load(), record.steps_walked.load());
            if (!memo) {
                EXPECT_EQ(record.steps.load(), record.steps_walked.load());
            }
            memo_destroy(record.memo);
        }
    }
    // The own objective is the complexity itself, with nothing counted.
    thread_data record{};
    thread_data_init(&record, 0, 1);
    bool stopped = true;
    EXPECT_EQ(thread_data_figure(&record, puzzle, 1234, 1, &stopped), 1234u);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(record.steps.load(), 0u);
}

// The stop request ends the scoring of a candidate as it ends a solve: no
// figure, the attempt unfinished, no candidate counted. The first isomorph
// solve that reaches a publishing point reads the request: the scoring
// ends far below the millions of steps of the well-known puzzle's
// isomorphs at their median.
TEST(thread_data, a_stop_request_ends_the_median_figure_unfinished) {
    const grid puzzle =
        ytest::from_digits("..............3.85..1.2.......5.7.....4...1...9.......5......73..2.1........4...9");
    memo_settings settings;
    settings.max_bytes = 1 << 20;
    for (bool memo : {false, true}) {
        SCOPED_TRACE(memo ? "memo" : "walk");
        thread_data record{};
        thread_data_init(&record, 0, 1);
        record.score_isomorphs = 16;
        record.score_seed = 1;
        if (memo) record.memo = memo_create(settings);
        record.stop.store(true);
        bool stopped = false;
        EXPECT_EQ(thread_data_figure(&record, puzzle, 49281360, 1, &stopped), 0u);
        EXPECT_TRUE(stopped);
        EXPECT_EQ(record.unfinished_count.load(), 1);
        EXPECT_EQ(record.score_candidates.load(), 0u);
        EXPECT_LT(record.steps.load(), 1000000u);
        memo_destroy(record.memo);
    }
}

}  // namespace
