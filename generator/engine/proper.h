#pragma once
// Proper puzzles: puzzles with exactly one solution from which no given can
// be removed without losing that (minimal puzzles), built from random
// complete grids, and the test of minimality.
//
// Building. proper_complete_grid solves the empty grid with random choices:
// at each step one of the empty cells with the fewest legal digits, drawn
// at random, gets its legal digits in a random order (backtracking on a
// dead end, which is rare). proper_minimal_puzzle then takes the givens of
// a complete grid away one by one, each only when the puzzle keeps exactly
// one solution (count_solutions(g, 2) == 1). A given that stayed could not
// be removed then, and removing others afterwards only adds solutions, so
// the result is minimal; it typically holds 20 to 26 givens. The order is
// random: over all 81 cells (proper_order::any), or row by row from the
// top, in random order within each row (proper_order::top_first). The
// second leaves the top rows nearly empty (the first row always: a row of a
// complete grid can go whole, each cell being the digit its column lacks)
// and gathers the givens at the bottom, where the counting solver, which
// fills cells in reading order, meets them last: its complexities are then
// some 80 times higher at the median for the same puzzle sizes (measured on
// random builds), and the solves so much longer that the building is under
// 1 % of an attempt's time. Every random choice is drawn from the caller's
// generator state.
//
// Cost: one complete grid takes a few microseconds; the removal makes 81
// counts, most of them on grids the counter settles by propagation alone.
//
// Threads: no shared state; any number of threads may build at once, each
// with its own generator. Failure: none (the functions always succeed).

#include <cstdint>

#include "generator/engine/random.h"
#include "generator/engine/grid.h"

// A random complete valid grid.
[[nodiscard]] grid proper_complete_grid(puzzle_random &r);
enum class proper_order : uint8_t {
    any,        // every cell in one random order
    top_first,  // rows from the top, each in a random order
};
// A minimal one-solution puzzle whose solution is the complete valid grid
// `solution` (anything else gives an unspecified grid), givens removed in
// the order given.
[[nodiscard]] grid proper_minimal_puzzle(puzzle_random &r, const grid &solution, proper_order order);
// For a puzzle with exactly one solution: true when no given can be
// removed keeping one solution. For any other grid: false. Counts once per
// given (each count_solutions(g, 2)).
[[nodiscard]] bool proper_is_minimal(const grid &g);
