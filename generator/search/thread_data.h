#pragma once
// The worker record and the random worker routine. Each worker thread owns
// one thread_data and runs generate_game (worker.h) on it, which runs this
// routine unless the record climbs: seed a random grid with
// min_initial_count..max_initial_count givens, solve it with the counting
// solver, publish puzzle and solution, and repeat until an attempt's
// complexity (its step count) reaches minimal_complexity; then stamp the
// record as done and end.
//
// Two switches, set up once per record, change what an attempt does:
//   skip_unsolvable  each seeded grid is first checked with the exact
//                    solution counter (solutions.h); a grid without a
//                    solution is published as an attempt of complexity 0
//                    (solution = puzzle) without the counting solve: it
//                    adds no steps and counts in skipped_count as well as
//                    in solved_count. A grid with a solution is solved as
//                    without the switch and gets the same complexity.
//   unique           an attempt that reaches the threshold finishes the
//                    routine only when its puzzle has exactly one
//                    solution; otherwise the worker goes on.
//   proper           the routine draws no seeded grids: every attempt is a
//                    minimal one-solution puzzle (generator/engine/proper.h)
//                    built from a random complete grid, its givens removed
//                    row by row from the top (proper_order::top_first); the
//                    time spent building is counted in build_ns.
// With score_isomorphs (the median objective) a proper attempt finishes the
// routine when its score reaches the threshold (search/objective.h), the
// isomorph solves counted in the attempt's steps.
// The finishing attempt's solution count (1, or 2 for two or more) and,
// for one solution, whether its puzzle is minimal are left in `solutions`
// and `minimal` before the routine takes the lock to mark itself done, so
// the counts never run under the global lock.
//
// Every attempt is counted (attempt_counts_add) as
// solved, unsolvable or skipped, with the steps it took.
//
// Concurrency. A worker writes only its own record. The grids and the
// finishing fields (done, finish, duration) are written only under the global
// lock (global_lock.h), so a reader holding the lock never sees a
// half-copied grid or a record that is done without its duration. The
// counters the worker writes without the lock (steps at every publishing
// interval of the solver, start and result_initial_count when an attempt
// begins, solved_count, complexity and steps_total after it) and the
// threshold it reads without the lock are relaxed atomics: momentary values,
// possibly of consecutive attempts mixed across fields. Complexities and
// thresholds are 64-bit: 0 means no solution, any other value is the full
// step count.
//
// Cancellation: the routine is cancellable between attempts
// (pthread_testcancel outside the lock); a cancelled routine releases its
// working grid as the cancellation unwinds it. Inside an attempt the record's
// stop flag ends it: every counting solve reads the flag where it publishes
// its steps, and a solve that finds it set gives up at once. Such an attempt
// is left unfinished: it is not published (no complexity, no attempt count,
// no grids; its live steps stay in `steps`), it counts in unfinished_count,
// and the routine returns null.
//
// For the tests of a stop under a long solve, the environment variable
// SUDOKU_GENERATOR_FIRST_PUZZLE (81 characters, 1-9 for a given, '.' or '0'
// for an empty cell) makes it the first attempt of record 0 in the process,
// instead of a seeded grid (the random routine only).
//
// Ownership: thread_data_create gives a zero-filled record from ycalloc,
// released with thread_data_free. grid_with_minimal_complexity returns a
// heap grid that the caller releases with yfree.

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "generator/engine/grid.h"
#include "generator/engine/memo.h"

// How many givens a worker seeds a grid with: a number drawn from this
// range for every attempt (min_initial_count..max_initial_count).
inline constexpr int32_t thread_data_min_givens = 1;
inline constexpr int32_t thread_data_max_givens = 30;

