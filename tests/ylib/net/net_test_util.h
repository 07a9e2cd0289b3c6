#pragma once
// Helpers for the socket tests, on top of the loopback toolkit: server
// scenarios (echo server, non-reading client) for forked children that
// report through a pipe and stop by themselves, and descriptor counting.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/loopback.h"

namespace net_test {

using namespace ytest;

inline bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Raises the soft descriptor limit to at least want (within the hard limit).
// Returns the soft limit now in force.
inline rlim_t raise_fd_limit(rlim_t want) {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < want) {
        r.rlim_cur = want < r.rlim_max ? want : r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
        getrlimit(RLIMIT_NOFILE, &r);
    }
    return r.rlim_cur;
}

// Child side: lowers the soft descriptor limit to n.
inline void lower_fd_limit(rlim_t n) {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = n;
    setrlimit(RLIMIT_NOFILE, &r);
}

// A file that takes a child's standard error, removed when it goes.
struct stderr_file {
    std::string path;
    stderr_file() {
        char name[] = "/tmp/net_test_stderr_XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path = name;
    }
    ~stderr_file() { unlink(path.c_str()); }
    // Child side: standard error goes to the file from now on.
    void redirect() const {
        int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
        if (fd >= 0) {
            dup2(fd, 2);
            close(fd);
        }
    }
    // Lines of the file that contain text.
    int count(const char *text) const {
        FILE *f = fopen(path.c_str(), "r");
        if (!f) return -1;
        int n = 0;
        char line[512];
        while (fgets(line, sizeof line, f))
            if (strstr(line, text)) ++n;
        fclose(f);
        return n;
    }
};

// Child side: a poll echo server on 127.0.0.1 that reports "port P" and, at
// the end, "foreign F closed C". Every chunk it receives is echoed at once,
// except chunks that begin with mute_prefix. With close_one_in, a
// connection is closed after an echo with probability 1/close_one_in. With
// check_owner, every chunk a connection carries must begin with the tag
// (the text up to ':') of its first chunk; F counts those that do not.
struct echo_options {
    unsigned close_one_in = 0;
    unsigned seed = 1;
    const char *mute_prefix = nullptr;
    bool check_owner = false;
};

inline int echo_server(int report_fd, int stop_fd, echo_options options) {
    int port = 0;
    int listener = listen_loopback(&port);
    if (listener < 0) return 2;
    report(report_fd, "port %d", port);
    std::mt19937 random(options.seed);
    std::vector<pollfd> fds{{stop_fd, POLLIN, 0}, {listener, POLLIN, 0}};
    std::vector<std::string> owners(2);
    int foreign = 0, closed = 0;
    std::vector<char> buffer(65536);
    for (;;) {
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) return 3;
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                fds.push_back({fd, POLLIN, 0});
                owners.emplace_back();
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), 0);
            bool drop = n <= 0;
            if (!drop) {
                std::string chunk(buffer.data(), static_cast<size_t>(n));
                if (options.check_owner) {
                    std::string tag = chunk.substr(0, chunk.find(':'));
                    if (owners[i].empty()) owners[i] = tag;
                    if (tag != owners[i]) ++foreign;
                }
                bool mute = options.mute_prefix && chunk.rfind(options.mute_prefix, 0) == 0;
                if (!mute && !send_all(fds[i].fd, chunk.data(), chunk.size())) drop = true;
                if (!drop && options.close_one_in && random() % options.close_one_in == 0) {
                    drop = true;
                    ++closed;
                }
            }
            if (drop) {
                close(fds[i].fd);
                fds[i] = fds.back();
                fds.pop_back();
                owners[i] = owners.back();
                owners.pop_back();
                --i;
            }
        }
        for (pollfd &p : fds) p.revents = 0;
    }
    for (size_t i = 2; i < fds.size(); ++i) close(fds[i].fd);
    close(listener);
    report(report_fd, "foreign %d closed %d", foreign, closed);
    return 0;
}

