// The select-based server with real loopback sockets, driven from the test
// thread: a blocking connect completes through the listen backlog, so one
// thread can play client and server in turn.

#include "ylib/net/ynet.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include "tests/ylib/net/net_test_util.h"
#include "ylib/core/ymalloc.h"

using namespace net_test;

// Sends from the library go through this shim: with a plan armed, the k-th
// send takes at most plan[k] bytes (-1: fails with EPIPE); without one it
// passes straight to the kernel.
namespace {
std::vector<long> g_send_plan;
// Index of the next plan entry. It keeps counting after the plan runs out, so a test can compare
// it with the plan's length and notice one send too many. With an empty plan nothing is counted.
size_t g_send_calls = 0;
}  // namespace

// The program's own definition of send takes precedence over the C library's when the symbol is
// resolved, so the library under test lands here. The real work goes to sendto with no address,
// which does the same as send and avoids calling this function again.
extern "C" ssize_t send(int fd, const void *buffer, size_t length, int flags) {
    if (g_send_calls < g_send_plan.size()) {
        long cap = g_send_plan[g_send_calls++];
        // A planned failure still uses up its entry, because the counter has already moved on.
        // errno is set as the kernel would set it for a peer that is gone.
        if (cap < 0) {
            errno = EPIPE;
            return -1;
        }
        // Shortening the length gives a genuine partial send: the kernel takes those bytes and the
        // caller sees the smaller return value.
        if (static_cast<size_t>(cap) < length) length = static_cast<size_t>(cap);
    } else if (!g_send_plan.empty()) {
        ++g_send_calls;
    }
    return sendto(fd, buffer, length, flags, nullptr, 0);
}

namespace {

int g_closes = 0;
int g_connects = 0;
int g_reads = 0;
void count_close(net_socket_t *) { ++g_closes; }
void count_connect(net_socket_t *) { ++g_connects; }
void count_read(net_socket_t *) { ++g_reads; }

struct ynet_fixture : ::testing::Test {
    ynet_server_t *server = nullptr;
    int port = 0;

    void SetUp() override {
        // The counters and the plan are globals because the callbacks and send have no room for a
        // context. They outlive a test and must start from zero in the next one.
        g_closes = g_connects = g_reads = 0;
        g_send_plan.clear();
        g_send_calls = 0;
        int s = listen_loopback(&port);
        ASSERT_GE(s, 0);
        // One thread plays both sides, so an accept that found no pending connection and blocked
        // would hang the test with nobody left to release it.
        ASSERT_EQ(net_set_non_blocking(s), 1);
        server = ynet_server_new(s, port, 16);
        server->on_close = count_close;
        server->on_connect = count_connect;
        server->on_read = count_read;
    }
    void TearDown() override {
        g_send_plan.clear();
        // The server may already be null here: a test that frees it early sets the pointer to null
        // so that it is not freed twice.
        ynet_server_free(server);
    }

    // A client connected and accepted: the select that accepts it has no
    // readable member yet and returns null.
    net_socket_t *accept_client(int *client) {
        *client = connect_loopback(port);
        if (*client < 0) return nullptr;
        unsigned int before = g_connects;
        ynet_select_result_t *r = net_socket_select(server);
        EXPECT_EQ(r, nullptr);
        ynet_select_result_free(r);
        // Exactly one connect callback must have come from that select, otherwise the member found
        // below could not be tied to this client.
        if (static_cast<unsigned int>(g_connects) != before + 1) return nullptr;
        // The client's own port is the peer port seen from the accepted side. It identifies the
        // right member even when the list also holds older connections.
        int local = local_port(*client);
        for (unsigned int i = 0; i < server->count; ++i) {
            net_socket_t *m = server->members[i];
            // Records of ended connections stay in the member list with descriptor -1 until they
            // are reused, and have no peer to ask for.
            if (m->fd < 0) continue;
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            getpeername(m->fd, reinterpret_cast<sockaddr *>(&peer), &len);
            if (ntohs(peer.sin_port) == local) return m;
        }
        return nullptr;
    }
};

}  // namespace

