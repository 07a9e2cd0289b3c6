#include "ylib/http/yhttp_event_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"
#include "ylib/http/yhttp_handlers.h"
#include "ylib/http/yhttp_server.h"

yhttp_event_server_counters yhttp_event_server_stats;

namespace {

// The toolkit clock in seconds, for deadlines.
double seconds_now() { return static_cast<double>(nsecs()) / 1e9; }

constexpr auto relaxed = std::memory_order_relaxed;
constexpr uint64_t listener_tag = ~uint64_t{0};

// How long a connection may wait for its next head: the config's, else the
// toolkit's receive timeout (whose 0 means no limit).
double head_timeout_seconds(const yhttp_event_server_config *config) {
    int ms = config->head_timeout_ms > 0 ? config->head_timeout_ms : yhttp_opt_receive_timeout_ms;
    return ms > 0 ? ms / 1000.0 : 1e300;
}

enum class slot_state { free, waiting, queued, busy };

// A peer's address: family and address bytes (the port is not part of it).
struct peer_address {
    sa_family_t family;
    uint8_t bytes[16];
};

bool same_peer(const peer_address &a, const peer_address &b) {
    return a.family == b.family && memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

peer_address peer_of(const sockaddr_storage &address, socklen_t length) {
    peer_address peer{};
    peer.family = address.ss_family;
    if (address.ss_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(&address);
        memcpy(peer.bytes, &v4->sin_addr, sizeof v4->sin_addr);
    } else if (address.ss_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        memcpy(peer.bytes, &v6->sin6_addr, sizeof v6->sin6_addr);
    }
    return peer;  // other families: all alike (family only)
}

struct slot {
    yhttp_connection_t connection;  // its descriptor and what its caps have counted
    slot_state state;
    double deadline;      // waiting: when the next head must have arrived
    double idle_since;    // waiting: since its accept or its previous answer
    peer_address peer;    // where it comes from
    uint32_t generation;  // tells a reused slot's events from its predecessor's
};

struct server {
    const yhttp_event_server_config *config;
    yhttp_event_connection_fn serve;
    int epoll_fd;
    pthread_mutex_t mutex;  // guards everything below
    pthread_cond_t work;
    slot slots[yhttp_event_server_max_connections];
    int queue[yhttp_event_server_max_connections];  // slot indexes, oldest first
    int queue_head;
    int queue_count;
    bool stopping;
};

struct mutex_guard {
    pthread_mutex_t *mutex;
    explicit mutex_guard(pthread_mutex_t *m) : mutex(m) { pthread_mutex_lock(mutex); }
    ~mutex_guard() { pthread_mutex_unlock(mutex); }
    mutex_guard(const mutex_guard &) = delete;
    mutex_guard &operator=(const mutex_guard &) = delete;
};

uint64_t tag_of(const server *s, int index) {
    return (static_cast<uint64_t>(s->slots[index].generation) << 32) | static_cast<uint32_t>(index);
}

// With s->mutex held: a waiting connection is watched for its next head.
// Edge-triggered: the head is only peeked at, so the socket stays readable;
// an event comes when more bytes arrive (and once at once when some wait).
void watch_locked(server *s, int index) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    event.data.u64 = tag_of(s, index);
    slot &c = s->slots[index];
    c.state = slot_state::waiting;
    c.idle_since = seconds_now();
    c.deadline = c.idle_since + head_timeout_seconds(s->config);
    if (epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, c.connection.fd, &event) != 0) c.deadline = 0;  // expires at once
}

void release_locked(server *s, int index, bool close_fd) {
    slot &c = s->slots[index];
    if (close_fd) close(c.connection.fd);  // also ends its epoll registration
    c.connection.fd = -1;
    c.state = slot_state::free;
    yhttp_event_server_stats.open.fetch_sub(1, relaxed);
}

// With s->mutex held and the queue not empty: takes the oldest queued
// connection off the queue and marks it busy; returns its slot index.
int dequeue_locked(server *s) {
    int index = s->queue[s->queue_head];
    s->queue_head = (s->queue_head + 1) % yhttp_event_server_max_connections;
    s->queue_count--;
    s->slots[index].state = slot_state::busy;
    return index;
}

void *serving_thread(void *arg) {
    auto *s = static_cast<server *>(arg);
    for (;;) {
        int index;
        yhttp_connection_t *connection;
        {
            mutex_guard guard(&s->mutex);
            while (s->queue_count == 0 && !s->stopping) pthread_cond_wait(&s->work, &s->mutex);
            if (s->queue_count == 0) return nullptr;
            index = dequeue_locked(s);
            connection = &s->slots[index].connection;
        }
        // A busy slot is this thread's alone until it is given back.
        bool open = s->serve(connection, s->config->handler, s->config->context);
        mutex_guard guard(&s->mutex);
        if (open && !s->stopping)
            watch_locked(s, index);
        else
            release_locked(s, index, open);
    }
}

