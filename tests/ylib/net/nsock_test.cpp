// The multiplexer with real loopback sockets. Every server scenario runs in a
// forked child (the multiplexer's tables are process-wide), reports through
// a pipe and stops when the test closes its stop pipe (or after an alarm).
// The direct API tests run in this process and release the tables after.

#include "ylib/net/nsock.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/ylib/net/net_test_util.h"
#include "ylib/core/ymalloc.h"

using namespace net_test;

namespace {

// Child-side state of the scenario being served.
int g_report = -1;
int g_upstream_ports[2] = {0, 0};
int g_upstream_count = 0;
int g_relay = 0;
int g_max_fd = 0;

void report_close(int fd) { report(g_report, "close %d", fd); }

// Echo through the data callback: one read, written back.
void echo_data(int fd) {
    char *data = nsock_read(fd, 4096);
    if (!data) return;
    nsock_write_all(fd, data, static_cast<int>(strlen(data)));
    yfree(data);
}

void track_max(int fd) {
    if (fd > g_max_fd) g_max_fd = fd;
}

// Every accepted client gets a connection to each configured upstream.
void connect_upstreams(int fd) {
    std::string line = "connect " + std::to_string(fd);
    for (int i = 0; i < g_upstream_count; ++i) {
        int u = nsock_connect("127.0.0.1", g_upstream_ports[i]);
        if (!u) {
            report(g_report, "upstream failed");
            nsock_close(fd);
            return;
        }
        nsock_add_upstream(fd, u, g_relay);
        line += " " + std::to_string(u);
    }
    report(g_report, "%s", line.c_str());
}

// The common child body: tables of the given capacity, a listener on
// 127.0.0.1, passes until the test asks to stop. Reports "port P fds N".
int serve_passes(int report_fd, int stop_fd, int capacity) {
    g_report = report_fd;
    nsock_init(capacity);
    nsock_listen_address = INADDR_LOOPBACK;
    nsock_listen(0);
    report(report_fd, "port %d fds %d", local_port(nsock_server_fd), open_fd_count());
    while (!stop_requested(stop_fd)) nsock_select(20000);
    return 0;
}

int port_of(child &c) { return listening_port(c); }

// What a multiplexer child serves with: its callbacks, the upstreams each of
// its connections gets (their ports), whether the first upstream's reply is
// relayed, and the capacity of its tables.
struct mux_setup {
    nsock_callback on_connect = nullptr;
    nsock_callback on_data = nullptr;
    nsock_callback on_close = nullptr;
    std::vector<int> upstreams{};  // at most two
    int relay = 0;
    int capacity = nsock_default_capacity;
};

// A multiplexer child serving with setup until it is asked to stop (or
// after `seconds`); *port is where it listens (-1 when it reported none).
child start_mux(const mux_setup &setup, int *port, unsigned seconds = 20) {
    child c = start_child(
        [setup](int r, int s) {
            for (size_t i = 0; i < setup.upstreams.size(); ++i) g_upstream_ports[i] = setup.upstreams[i];
            g_upstream_count = static_cast<int>(setup.upstreams.size());
            g_relay = setup.relay;
            nsock_on_connect = setup.on_connect;
            nsock_on_data = setup.on_data;
            nsock_on_close = setup.on_close;
            return serve_passes(r, s, setup.capacity);
        },
        seconds);
    *port = port_of(c);
    return c;
}

// A client of the multiplexer on port whose one upstream connection is
// accepted on listener; the child's "connect C U" line gives the
// multiplexer's numbers of both.
struct relayed_client {
    int client = -1;       // the test's end towards the multiplexer
    int upstream = -1;     // the test's end of the upstream connection
    int client_fd = -1;    // the multiplexer's number for the client
    int upstream_fd = -1;  // and for its upstream
};

void connect_relayed(child &c, int port, int listener, relayed_client *out) {
    out->client = connect_loopback(port);
    ASSERT_GE(out->client, 0);
    out->upstream = accept_with_timeouts(listener);
    ASSERT_GE(out->upstream, 0);
    ASSERT_EQ(sscanf(next_line(c).c_str(), "connect %d %d", &out->client_fd, &out->upstream_fd), 2);
}

// A loopback connection whose accepted end is registered with the
// multiplexer as a connection: *listener is the listening socket, *peer the
// test's end; returns the registered end, -1 when accepting or registering
// failed.
int registered_connection(int *listener, int *peer) {
    int port = 0;
    *listener = listen_loopback(&port);
    *peer = connect_loopback(port);
    int fd = accept_with_timeouts(*listener);
    if (fd < 0 || nsock_create(fd, nsock_kind_connection) == nullptr) return -1;
    return fd;
}

struct nsock_local : ::testing::Test {
    void TearDown() override {
        for (int fd = 1; fd < nsock_capacity(); ++fd)
            if (nsock_socks[fd] == fd) nsock_close(fd);
        nsock_on_connect = nsock_on_data = nsock_on_close = nullptr;
        nsock_free();
    }
};

}  // namespace

