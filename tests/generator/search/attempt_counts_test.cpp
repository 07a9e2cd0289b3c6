// Attempt counts: kept per worker once classified, summed over the table,
// exact under concurrent workers, ids beyond the table shared atomically.

#include "generator/search/attempt_counts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

attempt_totals minus(attempt_totals a, attempt_totals b) {
    return {a.solved - b.solved, a.unsolvable - b.unsolvable, a.skipped - b.skipped,
            a.solvable_steps - b.solvable_steps};
}

TEST(attempt_counts, classified_once_asked) {
    attempt_counts_classify();
    EXPECT_TRUE(attempt_counts_classified());
    attempt_counts_classify();  // again: still classified
    EXPECT_TRUE(attempt_counts_classified());
}

TEST(attempt_counts, each_result_goes_to_its_count_and_only_solved_steps_add) {
    struct add_case {
        int32_t worker;
        attempt_result result;
        uint64_t steps;
        attempt_totals want;  // the change of the sums
    };
    // clang-format off
    const add_case cases[] = {
        {0, attempt_result::solved, 1000, {1, 0, 0, 1000}},
        {0, attempt_result::unsolvable, 500, {0, 1, 0, 0}},
        {1, attempt_result::skipped, 7, {0, 0, 1, 0}},
        {4094, attempt_result::solved, 3, {1, 0, 0, 3}},          // the last own line
        {4095, attempt_result::solved, 5, {1, 0, 0, 5}},          // the shared line
        {100000, attempt_result::unsolvable, 9, {0, 1, 0, 0}},    // beyond the table: shared
        {-1, attempt_result::skipped, 0, {0, 0, 1, 0}},           // no worker: shared
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.worker);
        attempt_totals before = attempt_counts_sum();
        attempt_counts_add(c.worker, c.result, c.steps);
        attempt_totals change = minus(attempt_counts_sum(), before);
        EXPECT_EQ(change.solved, c.want.solved);
        EXPECT_EQ(change.unsolvable, c.want.unsolvable);
        EXPECT_EQ(change.skipped, c.want.skipped);
        EXPECT_EQ(change.solvable_steps, c.want.solvable_steps);
    }
}

TEST(attempt_counts, concurrent_workers_and_shared_ids_lose_nothing) {
    // Eight workers on lines of their own and four on the shared line, each
    // adding 20 000 attempts while a reader sums: every attempt is counted.
    constexpr int own = 8, shared = 4, each = 20000;
    attempt_totals before = attempt_counts_sum();
    std::vector<std::thread> threads;
    for (int w = 0; w < own + shared; w++) {
        int32_t id = w < own ? 10 + w : 5000 + w;  // 5000 and up share the last line
        threads.emplace_back([id] {
            for (int i = 0; i < each; i++)
                attempt_counts_add(id, i % 4 == 0 ? attempt_result::skipped : attempt_result::solved, 2);
        });
    }
    uint64_t last = before.solved;
    for (int i = 0; i < 100; i++) {  // sums seen meanwhile never fall
        uint64_t now = attempt_counts_sum().solved;
        EXPECT_GE(now, last);
        last = now;
    }
    for (auto &t : threads) t.join();
    attempt_totals change = minus(attempt_counts_sum(), before);
    EXPECT_EQ(change.solved, uint64_t{(own + shared) * each * 3 / 4});
    EXPECT_EQ(change.skipped, uint64_t{(own + shared) * each / 4});
    EXPECT_EQ(change.unsolvable, 0u);
    EXPECT_EQ(change.solvable_steps, change.solved * 2);
}

}  // namespace
