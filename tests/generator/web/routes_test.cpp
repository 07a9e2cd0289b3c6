// The routes' table: each monitoring handler answers its own path (exactly,
// or followed by a query) and leaves every other path to the next handler
// without sending a byte; the dashboard is sent whole with its type.

#include "generator/web/routes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "generator/web/dashboard.h"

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

TEST(routes, monitoring_handlers_leave_other_paths_alone) {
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

TEST(routes, the_dashboard_answers_its_path_and_its_path_with_a_query) {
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
