#include "ylib/http/yhttp_server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <regex>
#include <string>

#include "tests/ylib/http/yhttp_test_support.h"
#include "ylib/core/ymalloc.h"

namespace {

using namespace yhttp_test;

std::atomic<int> handler_calls{0};

constexpr const char *ok_answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Answers every request and leaves the connection to the server.
int answer_and_keep(yhttp_request_t *request) {
    handler_calls.fetch_add(1);
    yhttp_send_drain(request->socket, ok_answer, 0);
    return 1;
}

// Answers, then closes the connection itself; the descriptor number is
// taken over at once by a descriptor the test owns (the context), so a
// second close by the server would be seen.
int answer_and_close(yhttp_request_t *request) {
    handler_calls.fetch_add(1);
    yhttp_send_drain(request->socket, ok_answer, 0);
    close(request->socket);
    request->closed = 1;
    *static_cast<int *>(request->context) = dup(STDERR_FILENO);
    return 1;
}

// Sends an answer but says it did not.
int answer_and_deny(yhttp_request_t *request) {
    handler_calls.fetch_add(1);
    yhttp_send_drain(request->socket, ok_answer, 0);
    return 0;
}

class yhttp_server : public testing::Test {
  protected:
    void SetUp() override {
        handler_calls = 0;
        saved_timeout = yhttp_opt_receive_timeout_ms;
        saved_info = yhttp_opt_info;
        yhttp_opt_info = 0;  // no "Extra send" lines in the test output
    }
    void TearDown() override {
        yhttp_opt_receive_timeout_ms = saved_timeout;
        yhttp_opt_info = saved_info;
    }
    int saved_timeout = 0, saved_info = 0;
};

constexpr const char *keep_alive_get = "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";

TEST_F(yhttp_server, keep_alive_serves_the_next_request_without_a_new_accept) {
    test_server server(answer_and_keep);
    int connections = yhttp_connections_handled.load();
    int fd = connect_to(server.port);
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(send_all(fd, keep_alive_get));
        EXPECT_EQ(read_bytes(fd, strlen(ok_answer)), ok_answer);
    }
    // Without keep-alive the server closes after the answer.
    send_all(fd, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_until_close(fd), ok_answer);
    close(fd);
    server.stop();
    EXPECT_EQ(handler_calls.load(), 4);
    EXPECT_EQ(yhttp_connections_handled.load(), connections + 1);
}

TEST_F(yhttp_server, pipelined_requests_are_served_in_turn) {
    test_server server(answer_and_keep);
    int fd = connect_to(server.port);
    std::string two = std::string(keep_alive_get) + "GET /2 HTTP/1.1\r\n\r\n";
    ASSERT_TRUE(send_all(fd, two));
    EXPECT_EQ(read_until_close(fd), std::string(ok_answer) + ok_answer);
    close(fd);
}

TEST_F(yhttp_server, a_handler_that_closes_keeps_the_server_off_the_descriptor) {
    int reused = -1;
    test_server server(answer_and_close, &reused);
    int connections = yhttp_connections_handled.load();
    EXPECT_EQ(answer_to(server.port, keep_alive_get), ok_answer);
    // A second connection is accepted: the server went back to accepting.
    EXPECT_EQ(answer_to(server.port, keep_alive_get), ok_answer);
    server.stop();
    EXPECT_EQ(yhttp_connections_handled.load(), connections + 2);
    ASSERT_GE(reused, 0);
    EXPECT_NE(fcntl(reused, F_GETFD), -1) << "the server closed a descriptor it no longer owned";
    close(reused);
}

TEST_F(yhttp_server, a_handler_returning_0_gets_its_connection_closed) {
    test_server server(answer_and_deny);
    int fd = connect_to(server.port);
    send_all(fd, keep_alive_get);
    EXPECT_EQ(read_until_close(fd), ok_answer);  // closed despite keep-alive
    close(fd);
}

