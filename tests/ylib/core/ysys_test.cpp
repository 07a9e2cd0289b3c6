#include "ylib/core/ysys.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"
#include "ylib/core/yclock.h"

namespace {

std::atomic<int> g_signals{0};
void count_signal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }

// Sends SIGUSR1 to one thread every 100 microseconds while it lives. The
// handler is installed without SA_RESTART, so blocking calls of that thread
// return EINTR (or a short count) instead of being restarted.
struct signal_storm {
    pthread_t target = pthread_self();
    std::atomic<bool> stop{false};
    struct sigaction old {};
    std::thread sender;

    signal_storm() {
        struct sigaction action {};
        action.sa_handler = count_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &old);
        g_signals = 0;
        sender = std::thread([this] {
            while (!stop.load()) {
                pthread_kill(target, SIGUSR1);
                usleep(100);
            }
        });
    }
    ~signal_storm() {
        stop = true;
        sender.join();
        sigaction(SIGUSR1, &old, nullptr);
    }
};

int open_descriptors() { return ytest::open_fd_count(); }

int64_t now_ns() { return static_cast<int64_t>(nsecs()); }

}  // namespace

// A megabyte through a small socket buffer to a slow reader while signals
// keep interrupting the writer: every byte arrives once and in order.
TEST(ysys_write_all, interrupted_and_short_writes_go_on_with_the_rest) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int small = 4096;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 131 + i / 4096);
    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = read(pair[1], chunk, sizeof chunk)) > 0) {
            received.append(chunk, static_cast<size_t>(n));
            usleep(20);
        }
    });
    ysys_written written{};
    {
        signal_storm storm;
        written = ysys_write_all(pair[0], data.data(), data.size());
    }
    close(pair[0]);
    reader.join();
    close(pair[1]);
    EXPECT_GT(g_signals.load(), 0);
    EXPECT_EQ(written.bytes, data.size());
    EXPECT_EQ(written.error, 0);
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes arrived";
}

// On a full non-blocking socket nothing waits for room: the write stops with
// what went out and EAGAIN. A step given instead of write(2) is used.
TEST(ysys_write_all, stops_at_eagain_and_uses_the_given_step) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    std::string data(8 << 20, 'x');
    ysys_written full = ysys_write_all(pair[0], data.data(), data.size());
    EXPECT_GT(full.bytes, 0u);
    EXPECT_LT(full.bytes, data.size());
    EXPECT_EQ(full.error, EAGAIN);

    static int calls = 0;
    calls = 0;
    auto three_bytes_a_step = [](int fd, const void *bytes, size_t length) -> ssize_t {
        calls++;
        return write(fd, bytes, length < 3 ? length : 3);
    };
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    ysys_written piped = ysys_write_all(pipe_fds[1], "abcdefgh", 8, three_bytes_a_step);
    EXPECT_EQ(piped.bytes, 8u);
    EXPECT_EQ(piped.error, 0);
    EXPECT_EQ(calls, 3);
    char back[9] = {};
    EXPECT_EQ(read(pipe_fds[0], back, 8), 8);
    EXPECT_STREQ(back, "abcdefgh");
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(pair[0]);
    close(pair[1]);
}

// The deadline holds under a storm of signals (no early return, no wait past
// it for long), readiness ends the wait at once, and a deadline that has
// passed still reports what is ready now.
TEST(ysys_poll_until, waits_for_readiness_or_the_deadline) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    pollfd p{pair[0], POLLIN, 0};

    int64_t start = now_ns();
    int rc;
    {
        signal_storm storm;
        rc = ysys_poll_until(&p, 1, start + 50 * 1000000);
    }
    int64_t waited = now_ns() - start;
    EXPECT_EQ(rc, 0);
    EXPECT_GT(g_signals.load(), 0);
    EXPECT_GE(waited, 50 * 1000000);
    EXPECT_LT(waited, 5000 * int64_t{1000000});

    std::thread late_writer([&] {
        usleep(20000);
        ASSERT_EQ(write(pair[1], "x", 1), 1);
    });
    start = now_ns();
    rc = ysys_poll_until(&p, 1, start + 10000 * int64_t{1000000});
    late_writer.join();
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(p.revents & POLLIN);
    EXPECT_LT(now_ns() - start, 5000 * int64_t{1000000});

    EXPECT_EQ(ysys_poll_until(&p, 1, now_ns() - 1000000), 1);  // passed, but ready
    EXPECT_EQ(ysys_poll_until(&p, 1, 0), 1);                   // no limit, ready

    pollfd bad{-2, POLLIN, 0};  // a negative descriptor is skipped: nothing ever comes
    EXPECT_EQ(ysys_poll_until(&bad, 1, now_ns() + 1000000), 0);
    close(pair[0]);
    close(pair[1]);

    int64_t ms = ysys_monotonic_ms();
    int64_t from_ns = static_cast<int64_t>(nsecs() / 1000000);
    EXPECT_LE(ms, from_ns);
    EXPECT_LE(from_ns - ms, 1000);
}

