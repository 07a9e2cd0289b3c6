#include "ylib/net/nsock.h"
#include "ylib/net/ynet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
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

int *nsock_socks = nullptr;
void **nsock_data = nullptr;
nsock_t **nsocks = nullptr;
unsigned int nsocks_count = 0;
int *nsock_readable = nullptr;
int nsock_server_fd = 0;
int nsock_max_socket_fd = 0;
nsock_callback nsock_on_connect = nullptr;
nsock_callback nsock_on_data = nullptr;
nsock_callback nsock_on_close = nullptr;
uint32_t nsock_listen_address = INADDR_ANY;
int nsock_send_timeout_ms = nsock_default_timeout_ms;
int nsock_reply_timeout_ms = nsock_default_timeout_ms;

// Internal tables, all with _nsock_capacity entries (the poll set one more).
static int _nsock_capacity = 0;
static short *_nsock_revents = nullptr;          // readiness found by the current pass
static unsigned char *_nsock_closing = nullptr;  // a close of the descriptor is under way
static unsigned char *_nsock_listed = nullptr;   // may stand in some upstream list
static pollfd *_nsock_pollfds = nullptr;

static constexpr short readable_events = POLLIN | POLLHUP | POLLERR;

static bool in_tables(int fd) { return nsock_socks && fd >= 0 && fd < _nsock_capacity; }

static bool registered(int fd) { return in_tables(fd) && fd > 0 && nsock_socks[fd] == fd; }

// The record of fd (fd inside the tables), created on first use.
static nsock_t *record(int fd) {
    if (static_cast<unsigned int>(fd) >= nsocks_count) {
        unsigned int count = static_cast<unsigned int>(_nsock_capacity);
        if (count <= static_cast<unsigned int>(fd)) count = static_cast<unsigned int>(fd) + 1;
        nsocks = static_cast<nsock_t **>(yrealloc(nsocks, count * sizeof(nsock_t *)));
        for (unsigned int i = nsocks_count; i < count; ++i) nsocks[i] = nullptr;
        nsocks_count = count;
    }
    if (!nsocks[fd]) {
        nsock_t *r = static_cast<nsock_t *>(ycalloc(1, sizeof(nsock_t)));
        r->fd = fd;
        r->kind = nsock_kind_connection;
        nsocks[fd] = r;
    }
    return nsocks[fd];
}

static nsock_t *existing_record(int fd) {
    if (fd < 0 || static_cast<unsigned int>(fd) >= nsocks_count) return nullptr;
    return nsocks[fd];
}

static void drop_upstreams(nsock_t *r) {
    r->upstreams = static_cast<int *>(yfree(r->upstreams));
    r->upstream_count = 0;
}

// An upstream belongs to the connection whose list holds it for as long as
// it is open: once its descriptor is closed or unregistered, every list entry
// of it becomes nsock_upstream_gone, so that the number, which the kernel
// hands out again, never carries one connection's traffic to another.
static void forget_upstream(int fd) {
    if (!in_tables(fd) || !_nsock_listed[fd]) return;
    _nsock_listed[fd] = 0;
    for (unsigned int i = 0; i < nsocks_count; ++i) {
        nsock_t *r = nsocks[i];
        if (!r) continue;
        for (unsigned int k = 0; k < r->upstream_count; ++k)
            if (r->upstreams[k] == fd) r->upstreams[k] = nsock_upstream_gone;
    }
}

// Registers a descriptor that has just been accepted or connected: whatever
// the record held for an earlier descriptor of the same number is forgotten,
// and so is any list entry left from it.
static nsock_t *register_fresh(int fd, int kind) {
    forget_upstream(fd);
    nsock_t *r = record(fd);
    drop_upstreams(r);
    r->fd = fd;
    r->kind = kind;
    r->relay_reply = 0;
    r->active = 1;
    nsock_socks[fd] = fd;
    return r;
}

// Reads what is there (at least one byte, waiting for it); 0 at end of
// stream, -1 on error. Interrupted reads are repeated.
static ssize_t read_some(int fd, void *buffer, size_t size) {
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) return n;
    }
}

// One step of write_everything: sockets are written with MSG_NOSIGNAL so
// that a vanished peer is an error, not a SIGPIPE, and a peer that takes
// nothing for nsock_send_timeout_ms fails the step; anything else (a pipe, a
// file) is written plainly.
static ssize_t send_step(int fd, const void *data, size_t length) {
    ssize_t n = _ynet_send_bounded(fd, data, length, nsock_send_timeout_ms);
    if (n < 0 && errno == ENOTSOCK) n = write(fd, data, length);
    return n;
}

// Writes everything; false on failure.
static bool write_everything(int fd, const char *data, size_t length) {
    return ysys_write_all(fd, data, length, send_step).bytes == length;
}

