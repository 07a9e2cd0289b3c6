/*
 * Serves TCP connections through records that a server keeps and uses again. net_socket_select
 * polls the listening socket and the open members, hands a new descriptor to take_connection and
 * calls on_read of the readable members, which usually go on to net_socket_read and
 * net_socket_write. End of stream, failed transfers and explicit closes meet in end_connection,
 * which leaves fd at -1, the mark by which take_connection finds a free record. Set the callbacks
 * on the server before its first select, because members receive copies when they join. The
 * counters, the descriptor table and the accept rest are shared by all servers of the process.
 */
#include "ylib/net/ynet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/core/ysys.h"

std::atomic<int64_t> sockets_total{0};
std::atomic<int64_t> sockets_connected{0};
std::atomic<int64_t> sockets_disconnected{0};
std::atomic<int64_t> sockets_errors{0};
std::atomic<int64_t> sockets_concurrent_record{0};
std::atomic<int> net_socket_max_fd{0};

net_socket_t **sockets = nullptr;
uint32_t ynet_bind_address = INADDR_ANY;
int ynet_send_timeout_ms = ynet_default_send_timeout_ms;

// Accept failures of every server in the process: when the last message was
// printed, and until when accepting rests after the process ran out of
// descriptors (monotonic nanoseconds; 0: never).
static std::atomic<int64_t> _ynet_accept_message_ns{0};
static std::atomic<int64_t> _ynet_accept_resume_ns{0};

static char _net_socket_buffer[net_socket_buffer_size];  // every receive overwrites it

static constexpr auto relaxed = std::memory_order_relaxed;
// poll reports POLLHUP, POLLERR and POLLNVAL even though only POLLIN is requested. Counting them
// as readable lets on_read run a receive, which then finds the end of stream or the error and ends
// the connection.
static constexpr short readable_events = POLLIN | POLLHUP | POLLERR | POLLNVAL;

// Records whose end is under way: a close callback that closes its own
// connection again does nothing.
static net_socket_t *_net_socket_ending[16];
// Used as a stack: the depth exceeds 1 only while a close callback ends another connection.
static int _net_socket_ending_depth = 0;

static void table_enter(int fd, net_socket_t *connection) {
    if (fd < 0 || fd >= net_socket_table_size) return;
    // Zeroed memory, so a descriptor that was not entered looks up as null.
    if (!sockets) sockets = static_cast<net_socket_t **>(ycalloc(net_socket_table_size, sizeof(net_socket_t *)));
    sockets[fd] = connection;
}

static void table_remove(int fd, const net_socket_t *connection) {
    if (!sockets || fd < 0 || fd >= net_socket_table_size) return;
    // The entry is cleared only if it still belongs to this record; one that another record has
    // taken over stays.
    if (sockets[fd] == connection) sockets[fd] = nullptr;
}

// Ends a connection once: connected 0, close callback, statistics, close,
// fd -1.
static void end_connection(net_socket_t *connection) {
    if (!connection) return;
    // Both conditions are needed: a record with fd -1 but connected 1, as ynet_server_add_socket
    // can leave it, still gets its close callback.
    if (connection->fd == -1 && !connection->connected) return;
    for (int i = 0; i < _net_socket_ending_depth; ++i)
        if (_net_socket_ending[i] == connection) return;
    bool tracked = _net_socket_ending_depth < 16;
    if (tracked) _net_socket_ending[_net_socket_ending_depth++] = connection;
    // Cleared before the callback, so on_close already sees the connection as ended, while the
    // descriptor is still open and get_net_socket_by_fd still finds the record.
    connection->connected = 0;
    if (connection->on_close) connection->on_close(connection);
    int fd = connection->fd;
    // Removal comes before close: once closed, the number can be given to a new connection at
    // once.
    table_remove(fd, connection);
    _net_socket_close(fd);
    connection->fd = -1;
    // Nested ends push and pop in pairs, so this drops the entry of this very record.
    if (tracked) --_net_socket_ending_depth;
}

void _net_socket_close(int fd) {
    // Skips -1, the mark of a closed record, and 0, which net_socket_init returns on failure.
    if (fd <= 0) return;
    sockets_connected.fetch_sub(1, relaxed);
    sockets_disconnected.fetch_add(1, relaxed);
    if (close(fd) != 0) perror("Error closing socket.\n");
}

static int64_t monotonic_ns() { return static_cast<int64_t>(nsecs()); }

