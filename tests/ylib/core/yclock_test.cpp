#include "ylib/core/yclock.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <chrono>

namespace {

double seconds_of(void (*sleeper)()) {
    auto start = std::chrono::steady_clock::now();
    sleeper();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(yclock, conversions_and_wall_clock) {
    EXPECT_EQ(ynsecs_to_msecs(2999999), 2u);
    EXPECT_EQ(ymsecs_to_nsecs(3), 3000000u);
    timeval tv;
    gettimeofday(&tv, nullptr);
    int64_t us = usecs(), ms = msecs();
    EXPECT_NEAR(static_cast<double>(us) / 1e6, static_cast<double>(tv.tv_sec), 2.0);
    EXPECT_NEAR(static_cast<double>(ms) / 1e3, static_cast<double>(tv.tv_sec), 2.0);
    uint64_t a = nsecs(), b = nsecs();
    EXPECT_GE(b, a);
}

// Sleeps are checked for sleeping at least the span (an upper bound would be a
// timing test); one test covers the longer spans of the contract.
TEST(yclock, sleeps_last_at_least_their_span) {
    EXPECT_GE(seconds_of([] { nsleep(2500000000ull); }), 2.5);
    EXPECT_GE(seconds_of([] { msleep(1000); }), 1.0);
    EXPECT_GE(seconds_of([] { ssleep(0.2); }), 0.2);
    seconds_of([] { ssleep(-1.0); });  // a negative span is no sleep, not a huge one
    seconds_of(tick);
}

}  // namespace

namespace {

// nsecs counts real nanoseconds: over a measured second it agrees with the
// monotonic clock within 2 %, whatever the processor's counter frequency.
TEST(yclock, nsecs_counts_real_nanoseconds) {
    timespec before;
    clock_gettime(CLOCK_MONOTONIC, &before);
    uint64_t start = nsecs();
    ssleep(0.5);
    uint64_t elapsed = nsecs() - start;
    timespec after;
    clock_gettime(CLOCK_MONOTONIC, &after);
    double wall = static_cast<double>(after.tv_sec - before.tv_sec) * 1e9 +
                  static_cast<double>(after.tv_nsec - before.tv_nsec);
    EXPECT_NEAR(static_cast<double>(elapsed) / wall, 1.0, 0.02);
}

TEST(yclock, a_difference_that_would_run_backwards_is_zero) {
    EXPECT_EQ(nsecs_between(10, 25), 15u);
    EXPECT_EQ(nsecs_between(25, 10), 0u);
    EXPECT_EQ(nsecs_between(7, 7), 0u);
    EXPECT_EQ(nsecs_between(UINT64_MAX, 0), 0u);
}

}  // namespace
