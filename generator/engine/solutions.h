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
// column and box. Placing a digit removes it from the cell's peers; a peer
// left with one candidate joins a queue of naked singles, and every unit in
// which a cell lost a candidate is marked changed. Propagation fills the
// queued cells and searches only the changed units for hidden singles (a
// digit with one place in a unit), until nothing changes. Then a unit may
// still be a dead end that singles cannot show, say four missing digits
// with only three cells between them: a matching test (can the unit's empty
// cells take its missing digits, one each?) finds it. The test runs on the
// units changed since they last passed it, first as a quick count of cells
// with few candidates and digits with few places (Hall's condition), and
// only when that count leaves a doubt as an augmenting-path matching. It
// runs at the root and, further down, only at a node whose first branch
// found no solution, before its second: a dead unit stays dead in every
// branch below it, so a dead node costs one chain of first branches, not
// its whole subtree. A cell without candidates, a digit without a place or
// a unit without a matching ends the branch; otherwise the search branches
// on the empty cell with the fewest candidates. The search state lives on
// the call stack (at most 81 nested levels of about 350 bytes each, the
// pending queue included); nothing is allocated.
//
// Threads. No shared state: any number of threads may count at once, each
// on its own or the same (read-only) grid.
//
// Failure. None: every input gives a result in 0..limit.

#include "generator/engine/grid.h"

// The number of solutions of g, counted up to limit and never above it:
// with limit 2 the result is 0, 1, or 2 meaning "two or more". limit is at
// least 1; a limit below 1 gives 0 without looking at the grid. g is not
// changed.
[[nodiscard]] int count_solutions(const grid &g, int limit);