void _ynet_accept_failed(const char *message, int error) {
    int64_t now = monotonic_ns();
    // The rest is set before the message is throttled, so each failure for lack of descriptors
    // renews it, even a silent one. The product is 50 * 1000000 = 50,000,000 ns.
    if (error == EMFILE || error == ENFILE)
        _ynet_accept_resume_ns.store(now + ynet_accept_pause_ms * 1000000, relaxed);
    int64_t last = _ynet_accept_message_ns.load(relaxed);
    if (last != 0 && now - last < 1000000000) return;
    // If several threads read the same last time, the exchange succeeds for one of them and only
    // that one prints.
    if (!_ynet_accept_message_ns.compare_exchange_strong(last, now, relaxed)) return;
    // perror takes its text from errno, which the calls since the failed accept may have changed.
    errno = error;
    perror(message);
}

int64_t _ynet_accept_pause_ns() {
    int64_t left = _ynet_accept_resume_ns.load(relaxed) - monotonic_ns();
    // Once the rest is over the difference is negative, as it is with the initial 0, and both give
    // 0.
    return left > 0 ? left : 0;
}

int _ynet_wait(pollfd *fds, nfds_t n, int listener_slot, int listener, int64_t timeout_ns) {
    // A fixed end time rather than a duration: the loop may poll several times, and the repeats
    // must not lengthen the wait.
    int64_t deadline = timeout_ns > 0 ? monotonic_ns() + timeout_ns : 0;
    for (;;) {
        int64_t pause = listener_slot >= 0 ? _ynet_accept_pause_ns() : 0;
        // poll ignores an entry with a negative descriptor. Without this, a pending connection
        // that cannot be accepted would keep the listener readable and make every wait return at
        // once.
        if (listener_slot >= 0) fds[listener_slot].fd = pause > 0 ? -1 : listener;
        int64_t now = monotonic_ns();
        // Decides what a poll result of 0 means. With 50 ms of rest and 200 ms of timeout, the
        // first poll ends after 50 ms and the loop goes on with the listener; with 20 ms of
        // timeout the deadline comes first and 0 goes to the caller.
        bool pause_limits = pause > 0 && (!deadline || now + pause < deadline);
        int rc = ysys_poll_until(fds, n, pause_limits ? now + pause : deadline);
        // Restored after every poll, so the caller gets its array back with the listener in place.
        if (listener_slot >= 0) fds[listener_slot].fd = listener;
        if (rc == 0 && pause_limits) continue;  // the rest is over: wait on, listener included
        return rc;
    }
}

