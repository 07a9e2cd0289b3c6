#pragma once
// Helpers for the HTTP tests, on top of the loopback toolkit: a server on an
// ephemeral loopback port in a thread of its own, raw client sockets, and
// socketpairs fed with bytes.

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/loopback.h"
#include "ylib/http/yhttp_client.h"
#include "ylib/http/yhttp_server.h"

namespace yhttp_test {

using namespace ytest;

// A server running yhttp_serve_listener on 127.0.0.1 with an ephemeral port.
struct test_server {
    int listen_fd = -1;
    int port = -1;
    std::thread thread;

    test_server(yhttp_handler handler, void *context = nullptr) {
        listen_fd = yhttp_listen("127.0.0.1", 0, 16);
        port = yhttp_bound_port(listen_fd);
        thread = std::thread([this, handler, context] { yhttp_serve_listener(listen_fd, 0, 0, handler, context); });
    }
    ~test_server() { stop(); }
    void stop() {
        if (!thread.joinable()) return;
        yhttp_stop_server(listen_fd);
        thread.join();
        close(listen_fd);
    }
};

// A client of 127.0.0.1:port without socket timeouts; -1 on failure.
inline int connect_to(int port) { return connect_loopback(port, 0, 0); }

// A connected loopback TCP pair: *client is the connecting end, *server the
// accepted one.
inline void tcp_pair(int *client, int *server) {
    int listener = yhttp_listen("127.0.0.1", 0, 4);
    *client = connect_to(yhttp_bound_port(listener));
    *server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
}

// Clients on `threads` threads, each getting / from 127.0.0.1:port `gets`
// times with yhttp_client_get; how many bodies were "Ok!".
inline int concurrent_gets_ok(int port, int threads, int gets) {
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; t++) {
        clients.emplace_back([&] {
            for (int i = 0; i < gets; i++) {
                const char *body = yhttp_client_get("127.0.0.1", port, "/");
                if (body && strcmp(body, "Ok!") == 0) ok.fetch_add(1);
            }
        });
    }
    for (auto &c : clients) c.join();
    return ok.load();
}

// Reads until the peer closes, or until nothing arrives for timeout_ms.
inline std::string read_until_close(int fd, int timeout_ms = 5000) {
    std::string out;
    char buffer[65536];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// The whole answer to one request on a connection of its own: connects to
// 127.0.0.1:port, sends request and reads until the server closes.
inline std::string answer_to(int port, std::string_view request) {
    int fd = connect_to(port);
    if (fd < 0) return "";
    send_all(fd, request);
    std::string answer = read_until_close(fd);
    close(fd);
    return answer;
}

// Reads exactly count bytes (or less when the peer closes or stays silent).
inline std::string read_bytes(int fd, size_t count, int timeout_ms = 5000) {
    std::string out;
    char buffer[65536];
    while (out.size() < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) break;
        size_t want = count - out.size() < sizeof buffer ? count - out.size() : sizeof buffer;
        ssize_t n = recv(fd, buffer, want, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// A socketpair whose far end already holds data; with close_writer the far
// end is shut for writing afterwards, so a parser sees end of file after it.
// Writes what fits without blocking. Returns the near end in *reader and
// the far end in *writer.
inline void feed_pair(const std::string &data, bool close_writer, int *reader, int *writer) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    int flags = fcntl(fds[1], F_GETFL);
    fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fds[1], data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    fcntl(fds[1], F_SETFL, flags);
    if (close_writer) shutdown(fds[1], SHUT_WR);
    *reader = fds[0];
    *writer = fds[1];
}

// Everything still waiting in fd, without blocking.
inline std::string drain_nonblocking(int fd) {
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}


}  // namespace yhttp_test
