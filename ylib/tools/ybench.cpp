/*
 * Times registered functions one after another and names the fastest. execute takes each entry
 * through ybench_execute_prepare, run_current and ybench_execute_finish; the finish of the last
 * entry picks the winner and prints the table. While an entry runs, ybf points to it, so the
 * measured code can read its call count and its first and last flags. If stdout is disabled,
 * prepare and finish swap the global stdout with /dev/null, so they must be called in pairs. That
 * stream and ybf are process-wide, so only one harness can run at a time.
 */
#include "ylib/tools/ybench.h"

#include <cstring>

#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ytempc.h"

ybench_t *_ybench = nullptr;
FILE *_ybench_stdout = nullptr;
FILE *_ybench_stdnull = nullptr;
// Null outside a run. While results are printed it points to each listed entry in turn.
ybench_function_t *ybf = nullptr;

namespace {

void init_harness(ybench_t *bench) {
    // Zero also means not silent, no entries, no progress bar and no winner yet.
    memset(bench, 0, sizeof *bench);
    bench->show_progress = true;
    bench->stdout_enabled = true;
    bench->add = ybench_add_function;
    bench->reset = ybench_reset;
    bench->run = ybench_execute;
    bench->run1 = ybench_execute1;
    bench->run2 = ybench_execute2;
    bench->run3 = ybench_execute3;
}

// The filled characters for a position: whole characters only, so the bar is
// full exactly at the last step.
int filled_for(const ybench_progress_t *bar, uint64_t position) {
    if (position >= bar->steps) return bar->width;
    // The 128-bit product cannot overflow for large step counts. With width 40 and 1000 steps,
    // position 999 gives 39960 / 1000 = 39; only position 1000 gives 40.
    return static_cast<int>(static_cast<unsigned __int128>(position) * static_cast<unsigned>(bar->width) / bar->steps);
}

void draw(const ybench_progress_t *bar) {
    char line[ybench_progress_width * 4 + 8];
    int width = bar->width;
    if (width > static_cast<int>(sizeof line) - 4) width = static_cast<int>(sizeof line) - 4;
    int filled = bar->filled > width ? width : bar->filled;
    size_t n = 0;
    // The carriage return without a newline redraws the bar over its previous state.
    line[n++] = '\r';
    line[n++] = '[';
    for (int i = 0; i < width; i++) line[n++] = i < filled ? '#' : '-';
    line[n++] = ']';
    fwrite(line, 1, n, bar->stream);
    fflush(bar->stream);
}

// One run of the entry prepared by ybench_execute_prepare.
void run_current(ybench_t *bench, int64_t times, void *a, void *b, void *c) {
    ybench_function_t *f = bench->current;
    uint64_t start = nsecs();
    // The first call stands outside the loop, so the function runs once even when times is 0 or
    // negative.
    f->first = true;
    f->call(a, b, c);
    f->first = false;
    f->calls = 1;
    // last is true exactly during the final call of a run of two or more.
    f->last = times > 1 && f->calls == static_cast<uint64_t>(times - 1);
    // times > 1 is tested first because a negative value cast to unsigned would be a huge limit.
    while (times > 1 && f->calls < static_cast<uint64_t>(times)) {
        f->call(a, b, c);
        f->calls += 1;
        f->last = f->calls == static_cast<uint64_t>(times - 1);
        if (bench->progress_bar != nullptr && bench->progress_bar->position != f->calls)
            ybench_progress_set(bench->progress_bar, f->calls);
    }
    // Taken after the loop, so with a progress bar the duration includes the drawing.
    uint64_t end = nsecs();
    f->duration = end - start;
    bench->total_execution_time += f->duration;
}

ybench_t *execute(ybench_t *bench, int64_t times, int argc, void *a, void *b, void *c) {
    for (uint32_t i = 0; i < bench->count; i++) {
        if (ybench_execute_prepare(bench, i, times, argc) == nullptr) break;
        run_current(bench, times, a, b, c);
        ybench_execute_finish(bench);
    }
    return bench;
}

}  // namespace

ybench_t *ybench() {
    // Created on first use; after ybench_free has released the shared harness, the next call makes
    // a new one.
    if (_ybench == nullptr) _ybench = ybench_new();
    return _ybench;
}

ybench_t *ybench_new() {
    auto *bench = static_cast<ybench_t *>(ymalloc(sizeof(ybench_t)));
    init_harness(bench);
    return bench;
}