struct thread_data {
    grid puzzle;                               // latest completed attempt as seeded; under the lock
    grid solution;                             // the same after solving (== puzzle when unsolvable); under the lock
    pthread_t thread;                          // supervisor only
    std::atomic<uint64_t> steps;               // live step counter of the attempt in progress; 0 between attempts
    std::atomic<uint64_t> steps_total;         // steps of all completed attempts since the run began
    std::atomic<uint64_t> minimal_complexity;  // the threshold; supervisor writes under the lock
    std::atomic<uint64_t> complexity;          // latest completed attempt: 0 unsolvable, else its step count
    std::atomic<int32_t> solved_count;         // attempts completed since the run began
    int32_t min_initial_count;                 // fewest givens; set up once
    int32_t max_initial_count;                 // most givens; set up once
    std::atomic<int32_t> result_initial_count;  // givens of the latest attempt, written when it begins
    int32_t id;                                 // index in the worker array
    bool done;                                  // finished; under the lock
    std::atomic<uint64_t> start;                // nsecs() just before the latest attempt's solve
    uint64_t finish;                            // nsecs() when the routine finished; under the lock
    uint64_t duration;                          // finish - start of the final attempt; under the lock
    bool thread_running;                        // supervisor only: `thread` is a started thread not yet waited for
    bool skip_unsolvable;                       // set up once: no counting solve for a grid without a solution
    bool unique;                                // set up once: only a puzzle with one solution finishes the routine
    bool climb;                                 // set up once: generate_game climbs (climb_search) instead
    bool proper;                                // set up once: every attempt a minimal one-solution puzzle
    std::atomic<int32_t> skipped_count;         // attempts skipped since the run began (within solved_count)
    int32_t solutions;  // of the finishing puzzle: 1, or 2 for two or more; written before done
    bool minimal;       // of the finishing puzzle, when it has one solution: no given can go; written before done
    // Processor time of this worker's thread spent building the puzzles of
    // proper attempts (complete grid and removal), in nanoseconds since the
    // run began.
    std::atomic<uint64_t> build_ns;
    // True while a counting solve runs on a grid the counter has shown to
    // have a solution (skip_unsolvable, and every solve of a climbing
    // worker): the live `steps` are then known to be steps of a solvable
    // attempt before the attempt ends, and the monitor counts them so.
    std::atomic<bool> solving_solvable;
    // The evaluator of every counting solve (set up once) and, for the
    // memo, the bound of the worker's table; the table itself is made by
    // the worker when its routine starts and released when it ends.
    solver_evaluator evaluator;
    uint64_t memo_bytes;
    memo_table *memo;
    // Steps actually walked (the counted steps minus those looked up): the
    // live count of the attempt in progress (with the walk, set when the
    // solve ends) and the total of completed attempts, as steps and
    // steps_total.
    std::atomic<uint64_t> steps_walked;
    std::atomic<uint64_t> steps_walked_total;
    // The run's stop request for this worker: set (once, by the supervisor)
    // when the run is to stop. The counting solves read it at their
    // publishing points and give up; the attempt is then left unfinished.
    std::atomic<bool> stop;
    // Attempts left unfinished by the stop request (not in solved_count).
    std::atomic<int32_t> unfinished_count;
    // The objective (search/objective.h), set up once: 0 ranks by the own
    // complexity; K ranks by the median of K isomorphs drawn from
    // score_seed, and then minimal_complexity is a score, the finishing
    // puzzle's exact score is left in `score` before done, and every
    // candidate scored and every isomorph solve are counted.
    uint32_t score_isomorphs;
    uint64_t score_seed;
    uint64_t score;
    std::atomic<uint64_t> score_candidates;
    std::atomic<uint64_t> score_solves;
};

// Attempts until one reaches the threshold; returns that attempt's puzzle,
// or null when the record's stop request cut an attempt short.
[[nodiscard]] grid *grid_with_minimal_complexity(thread_data *record);
[[nodiscard]] thread_data *thread_data_create();
void thread_data_free(thread_data *record);
// Initial values of record `id`: every counter, time and grid 0, done false,
// givens thread_data_min_givens to thread_data_max_givens, the given
// threshold, every switch off.
void thread_data_init(thread_data *record, int32_t id, uint64_t threshold);
// Publishes the attempt that has just ended on record (by its worker): the
// attempt and skip counts, its complexity, its live steps moved into
// steps_total, the monitor's count of it, and puzzle and solution copied
// into the record under the global lock. skipped: the attempt was not
// solved because its grid has no solution.
void thread_data_publish_attempt(thread_data *record, const grid &puzzle, const grid &solution, uint64_t complexity,
                                 bool skipped);
// The counting solve of one attempt on g with the record's evaluator, its
// steps counted into record->steps (and the walked ones into steps_walked),
// ending early on the record's stop request. Returns ysolve's result, or 0
// with *stopped true (the attempt counted in unfinished_count, g unchanged)
// when the stop request cut it short.
uint64_t thread_data_solve(thread_data *record, grid &g, bool *stopped);
// The figure a worker ranks puzzle by, its own complexity having just been
// counted (search/objective.h): under the own objective (score_isomorphs 0)
// that complexity; under the median objective its exact score when that
// reaches bar, else 0 (below the bar, not counted in full). The isomorphs
// are counted with the record's evaluator into steps and steps_walked, and
// the candidate and its solves into score_candidates and score_solves. The
// record's stop request ends the scoring too: 0 with *stopped true (the
// attempt counted in unfinished_count).
[[nodiscard]] uint64_t thread_data_figure(thread_data *record, const grid &puzzle, uint64_t complexity,
                                          uint64_t bar, bool *stopped);
// Sum of build_ns over the first count records (momentary values).
[[nodiscard]] uint64_t thread_data_build_total(const thread_data *workers, uint32_t count);
// Sum of unfinished_count over the first count records (momentary values).
[[nodiscard]] uint64_t thread_data_unfinished_total(const thread_data *workers, uint32_t count);
// Sum of skipped_count over the first count records (momentary values).
[[nodiscard]] uint64_t thread_data_skipped_total(const thread_data *workers, uint32_t count);
