// The footer's progress fields and the program's number grouping.

#include "generator/terminal/progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string grouped(uint64_t value, size_t size = 32) {
    char out[32];
    size_t n = progress_group(value, out, size);
    EXPECT_EQ(n, strlen(out));
    return out;
}

TEST(progress, numbers_are_grouped_in_threes_from_the_right) {
    struct group_case {
        uint64_t value;
        const char *want;
    };
    constexpr group_case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1.000"},
        {4086, "4.086"},
        {546854479, "546.854.479"},
        {UINT64_MAX, "18.446.744.073.709.551.615"},
    };
    for (const auto &c : cases) EXPECT_EQ(grouped(c.value), c.want) << c.value;
    // A short buffer keeps its terminator and never writes past it.
    EXPECT_EQ(grouped(546854479, 6), "546.8");
    EXPECT_EQ(grouped(1000, 3), "1.");
    EXPECT_EQ(grouped(1000, 1), "");
}

TEST(progress, rates_and_durations_as_text) {
    struct rate_case {
        double rate;
        const char *want;
    };
    const rate_case rates[] = {
        {0, "0.0"},
        {0.35, "0.3"},
        {12.5, "12.5"},
        {99.94, "99.9"},
        {99.96, "100"},
        {1234.4, "1.234"},
        {370717341.2, "370.717.341"},
        {-3, "0.0"},
        {1e300, "10.000.000.000.000.000.000"},
    };
    char out[48];
    for (const auto &c : rates) {
        progress_rate_text(c.rate, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.rate;
    }
    struct duration_case {
        uint64_t seconds;
        const char *want;
    };
    constexpr duration_case durations[] = {
        {0, "0s"}, {45, "45s"}, {90, "1m30s"}, {5399, "1h29m59s"}, {3600, "1h0m0s"}, {93784, "1d2h3m4s"},
    };
    for (const auto &c : durations) {
        progress_duration_text(c.seconds, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.seconds;
    }
}

TEST(progress, rates_over_the_last_ten_seconds) {
    progress_rates rates;
    double attempts = 0, steps = 0;
    EXPECT_FALSE(progress_rates_over_window(&rates, &attempts, &steps));
    progress_add_sample(&rates, 100.0, 0, 0);
    EXPECT_FALSE(progress_rates_over_window(&rates, &attempts, &steps));  // one sample: no rate
    // Shorter than the window: from the oldest sample.
    progress_add_sample(&rates, 102.0, 2000, 4);
    ASSERT_TRUE(progress_rates_over_window(&rates, &attempts, &steps));
    EXPECT_DOUBLE_EQ(attempts, 2.0);
    EXPECT_DOUBLE_EQ(steps, 1000.0);
    // Thirty one-second ticks, fast at first and slow over the last ten.
    for (int t = 3; t <= 30; t++) {
        uint64_t a = t <= 20 ? 100u * static_cast<uint64_t>(t) : 2000u + 1u * static_cast<uint64_t>(t - 20);
        progress_add_sample(&rates, 100.0 + t, a * 1000, a);
    }
    ASSERT_TRUE(progress_rates_over_window(&rates, &attempts, &steps));
    EXPECT_DOUBLE_EQ(attempts, 1.0);  // (2010 - 2000) / 10 s
    EXPECT_DOUBLE_EQ(steps, 1000.0);
    // A total that went down (a moment between two counters) counts as no progress.
    progress_add_sample(&rates, 131.0, 0, 0);
    ASSERT_TRUE(progress_rates_over_window(&rates, &attempts, &steps));
    EXPECT_DOUBLE_EQ(attempts, 0.0);
    EXPECT_DOUBLE_EQ(steps, 0.0);
    // Two samples at the same time give no rate rather than a division by zero.
    progress_rates same;
    progress_add_sample(&same, 5.0, 10, 1);
    progress_add_sample(&same, 5.0, 20, 2);
    EXPECT_FALSE(progress_rates_over_window(&same, &attempts, &steps));
}

TEST(progress, fields_in_order_and_only_those_with_a_value) {
    char out[256];
    progress_fields none;
    EXPECT_EQ(progress_text(none, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");

    progress_fields all;
    all.has_best = true;
    all.best = 546854479;
    all.has_rates = true;
    all.attempts_per_second = 22.31;
    all.steps_per_second = 370717341.4;
    all.has_time_left = true;
    all.seconds_left = 5399;
    size_t n = progress_text(all, out, sizeof out);
    EXPECT_STREQ(out, " - Best: 546.854.479 - Attempts/s: 22.3 - Steps/s: 370.717.341 - Left: 1h29m59s");
    EXPECT_EQ(n, strlen(out));

    progress_fields rates_only;
    rates_only.has_rates = true;
    progress_text(rates_only, out, sizeof out);
    EXPECT_STREQ(out, " - Attempts/s: 0.0 - Steps/s: 0.0");

    // A small buffer is cut and terminated.
    char small[12];
    n = progress_text(all, small, sizeof small);
    EXPECT_EQ(n, 11u);
    EXPECT_STREQ(small, " - Best: 54");
}

}  // namespace
