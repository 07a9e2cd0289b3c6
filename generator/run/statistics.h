#pragma once
// The run room (generator/run/): what a run is, its command line
// (options.h), its journal of bests (journal.h) and this record of the run
// that the supervisor shares with the status server; it uses the engine and
// search rooms.
//
// The run-statistics record: what the supervisor shares with the status
// server thread for the whole run (the worker array and count, the port, the
// hardest puzzle with its solution and the duration of the run that found
// it, the start time as text). serve_arguments is the one the program uses.
//
// Threads: workers, worker_count, port and start are written before the
// server thread starts and never change; the winner fields change only
// under the global lock.

#include <cstdint>

#include "generator/engine/grid.h"
#include "generator/search/thread_data.h"

struct run_statistics {
    thread_data *workers;   // the supervisor's array
    uint32_t worker_count;  // records in the array
    int32_t port;           // status server port
    uint64_t time_winner;   // duration (ticks) of the run that set the best; 0 before
    grid puzzle_winner;     // all 0 before the first best
    grid solution_winner;   // all 0 before the first best
    char start[30];         // local time the run began, "%Y-%m-%d %H:%M:%S"
};

extern run_statistics serve_arguments;
