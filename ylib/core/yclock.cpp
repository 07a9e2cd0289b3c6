/*
 * Reads the wall clock and routes the other sleeps through nsleep, which makes one nanosleep call.
 */
#include "ylib/core/yclock.h"

#include <sys/time.h>
#include <ctime>

int64_t usecs() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

int64_t msecs() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void nsleep(uint64_t ns) {
    // The nanosecond part must stay below one second: 1500000000 becomes 1 s and 500000000 ns.
    timespec span{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    nanosleep(&span, nullptr);
}

void tick() { nsleep(1); }
void msleep(uint64_t ms) { nsleep(ymsecs_to_nsecs(ms)); }
void ssleep(double seconds) { nsleep(seconds > 0 ? static_cast<uint64_t>(seconds * 1e9) : 0); }