TEST(nsock, echo_mode_returns_what_the_client_sent) {
    int port = free_port();
    ASSERT_GT(port, 0);
    child c = start_child([port](int, int) -> int {
        nsock_listen_address = INADDR_LOOPBACK;
        nsock(port, nullptr, nullptr, nullptr);
    });
    int client = connect_loopback(port, 3000);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(send_all(client, "abc", 3));
    EXPECT_EQ(recv_exact(client, 3), "abc");
    close(client);
    kill(c.pid, SIGKILL);  // nsock() serves for ever
    EXPECT_EQ(finish_child(c), -1);
}

TEST(nsock, relay_reply_reaches_both_upstreams_and_returns_the_first_reply) {
    int p1 = 0, p2 = 0;
    int up1 = listen_loopback(&p1), up2 = listen_loopback(&p2);
    ASSERT_GE(up1, 0);
    ASSERT_GE(up2, 0);
    int port = -1;
    child c = start_mux({.on_connect = connect_upstreams, .upstreams = {p1, p2}, .relay = 1}, &port);
    ASSERT_GT(port, 0);
    int client = connect_loopback(port);
    ASSERT_GE(client, 0);
    int a1 = accept_with_timeouts(up1), a2 = accept_with_timeouts(up2);
    ASSERT_GE(a1, 0);
    ASSERT_GE(a2, 0);
    EXPECT_EQ(next_line(c).rfind("connect ", 0), 0u);

    // The first upstream gets the chunk and is asked for its reply before the
    // second one gets the chunk.
    ASSERT_TRUE(send_all(client, "hello", 5));
    EXPECT_EQ(recv_exact(a1, 5), "hello");
    ASSERT_TRUE(send_all(a1, "reply-1", 7));
    EXPECT_EQ(recv_exact(a2, 5), "hello");
    EXPECT_EQ(recv_exact(client, 7), "reply-1");

    // The second upstream's answer is not relayed (it is read and dropped):
    // the next relay is again the first upstream's.
    ASSERT_TRUE(send_all(a2, "reply-2", 7));
    ASSERT_TRUE(send_all(client, "again", 5));
    EXPECT_EQ(recv_exact(a1, 5), "again");
    ASSERT_TRUE(send_all(a1, "R1", 2));
    EXPECT_EQ(recv_exact(a2, 5), "again");
    EXPECT_EQ(recv_exact(client, 2), "R1");

    // A client that leaves takes its upstream connections with it.
    close(client);
    EXPECT_TRUE(peer_closed(a1));
    EXPECT_TRUE(peer_closed(a2));
    close(a1);
    close(a2);
    close(up1);
    close(up2);
    EXPECT_EQ(finish_child(c), 0);
}

