#include "ylib/http/yhttp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ysys.h"

std::atomic<int> yhttp_sock{0};
std::atomic<int> yhttp_c{-1};  // -1: no connection being served
std::atomic<int> yhttp_connections_handled{0};
int yhttp_opt_debug = 0;
int yhttp_opt_request_logging = 0;
int yhttp_opt_info = 1;
int yhttp_opt_warn = 1;
int yhttp_opt_error = 1;
int yhttp_opt_receive_timeout_ms = 2000;
int yhttp_opt_peek_head = 1;
int yhttp_opt_answer_slack_ms = 3000;
int yhttp_opt_answer_floor_rate = 65536;
int yhttp_opt_max_requests = 100;
int yhttp_opt_max_connection_ms = 10000;

namespace {

thread_local char _yhttp_timestamp[100];  // this thread's log lines

// The answer yhttp_serve_connection is sending in this thread.
struct answer_state {
    bool active = false;      // a handler is answering on fd
    int fd = -1;              // the connection
    int64_t start_ms = 0;     // when the handler was called
    uint64_t sent = 0;        // bytes gone out (or dropped after a HEAD answer's head)
    bool head_only = false;   // HEAD: nothing goes out after the head's empty line
    bool head_ended = false;  // that empty line has gone out
    uint32_t tail = 0;        // the last four bytes of the head so far
    bool expired = false;     // a send missed the answer's deadline, or the peer took nothing
};
thread_local answer_state _yhttp_answer;

// The answer's deadline once `bytes` have gone out; 0: none.
int64_t answer_deadline(const answer_state *answer, uint64_t bytes) {
    if (yhttp_opt_answer_floor_rate <= 0) return 0;
    return answer->start_ms + yhttp_opt_answer_slack_ms +
           static_cast<int64_t>(bytes * 1000 / static_cast<uint64_t>(yhttp_opt_answer_floor_rate));
}

// The bytes sent on fd that the peer has not acknowledged yet; -1 unknown.
int64_t unacknowledged_bytes(int fd) {
    int count = 0;
    return ioctl(fd, SIOCOUTQ, &count) == 0 ? count : -1;
}

// How long an answer's send waits for room at most before it looks again at
// the deadline and at what the peer has taken.
constexpr int answer_poll_ms = 100;

// Sends length bytes of data as part of the answer, by its deadline (0:
// none). Never waits in a blocking send: a writer blocked on a full send
// buffer is woken only once a good part of it has drained (a third), which
// on a large buffer takes a reader at the floor rate longer than one receive
// timeout, so a blocking send with that timeout would cut a reader above the
// floor. Instead the send goes on as long as the peer takes bytes (what it
// has acknowledged grows) at least once per receive timeout, and the
// deadline alone tells a reader below the floor. Returns the bytes sent;
// sets answer->expired when the deadline passed or the peer took nothing.
uint64_t send_answer_bytes(int fd, answer_state *answer, const char *data, uint64_t length, int64_t deadline) {
    const int64_t stall_ms = yhttp_opt_receive_timeout_ms;
    uint64_t sent = 0;
    int64_t progress_ms = ysys_monotonic_ms();
    int64_t waiting = unacknowledged_bytes(fd);
    while (sent < length) {
        int64_t now = ysys_monotonic_ms();
        if (deadline && now >= deadline) {
            answer->expired = true;
            break;
        }
        // MSG_NOSIGNAL: a peer that has gone fails the send, also in a
        // process that has not ignored SIGPIPE.
        ssize_t n = send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
            progress_ms = now;
            waiting = unacknowledged_bytes(fd);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;  // the peer is gone
        int64_t unacknowledged = unacknowledged_bytes(fd);
        if (unacknowledged >= 0 && (waiting < 0 || unacknowledged < waiting)) progress_ms = now;  // it took some
        waiting = unacknowledged;
        if (stall_ms > 0 && now - progress_ms >= stall_ms) {
            answer->expired = true;  // a peer that takes nothing
            break;
        }
        int64_t wait = answer_poll_ms;
        if (deadline) wait = std::min(wait, deadline - now);
        if (stall_ms > 0) wait = std::min(wait, stall_ms - (now - progress_ms));
        pollfd p{fd, POLLOUT, 0};
        (void)poll(&p, 1, static_cast<int>(std::max<int64_t>(wait, 1)));
    }
    return sent;
}

// How many of data's bytes belong to the head of a HEAD answer: all of them
// up to the head's empty line, none after it.
uint64_t head_bytes(answer_state *answer, const char *data, uint64_t size) {
    if (answer->head_ended) return 0;
    for (uint64_t i = 0; i < size; i++) {
        answer->tail = (answer->tail << 8) | static_cast<unsigned char>(data[i]);
        if (answer->tail == 0x0d0a0d0a) {  // "\r\n\r\n"
            answer->head_ended = true;
            return i + 1;
        }
    }
    return size;
}

// The handler is about to answer request on fd.
void begin_answer(int fd, const yhttp_request_t *request) {
    _yhttp_answer = answer_state{};
    _yhttp_answer.active = true;
    _yhttp_answer.fd = fd;
    _yhttp_answer.start_ms = ysys_monotonic_ms();
    _yhttp_answer.head_only = request->method && strcmp(request->method, "HEAD") == 0;
}

// The handler is done; true when its answer missed the deadline or its
// peer stopped taking bytes.
bool end_answer() {
    bool expired = _yhttp_answer.expired;
    _yhttp_answer = answer_state{};
    return expired;
}

// Per connection: the receive and send timeouts, and no Nagle delay (an
// answer sent as header and body in two writes would otherwise wait for the
// client's delayed acknowledgement on a kept-alive connection).
void set_connection_options(int fd, int timeout_ms) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (timeout_ms <= 0) return;
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// True when everything sent on fd has been acknowledged by the peer.
bool all_acknowledged(int fd) {
    int unacknowledged = 0;
    return ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

// True when fd holds no input right now.
bool no_input_waiting(int fd) {
    char byte;
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

void yhttp_close_lingering(int fd) {
    if (fd < 0) return;
    // Nothing unread: a plain close sends no reset, so there is nothing to
    // wait for (input that still arrives later is the only case this misses).
    if (no_input_waiting(fd)) {
        close(fd);
        return;
    }
    shutdown(fd, SHUT_WR);
    const int64_t deadline = ysys_monotonic_ms() + yhttp_linger_ms;
    char sink[16384];
    for (;;) {
        ssize_t n;
        while ((n = recv(fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) {
        }
        if (n == 0) break;  // the peer has closed: an orderly end
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
        // Everything sent, the end included, has been acknowledged: a reset
        // can no longer cut the answer.
        if (all_acknowledged(fd)) break;
        int64_t left = deadline - ysys_monotonic_ms();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        (void)poll(&p, 1, static_cast<int>(left < 2 ? left : 2));
    }
    close(fd);
}

void yhttp_connection_open(yhttp_connection_t *connection, int fd) {
    connection->fd = fd;
    connection->accepted_ms = ysys_monotonic_ms();
    connection->served = 0;
    set_connection_options(fd, yhttp_opt_receive_timeout_ms);
}

bool yhttp_serve_next(yhttp_connection_t *connection, yhttp_handler handler, void *context) {
    const int fd = connection->fd;
    yhttp_request_t *request = yhttp_parse_request(fd);
    request->context = context;
    if (request->closed) {  // dropped; the parser closed fd
        yhttp_free_request(request);
        return false;
    }
    if (!request->path) {  // no path for a handler to match: refused
        yhttp_close(request);
        return false;
    }
    // The request that reaches a cap is the last: it is answered, as
    // closing, and the connection ends after it.
    connection->served++;
    if ((yhttp_opt_max_requests > 0 && connection->served >= yhttp_opt_max_requests) ||
        (yhttp_opt_max_connection_ms > 0 &&
         ysys_monotonic_ms() - connection->accepted_ms >= yhttp_opt_max_connection_ms))
        request->keep_alive = 0;  // the last request of this connection
    begin_answer(fd, request);
    int answered = handler(request);
    bool expired = end_answer();
    if (request->closed) {  // the handler closed the connection itself
        yhttp_free_request(request);
        return false;
    }
    if (answered && request->keep_alive == 1 && !expired) {
        yhttp_free_request(request);
        return true;
    }
    if (expired) {
        close(fd);  // a reader too slow for the deadline is dropped
    } else {
        yhttp_close_lingering(fd);
    }
    request->closed = 1;
    yhttp_free_request(request);
    return false;
}

void yhttp_serve_connection(int fd, yhttp_handler handler, void *context) {
    yhttp_connection_t connection;
    yhttp_connection_open(&connection, fd);
    while (yhttp_serve_next(&connection, handler, context)) {
    }
}

int yhttp_listen(const char *host, uint16_t port, int backlog) {
    in_addr address{};
    if (inet_pton(AF_INET, host ? host : "0.0.0.0", &address) != 1) return -1;
    return ysys_listen(ntohl(address.s_addr), port, backlog, SOCK_CLOEXEC).fd;
}

int yhttp_bound_port(int listen_fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(listen_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

void yhttp_serve_listener(int listen_fd, int request_logging, int debug, yhttp_handler handler, void *context) {
    signal(SIGPIPE, SIG_IGN);
    yhttp_sock.store(listen_fd, std::memory_order_relaxed);
    yhttp_opt_debug = debug;
    yhttp_opt_request_logging = request_logging;
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A listener that was shut down (or is no listener) ends the
            // loop; other failures (a connection reset before accept, no
            // descriptor left, a signal) drop that connection only.
            if (errno == EINVAL || errno == EBADF || errno == ENOTSOCK) return;
            yhttp_connections_handled.fetch_add(1, std::memory_order_relaxed);
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) usleep(10000);
            continue;
        }
        yhttp_connections_handled.fetch_add(1, std::memory_order_relaxed);
        yhttp_c.store(fd, std::memory_order_relaxed);
        yhttp_serve_connection(fd, handler, context);
        yhttp_c.store(-1, std::memory_order_relaxed);  // closed: no longer ours
    }
}

void yhttp_stop_server(int listen_fd) { shutdown(listen_fd, SHUT_RDWR); }

void yhttp_serve(const char *host, uint16_t port, int backlog, int request_logging, int debug,
                 yhttp_handler handler, void *context) {
    signal(SIGPIPE, SIG_IGN);
    int fd = yhttp_listen(host, port, backlog);
    if (fd < 0) {
        yprint("Binding error\n");
        exit(1);
    }
    yhttp_serve_listener(fd, request_logging, debug, handler, context);
    yhttp_close_server();
}

uint64_t yhttp_send_drain(int socket, const void *data, uint64_t size) {
    if (size == 0 && data) size = strlen(static_cast<const char *>(data));
    if (size == 0) return 0;
    answer_state *answer = socket >= 0 && _yhttp_answer.fd == socket && _yhttp_answer.active ? &_yhttp_answer
                                                                                             : nullptr;
    uint64_t length = size;  // the bytes that go out
    if (answer && answer->head_only) {
        length = head_bytes(answer, static_cast<const char *>(data), size);
        if (length == 0) return size;  // a HEAD answer's body: dropped
    }
    if (answer && answer->expired) return 0;
    auto *copy = static_cast<char *>(ymalloc(length));
    memcpy(copy, data, length);
    uint64_t sent = 0;
    uint64_t result = 0;
    if (answer) {
        sent = send_answer_bytes(socket, answer, copy, length, answer_deadline(answer, answer->sent + length));
        answer->sent += sent;
        if (sent == length) result = size;
    } else {
        for (;;) {
            // MSG_NOSIGNAL: a peer that has gone fails the send, also in a
            // process that has not ignored SIGPIPE.
            ssize_t n = send(socket, copy + sent, length - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<uint64_t>(n);
            if (sent == length) {
                result = size;
                break;
            }
            yhttp_log_info("Extra send of %d/%d bytes.\n", static_cast<int>(sent), static_cast<int>(length));
        }
    }
    yfree(copy);
    return result;
}

const char *yhttp_current_timestamp() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    strftime(_yhttp_timestamp, sizeof _yhttp_timestamp, "%Y-%m-%d %H:%M:%S", &local);
    return _yhttp_timestamp;
}

void yhttp_logs(const char *prefix, const char *label, const char *format, va_list args) {
    yhttp_current_timestamp();
    size_t size = strlen(format) + 8193;
    auto *line = static_cast<char *>(ymalloc(size));
    snprintf(line, size, "%s%s %s %s\033[0m", prefix, _yhttp_timestamp, label, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vprintf(line, args);
#pragma GCC diagnostic pop
    yfree(line);
}

#define YHTTP_LOG_LEVEL(name, option, prefix, label) \
    void name(const char *format, ...) {             \
        if (!option) return;                         \
        va_list args;                                \
        va_start(args, format);                      \
        yhttp_logs(prefix, label, format, args);     \
        va_end(args);                                \
    }

YHTTP_LOG_LEVEL(yhttp_log_debug, yhttp_opt_debug, "\033[33m", "DEBUG")
YHTTP_LOG_LEVEL(yhttp_log_info, yhttp_opt_info, "\033[32m", "INFO ")
YHTTP_LOG_LEVEL(yhttp_log_warn, yhttp_opt_warn, "\033[34m", "WARN ")
YHTTP_LOG_LEVEL(yhttp_log_error, yhttp_opt_error, "\033[35m", "ERROR")

yhttp_log_text::yhttp_log_text(const char *source) {
    if (!source) source = "(null)";
    size_t length = 0;
    for (const char *in = source; *in; in++) {
        auto byte = static_cast<unsigned char>(*in);
        length += byte < 0x20 || byte == 0x7f ? 4 : 1;
    }
    text = static_cast<char *>(ymalloc(length + 1));
    char *out = text;
    for (const char *in = source; *in; in++) {
        auto byte = static_cast<unsigned char>(*in);
        if (byte < 0x20 || byte == 0x7f) {
            static constexpr char hex[] = "0123456789abcdef";
            *out++ = '\\';
            *out++ = 'x';
            *out++ = hex[byte >> 4];
            *out++ = hex[byte & 15];
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
}

yhttp_log_text::~yhttp_log_text() { yfree(text); }

void yhttp_close_server() {
    close(yhttp_sock.load(std::memory_order_relaxed));
    // The connection being served belongs to its serving loop, which closes
    // it; a finished one (-1) was closed already and its number may have
    // been reused.
    int connection = yhttp_c.exchange(-1, std::memory_order_relaxed);
    if (connection >= 0) shutdown(connection, SHUT_RDWR);
    yprint("Connections handled: %d\n", yhttp_connections_handled.load(std::memory_order_relaxed));
    yprint("Gracefully closed\n");
    exit(0);
}
