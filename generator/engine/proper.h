#pragma once
// Proper puzzles: puzzles with exactly one solution from which no given can
// be removed without losing that (minimal puzzles), built from random
// complete grids, and the test of minimality.
//
// Building. proper_complete_grid solves the empty grid with random choices:
// at each step one of the empty cells with the fewest legal digits, drawn
// at random, gets its legal digits in a random order (backtracking on a
// dead end, which is rare). proper_minimal_puzzle then takes the givens of
// a complete grid away in a random order, each only when the puzzle keeps
// exactly one solution (count_solutions(g, 2) == 1). A given that stayed
// could not be removed then, and removing others afterwards only adds
// solutions, so the result is minimal; it typically holds 20 to 26 givens.
// Every random choice is drawn from the caller's generator state.
//
// Cost: one complete grid takes a few microseconds; the removal makes 81
// counts, most of them on grids the counter settles by propagation alone.
//
// Threads: no shared state; any number of threads may build at once, each
// with its own generator. Failure: none (the functions always succeed).

#include "generator/engine/random.h"
#include "generator/grid.h"

// A random complete valid grid.
[[nodiscard]] grid proper_complete_grid(puzzle_random &r);
// A minimal one-solution puzzle whose solution is the complete valid grid
// `solution` (anything else gives an unspecified grid).
[[nodiscard]] grid proper_minimal_puzzle(puzzle_random &r, const grid &solution);
// A source of attempts that spreads the cost of a build: each minimal
// puzzle built serves `per_build` attempts, the puzzle itself and then
// random isomorphs of it (generator/engine/isomorph.h), each again a
// minimal one-solution puzzle, for the solver a different walk. Start from
// a zero-filled record (proper_source{}), with per_build at least 1.
struct proper_source {
    grid built;    // the latest build
    int32_t left;  // attempts it still serves
};
// The next attempt's puzzle. *built is set to whether this call built a
// new puzzle (the caller may time it).
[[nodiscard]] grid proper_source_next(proper_source &source, int32_t per_build, puzzle_random &r, bool *built);
// For a puzzle with exactly one solution: true when no given can be
// removed keeping one solution. For any other grid: false. Counts once per
// given (each count_solutions(g, 2)).
[[nodiscard]] bool proper_is_minimal(const grid &g);
