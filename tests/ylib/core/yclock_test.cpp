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
