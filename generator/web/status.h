#pragma once
// The status web endpoints (the status page, "/empty" and the two JSON
// documents); routes.h serves them with the rest. request_handler is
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
// Buffers: the texts are built by status_render.h into its static buffers,
// used by one status request at a time under its buffer guard, taken before
// the global lock; an answer is copied out of them before the guard is
// released and sent afterwards.
//
// Content types as the clients know them: the page is "text/html;
// charset=utf-8" (durations carry a micro sign), the JSON documents
// "text/html" with "Content-Length:" without a space.

#include "generator/web/status_render.h"
#include "generator/run/statistics.h"
#include "ylib/http/yhttp_request.h"

inline constexpr int status_page_site = 271;

int request_handler(yhttp_request_t *request);
int request_handler_root(yhttp_request_t *request);
int request_handler_empty(yhttp_request_t *request);
int request_handler_json_processes(yhttp_request_t *request);
int request_handler_json_statistics(yhttp_request_t *request);
int request_handler_404(yhttp_request_t *request);

// Sends body with the JSON responses' header, closes the connection and
// marks the request closed.
void http_response(yhttp_request_t *request, const char *body);
