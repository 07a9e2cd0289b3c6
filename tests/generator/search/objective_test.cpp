// The median objective's decision against the full computation: a table of
// small proper puzzles, seeds, isomorph counts and bars around each
// puzzle's true median. A candidate declared out really has more than
// (K - 1) / 2 isomorphs below the bar, one declared in has the exact
// median, and the score is --rate's isomorph_median byte for byte.
#include "generator/search/objective.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "generator/engine/isomorph.h"
#include "generator/engine/proper.h"
#include "generator/run/journal.h"
#include "generator/run/rate.h"

namespace {

// Proper puzzles built as the proper search builds them (small ones with
// the removal in any order, harder ones from the top), by seed.
grid built(uint64_t seed, proper_order order) {
    puzzle_random r = puzzle_random_seeded(seed);
    return proper_minimal_puzzle(r, proper_complete_grid(r), order);
}

// Every isomorph's exact complexity, in drawing order: the draw written
// out here as the rating describes it (a generator seeded by the seed and
// the cells, one map after another).
std::vector<uint64_t> all_counts(const grid &puzzle, uint64_t seed, uint32_t k) {
    puzzle_random r = rating_random(seed, puzzle);
    std::vector<uint64_t> counts;
    for (uint32_t i = 0; i < k; i++) {
        grid g = isomorph_apply(isomorph_random(r), puzzle);
        counts.push_back(ysolve(g, nullptr));
    }
    return counts;
}

uint32_t middle_of(uint32_t k) { return (k - 1) / 2; }

uint64_t median_of(std::vector<uint64_t> counts) {
    std::sort(counts.begin(), counts.end());
    return counts[middle_of(static_cast<uint32_t>(counts.size()))];
}

const rating_evaluator walk{solver_evaluator::walk, nullptr};

// The number after "key": in a --rate line; 0 when absent.
uint64_t member(const std::string &line, const std::string &key) {
    size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return 0;
    return std::stoull(line.substr(at + key.size() + 3));
}

struct puzzle_case {
    uint64_t build_seed;
    proper_order order;
};
constexpr puzzle_case puzzles[] = {
    {1, proper_order::any},       {2, proper_order::any}, {3, proper_order::top_first},
    {4, proper_order::top_first}, {5, proper_order::any}, {6, proper_order::top_first},
};
constexpr uint64_t score_seeds[] = {1, 77};
constexpr uint32_t counts_of_isomorphs[] = {1, 2, 5, 16};

TEST(objective, the_decision_agrees_with_the_full_computation_at_every_bar) {
    uint64_t decided_out = 0, out_solves = 0, out_full = 0;
    for (const puzzle_case &p : puzzles) {
        grid puzzle = built(p.build_seed, p.order);
        for (uint64_t seed : score_seeds) {
            for (uint32_t k : counts_of_isomorphs) {
                std::vector<uint64_t> counts = all_counts(puzzle, seed, k);
                uint64_t median = median_of(counts);
                uint64_t top = *std::max_element(counts.begin(), counts.end());
                uint64_t low = *std::min_element(counts.begin(), counts.end());
                const uint64_t bars[] = {0, 1, low, median - 1, median, median + 1, 2 * median, top, top + 1};
                for (uint64_t bar : bars) {
                    SCOPED_TRACE("puzzle " + std::to_string(p.build_seed) + " seed " + std::to_string(seed) +
                                 " K " + std::to_string(k) + " bar " + std::to_string(bar) + " median " +
                                 std::to_string(median));
                    uint64_t score = 0;
                    objective_tally tally{};
                    bool reaches = objective_median_reaches(walk, puzzle, seed, k, bar, &score, &tally);
                    ASSERT_EQ(reaches, median >= bar);
                    if (reaches) {
                        EXPECT_EQ(score, median);
                        EXPECT_FALSE(tally.out);
                        EXPECT_GE(tally.solves, k);
                        continue;
                    }
                    // Out: more than (K - 1) / 2 really below the bar.
                    uint64_t really_below = 0;
                    for (uint64_t c : counts) really_below += c < bar;
                    EXPECT_TRUE(tally.out);
                    EXPECT_EQ(tally.below, middle_of(k) + 1);
                    EXPECT_GE(really_below, tally.below);
                    EXPECT_LE(tally.solves, k);
                    decided_out++;
                    out_solves += tally.solves;
                    out_full += k;
                }
            }
        }
    }
    EXPECT_GT(decided_out, 50u);
    EXPECT_LT(out_solves, out_full);  // the early out saved solves
}

TEST(objective, a_bar_above_every_isomorph_is_settled_by_the_lower_half) {
    grid puzzle = built(3, proper_order::top_first);
    uint64_t score = 0;
    objective_tally tally{};
    EXPECT_FALSE(objective_median_reaches(walk, puzzle, 1, 16, UINT64_MAX, &score, &tally));
    EXPECT_EQ(tally.solves, 8u);  // the lower middle of 16 is the 8th: eight below settle it
    EXPECT_EQ(score, 0u);
}

TEST(objective, the_score_is_the_rating_median_byte_for_byte) {
    for (const puzzle_case &p : puzzles) {
        grid puzzle = built(p.build_seed, p.order);
        char text[82];
        grid_to_line(puzzle, text);
        for (uint64_t seed : score_seeds) {
            for (uint32_t k : counts_of_isomorphs) {
                SCOPED_TRACE(std::string(text) + " seed " + std::to_string(seed) + " K " + std::to_string(k));
                rate_settings settings;
                settings.isomorphs = k;
                settings.cap = UINT64_MAX;
                settings.seed = seed;
                settings.evaluator = solver_evaluator::walk;
                std::string line;
                ASSERT_TRUE(rate_line(settings, text, 1, &line));
                uint64_t score = 0;
                ASSERT_TRUE(objective_median_reaches(walk, puzzle, seed, k, 0, &score, nullptr));
                EXPECT_EQ(std::to_string(score), std::to_string(member(line, "isomorph_median"))) << line;
            }
        }
    }
}

}  // namespace