TEST_F(yhttp_server, dropped_and_refused_heads_never_reach_the_handler) {
    test_server server(answer_and_keep);
    int connections = yhttp_connections_handled.load();
    const std::string cases[] = {
        "",                                // closes right after connecting
        "GET / HTTP/1.1\r\nHost: a",       // closes after half a head
        "GET\r\n\r\n",                     // no path
        "\r\n\r\n",                        // only line ends
        "GET /" + std::string(9000, 'a'),  // longer than 8095 bytes
    };
    for (const auto &data : cases) {
        SCOPED_TRACE(data.substr(0, 40));
        int fd = connect_to(server.port);
        send_all(fd, data);
        if (data.size() < 100) shutdown(fd, SHUT_WR);
        EXPECT_TRUE(peer_closed(fd));
        close(fd);
    }
    // Still serving.
    EXPECT_EQ(answer_to(server.port, "GET / HTTP/1.1\r\n\r\n"), ok_answer);
    server.stop();
    EXPECT_EQ(handler_calls.load(), 1);
    EXPECT_EQ(yhttp_connections_handled.load(), connections + 6);
}

TEST_F(yhttp_server, idle_connections_hold_the_server_for_one_timeout_each) {
    yhttp_opt_receive_timeout_ms = 200;
    test_server server(answer_and_keep);
    int idle[3];
    for (int &fd : idle) fd = connect_to(server.port);
    // A keep-alive connection that goes quiet after its answer, too.
    int quiet = connect_to(server.port);
    send_all(quiet, keep_alive_get);
    int fd = connect_to(server.port);
    send_all(fd, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_until_close(fd, 10000), ok_answer);
    EXPECT_EQ(read_until_close(quiet, 100), ok_answer);
    for (int i : idle) {
        EXPECT_TRUE(peer_closed(i, 100));  // already dropped by the server
        close(i);
    }
    close(quiet);
    close(fd);
}

TEST_F(yhttp_server, a_trickling_head_is_dropped_after_the_timeout) {
    yhttp_opt_receive_timeout_ms = 200;
    test_server server(answer_and_keep);
    int fd = connect_to(server.port);
    std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
    bool dropped = false;
    for (char byte : head) {
        if (!send_all(fd, std::string(1, byte)) || peer_closed(fd, 20)) {
            dropped = true;
            break;
        }
    }
    EXPECT_TRUE(dropped);  // 200 bytes at 20 ms each would take 4 s
    close(fd);
    EXPECT_EQ(handler_calls.load(), 0);
}

// An 8 MB answer, left to the server (which closes after it) or closed by
// the handler itself with yhttp_close_lingering.
const std::string big_body = [] {
    std::string text(8 << 20, '\0');
    for (size_t i = 0; i < text.size(); i++) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
}();
const std::string big_answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big_body.size()) +
                               "\r\n\r\n" + big_body;

int answer_big(yhttp_request_t *request) {
    handler_calls.fetch_add(1);
    if (strcmp(request->path, "/big") != 0) return answer_and_keep(request);
    yhttp_send_drain(request->socket, big_answer.data(), big_answer.size());
    return 1;
}

int answer_big_and_close(yhttp_request_t *request) {
    answer_big(request);
    yhttp_close_lingering(request->socket);
    request->closed = 1;
    return 1;
}

// Reads until end of file or an error; *reset tells which.
std::string read_to_end(int fd, bool *reset) {
    std::string out;
    char buffer[65536];
    *reset = false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) break;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) *reset = errno == ECONNRESET;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Whatever input the connection still holds when the answer is done, every
// byte of the answer arrives and the connection ends with an orderly close;
// the server then serves the next client at once.
TEST_F(yhttp_server, unread_input_does_not_cut_the_answer_off) {
    const std::string get = "GET /big HTTP/1.1\r\n\r\n";
    struct input_case {
        const char *name;
        std::string request;
        bool keeps_sending;
    };
    const input_case cases[] = {
        {"plain GET", get, false},
        {"POST with a body", "POST /big HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", false},
        {"two pipelined GETs", get + get, false},
        {"three pipelined GETs", get + get + get, false},
        {"a client that keeps sending", get, true},
    };
    for (yhttp_handler handler : {answer_big, answer_big_and_close}) {
        test_server server(handler);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (handler == answer_big ? ", server closes" : ", handler closes"));
            int fd = connect_to(server.port);
            ASSERT_TRUE(send_all(fd, c.request));
            std::atomic<bool> stop{false};
            std::thread sender;
            if (c.keeps_sending) {
                sender = std::thread([&] {
                    const std::string junk(4096, 'j');
                    while (!stop.load() && send_all(fd, junk)) usleep(1000);
                });
            }
            bool reset = false;
            std::string got = read_to_end(fd, &reset);
            stop = true;
            if (sender.joinable()) sender.join();
            auto done = std::chrono::steady_clock::now();
            EXPECT_EQ(got.size(), big_answer.size());
            EXPECT_TRUE(got == big_answer);
            EXPECT_FALSE(reset) << "the connection ended with a reset";
            close(fd);
            // Free again within the linger bound (and some scheduling).
            int next = connect_to(server.port);
            send_all(next, "GET / HTTP/1.1\r\n\r\n");
            EXPECT_EQ(read_until_close(next, 5000), ok_answer);
            close(next);
            auto waited = std::chrono::steady_clock::now() - done;
            EXPECT_LT(waited, std::chrono::milliseconds(yhttp_linger_ms + 900));
        }
    }
}

