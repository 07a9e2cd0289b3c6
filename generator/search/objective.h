#pragma once
// The search objective: what a candidate puzzle is ranked by.
//
//   own     its own complexity: the counting solver's steps on the puzzle
//           as it stands (the default, and the only objective of raw
//           searches).
//   median  its score: the median (the lower middle one) of the exact
//           complexities of K random isomorphs of it, drawn from the run's
//           seed and the puzzle as --rate --seed S --isomorphs K draws them
//           (generator/engine/isomorph_score.h), so that rating a best gives
//           its score byte for byte. A puzzle hard in one orientation only
//           scores low.
//
// The decision (objective_median_reaches) needs fewer than K full solves.
// A candidate is measured against a bar (the record: the current best
// score, or the climb's current score): each isomorph is counted under the
// cap bar - 1, so a solve stops once it passes the bar (then that isomorph
// is known to be at least the bar); the candidate is out as soon as more
// than (K - 1) / 2 of its isomorphs are known to be below the bar (for
// even K that is half of them: the lower middle one is then below). A
// candidate that is not out reaches the bar and is counted in full: the
// isomorphs that passed the bar are counted again under a cap doubled
// each round until the median is exact (the isomorphs above it need not
// be).
//
// Counting. objective_median_reaches takes any counter: the tests give it
// the walk, the worker routines (thread_data_figure in thread_data.h) the
// worker's evaluator, every step into the record's live counters as the
// attempt's own solve counts, so the isomorph solves are part of the
// attempt's steps.
//
// Threads: the decision runs on the calling thread; nothing is shared. Failure: none. Allocation: K grids and K figures per decision.

#include <cstdint>

#include "generator/engine/grid.h"
#include "generator/engine/isomorph_score.h"

enum class search_objective : uint8_t { own, median };

// What one decision did.
struct objective_tally {
    uint32_t solves;  // isomorph solves, recounts included
    uint32_t below;   // isomorphs known to be below the bar
    bool out;         // decided below the bar before all K were counted in full
};

// True when the median of puzzle's k isomorphs under seed is at least bar;
// *score is then that median, exact. False when it is below bar (*score
// untouched). k >= 1; tally may be null.
[[nodiscard]] bool objective_median_reaches(const grid &puzzle, uint64_t seed, uint32_t k, uint64_t bar,
                                            isomorph_counter counter, uint64_t *score, objective_tally *tally);
