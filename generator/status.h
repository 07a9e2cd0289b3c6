#pragma once
// The status web endpoints and the status server thread.
//
// serve_thread runs the generator's concurrent status server
// (status_server.h) on 0.0.0.0 and the record's port with its chain
// status_request_handler and the run-statistics record as every request's
// context; a failed bind ends the process with status 1. request_handler is
// the status endpoints' own chain, in order: "/" exactly (the status page),
// paths beginning with "/empty" (an empty grid as text), "/json/processes"
// (the workers as a JSON array), "/json/statistics" (the totals and the
// hardest puzzle as a JSON object), a readable file below the working
// directory, and a 404 answer for everything else. Handlers that do not
// recognise the path send nothing and return 0.
//
// Locking: the page and both JSON documents hold the global lock while they
// read the records and render their text (the page also writes its lock
// traces, site 271, to the footer), and send it only after releasing it, so
// a client that does not read (or a lingering close) never holds the workers
// at their per-attempt lock; "/empty" and the 404 answer take no lock.
//
// Buffers: the texts below live in static buffers of this facility (with the
// grid and number formatters' buffers), used by one status request at a time
// under a mutex of this facility, taken before the global lock, and
// overwritten by the next request; an answer is copied out of them before
// that mutex is released and sent afterwards. At their limits (worker lines
// 1 MiB, one line 4096 bytes, page 2 MiB) they truncate, never overrun. JSON
// texts are allocated per request. The builders below use those buffers too
// and must not run beside a status request.
//
// Content types as the clients know them: the page is "text/html;
// charset=utf-8" (durations carry a micro sign), the JSON documents
// "text/html" with "Content-Length:" without a space.

#include <cstddef>
#include <cstdint>

#include "generator/supervisor.h"
#include "generator/thread_data.h"
#include "ylib/http/yhttp_request.h"
#include "ylib/json/yjson.h"

inline constexpr size_t status_lines_size = 1048576;
inline constexpr size_t status_line_size = 4096;
inline constexpr size_t status_page_size = 2097152;
inline constexpr int status_page_site = 271;

// Thread entry; arg is the run_statistics. Never returns.
void *serve_thread(void *arg);

// For a server on an already bound socket (ephemeral ports, --listen): runs the
// serving loop of listen_fd with the chain until the socket is stopped.
struct serve_listener_arguments {
    int listen_fd;
    run_statistics *statistics;
    int logging;  // request and debug log lines on standard output: 1, or 0 for none
};
void *serve_listener_thread(void *arg);

int request_handler(yhttp_request_t *request);
int request_handler_root(yhttp_request_t *request);
int request_handler_empty(yhttp_request_t *request);
int request_handler_json_processes(yhttp_request_t *request);
int request_handler_json_statistics(yhttp_request_t *request);
int request_handler_404(yhttp_request_t *request);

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
void thread_data_to_json_object(yjson_t *json, const thread_data *record);
// A new text (release with yfree) holding the JSON array of the workers.
[[nodiscard]] char *thread_data_to_json(const thread_data *workers, int count);
yjson_t *statistics_to_json_object(const run_statistics *statistics, yjson_t *json);
// Sends body with the JSON responses' header, closes the connection and
// marks the request closed.
void http_response(yhttp_request_t *request, const char *body);