void ybench_free(ybench_t *bench) {
    if (bench == nullptr) return;
    if (bench->progress_bar != nullptr) ybench_progress_free(bench->progress_bar);
    // Clears the shared pointer, so that ybench() does not return freed memory.
    if (bench == _ybench) _ybench = nullptr;
    yfree(bench);
}

int ybench_add_function(ybench_t *bench, const char *name, const char *group, ybench_call_t call) {
    if (name == nullptr) name = "";
    if (group == nullptr) group = "";
    if (bench->count >= ybench_max_functions || call == nullptr) return 0;
    // Names that do not fit with their terminator are rejected, not shortened. All checks come
    // before count changes, so a refused entry leaves the table as it was.
    if (strlen(name) >= ybench_name_size || strlen(group) >= ybench_name_size) return 0;
    ybench_function_t *f = &bench->functions[bench->count];
    bench->count += 1;
    memset(f, 0, sizeof *f);
    ybench_reset_function(f);
    f->call = call;
    memcpy(f->name, name, strlen(name) + 1);
    memcpy(f->group, group, strlen(group) + 1);
    return 1;
}

void ybench_reset(ybench_t *bench) {
    for (uint32_t i = 0; i < bench->count; i++) ybench_reset_function(&bench->functions[i]);
}

// Clears only the measurements; name, group and function stay registered.
void ybench_reset_function(ybench_function_t *function) {
    function->calls = 0;
    function->average = 0;
    function->duration = 0;
}

ybench_t *ybench_execute(ybench_t *bench, int64_t times) {
    // All four variants share execute: every function is called with three pointers, those not
    // given being null, and argc records how many were.
    return execute(bench, times, 0, nullptr, nullptr, nullptr);
}

ybench_t *ybench_execute1(ybench_t *bench, int64_t times, void *a) {
    return execute(bench, times, 1, a, nullptr, nullptr);
}

ybench_t *ybench_execute2(ybench_t *bench, int64_t times, void *a, void *b) {
    return execute(bench, times, 2, a, b, nullptr);
}

ybench_t *ybench_execute3(ybench_t *bench, int64_t times, void *a, void *b, void *c) {
    return execute(bench, times, 3, a, b, c);
}

ybench_function_t *ybench_execute_prepare(ybench_t *bench, uint32_t index, int64_t times, int argc) {
    if (index >= bench->count) return nullptr;
    // Before the first run this discards stdout; before every later one it
    // discards it again after the previous run's finish brought it back.
    if (!bench->stdout_enabled) ybench_toggle_stdout(bench);
    // The total starts anew with entry 0, so a caller that prepares entries itself must begin
    // there.
    if (index == 0) bench->total_execution_time = 0;
    ybench_function_t *f = &bench->functions[index];
    f->argc = argc;
    bench->current = f;
    ybf = f;
    if (bench->show_progress) {
        if (bench->progress_bar != nullptr) ybench_progress_free(bench->progress_bar);
        // The bar goes to stderr, so it stays visible while stdout is discarded.
        FILE *stream = stderr != nullptr ? stderr : stdout;
        // A count of 1 or less gets one step, matching the single call run_current makes.
        bench->progress_bar = ybench_progress_new(times > 1 ? static_cast<uint64_t>(times) : 1,
                                                  ybench_progress_width, stream);
    }
    bench->times = times;
    ybench_reset_function(f);
    f->first = false;
    f->last = false;
    return f;
}