ssize_t _ynet_send_bounded(int fd, const void *data, size_t length, int timeout_ms) {
    // Widened before multiplying: 3000 ms is 3,000,000,000 ns, more than a 32-bit int holds.
    int64_t deadline = timeout_ms > 0 ? monotonic_ns() + int64_t{timeout_ms} * 1000000 : 0;
    for (;;) {
        // MSG_DONTWAIT makes this call return at once even on a blocking descriptor, so the
        // waiting happens only in the poll below, where the deadline applies.
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // Checked after a send has found no room, so data is offered at least once, and once more
        // after a wait that ran into the deadline.
        if (deadline && deadline - monotonic_ns() <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        if (ysys_poll_until(&p, 1, deadline) < 0) return -1;
        // room, an error (the next send reports it) or the deadline: the
        // loop sorts them out
    }
}

ynet_server_t *ynet_server_new(int socket, int port, int backlog) {
    ynet_server_t *server = static_cast<ynet_server_t *>(ycalloc(1, sizeof(ynet_server_t)));
    server->socket = socket;
    server->port = port;
    server->backlog = backlog;
    // The other fields stay zero from ycalloc: no members and no callbacks. The caller sets the
    // callbacks on the returned record.
    server->max_fd = -1;
    return server;
}

// The messages of the setup steps, shared by net_socket_serve and the
// step functions below.
static constexpr const char *socket_failed = "Socket failed.\n";
static constexpr const char *reuse_failed = "Setsockopt failed.\n";
static constexpr const char *bind_failed = "Bind failed";
static constexpr const char *listen_failed = "Listen failed";

ynet_server_t *net_socket_serve(int port, int backlog) {
    signal(SIGPIPE, SIG_IGN);
    // By ysys_listen_step: done, socket, reuse, bind, listen.
    static constexpr const char *messages[] = {nullptr, socket_failed, reuse_failed, bind_failed, listen_failed};
    // The failed step is the index into messages; this stops the build if the number of steps and
    // the number of texts differ.
    static_assert(sizeof messages / sizeof messages[0] == ysys_listen_step_count);
    // A non-blocking listener keeps accept from hanging when the peer has left between the poll
    // and the accept.
    ysys_listener listener = ysys_listen(ynet_bind_address, static_cast<uint16_t>(port), backlog, SOCK_NONBLOCK);
    if (listener.failed != ysys_listen_step::done) perror(messages[static_cast<int>(listener.failed)]);
    // The port is stored as passed: with 0 the record does not tell which ephemeral port was
    // chosen.
    return ynet_server_new(listener.fd, port, backlog);
}

void ynet_server_free(ynet_server_t *server) {
    if (!server) return;
    for (unsigned int i = 0; i < server->count; ++i) {
        net_socket_t *connection = server->members[i];
        // Runs on_close while the record is still valid and takes it out of the descriptor table,
        // so no lookup can reach the memory freed next. A callback must not keep the pointer.
        end_connection(connection);
        yfree(connection);
    }
    yfree(server->members);
    if (server->socket > 0) close(server->socket);
    yfree(server);
}

// The server takes ownership: ynet_server_free releases the record with yfree, so it must come
// from the ymalloc family. The statistics and the descriptor table are left to take_connection.
void ynet_server_add_socket(ynet_server_t *server, net_socket_t *connection) {
    if (!server || !connection) return;
    // The list can move when it grows, so code that runs callbacks must index server->members
    // afresh instead of holding a pointer into it.
    server->members = static_cast<net_socket_t **>(
        yrealloc(server->members, (static_cast<uint64_t>(server->count) + 1) * sizeof(net_socket_t *)));
    server->members[server->count++] = connection;
    // These are copies: changing a callback on the server later affects neither existing members
    // nor the records take_connection reuses.
    connection->on_read = server->on_read;
    connection->on_close = server->on_close;
    connection->on_connect = server->on_connect;
    connection->connected = 1;
}

int net_socket_init() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        perror(socket_failed);
        return 0;
    }
    int one = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) < 0) {
        perror(reuse_failed);
        close(s);
        return 0;
    }
    net_set_non_blocking(s);
    return s;
}

int net_set_non_blocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    // The flags are read first and extended, so the other status flags of the descriptor survive.
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        perror("fcntl");
        return 0;
    }
    return 1;
}

int net_socket_bind(int socket, int port) {
    if (!ysys_bind(socket, ynet_bind_address, static_cast<uint16_t>(port))) {
        perror(bind_failed);
        if (socket >= 0) close(socket);
        return 0;
    }
    return 1;
}

int net_socket_listen(int socket, int backlog) {
    if (listen(socket, backlog) < 0) {
        perror(listen_failed);
        if (socket >= 0) close(socket);
        return 0;
    }
    return 1;
}

int net_socket_accept(int socket) {
    for (;;) {
        int fd = accept(socket, nullptr, nullptr);
        // errno is left as accept set it; net_socket_select passes it on to _ynet_accept_failed.
        if (fd >= 0 || errno != EINTR) return fd < 0 ? -1 : fd;
    }
}

// Yields a bare descriptor: no record is made and no statistics are counted. Only IPv4 addresses
// are tried, in the order getaddrinfo returns them.
int net_socket_connect(const char *host, int port) {
    if (!host) return -1;
    char service[16];
    snprintf(service, sizeof service, "%d", port);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    if (getaddrinfo(host, service, &hints, &results) != 0) return -1;
    int fd = -1;
    for (addrinfo *a = results; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
        close(fd);
        // Reset so that a list without a successful connect ends in -1, not in the number of a
        // closed descriptor.
        fd = -1;
    }
    freeaddrinfo(results);
    return fd;
}

void net_socket_format_name(char (&name)[net_socket_name_size], int fd, const char *ip, int port) {
    snprintf(name, sizeof name, "fd:%.4d:ip:%12s:port:%.6d", fd, ip ? ip : "", port);
}

