#pragma once
// A concurrent, event-driven HTTP server: it serves whatever handler chain
// its caller gives it.
//
// One waiting thread watches the listening socket and every open connection
// (epoll). A connection is handed to one of a small fixed pool of serving
// threads only once a complete request head is waiting in its socket (seen
// with a non-consuming peek), so no serving thread ever waits on a client
// that is idle or sends slowly, and a request never waits on another
// client's connection. The serving thread runs the per-connection work
// (yhttp_event_connection_fn, one function call: read that head with the
// toolkit's parser, call the chain, say whether the connection stays open),
// then gives a kept-alive connection back to the waiting thread.
//
// Bounds: at most yhttp_event_server_max_connections open connections, and at
// most yhttp_event_server_peer_share of them from one peer address. A new
// connection beyond either bound makes room: the connection idle longest
// (of that peer, or of all) is closed. Idle means it has sent no complete
// request since its accept or its previous answer; a connection whose
// request is waiting or being served is never closed for another. When
// every connection that could go is such a one, the new connection is
// answered "503 Service Unavailable" and closed at once. A connection
// whose next head has not arrived within yhttp_opt_receive_timeout_ms of its
// accept or of its previous answer is closed (a head sent one byte at a time
// ends there too). Each request is served with the toolkit's per-connection
// rules (yhttp_serve_next): sends time out after the same time and a whole
// answer has its deadline, so a client that does not read holds a serving
// thread for a bounded time only; a connection serves at most
// yhttp_opt_max_requests requests and takes new ones for at most
// yhttp_opt_max_connection_ms; a connection that may hold unread input is
// closed lingering, so the answer is not cut off by a reset.
//
// Threads: yhttp_event_server_run runs on the calling thread until the listening
// socket is shut down (yhttp_stop_server); it then closes the connections
// that wait, lets the serving threads finish what they serve, and returns.
// The counters below are relaxed atomics.

#include <atomic>
#include <cstdint>

#include "ylib/http/yhttp_request.h"
#include "ylib/http/yhttp_server.h"

inline constexpr int yhttp_event_server_threads = 4;
inline constexpr int yhttp_event_server_max_connections = 64;
// The connections one peer address may hold at once (a quarter).
inline constexpr int yhttp_event_server_peer_share = yhttp_event_server_max_connections / 4;
// Connections accepted in one go before the heads that arrived meanwhile
// are looked at (a newcomer is not closed for the ones accepted after it).
inline constexpr int yhttp_event_server_accept_batch = 8;
// A listen backlog for a socket served here: the connections the kernel
// queues before they are accepted.
inline constexpr int yhttp_event_server_backlog = 1024;
// Events the waiting thread takes from one epoll wait.
inline constexpr int yhttp_event_server_events = 64;
// The waiting thread wakes at least this often (deadlines, each_second).
inline constexpr int yhttp_event_server_wake_ms = 1000;
// How long the listener rests when no descriptor or memory is left to accept.
inline constexpr int yhttp_event_server_accept_pause_us = 10000;

// The per-connection work: serve the request whose head is waiting on the
// connection. Returns true when the connection stays open for a next
// request, false when it has been closed (by the parser, the handler, or the
// function itself). The default, yhttp_serve_next, keeps the toolkit's rules
// per connection: its caps on requests and lifetime (the answer that reaches
// one says "Connection: close"), the whole-answer deadline against slow
// readers, and lingering close when input is still waiting.
using yhttp_event_connection_fn = bool (*)(yhttp_connection_t *connection, yhttp_handler handler, void *context);

struct yhttp_event_server_counters {
    std::atomic<int> open;       // connections open now
    std::atomic<int> open_most;  // the most ever open at once
    std::atomic<uint64_t> accepted;
    std::atomic<uint64_t> refused;    // over the cap with no idle connection to close: 503 and closed
    std::atomic<uint64_t> evicted;    // idle connections closed to make room for a new one
    std::atomic<uint64_t> timed_out;  // closed waiting for a head
    std::atomic<uint64_t> served;     // requests handed to the serving threads
};
extern yhttp_event_server_counters yhttp_event_server_stats;

struct yhttp_event_server_config {
    int listen_fd;
    yhttp_handler handler;
    void *context;
    yhttp_event_connection_fn serve;  // null: yhttp_serve_next
    // Called about once a second by the waiting thread (null: none).
    void (*each_second)(void *context);
    // How long a connection may wait for its next head, in milliseconds
    // (0: yhttp_opt_receive_timeout_ms).
    int head_timeout_ms;
};

// Serves until listen_fd is shut down; the caller closes listen_fd.
void yhttp_event_server_run(const yhttp_event_server_config *config);