TEST(ynet, name_format) {
    struct name_case {
        int fd;
        const char *ip;
        int port;
        const char *want;
    };
    constexpr name_case cases[] = {
        {7, "10.0.0.5", 51234, "fd:0007:ip:    10.0.0.5:port:051234"},
        {12345, "192.168.100.200", 65535, "fd:12345:ip:192.168.100.200:port:065535"},
        {3, "127.0.0.1", 80, "fd:0003:ip:   127.0.0.1:port:000080"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        char name[net_socket_name_size];
        net_socket_format_name(name, c.fd, c.ip, c.port);
        EXPECT_STREQ(name, c.want);
    }
}

// Bytes outside printable ASCII become dots, while space and tilde stay. The text is also ended at
// the given length: "cut here" with length 3 becomes "cut".
TEST(ynet, safe_str) {
    struct safe_case {
        const char *text;
        size_t length;
        std::string want;
    };
    const safe_case cases[] = {
        {"a\tb", 3, "a.b"},
        {"plain", 5, "plain"},
        {"\x01\x7f~ \xff", 5, "..~ ."},
        {"cut here", 3, "cut"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        std::string text = c.text;
        // The extra byte sits at index length when the whole text is passed. The comparison
        // through c_str() succeeds only if that byte was overwritten with a terminator, so callers
        // must own length + 1 bytes.
        text.push_back('#');
        ynet_safe_str(text.data(), c.length);
        EXPECT_EQ(std::string(text.c_str()), c.want);
    }
    // Zero bytes are not turned into dots, though they are not printable either.
    std::string empty(4, '\0');
    ynet_safe_str(empty.data(), 3);
    EXPECT_EQ(empty, std::string(4, '\0'));
    // Length 0 leaves the buffer alone: the tab stays and no terminator is written at index 0.
    char untouched[] = "x\ty";
    ynet_safe_str(untouched, 0);
    EXPECT_STREQ(untouched, "x\ty");
    ynet_safe_str(nullptr, 5);
}

TEST_F(ynet_fixture, accepted_connection_is_named_after_descriptor_address_and_port) {
    int client = -1;
    net_socket_t *c = accept_client(&client);
    ASSERT_NE(c, nullptr);
    char want[net_socket_name_size];
    snprintf(want, sizeof want, "fd:%.4d:ip:   127.0.0.1:port:%.6d", c->fd, local_port(client));
    EXPECT_STREQ(c->name, want);
    EXPECT_EQ(c->connected, 1);
    EXPECT_EQ(c->on_close, count_close);
    EXPECT_EQ(get_net_socket_by_fd(c->fd), c);
    EXPECT_STREQ(net_socket_name(c->fd), want);
    EXPECT_EQ(get_net_socket_by_fd(-1), nullptr);
    // The table size is the first descriptor out of range. Both it and -1 must give null instead
    // of indexing outside the table.
    EXPECT_EQ(get_net_socket_by_fd(net_socket_table_size), nullptr);
    EXPECT_GE(net_socket_max_fd.load(), c->fd);
    close(client);
}

TEST_F(ynet_fixture, readable_members_are_returned_and_read) {
    int client = -1;
    net_socket_t *c = accept_client(&client);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(send_all(client, "ping", 4));
    // The first select, inside accept_client, took the connection. This second one finds data
    // waiting on it and returns it as ready.
    ynet_select_result_t *r = net_socket_select(server);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->count, 1u);
    EXPECT_EQ(r->ready[0], c);
    EXPECT_EQ(r->server_socket, server->socket);
    // The read callback has run although net_socket_read has not been called yet, so it is the
    // select that announces readable data.
    EXPECT_EQ(g_reads, 1);
    ynet_select_result_free(r);
    char *text = net_socket_read(c, 100);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "ping");
    EXPECT_EQ(c->bytes_received, 4);
    close(client);
}

