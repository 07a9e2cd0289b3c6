// The concurrent event server over real loopback sockets, serving a small
// handler chain of the test's own: idle and slow clients do not delay
// anyone, the cap on open connections holds, descriptors come back, and the
// serving loop's rules for heads (split, pipelined, kept alive, malformed)
// still hold.

#include "ylib/http/yhttp_event_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/ylib/http/yhttp_test_support.h"
#include "ylib/core/ymalloc.h"

namespace {

using namespace yhttp_test;

// The test's chain: every path below answers 200 with a body that names it
// ("/page" with a larger one, more than a one-byte send buffer takes at once), any other path 404.
constexpr const char *known_paths[] = {"/empty", "/metrics", "/api/status", "/api/workers"};
const std::string large_page(18000, 'p');  // a page the size of a small document

void send_answer(yhttp_request_t *request, const std::string &body) {
    std::string text =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: " + (request->keep_alive == 1 ? "keep-alive" : "close") + "\r\n\r\n" + body;
    (void)yhttp_send_drain(request->socket, text.data(), text.size());
}

int test_handler(yhttp_request_t *request) {
    std::string path = request->path != nullptr ? request->path : "";
    if (path == "/page") {
        send_answer(request, large_page);
        return 1;
    }
    for (const char *known : known_paths)
        if (path == known) {
            send_answer(request, "path " + path + "\n");
            return 1;
        }
    const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\n404";
    (void)yhttp_send_drain(request->socket, missing.data(), missing.size());
    yhttp_close_lingering(request->socket);
    request->closed = 1;
    return 1;
}

// Serves listener with the test's chain until it is shut down.
void serve(int listener, int head_timeout_ms = 0) {
    yhttp_event_server_config config{listener, test_handler, nullptr, nullptr, nullptr, head_timeout_ms};
    yhttp_event_server_run(&config);
}

int listen_fd = -1;
int port = 0;
std::thread server;

int open_descriptors() { return ytest::open_fd_count(); }

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits up to ms for the server to hold no connection.
bool server_idle(int ms) {
    for (int i = 0; i < ms / 10; i++) {
        if (yhttp_event_server_stats.open.load() == 0) return true;
        usleep(10000);
    }
    return yhttp_event_server_stats.open.load() == 0;
}

std::string exchange(const std::string &request) { return answer_to(port, request); }

// A client of port on 127.0.0.1 whose own address is source (another
// loopback address is another peer); -1 on failure. Connecting gives up
// after a second.
int connect_from(const char *source, int to_port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval second{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(to_port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The head of one answer read off a kept-alive connection (its body read
// and dropped); "" when none came within a second.
std::string read_answer_head(int fd) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string byte = read_bytes(fd, 1, 1000);
        if (byte.empty()) return "";
        head += byte;
    }
    size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) read_bytes(fd, std::stoul(head.substr(at + 16)), 1000);
    return head;
}

// True while the server has not closed fd (nothing to read, no end).
bool still_open(int fd) {
    char byte;
    return recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

class yhttp_event_server : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        listen_fd = yhttp_listen("127.0.0.1", 0, 128);
        ASSERT_GE(listen_fd, 0);
        port = yhttp_bound_port(listen_fd);
        server = std::thread([] { serve(listen_fd); });
        // Answered: the server's own descriptors exist before any baseline.
        ASSERT_EQ(exchange("GET /empty HTTP/1.1\r\n\r\n").compare(0, 15, "HTTP/1.1 200 OK"), 0);
    }
    static void TearDownTestSuite() {
        yhttp_stop_server(listen_fd);
        server.join();
        close(listen_fd);
    }
};

TEST_F(yhttp_event_server, idle_and_slow_clients_delay_no_request) {
    ASSERT_TRUE(server_idle(3000));
    int baseline = open_descriptors();
    yhttp_event_server_stats.open_most = 0;

    std::vector<int> idle;  // from four peers, each within its share
    for (int i = 0; i < 20; i++) {
        int fd = connect_from(("127.0.0." + std::to_string(2 + i % 4)).c_str(), port);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // One client sends a head a byte every 500 ms (the server drops it at
    // its head deadline; it then starts again).
    std::atomic<bool> slow_running{true};
    std::thread slow([&] {
        const std::string head = "GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n";
        while (slow_running) {
            int fd = connect_to(port);
            for (size_t i = 0; fd >= 0 && i < head.size() && slow_running; i++) {
                if (send(fd, head.data() + i, 1, MSG_NOSIGNAL) != 1) break;
                for (int k = 0; k < 50 && slow_running; k++) usleep(10000);
            }
            if (fd >= 0) close(fd);
        }
    });
    usleep(100000);

    std::vector<double> times;
    int good = 0;
    for (int i = 0; i < 200; i++) {
        const char *path = i % 2 == 0 ? "/api/status" : "/metrics";
        double begin = now_ms();
        std::string answer = exchange(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        times.push_back(now_ms() - begin);
        if (answer.compare(0, 15, "HTTP/1.1 200 OK") == 0) good++;
        usleep(7000);  // spread over about 1.5 s, inside the idle clients' 2 s
    }
    EXPECT_EQ(good, 200);
    std::sort(times.begin(), times.end());
    double p99 = times[197];  // the 198th of 200 answers
    printf("answer times over 200 requests: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n", times[100],
           p99, times[199]);
    EXPECT_LT(p99, 100.0);
    EXPECT_LE(yhttp_event_server_stats.open_most.load(), yhttp_event_server_max_connections);
    EXPECT_GE(yhttp_event_server_stats.open_most.load(), 21) << "the idle clients were open at once";

    slow_running = false;
    slow.join();
    for (int fd : idle) close(fd);
    EXPECT_TRUE(server_idle(3000));
    EXPECT_EQ(open_descriptors(), baseline);
}

// A full server makes room by closing the connection idle longest, and a
// peer address at its share gives up its own oldest instead of anyone
// else's.
TEST_F(yhttp_event_server, a_full_server_closes_the_connection_idle_longest) {
    ASSERT_TRUE(server_idle(3000));
    int baseline = open_descriptors();
    int own_listener = yhttp_listen("127.0.0.1", 0, 128);
    ASSERT_GE(own_listener, 0);
    const int own_port = yhttp_bound_port(own_listener);
    // No connection ends at its head deadline meanwhile.
    std::thread own([own_listener] { serve(own_listener, 20000); });
    const uint64_t evicted = yhttp_event_server_stats.evicted.load();
    const uint64_t refused = yhttp_event_server_stats.refused.load();
    constexpr int peers = yhttp_event_server_max_connections / yhttp_event_server_peer_share;
    std::vector<int> held;  // in the order they were accepted, a share from each peer
    for (int p = 0; p < peers; p++) {
        std::string source = "127.0.0." + std::to_string(p + 1);
        for (int i = 0; i < yhttp_event_server_peer_share; i++) {
            held.push_back(connect_from(source.c_str(), own_port));
            ASSERT_GE(held.back(), 0);
            for (int k = 0; k < 100 && yhttp_event_server_stats.open.load() < static_cast<int>(held.size()); k++)
                usleep(1000);
        }
    }
    ASSERT_EQ(yhttp_event_server_stats.open.load(), yhttp_event_server_max_connections);

    // Newcomers from another peer, kept alive after their answers: each one
    // is served and takes the place of the oldest idle connection.
    constexpr int newcomers = 5;
    std::vector<int> kept;
    for (int i = 0; i < newcomers; i++) {
        int fd = connect_from("127.0.0.99", own_port);
        ASSERT_GE(fd, 0);
        send_all(fd, "GET /metrics HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
        std::string head = read_answer_head(fd);
        EXPECT_EQ(head.compare(0, 15, "HTTP/1.1 200 OK"), 0) << i << ": " << head;
        EXPECT_TRUE(peer_closed(held[static_cast<size_t>(i)], 1000)) << "the oldest idle connection made room";
        kept.push_back(fd);
    }
    for (size_t i = newcomers; i < held.size(); i++) EXPECT_TRUE(still_open(held[i])) << i;

    // The second peer holds its share: its next connection closes its own
    // oldest, not the oldest of all (the first peer's).
    int fd = connect_from("127.0.0.2", own_port);
    ASSERT_GE(fd, 0);
    send_all(fd, "GET /metrics HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_until_close(fd, 2000).compare(0, 15, "HTTP/1.1 200 OK"), 0);
    close(fd);
    EXPECT_TRUE(peer_closed(held[yhttp_event_server_peer_share], 1000));
    EXPECT_TRUE(still_open(held[newcomers]));
    EXPECT_TRUE(still_open(held[yhttp_event_server_peer_share + 1]));
    EXPECT_EQ(yhttp_event_server_stats.evicted.load(), evicted + newcomers + 1);
    EXPECT_EQ(yhttp_event_server_stats.refused.load(), refused);

    for (int h : held) close(h);
    for (int k : kept) close(k);
    EXPECT_TRUE(server_idle(3000));
    yhttp_stop_server(own_listener);
    own.join();
    close(own_listener);
    EXPECT_EQ(open_descriptors(), baseline);
}

std::atomic<bool> serving_held{false};

// The per-connection work, held back while serving_held is set.
bool serve_when_let(yhttp_connection_t *connection, yhttp_handler handler, void *context) {
    while (serving_held.load()) usleep(1000);
    return yhttp_serve_next(connection, handler, context);
}

// When every connection that could make room has a request waiting or being
// served, a new one is answered 503 at once; no request is dropped for it.
TEST_F(yhttp_event_server, a_new_connection_is_refused_only_when_no_idle_one_can_go) {
    int own_listener = yhttp_listen("127.0.0.1", 0, 128);
    ASSERT_GE(own_listener, 0);
    int own_port = yhttp_bound_port(own_listener);
    serving_held = true;
    yhttp_event_server_config config{own_listener, test_handler, nullptr, serve_when_let, nullptr, 0};
    std::thread own([&config] { yhttp_event_server_run(&config); });
    const uint64_t refused = yhttp_event_server_stats.refused.load();
    const uint64_t served = yhttp_event_server_stats.served.load();
    std::vector<int> waiting;  // a share from one peer, each with its request sent
    for (int i = 0; i < yhttp_event_server_peer_share; i++) {
        waiting.push_back(connect_from("127.0.0.7", own_port));
        ASSERT_GE(waiting.back(), 0);
        send_all(waiting.back(), "GET /empty HTTP/1.1\r\n\r\n");
    }
    for (int k = 0; k < 300 && yhttp_event_server_stats.served.load() < served + yhttp_event_server_peer_share; k++)
        usleep(10000);
    ASSERT_EQ(yhttp_event_server_stats.served.load(), served + yhttp_event_server_peer_share);

    int fd = connect_from("127.0.0.7", own_port);
    ASSERT_GE(fd, 0);
    double begin = now_ms();
    std::string answer = read_until_close(fd, 3000);
    EXPECT_LT(now_ms() - begin, 500.0);
    EXPECT_EQ(answer.compare(0, 32, "HTTP/1.1 503 Service Unavailable"), 0) << answer;
    close(fd);
    // Another peer still finds a free slot.
    int other = connect_from("127.0.0.8", own_port);
    ASSERT_GE(other, 0);
    send_all(other, "GET /empty HTTP/1.1\r\n\r\n");

    serving_held = false;
    for (int w : waiting) {
        EXPECT_EQ(read_until_close(w, 3000).compare(0, 15, "HTTP/1.1 200 OK"), 0);
        close(w);
    }
    EXPECT_EQ(read_until_close(other, 3000).compare(0, 15, "HTTP/1.1 200 OK"), 0);
    close(other);
    for (int k = 0; k < 100 && yhttp_event_server_stats.refused.load() < refused + 1; k++) usleep(10000);
    EXPECT_EQ(yhttp_event_server_stats.refused.load(), refused + 1);
    yhttp_stop_server(own_listener);
    own.join();
    close(own_listener);
}

// A client that keeps 64 idle connections open, opening a new one as soon
// as one is closed, locks no one else out: a new client's /metrics is
// answered within a second in at least 9 of 10 tries. Everyone here comes
// from 127.0.0.1.
TEST_F(yhttp_event_server, idle_connections_reopened_as_they_close_lock_no_one_out) {
    ASSERT_TRUE(server_idle(3000));
    std::atomic<bool> attacking{true};
    std::atomic<int> reopened{0};
    std::thread attacker([&] {
        std::vector<pollfd> fds;
        for (int i = 0; i < yhttp_event_server_max_connections; i++)
            fds.push_back(pollfd{connect_from("127.0.0.1", port), POLLIN, 0});
        while (attacking.load()) {
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            for (pollfd &p : fds) {
                if (p.revents == 0 && p.fd >= 0) continue;
                char buffer[512];
                if (p.fd >= 0 && recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT) < 0 && errno == EAGAIN) continue;
                if (p.fd >= 0) close(p.fd);
                p.fd = connect_from("127.0.0.1", port);
                p.revents = 0;
                reopened++;
            }
        }
        for (pollfd &p : fds)
            if (p.fd >= 0) close(p.fd);
    });
    usleep(300000);  // the idle connections hold the server
    int answered = 0;
    double longest = 0;
    for (int i = 0; i < 10; i++) {
        double begin = now_ms();
        int fd = connect_from("127.0.0.1", port);
        if (fd >= 0) {
            send_all(fd, "GET /metrics HTTP/1.1\r\n\r\n");
            std::string answer = read_until_close(fd, 1000);
            double took = now_ms() - begin;
            if (answer.compare(0, 15, "HTTP/1.1 200 OK") == 0 && took < 1000.0) answered++;
            longest = std::max(longest, took);
            close(fd);
        }
        usleep(100000);
    }
    attacking = false;
    attacker.join();
    printf("%d of 10 answered within a second (longest %.1f ms); the idle client reopened %d connections\n",
           answered, longest, reopened.load());
    EXPECT_GE(answered, 9);
    EXPECT_TRUE(server_idle(3000));
}

TEST_F(yhttp_event_server, heads_follow_the_serving_loop_rules) {
    // Split over several sends, with pauses: served once complete.
    int fd = connect_to(port);
    send_all(fd, "GET /api/wor");
    usleep(50000);
    send_all(fd, "kers HTTP/1.1\r\n");
    usleep(50000);
    send_all(fd, "\r\n");
    std::string answer = read_until_close(fd);
    close(fd);
    EXPECT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0) << answer;
    EXPECT_NE(answer.find("path /api/workers\n"), std::string::npos);

    // Two pipelined requests on a kept-alive connection: two answers, in order.
    fd = connect_to(port);
    send_all(fd, "GET /api/status HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                 "GET /empty HTTP/1.1\r\n\r\n");
    answer = read_until_close(fd);
    close(fd);
    size_t second = answer.find("HTTP/1.1 200 OK", 1);
    ASSERT_NE(second, std::string::npos) << answer;
    EXPECT_NE(answer.find("Connection: keep-alive\r\n"), std::string::npos);
    EXPECT_NE(answer.find("path /empty\n", second), std::string::npos);

    struct dropped_case {
        const char *what;
        std::string bytes;
    };
    const dropped_case dropped[] = {
        {"a zero byte in the head", std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26)},
        {"a head longer than the buffer", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n"},
        {"half a head, then the writer closes", "GET / HTTP/1.1\r\n"},
        {"a head without a path", "GET\r\n\r\n"},
    };
    for (const auto &c : dropped) {
        SCOPED_TRACE(c.what);
        fd = connect_to(port);
        send_all(fd, c.bytes);
        shutdown(fd, SHUT_WR);
        double begin = now_ms();
        EXPECT_TRUE(peer_closed(fd, 3000));
        EXPECT_LT(now_ms() - begin, 1000.0) << "closed at once, not at the head deadline";
        close(fd);
    }
    // Still serving.
    EXPECT_EQ(exchange("GET /nothing-here HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\nConnection: close\r\n\r\n404");
}

TEST_F(yhttp_event_server, a_head_that_never_completes_is_dropped_at_the_deadline) {
    int fd = connect_to(port);
    send_all(fd, "GET / HTTP/1.1\r\n");
    double begin = now_ms();
    EXPECT_TRUE(peer_closed(fd, 5000));
    double waited = now_ms() - begin;
    EXPECT_GT(waited, yhttp_opt_receive_timeout_ms * 0.9);
    EXPECT_LT(waited, yhttp_opt_receive_timeout_ms + 1500.0);
    close(fd);
}

// The toolkit's per-connection rules hold on the concurrent server: unread
// pipelined input does not cut an answer off with a reset, the request cap
// ends a kept-alive connection with "Connection: close", and a client that
// does not read is dropped at its answer's deadline.
TEST_F(yhttp_event_server, the_toolkit_connection_rules_hold) {
    ASSERT_TRUE(server_idle(3000));
    {
        SCOPED_TRACE("unread pipelined requests");
        const std::string get = "GET /page HTTP/1.1\r\nHost: x\r\n\r\n";
        int fd = connect_to(port);
        send_all(fd, get + get + get);
        usleep(200000);  // the server has answered and closed before the client reads
        std::string answer;
        char buffer[65536];
        bool reset = false;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0) break;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n < 0) reset = errno == ECONNRESET;
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        EXPECT_FALSE(reset) << "the answer was cut off by a reset";
        size_t body = answer.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        EXPECT_EQ(answer.size() - body - 4, large_page.size());
    }
    {
        SCOPED_TRACE("the request cap");
        int saved = yhttp_opt_max_requests;
        yhttp_opt_max_requests = 3;
        int fd = connect_to(port);
        for (int i = 0; i < 3; i++) {
            send_all(fd, "GET /metrics HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos) {
                std::string byte = read_bytes(fd, 1, 2000);
                if (byte.empty()) break;
                head += byte;
            }
            size_t at = head.find("Content-Length: ");
            ASSERT_NE(at, std::string::npos) << head;
            read_bytes(fd, std::stoul(head.substr(at + 16)), 2000);
            EXPECT_NE(head.find(i < 2 ? "Connection: keep-alive\r\n" : "Connection: close\r\n"), std::string::npos)
                << i << ": " << head;
        }
        EXPECT_TRUE(peer_closed(fd, 1000));
        close(fd);
        yhttp_opt_max_requests = saved;
    }
    {
        SCOPED_TRACE("a client that does not read");
        int saved_timeout = yhttp_opt_receive_timeout_ms, saved_slack = yhttp_opt_answer_slack_ms;
        yhttp_opt_receive_timeout_ms = 5000;  // a send alone would wait this long
        yhttp_opt_answer_slack_ms = 300;
        int small_listener = yhttp_listen("127.0.0.1", 0, 16);
        int one = 1;
        setsockopt(small_listener, SOL_SOCKET, SO_SNDBUF, &one, sizeof one);  // inherited by connections
        std::thread small_server([small_listener] { serve(small_listener); });
        int fd = ytest::connect_small_window(yhttp_bound_port(small_listener), one);
        ASSERT_GE(fd, 0);
        send_all(fd, "GET /page HTTP/1.1\r\n\r\n");
        double begin = now_ms();
        for (int i = 0; i < 100 && yhttp_event_server_stats.open.load() == 0; i++) usleep(1000);
        bool dropped = server_idle(2500);
        double waited = now_ms() - begin;
        close(fd);
        yhttp_stop_server(small_listener);
        small_server.join();
        close(small_listener);
        yhttp_opt_receive_timeout_ms = saved_timeout;
        yhttp_opt_answer_slack_ms = saved_slack;
        EXPECT_TRUE(dropped);
        EXPECT_LT(waited, 2000.0) << "dropped at the send timeout, not at the answer's deadline";
    }
}

}  // namespace