// A new connection on fd: a closed record of the server is reused (the last
// one), else a new record joins the members.
static void take_connection(ynet_server_t *server, int fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    char ip[INET_ADDRSTRLEN] = "";
    int port = 0;
    // A peer that is already gone makes this fail; the connection is still taken, with an empty
    // address and port 0 in its name.
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0 && peer.sin_family == AF_INET) {
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        port = ntohs(peer.sin_port);
    }
    net_socket_t *connection = nullptr;
    // The test runs before the decrement, so the unsigned index covers count - 1 down to 0 and an
    // empty list is skipped.
    for (unsigned int i = server->count; i-- > 0;) {
        if (server->members[i]->fd == -1) {
            connection = server->members[i];
            break;
        }
    }
    if (!connection) {
        connection = static_cast<net_socket_t *>(ycalloc(1, sizeof(net_socket_t)));
        connection->fd = -1;
        ynet_server_add_socket(server, connection);
    }
    connection->fd = fd;
    net_socket_format_name(connection->name, fd, ip, port);
    sockets_total.fetch_add(1, relaxed);
    // fetch_add returns the value before the addition; the 1 makes it the number now open, this
    // connection included.
    int64_t now = sockets_connected.fetch_add(1, relaxed) + 1;
    if (now > sockets_concurrent_record.load(relaxed)) sockets_concurrent_record.store(now, relaxed);
    if (fd > net_socket_max_fd.load(relaxed)) net_socket_max_fd.store(fd, relaxed);
    connection->connected = 1;
    table_enter(fd, connection);
    // Called last, when name, table entry and counters are in place, so the callback may look up,
    // write to or close the connection.
    if (connection->on_connect) connection->on_connect(connection);
}

ynet_select_result_t *net_socket_select(ynet_server_t *server) {
    if (!server) return nullptr;
    // 1. The wait set, with the member index of every entry after the first.
    unsigned int count = server->count;
    // One entry more than the members, for the listening socket. which runs parallel to fds and
    // maps an entry back to its member.
    pollfd *fds = static_cast<pollfd *>(ymalloc((static_cast<uint64_t>(count) + 1) * sizeof(pollfd)));
    unsigned int *which =
        static_cast<unsigned int *>(ymalloc((static_cast<uint64_t>(count) + 1) * sizeof(unsigned int)));
    nfds_t n = 0;
    int listener = server->socket;
    int max_fd = -1;
    if (listener >= 0) {
        fds[n++] = pollfd{listener, POLLIN, 0};
        max_fd = listener;
    }
    int listener_slot = listener >= 0 ? 0 : -1;
    nfds_t first_member = n;
    for (unsigned int i = 0; i < count; ++i) {
        const net_socket_t *m = server->members[i];
        // Closed records stay in the list for reuse and must not be polled. A connection accepted
        // later in this call is first polled by the next one.
        if (!m->connected || m->fd <= 0) continue;
        which[n] = i;
        fds[n++] = pollfd{m->fd, POLLIN, 0};
        if (m->fd > max_fd) max_fd = m->fd;
    }
    server->max_fd = max_fd;

    // 2. The wait.
    int rc;
    if (n == 0) {
        errno = EBADF;  // nothing to wait for: it would never end
        rc = -1;
    } else {
        rc = _ynet_wait(fds, n, listener_slot, listener, 0);
    }
    if (rc < 0) {
        perror("Select error\n");
        yfree(fds);
        yfree(which);
        return nullptr;
    }

    // 3. At most one new connection. A failed accept does not end the call:
    // the readable members are still served, and it is they that give
    // descriptors back when the process has run out of them.
    if (listener >= 0 && (fds[0].revents & POLLIN)) {
        int fd = net_socket_accept(listener);
        if (fd < 0) {
            _ynet_accept_failed("Accept failed\n", errno);
        } else {
            take_connection(server, fd);
        }
    }

    // 4. The readable members, in member order. A member a callback has
    // closed (or whose record now serves another descriptor) is skipped.
    ynet_select_result_t *result = ynet_new_socket_select_result(listener);
    for (nfds_t k = first_member; k < n; ++k) {
        if (!(fds[k].revents & readable_events)) continue;
        // Looked up by index each time, because accepting or a callback may have moved the list. A
        // callback may close connections but must not free the server, which this loop still uses.
        net_socket_t *m = server->members[which[k]];
        if (m->fd == -1 || m->fd != fds[k].fd) continue;
        // Added before on_read runs, so the result can hold connections that their own callback
        // has ended; the caller should check connected or fd.
        ynet_select_result_add(result, m);
        if (m->on_read) m->on_read(m);
    }
    yfree(fds);
    yfree(which);

    // 5.
    if (result->count == 0) {
        ynet_select_result_free(result);
        return nullptr;
    }
    return result;
}