TEST_F(ynet_fixture, record_is_reused_after_a_disconnect) {
    // These counters belong to the whole process and carry over from other tests, so the checks
    // below compare differences from these starting values.
    int64_t connected = sockets_connected.load();
    int64_t total = sockets_total.load();
    int64_t disconnected = sockets_disconnected.load();
    int client = -1;
    net_socket_t *c = accept_client(&client);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(sockets_connected.load(), connected + 1);
    // The record is a peak that an earlier test may have pushed higher, hence at least and not
    // equal.
    EXPECT_GE(sockets_concurrent_record.load(), connected + 1);
    int fd = c->fd;

    close(client);
    // A closed peer makes the connection readable, so the select reports it like one with data.
    // The end shows only in the read that follows.
    ynet_select_result_t *r = net_socket_select(server);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->count, 1u);
    ynet_select_result_free(r);
    char *text = net_socket_read(c, 100);
    // The read that meets the end returns an empty string, not null, and closes the record itself.
    // Null is what a read on an already closed record gives, so a caller has to look at fd or
    // bytes_received to tell an end from data.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(c->bytes_received, 0);
    EXPECT_EQ(c->fd, -1);
    EXPECT_EQ(c->connected, 0);
    EXPECT_EQ(g_closes, 1);
    EXPECT_EQ(sockets_connected.load(), connected);
    EXPECT_EQ(sockets_disconnected.load(), disconnected + 1);
    EXPECT_EQ(get_net_socket_by_fd(fd), nullptr);
    net_socket_close(c);  // already ended: nothing happens
    EXPECT_EQ(g_closes, 1);
    EXPECT_EQ(sockets_disconnected.load(), disconnected + 1);

    unsigned int members = server->count;
    int second = -1;
    net_socket_t *again = accept_client(&second);
    // The new connection gets the same record and the member count stays put, so a pointer kept
    // from the old connection now refers to a different client.
    EXPECT_EQ(again, c);
    EXPECT_EQ(server->count, members);
    // The total counts both accepts and does not drop on a disconnect, unlike the number
    // connected.
    EXPECT_EQ(sockets_total.load(), total + 2);
    close(second);
}

TEST_F(ynet_fixture, write_of_ten_bytes_accepted_as_six_and_four) {
    int client = -1;
    net_socket_t *c = accept_client(&client);
    ASSERT_NE(c, nullptr);
    // The first send is offered ten bytes and takes six, so the write must go round again with the
    // remaining four, starting at offset 6.
    g_send_plan = {6, 4};
    g_send_calls = 0;
    EXPECT_EQ(net_socket_write(c, "0123456789", 10), 10);
    EXPECT_EQ(g_send_calls, 2u);
    g_send_plan.clear();
    EXPECT_EQ(recv_exact(client, 10), "0123456789");
    // Without the non-blocking flag the recv below would wait forever in the good case, where
    // nothing is left to read.
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
    char extra;
    EXPECT_EQ(recv(client, &extra, 1, 0), -1);  // each byte exactly once
    close(client);
}

TEST_F(ynet_fixture, failed_send_counts_an_error_and_ends_the_connection) {
    int client = -1;
    net_socket_t *c = accept_client(&client);
    ASSERT_NE(c, nullptr);
    int64_t errors = sockets_errors.load();
    // Three bytes go out, then the second send fails. The write returns the 3 bytes already sent
    // instead of -1, so a short count is the caller's sign of failure, together with the
    // descriptor being -1.
    g_send_plan = {3, -1};
    g_send_calls = 0;
    EXPECT_EQ(net_socket_write(c, "0123456789", 10), 3);
    g_send_plan.clear();
    EXPECT_EQ(sockets_errors.load(), errors + 1);
    EXPECT_EQ(c->fd, -1);
    EXPECT_EQ(g_closes, 1);
    EXPECT_EQ(net_socket_write(c, "x", 1), 0);  // closed record
    EXPECT_EQ(net_socket_read(c, 10), nullptr);
    EXPECT_EQ(net_socket_wait(c), nullptr);
    EXPECT_EQ(net_socket_wait(nullptr), nullptr);
    close(client);
}

TEST_F(ynet_fixture, wait_returns_the_connection_once_readable) {
    int client = -1;
    net_socket_t *c = accept_client(&client);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(send_all(client, "w", 1));
    // The wait hands back the very record it was given; null is kept for a closed or null one.
    EXPECT_EQ(net_socket_wait(c), c);
    char *text = net_socket_read(c, 1);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "w");
    close(client);
}