enum class head_check { incomplete, complete, dropped };

// What the socket holds of the next head, without taking any of it. The
// parser's rules: complete at the first empty line; a zero byte before it
// means it can never complete; it must fit the head buffer.
head_check peek_head(int fd, uint32_t events) {
    char buffer[yhttp_head_size];
    ssize_t n = recv(fd, buffer, sizeof buffer - 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return head_check::dropped;
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return (events & (EPOLLHUP | EPOLLERR)) ? head_check::dropped : head_check::incomplete;
        return head_check::dropped;
    }
    auto length = static_cast<size_t>(n);
    for (size_t i = 0; i < length; i++) {
        if (buffer[i] == '\0') return head_check::dropped;
        if (i >= 3 && memcmp(buffer + i - 3, "\r\n\r\n", 4) == 0) return head_check::complete;
    }
    if (length >= sizeof buffer - 1) return head_check::dropped;
    if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) return head_check::dropped;
    return head_check::incomplete;
}

// With s->mutex held: a waiting connection whose head is complete goes to
// the serving threads' queue; one that dropped is closed.
void examine_locked(server *s, int index, uint32_t events) {
    slot &c = s->slots[index];
    switch (peek_head(c.connection.fd, events)) {
    case head_check::incomplete: return;
    case head_check::dropped: release_locked(s, index, true); return;
    case head_check::complete:
        epoll_ctl(s->epoll_fd, EPOLL_CTL_DEL, c.connection.fd, nullptr);
        c.state = slot_state::queued;
        s->queue[(s->queue_head + s->queue_count) % yhttp_event_server_max_connections] = index;
        s->queue_count++;
        yhttp_event_server_stats.served.fetch_add(1, relaxed);
        pthread_cond_signal(&s->work);
        return;
    }
}

void on_connection_event(server *s, uint64_t tag, uint32_t events) {
    auto index = static_cast<int>(tag & 0xffffffffu);
    if (index < 0 || index >= yhttp_event_server_max_connections) return;
    mutex_guard guard(&s->mutex);
    slot &c = s->slots[index];
    if (c.state != slot_state::waiting || tag_of(s, index) != tag) return;
    examine_locked(s, index, events);
}

// With s->mutex held: a free slot for a new connection from peer, or -1.
// A peer that holds its share already gives up its own connection idle
// longest; otherwise a free slot is taken, and when there is none the
// connection idle longest is closed to make room. Idle means waiting: no
// complete request sent since the accept or the previous answer. -1 when
// the connections that would have to go are all serving or queued.
int make_room_locked(server *s, const peer_address &peer) {
    int held = 0, peer_idlest = -1, idlest = -1, free_index = -1;
    for (int i = 0; i < yhttp_event_server_max_connections; i++) {
        const slot &c = s->slots[i];
        if (c.state == slot_state::free) {
            if (free_index < 0) free_index = i;
            continue;
        }
        bool idle = c.state == slot_state::waiting;
        bool ours = same_peer(c.peer, peer);
        if (ours) held++;
        if (!idle) continue;
        if (ours && (peer_idlest < 0 || c.idle_since < s->slots[peer_idlest].idle_since)) peer_idlest = i;
        if (idlest < 0 || c.idle_since < s->slots[idlest].idle_since) idlest = i;
    }
    int evict = -1;
    if (held >= yhttp_event_server_peer_share)
        evict = peer_idlest;
    else if (free_index >= 0)
        return free_index;
    else
        evict = idlest;
    if (evict < 0) return -1;
    release_locked(s, evict, true);
    yhttp_event_server_stats.evicted.fetch_add(1, relaxed);
    return evict;
}

