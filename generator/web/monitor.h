#pragma once
// Monitoring of a run: a snapshot record of everything the monitoring
// endpoints show, and the builders of their texts: /metrics (Prometheus text
// exposition 0.0.4), /api/status, /api/workers and /api/bests (JSON with
// plain numbers, durations in seconds, times in RFC 3339 UTC).
//
// Taking a snapshot holds the global lock only while it copies the worker
// counters, the threshold and the latest best (a few hundred bytes, no
// allocation, no formatting); every text is rendered afterwards from the
// copy, outside the lock, into a writer of the caller's. The history of
// bests and the rate samples have the monitor's own mutex, which is taken
// after the global lock where both are held (the supervisor records a best
// under the global lock) and never before it.
//
// Counters shown as Prometheus counters never go down between snapshots: a
// worker resets its live step counter just before it adds it to its total,
// so a reader may see the two a moment apart; the monitor keeps, per worker,
// the largest values it has shown and never shows less.
//
// Facts whose source lies outside the monitor come in through the setters
// below; until a setter is called the snapshot shows honest defaults:
// version "unknown", no options, 0 skipped attempts, and, unless
// attempt_counts_classify was called, the split of attempts into solved
// and unsolvable (and the steps of solvable attempts) unknown as well.
//
// Durations from the worker records are toolkit clock ticks, counted as
// nanoseconds; wall-clock times come from the system clock.
//
// Threads: every function may be called from any thread. Rendering uses no
// static buffer (no yformat_number, no grid_to_string), so any number of
// status threads may render at once.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "generator/engine/grid.h"
#include "generator/run/best.h"
#include "generator/run/statistics.h"
#include "generator/search/thread_data.h"
#include "ylib/json/yjson.h"

// One worker as /api/workers shows it.
struct monitor_worker {
    int32_t id;
    uint64_t attempts;       // completed attempts since the run began
    uint64_t steps_total;    // steps of completed attempts and of the one in progress
    uint64_t current_steps;  // steps of the attempt in progress
    double current_seconds;  // age of the attempt in progress; 0 before the first
    int32_t givens;          // givens of the latest attempt
    uint64_t latest_complexity;
};

inline constexpr int monitor_rate_window_seconds = 10;

struct monitor_rate {
    double steps_per_second;
    double attempts_per_second;
    double seconds;  // the window the rate was measured over
};

// Paths counted by sudoku_status_requests_total; everything else is "other".
enum class monitor_path : int {
    root,
    empty,
    json_processes,
    json_statistics,
    metrics,
    api_status,
    api_workers,
    api_bests,
    dashboard,
    other,
};
inline constexpr int monitor_path_count = 10;

struct monitor_snapshot {
    double now;         // wall clock at the snapshot
    double start_time;  // wall clock when the run's monitoring began
    double uptime;      // seconds since then (monotonic clock)
    uint32_t worker_count;
    uint64_t threshold;
    uint64_t steps_total;
    uint64_t steps_walked;  // of steps_total, those the evaluator actually walked (never going down)
    uint64_t attempts_total;
    bool attempts_classified;  // false: the four fields below the flag are unknown
    uint64_t attempts_solved;
    uint64_t attempts_unsolvable;
    uint64_t solvable_steps;
    uint64_t attempts_skipped;
    uint64_t new_bests;
    bool has_best;
    best_entry best;      // the latest best when has_best
    monitor_rate recent;  // over the last monitor_rate_window_seconds
    monitor_rate since_start;
    uint64_t requests[monitor_path_count];
    uint64_t lock_hold_ns;    // how long this snapshot held the global lock
    monitor_worker *workers;  // worker_count entries (ymalloc), or null when not asked for
    best_entry *bests;        // bests_count entries (ymalloc), or null when not asked for
    size_t bests_count;
};

// Wall clock, seconds since the epoch, and the monotonic clock in seconds.
double monitor_wall_seconds();
double monitor_monotonic_seconds();

// Starts the run's clock (start time, uptime, rates); later calls do nothing.
// The status server calls it when it starts; a snapshot calls it too.
void monitor_begin();
// The program's version for /api/status and sudoku_build_info.
void monitor_set_version(const char *version);
// An option in force, shown in /api/status "options" under name; value is a
// JSON text (a number, true/false, or a quoted string). Setting a name again
// replaces its value. At most 32 options, names below 64 bytes, values below
// monitor_option_value_size bytes; others are ignored (returns false).
inline constexpr size_t monitor_option_value_size = 256;
bool monitor_set_option(const char *name, const char *json_value);

// Records a new best, as the supervisor built it from the finished worker
// (run/best.h), with the global lock held; best.found is the reading the
// journal line got, so the two agree. The JSON of a best carries "minimal"
// only beside "solutions":1, and an unknown count (0) as null.
void monitor_record_best(const best_entry &best);
// The journal's entry a resumed run starts from (marked resumed): the best
// shown ("resumed" in /api/status, sudoku_best_complexity) until the run
// records a new one; it is none of this run's new bests (/api/bests,
// sudoku_new_bests_total). Takes the global lock; call it before the
// workers start.
void monitor_set_resumed_best(const best_entry &best);

// Counts one status request for the path's family.
void monitor_count_request(const char *path);
[[nodiscard]] monitor_path monitor_path_of(const char *path);

// Adds a rate sample of the totals (read without the global lock) when the
// last one is at least a second old. The status server calls it about once a
// second.
void monitor_sample(const run_statistics *statistics);

// Fills the snapshot; with_workers / with_bests also copy those lists into
// new blocks that monitor_snapshot_free releases.
void monitor_snapshot_take(monitor_snapshot *snapshot, const run_statistics *statistics, bool with_workers,
                           bool with_bests);
void monitor_snapshot_free(monitor_snapshot *snapshot);

// Renderers: append the document to json (a writer used as a text builder).
void monitor_metrics_text(const monitor_snapshot *snapshot, yjson_t *json);
void monitor_status_json(const monitor_snapshot *snapshot, yjson_t *json);
void monitor_workers_json(const monitor_snapshot *snapshot, yjson_t *json);
void monitor_bests_json(const monitor_snapshot *snapshot, yjson_t *json);

// Time as RFC 3339 in UTC with milliseconds ("2024-05-01T12:00:00.000Z"),
// into out (at least 32 bytes).
void monitor_rfc3339(double seconds, char *out, size_t size);
// A grid as 81 characters, "." for an empty cell, into out (at least 82 bytes).
void monitor_grid_text(const grid &g, char *out);
