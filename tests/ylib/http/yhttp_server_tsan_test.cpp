// The serving thread beside client threads and a thread that watches the
// server's counters: no data race between them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/ylib/http/yhttp_test_support.h"
#include "ylib/core/ymalloc.h"
#include "ylib/http/yhttp_client.h"
#include "ylib/http/yhttp_handlers.h"
#include "ylib/http/yhttp_server.h"

namespace {

using namespace yhttp_test;

// The watcher only loads the counters and never writes, so any race it meets lies between its
// loads and the serving thread's updates.
TEST(yhttp_server_threads, clients_and_a_watcher_beside_the_serving_thread) {
    yhttp_opt_info = 0;
    test_server server(yhttp_default_request_handler);
    // The counter belongs to the whole process and may not be zero here, so the check below counts
    // from this value.
    int start = yhttp_connections_handled.load();
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done.load()) {
            (void)yhttp_connections_handled.load(std::memory_order_relaxed);
            (void)yhttp_c.load(std::memory_order_relaxed);
            (void)ymalloc_count.load();
            std::this_thread::yield();
        }
    });
    // Returns after its four client threads are joined, so the watcher has been running beside all
    // 4 * 10 = 40 requests.
    const int answered = concurrent_gets_ok(server.port, 4, 10);
    done = true;
    watcher.join();
    // Joins the serving thread before the counter is read for the check. The destructor calls stop
    // again, which does nothing once the thread is joined.
    server.stop();
    EXPECT_EQ(answered, 40);
    EXPECT_EQ(yhttp_connections_handled.load(), start + 40);
    yhttp_opt_info = 1;
}

int answer_with_a_log_line(yhttp_request_t *request) {
    yhttp_print_request_line(request);
    static constexpr char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    // The length leaves out the terminating NUL, which is no part of the two-byte body.
    yhttp_send_drain(request->socket, answer, sizeof answer - 1);
    return 1;
}

// yhttp_serve_connection in four threads at once, each on its own
// connections, with keep-alive, HEAD answers and log lines.
TEST(yhttp_server_threads, connections_served_in_several_threads_at_once) {
    int saved_info = yhttp_opt_info;
    yhttp_opt_info = 1;
    int listener = yhttp_listen("127.0.0.1", 0, 64);
    int port = yhttp_bound_port(listener);
    // Each serving thread ends after ten accepts, so 4 * 10 connections must arrive or the joins
    // below wait forever.
    constexpr int threads = 4, per_thread = 10;
    std::vector<std::thread> servers, clients;
    for (int t = 0; t < threads; t++) {
        servers.emplace_back([listener] {
            for (int i = 0; i < per_thread; i++) {
                int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) yhttp_serve_connection(fd, answer_with_a_log_line, nullptr);
            }
        });
    }
    std::atomic<int> whole{0};
    // The handler sends the same bytes for both requests, but a HEAD answer carries no body, so
    // "ok" stands only at the end.
    const std::string want = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"
                             "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    testing::internal::CaptureStdout();
    for (int t = 0; t < threads; t++) {
        clients.emplace_back([&] {
            for (int i = 0; i < per_thread; i++) {
                int fd = connect_to(port);
                send_all(fd, "HEAD /h HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /g HTTP/1.1\r\n\r\n");
                if (read_until_close(fd) == want) whole.fetch_add(1);
                close(fd);
            }
        });
    }
    // Clients and servers are both joined before the captured output is taken, so no log line is
    // still being written.
    for (auto &c : clients) c.join();
    for (auto &s : servers) s.join();
    std::string out = testing::internal::GetCapturedStdout();
    close(listener);
    EXPECT_EQ(whole.load(), threads * per_thread);
    EXPECT_NE(out.find(" INFO  HEAD /h HTTP/1.1\n"), std::string::npos);
    yhttp_opt_info = saved_info;
}

}  // namespace
