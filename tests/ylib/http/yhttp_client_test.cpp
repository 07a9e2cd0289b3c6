/*
 * Runs the HTTP client against servers started inside the test process, on ports chosen at run
 * time. The handlers at the top decide what a server answers, and one of them records the request
 * so that a test can compare what the client sent. Other tests meet a port where nobody listens
 * and a server that stops answering halfway. Several tests also compare heap use or open
 * descriptors before and after. The attempt limit, the timeout and the info switch are
 * process-wide, so a test that changes one sets it back.
 */
#include "ylib/http/yhttp_client.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/ylib/http/yhttp_test_support.h"
#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"
#include "ylib/http/yhttp_handlers.h"
#include "ylib/http/yhttp_server.h"

namespace {

using namespace yhttp_test;

// Guards seen_head, which the handler writes while serving and a test reads afterwards.
std::mutex seen_lock;
std::string seen_head;
std::atomic<int> answers{0};

int record_and_answer(yhttp_request_t *request) {
    {
        std::lock_guard<std::mutex> guard(seen_lock);
        seen_head = request->raw;
    }
    answers.fetch_add(1);
    // The 404 handler runs only if the root handler returns 0. The path / is thus answered with
    // Ok! and any path the root handler declines with a 404.
    return yhttp_root_request_handler(request) || yhttp_error_404_handler(request);
}

int answer_without_empty_line(yhttp_request_t *request) {
    // The length passed is 0, yet the test using this handler expects the full text to arrive.
    yhttp_send_drain(request->socket, "just some text", 0);
    return 1;
}

// The body is 2 << 20 = 2097152 bytes, and the head comes on top of that.
int answer_two_mebibytes(yhttp_request_t *request) {
    std::string body(2 << 20, 'm');
    std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    yhttp_send_drain(request->socket, response.data(), response.size());
    return 1;
}

int open_descriptors() { return ytest::open_fd_count(); }

TEST(yhttp_client, get_returns_the_body_and_sends_the_fixed_head) {
    test_server server(record_and_answer);
    const char *body = yhttp_client_get("127.0.0.1", server.port, "/");
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "Ok!");
    std::lock_guard<std::mutex> guard(seen_lock);
    // The complete head is compared, so the order of the fields matters too. Host is a fixed text
    // and does not follow the address or port of the connection.
    EXPECT_EQ(seen_head, "GET / HTTP/1.1\r\nHost: localhost:8000\r\nConnection: close\r\nAccept: */*\r\n"
                         "User-Agent: yhttp-client/1.0\r\nAccept-Language: en-US,en;q=0.5\r\n"
                         "Accept-Encoding: gzip, deflate\r\n\r\n");
}

TEST(yhttp_client, a_response_without_empty_line_is_returned_whole) {
    test_server server(answer_without_empty_line);
    const char *body = yhttp_client_get("127.0.0.1", server.port, "/");
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "just some text");
}

TEST(yhttp_client, records_execute_reset_and_execute_again) {
    // Created before the server, so that blocks taken by the server and by the client both fall
    // within the guarded span.
    ytest::heap_guard objects;
    test_server server(record_and_answer);
    yhttp_client_request_t *request = yhttp_create_request("127.0.0.1", server.port, "/missing");
    ASSERT_NE(request, nullptr);
    EXPECT_STREQ(request->host, "127.0.0.1");
    EXPECT_STREQ(request->path, "/missing");
    EXPECT_EQ(request->answered, 0);
    EXPECT_EQ(request->response, nullptr);
    std::string not_found = "HTTP/1.1 404 Document not found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    // The second round shows that a reset record can be executed again with the same result. The
    // returned count covers the whole response, head included.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(yhttp_execute_request(request), static_cast<int>(not_found.size()));
        ASSERT_NE(request->response, nullptr);
        EXPECT_EQ(request->response, not_found);
        yhttp_reset_request(request);
        EXPECT_EQ(request->response, nullptr);
        EXPECT_EQ(request->answered, 0);
    }
    yhttp_free_client_request(request);
    // The server has to stop before the heap is checked, or a connection still being wound up
    // could hold blocks.
    server.stop();
    objects.check();
}

