#pragma once
// The toolkit's HTTP/1.x server: one connection at a time, in the calling
// thread. Each accepted connection gets a receive and a send timeout of
// yhttp_opt_receive_timeout_ms (and TCP_NODELAY); a head that does not
// arrive in that time ends as a dropped connection, and a send that cannot
// go on for that long fails (while a handler answers: when the peer has
// taken, acknowledged, no byte for that long; a send may wait for room
// longer as long as the peer keeps taking bytes). A whole answer must also
// go out by its deadline
// (yhttp_opt_answer_slack_ms plus its bytes at yhttp_opt_answer_floor_rate),
// and a connection serves at most yhttp_opt_max_requests requests and takes
// new ones for at most yhttp_opt_max_connection_ms; so an idle, slow or
// keep-alive client holds the server for a bounded time only (a kept-alive
// connection at most its lifetime cap, one receive timeout for its last head
// and its last answer). A head without a method or a path is refused (the
// connection is closed) without calling the handler.
//
// Request loop per connection (yhttp_serve_connection): parse a head, call
// the handler; when the handler closed the connection (`closed`) the server
// never touches it again; when the handler answered (nonzero) and the client
// asked for keep-alive the next head is read from the same connection;
// otherwise it is closed. The request that reaches a connection's request or
// time cap is handed to the handler with `keep_alive` cleared, so that an
// answer that states its framing says "Connection: close"; the connection
// ends after it. An answer that misses its deadline ends the connection.
// A HEAD request is answered with the status line and headers only: whatever
// the handler sends after the head's empty line is dropped. Each descriptor
// is closed exactly once; connections that may hold unread input (a body, a
// pipelined request) are closed by yhttp_close_lingering, so that the answer
// is not cut off by a reset.
//
// Log lines go to standard output as colour prefix, local time, a five
// character label, the message and "\033[0m", each level behind its switch.
// Texts that came from a peer are logged through yhttp_log_text, which shows
// control bytes as escapes. The timestamp buffer is per thread.
//
// Threads: yhttp_serve_connection and yhttp_send_drain may run in several
// threads at once on different connections; the state of an answer being
// sent is per thread. Process-wide and shared by them: the settings below
// (read only while serving: set them before serving starts), the relaxed
// atomic counters, and `yhttp_sock`/`yhttp_c` and the two switches, which
// only yhttp_serve_listener writes (at its start, and per accepted
// connection for `yhttp_c`). Standard output takes the log lines whole.

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "ylib/http/yhttp_request.h"

extern std::atomic<int> yhttp_sock;                 // listening socket
extern std::atomic<int> yhttp_c;                    // connection being served
extern std::atomic<int> yhttp_connections_handled;  // connections accepted so far
extern int yhttp_opt_debug;                         // debug level on (set by yhttp_serve)
extern int yhttp_opt_request_logging;               // log request lines (set by yhttp_serve)
extern int yhttp_opt_info;                          // initially 1
extern int yhttp_opt_warn;                          // initially 1
extern int yhttp_opt_error;                         // initially 1
// Receive and send timeout of every accepted connection and the longest time
// one head may take to arrive, in milliseconds (initially 2000; 0: none).
extern int yhttp_opt_receive_timeout_ms;
// Whole-answer deadline: an answer may take yhttp_opt_answer_slack_ms
// (initially 3000) plus its bytes at yhttp_opt_answer_floor_rate bytes per
// second (initially 65536); a reader slower than that is dropped.
extern int yhttp_opt_answer_slack_ms;
extern int yhttp_opt_answer_floor_rate;
// Caps of one connection: requests (initially 100) and lifetime from the
// accept in milliseconds (initially 10000); 0: no cap.
extern int yhttp_opt_max_requests;
extern int yhttp_opt_max_connection_ms;
// Lingering close: after the sending side is shut, input is discarded for
// at most yhttp_linger_ms. (A cap on the discarded bytes would cut exactly
// the answers to clients that keep sending, so time alone bounds it.)
inline constexpr int yhttp_linger_ms = 100;
// 1 (initially): a head is read by peeking at what the socket holds and then
// reading exactly up to the empty line; 0: one byte per read. Both leave
// everything after the empty line unread.
extern int yhttp_opt_peek_head;

