#pragma once
// The toolkit's clocks and sleeps. nsecs reads the monotonic clock in real
// nanoseconds through the vDSO's clock_gettime(CLOCK_MONOTONIC), so the hot
// path makes no system call; differences of two readings are durations in
// nanoseconds. nsecs_between gives such a difference, and 0 when the later
// reading is not later (a reading stamped by another thread just after the
// reader's own), never a wrapped value. usecs and msecs read the wall clock.
// Sleeps make one platform call; time left over when a signal interrupts a
// sleep is not slept.

#include <cstdint>
#include <ctime>

inline uint64_t nsecs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
constexpr uint64_t nsecs_between(uint64_t earlier, uint64_t later) { return later > earlier ? later - earlier : 0; }

int64_t usecs();  // wall clock, microseconds since the epoch
int64_t msecs();  // wall clock, milliseconds since the epoch
constexpr uint64_t ynsecs_to_msecs(uint64_t ns) { return ns / 1000000; }
constexpr uint64_t ymsecs_to_nsecs(uint64_t ms) { return ms * 1000000; }

void tick();  // sleeps 1 ns: gives the processor up for a moment
void nsleep(uint64_t ns);
void msleep(uint64_t ms);
void ssleep(double seconds);
