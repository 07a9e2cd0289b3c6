#pragma once
// The toolkit's HTTP/1.x server: one connection at a time, in the calling
// thread. Each accepted connection gets a receive and a send timeout of
// yhttp_opt_receive_timeout_ms (and TCP_NODELAY); a head that does not
// arrive in that time ends as a dropped connection, and a send that cannot
// go on for that long fails, so an idle or slow client holds the server for
// a bounded time only. A head without a method or a path is refused (the
// connection is closed) without calling the handler.
//
// Request loop per connection: parse a head, call the handler; when the
// handler closed the connection (`closed`) the server never touches it again;
// when the handler answered (nonzero) and the client asked for keep-alive the
// next head is read from the same connection; otherwise it is closed. Each
// descriptor is closed exactly once.
//
// Log lines go to standard output as colour prefix, local time, a five
// character label, the message and "\033[0m", each level behind its switch.
// The timestamp buffer is shared and unlocked.
//
// State: the globals below are written by the serving thread; the counters
// are relaxed atomics that other threads may read as momentary values.

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "ylib/http/yhttp_request.h"

extern std::atomic<int> yhttp_sock;                 // listening socket
extern std::atomic<int> yhttp_c;                    // connection being served
extern std::atomic<int> yhttp_connections_handled;  // connections accepted so far
extern int yhttp_opt_debug;            // debug level on (set by yhttp_serve)
extern int yhttp_opt_request_logging;  // log request lines (set by yhttp_serve)
extern int yhttp_opt_info;             // initially 1
extern int yhttp_opt_warn;             // initially 1
extern int yhttp_opt_error;            // initially 1
// Receive and send timeout of every accepted connection and the longest time
// one head may take to arrive, in milliseconds (initially 2000; 0: none).
extern int yhttp_opt_receive_timeout_ms;
// 1 (initially): a head is read by peeking at what the socket holds and then
// reading exactly up to the empty line; 0: one byte per read. Both leave
// everything after the empty line unread.
extern int yhttp_opt_peek_head;

// Ignores SIGPIPE, binds host:port (host null: all interfaces), listens and
// serves forever with handler, storing context in every request. A failed
// bind prints "Binding error\n" and ends the process with status 1.
[[noreturn]] void yhttp_serve(const char *host, uint16_t port, int backlog, int request_logging,
                              int debug, yhttp_handler handler, void *context);

// The parts of yhttp_serve for callers that run a server for a while, e.g.
// on an ephemeral port in a thread of their own:
// Binds host:port (port 0: any free port) with address reuse and listens;
// returns the listening descriptor, or -1 when binding fails (nothing printed).
[[nodiscard]] int yhttp_listen(const char *host, uint16_t port, int backlog);
// The port a listening descriptor is bound to; -1 on failure.
int yhttp_bound_port(int listen_fd);
// Ignores SIGPIPE, sets yhttp_sock, the two switches, and runs the connection
// loop until listen_fd is shut down by yhttp_stop_server; then returns (the
// caller closes listen_fd).
void yhttp_serve_listener(int listen_fd, int request_logging, int debug, yhttp_handler handler,
                          void *context);
// Makes yhttp_serve_listener on listen_fd return once its current connection
// is done (at the latest after one receive timeout). Any thread may call it.
void yhttp_stop_server(int listen_fd);

// Sends size bytes of data (size 0 and a non-empty text: the text's length).
// Returns the full size, or 0 when a send failed or there was nothing to send.
uint64_t yhttp_send_drain(int socket, const void *data, uint64_t size);

[[gnu::format(printf, 1, 2)]] void yhttp_log_debug(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yhttp_log_info(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yhttp_log_warn(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yhttp_log_error(const char *format, ...);
// The common body: "<prefix><time> <label> " + format + "\033[0m" to stdout.
[[gnu::format(printf, 3, 0)]] void yhttp_logs(const char *prefix, const char *label,
                                              const char *format, va_list args);
// Local time "%Y-%m-%d %H:%M:%S" in a static 100-byte buffer shared with the logs.
const char *yhttp_current_timestamp();

// Closes the listening socket and the current connection, prints
// "Connections handled: %d\n" and "Gracefully closed\n", exits with status 0.
[[noreturn]] void yhttp_close_server();