// Ignores SIGPIPE, binds host:port (host null: all interfaces), listens and
// serves forever with handler, storing context in every request. A failed
// bind prints "Binding error\n" and ends the process with status 1.
[[noreturn]] void yhttp_serve(const char *host, uint16_t port, int backlog, int request_logging, int debug,
                              yhttp_handler handler, void *context);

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
void yhttp_serve_listener(int listen_fd, int request_logging, int debug, yhttp_handler handler, void *context);
// Serves every request of one accepted connection fd (the request loop above,
// with the connection's options, caps, answer deadlines and lingering close)
// and returns once fd is closed. Safe in several threads at once on
// different connections; touches no process-wide state except the counters
// and the log lines.
void yhttp_serve_connection(int fd, yhttp_handler handler, void *context);
// The same request loop for a server that serves a connection's requests
// one at a time from a loop of its own (a readiness loop that hands the
// connection to a thread once its next head has arrived): the record keeps
// what the caps count across those calls. yhttp_connection_open sets fd's
// options as an accepted connection gets them and starts the count;
// yhttp_serve_next reads one head and serves it with the caps, the answer's
// deadline and lingering close as above, and returns true when the
// connection stays open for a next request, false once fd has been closed.
// A record is used by one thread at a time; the thread may change between
// requests.
struct yhttp_connection_t {
    int fd;               // the accepted connection
    int64_t accepted_ms;  // ysys_monotonic_ms() at yhttp_connection_open
    int served;           // requests handed to the handler so far
};
void yhttp_connection_open(yhttp_connection_t *connection, int fd);
[[nodiscard]] bool yhttp_serve_next(yhttp_connection_t *connection, yhttp_handler handler, void *context);
// Closes a connection that may still hold unread input without a reset that
// would discard the answer still on its way. With no input waiting it just
// closes (no reset follows a plain close then). Otherwise it shuts the
// sending side and discards input until the peer closes, everything sent has
// been acknowledged, or yhttp_linger_ms has passed; then closes fd. Returns
// at the latest after yhttp_linger_ms.
void yhttp_close_lingering(int fd);
// Makes yhttp_serve_listener on listen_fd return once its current connection
// is done (at the latest after one receive timeout). Any thread may call it.
void yhttp_stop_server(int listen_fd);

// Sends size bytes of data (size 0 and a non-empty text: the text's length).
// Returns the full size, or 0 when a send failed or there was nothing to send.
// On the connection that yhttp_serve_connection or yhttp_serve_next is
// answering in this thread, the answer's deadline applies (a send past it
// fails) and a HEAD answer's body is dropped (counted as sent).
uint64_t yhttp_send_drain(int socket, const void *data, uint64_t size);

[[gnu::format(printf, 1, 2)]] void yhttp_log_debug(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yhttp_log_info(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yhttp_log_warn(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yhttp_log_error(const char *format, ...);
// The common body: "<prefix><time> <label> " + format + "\033[0m" to stdout.
[[gnu::format(printf, 3, 0)]] void yhttp_logs(const char *prefix, const char *label, const char *format,
                                              va_list args);
// Local time "%Y-%m-%d %H:%M:%S" in a 100-byte buffer of the calling thread,
// shared with its log lines.
const char *yhttp_current_timestamp();

// A text from a peer made fit for the log: bytes below 0x20 (ESC among them)
// and 0x7F are shown as "\x1b" and the like; everything else, UTF-8
// included, is unchanged. A null text reads "(null)". The copy is owned by
// the record and released when it goes out of scope.
struct yhttp_log_text {
    char *text;
    explicit yhttp_log_text(const char *source);
    ~yhttp_log_text();
    yhttp_log_text(const yhttp_log_text &) = delete;
    yhttp_log_text &operator=(const yhttp_log_text &) = delete;
};

// Closes the listening socket, shuts down the connection being served if
// there is one (its owner closes it; a connection already closed is never
// closed again), prints
// "Connections handled: %d\n" and "Gracefully closed\n", exits with status 0.
[[noreturn]] void yhttp_close_server();