// Child side: a client of 127.0.0.1:port that sends as long as the server
// takes its bytes (at most 64 MB) and reads nothing. It reports "stuck N"
// once N bytes are out and nothing more has been taken for 100 ms ("sent N"
// when all 64 MB went, "dropped N" when the connection ended first), then
// "closed" when the server closes the connection, or "open" when asked to
// stop first.
inline int non_reader(int report_fd, int stop_fd, int port) {
    int fd = connect_loopback(port);
    if (fd < 0) return 2;
    std::vector<char> block(65536, 'n');
    size_t sent = 0;
    bool stuck = false;
    while (sent < (size_t{64} << 20) && !stuck) {
        ssize_t k = send(fd, block.data(), block.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (k > 0) {
            sent += static_cast<size_t>(k);
        } else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            stuck = poll(&p, 1, 100) == 0;
        } else if (k < 0 && errno != EINTR) {
            break;  // closed already
        }
    }
    // "dropped": the server closed the connection before the sender noticed.
    report(report_fd, "%s %zu", stuck ? "stuck" : sent < (size_t{64} << 20) ? "dropped" : "sent", sent);
    pollfd waits[2] = {{fd, POLLRDHUP, 0}, {stop_fd, POLLIN, 0}};
    while (poll(waits, 2, -1) < 0 && errno == EINTR) {
    }
    report(report_fd, "%s", waits[0].revents ? "closed" : "open");
    close(fd);
    return 0;
}

// Parent side: connects `clients` clients to 127.0.0.1:port, each sends
// "hello-I", and returns how many got exactly their own text back within ms
// of sending it.
inline int echoed_within(int port, int clients, int ms) {
    std::vector<int> fds;
    std::vector<std::string> want, got;
    for (int i = 0; i < clients; ++i) {
        int fd = connect_loopback(port);
        if (fd < 0) break;
        fds.push_back(fd);
        want.push_back("hello-" + std::to_string(i));
        got.emplace_back();
    }
    std::vector<pollfd> waits;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (size_t i = 0; i < fds.size(); ++i) {
        if (!send_all(fds[i], want[i].data(), want[i].size())) continue;
        waits.push_back({fds[i], POLLIN, 0});
    }
    int echoed = 0;
    size_t pending = waits.size();
    char buffer[256];
    while (pending > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(waits.data(), waits.size(), static_cast<int>(left.count())) <= 0) break;
        for (pollfd &p : waits) {
            if (!p.revents) continue;
            p.revents = 0;
            size_t i = 0;
            while (fds[i] != p.fd) ++i;
            ssize_t k = recv(p.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (k > 0) got[i].append(buffer, static_cast<size_t>(k));
            if (k == 0 || (k < 0 && errno != EAGAIN) || got[i].size() >= want[i].size()) {
                if (got[i] == want[i]) ++echoed;
                p.fd = -1;
                --pending;
            }
        }
    }
    for (int fd : fds) close(fd);
    return echoed;
}

// Parent side: a server child that echoes, reported "port P fds N" (N: its
// descriptors before any client) and serves with a descriptor limit well
// below `clients`, its standard error in err. The clients connect at once
// and stay a while; a connection accepted before the limit is still served;
// once they leave, the child is back to N descriptors within a second, a new
// client is served, and few "Accept failed" lines were printed.
inline void check_descriptor_shortage(child &c, const stderr_file &err, int clients) {
    int port = 0, baseline = 0;
    std::string line = next_line(c);
    ASSERT_EQ(sscanf(line.c_str(), "port %d fds %d", &port, &baseline), 2) << line;
    std::vector<int> fds;
    for (int i = 0; i < clients; ++i) {
        int fd = connect_loopback(port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    usleep(300000);  // the server runs into its limit and stays there
    ASSERT_TRUE(send_all(fds[0], "e", 1));
    EXPECT_EQ(recv_exact(fds[0], 1), "e") << "a held connection is served";
    for (int fd : fds) close(fd);
    EXPECT_EQ(wait_fd_count(c.pid, baseline, 1000), baseline) << "descriptors back within 1 s";
    EXPECT_EQ(echoed_within(port, 1, 1000), 1) << "a new client is served";
    EXPECT_EQ(finish_child(c), 0);
    int lines = err.count("Accept failed");
    EXPECT_GE(lines, 1) << "the limit was reached";
    EXPECT_LE(lines, 3);
}

// Parent side: with an echo server on port, a client that sends and never
// reads is closed by the server, and meanwhile 50 other clients each get
// their echo (within 10 s: a server held up by the non-reader never
// answers, and a busy machine stretches a second).
inline void check_non_reader(int port) {
    child pusher = start_child([port](int r, int s) { return non_reader(r, s, port); });
    std::string pushed = next_line(pusher);
    EXPECT_TRUE(pushed.rfind("stuck ", 0) == 0 || pushed.rfind("dropped ", 0) == 0) << pushed;
    EXPECT_EQ(echoed_within(port, 50, 10000), 50);
    EXPECT_EQ(next_line(pusher), "closed");
    EXPECT_EQ(finish_child(pusher), 0);
}

}  // namespace net_test
