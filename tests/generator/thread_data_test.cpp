// The worker routine on real records: attempts, publication, finishing
// stamps, and the global lock's acquisition count.

#include "generator/thread_data.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "generator/global_lock.h"
#include "ylib/core/ymalloc.h"

namespace {

int nonzero_cells(const grid &g) {
    int n = 0;
    for (int32_t c : g.cells) n += c != 0;
    return n;
}

bool same(const grid &a, const grid &b) { return memcmp(&a, &b, sizeof a) == 0; }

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
        pthread_create(&id, nullptr, [](void *) -> void * {
            for (int i = 0; i < rounds; i++) {
                global_lock_guard lock;
            }
            return nullptr;
        }, nullptr);
    for (auto &id : ids) pthread_join(id, nullptr);
    EXPECT_NE(global_m_lock.load(), nullptr);
    EXPECT_EQ(ymalloc_alloc_count - allocations, 1);
    EXPECT_EQ(global_m_lock_count.load(), threads * rounds);
    EXPECT_EQ(global_lock_acquire(), threads * rounds + 1);
    global_lock_release();
}

TEST(thread_data, create_gives_a_zero_filled_record) {
    int64_t in_use = ymalloc_count;
    thread_data *record = thread_data_create();
    EXPECT_EQ(ymalloc_count - in_use, 1);
    EXPECT_TRUE(same(record->puzzle, grid{}));
    EXPECT_EQ(record->steps.load(), 0u);
    EXPECT_EQ(record->minimal_complexity.load(), 0u);
    EXPECT_EQ(record->id, 0);
    EXPECT_FALSE(record->done);
    thread_data_free(record);
    EXPECT_EQ(ymalloc_count, in_use);
}

TEST(thread_data, threshold_one_ends_after_the_first_solvable_attempt) {
    for (unsigned seed : {1u, 2u, 3u, 42u, 1234u, seed_with_first_attempt(false)}) {
        SCOPED_TRACE(seed);
        srand(seed);
        thread_data record{};
        thread_data_init(&record, 3, 1);
        global_lock_release_after_create();
        int64_t locks = global_m_lock_count;
        int64_t in_use = ymalloc_count;
        grid *puzzle = grid_with_minimal_complexity(&record);
        EXPECT_EQ(ymalloc_count - in_use, 1) << "only the returned puzzle stays allocated";
        EXPECT_GE(record.complexity.load(), 1u);
        EXPECT_GE(record.solved_count.load(), 1);
        EXPECT_EQ(global_m_lock_count - locks, record.solved_count.load()) << "one acquisition per attempt";
        EXPECT_EQ(record.steps.load(), 0u);
        EXPECT_GE(record.steps_total.load(), record.complexity.load());
        EXPECT_TRUE(same(*puzzle, record.puzzle));
        EXPECT_EQ(nonzero_cells(record.solution), 81);
        EXPECT_EQ(yvalidate_grid(record.solution), 1);
        EXPECT_TRUE(extends(record.solution, record.puzzle));
        EXPECT_EQ(nonzero_cells(record.puzzle), record.result_initial_count.load());
        EXPECT_GE(record.result_initial_count.load(), 1);
        EXPECT_LE(record.result_initial_count.load(), 30);
        yfree(puzzle);
    }
}

TEST(thread_data, first_solvable_attempt_follows_the_unsolvable_ones) {
    unsigned seed = seed_with_first_attempt(false);
    ASSERT_NE(seed, 0u);
    srand(seed);
    thread_data record{};
    thread_data_init(&record, 0, 1);
    yfree(grid_with_minimal_complexity(&record));
    EXPECT_GE(record.solved_count.load(), 2);
}

TEST(thread_data, an_unsolvable_attempt_publishes_complexity_zero_and_the_puzzle_as_solution) {
    unsigned seed = seed_with_first_attempt(false);
    ASSERT_NE(seed, 0u);
    srand(seed);
    thread_data record{};
    thread_data_init(&record, 0, 0);  // threshold 0: the first attempt ends the routine
    grid *puzzle = grid_with_minimal_complexity(&record);
    EXPECT_EQ(record.complexity.load(), 0u);
    EXPECT_EQ(record.solved_count.load(), 1);
    EXPECT_GT(record.steps_total.load(), 0u);
    EXPECT_EQ(record.steps.load(), 0u);
    EXPECT_TRUE(same(record.solution, record.puzzle));
    EXPECT_TRUE(same(*puzzle, record.puzzle));
    EXPECT_EQ(nonzero_cells(record.puzzle), record.result_initial_count.load());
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

}  // namespace
