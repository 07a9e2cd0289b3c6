#pragma once
// The search room: how one worker hunts for hard puzzles. A worker thread
// runs generate_game on its record (thread_data.h): the random routine
// (grid_with_minimal_complexity) or, when the record climbs, the climbing
// search (climb.h), until an attempt reaches the record's threshold; then it
// marks the record done under the global lock (global_lock.h), writes one
// byte to worker_finish_fd when that is set (after releasing the lock, so
// the supervisor wakes at once), and ends. Each attempt is counted by how it
// ended (attempt_counts.h). The room also holds the global lock and its
// traced form (traced_lock.h), whose traces a room above shows through a hook.
//
// The room uses only the puzzle engine (generator/engine/) and the toolkit.

#include <atomic>

// >= 0: a non-blocking pipe that generate_game writes one byte to once its
// record is done; -1 (initially): none.
extern std::atomic<int> worker_finish_fd;

// Thread routine; arg is the thread_data. Returns null.
void *generate_game(void *arg);
