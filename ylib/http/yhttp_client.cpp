/*
 * Runs blocking HTTP GET exchanges, each on its own socket that is closed before the exchange
 * returns. A request record carries the prepared head in and the received text out: exchange
 * connects through connect_within, sends the head, receives once and stores the text in the
 * record. yhttp_client_get repeats exchanges on one record, then cuts the body out of the response
 * and hands it on in a ytempc slot, while yhttp_client_bench runs records once and discards them.
 * The attempt and timeout settings are plain globals read without a lock; the mutex covers just
 * the final copy.
 */
#include "ylib/http/yhttp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/core/ysys.h"
#include "ylib/core/ytempc.h"

pthread_mutex_t yhttp_c_mutex;
bool yhttp_c_mutex_initialized = false;
int _yhttp_client_attempts = 100000;
int yhttp_client_timeout_ms = 5000;

namespace {

// Kept apart because yhttp_client_get tries again after failed but stops at timed_out.
enum class exchange_status { answered, failed, timed_out };

void set_timeouts(int fd, int timeout_ms) {
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    // The remainder keeps tv_usec below one million: 5250 ms becomes 5 s and 250000 µs.
    tv.tv_usec = static_cast<suseconds_t>(timeout_ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Connects fd to address within timeout_ms (0 or less: no bound).
exchange_status connect_within(int fd, const sockaddr_in &address, int timeout_ms) {
    int flags = fcntl(fd, F_GETFL);
    // Non-blocking, so that connect returns at once and the poll below can bound the wait.
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // An absolute time in nanoseconds, 0 for no limit. The product is computed in 64 bits
        // because 5000 ms is already 5,000,000,000 ns, too much for an int.
        int64_t deadline = timeout_ms > 0 ? static_cast<int64_t>(nsecs()) + int64_t{timeout_ms} * 1000000 : 0;
        int ready = ysys_poll_until(&p, 1, deadline);
        if (ready == 0) return exchange_status::timed_out;
        // A writable socket shows just that the connect has ended; SO_ERROR tells whether it
        // succeeded or was, for example, refused.
        int error = 0;
        socklen_t length = sizeof error;
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return exchange_status::failed;
        rc = 0;
    }
    // Back to the saved flags: the send and receive in exchange rely on a blocking socket, where
    // the socket timeouts take effect.
    fcntl(fd, F_SETFL, flags);
    return rc == 0 ? exchange_status::answered : exchange_status::failed;
}

// One exchange: connect, send the head, receive once; the count received in
// *received.
exchange_status exchange(yhttp_client_request_t *request, int *received) {
    *received = 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return exchange_status::failed;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(request->port));
    // Parses numeric addresses and looks up no names, so "localhost" fails here before any
    // connect.
    if (inet_pton(AF_INET, request->host, &address.sin_addr) != 1) {
        close(fd);
        return exchange_status::failed;
    }
    // Read once, so that the connect and the receive of one exchange share the same bound even if
    // the global changes in between.
    const int timeout_ms = yhttp_client_timeout_ms;
    exchange_status status = connect_within(fd, address, timeout_ms);
    if (status != exchange_status::answered) {
        close(fd);
        return status;
    }
    if (timeout_ms > 0) set_timeouts(fd, timeout_ms);
    (void)send(fd, request->request, strlen(request->request), MSG_NOSIGNAL);
    // One receive; the last byte of the buffer stays for the terminator.
    auto *buffer = static_cast<char *>(ycalloc(1, yhttp_client_response_size));
    ssize_t n;
    do {
        n = recv(fd, buffer, yhttp_client_response_size - 1, 0);
    } while (n < 0 && errno == EINTR);
    // The buffer starts zeroed and its last byte is never received into, so the text is
    // terminated. The old response is released first, which lets a record be executed repeatedly;
    // when nothing arrives, the old one stays.
    if (n > 0) {
        ysys_release(request->response);
        request->response = ystrdup(buffer);
    }
    // Evaluated before yfree and close, which could overwrite errno.
    bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    yfree(buffer);
    close(fd);
    *received = static_cast<int>(n);
    // A count of 0 means the peer closed without sending anything; that is failed, not timed_out,
    // and so may be tried again.
    if (n > 0) return exchange_status::answered;
    return timed_out ? exchange_status::timed_out : exchange_status::failed;
}

std::once_flag _yhttp_c_mutex_once;

// Concurrent first callers wait in call_once until the mutex exists, so this must run before any
// lock of yhttp_c_mutex.
void ensure_client_mutex() {
    std::call_once(_yhttp_c_mutex_once, [] {
        pthread_mutex_init(&yhttp_c_mutex, nullptr);
        yhttp_c_mutex_initialized = true;
    });
}

}  // namespace

