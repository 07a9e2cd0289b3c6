#pragma once
// Helpers for the socket tests: loopback sockets on ephemeral ports, server
// scenarios in forked children that report through a pipe and stop by
// themselves, and descriptor counting.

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

namespace net_test {

// A listening socket on 127.0.0.1 with an ephemeral port.
inline int listen_loopback(int *port, int backlog = 4096) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) < 0 || listen(s, backlog) < 0) {
        close(s);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

inline int local_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) < 0) return -1;
    return ntohs(a.sin_port);
}

// A port that was free a moment ago (for servers that bind it themselves).
inline int free_port() {
    int port = 0;
    int s = listen_loopback(&port);
    if (s >= 0) close(s);
    return port;
}

inline void set_timeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A blocking client on 127.0.0.1:port with 5 s receive/send timeouts; -1 on
// failure. With retry_ms, refused connections are tried again for that long.
inline int connect_loopback(int port, int retry_ms = 0) {
    for (int waited = 0;; waited += 10) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (s < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            set_timeouts(s, 5);
            return s;
        }
        close(s);
        if (waited >= retry_ms) return -1;
        usleep(10000);
    }
}

inline int accept_with_timeouts(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) set_timeouts(fd, 5);
    return fd;
}

inline bool send_all(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Exactly n bytes (with the socket's timeouts); what arrived before a failure
// otherwise.
inline std::string recv_exact(int fd, size_t n) {
    std::string out;
    char buffer[4096];
    while (out.size() < n) {
        size_t want = n - out.size() < sizeof buffer ? n - out.size() : sizeof buffer;
        ssize_t k = recv(fd, buffer, want, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        out.append(buffer, static_cast<size_t>(k));
    }
    return out;
}

// True when the peer has closed (end of stream or reset) within 5 s.
inline bool peer_closed(int fd) {
    char c;
    for (;;) {
        ssize_t k = recv(fd, &c, 1, 0);
        if (k < 0 && errno == EINTR) continue;
        if (k == 0) return true;
        if (k < 0) return errno == ECONNRESET;
        // data first: keep reading until the end
    }
}

// Open descriptors of this process (the directory's own one not counted),
// or of another process of ours.
inline int open_fd_count(pid_t pid = 0) {
    std::string path = pid ? "/proc/" + std::to_string(pid) + "/fd" : "/proc/self/fd";
    DIR *d = opendir(path.c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return pid ? n : n - 1;
}

// Waits up to ms for process pid to hold at most want descriptors; returns
// the last count seen.
inline int wait_fd_count(pid_t pid, int want, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int n = open_fd_count(pid);
        if (n <= want || std::chrono::steady_clock::now() >= deadline) return n;
        usleep(5000);
    }
}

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

// A server scenario in a forked child. The child gets the write end of a
// report pipe and the read end of a stop pipe (end of stream there: stop);
// it is killed by an alarm after `seconds` if it does not stop by itself.
struct child {
    pid_t pid = -1;
    int report = -1;  // parent: read end
    int stop = -1;    // parent: write end (close it to stop the child)
    std::string pending;
};

template <class Body>
child start_child(Body body, unsigned seconds = 20) {
    int report[2], stop[2];
    child c;
    if (pipe(report) < 0 || pipe(stop) < 0) return c;
    fflush(nullptr);
    c.pid = fork();
    if (c.pid == 0) {
        close(report[0]);
        close(stop[1]);
        alarm(seconds);
        int rc = body(report[1], stop[0]);
        _exit(rc);
    }
    close(report[1]);
    close(stop[0]);
    c.report = report[0];
    c.stop = stop[1];
    return c;
}

// Child side: a report line.
[[gnu::format(printf, 2, 3)]] inline void report(int fd, const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof line) - 2) n = static_cast<int>(sizeof line) - 2;
    line[n++] = '\n';
    ssize_t ignored = write(fd, line, static_cast<size_t>(n));
    (void)ignored;
}

// Child side: whether the parent asked to stop.
inline bool stop_requested(int stop_fd) {
    pollfd p{stop_fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// Parent side: the next report line ("" when none came within 5 s, or the
// child is finished and nothing is left).
inline std::string next_line(child &c) {
    for (;;) {
        size_t nl = c.pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = c.pending.substr(0, nl);
            c.pending.erase(0, nl + 1);
            return line;
        }
        if (c.report < 0) return "";
        pollfd p{c.report, POLLIN, 0};
        if (poll(&p, 1, 5000) <= 0) return "";
        char buffer[512];
        ssize_t k = read(c.report, buffer, sizeof buffer);
        if (k <= 0) return "";
        c.pending.append(buffer, static_cast<size_t>(k));
    }
}

// Parent side: keeps what is left in the report pipe and closes it.
inline void drain_reports(child &c) {
    if (c.report < 0) return;
    char buffer[512];
    for (;;) {
        pollfd p{c.report, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        ssize_t k = read(c.report, buffer, sizeof buffer);
        if (k <= 0) break;
        c.pending.append(buffer, static_cast<size_t>(k));
    }
    close(c.report);
    c.report = -1;
}

// Parent side: asks the child to stop and returns its exit status (-1 when
// it had to be killed or died of a signal).
inline int finish_child(child &c, int wait_ms = 5000) {
    if (c.stop >= 0) close(c.stop);
    c.stop = -1;
    int status = 0;
    for (int waited = 0; waited < wait_ms; waited += 5) {
        pid_t r = waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) {
            drain_reports(c);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(5000);
    }
    kill(c.pid, SIGKILL);
    waitpid(c.pid, &status, 0);
    drain_reports(c);
    return -1;
}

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
// their echo within a second.
inline void check_non_reader(int port) {
    child pusher = start_child([port](int r, int s) { return non_reader(r, s, port); });
    std::string pushed = next_line(pusher);
    EXPECT_TRUE(pushed.rfind("stuck ", 0) == 0 || pushed.rfind("dropped ", 0) == 0) << pushed;
    EXPECT_EQ(echoed_within(port, 50, 1000), 50);
    EXPECT_EQ(next_line(pusher), "closed");
    EXPECT_EQ(finish_child(pusher), 0);
}

}  // namespace net_test
