// Proper puzzles: random complete grids are valid and follow the seed; the
// built puzzles have one solution, that grid, and are minimal, all by the
// tests' reference counter; the minimality test on a table of grids.
#include <gtest/gtest.h>

#include "generator/engine/proper.h"
#include "generator/engine/grid.h"
#include "tests/generator/engine/solutions_oracle.h"
#include "tests/support/grids.h"

namespace {

using ytest::from_digits;
using ytest::same;

TEST(proper, complete_grids_are_valid_and_follow_the_seed) {
    puzzle_random a = puzzle_random_seeded(5), b = puzzle_random_seeded(5);
    grid first = proper_complete_grid(a);
    EXPECT_TRUE(same(first, proper_complete_grid(b)));
    for (int i = 0; i < 50; i++) {
        grid g = proper_complete_grid(a);
        EXPECT_EQ(ytest::filled_cells(g), 81);
        EXPECT_EQ(yvalidate_grid(g), 1);
        EXPECT_FALSE(same(g, first));
    }
}

TEST(proper, built_puzzles_are_minimal_with_one_solution_in_either_order) {
    puzzle_random r = puzzle_random_seeded(20261231);
    for (int i = 0; i < 12; i++) {
        grid solution = proper_complete_grid(r);
        proper_order order = i % 2 == 0 ? proper_order::any : proper_order::top_first;
        grid puzzle = proper_minimal_puzzle(r, solution, order);
        int givens = ytest::filled_cells(puzzle);
        EXPECT_GE(givens, 17);
        EXPECT_LE(givens, 35);
        ASSERT_EQ(brute::solutions(puzzle, 2), 1);
        grid solved = puzzle;
        ASSERT_NE(ysolve(solved, nullptr), 0u);
        EXPECT_TRUE(same(solved, solution));
        for (int cell = 0; cell < 81; cell++) {
            if (puzzle.cells[cell] == 0) continue;
            grid fewer = puzzle;
            fewer.cells[cell] = 0;
            EXPECT_EQ(brute::solutions(fewer, 2), 2) << "given " << cell << " of puzzle " << i << " is removable";
        }
        EXPECT_TRUE(proper_is_minimal(puzzle));
        if (order == proper_order::top_first) {
            // The first row goes whole: each of its cells is the digit its
            // column lacks.
            for (int cell = 0; cell < 9; cell++) EXPECT_EQ(puzzle.cells[cell], 0) << cell;
        }
    }
}

TEST(proper, minimality_of_a_table_of_grids) {
    const char *famous = "..............3.85..1.2.......5.7.....4...1...9.......5......73..2.1........4...9";
    // Its solution (the solver needs 49,281,360 steps for it: too slow
    // under the sanitizers to work out here).
    grid solution = from_digits("987654321246173985351928746128537694634892157795461832519286473472319568863745219");
    ASSERT_EQ(brute::solutions(solution, 2), 1);
    grid one_more = from_digits(famous);
    for (int cell = 0; cell < 81; cell++)
        ASSERT_TRUE(one_more.cells[cell] == 0 || one_more.cells[cell] == solution.cells[cell]);
    one_more.cells[0] = solution.cells[0];
    grid two_solutions = from_digits(famous);
    two_solutions.cells[14] = 0;
    struct {
        const char *name;
        grid g;
        bool minimal;
    } cases[] = {
        {"17 givens, one solution", from_digits(famous), true},
        {"one given more", one_more, false},
        {"two or more solutions", two_solutions, false},
        {"the complete grid", solution, false},
        {"the empty grid", grid{}, false},
        {"conflicting givens",
         from_digits("11..............................................................................."), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(proper_is_minimal(c.g), c.minimal) << c.name;
        // The reference agrees on which have one solution.
        if (c.minimal) {
            EXPECT_EQ(brute::solutions(c.g, 2), 1) << c.name;
        }
    }
}

}  // namespace
