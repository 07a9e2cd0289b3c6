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

TEST(yhttp_server_threads, clients_and_a_watcher_beside_the_serving_thread) {
    yhttp_opt_info = 0;
    test_server server(yhttp_default_request_handler);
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
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; t++) {
        clients.emplace_back([&] {
            for (int i = 0; i < 10; i++) {
                const char *body = yhttp_client_get("127.0.0.1", server.port, "/");
                if (body && strcmp(body, "Ok!") == 0) answered.fetch_add(1);
            }
        });
    }
    for (auto &c : clients) c.join();
    done = true;
    watcher.join();
    server.stop();
    EXPECT_EQ(answered.load(), 40);
    EXPECT_EQ(yhttp_connections_handled.load(), start + 40);
    yhttp_opt_info = 1;
}

}  // namespace
