// Under ThreadSanitizer: a real run with four workers while four clients at
// once ask for every status and monitoring document for three seconds. The
// four status endpoints share static buffers, the monitoring handlers do not;
// every answer must be whole (its length as announced) and race-free.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ylib/http/yhttp_event_server.h"
#include "tests/generator/live_run.h"

namespace {

constexpr const char *paths[] = {"/",           "/json/processes", "/json/statistics", "/empty",    "/metrics",
                                 "/api/status", "/api/workers",    "/api/bests",       "/dashboard"};

bool whole(const live::answer &a) {
    if (a.head.compare(0, 15, "HTTP/1.1 200 OK") != 0) return false;
    size_t at = a.head.find("Content-Length:");
    if (at == std::string::npos) return false;
    return strtoul(a.head.c_str() + at + 15, nullptr, 10) == a.body.size();
}

TEST(routes_tsan, four_clients_at_once_during_a_run) {
    live::run run;
    run.start(4, 100, 400, nullptr);
    std::atomic<int> answers{0}, broken{0};
    std::atomic<bool> going{true};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; c++)
        clients.emplace_back([&, c] {
            for (int i = c; going; i++) {
                live::answer a = live::get(run.port, paths[i % std::size(paths)]);
                if (whole(a))
                    answers++;
                else
                    broken++;
            }
        });
    sleep(3);
    going = false;
    for (auto &t : clients) t.join();
    run.stop();
    EXPECT_GT(answers.load(), 40);
    EXPECT_EQ(broken.load(), 0);
    EXPECT_LE(yhttp_event_server_stats.open_most.load(), yhttp_event_server_max_connections);
}

}  // namespace