char *net_socket_read(net_socket_t *connection, int64_t size) {
    // Tested before the connection, so an oversized request ends the process even for a null or
    // closed record.
    if (size > static_cast<int64_t>(net_socket_buffer_size)) {
        fputs("Buffer too big. Maximum is 1024*1024.\n", stderr);  // no system error behind it
        exit(1);
    }
    if (!connection || connection->fd < 0) return nullptr;
    _net_socket_buffer[0] = 0;
    if (size < 1) return _net_socket_buffer;
    size_t want = static_cast<size_t>(size);
    // A size of exactly 1,048,576 passes the test above and is cut to 1,048,575, which leaves room
    // for the terminator.
    if (want > net_socket_buffer_size - 1) want = net_socket_buffer_size - 1;
    ssize_t n;
    do {
        n = recv(connection->fd, _net_socket_buffer, want, 0);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        _net_socket_buffer[n] = 0;
        // The data may contain zero bytes, so this count, not strlen, gives its length.
        connection->bytes_received = n;
        return _net_socket_buffer;
    }
    if (n == 0) {
        end_connection(connection);
        // Set after end_connection, so on_close still sees the size of the last receive.
        connection->bytes_received = 0;
        return _net_socket_buffer;
    }
    // Any receive error but an interruption ends the connection, including EAGAIN from a
    // non-blocking descriptor with nothing to read; receive after readiness has been reported.
    end_connection(connection);
    sockets_errors.fetch_add(1, relaxed);
    return nullptr;
}

// One step of net_socket_write: a send that waits up to
// ynet_send_timeout_ms for the peer to take more.
static ssize_t send_step(int fd, const void *data, size_t length) {
    // The time limit starts anew with each step: a slow peer that takes some bytes every 400 ms is
    // not cut off by a limit of 500 ms.
    return _ynet_send_bounded(fd, data, length, ynet_send_timeout_ms);
}

int64_t net_socket_write(net_socket_t *connection, const void *data, size_t length) {
    if (!connection || connection->fd < 0 || !data) return 0;
    ysys_written sent = ysys_write_all(connection->fd, data, length, send_step);
    if (sent.error != 0) {
        sockets_errors.fetch_add(1, relaxed);
        end_connection(connection);
    }
    // A result below length, say 300 of 1000, means that the send failed on the way and the
    // connection has ended.
    return static_cast<int64_t>(sent.bytes);
}

net_socket_t *net_socket_wait(net_socket_t *connection) {
    if (!connection || connection->fd < 0) return nullptr;
    pollfd p{connection->fd, POLLIN, 0};
    int rc = ysys_poll_until(&p, 1, 0);  // without limit
    // A hangup or a pending error still returns the connection; the next receive reports it.
    // POLLNVAL means that the descriptor is not open.
    if (rc < 0 || (p.revents & POLLNVAL)) {
        end_connection(connection);
        return nullptr;
    }
    return connection;
}

void net_socket_close(net_socket_t *connection) { end_connection(connection); }

ynet_select_result_t *ynet_new_socket_select_result(int server_socket) {
    ynet_select_result_t *result = static_cast<ynet_select_result_t *>(ycalloc(1, sizeof(ynet_select_result_t)));
    result->server_socket = server_socket;
    return result;
}

void ynet_select_result_add(ynet_select_result_t *result, net_socket_t *connection) {
    if (!result) return;
    result->ready = static_cast<net_socket_t **>(
        yrealloc(result->ready, (static_cast<uint64_t>(result->count) + 1) * sizeof(net_socket_t *)));
    result->ready[result->count++] = connection;
}

void ynet_select_result_free(ynet_select_result_t *result) {
    if (!result) return;
    yfree(result->ready);
    yfree(result);
}

void ynet_safe_str(char *text, size_t length) {
    if (!text || !text[0] || length == 0) return;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Zero bytes are passed over, not taken as the end, so text after them is cleaned too.
        // "a", tab, "b" becomes "a.b".
        if (c != 0 && (c < 32 || c > 126)) text[i] = '.';
    }
    text[length] = 0;
}

net_socket_t *get_net_socket_by_fd(int fd) {
    // The table is null until the first accept, and no entry above the highest accepted descriptor
    // has been filled.
    if (!sockets || fd < 0 || fd >= net_socket_table_size || fd > net_socket_max_fd.load(relaxed)) return nullptr;
    return sockets[fd];
}

const char *net_socket_name(int fd) {
    net_socket_t *connection = get_net_socket_by_fd(fd);
    // Points into the record, whose name is rewritten when the record serves a new connection;
    // copy it to keep it.
    return connection ? connection->name : nullptr;
}
