#include "generator/web/status_render.h"

#include <pthread.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "generator/engine/grid.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/core/ytempc.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

char lines_buffer[status_lines_size];  // owned here; the next page overwrites it
char line_buffer[status_line_size];    // owned here; the next line overwrites it
char page_buffer[status_page_size];    // owned here; the next page overwrites it

// One builder at a time uses the buffers above and the grid and number
// formatters' buffers.
pthread_mutex_t buffers_mutex = PTHREAD_MUTEX_INITIALIZER;

// Elapsed times are nsecs_between(start, now): a worker stamps its start
// without the lock, so it may stamp it just after the reader took `now` (or
// on a core whose counter runs a little ahead); such a start counts as no
// time passed, never as a wrapped difference.

}  // namespace

status_buffers_guard::status_buffers_guard() { pthread_mutex_lock(&buffers_mutex); }
status_buffers_guard::~status_buffers_guard() { pthread_mutex_unlock(&buffers_mutex); }

size_t status_format(char *buffer, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int wanted = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    return std::min(static_cast<size_t>(wanted), size - 1);
}

const char *thread_data_to_string(const thread_data *record) {
    uint64_t now = nsecs();
    uint64_t steps = record->steps.load(relaxed);
    uint64_t total = steps + record->steps_total.load(relaxed);
    const char *total_text = ytempc(yformat_number(static_cast<int64_t>(total)));
    const char *steps_text = ytempc(yformat_number(static_cast<int64_t>(steps)));
    const char *time_text = format_time(static_cast<int64_t>(nsecs_between(record->start.load(relaxed), now)));
    line_buffer[0] = '\0';
    status_format(line_buffer, sizeof line_buffer,
                  "id:%d\tcomplexity: %llu\t total solved: %d \tsteps total: %s\tsteps current: %s\tinitc: %d\ttime: %s",
                  record->id, static_cast<unsigned long long>(record->complexity.load(relaxed)),
                  record->solved_count.load(relaxed), total_text, steps_text,
                  record->result_initial_count.load(relaxed), time_text);
    return line_buffer;
}

const char *runner_status_to_string(const thread_data *workers, uint32_t count) {
    size_t length = 0;
    lines_buffer[0] = '\0';
    for (uint32_t i = 0; i < count; i++) {
        const char *line = thread_data_to_string(&workers[i]);
        length += status_format(lines_buffer + length, sizeof lines_buffer - length, "%s\n", line);
    }
    return lines_buffer;
}

void get_totals(const thread_data *workers, uint32_t count, uint64_t *steps_total, uint64_t *solved_total,
                uint64_t *longest_running) {
    uint64_t now = nsecs();
    uint64_t steps = 0, solved = 0, longest = 0;
    for (uint32_t i = 0; i < count; i++) {
        const thread_data &record = workers[i];
        steps += record.steps.load(relaxed) + record.steps_total.load(relaxed);
        solved += static_cast<uint64_t>(record.solved_count.load(relaxed));
        uint64_t start = record.start.load(relaxed);
        if (start != 0) longest = std::max(longest, nsecs_between(start, now));
    }
    *steps_total = steps;
    *solved_total = solved;
    *longest_running = longest;
}

uint64_t steps_per_puzzle(uint64_t steps_total, uint64_t solved_total, uint32_t worker_count) {
    if (solved_total == 0) return 0;
    return steps_total / (solved_total + worker_count);
}