TEST(nsock, client_whose_upstreams_have_gone_is_closed_on_its_next_data) {
    int p1 = 0;
    int up1 = listen_loopback(&p1);
    ASSERT_GE(up1, 0);
    int port = -1;
    child c = start_mux({.on_connect = connect_upstreams, .on_close = report_close, .upstreams = {p1}}, &port);
    ASSERT_GT(port, 0);
    relayed_client r;
    ASSERT_NO_FATAL_FAILURE(connect_relayed(c, port, up1, &r));
    const int client = r.client, a1 = r.upstream, client_fd = r.client_fd, upstream_fd = r.upstream_fd;

    ASSERT_TRUE(send_all(client, "one", 3));
    EXPECT_EQ(recv_exact(a1, 3), "one");

    close(a1);  // the upstream goes away; the multiplexer notices on its own
    EXPECT_EQ(next_line(c), "close " + std::to_string(upstream_fd));

    ASSERT_TRUE(send_all(client, "two", 3));
    EXPECT_EQ(next_line(c), "close " + std::to_string(client_fd));
    EXPECT_TRUE(peer_closed(client));
    close(client);
    close(up1);
    EXPECT_EQ(finish_child(c), 0);
}

TEST(nsock, urgent_data_closes_the_connection) {
    int port = -1;
    child c = start_mux({.on_data = echo_data, .on_close = report_close}, &port);
    ASSERT_GT(port, 0);
    int client = connect_loopback(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(send_all(client, "x", 1));
    EXPECT_EQ(recv_exact(client, 1), "x");
    ASSERT_EQ(send(client, "!", 1, MSG_OOB), 1);
    EXPECT_EQ(next_line(c).rfind("close ", 0), 0u);
    EXPECT_TRUE(peer_closed(client));
    close(client);
    EXPECT_EQ(finish_child(c), 0);
}

// Tables of 16: connections accepted on descriptors 16 and above are closed
// at once, the others are served, and a freed descriptor serves again.
TEST(nsock, descriptors_beyond_the_capacity_are_closed_at_once) {
    int port = -1;
    child c = start_mux({.on_data = echo_data, .capacity = 16}, &port);
    ASSERT_GT(port, 0);
    std::vector<int> served, refused;
    for (int i = 0; i < 24; ++i) {
        int client = connect_loopback(port);
        ASSERT_GE(client, 0);
        ASSERT_TRUE(send_all(client, "p", 1));
        std::string got = recv_exact(client, 1);
        if (got == "p") {
            EXPECT_TRUE(refused.empty()) << "served after a refusal at " << i;
            served.push_back(client);
        } else {
            EXPECT_EQ(got, "");
            refused.push_back(client);
        }
    }
    EXPECT_GE(served.size(), 5u);
    EXPECT_GE(refused.size(), 5u);

    close(served.back());
    served.pop_back();
    bool served_again = false;
    for (int attempt = 0; attempt < 50 && !served_again; ++attempt) {
        int client = connect_loopback(port);
        ASSERT_GE(client, 0);
        if (send_all(client, "q", 1) && recv_exact(client, 1) == "q") {
            served_again = true;
            served.push_back(client);
        } else {
            close(client);
            usleep(10000);  // the close may not have been seen yet
        }
    }
    EXPECT_TRUE(served_again);
    for (int fd : served) close(fd);
    for (int fd : refused) close(fd);
    EXPECT_EQ(finish_child(c), 0);
}

// More than 1024 connections at once: descriptors above FD_SETSIZE are
// waited on and served like the others.
TEST(nsock, serves_more_than_1024_connections) {
    constexpr int clients = 1100;
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (raise_fd_limit(clients + 200) < clients + 200) GTEST_SKIP() << "descriptor limit too low";
    child c = start_child([](int r, int s) {
        nsock_on_data = echo_data;
        nsock_on_connect = track_max;
        int rc = serve_passes(r, s, nsock_default_capacity);
        report(r, "max %d", g_max_fd);
        return rc;
    });
    int port = port_of(c);
    ASSERT_GT(port, 0);
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        int client = connect_loopback(port);
        ASSERT_GE(client, 0) << i;
        fds.push_back(client);
    }
    int echoed = 0;
    for (int fd : fds)
        if (send_all(fd, "z", 1) && recv_exact(fd, 1) == "z") ++echoed;
    EXPECT_EQ(echoed, clients);
    for (int fd : fds) close(fd);
    int status = finish_child(c);
    std::string line = next_line(c);
    EXPECT_EQ(status, 0);
    int max_fd = 0;
    ASSERT_EQ(sscanf(line.c_str(), "max %d", &max_fd), 1) << line;
    EXPECT_GT(max_fd, 1024);
    setrlimit(RLIMIT_NOFILE, &saved);
}

