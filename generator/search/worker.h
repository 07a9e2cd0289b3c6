#pragma once
// The search room: how one worker hunts for hard puzzles. A worker thread
// runs generate_game on its record (thread_data.h): the random routine
// (grid_with_minimal_complexity) or, when the record climbs, the climbing
// search (climb.h), until an attempt reaches the record's threshold; then it
// marks the record done under the global lock (global_lock.h) and ends. Each
// attempt is counted by how it ended (attempt_counts.h).
//
// The room uses only the puzzle engine (generator/engine/) and the toolkit.

// Thread routine; arg is the thread_data. Returns null.
void *generate_game(void *arg);
