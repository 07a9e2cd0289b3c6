#pragma once
// Helpers for the socket tests: loopback sockets on ephemeral ports, server
// scenarios in forked children that report through a pipe and stop by
// themselves, and descriptor counting.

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
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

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

// Open descriptors of this process (the directory's own one not counted).
inline int open_fd_count() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n - 1;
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

}  // namespace net_test
