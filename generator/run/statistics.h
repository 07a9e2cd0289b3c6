#pragma once
// The run room (generator/run/): what a run is, its command line
// (options.h), its journal of bests (journal.h) and this record of the run
// that the supervisor shares with the status server; it uses the engine and
// search rooms; a best is one record (best.h) wherever it goes.
//
// The run-statistics record: what the supervisor shares with the status
// server thread for the whole run (the worker array and count, the port, the
// latest best as its one record, the start time as text). serve_arguments is
// the one the program uses.
//
// Threads: workers, worker_count, port and start are written before the
// server thread starts and never change; best changes only under the
// global lock.

#include <cstdint>

#include "generator/run/best.h"
#include "generator/search/thread_data.h"

struct run_statistics {
    thread_data *workers;   // the supervisor's array
    uint32_t worker_count;  // records in the array
    int32_t port;           // status server port
    best_entry best;        // the latest best, or the resumed one; all 0 before the first
    char start[30];         // local time the run began, "%Y-%m-%d %H:%M:%S"
};

extern run_statistics serve_arguments;
