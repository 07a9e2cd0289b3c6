// The generator's routes served by the toolkit's event server over a real
// loopback socket (status_server_serve_listener, no worker threads), and the
// warning for a status server listening beyond loopback.
//
// The routes' table: each monitoring handler answers its own path (exactly,
// or followed by a query) and leaves every other path to the next handler
// without sending a byte; the dashboard is sent whole with its type.

#include "generator/web/routes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "generator/web/dashboard.h"
#include "tests/ylib/http/yhttp_test_support.h"
#include "ylib/http/yhttp_server.h"

namespace {

using namespace yhttp_test;

run_statistics statistics{};
int listen_fd = -1;
int port = 0;
std::thread server;

std::string exchange(const std::string &request) { return answer_to(port, request); }

class routes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        strcpy(statistics.start, "2024-05-01 12:00:00");
        listen_fd = yhttp_listen("127.0.0.1", 0, 128);
        ASSERT_GE(listen_fd, 0);
        port = yhttp_bound_port(listen_fd);
        server = std::thread([] { status_server_serve_listener(listen_fd, &statistics, status_server_logging_off); });
    }
    static void TearDownTestSuite() {
        yhttp_stop_server(listen_fd);
        server.join();
        close(listen_fd);
    }
};

TEST_F(routes, the_status_chain_answers_its_paths) {
    EXPECT_EQ(exchange("GET /empty HTTP/1.1\r\n\r\n").compare(0, 15, "HTTP/1.1 200 OK"), 0);
    EXPECT_EQ(exchange("GET /nothing-here HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 404 Document not found\r\nContent-Length:3\r\nConnection:close\r\n\r\n404");
}

TEST_F(routes, the_dashboard_is_one_self_contained_page) {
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

// Listening beyond loopback is said once, with the folder whose files are
// then served to the network; loopback addresses say nothing.
TEST(routes_exposure, a_warning_for_every_address_but_loopback) {
    struct exposure_case {
        const char *host;
        bool warned;
    };
    const exposure_case cases[] = {
        {"127.0.0.1", false},   {"127.255.0.9", false}, {"0.0.0.0", true},
        {"192.168.1.20", true}, {"128.0.0.1", true},    {"10.0.0.1", true},
    };
    char folder[4096];
    ASSERT_NE(getcwd(folder, sizeof folder), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        char *text = nullptr;
        size_t size = 0;
        FILE *out = open_memstream(&text, &size);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(status_server_warn_exposure(out, "sudoku-generator", c.host), c.warned);
        fclose(out);
        std::string written(text, size);
        free(text);
        if (!c.warned) {
            EXPECT_EQ(written, "");
            continue;
        }
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
        EXPECT_EQ(written.rfind("sudoku-generator: warning: ", 0), 0u) << written;
        EXPECT_NE(written.find(c.host), std::string::npos) << written;
        EXPECT_NE(written.find(folder), std::string::npos) << written;
        EXPECT_NE(written.find("served to the network"), std::string::npos) << written;
    }
}

}  // namespace

namespace {

using handler = int (*)(yhttp_request_t *);

// Runs handler on a request for path over a socket pair; returns what it
// answered (1 or 0) and the bytes it sent in *sent.
int handle(handler h, const char *path, std::string *sent) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return -1;
    yhttp_request_t request{};
    request.socket = pair[0];
    request.path = const_cast<char *>(path);
    request.keep_alive = 0;
    int answered = h(&request);
    close(pair[0]);
    sent->clear();
    char buffer[65536];
    ssize_t n;
    while ((n = read(pair[1], buffer, sizeof buffer)) > 0) sent->append(buffer, static_cast<size_t>(n));
    close(pair[1]);
    return answered;
}

TEST(routes_table, monitoring_handlers_leave_other_paths_alone) {
    struct route_case {
        const char *name;
        handler h;
    };
    const route_case handlers[] = {
        {"metrics", request_handler_metrics},       {"api_status", request_handler_api_status},
        {"api_workers", request_handler_api_workers}, {"api_bests", request_handler_api_bests},
        {"dashboard", request_handler_dashboard},
    };
    // Paths none of them owns: near misses of every monitoring path.
    const char *others[] = {"/", "/empty", "/json/statistics", "/metric", "/metricsx", "/metrics/",
                            "/api", "/api/", "/api/statusx", "/api/worker", "/api/bests/1",
                            "/dashboards", "/Dashboard", "/x?/metrics"};
    for (const auto &h : handlers) {
        for (const char *path : others) {
            SCOPED_TRACE(std::string(h.name) + " " + path);
            std::string sent;
            EXPECT_EQ(handle(h.h, path, &sent), 0);
            EXPECT_EQ(sent, "");
        }
    }
}

TEST(routes_table, the_dashboard_answers_its_path_and_its_path_with_a_query) {
    for (const char *path : {"/dashboard", "/dashboard?refresh=1"}) {
        SCOPED_TRACE(path);
        std::string sent;
        ASSERT_EQ(handle(request_handler_dashboard, path, &sent), 1);
        size_t end = sent.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << sent.substr(0, 200);
        std::string head = sent.substr(0, end + 4), body = sent.substr(end + 4);
        EXPECT_EQ(head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("Content-Length: " + std::to_string(dashboard_page_length) + "\r\n"), std::string::npos)
            << head;
        EXPECT_NE(head.find("Cache-Control: no-store\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
        EXPECT_EQ(body, std::string(dashboard_page, dashboard_page_length));
    }
}

}  // namespace
