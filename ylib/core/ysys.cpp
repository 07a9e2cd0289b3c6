// The assertion routine raises the platform's assertion failure, which
// <assert.h> declares only without NDEBUG: this file is always compiled so.
#undef NDEBUG
#include <assert.h>

#include "ylib/core/ysys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

namespace {

// The start of a small file (a /proc or cgroup file) into text, which ends
// with a NUL; false when it cannot be opened or read.
bool read_small_file(const char *path, char *text, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t done = 0;
    bool ok = true;
    while (done + 1 < size) {
        ssize_t n = read(fd, text + done, size - 1 - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    text[ok ? done : 0] = '\0';
    return ok;
}

// A whole decimal number at the start of text (advanced past it); false
// when there is none or it exceeds 2^63.
bool take_number(std::string_view *text, uint64_t *value) {
    uint64_t v = 0;
    size_t i = 0;
    for (; i < text->size() && (*text)[i] >= '0' && (*text)[i] <= '9'; i++) {
        if (v > (uint64_t{1} << 63) / 10) return false;
        v = v * 10 + static_cast<uint64_t>((*text)[i] - '0');
    }
    if (i == 0) return false;
    text->remove_prefix(i);
    *value = v;
    return true;
}

}  // namespace

uint32_t ysys_cpu_max_processors(std::string_view text) {
    uint64_t quota = 0, period = 0;
    if (!take_number(&text, &quota) || text.empty() || text[0] != ' ') return 0;  // "max ...": no quota
    text.remove_prefix(1);
    if (!take_number(&text, &period) || period == 0 || quota == 0) return 0;
    if (!text.empty() && text != "\n") return 0;
    uint64_t processors = quota / period + (quota % period != 0);
    return processors > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(processors);
}

uint32_t ysys_cgroup_processors(const char *self_cgroup, const char *mount) {
    char lines[4096];
    if (!read_small_file(self_cgroup, lines, sizeof lines)) return 0;
    // The cgroup v2 line is "0::PATH".
    std::string_view all(lines), path;
    bool found = false;
    while (!all.empty()) {
        size_t end = all.find('\n');
        std::string_view line = all.substr(0, end);
        all.remove_prefix(end == std::string_view::npos ? all.size() : end + 1);
        if (line.substr(0, 3) == "0::") {
            path = line.substr(3);
            found = true;
            break;
        }
    }
    if (!found || path.empty() || path[0] != '/') return 0;
    char dir[4096 + 256];
    size_t mount_length = strlen(mount);
    if (mount_length + path.size() + sizeof "/cpu.max" > sizeof dir) return 0;
    memcpy(dir, mount, mount_length);
    memcpy(dir + mount_length, path.data(), path.size());
    size_t length = mount_length + path.size();
    while (length > mount_length && dir[length - 1] == '/') length--;  // "0::/" is the mount itself
    uint32_t least = 0;
    // The cgroup itself, then each one above it up to the mount point (the
    // root cgroup has no cpu.max).
    for (;;) {
        memcpy(dir + length, "/cpu.max", sizeof "/cpu.max");
        char limit[128];
        if (read_small_file(dir, limit, sizeof limit)) {
            uint32_t processors = ysys_cpu_max_processors(limit);
            if (processors != 0 && (least == 0 || processors < least)) least = processors;
        }
        if (length <= mount_length) break;
        while (length > mount_length && dir[length - 1] != '/') length--;
        if (length > mount_length) length--;  // the '/' before the last name
    }
    return least;
}

uint32_t ysys_processors() {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    uint64_t count = online > 0 ? static_cast<uint64_t>(online) : 1;
    // The affinity mask, in a set as large as the kernel's (EINVAL: too small).
    for (size_t cpus = 1024; cpus <= (size_t{1} << 20); cpus *= 2) {
        cpu_set_t *set = CPU_ALLOC(cpus);
        if (set == nullptr) break;
        size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        int rc = sched_getaffinity(0, size, set);
        int error = errno;
        if (rc == 0) {
            int in_mask = CPU_COUNT_S(size, set);
            if (in_mask > 0) count = static_cast<uint64_t>(in_mask);
        }
        CPU_FREE(set);
        if (rc == 0 || error != EINVAL) break;
    }
    uint32_t quota = ysys_cgroup_processors("/proc/self/cgroup", "/sys/fs/cgroup");
    if (quota != 0 && quota < count) count = quota;
    if (count > UINT32_MAX) count = UINT32_MAX;
    return count < 1 ? 1 : static_cast<uint32_t>(count);
}

uint64_t ysys_physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
}

void ysys_assert_fail(const char *assertion, const char *file, unsigned int line, const char *function) {
    __assert_fail(assertion, file, line, function);
}
