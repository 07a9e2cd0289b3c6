// Rating by isomorphs: each figure is the walk's count of the isomorph the
// seed draws (whichever evaluator counts), min/median/max follow the sorted
// counts, a solve that reaches the cap is a lower bound, figures pinned for
// one seed, and the early out against a record stops only once the median
// is known to be below it.
#include "generator/engine/rating.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "generator/engine/isomorph.h"
#include "tests/support/grids.h"

namespace {

// A minimal one-solution puzzle of 11,924 steps; its isomorphs take the
// walk 10^3 to 10^6 steps.
const grid easy =
    ytest::from_digits("...4..1.3...83..94.....6.....6.5.9....81.2.4.........16.....3...9.....67.75.2....");

struct evaluator_case {
    const char *name;
    solver_evaluator kind;
};
constexpr evaluator_case evaluators[] = {{"walk", solver_evaluator::walk}, {"memo", solver_evaluator::memo}};

// An evaluator with its table for the test's life.
struct test_evaluator {
    rating_evaluator e{};
    explicit test_evaluator(solver_evaluator kind) {
        e.kind = kind;
        memo_settings settings;
        settings.max_bytes = 16u << 20;
        settings.walk_first = 1000;  // lookups early, so that small grids use the table
        if (kind == solver_evaluator::memo) e.table = memo_create(settings);
    }
    ~test_evaluator() { memo_destroy(e.table); }
    test_evaluator(const test_evaluator &) = delete;
    test_evaluator &operator=(const test_evaluator &) = delete;
};

// The walk's counts of the K isomorphs the seed draws, in ascending order.
std::vector<uint64_t> walk_counts(uint64_t seed, uint32_t k) {
    puzzle_random r = rating_random(seed, easy);
    std::vector<uint64_t> counts;
    for (uint32_t i = 0; i < k; i++) {
        grid g = isomorph_apply(isomorph_random(r), easy);
        counts.push_back(ysolve(g, nullptr));
    }
    std::sort(counts.begin(), counts.end());
    return counts;
}

TEST(rating, figures_are_the_walks_counts_of_the_drawn_isomorphs) {
    const std::vector<uint64_t> counts = walk_counts(9, 11);
    for (const auto &c : evaluators) {
        SCOPED_TRACE(c.name);
        test_evaluator ev(c.kind);
        rating_score s = rating_score_isomorphs(ev.e, easy, rating_request{11, UINT64_MAX, 9});
        EXPECT_EQ(s.counted, 11u);
        EXPECT_EQ(s.capped, 0u);
        EXPECT_FALSE(s.below_record);
        EXPECT_EQ(s.min.steps, counts.front());
        EXPECT_EQ(s.median.steps, counts[5]);
        EXPECT_EQ(s.max.steps, counts.back());
        EXPECT_FALSE(s.min.at_least || s.median.at_least || s.max.at_least);
        // The same seed once more, on a table that has counted before.
        rating_score again = rating_score_isomorphs(ev.e, easy, rating_request{11, UINT64_MAX, 9});
        EXPECT_EQ(again.median.steps, s.median.steps);
    }
}

TEST(rating, pinned_figures_and_lower_bounds) {
    struct cap_case {
        uint64_t cap;
        rating_figure min, median, max;
        uint32_t capped;
    };
    // Seed 5, three isomorphs: the figures --rate --seed 5 --isomorphs 3
    // has always shown for this puzzle (cap 100 x 11,924).
    const cap_case cases[] = {
        {rating_default_cap(11924), {16434, false}, {28711, false}, {68935, false}, 0},
        {1, {1, true}, {1, true}, {1, true}, 3},
    };
    for (const auto &e : evaluators) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(e.name) + " cap " + std::to_string(c.cap));
            test_evaluator ev(e.kind);
            rating_score s = rating_score_isomorphs(ev.e, easy, rating_request{3, c.cap, 5});
            EXPECT_EQ(s.min.steps, c.min.steps);
            EXPECT_EQ(s.min.at_least, c.min.at_least);
            EXPECT_EQ(s.median.steps, c.median.steps);
            EXPECT_EQ(s.median.at_least, c.median.at_least);
            EXPECT_EQ(s.max.steps, c.max.steps);
            EXPECT_EQ(s.max.at_least, c.max.at_least);
            EXPECT_EQ(s.capped, c.capped);
        }
    }
    EXPECT_EQ(rating_default_cap(11924), 1192400u);
    EXPECT_EQ(rating_default_cap(5), rating_min_cap);
    EXPECT_EQ(rating_default_cap(UINT64_MAX / 50), UINT64_MAX);
    test_evaluator walk(solver_evaluator::walk);
    EXPECT_EQ(rating_score_isomorphs(walk.e, easy, rating_request{0, 100, 5}).counted, 0u);
}

TEST(rating, the_early_out_stops_only_below_the_record) {
    constexpr uint32_t k = 9;
    const std::vector<uint64_t> counts = walk_counts(4, k);
    ASSERT_LT(counts[0], counts[4]);
    test_evaluator ev(solver_evaluator::memo);
    struct record_case {
        const char *name;
        uint64_t record;
        bool below;
    };
    const record_case cases[] = {
        {"above the median", counts[4] + 1, true},
        {"far above everything", counts.back() * 2, true},
        {"at the smallest", counts[0], false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rating_score s = rating_score_isomorphs(ev.e, easy, rating_request{k, UINT64_MAX, 4, c.record});
        EXPECT_EQ(s.below_record, c.below);
        if (c.below) {
            EXPECT_LT(s.median.steps, c.record);
            EXPECT_FALSE(s.median.at_least);
            EXPECT_GE(s.counted, k / 2 + 1);
        } else {
            // Every solve stopped near the record or completed: the median
            // is at least the record, exact or as a lower bound.
            EXPECT_EQ(s.counted, k);
            EXPECT_GE(s.median.steps, c.record);
            EXPECT_TRUE(!s.max.at_least || s.max.steps == c.record);
        }
    }
}

}  // namespace