// A wait interrupted by signals goes on waiting: the pass ends with the
// connection that arrives after the signals, not with a failure.
namespace {
int g_connected_fd = 0;
void remember_connect(int fd) { g_connected_fd = fd; }
}  // namespace

TEST_F(nsock_local, interrupted_wait_is_repeated) {
    nsock_init(64);
    int port = 0;
    nsock_server_fd = listen_loopback(&port);
    ASSERT_GT(nsock_server_fd, 0);
    nsock_on_connect = remember_connect;
    g_connected_fd = 0;

    signal_storm storm(5000);  // no SA_RESTART: the wait sees EINTR
    child late = start_late_client(port, 100, 200);
    storm.reset();
    int *list = nsock_select(5000000);
    storm.stop();

    EXPECT_GT(storm.count(), 0);
    EXPECT_NE(list, nullptr);
    EXPECT_GT(g_connected_fd, 0);
    EXPECT_EQ(finish_child(late), 0);
    close(nsock_server_fd);
}

TEST_F(nsock_local, timed_out_pass_returns_null) {
    nsock_init(64);
    int port = 0;
    nsock_server_fd = listen_loopback(&port);
    EXPECT_EQ(nsock_select(1000), nullptr);
    close(nsock_server_fd);
}

TEST_F(nsock_local, read_all_against_a_short_peer_returns_null_and_closes) {
    int listener = -1, peer = -1;
    int fd = registered_connection(&listener, &peer);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(peer, "abcd", 4));
    close(peer);
    EXPECT_EQ(nsock_read_all(fd, 10), nullptr);
    EXPECT_EQ(nsock_get(fd), nullptr);
    EXPECT_FALSE(descriptor_open(fd));
    close(listener);
}

TEST_F(nsock_local, read_and_write_on_a_registered_connection) {
    int listener = -1, peer = -1;
    int fd = registered_connection(&listener, &peer);
    ASSERT_GE(fd, 0);

    EXPECT_EQ(nsock_write_all(fd, "xyz", 0), 0);  // nothing written
    EXPECT_EQ(nsock_write_all(fd, "0123456789", 10), 10);
    EXPECT_EQ(recv_exact(peer, 10), "0123456789");

    ASSERT_TRUE(send_all(peer, "abcdef", 6));
    char *all = nsock_read_all(fd, 6);
    ASSERT_NE(all, nullptr);
    EXPECT_STREQ(all, "abcdef");
    yfree(all);
    ASSERT_TRUE(send_all(peer, "gh", 2));
    char *some = nsock_read(fd, 100);
    ASSERT_NE(some, nullptr);
    EXPECT_STREQ(some, "gh");
    yfree(some);

    close(peer);
    EXPECT_EQ(nsock_read(fd, 100), nullptr);  // end of stream: closed
    EXPECT_EQ(nsock_get(fd), nullptr);
    EXPECT_FALSE(descriptor_open(fd));
    EXPECT_EQ(nsock_write_all(fd, "x", 1), 0);  // no longer registered
    close(listener);
}

TEST_F(nsock_local, write_to_a_vanished_peer_fails_without_a_signal) {
    int listener = -1, peer = -1;
    int fd = registered_connection(&listener, &peer);
    ASSERT_GE(fd, 0);
    linger hard{1, 0};
    setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(peer);  // reset
    std::vector<char> big(1 << 20, 'b');
    int written = 1;
    for (int i = 0; i < 8 && written; ++i) written = nsock_write_all(fd, big.data(), static_cast<int>(big.size()));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(nsock_get(fd), nullptr);
    close(listener);
}

