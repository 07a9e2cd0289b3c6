// The one record of a best, built from a finished worker record.

#include "generator/run/best.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/grids.h"

namespace {

TEST(best, from_worker_takes_every_field_of_the_finished_record) {
    struct search_case {
        bool climb, proper;
    };
    constexpr search_case cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.climb) + std::to_string(c.proper));
        thread_data record{};
        thread_data_init(&record, 5, 100);
        record.puzzle = ytest::digit_ramp(2);
        record.solution = ytest::digit_ramp(7);
        record.complexity = (uint64_t{1} << 40) + 3;  // in full
        record.result_initial_count = 23;
        record.duration = 1234567;
        record.solutions = 1;
        record.minimal = true;
        record.climb = c.climb;
        record.proper = c.proper;
        best_entry best = best_from_worker(record, 1798761607.5);
        EXPECT_EQ(best.found, 1798761607.5);
        EXPECT_EQ(best.complexity, (uint64_t{1} << 40) + 3);
        EXPECT_EQ(best.givens, 23);
        EXPECT_EQ(memcmp(&best.puzzle, &record.puzzle, sizeof(grid)), 0);
        EXPECT_EQ(memcmp(&best.solution, &record.solution, sizeof(grid)), 0);
        EXPECT_EQ(best.worker, 5);
        EXPECT_EQ(best.duration_ns, 1234567u);
        EXPECT_EQ(best.solutions, 1);
        EXPECT_TRUE(best.minimal);
        EXPECT_EQ(best.climb, c.climb);
        EXPECT_EQ(best.proper, c.proper);
        EXPECT_FALSE(best.resumed);
    }
}

}  // namespace