// Signals during the wait repeat it: the select ends with the connection
// that arrives later, not with "Select error".
TEST_F(ynet_fixture, interrupted_wait_is_repeated) {
    signal_storm storm(5000);
    child late = start_late_client(port, 100, 200);
    storm.reset();
    ynet_select_result_t *r = net_socket_select(server);
    storm.stop();
    EXPECT_EQ(r, nullptr);  // the accepted connection is not readable yet
    // Without a single signal the test would pass and prove nothing about interrupted waits.
    EXPECT_GT(storm.count(), 0);
    EXPECT_EQ(g_connects, 1);
    EXPECT_EQ(finish_child(late), 0);
}

// 1024 is the usual capacity of an fd_set on Linux, so descriptors beyond it show whether the
// server copes with sets larger than the standard one.
TEST_F(ynet_fixture, serves_more_than_1024_connections) {
    constexpr int clients = 1100;
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    // Both ends of every connection live in this process, which takes 2 * 1100 descriptors, plus
    // 100 for the listener and whatever else is open.
    if (raise_fd_limit(2 * clients + 100) < 2 * clients + 100) GTEST_SKIP() << "descriptor limit too low";
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        // Accepting after each connect keeps the listen queue short; 1100 pending connects could
        // overflow it and stall this single thread.
        ynet_select_result_free(net_socket_select(server));
    }
    EXPECT_EQ(g_connects, clients);
    int top = -1;
    for (unsigned int i = 0; i < server->count; ++i)
        if (server->members[i]->fd > top) top = server->members[i]->fd;
    EXPECT_GT(top, 1024);
    ASSERT_TRUE(send_all(fds.back(), "hi", 2));
    ynet_select_result_t *r = net_socket_select(server);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->count, 1u);
    // New descriptors take the lowest free number, so the last connection accepted holds the
    // highest one. Data sent by the last client must therefore arrive at top.
    EXPECT_EQ(r->ready[0]->fd, top);
    EXPECT_STREQ(net_socket_read(r->ready[0], 10), "hi");
    ynet_select_result_free(r);
    for (int fd : fds) close(fd);
    ynet_server_free(server);
    server = nullptr;
    setrlimit(RLIMIT_NOFILE, &saved);
}

TEST(ynet_setup, serve_listens_and_reports_a_taken_port) {
    ynet_bind_address = INADDR_LOOPBACK;
    // Port 0 lets the kernel pick a free port, which is why the real number is read back from the
    // socket below.
    ynet_server_t *s = net_socket_serve(0, 8);
    ASSERT_NE(s, nullptr);
    ASSERT_GT(s->socket, 0);
    EXPECT_EQ(s->max_fd, -1);
    EXPECT_EQ(s->count, 0u);
    int taken_port = local_port(s->socket);
    int client = connect_loopback(taken_port);
    EXPECT_GE(client, 0);
    close(client);

    testing::internal::CaptureStderr();
    ynet_server_t *t = net_socket_serve(taken_port, 8);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(t, nullptr);
    // A failed bind still yields a server object, with socket -1. Callers have to test the socket,
    // not just the pointer, and the object still has to be freed.
    EXPECT_EQ(t->socket, -1);
    // rfind with position 0 matches at the very start or not at all, so this is a prefix test.
    EXPECT_EQ(err.rfind("Bind failed: ", 0), 0u) << err;
    EXPECT_EQ(err.find("Listen failed"), std::string::npos) << "no listen after a failed bind: " << err;
    testing::internal::CaptureStderr();
    EXPECT_EQ(net_socket_select(t), nullptr);  // nothing to wait for
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Select error\n", 0), 0u) << err;
    ynet_server_free(t);
    ynet_server_free(s);
    // The bind address is a global setting and would otherwise stay on loopback for tests that run
    // later.
    ynet_bind_address = INADDR_ANY;
}