// A closing answer that says so when the server is going to close after it.
int answer_stating_framing(yhttp_request_t *request) {
    handler_calls.fetch_add(1);
    const char *answer = request->keep_alive ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                             : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    yhttp_send_drain(request->socket, answer, 0);
    return 1;
}

// Request and lifetime caps: the last answer says "Connection: close", the
// connection ends after it, and a waiting client is served.
TEST_F(yhttp_server, keep_alive_connections_end_at_their_caps) {
    const std::string keep = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string last = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    int saved_requests = yhttp_opt_max_requests, saved_life = yhttp_opt_max_connection_ms;
    {
        yhttp_opt_max_requests = 3;
        test_server server(answer_stating_framing);
        int fd = connect_to(server.port);
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(send_all(fd, keep_alive_get));
            EXPECT_EQ(read_bytes(fd, i < 2 ? keep.size() : last.size()), i < 2 ? keep : last);
        }
        EXPECT_TRUE(peer_closed(fd, 1000));
        close(fd);
    }
    {
        yhttp_opt_max_requests = 100;
        yhttp_opt_max_connection_ms = 600;
        test_server server(answer_stating_framing);
        int fd = connect_to(server.port);
        auto start = std::chrono::steady_clock::now();
        // A request every 150 ms, for up to 3 s.
        std::string answers;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
            if (!send_all(fd, keep_alive_get)) break;
            std::string answer = read_bytes(fd, keep.size(), 1000);
            if (answer.size() == keep.size() && answer != keep) {  // the longer, closing answer
                answer += read_bytes(fd, last.size() - keep.size(), 1000);
                EXPECT_EQ(answer, last);
                ended = true;
            }
            answers += answer;
            usleep(150000);
        }
        auto lived = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(ended) << answers;
        EXPECT_LT(lived, std::chrono::milliseconds(1500));
        EXPECT_TRUE(peer_closed(fd, 1000));
        close(fd);
        int next = connect_to(server.port);
        send_all(next, "GET / HTTP/1.1\r\n\r\n");
        EXPECT_EQ(read_until_close(next, 2000), last);
        close(next);
    }
    yhttp_opt_max_requests = saved_requests;
    yhttp_opt_max_connection_ms = saved_life;
}

// A connection served one request at a time by alternating threads, as a
// readiness loop with a pool does it: the caps count across the calls, the
// capped answer says "Connection: close", and each call says whether the
// connection is still open.
TEST_F(yhttp_server, serve_next_keeps_the_caps_across_threads) {
    int saved_requests = yhttp_opt_max_requests;
    yhttp_opt_max_requests = 3;
    int client = -1, accepted = -1;
    tcp_pair(&client, &accepted);
    yhttp_connection_t connection;
    yhttp_connection_open(&connection, accepted);
    const std::string keep = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    const std::string last = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(send_all(client, keep_alive_get));
        bool open = false;
        std::thread([&] { open = yhttp_serve_next(&connection, answer_stating_framing, nullptr); }).join();
        EXPECT_EQ(open, i < 2);
        EXPECT_EQ(read_bytes(client, i < 2 ? keep.size() : last.size(), 1000), i < 2 ? keep : last);
    }
    EXPECT_TRUE(peer_closed(client, 1000));
    close(client);

    // A dropped head and a handler that closes: false, and fd closed once.
    struct end_case {
        const char *what;
        std::string bytes;
        yhttp_handler handler;
    };
    int closed_by_handler = -1;
    const end_case ends[] = {
        {"peer closes before a head", "", answer_stating_framing},
        {"no keep-alive", "GET / HTTP/1.1\r\n\r\n", answer_stating_framing},
        {"the handler closes", std::string(keep_alive_get), answer_and_close},
    };
    for (const auto &c : ends) {
        SCOPED_TRACE(c.what);
        tcp_pair(&client, &accepted);
        yhttp_connection_open(&connection, accepted);
        send_all(client, c.bytes);
        if (c.bytes.empty()) shutdown(client, SHUT_WR);
        EXPECT_FALSE(yhttp_serve_next(&connection, c.handler, &closed_by_handler));
        EXPECT_EQ(read_until_close(client, 1000).empty(), c.bytes.empty());
        EXPECT_TRUE(peer_closed(client, 100));
        close(client);
    }
    if (closed_by_handler >= 0) {
        EXPECT_NE(fcntl(closed_by_handler, F_GETFD), -1) << "closed a second time by the server";
        close(closed_by_handler);
    }
    yhttp_opt_max_requests = saved_requests;
}

