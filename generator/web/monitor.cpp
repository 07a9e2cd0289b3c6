#include "generator/web/monitor.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "generator/search/attempt_counts.h"
#include "generator/search/global_lock.h"
#include "generator/run/journal.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/http/yhttp_request.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Everything below that is not an atomic is guarded by monitor_mutex.
pthread_mutex_t monitor_mutex = PTHREAD_MUTEX_INITIALIZER;

std::atomic<bool> begun{false};
double start_wall = 0;       // set once by monitor_begin
double start_monotonic = 0;  // set once by monitor_begin

char version_text[128] = "unknown";

constexpr int option_limit = 32;
struct option_entry {
    char name[64];
    char value[monitor_option_value_size];
};
option_entry options[option_limit];
int option_count = 0;

// The latest best; written by the supervisor under the global lock and read
// by snapshots under the global lock.
best_entry latest_best;
bool has_latest_best = false;
uint64_t new_bests = 0;

// The history of bests (monitor_mutex); grows by doubling.
best_entry *history = nullptr;
size_t history_count = 0;
size_t history_size = 0;

std::atomic<uint64_t> request_counts[monitor_path_count];

// Largest values shown so far, per worker (monitor_mutex), so that counters
// never go down between snapshots.
struct shown_values {
    uint64_t steps_total;
    uint64_t attempts;
};
shown_values *shown = nullptr;
uint32_t shown_count = 0;
// The largest solvable-step total shown so far: the live steps of a solve on
// a grid known to be solvable count as they happen, and pass from the live
// counter to the finished attempts' total with a moment in between where
// neither holds them; the total shown never falls back over that moment.
uint64_t shown_solvable_steps = 0;
// The largest walked-step total shown so far (the live walked steps pass to
// the total as the live steps do).
uint64_t shown_steps_walked = 0;

// Rate samples, one a second at most, oldest overwritten first.
struct rate_sample {
    double at;  // monotonic seconds
    uint64_t steps;
    uint64_t attempts;
};
constexpr int sample_ring_size = 64;
rate_sample samples[sample_ring_size];
int sample_next = 0;
int sample_count = 0;

struct mutex_guard {
    mutex_guard() { pthread_mutex_lock(&monitor_mutex); }
    ~mutex_guard() { pthread_mutex_unlock(&monitor_mutex); }
    mutex_guard(const mutex_guard &) = delete;
    mutex_guard &operator=(const mutex_guard &) = delete;
};