TEST_F(nsock_local, get_of_an_unregistered_descriptor_creates_nothing) {
    nsock_init(64);
    int probe = dup(0);
    ASSERT_GT(probe, 0);
    unsigned int count = nsocks_count;
    bool had_record = probe < static_cast<int>(nsocks_count) && nsocks[probe];
    EXPECT_EQ(nsock_get(probe), nullptr);
    EXPECT_EQ(nsocks_count, count);
    if (!had_record && probe < static_cast<int>(nsocks_count)) {
        EXPECT_EQ(nsocks[probe], nullptr);
    }
    for (int fd : {-5, -1, 0, 63, 64, 100000}) {
        SCOPED_TRACE(fd);
        EXPECT_EQ(nsock_get(fd), nullptr);
        EXPECT_EQ(nsock_get_data(fd), nullptr);
        nsock_set_data(fd, &count);  // ignored outside the tables
        nsock_close(-1);             // nothing happens
    }
    EXPECT_EQ(nsock_get_data(63), &count);  // 63 is inside the tables
    nsock_set_data(63, nullptr);
    close(probe);
}

TEST_F(nsock_local, create_refuses_descriptors_outside_the_tables) {
    nsock_init(64);
    int high = fcntl(0, F_DUPFD, 200);
    ASSERT_GE(high, 200);
    EXPECT_EQ(nsock_create(high, nsock_kind_connection), nullptr);
    EXPECT_EQ(nsock_create(0, nsock_kind_connection), nullptr);
    EXPECT_EQ(nsock_create(-1, nsock_kind_connection), nullptr);
    EXPECT_EQ(nsock_add_upstream(high, high, 1), 0);
    close(high);

    int low = dup(0);
    nsock_t *r = nsock_create(low, 7);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->fd, low);
    EXPECT_EQ(r->kind, 7);
    EXPECT_EQ(r->active, 1);
    EXPECT_EQ(nsock_socks[low], low);
    EXPECT_EQ(nsock_socks[64], -1);
    EXPECT_EQ(nsock_get(low), r);
    nsock_close(low);
    EXPECT_FALSE(descriptor_open(low));
    EXPECT_EQ(r->active, 0);
}

TEST_F(nsock_local, close_releases_upstreams_and_the_record_is_reused_clean) {
    nsock_init(64);
    int a = dup(0), b = dup(0);
    ASSERT_NE(nsock_create(a, nsock_kind_connection), nullptr);
    ASSERT_NE(nsock_create(b, nsock_kind_connection), nullptr);
    EXPECT_EQ(nsock_add_upstream(a, b, 1), 1);
    nsock_t *ra = nsock_get(a);
    EXPECT_EQ(ra->upstream_count, 1u);
    EXPECT_EQ(ra->relay_reply, 1);
    EXPECT_EQ(nsock_get(b)->kind, nsock_kind_upstream);
    nsock_close(a);
    EXPECT_EQ(ra->upstream_count, 0u);
    EXPECT_EQ(ra->upstreams, nullptr);
    EXPECT_EQ(nsock_get(b), nullptr);  // closed with its client
    EXPECT_FALSE(descriptor_open(b));

    int again = dup(0);
    ASSERT_EQ(again, std::min(a, b));  // the lowest number comes back
    nsock_t *r = nsock_create(again, nsock_kind_connection);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->upstream_count, 0u);
    EXPECT_EQ(r->relay_reply, 0);
    nsock_close(again);
}

TEST_F(nsock_local, upstream_cycles_end) {
    nsock_init(64);
    int a = dup(0), b = dup(0);
    ASSERT_NE(nsock_create(a, nsock_kind_connection), nullptr);
    ASSERT_NE(nsock_create(b, nsock_kind_connection), nullptr);
    EXPECT_EQ(nsock_add_upstream(a, b, 0), 1);
    EXPECT_EQ(nsock_add_upstream(b, a, 0), 1);
    nsock_close(a);
    EXPECT_EQ(nsock_get(a), nullptr);
    EXPECT_EQ(nsock_get(b), nullptr);
    EXPECT_FALSE(descriptor_open(a));
    EXPECT_FALSE(descriptor_open(b));
}