// A reader of 1 KB/s gets its answer dropped at the deadline, and the next
// client is answered within it.
TEST_F(yhttp_server, a_slow_reader_holds_the_server_until_the_answer_deadline_only) {
    int saved_slack = yhttp_opt_answer_slack_ms, saved_rate = yhttp_opt_answer_floor_rate;
    yhttp_opt_answer_slack_ms = 300;
    yhttp_opt_answer_floor_rate = 8 << 20;  // the 8 MB answer may take 1 s plus the slack
    test_server server(answer_big);
    int slow = connect_small_window(server.port, 4096);
    ASSERT_GE(slow, 0);
    send_all(slow, "GET /big HTTP/1.1\r\n\r\n");
    std::atomic<bool> stop{false};
    std::thread reader([&] {  // 256 bytes every 250 ms, for at most 10 s
        char buffer[256];
        for (int i = 0; i < 40 && !stop.load(); i++) {
            if (recv(slow, buffer, sizeof buffer, MSG_DONTWAIT) == 0) break;
            usleep(250000);
        }
    });
    usleep(100000);  // the slow answer is under way
    auto start = std::chrono::steady_clock::now();
    int next = connect_to(server.port);
    send_all(next, "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_until_close(next, 8000), ok_answer);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(1300 + 1500));
    close(next);
    stop = true;
    reader.join();
    close(slow);
    yhttp_opt_answer_slack_ms = saved_slack;
    yhttp_opt_answer_floor_rate = saved_rate;
}

// An answer sent in 1024-byte pieces, as the file handler sends a file.
constexpr size_t chunked_body_size = 3u << 20;
const std::string chunked_head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(chunked_body_size) +
                                 "\r\n\r\n";
std::atomic<uint64_t> chunked_body_sent{0};
std::atomic<bool> chunked_done{false};  // the handler has returned

int answer_in_chunks(yhttp_request_t *request) {
    handler_calls.fetch_add(1);
    const std::string chunk(1024, 'c');
    if (yhttp_send_drain(request->socket, chunked_head.data(), chunked_head.size()) != 0) {
        for (size_t sent = 0; sent < chunked_body_size; sent += chunk.size()) {
            if (yhttp_send_drain(request->socket, chunk.data(), chunk.size()) == 0) break;
            chunked_body_sent.fetch_add(chunk.size());
        }
    }
    chunked_done = true;
    return 1;
}

// Reads from fd at about rate bytes per second until the peer closes, size
// bytes have come, the server's handler has given up, or limit_ms pass;
// returns the bytes read.
size_t read_at_rate(int fd, double rate, size_t size, int limit_ms) {
    auto start = std::chrono::steady_clock::now();
    size_t got = 0;
    std::vector<char> buffer(1 << 16);
    while (got < size && !(chunked_done.load() && chunked_body_sent.load() < chunked_body_size)) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed * 1000 > limit_ms) break;
        auto due = static_cast<size_t>(rate * elapsed);
        if (due <= got) {
            usleep(5000);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buffer.data(), std::min(buffer.size(), due - got), 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// A reader above the floor rate gets the whole answer, even when the
// server's send buffer is large: a send may wait for room as long as the
// answer is ahead of its deadline, not only one receive timeout (the kernel
// wakes a blocked writer only once a third of a full buffer has drained,
// which at the floor rate takes longer than that timeout). A reader below
// the floor is still cut at the deadline. Scaled: a floor of 1 MiB/s and a
// receive timeout of 200 ms.
TEST_F(yhttp_server, a_reader_above_the_floor_rate_gets_the_whole_answer) {
    int saved_slack = yhttp_opt_answer_slack_ms, saved_rate = yhttp_opt_answer_floor_rate;
    yhttp_opt_answer_slack_ms = 200;
    yhttp_opt_answer_floor_rate = 1 << 20;
    yhttp_opt_receive_timeout_ms = 200;
    struct rate_case {
        const char *what;
        double rate;
        size_t stop_after;  // bytes, then the reader takes nothing more
        int slack_ms;
        bool whole;
    };
    const rate_case cases[] = {
        {"a quarter above the floor", 1.25 * (1 << 20), ~size_t{0}, 200, true},
        {"at a quarter of the floor", 0.25 * (1 << 20), ~size_t{0}, 200, false},
        // Long before its deadline: cut one receive timeout after it stopped.
        {"a reader that stops", 1.25 * (1 << 20), 256u << 10, 4000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        yhttp_opt_answer_slack_ms = c.slack_ms;
        test_server server(answer_in_chunks);
        int big = 1 << 20;  // fixed, as large as a long fast link lets it grow
        setsockopt(server.listen_fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        int fd = connect_small_window(server.port, 32768);
        ASSERT_GE(fd, 0);
        chunked_body_sent = 0;
        chunked_done = false;
        send_all(fd, "GET /chunks HTTP/1.1\r\n\r\n");
        const size_t whole = chunked_head.size() + chunked_body_size;
        size_t got = read_at_rate(fd, c.rate, std::min(whole, c.stop_after), 8000);
        auto stopped = std::chrono::steady_clock::now();
        if (c.stop_after < whole) {
            for (int i = 0; i < 300 && !chunked_done.load(); i++) usleep(10000);
            EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(2000))
                << "cut when it stopped taking bytes, not at the deadline";
        }
        close(fd);
        server.stop();
        if (c.whole) {
            EXPECT_EQ(chunked_body_sent.load(), chunked_body_size);
            EXPECT_EQ(got, whole);
        } else {
            EXPECT_TRUE(chunked_done.load());
            EXPECT_LT(chunked_body_sent.load(), chunked_body_size);
        }
    }
    yhttp_opt_answer_slack_ms = saved_slack;
    yhttp_opt_answer_floor_rate = saved_rate;
}

// HEAD: the status line and headers only, so the next answer on the same
// connection starts where the client expects it.
TEST_F(yhttp_server, head_answers_carry_no_body) {
    test_server server(answer_and_keep);
    EXPECT_EQ(answer_to(server.port, "HEAD / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" + std::string(ok_answer));
}

TEST(yhttp_send_drain, sizes_and_failures) {
    int client, server;
    tcp_pair(&client, &server);
    EXPECT_EQ(yhttp_send_drain(server, "", 0), 0u);
    EXPECT_EQ(yhttp_send_drain(server, "abc", 0), 3u);
    EXPECT_EQ(yhttp_send_drain(server, "abcdef", 2), 2u);
    EXPECT_EQ(read_bytes(client, 5), "abcab");
    // Four megabytes to a reader that keeps up: all of it, in several sends.
    std::string big(4 << 20, 'z');
    std::thread reader([&] { EXPECT_EQ(read_bytes(client, big.size()).size(), big.size()); });
    int saved = yhttp_opt_info;
    yhttp_opt_info = 0;
    EXPECT_EQ(yhttp_send_drain(server, big.data(), big.size()), big.size());
    yhttp_opt_info = saved;
    reader.join();
    // A peer that has gone: the send fails instead of raising SIGPIPE.
    close(client);
    uint64_t result = 1;
    for (int i = 0; i < 10 && result; i++) result = yhttp_send_drain(server, "x", 1);
    EXPECT_EQ(result, 0u);
    close(server);
}

TEST(yhttp_log, line_format_and_switches) {
    int saved_info = yhttp_opt_info, saved_error = yhttp_opt_error;
    yhttp_opt_info = 1;
    testing::internal::CaptureStdout();
    yhttp_log_info("Extra send of %d/%d bytes.\n", 512, 1024);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(std::regex_match(out, std::regex("\033\\[32m\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                 "INFO  Extra send of 512/1024 bytes.\n\033\\[0m")))
        << out;
    struct level_case {
        void (*log)(const char *, ...);
        int *option;
        const char *start;
    };
    // clang-format off
    const level_case levels[] = {
        {yhttp_log_debug, &yhttp_opt_debug, "\033[33m"}, {yhttp_log_info, &yhttp_opt_info, "\033[32m"},
        {yhttp_log_warn, &yhttp_opt_warn, "\033[34m"}, {yhttp_log_error, &yhttp_opt_error, "\033[35m"},
    };
    // clang-format on
    const char *labels[] = {" DEBUG x", " INFO  x", " WARN  x", " ERROR x"};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(labels[i]);
        int saved = *levels[i].option;
        *levels[i].option = 1;
        testing::internal::CaptureStdout();
        levels[i].log("x%s", "");
        fflush(stdout);
        out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind(levels[i].start, 0), 0u) << out;
        EXPECT_NE(out.find(labels[i]), std::string::npos) << out;
        *levels[i].option = 0;
        testing::internal::CaptureStdout();
        levels[i].log("x%s", "");
        fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        *levels[i].option = saved;
    }
    EXPECT_TRUE(std::regex_match(std::string(yhttp_current_timestamp()),
                                 std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")));
    yhttp_opt_info = saved_info;
    yhttp_opt_error = saved_error;
}

TEST(yhttp_serve, a_taken_port_ends_the_process_with_binding_error) {
    int taken = yhttp_listen("127.0.0.1", 0, 4);
    int port = yhttp_bound_port(taken);
    child_result r = run_in_child(
        [port] { yhttp_serve("127.0.0.1", static_cast<uint16_t>(port), 16, 0, 0, answer_and_keep, nullptr); });
    close(taken);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 1);
    EXPECT_NE(r.out.find("Binding error\n"), std::string::npos) << r.out;
}

// After the last connection has been closed by the loop, its number is
// taken by another descriptor; yhttp_close_server must leave that one open.
int reopened = -1;
int answer_and_note_socket(yhttp_request_t *request) {
    reopened = request->socket;
    return answer_and_keep(request);
}
void report_reopened() {
    printf("reopened: %s\n", fcntl(reopened, F_GETFD) == -1 ? "closed" : "open");
    fflush(stdout);
}

TEST(yhttp_serve, close_server_closes_no_descriptor_twice) {
    child_result r = run_in_child([] {
        yhttp_opt_info = 0;
        int listen_fd = yhttp_listen("127.0.0.1", 0, 4);
        int port = yhttp_bound_port(listen_fd);
        std::thread serving([listen_fd] { yhttp_serve_listener(listen_fd, 0, 0, answer_and_note_socket, nullptr); });
        int fd = connect_to(port);
        send_all(fd, "GET / HTTP/1.1\r\n\r\n");
        read_until_close(fd);
        close(fd);
        yhttp_stop_server(listen_fd);
        serving.join();
        int other = open("/dev/null", O_RDONLY);
        dup2(other, reopened);  // the served connection's number, now another file
        close(other);
        atexit(report_reopened);
        yhttp_close_server();
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_NE(r.out.find("Gracefully closed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("reopened: open\n"), std::string::npos) << r.out;
}

TEST(yhttp_serve, close_server_reports_and_exits_with_0) {
    child_result r = run_in_child([] {
        yhttp_sock = yhttp_listen("127.0.0.1", 0, 4);
        yhttp_c = -1;
        yhttp_connections_handled = 3;
        yhttp_close_server();
    });
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    EXPECT_NE(r.out.find("Connections handled: 3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Gracefully closed\n"), std::string::npos) << r.out;
}

TEST(yhttp_listen, ephemeral_ports_and_bad_hosts) {
    int fd = yhttp_listen("127.0.0.1", 0, 4);
    ASSERT_GE(fd, 0);
    EXPECT_GT(yhttp_bound_port(fd), 0);
    close(fd);
    EXPECT_EQ(yhttp_listen("not-an-address", 0, 4), -1);
}

}  // namespace
