#pragma once
// ysys: the system plumbing the toolkit and the program share, written once.
// A monotonic clock in milliseconds, a poll that waits until a deadline, a
// write of a whole buffer, a TCP listener on an IPv4 address, a release of
// tracked blocks that skips null, the processors and the memory the process
// may use, and an assertion failure that stays in every build.
//
// Clock: ysys_monotonic_ms and the deadlines of ysys_poll_until read the
// same CLOCK_MONOTONIC as nsecs (yclock.h); ysys_monotonic_ms is nsecs()
// in whole milliseconds, rounded down.
//
// Failure: these routines print nothing and never end the process (except
// ysys_assert_fail, whose purpose that is); they return what failed and
// leave errno as the failing call set it. Messages and exits belong to the
// callers.
//
// Threads: every routine is safe to call from any thread; none keeps state.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ylib/core/ymalloc.h"

// CLOCK_MONOTONIC in milliseconds.
[[nodiscard]] int64_t ysys_monotonic_ms();

// Polls fds until one of them reports an event or the deadline (monotonic
// nanoseconds, as nsecs() reads them; 0: no limit) passes. A poll that a
// signal interrupts is repeated for the time left. Polls at least once: a
// deadline already passed still gets a poll that does not wait. Returns the
// poll's count (> 0), 0 when the deadline came first, -1 when the poll failed
// otherwise (errno tells).
[[nodiscard]] int ysys_poll_until(pollfd *fds, nfds_t count, int64_t deadline_ns);

// One write step of ysys_write_all: like write(2), -1 with errno on failure.
using ysys_write_step = ssize_t (*)(int fd, const void *data, size_t length);

// What ysys_write_all did: all of it, or how far it came and why it stopped.
struct ysys_written {
    size_t bytes;  // bytes written
    int error;     // 0: all written, or a step wrote nothing; else errno of the failed step
};

// Writes all of data to fd through step (write(2) when null). A step that a
// signal interrupts (EINTR) is repeated; a short step goes on with the rest.
// Stops at the first step that writes nothing or fails otherwise; EAGAIN on
// a non-blocking descriptor is such a failure (nothing here waits for room:
// a caller that must wait passes a step that does).
ysys_written ysys_write_all(int fd, const void *data, size_t length, ysys_write_step step = nullptr);

// The steps of opening a listener, to tell which one failed.
enum class ysys_listen_step { done, socket, reuse, bind, listen };
inline constexpr size_t ysys_listen_step_count = 5;  // for tables indexed by step

// A listening socket, or the step that failed and its errno.
struct ysys_listener {
    int fd;                   // the listening socket; -1 on failure
    ysys_listen_step failed;  // done on success
    int error;                // errno of the failed step; 0 on success
};

// Binds fd to IPv4 address:port (both in host byte order). False with errno
// on failure; fd is left open either way.
[[nodiscard]] bool ysys_bind(int fd, uint32_t address, uint16_t port);

// A TCP socket (socket_flags: SOCK_CLOEXEC, SOCK_NONBLOCK or 0) with
// SO_REUSEADDR, bound to address:port (host byte order; port 0 takes an
// ephemeral port) and listening with backlog. On failure the socket is
// closed and errno is the failed step's.
[[nodiscard]] ysys_listener ysys_listen(uint32_t address, uint16_t port, int backlog, int socket_flags);

// Releases a tracked block when there is one. yfree counts every call, null
// included, so only blocks that exist are handed to it.
inline void ysys_release(void *block) {
    if (block != nullptr) yfree(block);
}

// The processors this process may run on: the processors of its affinity
// mask (sched_getaffinity; the online processors when it cannot be read),
// further bounded by the CPU quota of its cgroup v2 (ysys_cgroup_processors
// over /proc/self/cgroup and /sys/fs/cgroup) when one is set; at least 1.
// Read afresh on each call.
[[nodiscard]] uint32_t ysys_processors();

// The processors a cgroup v2 cpu.max text allows: "QUOTA PERIOD" (both in
// microseconds) as QUOTA / PERIOD rounded up, at least 1; 0 for "max ..."
// (no quota) and for a text that is not of that form.
[[nodiscard]] uint32_t ysys_cpu_max_processors(std::string_view text);

// The CPU quota of the cgroup named by the "0::PATH" line of the file
// self_cgroup (a /proc/PID/cgroup), as processors: the smallest
// ysys_cpu_max_processors of the cpu.max files of that cgroup and of each
// cgroup above it, below the cgroup v2 mount point mount. 0 when none of
// them sets a quota, or a file is missing or unreadable.
[[nodiscard]] uint32_t ysys_cgroup_processors(const char *self_cgroup, const char *mount);

// The machine's physical memory in bytes (sysconf's pages x page size); 0
// when it cannot be told.
[[nodiscard]] uint64_t ysys_physical_memory();

// Prints the platform's assertion message ("PROGRAM: FILE:LINE: FUNCTION:
// Assertion `ASSERTION' failed.") to standard error and aborts, in builds
// with and without NDEBUG alike.
[[noreturn]] void ysys_assert_fail(const char *assertion, const char *file, unsigned int line, const char *function);
