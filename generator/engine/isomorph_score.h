#pragma once
// Isomorph scores: how hard a puzzle is over K random isomorphs of it
// (isomorph.h: the same puzzle for a person, another walk for the solver),
// the figures --rate shows and the median objective of the search ranks by.
//
// The draw. The K isomorphs of a puzzle under a seed are drawn from one
// generator seeded by seed ^ FNV-1a of the puzzle's 81 cells, the maps
// one after another (isomorph_random), each applied to the puzzle: the
// isomorphs follow the puzzle and the seed, not the place the puzzle comes
// from, so a search that scores a puzzle and --rate that rates it later
// with the same seed and K count the same K grids.
//
// The median is the lower middle one: the figure at index (K - 1) / 2 of
// the K complexities in ascending order. A puzzle's median is at least a
// bar exactly when at most (K - 1) / 2 of its isomorphs are below the bar
// (for K = 16: seven; an eighth one below settles it).
//
// Counting. Each isomorph is counted by the caller's counter under a cap:
// the count is exact when the solve ends, and when the counter gives up the
// isomorph is only known to take more than the cap. isomorph_score_all
// counts all K under one cap and gives min, median and max, a figure whose
// isomorph reached the cap marked as a lower bound (a capped solve counts
// as harder than every exact one).
//
// Threads: no shared state; the counter runs on the calling thread.
// Failure: none; a counter that gives up is a lower bound, never an error.
// Allocation: isomorph_score_draw writes into the caller's array;
// isomorph_score_all allocates K figures.

#include <cstdint>

#include "generator/engine/grid.h"
#include "generator/engine/random.h"

// One isomorph's count: an exact complexity, or (capped) the cap it passed.
struct isomorph_figure {
    uint64_t steps;
    bool capped;  // steps is a lower bound: the solve gave up past it
};

// Counts g (any of the isomorphs, a valid puzzle with a solution) giving up
// once it has counted more than cap steps: returns the exact complexity of
// g, or sets *gave_up (the return value is then meaningless).
struct isomorph_counter {
    uint64_t (*count)(void *context, grid &g, uint64_t cap, bool *gave_up);
    void *context;
};

// The generator the isomorphs of puzzle are drawn from under seed.
[[nodiscard]] puzzle_random isomorph_score_random(uint64_t seed, const grid &puzzle);
// The K isomorphs of puzzle under seed, in their order of drawing, into
// out[0..k).
void isomorph_score_draw(const grid &puzzle, uint64_t seed, uint32_t k, grid *out);
// The index of the median among k ascending figures (k >= 1).
[[nodiscard]] constexpr uint32_t isomorph_median_index(uint32_t k) { return (k - 1) / 2; }
// The ascending order of figures: exact ones by their count, capped ones
// after every exact one.
[[nodiscard]] bool isomorph_figure_before(const isomorph_figure &a, const isomorph_figure &b);

struct isomorph_figures {
    isomorph_figure min, median, max;
    uint32_t capped;  // isomorphs that reached the cap
};
// The K isomorphs of puzzle under seed, each counted under cap (k >= 1).
[[nodiscard]] isomorph_figures isomorph_score_all(const grid &puzzle, uint64_t seed, uint32_t k, uint64_t cap,
                                                  isomorph_counter counter);
// The walk of the counting solver as a counter (ysolve_limited; context
// unused).
[[nodiscard]] isomorph_counter isomorph_walk_counter();
