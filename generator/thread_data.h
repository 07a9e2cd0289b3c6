#pragma once
// The worker record and the worker routine. Each worker thread owns one
// thread_data and runs generate_game on it: seed a random grid with
// min_initial_count..max_initial_count givens, solve it with the counting
// solver, publish puzzle and solution, and repeat until an attempt's
// complexity (its step count) reaches minimal_complexity; then stamp the
// record as done and end.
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
// working grid as the cancellation unwinds it.
//
// Ownership: thread_data_create gives a zero-filled record from ycalloc,
// released with thread_data_free. grid_with_minimal_complexity returns a
// heap grid that the caller releases with yfree.

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "generator/grid.h"

struct thread_data {
    grid puzzle;    // latest completed attempt as seeded; under the lock
    grid solution;  // the same after solving (== puzzle when unsolvable); under the lock
    pthread_t thread;                          // supervisor only
    std::atomic<uint64_t> steps;               // live step counter of the attempt in progress; 0 between attempts
    std::atomic<uint64_t> steps_total;         // steps of all completed attempts since the run began
    std::atomic<uint64_t> minimal_complexity;  // the threshold; supervisor writes under the lock
    std::atomic<uint64_t> complexity;          // latest completed attempt: 0 unsolvable, else its step count
    std::atomic<int32_t> solved_count;         // attempts completed since the run began
    int32_t min_initial_count;                 // fewest givens; set up once
    int32_t max_initial_count;                 // most givens; set up once
    std::atomic<int32_t> result_initial_count; // givens of the latest attempt, written when it begins
    int32_t id;                                // index in the worker array
    bool done;                                 // finished; under the lock
    std::atomic<uint64_t> start;               // nsecs() just before the latest attempt's solve
    uint64_t finish;                           // nsecs() when the routine finished; under the lock
    uint64_t duration;                         // finish - start of the final attempt; under the lock
    bool thread_running;  // supervisor only: `thread` is a started thread not yet waited for
};

// Thread routine; arg is the thread_data. Returns null.
void *generate_game(void *arg);
// Attempts until one reaches the threshold; returns that attempt's puzzle.
[[nodiscard]] grid *grid_with_minimal_complexity(thread_data *record);
[[nodiscard]] thread_data *thread_data_create();
void thread_data_free(thread_data *record);
// Initial values of record `id`: every counter, time and grid 0, done false,
// givens 1 to 30, the given threshold.
void thread_data_init(thread_data *record, int32_t id, uint64_t threshold);