// Whether fd becomes readable within timeout_ms (0: now; negative: no limit).
static bool readable_within(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    // A deadline already passed (1 ns) still polls once, without waiting.
    int64_t deadline = timeout_ms < 0    ? 0
                       : timeout_ms == 0 ? 1
                                         : static_cast<int64_t>(nsecs() + ymsecs_to_nsecs(timeout_ms));
    int rc = ysys_poll_until(&p, 1, deadline);
    return rc > 0 && (p.revents & readable_events);
}

static bool readable_now(int fd) { return readable_within(fd, 0); }

static void close_if_registered(int fd) {
    if (registered(fd)) nsock_close(fd);
}

void nsock_init(int capacity) {
    if (nsock_socks) return;
    if (capacity < 1) capacity = nsock_default_capacity;
    size_t c = static_cast<size_t>(capacity);
    _nsock_capacity = capacity;
    nsock_socks = static_cast<int *>(ycalloc(c + 1, sizeof(int)));
    nsock_socks[c] = -1;
    nsock_data = static_cast<void **>(ycalloc(c, sizeof(void *)));
    _nsock_revents = static_cast<short *>(ycalloc(c, sizeof(short)));
    _nsock_closing = static_cast<unsigned char *>(ycalloc(c, 1));
    _nsock_listed = static_cast<unsigned char *>(ycalloc(c, 1));
    _nsock_pollfds = static_cast<pollfd *>(ycalloc(c + 1, sizeof(pollfd)));
}

void nsock_free() {
    nsock_socks = static_cast<int *>(yfree(nsock_socks));
    nsock_data = static_cast<void **>(yfree(nsock_data));
    nsock_readable = static_cast<int *>(yfree(nsock_readable));
    _nsock_revents = static_cast<short *>(yfree(_nsock_revents));
    _nsock_closing = static_cast<unsigned char *>(yfree(_nsock_closing));
    _nsock_listed = static_cast<unsigned char *>(yfree(_nsock_listed));
    _nsock_pollfds = static_cast<pollfd *>(yfree(_nsock_pollfds));
    _nsock_capacity = 0;
    nsock_server_fd = 0;
    nsock_max_socket_fd = 0;
}

int nsock_capacity() { return _nsock_capacity; }

void nsock_listen(int port) {
    // By ysys_listen_step: done, socket, reuse, bind, listen.
    static constexpr const char *messages[] = {nullptr, "Socket failed", "setsockopt failed", "Bind failed",
                                               "Listen failed"};
    static_assert(sizeof messages / sizeof messages[0] == ysys_listen_step_count);
    ysys_listener listener = ysys_listen(nsock_listen_address, static_cast<uint16_t>(port), nsock_listen_backlog, 0);
    if (listener.failed != ysys_listen_step::done) {
        perror(messages[static_cast<int>(listener.failed)]);
        exit(1);
    }
    int s = listener.fd;
    // A connection that goes away between the readiness report and accept
    // must not leave the loop blocked in accept.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags >= 0) fcntl(s, F_SETFL, flags | O_NONBLOCK);
    nsock_server_fd = s;
}

int nsock_connect(const char *host, int port) {
    int fd = net_socket_connect(host, port);
    if (fd < 0) return 0;
    nsock_init(nsock_default_capacity);
    if (fd < 1 || fd >= _nsock_capacity) {  // no room in the tables
        close(fd);
        return 0;
    }
    register_fresh(fd, nsock_kind_connection);
    return fd;
}

nsock_t *nsock_create(int fd, int kind) {
    if (fd < 1) return nullptr;
    nsock_init(nsock_default_capacity);
    if (fd >= _nsock_capacity) return nullptr;
    nsock_t *r;
    if (registered(fd)) {
        r = record(fd);
    } else {
        r = register_fresh(fd, kind);
    }
    r->kind = kind;
    r->active = 1;
    return r;
}

nsock_t *nsock_get(int fd) { return registered(fd) ? record(fd) : nullptr; }

int nsock_add_upstream(int fd, int upstream, int relay) {
    if (!registered(fd) || !registered(upstream)) return 0;
    record(upstream)->kind = nsock_kind_upstream;
    nsock_t *r = record(fd);
    r->upstreams =
        static_cast<int *>(yrealloc(r->upstreams, (static_cast<uint64_t>(r->upstream_count) + 1) * sizeof(int)));
    r->upstreams[r->upstream_count++] = upstream;
    _nsock_listed[upstream] = 1;
    r->relay_reply = relay != 0;
    return 1;
}

void *nsock_get_data(int fd) { return in_tables(fd) ? nsock_data[fd] : nullptr; }

void nsock_set_data(int fd, void *data) {
    if (in_tables(fd)) nsock_data[fd] = data;
}

