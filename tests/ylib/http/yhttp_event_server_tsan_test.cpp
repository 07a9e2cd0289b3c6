// Under ThreadSanitizer: the event server's waiting thread and serving
// threads hand connections back and forth while six clients at once send
// requests, some kept alive and pipelined, others one per connection, and
// a counting handler runs on every serving thread. Every answer must be
// whole and the counters must agree with what was sent.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/ylib/http/yhttp_test_support.h"
#include "ylib/http/yhttp_event_server.h"
#include "ylib/http/yhttp_server.h"

namespace {

using namespace yhttp_test;

std::atomic<int> handled{0};

int counting_handler(yhttp_request_t *request) {
    int n = handled.fetch_add(1) + 1;
    std::string body = "answer " + std::to_string(n) + "\n";
    std::string text = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: " + (request->keep_alive == 1 ? "keep-alive" : "close") + "\r\n\r\n" + body;
    (void)yhttp_send_drain(request->socket, text.data(), text.size());
    return 1;
}

// Answers in text that are whole: each "HTTP/1.1 200 OK" head with a body of
// its stated length.
int whole_answers(const std::string &text) {
    int count = 0;
    size_t at = 0;
    while ((at = text.find("HTTP/1.1 200 OK", at)) != std::string::npos) {
        size_t end = text.find("\r\n\r\n", at);
        size_t length_at = text.find("Content-Length: ", at);
        if (end == std::string::npos || length_at == std::string::npos || length_at > end) break;
        size_t length = std::stoul(text.substr(length_at + 16));
        if (end + 4 + length > text.size()) break;
        count++;
        at = end + 4 + length;
    }
    return count;
}

TEST(yhttp_event_server_tsan, six_clients_at_once_keep_alive_and_not) {
    int listener = yhttp_listen("127.0.0.1", 0, 128);
    ASSERT_GE(listener, 0);
    int port = yhttp_bound_port(listener);
    yhttp_event_server_config config{listener, counting_handler, nullptr, nullptr, nullptr, 0};
    std::thread server([&config] { yhttp_event_server_run(&config); });
    const uint64_t served = yhttp_event_server_stats.served.load();

    constexpr int clients = 6, rounds = 40;
    std::atomic<int> answers{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++)
        threads.emplace_back([&, c] {
            for (int i = 0; i < rounds; i++) {
                if (c % 2 == 0) {
                    answers += whole_answers(answer_to(port, "GET /one HTTP/1.1\r\n\r\n"));
                    continue;
                }
                // Three pipelined requests on a kept-alive connection.
                int fd = connect_to(port);
                if (fd < 0) continue;
                send_all(fd, "GET /a HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                             "GET /b HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                             "GET /c HTTP/1.1\r\n\r\n");
                answers += whole_answers(read_until_close(fd, 5000));
                close(fd);
            }
        });
    for (auto &t : threads) t.join();
    yhttp_stop_server(listener);
    server.join();
    close(listener);

    constexpr int want = clients / 2 * rounds + clients / 2 * rounds * 3;
    EXPECT_EQ(answers.load(), want);
    EXPECT_EQ(handled.load(), want);
    EXPECT_GE(yhttp_event_server_stats.served.load() - served, static_cast<uint64_t>(want));
    EXPECT_LE(yhttp_event_server_stats.open_most.load(), yhttp_event_server_max_connections);
}

}  // namespace
