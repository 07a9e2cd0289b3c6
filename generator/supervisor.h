#pragma once
// The top of the generator (generator/ itself): main.cpp and the
// supervisor wire the rooms together; every room may be used from here.
//
// The supervisor (its run-statistics record is in run/statistics.h).
// generate_games owns the
// worker array and serve_arguments for the whole run: it fills them, starts
// the status server thread and one worker thread per record, and then ticks
// once a second. Each tick (supervisor_tick) holds the global lock for all of
// its work: lock trace and "main" in the footer, and for every finished
// record in index order: wait for its thread, announce a new best when its
// complexity beats the best so far (raise every threshold, print puzzle and
// solution in colour, build its one record (run/best.h) and keep it in the
// statistics record, print "Thread %d is done (%s)", "Complexity: %llu", "Initial values: %d"),
// then start a new thread on the record; finally the release trace.
//
// A thread that cannot be started is reported on standard error; its record
// stays marked done and is started again on a later tick. A record gets a
// new thread only after its previous one has been waited for, so no more
// worker threads live than there are records. Complexities and the best are
// 64-bit and printed in full.
//
// A best carries its puzzle's solution count, which the finishing worker
// worked out before it took the lock (record->solutions); best_from_worker
// takes it into the record the journal, the console and the monitor get. When the workers skip grids
// without solutions, the tick ends by writing " - Skipped: N" (the total so
// far) into the footer's suffix, so the release trace shows it; otherwise
// the suffix stays empty.
//
// A new best is announced through supervisor_announce_best while the lock
// is held: generate_games_with hands it to the journal thread
// (run/journal_writer.h), which writes it to the journal, flushes it to disk
// and only then posts it to the console, so no thread writes to the disk or
// to standard output with the lock held, the journal's order is the order
// of the bests, and a best is on disk before it is shown.
//
// Between ticks the supervisor sleeps on a pipe that a finishing worker
// writes to (worker_finish_fd) and on the caller's stop descriptor:
// a finished worker is announced and restarted at once (supervisor_collect,
// the same work as the tick's without footer and statistics), and a stop
// ends the sleep. With a duration the run ends when that much wall time has
// passed since it began, whatever the ticks cost.
//
// After the last tick the supervisor sets every worker's stop request
// (thread_data::stop: a solve in progress gives up within a publishing
// interval of its steps, and its attempt is left unfinished, never
// published) and requests cancellation of every worker thread (one between
// attempts ends at its next cancellation point), without waiting; it lets
// the journal thread write what it was handed, and returns. main then
// waits for the workers (supervisor_reap), stops the status server
// (supervisor_stop_server) and ends the process.
//
// Threads: the supervisor runs on the calling thread. workers, worker_count,
// port and start of the record are written before the server thread starts
// and never change; its best changes only under the global lock.

#include <atomic>
#include <cstdint>

#include "generator/engine/grid.h"
#include "generator/run/journal.h"
#include "generator/run/journal_writer.h"
#include "generator/run/options.h"
#include "generator/run/statistics.h"
#include "generator/search/thread_data.h"
#include "generator/terminal/progress.h"

// Nonzero (the signal's number) once the run is to stop: the loop ends
// before its next tick. Written from a signal handler.
extern std::atomic<int> supervisor_stop_signal;

inline constexpr uint16_t generator_port = generator_default_port;
inline constexpr int supervisor_site = 404;

// Starts a thread for a worker record; 0 on success, else an error number.
using worker_starter = int (*)(thread_data *record);
// pthread_create of generate_game on the record, handle in record->thread.
int start_generate_game(thread_data *record);

// The supervisor's own state, passed to each tick.
struct supervisor {
    thread_data *workers;
    uint32_t worker_count;
    run_statistics *statistics;  // receives each new best
    uint64_t best;               // best complexity so far, from the initial threshold
    uint32_t tick_counter;       // ticks done
    worker_starter start_worker;
    int journal_fd;             // -1: no journal
    const char *journal_path;   // for messages
    uint64_t announced;         // new bests announced this run
    bool show_skipped = false;  // the footer's suffix shows the skipped total
    // The footer's suffix also shows the best so far (once there is one)
    // and the recent rates; with tick_limit set, the time left as well.
    bool show_progress = false;
    uint32_t tick_limit = 0;            // 0: no time left shown
    uint32_t progress_interval = 0;     // ticks between progress lines (progress_line); 0: none
    uint64_t progress_started_ns = 0;   // nsecs() at the start, for the progress line's elapsed time
    bool has_best = false;              // a best was announced or resumed
    progress_rates rates{};             // the totals once a tick, for the footer's rates
    journal_writer *journal = nullptr;  // null: bests are written and shown on the calling thread
};

