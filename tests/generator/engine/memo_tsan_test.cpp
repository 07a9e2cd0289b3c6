// Many workers with memo tables at once: each worker's routine makes its
// own table, solves through it and publishes its counters while another
// thread reads them as the monitor does; and plain threads comparing their
// memo counts with the walk on the same grids.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "generator/engine/memo.h"
#include "generator/global_lock.h"
#include "generator/thread_data.h"
#include "ylib/core/ymalloc.h"

namespace {

constexpr int workers = 8;

TEST(memo_threads, workers_with_tables_publish_while_a_reader_reads) {
    srand(5);
    std::vector<thread_data> records(workers);
    for (int i = 0; i < workers; i++) {
        thread_data_init(&records[i], i, 20000);
        records[i].evaluator = solver_evaluator::memo;
        records[i].memo_bytes = 1 << 20;
        records[i].skip_unsolvable = true;
        records[i].min_initial_count = 18;
    }
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        std::vector<uint64_t> last(workers, 0);
        while (!stop.load(std::memory_order_acquire)) {
            for (int i = 0; i < workers; i++) {
                uint64_t walked = records[i].steps_walked_total.load(std::memory_order_relaxed);
                EXPECT_GE(walked, last[static_cast<size_t>(i)]);
                last[static_cast<size_t>(i)] = walked;
                (void)records[i].steps_walked.load(std::memory_order_relaxed);
                (void)records[i].steps.load(std::memory_order_relaxed);
            }
            global_lock_guard lock;
            for (int i = 0; i < workers; i++) (void)records[i].puzzle.cells[0];
        }
    });
    std::vector<pthread_t> threads(workers);
    for (int i = 0; i < workers; i++)
        ASSERT_EQ(pthread_create(&threads[i], nullptr, generate_game, &records[i]), 0);
    for (int i = 0; i < workers; i++) pthread_join(threads[i], nullptr);
    stop.store(true, std::memory_order_release);
    reader.join();
    for (int i = 0; i < workers; i++) {
        global_lock_guard lock;
        EXPECT_TRUE(records[i].done);
        EXPECT_EQ(records[i].memo, nullptr);  // released when the routine ended
        EXPECT_LE(records[i].steps_walked_total.load(), records[i].steps_total.load());
        EXPECT_GE(records[i].complexity.load(), 20000u);
    }
}

TEST(memo_threads, tables_on_many_threads_count_as_the_walk) {
    // Grids made up front (rand() is shared), then solved on every thread.
    std::vector<grid> grids;
    srand(11);
    while (grids.size() < 64) {
        grid g{};
        (void)grid_set_random_free_cells(g, rand_int(15, 30));
        grids.push_back(g);
    }
    std::vector<std::thread> threads;
    std::atomic<int> differing{0};
    for (int t = 0; t < workers; t++) {
        threads.emplace_back([&, t] {
            memo_settings settings;
            settings.walk_first = 0;
            settings.store_min = 1;
            settings.max_bytes = 1 << 16;
            memo_table *table = memo_create(settings);
            for (size_t i = static_cast<size_t>(t); i < grids.size(); i += 2) {
                grid a = grids[i], b = grids[i];
                std::atomic<uint64_t> s1{0}, s2{0};
                bool g1 = false, g2 = false;
                uint64_t r1 = ysolve_limited(a, &s1, 200000, &g1);
                if (g1) continue;
                uint64_t r2 = memo_solve_limited(*table, b, &s2, 200000, &g2, nullptr);
                if (g2 || r1 != r2 || s1.load() != s2.load() || memcmp(&a, &b, sizeof a) != 0) differing++;
            }
            memo_destroy(table);
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(differing.load(), 0);
}

}  // namespace
