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
// 127.0.0.1, passes until the test asks to stop.
int serve_passes(int report_fd, int stop_fd, int capacity) {
    g_report = report_fd;
    nsock_init(capacity);
    nsock_listen_address = INADDR_LOOPBACK;
    nsock_listen(0);
    report(report_fd, "port %d", local_port(nsock_server_fd));
    while (!stop_requested(stop_fd)) nsock_select(20000);
    return 0;
}

int port_of(child &c) {
    std::string line = next_line(c);
    if (line.rfind("port ", 0) != 0) return -1;
    return std::stoi(line.substr(5));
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
    child c = start_child([p1, p2](int r, int s) {
        g_upstream_ports[0] = p1;
        g_upstream_ports[1] = p2;
        g_upstream_count = 2;
        g_relay = 1;
        nsock_on_connect = connect_upstreams;
        return serve_passes(r, s, nsock_default_capacity);
    });
    int port = port_of(c);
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
    child c = start_child([p1](int r, int s) {
        g_upstream_ports[0] = p1;
        g_upstream_count = 1;
        g_relay = 0;
        nsock_on_connect = connect_upstreams;
        nsock_on_close = report_close;
        return serve_passes(r, s, nsock_default_capacity);
    });
    int port = port_of(c);
    ASSERT_GT(port, 0);
    int client = connect_loopback(port);
    ASSERT_GE(client, 0);
    int a1 = accept_with_timeouts(up1);
    ASSERT_GE(a1, 0);
    int client_fd = -1, upstream_fd = -1;
    ASSERT_EQ(sscanf(next_line(c).c_str(), "connect %d %d", &client_fd, &upstream_fd), 2);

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
    child c = start_child([](int r, int s) {
        nsock_on_data = echo_data;
        nsock_on_close = report_close;
        return serve_passes(r, s, nsock_default_capacity);
    });
    int port = port_of(c);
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
    child c = start_child([](int r, int s) {
        nsock_on_data = echo_data;
        return serve_passes(r, s, 16);
    });
    int port = port_of(c);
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
volatile sig_atomic_t g_alarms = 0;
void count_alarm(int) { g_alarms = g_alarms + 1; }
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

    struct sigaction action {};
    action.sa_handler = count_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the wait sees EINTR
    struct sigaction old {};
    sigaction(SIGALRM, &action, &old);
    itimerval every_5ms{{0, 5000}, {0, 5000}};
    setitimer(ITIMER_REAL, &every_5ms, nullptr);

    child late = start_child([port](int, int) {
        usleep(100000);
        int fd = connect_loopback(port);
        if (fd < 0) return 1;
        usleep(200000);
        close(fd);
        return 0;
    });
    g_alarms = 0;
    int *list = nsock_select(5000000);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);

    EXPECT_GT(g_alarms, 0);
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
    int port = 0;
    int listener = listen_loopback(&port);
    int peer = connect_loopback(port);
    int fd = accept_with_timeouts(listener);
    ASSERT_GE(fd, 0);
    ASSERT_NE(nsock_create(fd, nsock_kind_connection), nullptr);
    ASSERT_TRUE(send_all(peer, "abcd", 4));
    close(peer);
    EXPECT_EQ(nsock_read_all(fd, 10), nullptr);
    EXPECT_EQ(nsock_get(fd), nullptr);
    EXPECT_FALSE(descriptor_open(fd));
    close(listener);
}

TEST_F(nsock_local, read_and_write_on_a_registered_connection) {
    int port = 0;
    int listener = listen_loopback(&port);
    int peer = connect_loopback(port);
    int fd = accept_with_timeouts(listener);
    ASSERT_NE(nsock_create(fd, nsock_kind_connection), nullptr);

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
    int port = 0;
    int listener = listen_loopback(&port);
    int peer = connect_loopback(port);
    int fd = accept_with_timeouts(listener);
    ASSERT_NE(nsock_create(fd, nsock_kind_connection), nullptr);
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