char *nsock_read(int fd, int size) {
    if (!registered(fd) || size < 1) return nullptr;
    char *block = static_cast<char *>(ymalloc(static_cast<uint64_t>(size) + 1));
    ssize_t n = read_some(fd, block, static_cast<size_t>(size));
    if (n <= 0) {
        yfree(block);
        nsock_close(fd);
        return nullptr;
    }
    block[n] = 0;
    return block;
}

char *nsock_read_all(int fd, int size) {
    if (!registered(fd) || size < 1) return nullptr;
    char *block = static_cast<char *>(ymalloc(static_cast<uint64_t>(size) + 1));
    size_t got = 0;
    while (got < static_cast<size_t>(size)) {
        ssize_t n = read_some(fd, block + got, static_cast<size_t>(size) - got);
        if (n <= 0) {
            yfree(block);
            close_if_registered(fd);
            return nullptr;
        }
        got += static_cast<size_t>(n);
    }
    block[got] = 0;
    return block;
}

int nsock_write_all(int fd, const void *data, int length) {
    if (!registered(fd) || length < 1 || !data) return 0;
    if (!write_everything(fd, static_cast<const char *>(data), static_cast<size_t>(length))) {
        close_if_registered(fd);
        return 0;
    }
    return length;
}

// Ends a connection. With close_descriptor false the descriptor is only
// forgotten (it was found closed already).
static void end_connection(int fd, bool close_descriptor) {
    if (fd < 0) return;
    if (!registered(fd)) {
        if (nsock_t *r = existing_record(fd)) {
            r->active = 0;
            drop_upstreams(r);
        }
        forget_upstream(fd);
        if (close_descriptor) close(fd);
        return;
    }
    if (_nsock_closing[fd]) return;  // a close callback closing its own descriptor
    _nsock_closing[fd] = 1;
    if (nsock_on_close) nsock_on_close(fd);
    if (!registered(fd)) {  // the callback released the tables, or unregistered fd
        if (in_tables(fd)) _nsock_closing[fd] = 0;
        forget_upstream(fd);
        if (close_descriptor) close(fd);
        return;
    }
    nsock_t *r = record(fd);
    r->active = 0;
    int *upstreams = r->upstreams;
    unsigned int count = r->upstream_count;
    r->upstreams = nullptr;
    r->upstream_count = 0;
    // Unregistered before its upstreams are closed, so that a cycle of
    // upstreams ends here.
    nsock_socks[fd] = 0;
    _nsock_revents[fd] = 0;
    forget_upstream(fd);
    for (unsigned int i = 0; i < count; ++i) close_if_registered(upstreams[i]);
    yfree(upstreams);
    if (close_descriptor) close(fd);
    if (in_tables(fd)) _nsock_closing[fd] = 0;
}

void nsock_close(int fd) { end_connection(fd, true); }

// The forwarding step; *closed tells whether it closed fd itself.
static int forward(int fd, size_t chunk_size, bool *closed) {
    *closed = false;
    if (!registered(fd) || chunk_size == 0) return 0;
    char *chunk = static_cast<char *>(ycalloc(1, chunk_size));
    ssize_t n = read_some(fd, chunk, chunk_size);
    if (n <= 0) {
        yfree(chunk);
        nsock_close(fd);
        *closed = true;
        return 0;
    }
    nsock_t *r = record(fd);
    bool relay = r->relay_reply != 0;
    bool relayed = false;
    int reached = 0;
    // The live list, read afresh at every step: a close (and the callbacks it
    // runs) may change it, and an entry that went stale on the way must not
    // be used under the number it had.
    for (unsigned int i = 0; registered(fd) && i < r->upstream_count; ++i) {
        int u = r->upstreams[i];
        if (!registered(u)) continue;
        if (!write_everything(u, chunk, static_cast<size_t>(n))) {
            close_if_registered(u);
            continue;
        }
        ++reached;
        if (!relay || relayed) continue;
        relayed = true;
        char reply[nsock_chunk_size];
        ssize_t m = -1;  // an upstream that does not answer in time answers nothing
        if (readable_within(u, nsock_reply_timeout_ms > 0 ? nsock_reply_timeout_ms : -1))
            m = read_some(u, reply, sizeof reply);
        if (m <= 0) {
            close_if_registered(fd);
            *closed = true;
            reached = 0;
            break;
        }
        if (!registered(fd)) {
            close_if_registered(u);
            *closed = true;
            reached = 0;
            break;
        }
        if (!write_everything(fd, reply, static_cast<size_t>(m))) {
            close_if_registered(fd);
            close_if_registered(u);
            *closed = true;
            reached = 0;
            break;
        }
    }
    yfree(chunk);
    return reached;
}

int nsock_execute_upstream(int fd, size_t chunk_size) {
    bool closed;
    return forward(fd, chunk_size, &closed);
}