TEST(yhttp_client, a_full_receive_keeps_its_terminator) {
    yhttp_opt_info = 0;  // no "Extra send" lines
    test_server server(answer_two_mebibytes);
    yhttp_client_request_t *request = yhttp_create_request("127.0.0.1", server.port, "/");
    int received = yhttp_execute_request(request);
    ASSERT_GT(received, 0);
    // One byte of the response buffer is kept for the terminator. The data contains no zero byte,
    // so strlen equals the received count only if the terminator stands right behind the last
    // byte.
    EXPECT_LE(received, yhttp_client_response_size - 1);
    EXPECT_EQ(strlen(request->response), static_cast<size_t>(received));
    yhttp_free_client_request(request);
    server.stop();
    yhttp_opt_info = 1;
}

TEST(yhttp_client, a_path_that_does_not_fit_the_head_is_refused) {
    // A path of 3896 characters still leaves room for the other head fields within 4096 bytes. One
    // of 4096 characters fills that space alone, so both the record and the direct form return
    // null.
    std::string fits(4096 - 200, 'p');
    std::string too_long(4096, 'p');
    yhttp_client_request_t *ok = yhttp_create_request("127.0.0.1", 1, fits.c_str());
    ASSERT_NE(ok, nullptr);
    EXPECT_LT(strlen(ok->request), 4096u);
    yhttp_free_client_request(ok);
    EXPECT_EQ(yhttp_create_request("127.0.0.1", 1, too_long.c_str()), nullptr);
    EXPECT_EQ(yhttp_client_get("127.0.0.1", 1, too_long.c_str()), nullptr);
}

TEST(yhttp_client, nothing_listening_gives_null_after_the_retries) {
    int port = free_port();
    int descriptors = open_descriptors();
    // The literal here is the value written back below. If the default changes, this check fails
    // instead of the test silently leaving another limit behind.
    EXPECT_EQ(_yhttp_client_attempts, 100000);
    _yhttp_client_attempts = 2000;  // the same path, in a fraction of the time
    testing::internal::CaptureStderr();
    EXPECT_EQ(yhttp_client_get("127.0.0.1", port, "/"), nullptr);
    _yhttp_client_attempts = 100000;
    std::string err = testing::internal::GetCapturedStderr();
    // The message is compared letter for letter, with the spelling the client prints, and it must
    // appear once for the whole run of attempts, not once per attempt.
    EXPECT_EQ(err, "Maxium reconnects exceeded for 127.0.0.1:" + std::to_string(port) + "\n");
    // A socket left open by each failed attempt would show up here as about 2000 extra
    // descriptors.
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_TRUE(yhttp_c_mutex_initialized);
}

TEST(yhttp_client, bench_runs_every_exchange) {
    ytest::heap_guard objects;
    test_server server(record_and_answer);
    answers = 0;
    int connections = yhttp_connections_handled.load();
    // The second argument is the total number of requests, shared among the connections: 3 and 7
    // give 7 answers, not 21. The two calls after it, with a zero in either place, add none.
    yhttp_client_bench(3, 7, "127.0.0.1", server.port, "/");
    yhttp_client_bench(0, 7, "127.0.0.1", server.port, "/");
    yhttp_client_bench(3, 0, "127.0.0.1", server.port, "/");
    server.stop();
    EXPECT_EQ(answers.load(), 7);
    // Every request uses a connection of its own, so the handled count rises by the same 7. The
    // counter is process-wide, hence the difference.
    EXPECT_EQ(yhttp_connections_handled.load(), connections + 7);
    objects.check();
}

TEST(yhttp_client, get_from_several_threads) {
    test_server server(record_and_answer);
    // Four threads with five requests each make 20 successes.
    EXPECT_EQ(concurrent_gets_ok(server.port, 4, 5), 20);
}

// A server that takes connections and then stalls: silent, or after half a
// response. It gives up by itself after 10 s, so a client without a bound
// still ends (and fails the timing).
struct stalling_server {
    // Members are initialised in the order they are declared, so listen_fd must stay above port,
    // which is read from it.
    int listen_fd = yhttp_listen("127.0.0.1", 0, 16);
    int port = yhttp_bound_port(listen_fd);
    int stop_pipe[2] = {-1, -1};
    std::thread thread;

