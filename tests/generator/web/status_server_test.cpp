// The concurrent status server over real loopback sockets, serving prepared
// worker records (no worker threads): idle and slow clients do not delay
// anyone, the cap on open connections holds, descriptors come back, and the
// serving loop's rules for heads (split, pipelined, kept alive, malformed)
// still hold.

#include "generator/web/status_server.h"

#include <gtest/gtest.h>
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

#include "generator/web/dashboard.h"
#include "generator/web/routes.h"
#include "generator/web/status.h"
#include "tests/ylib/http/yhttp_test_support.h"
#include "ylib/core/yclock.h"

namespace {

using namespace yhttp_test;

thread_data workers[3];
run_statistics statistics{};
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
        if (status_server_stats.open.load() == 0) return true;
        usleep(10000);
    }
    return status_server_stats.open.load() == 0;
}

std::string exchange(const std::string &request) { return answer_to(port, request); }

class status_server : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < 3; i++) {
            thread_data_init(&workers[i], i, 100);
            workers[i].solved_count = 10 * (i + 1);
            workers[i].steps_total = 1000 * (i + 1);
            workers[i].start = nsecs();
        }
        statistics.workers = workers;
        statistics.worker_count = 3;
        strcpy(statistics.start, "2024-05-01 12:00:00");
        listen_fd = yhttp_listen("127.0.0.1", 0, 128);
        ASSERT_GE(listen_fd, 0);
        port = yhttp_bound_port(listen_fd);
        server = std::thread([] { status_server_serve_listener(listen_fd, &statistics, 0); });
        // Answered: the server's own descriptors exist before any baseline.
        ASSERT_EQ(exchange("GET /empty HTTP/1.1\r\n\r\n").compare(0, 15, "HTTP/1.1 200 OK"), 0);
    }
    static void TearDownTestSuite() {
        yhttp_stop_server(listen_fd);
        server.join();
        close(listen_fd);
    }
};

TEST_F(status_server, idle_and_slow_clients_delay_no_request) {
    ASSERT_TRUE(server_idle(3000));
    int baseline = open_descriptors();
    status_server_stats.open_most = 0;

    std::vector<int> idle;
    for (int i = 0; i < 20; i++) {
        int fd = connect_to(port);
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
    EXPECT_LE(status_server_stats.open_most.load(), status_server_max_connections);
    EXPECT_GE(status_server_stats.open_most.load(), 21) << "the idle clients were open at once";

    slow_running = false;
    slow.join();
    for (int fd : idle) close(fd);
    EXPECT_TRUE(server_idle(3000));
    EXPECT_EQ(open_descriptors(), baseline);
}

TEST_F(status_server, connections_beyond_the_cap_are_refused_at_once) {
    ASSERT_TRUE(server_idle(3000));
    int baseline = open_descriptors();
    status_server_stats.open_most = 0;
    uint64_t refused = status_server_stats.refused.load();
    std::vector<int> held;
    for (int i = 0; i < status_server_max_connections; i++) held.push_back(connect_to(port));
    for (int i = 0; i < 200 && status_server_stats.open.load() < status_server_max_connections; i++) usleep(10000);
    ASSERT_EQ(status_server_stats.open.load(), status_server_max_connections);
    for (int i = 0; i < 5; i++) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        double begin = now_ms();
        std::string answer = read_until_close(fd, 3000);
        EXPECT_LT(now_ms() - begin, 500.0);
        EXPECT_EQ(answer.compare(0, 32, "HTTP/1.1 503 Service Unavailable"), 0) << answer;
        close(fd);
    }
    // The server counts a refusal after it has closed the connection.
    for (int i = 0; i < 100 && status_server_stats.refused.load() < refused + 5; i++) usleep(10000);
    EXPECT_EQ(status_server_stats.refused.load(), refused + 5);
    EXPECT_EQ(status_server_stats.open_most.load(), status_server_max_connections);
    for (int fd : held) close(fd);
    ASSERT_TRUE(server_idle(3000));
    EXPECT_EQ(open_descriptors(), baseline);
    EXPECT_EQ(exchange("GET /api/status HTTP/1.1\r\n\r\n").compare(0, 15, "HTTP/1.1 200 OK"), 0);
}

