// The assertion routine raises the platform's assertion failure, which
// <assert.h> declares only without NDEBUG: this file is always compiled so.
#undef NDEBUG
#include <assert.h>

#include "ylib/core/ysys.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "ylib/core/yclock.h"

int64_t ysys_monotonic_ms() { return static_cast<int64_t>(nsecs() / 1000000); }

int ysys_poll_until(pollfd *fds, nfds_t count, int64_t deadline_ns) {
    for (;;) {
        timespec left{};
        if (deadline_ns) {
            // Recomputed on each pass because the deadline is absolute: a retry after a signal
            // waits only for what is left. A negative rest becomes 0, since ppoll rejects negative
            // times.
            int64_t ns = deadline_ns - static_cast<int64_t>(nsecs());
            if (ns < 0) ns = 0;
            // Splits into seconds and a remainder: 1500000000 ns gives 1 s and 500000000 ns.
            left = timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        }
        int rc = ppoll(fds, count, deadline_ns ? &left : nullptr, nullptr);
        if (rc >= 0) return rc;
        if (errno != EINTR) return -1;
    }
}

namespace {

ssize_t plain_write(int fd, const void *data, size_t length) { return write(fd, data, length); }

}  // namespace

ysys_written ysys_write_all(int fd, const void *data, size_t length, ysys_write_step step) {
    if (step == nullptr) step = plain_write;
    const char *bytes = static_cast<const char *>(data);
    ysys_written result{0, 0};
    // With 10 bytes and a first step of 4, the next step gets offset 4 and length 6. A length of 0
    // calls no step and returns {0, 0}.
    while (result.bytes < length) {
        ssize_t n = step(fd, bytes + result.bytes, length - result.bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) result.error = errno;
        // A step that returns 0 ends the loop with error still 0, so callers must compare bytes
        // with length to detect a short write.
        if (n <= 0) break;
        result.bytes += static_cast<size_t>(n);
    }
    return result;
}

bool ysys_bind(int fd, uint32_t address, uint16_t port) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(address);
    at.sin_port = htons(port);
    return bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0;
}

ysys_listener ysys_listen(uint32_t address, uint16_t port, int backlog, int socket_flags) {
    int fd = socket(AF_INET, SOCK_STREAM | socket_flags, 0);
    if (fd < 0) return {-1, ysys_listen_step::socket, errno};
    ysys_listen_step failed = ysys_listen_step::done;
    int one = 1;
    // SO_REUSEADDR has to be set before bind to affect it. The chain stops at the first failure,
    // so errno still belongs to that step when it is read below.
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        failed = ysys_listen_step::reuse;
    else if (!ysys_bind(fd, address, port))
        failed = ysys_listen_step::bind;
    else if (listen(fd, backlog) != 0)
        failed = ysys_listen_step::listen;
    if (failed == ysys_listen_step::done) return {fd, failed, 0};
    // close may overwrite errno, so the value is saved and put back for the caller.
    int error = errno;
    close(fd);
    errno = error;
    return {-1, failed, error};
}

void ysys_assert_fail(const char *assertion, const char *file, unsigned int line, const char *function) {
    __assert_fail(assertion, file, line, function);
}