    explicit stalling_server(std::string half) {
        EXPECT_EQ(pipe(stop_pipe), 0);
        // Started in the constructor body, after the pipe exists, because the thread polls
        // stop_pipe from its first round.
        thread = std::thread([this, half] {
            std::vector<int> taken;
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < until) {
                pollfd p[2] = {{listen_fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
                // Poll waits at most 100 ms, so the ten-second limit is looked at regularly even
                // if nothing happens. After a timeout both revents fields are 0 and the next line
                // starts another round.
                if (poll(p, 2, 100) > 0 && p[1].revents) break;
                if (!(p[0].revents & POLLIN)) continue;
                int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) continue;
                // The descriptor is kept open on purpose. Closing it would give the client an end
                // of file instead of the silence this server is meant to show.
                taken.push_back(fd);
                if (!half.empty()) {
                    read_bytes(fd, 1, 1000);  // the request is there
                    send_all(fd, half);
                }
            }
            // Refuse further connections, so that a client that retries
            // ends too.
            shutdown(listen_fd, SHUT_RDWR);
            for (int fd : taken) close(fd);
        });
    }
    ~stalling_server() {
        (void)!write(stop_pipe[1], "x", 1);
        // The byte written above ends the loop. The join must come before the closes, as the
        // thread uses the pipe and the listening socket until it returns.
        thread.join();
        close(stop_pipe[0]);
        close(stop_pipe[1]);
        close(listen_fd);
    }
};

TEST(yhttp_client, a_stalling_server_fails_the_exchange_within_the_bound) {
    int saved = yhttp_client_timeout_ms;
    EXPECT_EQ(saved, 5000);
    yhttp_client_timeout_ms = 300;
    const std::string half = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf";
    struct stall_case {
        const char *name;
        std::string half;
        int want;
        const char *body;
    };
    // The third field is the byte count expected from yhttp_execute_request, the fourth the body
    // expected from yhttp_client_get. In the second case the head promises 100 bytes but 4 arrive,
    // and the client hands back what it has once the wait is over.
    const stall_case cases[] = {
        {"silent", "", 0, nullptr},
        {"half a response", half, static_cast<int>(half.size()), "half"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the server exists and compared after its scope has ended, so the server's
        // own descriptors cancel out.
        int descriptors = open_descriptors();
        {
            stalling_server server(c.half);
            yhttp_client_request_t *request = yhttp_create_request("127.0.0.1", server.port, "/");
            auto start = std::chrono::steady_clock::now();
            int received = yhttp_execute_request(request);
            if (c.want == 0) {
                // A silent server may be reported as 0 or as a negative value, and both count as
                // failure here.
                EXPECT_LE(received, 0);
                EXPECT_EQ(request->response, nullptr);
            } else {
                EXPECT_EQ(received, c.want);
                // A std::string must not be built from a null pointer, so a missing response
                // becomes an empty string and fails the comparison normally.
                EXPECT_EQ(std::string(request->response ? request->response : ""), c.half);
            }
            yhttp_free_client_request(request);
            // The retrying form gives up on a silent server at once.
            testing::internal::CaptureStderr();
            const char *body = yhttp_client_get("127.0.0.1", server.port, "/");
            std::string err = testing::internal::GetCapturedStderr();
            auto took = std::chrono::steady_clock::now() - start;
            if (c.body) {
                EXPECT_STREQ(body, c.body);
            } else {
                EXPECT_EQ(body, nullptr);
                EXPECT_NE(err.find("Maxium reconnects exceeded for 127.0.0.1:"), std::string::npos) << err;
            }
            // The time covers both exchanges. Two waits of 300 ms are about 600 ms, while a client
            // that ignored the setting would need the default of 5000 ms or run until the server
            // gives up after 10 s.
            EXPECT_LT(took, std::chrono::milliseconds(3000));
        }
        EXPECT_EQ(open_descriptors(), descriptors);  // the client closed its sockets
    }
    yhttp_client_timeout_ms = saved;
}

}  // namespace
