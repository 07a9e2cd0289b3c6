#pragma once
// The generator's one global lock. It guards the grids and finishing fields
// of the worker records, the thresholds, and the best of the
// run-statistics record. Workers take it to publish an attempt and to mark
// themselves finished, the supervisor for the whole work of a tick, the
// status handlers while they read.
//
// Every site takes it the same way (global_lock_acquire): create the mutex
// once if missing (its memory from the tracked allocator, default
// attributes, exactly once also under concurrent first use), lock it, add 1
// to global_m_lock_count. Release only unlocks; the count is not touched.
//
// Lock order across the program: the global lock, then the footer's mutex,
// then the temporary string slots' lock. The mutex is never destroyed.
//
// global_lock_guard is the RAII form (traced_lock_guard in
// generator/search/traced_lock.h also hands lock traces to a hook, which the
// terminal's footer installs to show them).
// Keep cancellation points of cancellable threads (sleeps,
// pthread_testcancel) outside a guard's scope.

#include <pthread.h>

#include <atomic>
#include <cstdint>

// Null until the first acquisition, then the mutex for the rest of the process.
extern std::atomic<pthread_mutex_t *> global_m_lock;
// Acquisitions since the start; raised by each acquirer while it holds the
// lock (a relaxed atomic, so a reader outside the lock sees a momentary value).
extern std::atomic<int64_t> global_m_lock_count;

// Creates the lock if needed, locks it, adds 1 to the count; returns the
// count as just raised.
int64_t global_lock_acquire();
void global_lock_release();

struct global_lock_guard {
    global_lock_guard() { global_lock_acquire(); }
    ~global_lock_guard() { global_lock_release(); }
    global_lock_guard(const global_lock_guard &) = delete;
    global_lock_guard &operator=(const global_lock_guard &) = delete;
};
