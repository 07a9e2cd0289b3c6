#pragma once
// The search objective: what a candidate puzzle is ranked by.
//
//   own     its own complexity: the counting solver's steps on the puzzle
//           as it stands (the default, and the only objective of raw
//           searches).
//   median  its score: the median (the lower middle one) of the exact
//           complexities of K random isomorphs of it, drawn from the run's
//           seed and the puzzle as --rate --seed S --isomorphs K draws them
//           (the engine's rating, generator/engine/rating.h), so that
//           rating a best gives its score byte for byte. A puzzle hard in
//           one orientation only scores low.
//
// The decision (objective_median_reaches) needs fewer than K full solves.
// A candidate is measured against a bar (the record: the current best
// score, or the climb's current score) with the rating's early out: each
// isomorph's solve stops once it passes the bar (that isomorph is then
// known to be at least the bar), and the candidate is out as soon as more
// than (K - 1) / 2 of its isomorphs are known to be below the bar (for
// even K that is half of them: the lower middle one is then below). Only a
// candidate that is not out is counted in full: the K isomorphs are rated
// again under a cap of twice the bar (at least objective_first_cap),
// doubled until the median is exact and at most the cap, so that every
// isomorph that reached the cap is above it (those above the median need
// not be exact).
//
// Counting goes through the caller's evaluator: the tests give it the
// walk, the worker routines (thread_data_figure in thread_data.h) the
// worker's memo table or walk with the record's live counters, so the
// isomorph solves are part of the attempt's steps.
//
// Threads: the decision runs on the calling thread; nothing is shared.
// Failure: none. Allocation: the rating's K figures per rating.

#include <cstdint>

#include "generator/engine/grid.h"
#include "generator/engine/rating.h"

enum class search_objective : uint8_t { own, median };

// The first cap of the full count when the bar is lower.
inline constexpr uint64_t objective_first_cap = uint64_t{1} << 16;

// What one decision did.
struct objective_tally {
    uint32_t solves;  // isomorph solves, those of the full count included
    uint32_t below;   // isomorphs known to be below the bar when it was out
    bool out;         // decided below the bar by the early out
    bool stopped;     // the evaluator's stop request ended the scoring: nothing decided
};

// True when the median of puzzle's k isomorphs under seed is at least bar;
// *score is then that median, exact. False when it is below bar (*score
// untouched). bar 0 counts in full at once. k >= 1; tally may be null. When
// the evaluator's stop request ends a solve, false with tally->stopped set
// (nothing is decided then).
[[nodiscard]] bool objective_median_reaches(const rating_evaluator &evaluator, const grid &puzzle, uint64_t seed,
                                            uint32_t k, uint64_t bar, uint64_t *score, objective_tally *tally);