double seconds_of(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double ticks_to_seconds(uint64_t ticks) { return static_cast<double>(ticks) / 1e9; }

// Totals read without the lock. steps_total is read before steps: the worker
// clears steps before it adds them to steps_total, so this order can miss an
// attempt's steps for a moment but never counts them twice.
void live_totals(const run_statistics *statistics, uint64_t *steps, uint64_t *attempts) {
    uint64_t s = 0, a = 0;
    for (uint32_t i = 0; i < statistics->worker_count; i++) {
        const thread_data &record = statistics->workers[i];
        uint64_t total = record.steps_total.load(relaxed);
        s += total + record.steps.load(relaxed);
        a += static_cast<uint64_t>(std::max(0, record.solved_count.load(relaxed)));
    }
    *steps = s;
    *attempts = a;
}

void add_sample_locked(double at, uint64_t steps, uint64_t attempts) {
    samples[sample_next] = {at, steps, attempts};
    sample_next = (sample_next + 1) % sample_ring_size;
    if (sample_count < sample_ring_size) sample_count++;
}

// The newest sample at least `age` seconds before `now`, or null.
const rate_sample *sample_before_locked(double now, double age) {
    for (int k = 1; k <= sample_count; k++) {
        const rate_sample &s = samples[(sample_next - k + sample_ring_size) % sample_ring_size];
        if (now - s.at >= age) return &s;
    }
    return nullptr;
}

monitor_rate rate_between(uint64_t steps, uint64_t attempts, uint64_t steps0, uint64_t attempts0, double seconds) {
    monitor_rate rate{0, 0, seconds};
    if (seconds > 0) {
        rate.steps_per_second = static_cast<double>(steps >= steps0 ? steps - steps0 : 0) / seconds;
        rate.attempts_per_second = static_cast<double>(attempts >= attempts0 ? attempts - attempts0 : 0) / seconds;
    }
    return rate;
}

// ---- text building --------------------------------------------------------

[[gnu::format(printf, 2, 3)]] void append(yjson_t *json, const char *format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof buffer) {
        yjson_write(json, buffer);
        return;
    }
    auto *large = static_cast<char *>(ymalloc(static_cast<size_t>(n) + 1));
    va_start(args, format);
    vsnprintf(large, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    yjson_write(json, large);
    yfree(large);
}

// A double as JSON and Prometheus accept it: finite, 15 significant digits.
void append_double(yjson_t *json, double value) {
    if (!std::isfinite(value)) value = 0;
    append(json, "%.15g", value);
}

// A JSON string: quotes, backslashes and control bytes escaped.
void append_json_string(yjson_t *json, const char *text) {
    yjson_write(json, "\"");
    char piece[8];
    const char *run = text;
    for (const char *p = text;; p++) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte != 0 && byte != '"' && byte != '\\' && byte >= 0x20) continue;
        if (p > run) {
            size_t length = static_cast<size_t>(p - run);
            char chunk[256];
            while (length > 0) {
                size_t n = std::min(length, sizeof chunk - 1);
                memcpy(chunk, run, n);
                chunk[n] = '\0';
                yjson_write(json, chunk);
                run += n;
                length -= n;
            }
        }
        if (byte == 0) break;
        if (byte == '"' || byte == '\\')
            snprintf(piece, sizeof piece, "\\%c", byte);
        else
            snprintf(piece, sizeof piece, "\\u%04x", byte);
        yjson_write(json, piece);
        run = p + 1;
    }
    yjson_write(json, "\"");
}

void append_time(yjson_t *json, double seconds) {
    char text[40];
    monitor_rfc3339(seconds, text, sizeof text);
    append(json, "\"%s\"", text);
}

// A best's solution count; 0 (unknown) is null.
void append_solutions(yjson_t *json, int32_t solutions) {
    if (solutions <= 0)
        yjson_write(json, "null");
    else
        append(json, "%d", solutions);
}

void append_nullable(yjson_t *json, bool known, uint64_t value) {
    if (known)
        append(json, "%llu", static_cast<unsigned long long>(value));
    else
        yjson_write(json, "null");
}

// The journal's fields of one best, as the members of an open object.
void append_best_members(yjson_t *json, const best_entry &best) {
    char puzzle[82], solution[82];
    monitor_grid_text(best.puzzle, puzzle);
    monitor_grid_text(best.solution, solution);
    append(json, "\"complexity\":%llu,", static_cast<unsigned long long>(best.complexity));
    if (best.score_isomorphs != 0)
        append(json, "\"objective\":\"median\",\"score\":%llu,\"score_isomorphs\":%u,\"score_seed\":%llu,",
               static_cast<unsigned long long>(best.score), static_cast<unsigned>(best.score_isomorphs),
               static_cast<unsigned long long>(best.score_seed));
    yjson_write(json, "\"solutions\":");
    append_solutions(json, best.solutions);
    if (best.solutions == 1) append(json, ",\"minimal\":%s", best.minimal ? "true" : "false");
    append(json, ",\"givens\":%d,\"puzzle\":\"%s\",\"solution\":\"%s\",\"found_at\":", best.givens, puzzle, solution);
    append_time(json, best.found);
    append(json, ",\"worker\":%d,\"attempt_seconds\":", best.worker);
    append_double(json, ticks_to_seconds(best.duration_ns));
}

void append_rate(yjson_t *json, const monitor_rate &rate) {
    yjson_write(json, "{\"steps_per_second\":");
    append_double(json, rate.steps_per_second);
    yjson_write(json, ",\"attempts_per_second\":");
    append_double(json, rate.attempts_per_second);
    yjson_write(json, ",\"seconds\":");
    append_double(json, rate.seconds);
    yjson_write(json, "}");
}