yhttp_client_request_t *yhttp_create_request(const char *host, int port, const char *path) {
    if (!host || !path) return nullptr;
    char head[yhttp_client_head_size];
    int length = snprintf(head, sizeof head,
                          "GET %s HTTP/1.1\r\n"
                          "Host: localhost:8000\r\n"
                          "Connection: close\r\n"
                          "Accept: */*\r\n"
                          "User-Agent: yhttp-client/1.0\r\n"
                          "Accept-Language: en-US,en;q=0.5\r\n"
                          "Accept-Encoding: gzip, deflate\r\n"
                          "\r\n",
                          path);
    // snprintf returns the length the whole head needs, without terminator: 4095 still fits, 4096
    // would have been cut.
    if (length < 0 || length >= static_cast<int>(sizeof head)) return nullptr;  // path too long
    auto *request = static_cast<yhttp_client_request_t *>(ycalloc(1, sizeof(yhttp_client_request_t)));
    request->host = ystrdup(host);
    request->port = port;
    request->path = ystrdup(path);
    request->answered = 0;
    request->request = ystrdup(head);
    request->response = nullptr;
    return request;
}

// The status is dropped, so a caller sees just the count: a failed or timed-out connect gives 0, a
// failed or timed-out receive -1.
int yhttp_execute_request(yhttp_client_request_t *request) {
    int received = 0;
    (void)exchange(request, &received);
    return received;
}

// Host, port, path and head stay, so the record can be executed again.
void yhttp_reset_request(yhttp_client_request_t *request) {
    ysys_release(request->response);
    request->response = nullptr;
    request->answered = 0;
}

void yhttp_free_client_request(yhttp_client_request_t *request) {
    if (!request) return;
    ysys_release(request->request);
    ysys_release(request->response);
    ysys_release(request->host);
    ysys_release(request->path);
    yfree(request);
}

const char *yhttp_client_get(const char *host, int port, const char *path) {
    ensure_client_mutex();
    yhttp_client_request_t *request = yhttp_create_request(host, port, path);
    if (!request) return nullptr;
    bool ok = false;
    // With a setting of 0 or less no exchange runs and the result is null.
    for (int attempt = 0; attempt < _yhttp_client_attempts; attempt++) {
        int received = 0;
        exchange_status status = exchange(request, &received);
        if (status == exchange_status::answered) {
            ok = true;
            break;
        }
        // A server that took the connection and then stayed silent for the
        // whole bound would only do so again: no further attempts.
        if (status == exchange_status::timed_out) break;
        nsleep(1);
    }
    // Reached also after a single timed-out attempt, not just when the attempts run out.
    if (!ok) {
        fprintf(stderr, "Maxium reconnects exceeded for %s:%d\n", host, port);
        yhttp_free_client_request(request);
        return nullptr;
    }
    request->answered = 1;
    // body points into request->response, so the record must outlive the copy below. The 4 skips
    // the empty line: "HTTP/1.1 200 OK\r\n\r\nOk!" yields "Ok!".
    const char *body = strstr(request->response, "\r\n\r\n");
    body = body ? body + 4 : request->response;
    pthread_mutex_lock(&yhttp_c_mutex);
    auto *copy = static_cast<char *>(ymalloc(yhttp_client_response_size));
    snprintf(copy, yhttp_client_response_size, "%s", body);
    yhttp_free_client_request(request);
    const char *result = ytempc(copy);
    // ytempc has made its own copy in the slot, so the heap copy can go.
    yfree(copy);
    pthread_mutex_unlock(&yhttp_c_mutex);
    return result;
}

// worker_count sets how many records are held at once, not a number of threads: 10 requests with 4
// workers run as batches of 4, 4 and 2.
void yhttp_client_bench(int worker_count, int request_count, const char *host, int port, const char *path) {
    if (worker_count <= 0 || request_count <= 0) return;
    auto **batch = static_cast<yhttp_client_request_t **>(
        ycalloc(static_cast<uint64_t>(worker_count), sizeof(yhttp_client_request_t *)));
    for (int done = 0; done < request_count;) {
        int in_batch = 0;
        for (; in_batch < worker_count && done < request_count; in_batch++, done++) {
            batch[in_batch] = yhttp_create_request(host, port, path);
            // A record that could not be built is skipped but still counts towards request_count,
            // so the loop ends even when the path never fits.
            if (batch[in_batch]) yhttp_execute_request(batch[in_batch]);
        }
        for (int i = 0; i < in_batch; i++) {
            yhttp_free_client_request(batch[i]);
            batch[i] = nullptr;
        }
    }
    yfree(batch);
}