// Everything a new best goes through, in this order: the count, the journal
// line (written and on disk before anything is shown; a failed write is
// reported on standard error), the announcement on the console. With
// s->journal the last two happen on the journal thread.
void supervisor_announce_best(supervisor *s, const best_entry &best);

// Starts a thread on record through s->start_worker. On failure reports it on
// standard error and leaves the record done without a thread, so a later tick
// tries again. Returns true when the thread runs.
bool supervisor_start_worker(supervisor *s, thread_data *record);
// One tick without the sleep (see above). Call it with the lock not held.
void supervisor_tick(supervisor *s);
// The tick's work on the finished records only (no footer, no tick count,
// no suffix), under the global lock. Call it with the lock not held.
void supervisor_collect(supervisor *s);

// How to run. generate_games uses: port 9999, a server started, real
// threads, one-second sleeps, an array of its own. Every field has a
// default, so a caller names only what it sets (designated initialisers):
// no workers, no ticks, the default threshold, no server, no journal.
struct generate_options {
    uint32_t worker_count = 0;
    uint32_t tick_count = 0;
    uint64_t initial_threshold = generator_default_threshold;
    bool serve = false;                     // start the status server thread
    int listen_fd = -1;                     // >= 0: serve on this bound socket instead of binding port
    int32_t port = 0;                       // stored in serve_arguments.port
    worker_starter start_worker = nullptr;  // null: start_generate_game
    void (*sleep_tick)() = nullptr;         // null: ticks on the clock, woken early by finished workers
                                            // (else each call is one tick)
    int stop_fd = -1;                       // >= 0: readable once the run is to stop (ends the sleep)
    uint64_t duration_ns = 0;               // > 0 (without sleep_tick): the run ends after this much wall time
                                            // instead of after tick_count ticks
    thread_data *workers = nullptr;         // null: allocated here (kept for the run); else the caller's
                                            // array of worker_count records, initialised here
    int journal_fd = -1;                    // -1: no journal
    const char *journal_path = nullptr;     // for messages
    const best_entry *resumed = nullptr;    // null, or the winner the run starts from
    int server_logging = 0;                 // for a server on listen_fd: 1 request and debug log lines, 0 none
    bool skip_unsolvable = false;           // workers skip the counting solve of grids without a solution
    bool unique = false;                    // only puzzles with exactly one solution finish a worker
    bool climb = false;                     // workers climb (climb_search) instead of drawing afresh
    bool proper = false;                    // workers draw minimal one-solution puzzles (thread_data.h)
    bool footer_progress = false;           // the footer shows best, rates (supervisor::show_progress)
    bool footer_time_left = false;          // ... and the time left of the tick_count ticks
    uint32_t progress_interval = 0;         // ticks between progress lines on standard output; 0: none
    solver_evaluator evaluator = solver_evaluator::walk;  // of every worker's counting solves
    uint64_t memo_bytes = 0;  // bound of each worker's memo table; 0: memo_default_bytes(worker_count)
    bool climb_proper_starts = false;  // the climb restarts from proper puzzles (climb_parameters)
    uint32_t score_isomorphs = 0;  // the median objective's K (0: ranked by the own complexity)
    uint64_t score_seed = 0;       // the seed its isomorphs are drawn from (the run's)
    int32_t min_givens = thread_data_min_givens;  // givens of each seeded grid (--givens)
    int32_t max_givens = thread_data_max_givens;
};

// Returns the best complexity at the end (the initial threshold when no
// new best was found). Ends early, before the next tick, once
// supervisor_stop_signal is set.
uint64_t generate_games_with(const generate_options *options);
// After generate_games_with: waits until wait_ms from now for the stopped
// worker threads to end; returns how many are still running (those are
// detached: they end with the process).
int supervisor_reap(thread_data *workers, uint32_t count, int wait_ms);
// Ends the status server thread that generate_games_with started on a
// listening socket (shuts the socket down, waits up to wait_ms for the
// requests being served). True when it has ended; false when it still
// runs (it is then left to the end of the process) or none was started:
// true too.
bool supervisor_stop_server(int wait_ms);
void generate_games(uint32_t worker_count, uint32_t tick_count, uint64_t initial_threshold);