void refuse(int fd) {
    static constexpr char answer[] =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 1\r\n\r\n";
    (void)send(fd, answer, sizeof answer - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
    yhttp_event_server_stats.refused.fetch_add(1, relaxed);
}

// Accepts what the listener holds, at most yhttp_event_server_accept_batch
// connections before the waiting thread looks at the heads that came in
// meanwhile. Returns false once the listener has been shut down.
bool accept_waiting(server *s) {
    for (int accepted = 0; accepted < yhttp_event_server_accept_batch; accepted++) {
        sockaddr_storage address{};
        socklen_t address_length = sizeof address;
        int fd = accept4(s->config->listen_fd, reinterpret_cast<sockaddr *>(&address), &address_length, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            if (errno == EINVAL || errno == EBADF || errno == ENOTSOCK) return false;
            // No descriptor or memory left: let the listener wait a moment.
            usleep(yhttp_event_server_accept_pause_us);
            return true;
        }
        yhttp_event_server_stats.accepted.fetch_add(1, relaxed);
        peer_address peer = peer_of(address, address_length);
        mutex_guard guard(&s->mutex);
        int index = make_room_locked(s, peer);
        if (index < 0) {
            refuse(fd);
            continue;
        }
        slot &c = s->slots[index];
        yhttp_connection_open(&c.connection, fd);
        c.peer = peer;
        c.generation++;
        int open = yhttp_event_server_stats.open.fetch_add(1, relaxed) + 1;
        int most = yhttp_event_server_stats.open_most.load(relaxed);
        while (open > most && !yhttp_event_server_stats.open_most.compare_exchange_weak(most, open, relaxed)) {
        }
        watch_locked(s, index);
        // A head that came with the connection is queued at once: a
        // connection that has sent its request is no longer idle.
        examine_locked(s, index, 0);
    }
    return true;
}

// Closes waiting connections past their deadline; returns the milliseconds
// until the next deadline (at most max_ms).
int expire_waiting(server *s, int max_ms) {
    double now = seconds_now();
    double next = now + max_ms / 1000.0;
    mutex_guard guard(&s->mutex);
    for (int i = 0; i < yhttp_event_server_max_connections; i++) {
        slot &c = s->slots[i];
        if (c.state != slot_state::waiting) continue;
        if (c.deadline <= now) {
            release_locked(s, i, true);
            yhttp_event_server_stats.timed_out.fetch_add(1, relaxed);
        } else if (c.deadline < next) {
            next = c.deadline;
        }
    }
    int ms = static_cast<int>((next - now) * 1000.0) + 1;
    return ms < 1 ? 1 : ms;
}

}  // namespace

void yhttp_event_server_run(const yhttp_event_server_config *config) {
    signal(SIGPIPE, SIG_IGN);
    auto *s = static_cast<server *>(ycalloc(1, sizeof(server)));
    s->config = config;
    s->serve = config->serve != nullptr ? config->serve : yhttp_serve_next;
    pthread_mutex_init(&s->mutex, nullptr);
    pthread_cond_init(&s->work, nullptr);
    for (slot &c : s->slots) {
        c.connection.fd = -1;
        c.state = slot_state::free;
    }
    s->epoll_fd = epoll_create1(EPOLL_CLOEXEC);
    int listen_flags = fcntl(config->listen_fd, F_GETFL);
    fcntl(config->listen_fd, F_SETFL, listen_flags | O_NONBLOCK);
    epoll_event listener{};
    listener.events = EPOLLIN;
    listener.data.u64 = listener_tag;
    epoll_ctl(s->epoll_fd, EPOLL_CTL_ADD, config->listen_fd, &listener);

    pthread_t threads[yhttp_event_server_threads];
    int started = 0;
    for (pthread_t &t : threads)
        if (pthread_create(&t, nullptr, serving_thread, s) == 0) started++;
    if (started == 0) {
        // Without a serving thread the waiting thread serves in turn.
        fprintf(stderr, "Could not start the status serving threads; serving one request at a time.\n");
    }

    double next_second = seconds_now();
    bool listening = true;
    epoll_event events[yhttp_event_server_events];
    while (listening) {
        int wait_ms = expire_waiting(s, yhttp_event_server_wake_ms);
        double now = seconds_now();
        if (config->each_second != nullptr && now >= next_second) {
            config->each_second(config->context);
            next_second = now + 1.0;
        }
        int until_second = static_cast<int>((next_second - now) * 1000.0) + 1;
        if (config->each_second != nullptr && until_second < wait_ms) wait_ms = until_second;
        int n = epoll_wait(s->epoll_fd, events, yhttp_event_server_events, wait_ms);
        bool listener_seen = n == 0;  // on a quiet wake, check the listener too
        for (int i = 0; i < n; i++) {
            if (events[i].data.u64 == listener_tag)
                listener_seen = true;
            else
                on_connection_event(s, events[i].data.u64, events[i].events);
        }
        if (listener_seen) listening = accept_waiting(s);
        if (started == 0) {
            // Serve the queue here, one request at a time.
            for (;;) {
                int index;
                yhttp_connection_t *connection;
                {
                    mutex_guard guard(&s->mutex);
                    if (s->queue_count == 0) break;
                    index = dequeue_locked(s);
                    connection = &s->slots[index].connection;
                }
                bool open = s->serve(connection, config->handler, config->context);
                mutex_guard guard(&s->mutex);
                if (open)
                    watch_locked(s, index);
                else
                    release_locked(s, index, false);
            }
        }
    }

    {
        mutex_guard guard(&s->mutex);
        s->stopping = true;
        pthread_cond_broadcast(&s->work);
    }
    for (int i = 0; i < started; i++) pthread_join(threads[i], nullptr);
    {
        mutex_guard guard(&s->mutex);
        for (int i = 0; i < yhttp_event_server_max_connections; i++)
            if (s->slots[i].state == slot_state::waiting || s->slots[i].state == slot_state::queued)
                release_locked(s, i, true);
    }
    close(s->epoll_fd);
    fcntl(config->listen_fd, F_SETFL, listen_flags);
    pthread_cond_destroy(&s->work);
    pthread_mutex_destroy(&s->mutex);
    yfree(s);
}