// A Prometheus label value: backslash, quote and line feed escaped.
void append_label_value(yjson_t *json, const char *text) {
    char piece[3] = {0, 0, 0};
    for (const char *p = text; *p; p++) {
        if (*p == '\\' || *p == '"') {
            piece[0] = '\\';
            piece[1] = *p;
        } else if (*p == '\n') {
            piece[0] = '\\';
            piece[1] = 'n';
        } else {
            piece[0] = *p;
            piece[1] = 0;
        }
        yjson_write(json, piece);
    }
}

// The options that label sudoku_run_info, in the order of their names.
constexpr const char *run_info_labels[] = {"search", "skip_unsolvable", "unique", "workers"};

// An option's JSON value as a label value: a string without its quotes (the
// escapes \\, \" and \n read the same in both; any other escape becomes
// '?'), anything else as it is.
void append_option_as_label(yjson_t *json, const char *value) {
    size_t length = strlen(value);
    if (length < 2 || value[0] != '"' || value[length - 1] != '"') {
        append_label_value(json, value);
        return;
    }
    char text[monitor_option_value_size];
    size_t out = 0;
    for (size_t i = 1; i + 1 < length && out + 2 < sizeof text; i++) {
        if (value[i] != '\\' || i + 2 >= length) {
            text[out++] = value[i];
            continue;
        }
        char next = value[++i];
        if (next == '\\' || next == '"') {
            text[out++] = next;
        } else if (next == 'n') {
            text[out++] = '\n';
        } else if (next == '/') {
            text[out++] = '/';
        } else {
            text[out++] = '?';
            if (next == 'u') i += std::min<size_t>(4, length - 2 - i);
        }
    }
    text[out] = '\0';
    append_label_value(json, text);
}