TEST_F(status_server, heads_follow_the_serving_loop_rules) {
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
    EXPECT_NE(answer.find("\"id\":2"), std::string::npos);

    // Two pipelined requests on a kept-alive connection: two answers, in order.
    fd = connect_to(port);
    send_all(fd, "GET /api/status HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                 "GET /empty HTTP/1.1\r\n\r\n");
    answer = read_until_close(fd);
    close(fd);
    size_t second = answer.find("HTTP/1.1 200 OK", 1);
    ASSERT_NE(second, std::string::npos) << answer;
    EXPECT_NE(answer.find("Connection: keep-alive\r\n"), std::string::npos);
    EXPECT_NE(answer.find("0 0 0 0 0 0 0 0 0 \n", second), std::string::npos);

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
              "HTTP/1.1 404 Document not found\r\nContent-Length:3\r\nConnection:close\r\n\r\n404");
}

TEST_F(status_server, a_head_that_never_completes_is_dropped_at_the_deadline) {
    int fd = connect_to(port);
    send_all(fd, "GET / HTTP/1.1\r\n");
    double begin = now_ms();
    EXPECT_TRUE(peer_closed(fd, 5000));
    double waited = now_ms() - begin;
    EXPECT_GT(waited, yhttp_opt_receive_timeout_ms * 0.9);
    EXPECT_LT(waited, yhttp_opt_receive_timeout_ms + 1500.0);
    close(fd);
}

TEST_F(status_server, the_dashboard_is_one_self_contained_page) {
    std::string answer = exchange("GET /dashboard HTTP/1.1\r\n\r\n");
    ASSERT_EQ(answer.compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_NE(answer.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    size_t body = answer.find("\r\n\r\n") + 4;
    std::string page = answer.substr(body);
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(page.size()) + "\r\n"), std::string::npos);
    for (const char *outside : {"http://", "https://", "src=", "<link", "@import"}) {
        size_t at = page.find(outside);
        // The SVG namespace name is the one absolute URL, and it is never fetched.
        while (at != std::string::npos && page.compare(at, 26, "http://www.w3.org/2000/svg") == 0)
            at = page.find(outside, at + 1);
        EXPECT_EQ(at, std::string::npos) << outside;
    }
    // The page served is the file in the source tree, byte for byte.
    FILE *file = fopen(YTEST_SOURCE_DIR "/generator/web/dashboard.html", "rb");
    ASSERT_NE(file, nullptr);
    std::string source;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) source.append(buffer, n);
    fclose(file);
    EXPECT_EQ(page, source);
}

// The toolkit's per-connection rules hold on the concurrent server: unread
// pipelined input does not cut an answer off with a reset, the request cap
// ends a kept-alive connection with "Connection: close", and a client that
// does not read is dropped at its answer's deadline.
TEST_F(status_server, the_toolkit_connection_rules_hold) {
    ASSERT_TRUE(server_idle(3000));
    {
        SCOPED_TRACE("unread pipelined requests");
        const std::string get = "GET /dashboard HTTP/1.1\r\nHost: x\r\n\r\n";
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
        EXPECT_EQ(answer.size() - body - 4, dashboard_page_length);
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
        std::thread small_server([small_listener] { status_server_serve_listener(small_listener, &statistics, 0); });
        int fd = ytest::connect_small_window(yhttp_bound_port(small_listener), one);
        ASSERT_GE(fd, 0);
        send_all(fd, "GET /dashboard HTTP/1.1\r\n\r\n");
        double begin = now_ms();
        for (int i = 0; i < 100 && status_server_stats.open.load() == 0; i++) usleep(1000);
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