const char *status_page_text(const run_statistics *statistics, size_t *length) {
    const char *lines = runner_status_to_string(statistics->workers, statistics->worker_count);
    uint64_t steps = 0, solved = 0, longest = 0;
    get_totals(statistics->workers, statistics->worker_count, &steps, &solved, &longest);
    uint64_t per_puzzle = steps_per_puzzle(steps, solved, statistics->worker_count);

    const char *solution_text = ytempc(grid_to_string(statistics->best.solution));
    const char *puzzle_text = ytempc(grid_to_string(statistics->best.puzzle));
    const char *winner_time = format_time(static_cast<int64_t>(statistics->best.duration_ns));
    const char *longest_text = format_time(static_cast<int64_t>(longest));
    const char *per_puzzle_text = ytempc(yformat_number(static_cast<int64_t>(per_puzzle)));
    const char *solved_text = ytempc(yformat_number(static_cast<int64_t>(solved)));
    const char *steps_text = ytempc(yformat_number(static_cast<int64_t>(steps)));

    *length = status_format(
        page_buffer, sizeof page_buffer,
        "<html><meta http-equiv=\"refresh\" content=\"5\"><head><body "
        "style=\"background-color:black;color:white;\"><pre>%sStarted: %s\n\nSteps total: %s\nSolved total: "
        "%s\nSteps per puzzle: %s\nLongest running: %s\nGeneration time hardest puzzle: %s\n\nHardest "
        "puzzle:\n%s\nSolution:\n%s\n</pre></body></html>",
        lines, statistics->start, steps_text, solved_text, per_puzzle_text, longest_text, winner_time, puzzle_text,
        solution_text);
    return page_buffer;
}

void thread_data_to_json_object(yjson_t *json, const thread_data *record) {
    uint64_t now = nsecs();
    uint64_t steps = record->steps.load(relaxed);
    uint64_t start = record->start.load(relaxed);
    yjson_object_start(json);
    yjson_kv_int(json, "id", record->id);
    yjson_kv_int(json, "solved_count", record->solved_count.load(relaxed));
    yjson_kv_number(json, "steps_total", static_cast<int64_t>(steps + record->steps_total.load(relaxed)));
    yjson_kv_number(json, "steps", static_cast<int64_t>(steps));
    yjson_kv_number(json, "result_initial_count", record->result_initial_count.load(relaxed));
    yjson_kv_duration(json, "start", static_cast<int64_t>(start));
    yjson_kv_duration(json, "finish", static_cast<int64_t>(record->finish));
    yjson_kv_duration(json, "duration", static_cast<int64_t>(nsecs_between(start, now)));
    yjson_kv_string(json, "puzzle", grid_to_string(record->puzzle));
    yjson_kv_string(json, "solution", grid_to_string(record->solution));
    yjson_object_close(json);
}

char *thread_data_to_json(const thread_data *workers, int count) {
    yjson_t *json = yjson();
    yjson_write(json, "[");
    for (int i = 0; i < count; i++) thread_data_to_json_object(json, &workers[i]);
    yjson_array_close(json);
    char *text = ystrdup(json->content);
    yjson_free(json);
    return text;
}

yjson_t *statistics_to_json_object(const run_statistics *statistics, yjson_t *json) {
    uint64_t steps = 0, solved = 0, longest = 0;
    get_totals(statistics->workers, statistics->worker_count, &steps, &solved, &longest);
    yjson_object_start(json);
    yjson_kv_string(json, "start", statistics->start);
    yjson_kv_number(json, "steps_total", static_cast<int64_t>(steps));
    yjson_kv_number(json, "solved_total", static_cast<int64_t>(solved));
    yjson_kv_number(json, "steps_per_puzzle",
                    static_cast<int64_t>(steps_per_puzzle(steps, solved, statistics->worker_count)));
    yjson_kv_string(json, "longest_running", format_time(static_cast<int64_t>(longest)));
    yjson_kv_string(json, "time_winner", format_time(static_cast<int64_t>(statistics->best.duration_ns)));
    yjson_kv_string(json, "puzzle_winner", grid_to_string(statistics->best.puzzle));
    yjson_kv_string(json, "solution_winner", grid_to_string(statistics->best.solution));
    yjson_object_close(json);
    return json;
}

char *statistics_to_json(const run_statistics *statistics) {
    yjson_t *json = statistics_to_json_object(statistics, yjson());
    char *text = ystrdup(json->content);
    yjson_free(json);
    return text;
}
