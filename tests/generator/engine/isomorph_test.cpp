// Isomorphs: the maps are the ones described (bands and stacks kept whole,
// digits relabelled), a puzzle and its solution stay a puzzle and its
// solution with the same count (by the tests' reference counter), and the
// same seed draws the same maps.
#include <gtest/gtest.h>

#include <set>

#include "generator/engine/isomorph.h"
#include "generator/engine/grid.h"
#include "tests/generator/engine/solutions_oracle.h"
#include "tests/support/grids.h"

namespace {

using ytest::from_digits;
using ytest::same;

// A well-known 17-given puzzle with one solution, and its solution.
const grid puzzle = from_digits("..............3.85..1.2.......5.7.....4...1...9.......5......73..2.1........4...9");

bool keeps_groups(const uint8_t (&lines)[9]) {
    std::set<int> seen;
    for (int g = 0; g < 3; g++)
        for (int k = 0; k < 3; k++) {
            if (lines[3 * g + k] / 3 != lines[3 * g] / 3) return false;  // a group stays together
            seen.insert(lines[3 * g + k]);
        }
    return seen.size() == 9;
}

TEST(isomorph, random_maps_keep_bands_stacks_and_digits) {
    puzzle_random r = puzzle_random_seeded(7);
    int transposed = 0;
    for (int i = 0; i < 200; i++) {
        isomorph m = isomorph_random(r);
        EXPECT_TRUE(keeps_groups(m.row));
        EXPECT_TRUE(keeps_groups(m.column));
        EXPECT_EQ(m.digit[0], 0);
        std::set<int> labels(m.digit + 1, m.digit + 10);
        EXPECT_EQ(labels.size(), 9u);
        EXPECT_EQ(*labels.begin(), 1);
        EXPECT_EQ(*labels.rbegin(), 9);
        transposed += m.transpose;
    }
    EXPECT_GT(transposed, 50);
    EXPECT_LT(transposed, 150);
}

TEST(isomorph, a_puzzle_and_its_solution_stay_so) {
    grid solution = puzzle;
    ASSERT_NE(ysolve(solution, nullptr), 0u);
    puzzle_random r = puzzle_random_seeded(2026);
    for (int i = 0; i < 20; i++) {
        isomorph m = isomorph_random(r);
        grid p = isomorph_apply(m, puzzle);
        grid s = isomorph_apply(m, solution);
        EXPECT_EQ(ytest::filled_cells(p), 17);
        EXPECT_EQ(yvalidate_grid(s), 1);
        for (int cell = 0; cell < 81; cell++)
            EXPECT_TRUE(p.cells[cell] == 0 || p.cells[cell] == s.cells[cell]) << cell;
        EXPECT_EQ(brute::solutions(p, 2), 1);
    }
}

TEST(isomorph, apply_moves_cells_as_documented) {
    grid g{};
    g.cells[9 * 1 + 2] = 5;  // row 1, column 2
    isomorph m = isomorph_identity();
    EXPECT_TRUE(same(isomorph_apply(m, g), g));
    m.row[0] = 1;  // result row 0 from row 1
    m.row[1] = 0;
    m.column[8] = 2;  // result column 8 from column 2
    m.column[2] = 8;
    m.digit[5] = 3;
    m.digit[3] = 5;
    grid moved = isomorph_apply(m, g);
    EXPECT_EQ(moved.cells[9 * 0 + 8], 3);
    EXPECT_EQ(ytest::filled_cells(moved), 1);
    m.transpose = true;
    EXPECT_EQ(isomorph_apply(m, g).cells[9 * 8 + 0], 3);
}

TEST(isomorph, the_same_seed_draws_the_same_maps) {
    puzzle_random a = puzzle_random_seeded(99), b = puzzle_random_seeded(99), c = puzzle_random_seeded(100);
    bool differs = false;
    for (int i = 0; i < 10; i++) {
        grid x = isomorph_apply(isomorph_random(a), puzzle);
        EXPECT_TRUE(same(x, isomorph_apply(isomorph_random(b), puzzle)));
        differs = differs || !same(x, isomorph_apply(isomorph_random(c), puzzle));
    }
    EXPECT_TRUE(differs);
}

}  // namespace
