// Climbing workers side by side on one record array while another thread
// reads the records the way the status endpoints and the supervisor do:
// grids under the global lock, counters as momentary values, thresholds
// raised for every record.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "generator/search/climb.h"
#include "generator/search/global_lock.h"
#include "generator/engine/solutions.h"
#include "ylib/core/ymalloc.h"

namespace {

constexpr int workers = 4;
constexpr int rounds = 3;

TEST(climb_threads, climbers_publish_under_the_lock_while_a_reader_and_raised_thresholds_meet_them) {
    srand(9);
    std::vector<thread_data> records(workers);
    // Many givens keep every solve short, so the climbs stay quick under
    // the sanitizer whatever the threads' draws.
    for (int i = 0; i < workers; i++) {
        thread_data_init(&records[i], i, 1);
        records[i].min_initial_count = 24;
    }
    climb_parameters p = climb_defaults;
    p.worse_per_million = 100000;
    climb_watch watches[workers];

    std::atomic<int> finished{0};
    std::atomic<uint64_t> best{1};
    std::vector<std::thread> climbers;
    for (int i = 0; i < workers; i++) {
        climbers.emplace_back([&, i] {
            for (int round = 0; round < rounds; round++) {
                grid *puzzle = climb_with_minimal_complexity(&records[i], p, &watches[i]);
                EXPECT_GE(count_solutions(*puzzle, 1), 1);
                yfree(puzzle);
                // As the supervisor does on a new best: every threshold rises.
                uint64_t c = records[i].complexity.load(std::memory_order_relaxed);
                uint64_t target = c + 200;
                uint64_t seen = best.load();
                while (seen < target && !best.compare_exchange_weak(seen, target)) {
                }
                global_lock_guard lock;
                for (thread_data &r : records)
                    if (r.minimal_complexity.load(std::memory_order_relaxed) < target)
                        r.minimal_complexity.store(target, std::memory_order_relaxed);
            }
            finished.fetch_add(1);
        });
    }
    int reads = 0;
    int disagreements = 0;
    while (finished.load() < workers) {
        {
            global_lock_guard lock;
            for (const thread_data &r : records) {
                // A published puzzle and its solution agree on every given.
                for (int c = 0; c < 81; c++)
                    disagreements += r.puzzle.cells[c] != 0 && r.solution.cells[c] != r.puzzle.cells[c];
                (void)r.steps.load(std::memory_order_relaxed);
                (void)r.steps_total.load(std::memory_order_relaxed);
            }
            reads++;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread &t : climbers) t.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(disagreements, 0);
    for (int i = 0; i < workers; i++) {
        EXPECT_GE(records[i].solved_count.load(), rounds);
        EXPECT_EQ(records[i].steps.load(), 0u);
    }
}

}  // namespace