void family(yjson_t *json, const char *name, const char *type, const char *help) {
    append(json, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

void sample_u64(yjson_t *json, const char *name, uint64_t value) {
    append(json, "%s %llu\n", name, static_cast<unsigned long long>(value));
}

void sample_double(yjson_t *json, const char *name, double value) {
    append(json, "%s ", name);
    append_double(json, value);
    yjson_write(json, "\n");
}

constexpr const char *path_labels[monitor_path_count] = {
    "/",           "/empty",       "/json/processes", "/json/statistics", "/metrics",
    "/api/status", "/api/workers", "/api/bests",      "/dashboard",       "other",
};

bool path_matches(const char *path, const char *name) {
    size_t n = strlen(name);
    return strncmp(path, name, n) == 0 && (path[n] == '\0' || path[n] == '?');
}

}  // namespace

double monitor_wall_seconds() { return seconds_of(CLOCK_REALTIME); }
double monitor_monotonic_seconds() { return static_cast<double>(nsecs()) / 1e9; }

void monitor_begin() {
    if (begun.load(std::memory_order_acquire)) return;
    mutex_guard guard;
    if (begun.load(relaxed)) return;
    start_wall = monitor_wall_seconds();
    start_monotonic = monitor_monotonic_seconds();
    begun.store(true, std::memory_order_release);
}

void monitor_set_version(const char *version) {
    mutex_guard guard;
    snprintf(version_text, sizeof version_text, "%s", version != nullptr ? version : "unknown");
}

bool monitor_set_option(const char *name, const char *json_value) {
    if (name == nullptr || json_value == nullptr || name[0] == '\0') return false;
    size_t name_length = strlen(name);
    if (name_length >= sizeof options[0].name || strlen(json_value) >= sizeof options[0].value) return false;
    for (size_t i = 0; i < name_length; i++) {
        char c = name[i];
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-';
        if (!plain) return false;
    }
    mutex_guard guard;
    int slot = option_count;
    for (int i = 0; i < option_count; i++)
        if (strcmp(options[i].name, name) == 0) slot = i;
    if (slot == option_limit) return false;
    snprintf(options[slot].name, sizeof options[slot].name, "%s", name);
    snprintf(options[slot].value, sizeof options[slot].value, "%s", json_value);
    if (slot == option_count) option_count++;
    return true;
}

void monitor_record_best(const best_entry &best) {
    latest_best = best;
    has_latest_best = true;
    new_bests++;
    mutex_guard guard;
    if (history_count == history_size) {
        history_size = history_size == 0 ? 16 : history_size * 2;
        history = static_cast<best_entry *>(yrealloc(history, history_size * sizeof(best_entry)));
    }
    history[history_count++] = best;
}

void monitor_set_resumed_best(const best_entry &best) {
    global_lock_guard lock;
    latest_best = best;
    latest_best.resumed = true;
    has_latest_best = true;
}

monitor_path monitor_path_of(const char *path) {
    if (path == nullptr) return monitor_path::other;
    if (yhttp_path_is(path, "/")) return monitor_path::root;
    if (yhttp_path_begins(path, "/empty")) return monitor_path::empty;
    if (yhttp_path_begins(path, "/json/processes")) return monitor_path::json_processes;
    if (yhttp_path_begins(path, "/json/statistics")) return monitor_path::json_statistics;
    for (int i = static_cast<int>(monitor_path::metrics); i < static_cast<int>(monitor_path::other); i++)
        if (path_matches(path, path_labels[i])) return static_cast<monitor_path>(i);
    return monitor_path::other;
}

void monitor_count_request(const char *path) {
    request_counts[static_cast<int>(monitor_path_of(path))].fetch_add(1, relaxed);
}

void monitor_sample(const run_statistics *statistics) {
    monitor_begin();
    uint64_t steps = 0, attempts = 0;
    live_totals(statistics, &steps, &attempts);
    double now = monitor_monotonic_seconds();
    mutex_guard guard;
    if (sample_count > 0 && now - samples[(sample_next - 1 + sample_ring_size) % sample_ring_size].at < 1.0) return;
    add_sample_locked(now, steps, attempts);
}

void monitor_snapshot_take(monitor_snapshot *snapshot, const run_statistics *statistics, bool with_workers,
                           bool with_bests) {
    monitor_begin();
    *snapshot = monitor_snapshot{};
    uint32_t count = statistics->worker_count;
    snapshot->worker_count = count;
    // Blocks are obtained before the lock is taken.
    auto *workers = static_cast<monitor_worker *>(ycalloc(count == 0 ? 1 : count, sizeof(monitor_worker)));

    uint64_t locked_at;
    uint64_t live_solvable_steps = 0;
    {
        global_lock_guard lock;
        locked_at = nsecs();
        for (uint32_t i = 0; i < count; i++) {
            const thread_data &record = statistics->workers[i];
            monitor_worker &w = workers[i];
            w.id = record.id;
            uint64_t total = record.steps_total.load(relaxed);
            w.current_steps = record.steps.load(relaxed);
            w.steps_total = total + w.current_steps;
            if (record.solving_solvable.load(relaxed)) live_solvable_steps += w.current_steps;
            uint64_t walked_total = record.steps_walked_total.load(relaxed);
            snapshot->steps_walked += walked_total + record.steps_walked.load(relaxed);
            w.attempts = static_cast<uint64_t>(std::max(0, record.solved_count.load(relaxed)));
            w.givens = record.result_initial_count.load(relaxed);
            w.latest_complexity = record.complexity.load(relaxed);
            // Seconds are worked out after the lock; keep the raw start here.
            w.current_seconds = static_cast<double>(record.start.load(relaxed));
        }
        snapshot->threshold = count > 0 ? statistics->workers[0].minimal_complexity.load(relaxed) : 0;
        snapshot->has_best = has_latest_best;
        if (has_latest_best) snapshot->best = latest_best;
        snapshot->new_bests = new_bests;
        snapshot->lock_hold_ns = nsecs() - locked_at;
    }

    uint64_t now_ticks = nsecs();
    snapshot->now = monitor_wall_seconds();
    double now_monotonic = monitor_monotonic_seconds();
    for (uint32_t i = 0; i < count; i++) {
        auto start = static_cast<uint64_t>(workers[i].current_seconds);
        workers[i].current_seconds = start != 0 ? ticks_to_seconds(nsecs_between(start, now_ticks)) : 0;
    }
    if (count == 0 && snapshot->has_best) snapshot->threshold = snapshot->best.complexity;

    snapshot->attempts_classified = attempt_counts_classified();
    attempt_totals ends = attempt_counts_sum();
    snapshot->attempts_solved = ends.solved;
    snapshot->attempts_unsolvable = ends.unsolvable;
    snapshot->attempts_skipped = ends.skipped;
    snapshot->solvable_steps = ends.solvable_steps;
    snapshot->solvable_steps += live_solvable_steps;
    for (int i = 0; i < monitor_path_count; i++) snapshot->requests[i] = request_counts[i].load(relaxed);

    {
        mutex_guard guard;
        snapshot->start_time = start_wall;
        snapshot->uptime = std::max(0.0, now_monotonic - start_monotonic);
        if (shown_count < count) {
            shown = static_cast<shown_values *>(yrealloc(shown, count * sizeof(shown_values)));
            memset(shown + shown_count, 0, (count - shown_count) * sizeof(shown_values));
            shown_count = count;
        }
        uint64_t steps = 0, attempts = 0;
        for (uint32_t i = 0; i < count; i++) {
            shown[i].steps_total = std::max(shown[i].steps_total, workers[i].steps_total);
            shown[i].attempts = std::max(shown[i].attempts, workers[i].attempts);
            workers[i].steps_total = shown[i].steps_total;
            workers[i].attempts = shown[i].attempts;
            steps += shown[i].steps_total;
            attempts += shown[i].attempts;
        }
        snapshot->steps_total = steps;
        snapshot->attempts_total = attempts;
        shown_solvable_steps = std::max(shown_solvable_steps, snapshot->solvable_steps);
        snapshot->solvable_steps = shown_solvable_steps;
        shown_steps_walked = std::max(shown_steps_walked, snapshot->steps_walked);
        snapshot->steps_walked = shown_steps_walked;

        double since = snapshot->uptime;
        snapshot->since_start = rate_between(steps, attempts, 0, 0, since);
        const rate_sample *old = sample_before_locked(now_monotonic, monitor_rate_window_seconds);
        if (old != nullptr)
            snapshot->recent = rate_between(steps, attempts, old->steps, old->attempts, now_monotonic - old->at);
        else
            snapshot->recent = snapshot->since_start;

        if (with_bests && history_count > 0) {
            snapshot->bests = static_cast<best_entry *>(ymalloc(history_count * sizeof(best_entry)));
            memcpy(snapshot->bests, history, history_count * sizeof(best_entry));
            snapshot->bests_count = history_count;
        }
    }
    if (with_workers)
        snapshot->workers = workers;
    else
        yfree(workers);
}

void monitor_snapshot_free(monitor_snapshot *snapshot) {
    if (snapshot->workers != nullptr) yfree(snapshot->workers);
    if (snapshot->bests != nullptr) yfree(snapshot->bests);
    snapshot->workers = nullptr;
    snapshot->bests = nullptr;
    snapshot->bests_count = 0;
}

void monitor_metrics_text(const monitor_snapshot *s, yjson_t *json) {
    family(json, "sudoku_steps_total", "counter", "Steps of the counting solver, all attempts.");
    sample_u64(json, "sudoku_steps_total", s->steps_total);
    family(json, "sudoku_steps_walked_total", "counter",
           "Steps the evaluator actually walked (of sudoku_steps_total, those not looked up).");
    sample_u64(json, "sudoku_steps_walked_total", s->steps_walked);
    family(json, "sudoku_solvable_steps_total", "counter",
           "Steps of attempts that had a solution (no sample while attempts are not classified).");
    if (s->attempts_classified) sample_u64(json, "sudoku_solvable_steps_total", s->solvable_steps);
    family(json, "sudoku_attempts_total", "counter", "Completed attempts by result.");
    if (s->attempts_classified) {
        sample_u64(json, "sudoku_attempts_total{result=\"solved\"}", s->attempts_solved);
        sample_u64(json, "sudoku_attempts_total{result=\"unsolvable\"}", s->attempts_unsolvable);
    }
    sample_u64(json, "sudoku_attempts_total{result=\"skipped\"}", s->attempts_skipped);
    family(json, "sudoku_attempts_completed_total", "counter", "Completed attempts, solvable or not.");
    sample_u64(json, "sudoku_attempts_completed_total", s->attempts_total);
    family(json, "sudoku_best_complexity", "gauge", "Complexity of the hardest puzzle so far (0 before the first).");
    sample_u64(json, "sudoku_best_complexity", s->has_best ? s->best.complexity : 0);
    family(json, "sudoku_best_score", "gauge",
           "Score of the best under the median objective: the median of its isomorphs' complexities (no sample "
           "under the own objective).");
    if (s->has_best && s->best.score_isomorphs != 0) sample_u64(json, "sudoku_best_score", s->best.score);
    family(json, "sudoku_best_solutions", "gauge", "Solutions of the hardest puzzle (no sample while unknown).");
    if (s->has_best && s->best.solutions > 0)
        sample_u64(json, "sudoku_best_solutions", static_cast<uint64_t>(s->best.solutions));
    family(json, "sudoku_threshold", "gauge", "Complexity a worker's attempt must reach to finish.");
    sample_u64(json, "sudoku_threshold", s->threshold);
    family(json, "sudoku_new_bests_total", "counter", "New hardest puzzles announced.");
    sample_u64(json, "sudoku_new_bests_total", s->new_bests);
    family(json, "sudoku_workers", "gauge", "Worker threads of the run.");
    sample_u64(json, "sudoku_workers", s->worker_count);
    family(json, "sudoku_start_time_seconds", "gauge", "Start of the run, seconds since the epoch.");
    sample_double(json, "sudoku_start_time_seconds", s->start_time);
    family(json, "sudoku_uptime_seconds", "gauge", "Seconds since the start of the run.");
    sample_double(json, "sudoku_uptime_seconds", s->uptime);
    family(json, "sudoku_status_requests_total", "counter", "Status requests by path.");
    for (int i = 0; i < monitor_path_count; i++)
        append(json, "sudoku_status_requests_total{path=\"%s\"} %llu\n", path_labels[i],
               static_cast<unsigned long long>(s->requests[i]));
    family(json, "sudoku_build_info", "gauge", "The program's version.");
    char version[sizeof version_text];
    {
        mutex_guard guard;
        memcpy(version, version_text, sizeof version);
    }
    yjson_write(json, "sudoku_build_info{version=\"");
    append_label_value(json, version);
    yjson_write(json, "\"} 1\n");

    family(json, "sudoku_run_info", "gauge", "The run's search settings, as labels (empty while unknown).");
    option_entry copy[std::size(run_info_labels)];
    {
        mutex_guard guard;
        for (size_t k = 0; k < std::size(run_info_labels); k++) {
            copy[k].value[0] = '\0';
            for (int i = 0; i < option_count; i++)
                if (strcmp(options[i].name, run_info_labels[k]) == 0)
                    memcpy(copy[k].value, options[i].value, sizeof copy[k].value);
        }
    }
    yjson_write(json, "sudoku_run_info{");
    for (size_t k = 0; k < std::size(run_info_labels); k++) {
        append(json, "%s%s=\"", k == 0 ? "" : ",", run_info_labels[k]);
        append_option_as_label(json, copy[k].value);
        yjson_write(json, "\"");
    }
    yjson_write(json, "} 1\n");
}

void monitor_status_json(const monitor_snapshot *s, yjson_t *json) {
    char version[sizeof version_text];
    option_entry copy[option_limit];
    int copies;
    {
        mutex_guard guard;
        memcpy(version, version_text, sizeof version);
        copies = option_count;
        memcpy(copy, options, sizeof copy);
    }
    yjson_write(json, "{\"version\":");
    append_json_string(json, version);
    yjson_write(json, ",\"start_time\":");
    append_time(json, s->start_time);
    yjson_write(json, ",\"uptime_seconds\":");
    append_double(json, s->uptime);
    append(json, ",\"workers\":%u,\"threshold\":%llu,\"options\":{", s->worker_count,
           static_cast<unsigned long long>(s->threshold));
    for (int i = 0; i < copies; i++) append(json, "%s\"%s\":%s", i == 0 ? "" : ",", copy[i].name, copy[i].value);
    append(json, "},\"totals\":{\"steps\":%llu,\"steps_walked\":%llu,\"solvable_steps\":",
           static_cast<unsigned long long>(s->steps_total), static_cast<unsigned long long>(s->steps_walked));
    append_nullable(json, s->attempts_classified, s->solvable_steps);
    append(json, ",\"attempts\":%llu,\"solved\":", static_cast<unsigned long long>(s->attempts_total));
    append_nullable(json, s->attempts_classified, s->attempts_solved);
    yjson_write(json, ",\"unsolvable\":");
    append_nullable(json, s->attempts_classified, s->attempts_unsolvable);
    append(json, ",\"skipped\":%llu,\"new_bests\":%llu},\"rates\":{\"last_10s\":",
           static_cast<unsigned long long>(s->attempts_skipped), static_cast<unsigned long long>(s->new_bests));
    append_rate(json, s->recent);
    yjson_write(json, ",\"since_start\":");
    append_rate(json, s->since_start);
    yjson_write(json, "},\"best\":");
    if (s->has_best) {
        yjson_write(json, "{");
        append_best_members(json, s->best);
        yjson_write(json, s->best.resumed ? ",\"resumed\":true}" : ",\"resumed\":false}");
    } else {
        yjson_write(json, "null");
    }
    yjson_write(json, "}");
}

void monitor_workers_json(const monitor_snapshot *s, yjson_t *json) {
    yjson_write(json, "[");
    for (uint32_t i = 0; s->workers != nullptr && i < s->worker_count; i++) {
        const monitor_worker &w = s->workers[i];
        append(json,
               "%s{\"id\":%d,\"attempts\":%llu,\"steps_total\":%llu,\"current_steps\":%llu,\"current_seconds\":",
               i == 0 ? "" : ",", w.id, static_cast<unsigned long long>(w.attempts),
               static_cast<unsigned long long>(w.steps_total), static_cast<unsigned long long>(w.current_steps));
        append_double(json, w.current_seconds);
        append(json, ",\"givens\":%d,\"latest_complexity\":%llu}", w.givens,
               static_cast<unsigned long long>(w.latest_complexity));
    }
    yjson_write(json, "]");
}

void monitor_bests_json(const monitor_snapshot *s, yjson_t *json) {
    char version[sizeof version_text];
    {
        mutex_guard guard;
        memcpy(version, version_text, sizeof version);
    }
    yjson_write(json, "[");
    for (size_t i = 0; i < s->bests_count; i++) {
        const best_entry &best = s->bests[i];
        yjson_write(json, i == 0 ? "{\"time\":" : ",{\"time\":");
        append_time(json, best.found);
        yjson_write(json, ",");
        append_best_members(json, best);
        yjson_write(json, ",\"version\":");
        append_json_string(json, version);
        yjson_write(json, "}");
    }
    yjson_write(json, "]");
}

void monitor_rfc3339(double seconds, char *out, size_t size) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    auto whole = static_cast<time_t>(seconds);
    auto millis = static_cast<int>((seconds - static_cast<double>(whole)) * 1000.0);
    if (millis > 999) millis = 999;
    if (millis < 0) millis = 0;
    tm utc{};
    gmtime_r(&whole, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    snprintf(out, size, "%s.%03dZ", text, millis);
}

void monitor_grid_text(const grid &g, char *out) { grid_to_line(g, out); }
