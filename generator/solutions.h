#pragma once
// The exact solution counter: how many ways a grid can be completed to a
// valid Sudoku solution, counted up to a limit. It is separate from the
// counting solver (ysolve) and has nothing to do with complexity: it exists
// to tell, in microseconds, whether a grid has no solution, exactly one, or
// more.
//
// What counts as a solution. A solution is a grid of digits 1..9 in every
// cell, each row, column and box holding every digit once, that keeps every
// filled cell of the input. Hence:
//   - conflicting givens (the same digit twice in a row, column or box) give
//     0 at once;
//   - a cell holding anything outside 0..9 gives 0 at once. Such a cell can
//     never be part of a solution, since a solution holds only 1..9. (The
//     counting solver instead treats such a cell as filled and conflicting
//     with nothing, so it may "complete" a grid that has no solution in this
//     sense; seeded grids never hold such contents, so the two agree on
//     every grid the generator produces.)
//   - a full valid grid has exactly one solution, itself.
//
// Method. Candidate bitmasks per cell and used-digit bitmasks per row,
// column and box; naked singles (a cell with one candidate) and hidden
// singles (a digit with one place in a unit) are propagated to a fixed
// point; then each unit is tested for a matching of its empty cells to its
// missing digits (which catches, say, four digits left with three cells,
// a dead end that singles only find after an exhaustive search). A cell
// without candidates, a digit without a place or a unit without a matching
// ends the branch; otherwise the search branches on the empty cell with the
// fewest candidates. The search state lives on the call stack (at most 81
// nested levels of about 300 bytes each); nothing is allocated.
//
// Threads. No shared state: any number of threads may count at once, each
// on its own or the same (read-only) grid.
//
// Failure. None: every input gives a result in 0..limit.

#include "generator/grid.h"

// The number of solutions of g, counted up to limit and never above it:
// with limit 2 the result is 0, 1, or 2 meaning "two or more". limit is at
// least 1; a limit below 1 gives 0 without looking at the grid. g is not
// changed.
[[nodiscard]] int count_solutions(const grid &g, int limit);
