// Bounded load through the multiplexer: 500 loopback clients connected at
// once each send 1 KB, which the multiplexer forwards to one upstream echo
// server (one upstream connection per client, reply relayed) and brings back.
// Checks: every byte comes back intact, every connection is closed after, and
// the multiplexer's process holds the same descriptors before and after.
// Prints connections per second and bytes per second (not asserted).

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/ylib/net/net_test_util.h"
#include "ylib/net/nsock.h"

using namespace net_test;

namespace {

constexpr int clients = 500;
constexpr size_t payload = 1024;

// The callbacks receive just a descriptor, so the port and the tallies live in globals. They
// change in the forked multiplexer child, so the parent's copies stay 0 and the totals travel back
// through the report pipe.
int g_upstream_port = 0;
int g_accepted = 0;
int g_closed = 0;

// Pairs each accepted client with its own upstream connection. The count goes up before the
// connect, so a client that is dropped because nsock_connect returned 0 still counts as accepted.
void attach_upstream(int fd) {
    ++g_accepted;
    int u = nsock_connect("127.0.0.1", g_upstream_port);
    if (!u) {
        nsock_close(fd);
        return;
    }
    nsock_add_upstream(fd, u, 1);
}

// The kind test keeps closes of other kinds of entry out of the tally, so it can be compared with
// the number of accepted clients.
void count_close(int fd) {
    nsock_t *r = nsock_get(fd);
    if (r && r->kind == nsock_kind_connection) ++g_closed;
}

// An entry counts as registered when its slot holds its own index; slot 0 is skipped.
int registered_count() {
    int n = 0;
    for (int fd = 1; fd < nsock_capacity(); ++fd) n += nsock_socks[fd] == fd;
    return n;
}

// The multiplexer: serves until asked to stop, then until every connection
// it holds has gone (at most 10 s more), and reports its descriptor counts.
int multiplexer(int report_fd, int stop_fd, int upstream_port) {
    g_upstream_port = upstream_port;
    // Taken before nsock_init, and its counterpart after nsock_free, so that whatever the
    // multiplexer opens in between must be gone for the two to match.
    int before = open_fd_count();
    nsock_init(nsock_default_capacity);
    nsock_listen_address = INADDR_LOOPBACK;
    nsock_listen(0);
    report(report_fd, "port %d", local_port(nsock_server_fd));
    nsock_on_connect = attach_upstream;
    nsock_on_close = count_close;
    while (!stop_requested(stop_fd)) nsock_select(20000);
    // 500 rounds of 20 ms make up the 10 s; a round that returns early shortens that bound.
    for (int i = 0; i < 500 && registered_count() > 0; ++i) nsock_select(20000);
    int left = registered_count();
    close(nsock_server_fd);
    nsock_free();
    int after = open_fd_count();
    report(report_fd, "fds %d %d accepted %d closed %d left %d", before, after, g_accepted, g_closed, left);
    return 0;
}

// "port 41234" gives 41234; a line without the prefix gives -1, which the callers' ASSERT_GT turns
// into a failure.
int port_of(child &c) {
    std::string line = next_line(c);
    return line.rfind("port ", 0) == 0 ? std::stoi(line.substr(5)) : -1;
}

}  // namespace

TEST(nsock_load, five_hundred_clients_through_one_upstream) {
    // 4 * 500 + 200 = 2200 descriptors. This must precede start_child, because forked children
    // inherit the limit and the multiplexer needs two descriptors per client.
    if (raise_fd_limit(4 * clients + 200) < 4 * clients + 200) GTEST_SKIP() << "descriptor limit too low";
    int parent_before = open_fd_count();

    child upstream = start_child([](int r, int s) { return echo_server(r, s, echo_options{}); }, 60);
    int upstream_port = port_of(upstream);
    ASSERT_GT(upstream_port, 0);
    child mux = start_child([upstream_port](int r, int s) { return multiplexer(r, s, upstream_port); }, 60);
    int port = port_of(mux);
    ASSERT_GT(port, 0);

    std::vector<std::string> sent(clients), got(clients);
    for (int i = 0; i < clients; ++i) {
        sent[i].resize(payload);
        // Neighbouring clients get different bytes, so mixed-up replies show: client 0 starts 0,
        // 7, 14 and client 1 starts 131, 138, 145.
        for (size_t j = 0; j < payload; ++j) sent[i][j] = static_cast<char>((i * 131 + j * 7) % 251);
    }

    auto t0 = std::chrono::steady_clock::now();
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        int fd = connect_loopback(port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    auto t_connected = std::chrono::steady_clock::now();
    for (int i = 0; i < clients; ++i) ASSERT_TRUE(send_all(fds[i], sent[i].data(), payload)) << i;

    std::vector<pollfd> waits(clients);
    for (int i = 0; i < clients; ++i) waits[i] = {fds[i], POLLIN, 0};
    int complete = 0;
    // Measured from t0, so time spent connecting uses up part of the 30 s.
    auto deadline = t0 + std::chrono::seconds(30);
    char buffer[4096];
    while (complete < clients && std::chrono::steady_clock::now() < deadline) {
        if (poll(waits.data(), waits.size(), 1000) <= 0) continue;
        for (int i = 0; i < clients; ++i) {
            if (!waits[i].revents) continue;
            waits[i].revents = 0;
            ssize_t n = recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) {
                // poll ignores negative descriptors, so the entry can stay and waits[i] keeps
                // matching fds[i].
                waits[i].fd = -1;  // closed early: counted as incomplete
                continue;
            }
            got[i].append(buffer, static_cast<size_t>(n));
            // A reply may arrive in pieces, say 600 and then 424 bytes, and is complete only at
            // 1024.
            if (got[i].size() >= payload) {
                waits[i].fd = -1;
                ++complete;
            }
        }
    }
    auto t1 = std::chrono::steady_clock::now();
    int intact = 0;
    // Completion looked at length alone; this compares the content.
    for (int i = 0; i < clients; ++i) intact += got[i] == sent[i];
    EXPECT_EQ(complete, clients);
    EXPECT_EQ(intact, clients);

    for (int fd : fds) close(fd);
    // The clients are closed first so the multiplexer can drain; 15000 ms outlasts its 10 s drain
    // limit.
    EXPECT_EQ(finish_child(mux, 15000), 0);
    std::string line = next_line(mux);
    int before = -1, after = -2, accepted = 0, closed = 0, left = -1;
    ASSERT_EQ(sscanf(line.c_str(), "fds %d %d accepted %d closed %d left %d", &before, &after, &accepted, &closed,
                     &left),
              5)
        << line;
    EXPECT_EQ(after, before) << "descriptors leaked by the multiplexer";
    EXPECT_EQ(accepted, clients);
    EXPECT_EQ(closed, clients);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(finish_child(upstream), 0);
    EXPECT_EQ(open_fd_count(), parent_before);

    double all = std::chrono::duration<double>(t1 - t0).count();
    double connecting = std::chrono::duration<double>(t_connected - t0).count();
    double traffic = std::chrono::duration<double>(t1 - t_connected).count();
    std::printf("nsock load: %d clients x %zu bytes, %.1f ms in all (%.1f ms connecting, %.1f ms traffic)\n",
                clients, payload, all * 1e3, connecting * 1e3, traffic * 1e3);
    // The factor 4 counts each byte on its four hops: in from the client, out to the upstream,
    // back in, and out to the client.
    std::printf("nsock load: %.0f connections/s, %.0f payload bytes/s round trip (%.0f bytes/s through the "
                "multiplexer, both directions and both sides)\n",
                clients / all, clients * payload / all, 4.0 * clients * payload / all);
}
