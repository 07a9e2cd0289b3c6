#pragma once
// The web room: everything the run serves over HTTP. This header is its
// front: the generator's table of routes and the threads that serve it with
// the toolkit's concurrent server (ylib/http/yhttp_event_server.h). The status endpoints
// (status.h, texts from status_render.h), the monitoring documents
// (monitor.h) and the dashboard page (dashboard.h) answer their paths; the
// room reads the run's records (generator/run/, generator/search/) and takes
// the traced lock (generator/search/traced_lock.h), whose traces the
// terminal's footer shows. It stands beside the terminal room above run:
// neither includes the other.
//
// The chain (status_request_handler): the status page, "/empty" and the two
// JSON documents as the status endpoints define them, then /metrics,
// /api/status, /api/workers, /api/bests and /dashboard, then the file
// handler and the 404 answer. The status endpoints serialise the use of
// their static buffers themselves and send after releasing every lock; the
// monitoring handlers render from a snapshot into buffers of their own and
// run concurrently. Every request is counted for
// sudoku_status_requests_total.
//
// Log lines: status_server_serve_listener sets the toolkit's request-logging
// and debug switches from its logging argument (0: none), as the toolkit's
// serving loop does; texts from peers are logged escaped (yhttp_log_text).

#include <cstdint>
#include <cstdio>

#include "generator/run/statistics.h"
#include "ylib/http/yhttp_request.h"

// The generator's chain; context is the run_statistics.
int status_request_handler(yhttp_request_t *request);
// Monitoring handlers of the chain; 0 when the path is not theirs. A path
// matches exactly or followed by a query ("/metrics?x=1").
int request_handler_metrics(yhttp_request_t *request);
int request_handler_api_status(yhttp_request_t *request);
int request_handler_api_workers(yhttp_request_t *request);
int request_handler_api_bests(yhttp_request_t *request);
int request_handler_dashboard(yhttp_request_t *request);

// True when host, an IPv4 address as text, is a loopback address
// (127.0.0.0/8): only local users reach a server listening there.
[[nodiscard]] bool status_server_is_loopback(const char *host);
// For a server about to listen on host: when host is not a loopback address,
// writes one warning line to out saying that the files of the working
// directory that other users may read are served to the network (the chain's
// file handler), and returns true; otherwise writes nothing and returns false.
bool status_server_warn_exposure(FILE *out, const char *program, const char *host);

// serve_thread's body: binds host:port and serves the generator's chain with
// the run_statistics as context; a failed bind prints "Binding error\n" and
// ends the process with status 1. Never returns.
[[noreturn]] void status_server_serve(const char *host, uint16_t port, void *statistics);
// The same on a bound listening socket, until it is shut down; logging sets
// the request-logging and debug switches (1 on, 0 off).
void status_server_serve_listener(int listen_fd, void *statistics, int logging);
// The logging argument of status_server_serve_listener.
inline constexpr int status_server_logging_off = 0;
inline constexpr int status_server_logging_on = 1;

// Thread entry: serves the chain on 0.0.0.0 and the record's port with the
// run-statistics record (arg) as every request's context; a failed bind ends
// the process with status 1. Never returns.
void *serve_thread(void *arg);

// For a server on an already bound socket (ephemeral ports, --listen): runs the
// serving loop of listen_fd with the chain until the socket is stopped.
struct serve_listener_arguments {
    int listen_fd;
    run_statistics *statistics;
    int logging;  // request and debug log lines on standard output: 1, or 0 for none
};
void *serve_listener_thread(void *arg);