TEST(ynet_setup, connect_gives_a_descriptor_or_minus_one) {
    int port = 0;
    int listener = listen_loopback(&port);
    int fd = net_socket_connect("127.0.0.1", port);
    EXPECT_GT(fd, 0);
    close(fd);
    close(listener);
    // Taken after the listener is closed: both connects below fail, and the unchanged count shows
    // that a refused connect does not leave its socket open.
    int before = open_fd_count();
    EXPECT_EQ(net_socket_connect("127.0.0.1", port), -1);
    EXPECT_EQ(net_socket_connect(nullptr, port), -1);
    EXPECT_EQ(open_fd_count(), before);
}

// The message stands alone: no system call failed, so no stale error text
// (here the errno of an earlier failed bind) follows it.
TEST(ynet_death, oversized_read_ends_the_process_with_status_1) {
    net_socket_t c{};
    // A closed record makes an ordinary read return null. The process exits here all the same, so
    // the size is checked before the descriptor.
    c.fd = -1;
    EXPECT_EXIT(
        {
            errno = EADDRINUSE;
            net_socket_read(&c, 1024 * 1024 + 1);
        },
        ::testing::ExitedWithCode(1), "^Buffer too big\\. Maximum is 1024\\*1024\\.\n$");
}

namespace {

// Child side: an echo server on 127.0.0.1 driven by net_socket_select; it
// reports "port P fds N" and stops when the stop pipe ends.
int ynet_echo_server(int report_fd, int stop_fd) {
    int port = 0;
    int s = listen_loopback(&port);
    // Status 2 tells the parent that the setup failed, as opposed to 0 for a normal stop.
    if (s < 0 || !net_set_non_blocking(s)) return 2;
    ynet_server_t *server = ynet_server_new(s, port, 4096);
    net_socket_t *stop = static_cast<net_socket_t *>(ycalloc(1, sizeof(net_socket_t)));
    // With the pipe as a member, the select wakes when its other end closes, since an ended pipe
    // counts as readable. No timeout or signal is needed to stop the server.
    stop->fd = stop_fd;
    ynet_server_add_socket(server, stop);
    // Counted once the listener, the server and the stop pipe exist, so the number is the baseline
    // without any client.
    report(report_fd, "port %d fds %d", port, open_fd_count());
    for (bool stopping = false; !stopping;) {
        ynet_select_result_t *r = net_socket_select(server);
        // The result is null when a select only accepted connections, hence the test of r in the
        // loop condition.
        for (unsigned int i = 0; r && i < r->count; ++i) {
            net_socket_t *c = r->ready[i];
            if (c == stop) {
                // Only the flag is set, so the other ready connections of this round are still
                // served before the loop ends.
                stopping = true;
                continue;
            }
            char *text = net_socket_read(c, 65536);
            // At the end of a connection the read returns an empty string with the record already
            // closed, so text alone does not mean there is something to echo.
            if (text && c->fd >= 0 && c->bytes_received > 0)
                net_socket_write(c, text, static_cast<size_t>(c->bytes_received));
        }
        ynet_select_result_free(r);
    }
    ynet_server_free(server);
    return 0;
}

}  // namespace

// Out of descriptors: the connections held are still read and closed, so
// the server is back to its baseline soon after the clients leave, accepts
// again and says so rarely.
TEST(ynet_limits, out_of_descriptors_recovers_and_reports_rarely) {
    stderr_file err;
    child c = start_child([&err](int r, int s) {
        err.redirect();
        // The limit is lowered in the child, which leaves the descriptors of the test process
        // unaffected.
        lower_fd_limit(64);
        return ynet_echo_server(r, s);
    });
    check_descriptor_shortage(c, err, 100);
}

// A client that sends and never reads: the server's writes to it give up
// after the send timeout and it is closed; the others are served meanwhile.
TEST(ynet_limits, a_client_that_never_reads_is_closed_and_holds_no_one_up) {
    child c = start_child([](int r, int s) { return ynet_echo_server(r, s); });
    int port = 0, fds = 0;
    std::string line = next_line(c);
    ASSERT_EQ(sscanf(line.c_str(), "port %d fds %d", &port, &fds), 2) << line;
    check_non_reader(port);
    // Status 0 means that the server left its loop through the stop pipe and freed its state.
    EXPECT_EQ(finish_child(c), 0);
}