// Listening on 127.0.0.1 port 0: an ephemeral port that takes connections;
// the same port again fails at the bind, with its errno and no descriptor
// left behind.
TEST(ysys_listen, loopback_ephemeral_port_and_a_taken_one) {
    ysys_listener listener = ysys_listen(INADDR_LOOPBACK, 0, 4, SOCK_CLOEXEC);
    ASSERT_GE(listener.fd, 0);
    EXPECT_EQ(listener.failed, ysys_listen_step::done);
    EXPECT_EQ(listener.error, 0);
    EXPECT_TRUE(fcntl(listener.fd, F_GETFD) & FD_CLOEXEC);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(listener.fd, reinterpret_cast<sockaddr *>(&bound), &length), 0);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
    uint16_t port = ntohs(bound.sin_port);
    EXPECT_NE(port, 0);

    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&bound), sizeof bound), 0);
    int accepted = accept(listener.fd, nullptr, nullptr);
    EXPECT_GE(accepted, 0);

    int before = open_descriptors();
    errno = 0;
    ysys_listener taken = ysys_listen(INADDR_LOOPBACK, port, 4, 0);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_EQ(taken.fd, -1);
    EXPECT_EQ(taken.failed, ysys_listen_step::bind);
    EXPECT_EQ(taken.error, EADDRINUSE);
    EXPECT_EQ(open_descriptors(), before);

    close(accepted);
    close(client);
    close(listener.fd);
}

// Only live blocks reach yfree, which counts every call.
TEST(ysys_release, skips_null_and_releases_a_block) {
    int64_t frees = ymalloc_free_count.load();
    int64_t in_use = ymalloc_count.load();
    ysys_release(nullptr);
    EXPECT_EQ(ymalloc_free_count.load(), frees);
    ysys_release(ymalloc(16));
    EXPECT_EQ(ymalloc_free_count.load(), frees + 1);
    EXPECT_EQ(ymalloc_count.load(), in_use);
}

// The platform's message and an abort, in this build too (which defines
// NDEBUG unless it is a debug build).
TEST(ysys_assert_fail_death, prints_the_assertion_and_aborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ysys_assert_fail("1 == 2", "ylib", 42, "ysys_test"),
                 "ylib:42: ysys_test: Assertion `1 == 2' failed");
    EXPECT_EXIT(ysys_assert_fail("x", "ylib", 1, "f"), testing::KilledBySignal(SIGABRT), "Assertion `x' failed");
}

TEST(ysys_processors, cpu_max_texts) {
    struct cpu_max_case {
        const char *text;
        uint32_t want;
    };
    constexpr cpu_max_case cases[] = {
        {"max 100000\n", 0},   {"max\n", 0},           {"200000 100000\n", 2}, {"150000 100000\n", 2},
        {"50000 100000\n", 1}, {"100001 100000", 2},   {"300000 100000", 3},   {"", 0},
        {"100000\n", 0},       {"0 100000\n", 0},      {"100000 0\n", 0},      {"-1 100000\n", 0},
        {"1x 100000\n", 0},    {"100000 100000 7", 0}, {"100000  100000", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ysys_cpu_max_processors(c.text), c.want);
    }
}

// A cgroup tree of fixture files: the smallest quota of the cgroup and
// those above it counts; no file or "max" sets none.
TEST(ysys_processors, cgroup_quota_from_fixture_files) {
    char root[] = "/tmp/ysys_cgroup.XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    std::string mount = std::string(root) + "/fs";
    auto put = [](const std::string &path, const char *text) {
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text, f);
        fclose(f);
    };
    std::vector<std::string> made;
    for (const char *dir : {"/fs", "/fs/a", "/fs/a/b", "/fs/a/b/c", "/fs/x"}) {
        made.push_back(std::string(root) + dir);
        ASSERT_EQ(mkdir(made.back().c_str(), 0755), 0);
    }
    put(mount + "/a/cpu.max", "250000 100000\n");      // 3 processors for everything below a
    put(mount + "/a/b/cpu.max", "max 100000\n");       // none of its own
    put(mount + "/a/b/c/cpu.max", "400000 100000\n");  // 4, but its parent allows 3
    put(mount + "/x/cpu.max", "max 100000\n");
    std::string self = std::string(root) + "/cgroup";
    struct cgroup_case {
        const char *lines;
        uint32_t want;
    };
    constexpr cgroup_case cases[] = {
        {"0::/a/b/c\n", 3},
        {"0::/a/b\n", 3},
        {"0::/a\n", 3},
        {"0::/x\n", 0},
        {"0::/\n", 0},                                 // the root: no cpu.max
        {"0::/nowhere\n", 0},                          // a cgroup that is not there
        {"12:cpu,cpuacct:/a\n1:name=systemd:/\n", 0},  // cgroup v1 only
        {"4:memory:/m\n0::/a/b/c\n", 3},
        {"0::a\n", 0},  // not a path
        {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lines);
        put(self, c.lines);
        EXPECT_EQ(ysys_cgroup_processors(self.c_str(), mount.c_str()), c.want);
    }
    put(mount + "/cpu.max", "100000 100000\n");  // a quota at the mount point (a container's own)
    put(self, "0::/a/b\n");
    EXPECT_EQ(ysys_cgroup_processors(self.c_str(), mount.c_str()), 1u);
    EXPECT_EQ(ysys_cgroup_processors((std::string(root) + "/missing").c_str(), mount.c_str()), 0u);
    std::string cleanup = std::string("rm -rf ") + root;
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

// The process's own count: its affinity mask, which the test narrows.
TEST(ysys_processors, follow_the_affinity_mask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    uint32_t all = ysys_processors();
    EXPECT_GE(all, 1u);
    EXPECT_LE(all, static_cast<uint32_t>(CPU_COUNT(&saved)));
    int first = 0;
    while (!CPU_ISSET(first, &saved)) first++;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(ysys_processors(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(ysys_processors(), all);
    EXPECT_GT(ysys_physical_memory(), uint64_t{1} << 20);
}