void nsock_on_before_data(int fd) {
    if (!registered(fd)) return;
    nsock_t *r = record(fd);
    if (r->upstream_count > 0) {
        bool closed;
        if (forward(fd, nsock_chunk_size, &closed) == 0 && !closed) close_if_registered(fd);
        return;
    }
    if (r->kind == nsock_kind_upstream) {
        char discard[nsock_chunk_size];
        while (registered(fd) && readable_now(fd)) {
            if (read_some(fd, discard, sizeof discard) <= 0) {
                nsock_close(fd);
                break;
            }
        }
    }
    if (nsock_on_data) nsock_on_data(fd);
}

static int *pass(int64_t timeout_us) {
    nsock_init(nsock_default_capacity);
    // 1. The wait set: the listening socket and every registered descriptor.
    nfds_t n = 0;
    int listener = nsock_server_fd > 0 ? nsock_server_fd : -1;
    int max_fd = listener > 0 ? listener : 0;
    if (listener > 0) _nsock_pollfds[n++] = pollfd{listener, POLLIN, 0};
    for (int fd = 1; fd < _nsock_capacity; ++fd) {
        if (nsock_socks[fd] != fd || fd == listener) continue;
        _nsock_pollfds[n++] = pollfd{fd, POLLIN | POLLPRI, 0};
        if (fd > max_fd) max_fd = fd;
    }
    nsock_max_socket_fd = max_fd;

    // 2. The wait (without the listening socket while accepting rests).
    int rc = _ynet_wait(_nsock_pollfds, n, listener > 0 ? 0 : -1, listener, timeout_us * 1000);
    if (rc == 0) return nullptr;
    if (rc < 0) {
        perror("Select error\n");
        return nullptr;
    }
    memset(_nsock_revents, 0, static_cast<size_t>(_nsock_capacity) * sizeof(short));
    bool accept_ready = false;
    for (nfds_t i = 0; i < n; ++i) {
        const pollfd &p = _nsock_pollfds[i];
        if (p.fd == listener) {
            accept_ready = (p.revents & POLLIN) != 0;
        } else {
            _nsock_revents[p.fd] = p.revents;
        }
    }

    // 3. One new connection.
    if (accept_ready) {
        int fd;
        do {
            fd = accept(listener, nullptr, nullptr);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                _ynet_accept_failed("Accept failed", errno);
        } else if (fd < 1 || fd >= _nsock_capacity) {
            close(fd);  // no room in the tables
        } else {
            register_fresh(fd, nsock_kind_connection);
            if (nsock_on_connect) nsock_on_connect(fd);
            if (!nsock_socks) return nullptr;  // the callback released the tables
            if (fd > nsock_max_socket_fd) nsock_max_socket_fd = fd;
        }
    }

    // 4. A new readable list.
    yfree(nsock_readable);
    int last = nsock_max_socket_fd;
    int *list = static_cast<int *>(ycalloc(static_cast<uint64_t>(last) + 2, sizeof(int)));
    list[last + 1] = -1;
    nsock_readable = list;

    // 5. Dispatch.
    int top = last < _nsock_capacity ? last : _nsock_capacity - 1;
    for (int fd = 0; fd <= top; ++fd) {
        nsock_t *r = existing_record(fd);
        if (!r) continue;
        short events = registered(fd) ? _nsock_revents[fd] : 0;
        if (events & POLLNVAL) {
            end_connection(fd, false);  // closed behind the multiplexer's back
        } else if (events & POLLPRI) {
            nsock_close(fd);
        } else if ((events & readable_events) && fd != listener) {
            list[fd] = fd;
            nsock_on_before_data(fd);
        } else {
            r->active = 0;
        }
        if (!nsock_socks || nsock_readable != list) return nullptr;  // released by a callback
    }
    return list;
}

int *nsock_select(int64_t timeout_us) {
    constexpr int64_t longest = INT64_MAX / 1000;  // in nanoseconds still
    return pass(timeout_us < 0 ? 0 : timeout_us > longest ? longest : timeout_us);
}

void nsock(int port, nsock_callback on_connect, nsock_callback on_data, nsock_callback on_close) {
    nsock_init(nsock_default_capacity);
    nsock_listen(port);
    nsock_on_connect = on_connect;
    nsock_on_data = on_data;
    nsock_on_close = on_close;
    bool echo = !on_connect && !on_data && !on_close;
    for (;;) {
        int *list = pass(0);
        if (!echo || !list) continue;
        for (int fd = 0; list[fd] != -1; ++fd) {
            if (fd == 0 || list[fd] != fd) continue;
            char *byte = nsock_read(fd, 1);
            if (!byte) continue;
            nsock_write_all(fd, byte, 1);
            yfree(byte);
        }
    }
}
