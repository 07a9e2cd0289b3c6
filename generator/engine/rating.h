#pragma once
// Rating a puzzle by its isomorphs: how much of its complexity is the
// puzzle and how much the solver's cell and digit order. K isomorphs
// (generator/engine/isomorph.h) are drawn from a generator seeded by the
// caller's seed and the puzzle's 81 cells, each is counted by the caller's
// evaluator (the walk, or the memo through the caller's table) within a cap
// of steps, and the counts are summed up as min, median (the lower middle
// one, index (K - 1) / 2 in ascending order) and max. A solve that reached
// the cap is shown as the cap and marked as a lower bound (at_least); such
// a figure counts as harder than every exact one, so the median is exact
// only when the isomorph at its place completed.
//
// Reproducible: the same seed, puzzle and K give the same isomorphs in the
// same order, whatever the evaluator (both count exactly the same steps)
// and whatever calls came before.
//
// Early out, for a caller that only wants to know whether the median beats
// a record: with request.record > 0 each solve stops once it passes the
// record (its figure is then at least the record, marked at_least), and the
// scoring stops as soon as enough isomorphs are known below the record for
// the median to be below it (below_record set; the figures then describe
// only the isomorphs counted so far). record == 0 counts everything.
//
// Threads: no shared state; a memo table belongs to the calling thread for
// the call. Failure: none (a puzzle without a solution gives 0 counts
// that did not reach the cap, as the solvers do).

#include <atomic>
#include <cstdint>

#include "generator/engine/grid.h"
#include "generator/engine/memo.h"
#include "generator/engine/random.h"

// How a rating counts: the walk, or the memo through table (the caller's;
// required when kind is memo). A search counting isomorphs as part of its
// work names its live counters: every step is then counted into *steps
// (and the walked ones into *walked), as the worker's own solves count.
struct rating_evaluator {
    solver_evaluator kind;
    memo_table *table;
    std::atomic<uint64_t> *steps = nullptr;   // null: a counter of the call's own
    std::atomic<uint64_t> *walked = nullptr;  // with steps: its steps actually walked
    const std::atomic<bool> *stop = nullptr;  // set: each solve ends once it reads true here
};

// The evaluator's count of g, bounded by max_steps (UINT64_MAX: no bound),
// with the contract of ysolve_limited: g becomes the solved grid when the
// solve completes; a solve that gives up returns 0 with *gave_up set. A
// solve that the evaluator's stop request ends (read where the counter is
// published) returns 0 with *stopped set (when stopped is not null) and
// *gave_up clear, g unchanged.
uint64_t rating_count(const rating_evaluator &evaluator, grid &g, uint64_t max_steps, bool *gave_up,
                      bool *stopped = nullptr);

// The cap of the isomorphs' solves when none is given: 100 x the puzzle's
// own complexity, at least rating_min_cap.
inline constexpr uint64_t rating_min_cap = 1000000;
[[nodiscard]] uint64_t rating_default_cap(uint64_t complexity);

// The generator the isomorphs of puzzle are drawn from, for seed.
[[nodiscard]] puzzle_random rating_random(uint64_t seed, const grid &puzzle);

struct rating_request {
    uint32_t isomorphs;  // K; 0 gives an empty score
    uint64_t cap;        // steps per isomorph's solve (at least 1)
    uint64_t seed;
    uint64_t record = 0;  // 0: none; otherwise the early out above
};

struct rating_figure {
    uint64_t steps;
    bool at_least;  // a lower bound: the solve stopped there
};

struct rating_score {
    uint32_t counted;                // isomorphs counted (K unless below_record)
    uint32_t capped;                 // of those, the solves that reached the cap (or the record)
    rating_figure min, median, max;  // of the counted ones; zero when none was
    bool below_record;               // stopped early: the median is below request.record
    bool stopped;                    // the evaluator's stop request ended it: the figures are incomplete
};

[[nodiscard]] rating_score rating_score_isomorphs(const rating_evaluator &evaluator, const grid &puzzle,
                                                  const rating_request &request);
