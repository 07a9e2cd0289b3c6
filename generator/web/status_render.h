#pragma once
// The status texts built from records: the worker lines, the totals, the
// status page and the two JSON documents. Nothing here reads a socket, takes
// the global lock or sends; the status endpoints (status.h) take the locks,
// call these builders and send what they return.
//
// Buffers: the worker line, the worker lines and the page live in static
// buffers of this facility, overwritten by the next call that fills them,
// and the builders use the grid and number formatters' buffers too. One
// caller at a time builds from them: a status_buffers_guard serialises the
// callers (the status endpoints take it before the global lock), and a text
// that is to be kept is copied out before the guard is released. At their
// limits (worker lines 1 MiB, one line 4096 bytes, page 2 MiB) they
// truncate, never overrun. JSON texts are allocated per call.
//
// Records: the builders read each worker counter once (relaxed); a caller
// that wants the grids and the winner fields whole holds the global lock.

#include <cstddef>
#include <cstdint>

#include "generator/run/statistics.h"
#include "generator/search/thread_data.h"
#include "ylib/json/yjson.h"

inline constexpr size_t status_lines_size = 1048576;
inline constexpr size_t status_line_size = 4096;
inline constexpr size_t status_page_size = 2097152;

// Holds this facility's buffer mutex for its scope.
struct status_buffers_guard {
    status_buffers_guard();
    ~status_buffers_guard();
    status_buffers_guard(const status_buffers_guard &) = delete;
    status_buffers_guard &operator=(const status_buffers_guard &) = delete;
};

// printf into buffer; the text is cut at the buffer's end. Returns the
// length written.
[[gnu::format(printf, 3, 4)]] size_t status_format(char *buffer, size_t size, const char *format, ...);

// The worker's line of the page, in the one-line buffer.
const char *thread_data_to_string(const thread_data *record);
// All worker lines, each followed by "\n", in the worker-lines buffer.
const char *runner_status_to_string(const thread_data *workers, uint32_t count);
// steps total = sum of steps + steps_total; solved total = sum of
// solved_count; longest = largest now - start over records with a start.
void get_totals(const thread_data *workers, uint32_t count, uint64_t *steps_total, uint64_t *solved_total,
                uint64_t *longest_running);
// steps total / (solved total + worker count), 0 while nothing is solved.
uint64_t steps_per_puzzle(uint64_t steps_total, uint64_t solved_total, uint32_t worker_count);
// The status page (HTML: the worker lines, start, totals and the hardest
// puzzle with its solution) in the page buffer; its length in *length.
const char *status_page_text(const run_statistics *statistics, size_t *length);
void thread_data_to_json_object(yjson_t *json, const thread_data *record);
// A new text (release with yfree) holding the JSON array of the workers.
[[nodiscard]] char *thread_data_to_json(const thread_data *workers, int count);
yjson_t *statistics_to_json_object(const run_statistics *statistics, yjson_t *json);
// A new text (release with yfree) holding the JSON object of the statistics.
[[nodiscard]] char *statistics_to_json(const run_statistics *statistics);
