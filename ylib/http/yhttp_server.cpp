#include "ylib/http/yhttp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"

std::atomic<int> yhttp_sock{0};
std::atomic<int> yhttp_c{0};
std::atomic<int> yhttp_connections_handled{0};
int yhttp_opt_debug = 0;
int yhttp_opt_request_logging = 0;
int yhttp_opt_info = 1;
int yhttp_opt_warn = 1;
int yhttp_opt_error = 1;
int yhttp_opt_receive_timeout_ms = 2000;
int yhttp_opt_peek_head = 1;

namespace {

char _yhttp_timestamp[100];  // shared by every log line; unlocked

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

// Serves every request of one accepted connection; closes it exactly once,
// unless a handler or the parser has.
void serve_connection(int fd, yhttp_handler handler, void *context) {
    for (;;) {
        yhttp_request_t *request = yhttp_parse_request(fd);
        request->context = context;
        if (request->closed) {  // dropped; the parser closed fd
            yhttp_free_request(request);
            return;
        }
        if (!request->path) {  // no path for a handler to match: refused
            yhttp_close(request);
            return;
        }
        int answered = handler(request);
        if (request->closed) {  // the handler closed the connection itself
            yhttp_free_request(request);
            return;
        }
        if (answered && request->keep_alive == 1) {
            yhttp_free_request(request);
            continue;
        }
        yhttp_close(request);
        return;
    }
}

}  // namespace

int yhttp_listen(const char *host, uint16_t port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, host ? host : "0.0.0.0", &address.sin_addr) != 1) {
        close(fd);
        return -1;
    }
    int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int yhttp_bound_port(int listen_fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(listen_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) return -1;
    return ntohs(address.sin_port);
}

void yhttp_serve_listener(int listen_fd, int request_logging, int debug, yhttp_handler handler,
                          void *context) {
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
            if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS)
                usleep(10000);
            continue;
        }
        yhttp_connections_handled.fetch_add(1, std::memory_order_relaxed);
        yhttp_c.store(fd, std::memory_order_relaxed);
        set_connection_options(fd, yhttp_opt_receive_timeout_ms);
        serve_connection(fd, handler, context);
    }
}

void yhttp_stop_server(int listen_fd) {
    shutdown(listen_fd, SHUT_RDWR);
}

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
    auto *copy = static_cast<char *>(ymalloc(size));
    memcpy(copy, data, size);
    uint64_t sent = 0;
    uint64_t result = 0;
    for (;;) {
        // MSG_NOSIGNAL: a peer that has gone fails the send, also in a
        // process that has not ignored SIGPIPE.
        ssize_t n = send(socket, copy + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<uint64_t>(n);
        if (sent == size) {
            result = size;
            break;
        }
        yhttp_log_info("Extra send of %d/%d bytes.\n", static_cast<int>(sent),
                       static_cast<int>(size));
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

void yhttp_close_server() {
    close(yhttp_sock.load(std::memory_order_relaxed));
    close(yhttp_c.load(std::memory_order_relaxed));
    yprint("Connections handled: %d\n", yhttp_connections_handled.load(std::memory_order_relaxed));
    yprint("Gracefully closed\n");
    exit(0);
}
