#pragma once
// One new best: the record a best is from the moment the supervisor takes
// it from the finishing worker to every place that shows or keeps it, the
// journal line (journal.h, written and parsed), the console announcement,
// the monitor (/api/status, /api/bests, /metrics, the dashboard's data) and
// the run-statistics record (/json/statistics). It is built once, by
// best_from_worker, and travels by value unchanged; a best read back from
// the journal for --resume is the same record with resumed set.
//
// A new field is a line here, a line in best_from_worker (or the journal's
// parser) and the lines of the consumers that show it; nothing else copies
// the fields one by one.
//
// Threads: a plain value; best_from_worker reads a record that has finished
// (its thread waited for), with the global lock held.

#include <cstdint>

#include "generator/engine/grid.h"
#include "generator/search/thread_data.h"

// Every field has its zero default, so a new one needs no change at the
// places that build a record with named fields.
struct best_entry {
    double found = 0;         // wall clock, seconds since the epoch (the journal line shows whole seconds)
    uint64_t complexity = 0;  // the solver's full step count
    int32_t givens = 0;       // cells seeded
    grid puzzle{};
    grid solution{};
    int32_t worker = 0;        // id of the worker record
    uint64_t duration_ns = 0;  // the final attempt, from just before its solve to the finish
    int32_t solutions = 0;     // of the puzzle: 1, or 2 for two or more; 0 unknown
    bool climb = false;        // found by the climbing search ("search":"climb"), else "random"
    bool minimal = false;      // with one solution: no given can be removed keeping it
    bool proper = false;       // found by the draw of proper puzzles ("search":"proper")
    bool resumed = false;      // the journal's best a resumed run starts from, not a new best of this run
    // The median objective (search/objective.h): score_isomorphs K > 0 when
    // the best was ranked by score, the exact median of K isomorphs drawn
    // from score_seed; 0 when it was ranked by its own complexity.
    uint64_t score = 0;
    uint32_t score_isomorphs = 0;
    uint64_t score_seed = 0;
};

// What a best is ranked by: its score under the median objective, else its
// complexity.
[[nodiscard]] inline uint64_t best_figure(const best_entry &best) {
    return best.score_isomorphs != 0 ? best.score : best.complexity;
}

// The best a finished worker record holds, found at `found` (wall clock,
// seconds since the epoch; one reading for every consumer).
[[nodiscard]] best_entry best_from_worker(const thread_data &record, double found);