TEST_F(nsock_local, connect_registers_and_refuses_nothing_listening) {
    int port = 0;
    int listener = listen_loopback(&port);
    int fd = nsock_connect("127.0.0.1", port);
    ASSERT_GT(fd, 0);
    nsock_t *r = nsock_get(fd);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, nsock_kind_connection);
    EXPECT_EQ(r->active, 1);
    nsock_close(fd);
    close(listener);
    int before = open_fd_count();
    EXPECT_EQ(nsock_connect("127.0.0.1", port), 0);  // nothing listens now
    EXPECT_EQ(open_fd_count(), before);
}

TEST(nsock_death, listen_on_a_taken_port_ends_the_process) {
    int port = 0;
    int taken = listen_loopback(&port);
    ASSERT_GE(taken, 0);
    EXPECT_EXIT(
        {
            nsock_listen_address = INADDR_LOOPBACK;
            nsock_listen(port);
        },
        ::testing::ExitedWithCode(1), "Bind failed: ");
    close(taken);
}

namespace {
int g_close_calls = 0;
void close_again(int fd) {
    ++g_close_calls;
    nsock_close(fd);  // inside its own close: no second callback, no second close
}
}  // namespace

TEST_F(nsock_local, close_callback_runs_once_even_when_it_closes_again) {
    nsock_init(64);
    int a = dup(0);
    ASSERT_NE(nsock_create(a, nsock_kind_connection), nullptr);
    nsock_on_close = close_again;
    g_close_calls = 0;
    nsock_close(a);
    EXPECT_EQ(g_close_calls, 1);
    EXPECT_EQ(nsock_get(a), nullptr);
    EXPECT_FALSE(descriptor_open(a));
    nsock_on_close = nullptr;
}

// A client's upstream closes and the kernel hands its number to the next
// client: the first client's bytes must not reach the new one, the new one's
// bytes must not be relayed back to the first, and closing the first must
// leave the new one alone.
TEST(nsock, upstream_number_taken_by_a_new_client_carries_nothing_across) {
    int up_port = 0;
    int up = listen_loopback(&up_port);
    ASSERT_GE(up, 0);
    int port = -1;
    child c = start_mux(
        {.on_connect = connect_upstreams, .on_close = report_close, .upstreams = {up_port}, .relay = 1}, &port);
    ASSERT_GT(port, 0);
    relayed_client first;
    ASSERT_NO_FATAL_FAILURE(connect_relayed(c, port, up, &first));
    const int a = first.client, a_up = first.upstream, a_fd = first.client_fd, a_up_fd = first.upstream_fd;

    close(a_up);
    EXPECT_EQ(next_line(c), "close " + std::to_string(a_up_fd));
    relayed_client second;
    ASSERT_NO_FATAL_FAILURE(connect_relayed(c, port, up, &second));
    const int b = second.client, b_up = second.upstream, b_fd = second.client_fd;
    ASSERT_EQ(b_fd, a_up_fd) << "the kernel hands out the lowest free number";

    ASSERT_TRUE(send_all(a, "hello-from-A", 12));
    EXPECT_EQ(next_line(c), "close " + std::to_string(a_fd)) << "every upstream of A has gone";
    ASSERT_TRUE(send_all(b, "B-private-data", 14));
    EXPECT_EQ(recv_exact(b_up, 14), "B-private-data");
    ASSERT_TRUE(send_all(b_up, "reply-to-B", 10));
    EXPECT_EQ(recv_exact(b, 10), "reply-to-B");
    EXPECT_EQ(recv_exact(a, 64), "") << "A receives nothing of B's";
    EXPECT_TRUE(peer_closed(a));
    close(a);

    // B lives on with its own upstream.
    ASSERT_TRUE(send_all(b, "again", 5));
    EXPECT_EQ(recv_exact(b_up, 5), "again");
    ASSERT_TRUE(send_all(b_up, "R", 1));
    EXPECT_EQ(recv_exact(b, 1), "R");
    close(b);
    EXPECT_TRUE(peer_closed(b_up));
    close(b_up);
    close(up);
    EXPECT_EQ(finish_child(c), 0);
}