void ybench_execute_finish(ybench_t *bench) {
    if (!bench->stdout_enabled) ybench_toggle_stdout(bench);
    if (bench->progress_bar != nullptr) {
        ybench_progress_free(bench->progress_bar);
        bench->progress_bar = nullptr;
    }
    ybench_function_t *f = bench->current;
    if (f == nullptr) return;
    // Whole nanoseconds, rounded down: 1000 ns over 3 calls gives 333.
    f->average = f->calls != 0 ? f->duration / f->calls : 0;
    // Ranking waits for the last entry, when the durations of the whole table are known.
    if (ybench_was_last_function(bench)) {
        if (!bench->stdout_enabled) ybench_restore_stdout(bench);
        int best = ybench_get_winner_index(bench);
        // Counted from 1, so that 0 can mean that no run has finished.
        bench->winner = best + 1;
        if (!bench->silent) yprintgf(stderr, "Benchmark results:\n");
        uint64_t sum = 0;
        for (uint32_t i = 0; i < bench->count; i++) {
            ybench_function_t *entry = &bench->functions[i];
            sum += entry->duration;
            ybf = entry;
            // A silent harness still determines the winner; only the output is left out.
            if (bench->silent) continue;
            const char *took = format_time(static_cast<int64_t>(entry->duration));
            if (static_cast<int>(i) == best)
                yprintyf(stderr, " > %s:%s:%s\n", took, entry->group, entry->name);
            else
                yprintbf(stderr, "   %s:%s:%s\n", took, entry->group, entry->name);
        }
        if (!bench->silent) yprintgf(stderr, "Total execution time: %s\n", format_time(static_cast<int64_t>(sum)));
    }
    // Unlike the toggle, this sets the original stream whatever the current state, and it closes
    // /dev/null; the next prepare opens it again.
    if (!bench->stdout_enabled) ybench_restore_stdout(bench);
    bench->current = nullptr;
    ybf = nullptr;
}

int ybench_get_winner_index(const ybench_t *bench) {
    int best = 0;
    for (uint32_t i = 1; i < bench->count; i++) {
        uint64_t d = bench->functions[i].duration;
        uint64_t best_d = bench->functions[best].duration;
        // The comparison is strict, so the earlier of two equal entries wins: 500, 300, 300 gives
        // index 1.
        if (d < best_d || best_d == 0) best = static_cast<int>(i);
    }
    return best;
}

int ybench_was_last_function(const ybench_t *bench) {
    return bench->count > 0 && bench->current == &bench->functions[bench->count - 1] ? 1 : 0;
}

// Switches the stdout variable only: output written straight to descriptor 1 still appears.
void ybench_toggle_stdout(ybench_t *bench) {
    if (bench->stdout_enabled) return;
    if (_ybench_stdout == nullptr) _ybench_stdout = stdout;
    if (_ybench_stdnull == nullptr) _ybench_stdnull = fopen("/dev/null", "wb");
    if (_ybench_stdnull == nullptr) return;  // output cannot be discarded
    // Writes out text still buffered for the current stream before the switch.
    fflush(stdout);
    if (stdout == _ybench_stdout)
        stdout = _ybench_stdnull;
    else
        stdout = _ybench_stdout;
}

void ybench_restore_stdout(ybench_t *bench) {
    if (bench->stdout_enabled) return;
    // Reassigned before the fclose below, so stdout never refers to a closed stream.
    if (_ybench_stdout != nullptr) stdout = _ybench_stdout;
    if (_ybench_stdnull != nullptr) {
        fclose(_ybench_stdnull);
        _ybench_stdnull = nullptr;
    }
}

ybench_progress_t *ybench_progress_new(uint64_t steps, int width, FILE *stream) {
    auto *bar = static_cast<ybench_progress_t *>(ymalloc(sizeof(ybench_progress_t)));
    bar->stream = stream;
    // At least one step, because filled_for divides by it.
    bar->steps = steps > 0 ? steps : 1;
    bar->position = 0;
    // The upper limit matches the line buffers in draw and ybench_progress_free, which are 8 bytes
    // larger.
    bar->width = width < 1 ? 1 : (width > ybench_progress_width * 4 ? ybench_progress_width * 4 : width);
    bar->filled = 0;
    if (bar->stream != nullptr) draw(bar);
    return bar;
}

void ybench_progress_set(ybench_progress_t *bar, uint64_t position) {
    if (position > bar->steps) position = bar->steps;
    bar->position = position;
    int filled = filled_for(bar, position);
    // Redraws only when another character fills: with 1,000,000 steps and width 40, that is once
    // in 25,000 steps.
    if (filled == bar->filled) return;
    bar->filled = filled;
    if (bar->stream != nullptr) draw(bar);
}

void ybench_progress_free(ybench_progress_t *bar) {
    if (bar == nullptr) return;
    if (bar->stream != nullptr) {
        char line[ybench_progress_width * 4 + 8];
        size_t n = 0;
        line[n++] = '\r';
        // Two more than the width, to cover the brackets. The final carriage return lets the next
        // output start on the emptied line.
        for (int i = 0; i < bar->width + 2; i++) line[n++] = ' ';
        line[n++] = '\r';
        fwrite(line, 1, n, bar->stream);
        fflush(bar->stream);
    }
    yfree(bar);
}
