#pragma once
// The toolkit's clocks and sleeps. nsecs reads the processor's time-stamp
// counter (no system call); one tick counts as one nanosecond throughout the
// toolkit. usecs and msecs read the wall clock. Sleeps make one platform call;
// time left over when a signal interrupts a sleep is not slept.

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
inline uint64_t nsecs() { return __rdtsc(); }
#else
#include <ctime>
inline uint64_t nsecs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}
#endif

int64_t usecs();  // wall clock, microseconds since the epoch
int64_t msecs();  // wall clock, milliseconds since the epoch
constexpr uint64_t ynsecs_to_msecs(uint64_t ns) { return ns / 1000000; }
constexpr uint64_t ymsecs_to_nsecs(uint64_t ms) { return ms * 1000000; }

void tick();                 // sleeps 1 ns: gives the processor up for a moment
void nsleep(uint64_t ns);
void msleep(uint64_t ms);
void ssleep(double seconds);
