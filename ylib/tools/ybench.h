#pragma once
// Micro-benchmark harness: register up to 100 functions, run each of them a
// given number of times with the same arguments, and get the time every run
// took (time-stamp counter ticks, counted as nanoseconds), the fastest
// function (the winner) and a coloured report on standard error.
//
// A benchmarked function has one signature, ybench_call_t, whatever run
// operation drives it: ybench_execute passes three nulls, ybench_execute1
// one argument and two nulls, and so on; the entry's argc says how many are
// meaningful. While it runs, a function can read its own entry through ybf
// (first, last, argc, calls).
//
// With stdout_enabled false, the process-wide standard output stream is
// swapped for one on "/dev/null" while the functions run, so what they print
// to stdout is discarded; writes made straight to descriptor 1 are not. The
// report and the progress bar go to standard error, and stdout is the real
// stream again whenever an execution returns.
//
// Ownership: ybench() hands out the process-wide harness (never released);
// ybench_new() a harness from the tracked allocator, released with
// ybench_free. Names and groups are copied into the entry.
//
// Thread-safety: none. The harness swaps the process-wide stdout and uses the
// process-wide ybf and _ybench; one thread runs one execution at a time and
// no other thread prints to stdout while it is discarded.
//
// Failure: registration refuses a 101st function, a null function, and a
// name or group longer than 255 bytes (result 0). If "/dev/null" cannot be
// opened, stdout is left as it is. A function that never returns hangs the
// execution.

#include <cstdint>
#include <cstdio>

inline constexpr uint32_t ybench_max_functions = 100;
inline constexpr size_t ybench_name_size = 256;  // 255 bytes and a terminator
inline constexpr int ybench_progress_width = 20;

using ybench_call_t = void (*)(void *a, void *b, void *c);

struct ybench_function_t {
    ybench_call_t call;
    char name[ybench_name_size];
    char group[ybench_name_size];
    bool first;         // true only during the first call of a run
    bool last;          // true only during the final call of a run of two or more calls
    int argc;           // arguments of the current run: 0 to 3
    uint64_t calls;     // calls made in the current run
    uint64_t average;   // duration / calls, set when the run ends
    uint64_t duration;  // ticks of the whole run
};

// A text progress bar of `steps` steps and `width` characters, drawn on one
// stream as "\r[#####---------------]"; it redraws only when the number of
// filled characters changes, and erases its line when released.
struct ybench_progress_t {
    FILE *stream;
    uint64_t steps;     // at least 1
    uint64_t position;  // 0 to steps
    int width;          // characters between the brackets
    int filled;         // characters drawn filled
};

struct ybench_t {
    uint32_t count;  // registered functions
    ybench_function_t functions[ybench_max_functions];
    ybench_function_t *current;       // the entry being run, else null
    ybench_progress_t *progress_bar;  // owned; the bar of the current run, else null
    bool show_progress;               // draw a progress bar during each run
    int winner;                       // index of the fastest function + 1, after the last run
    bool stdout_enabled;              // false: stdout discarded while the functions run
    int64_t times;                    // calls per run of the current execution
    bool silent;                      // true: no report
    uint64_t total_execution_time;    // sum of the run durations of the current execution
    int (*add)(ybench_t *bench, const char *name, const char *group, ybench_call_t call);
    void (*reset)(ybench_t *bench);
    ybench_t *(*run)(ybench_t *bench, int64_t times);
    ybench_t *(*run1)(ybench_t *bench, int64_t times, void *a);
    ybench_t *(*run2)(ybench_t *bench, int64_t times, void *a, void *b);
    ybench_t *(*run3)(ybench_t *bench, int64_t times, void *a, void *b, void *c);
};

extern ybench_t *_ybench;       // the shared harness, null until ybench() is first called
extern FILE *_ybench_stdout;    // the real stdout, remembered when output is first discarded
extern FILE *_ybench_stdnull;   // "/dev/null" while output is discarded, else null
extern ybench_function_t *ybf;  // the entry being run or reported, else null

ybench_t *ybench();
[[nodiscard]] ybench_t *ybench_new();
void ybench_free(ybench_t *bench);

// 1 when registered, 0 when refused (see Failure above).
int ybench_add_function(ybench_t *bench, const char *name, const char *group, ybench_call_t call);
void ybench_reset(ybench_t *bench);  // clears calls, average and duration of every entry
void ybench_reset_function(ybench_function_t *function);

// Run every registered function `times` times (once when times < 2) in
// registration order, then report. Each returns the harness.
ybench_t *ybench_execute(ybench_t *bench, int64_t times);
ybench_t *ybench_execute1(ybench_t *bench, int64_t times, void *a);
ybench_t *ybench_execute2(ybench_t *bench, int64_t times, void *a, void *b);
ybench_t *ybench_execute3(ybench_t *bench, int64_t times, void *a, void *b, void *c);

// The setup of the run of the function at `index` (stdout toggled when
// stdout_enabled is false, total_execution_time cleared for index 0, entry
// made current, progress bar created, measurements cleared). Null for an
// index that is not registered.
ybench_function_t *ybench_execute_prepare(ybench_t *bench, uint32_t index, int64_t times, int argc);
// The end of one run; after the last registered function, the report.
void ybench_execute_finish(ybench_t *bench);
// Index of the smallest duration (a later entry wins when strictly smaller,
// or when the best so far is 0); 0 with no function registered.
int ybench_get_winner_index(const ybench_t *bench);
int ybench_was_last_function(const ybench_t *bench);
void ybench_toggle_stdout(ybench_t *bench);   // real stdout <-> "/dev/null"
void ybench_restore_stdout(ybench_t *bench);  // real stdout back, "/dev/null" closed

// The progress bar. ybench_progress_new draws the empty bar at once.
[[nodiscard]] ybench_progress_t *ybench_progress_new(uint64_t steps, int width, FILE *stream);
void ybench_progress_set(ybench_progress_t *bar, uint64_t position);
void ybench_progress_free(ybench_progress_t *bar);
