#pragma once
// Loopback plumbing for tests that talk to real sockets: listeners on
// 127.0.0.1 with ephemeral ports, blocking clients with 5 s timeouts, whole
// sends and reads, the end of a peer's stream, server children and a storm
// of signals, and counts of open descriptors. Every call reports failure by
// its result (-1, false, ""); none of them throws or ends the test by itself.
//
// A server child is forked by start_child: it gets the write end of a report
// pipe (report() writes one line) and the read end of a stop pipe (end of
// stream there: stop); an alarm kills it after `seconds` if it does not end
// by itself. A child that listens reports "port P" first; listening_port
// waits for that line. finish_child asks it to stop and reaps it, killing it
// when it does not end in time; stop_child sends a signal and reaps it.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace ytest {

// A listening socket on 127.0.0.1 with an ephemeral port, its number in
// *port; -1 on failure.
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

// A blocking client on 127.0.0.1:port with timeout_s receive/send timeouts
// (0: none); -1 on failure. With retry_ms, refused connections are tried
// again for that long.
inline int connect_loopback(int port, int retry_ms = 0, int timeout_s = 5) {
    for (int waited = 0;; waited += 10) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            if (timeout_s > 0) set_timeouts(s, timeout_s);
            return s;
        }
        close(s);
        if (waited >= retry_ms) return -1;
        usleep(10000);
    }
}

// A client of 127.0.0.1:port without timeouts whose receive buffer is cut
// to receive_buffer bytes before it connects, so that the peer's sends fill
// it early; -1 on failure.
inline int connect_small_window(int port, int receive_buffer) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Whether something accepts connections on 127.0.0.1:port within ms (the
// probe connection is closed at once).
inline bool wait_listening(int port, int ms) {
    int fd = connect_loopback(port, ms);
    if (fd < 0) return false;
    close(fd);
    return true;
}

inline int accept_with_timeouts(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) return -1;
    int fd = accept(listener, nullptr, nullptr);
    if (fd >= 0) set_timeouts(fd, 5);
    return fd;
}

// All n bytes, retrying after signals; false when the connection fails
// first (never raises SIGPIPE).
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

inline bool send_all(int fd, std::string_view data) { return send_all(fd, data.data(), data.size()); }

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

// True when the next thing fd's connection brings within timeout_ms is the
// end of the peer's stream: end of file, or a reset (a peer that closes with
// unread data sends one). False when data comes first (it is left unread)
// or nothing comes in time.
inline bool peer_closed(int fd, int timeout_ms = 5000) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (ready <= 0) return false;
    char byte;
    ssize_t n;
    while ((n = recv(fd, &byte, 1, MSG_PEEK)) < 0 && errno == EINTR) {
    }
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

struct child {
    pid_t pid = -1;
    int report = -1;  // parent: read end
    int stop = -1;    // parent: write end (close it to stop the child)
    std::string pending;
};

// body(report_fd, stop_fd) runs in the child; its result is the exit status.
template <class Body>
child start_child(Body body, unsigned seconds = 20) {
    int report[2], stop[2];
    child c;
    if (pipe(report) < 0) return c;
    if (pipe(stop) < 0) {
        close(report[0]);
        close(report[1]);
        return c;
    }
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

// Parent side: the port of the child's "port P" line, -1 when the next
// line is another.
inline int listening_port(child &c) {
    std::string line = next_line(c);
    if (line.rfind("port ", 0) != 0) return -1;
    return std::stoi(line.substr(5));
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

// Parent side: sends the child `signal`, reaps it and returns the wait
// status.
inline int stop_child(child &c, int signal) {
    if (c.stop >= 0) close(c.stop);
    c.stop = -1;
    int status = 0;
    kill(c.pid, signal);
    waitpid(c.pid, &status, 0);
    drain_reports(c);
    return status;
}

// A child that connects to 127.0.0.1:port after after_ms, holds the
// connection for stay_ms and exits 0 (1 when it could not connect).
inline child start_late_client(int port, int after_ms, int stay_ms) {
    return start_child([port, after_ms, stay_ms](int, int) {
        usleep(static_cast<useconds_t>(after_ms) * 1000);
        int fd = connect_loopback(port);
        if (fd < 0) return 1;
        usleep(static_cast<useconds_t>(stay_ms) * 1000);
        close(fd);
        return 0;
    });
}

// SIGALRM every period_us while the storm lasts, caught without SA_RESTART so
// that a blocking call sees EINTR; count() is the signals caught since the
// storm began or since reset(). The previous handler comes back when the
// storm ends. One storm at a time per process.
struct signal_storm {
    static inline std::atomic<int> caught{0};
    struct sigaction old {};
    bool on = false;

    explicit signal_storm(long period_us) {
        struct sigaction action {};
        action.sa_handler = [](int) { caught.fetch_add(1, std::memory_order_relaxed); };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART
        caught = 0;
        sigaction(SIGALRM, &action, &old);
        itimerval every{{0, period_us}, {0, period_us}};
        setitimer(ITIMER_REAL, &every, nullptr);
        on = true;
    }
    signal_storm(const signal_storm &) = delete;
    signal_storm &operator=(const signal_storm &) = delete;
    ~signal_storm() { stop(); }

    void stop() {
        if (!on) return;
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old, nullptr);
        on = false;
    }
    void reset() { caught = 0; }
    [[nodiscard]] int count() const { return caught.load(); }
};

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

}  // namespace ytest