// 200 clients, each with its own upstream whose reply is relayed, exchange
// tagged messages round after round while the upstream server closes
// connections at random. A client that is closed comes back as a new client,
// and the kernel hands it (and its upstream) freed numbers, also numbers that
// were upstreams of clients still open. Every byte must reach only its owner:
// each client gets back exactly its own message (or is closed), and every
// upstream connection carries the messages of one client only.
TEST(nsock, random_upstream_closes_never_mix_clients) {
    constexpr int clients = 200;
    constexpr int rounds = 12;
    constexpr unsigned seed = 20261220;
    if (raise_fd_limit(4 * clients + 200) < 4 * clients + 200) GTEST_SKIP() << "descriptor limit too low";
    child upstream = start_child(
        [](int r, int s) {
            echo_options o;
            o.close_one_in = 5;
            o.seed = seed;
            o.check_owner = true;
            return echo_server(r, s, o);
        },
        60);
    int up_port = port_of(upstream);
    ASSERT_GT(up_port, 0);
    int port = -1;
    child mux = start_mux(
        {.on_connect = connect_upstreams, .on_close = report_close, .upstreams = {up_port}, .relay = 1}, &port, 60);
    ASSERT_GT(port, 0);

    // The multiplexer's view from its report lines: which numbers are open
    // clients, whose upstream each number is, and which closed upstream
    // numbers still stand in the list of an open client.
    std::set<int> open_clients;
    std::map<int, int> client_of;  // upstream number -> its client
    std::map<int, int> gone;       // closed upstream number -> its client, still open
    int reused = 0;
    auto absorb = [&](const std::string &line) {
        int x = -1, u = -1;
        if (sscanf(line.c_str(), "connect %d %d", &x, &u) == 2) {
            reused += gone.count(x) + gone.count(u) > 0;
            gone.erase(x);
            gone.erase(u);
            open_clients.insert(x);
            client_of[u] = x;
        } else if (sscanf(line.c_str(), "close %d", &x) == 1) {
            if (open_clients.erase(x)) {
                std::erase_if(gone, [x](const auto &entry) { return entry.second == x; });
            } else if (auto it = client_of.find(x); it != client_of.end()) {
                if (open_clients.count(it->second)) gone[x] = it->second;
                client_of.erase(it);
            }
        }
    };
    // Reads report lines until `count` new clients have been taken in.
    auto taken_in = [&](int count) {
        while (count > 0) {
            std::string line = next_line(mux);
            if (line.empty()) return false;
            absorb(line);
            count -= line.rfind("connect ", 0) == 0 || line == "upstream failed";
        }
        return true;
    };

    struct peer {
        int fd;
        int id;
        std::string want, got;
    };
    std::vector<peer> peers;
    int next_id = 0;
    auto add_peer = [&](size_t at) {
        peer p{connect_loopback(port), next_id++, "", ""};
        if (at < peers.size()) {
            peers[at] = p;
        } else {
            peers.push_back(p);
        }
        return p.fd >= 0;
    };
    for (int i = 0; i < clients; ++i) ASSERT_TRUE(add_peer(peers.size()));
    ASSERT_TRUE(taken_in(clients));

    int mixed = 0, replaced = 0;
    for (int round = 0; round < rounds && mixed == 0; ++round) {
        std::vector<pollfd> waits;
        for (peer &p : peers) {
            p.want = "c" + std::to_string(p.id) + ":r" + std::to_string(round) + ";";
            p.got.clear();
            if (send_all(p.fd, p.want.data(), p.want.size())) waits.push_back({p.fd, POLLIN, 0});
        }
        size_t pending = waits.size();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        char buffer[256];
        while (pending > 0 && std::chrono::steady_clock::now() < deadline) {
            if (poll(waits.data(), waits.size(), 100) <= 0) continue;
            for (size_t i = 0; i < waits.size(); ++i) {
                if (!waits[i].revents) continue;
                waits[i].revents = 0;
                peer &p = *std::find_if(peers.begin(), peers.end(),
                                        [&](const peer &q) { return q.fd == waits[i].fd; });
                ssize_t k = recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (k > 0) p.got.append(buffer, static_cast<size_t>(k));
                if (k == 0 || (k < 0 && errno != EAGAIN) || p.got.size() >= p.want.size()) {
                    waits[i].fd = -1;
                    --pending;
                }
            }
        }
        int fresh = 0;
        for (size_t i = 0; i < peers.size(); ++i) {
            peer &p = peers[i];
            if (p.got != p.want.substr(0, p.got.size()) || p.got.size() > p.want.size()) {
                if (++mixed <= 5) ADD_FAILURE() << "client " << p.id << " sent " << p.want << " got " << p.got;
            }
            if (p.got != p.want) {  // closed (its upstream has gone): a new client takes its place
                close(p.fd);
                ASSERT_TRUE(add_peer(i));
                ++fresh;
            }
        }
        replaced += fresh;
        ASSERT_TRUE(taken_in(fresh)) << "round " << round;
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_GT(replaced, 0);
    EXPECT_GT(reused, 0) << "no closed upstream number was handed out again while its client was open";
    for (peer &p : peers) close(p.fd);
    EXPECT_EQ(finish_child(mux), 0);
    EXPECT_EQ(finish_child(upstream), 0);
    int foreign = -1, closed = 0;
    std::string line = next_line(upstream);
    ASSERT_EQ(sscanf(line.c_str(), "foreign %d closed %d", &foreign, &closed), 2) << line;
    EXPECT_EQ(foreign, 0) << "upstream connections carried another client's messages";
    EXPECT_GT(closed, 0);
    std::printf("random upstream closes: %d clients replaced, %d numbers reused while stale\n", replaced, reused);
}

// Out of descriptors: the multiplexer keeps serving what it holds, is back
// to its baseline soon after the clients leave and says so rarely.
TEST(nsock, out_of_descriptors_recovers_and_reports_rarely) {
    stderr_file err;
    child c = start_child([&err](int r, int s) {
        err.redirect();
        lower_fd_limit(32);
        nsock_on_data = echo_data;
        return serve_passes(r, s, nsock_default_capacity);
    });
    check_descriptor_shortage(c, err, 60);
}

// A client that sends and never reads: writes to it give up after the send
// timeout and it is closed; the others are served meanwhile.
TEST(nsock, a_client_that_never_reads_is_closed_and_holds_no_one_up) {
    int port = -1;
    child c = start_mux({.on_data = echo_data}, &port);
    ASSERT_GT(port, 0);
    check_non_reader(port);
    EXPECT_EQ(finish_child(c), 0);
}

// An upstream that never answers: the relay gives up after the reply
// timeout and closes that client (and its upstream); the others are served.
TEST(nsock, an_upstream_that_never_answers_closes_only_its_client) {
    child up = start_child([](int r, int s) {
        echo_options o;
        o.mute_prefix = "mute";
        return echo_server(r, s, o);
    });
    int up_port = port_of(up);
    ASSERT_GT(up_port, 0);
    int port = -1;
    child c = start_mux({.on_connect = connect_upstreams, .upstreams = {up_port}, .relay = 1}, &port);
    ASSERT_GT(port, 0);
    int silent = connect_loopback(port);
    ASSERT_GE(silent, 0);
    EXPECT_EQ(next_line(c).rfind("connect ", 0), 0u);
    ASSERT_TRUE(send_all(silent, "mute", 4));
    EXPECT_EQ(echoed_within(port, 50, 1000), 50);
    EXPECT_EQ(recv_exact(silent, 64), "");
    EXPECT_TRUE(peer_closed(silent));
    close(silent);
    EXPECT_EQ(finish_child(c), 0);
    EXPECT_EQ(finish_child(up), 0);
}
