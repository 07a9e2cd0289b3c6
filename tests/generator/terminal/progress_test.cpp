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

TEST(progress, short_rates_keep_three_significant_digits_in_seven_characters) {
    struct rate_case {
        double rate;
        const char *want;
    };
    const rate_case cases[] = {
        {0, "0.0"},        {29.24, "29.2"},        {99999.4, "99.999"},     {99999.6, "1.00e5"},
        {2.1234e9, "2.12e9"}, {9.996e9, "1.00e10"}, {-1, "0.0"},            {1e300, "1.00e19"},
        {__builtin_nan(""), "0.0"}, {__builtin_inf(), "1.00e19"},
    };
    char out[48];
    for (const auto &c : cases) {
        size_t n = progress_rate_short(c.rate, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.rate;
        EXPECT_LE(n, 7u);
    }
    char small[4];
    progress_rate_short(2.1234e9, small, sizeof small);
    EXPECT_STREQ(small, "2.1");
}

TEST(progress, fields_in_order_and_only_those_with_a_value) {
    char out[256];
    progress_fields none;
    EXPECT_EQ(progress_text(none, footer_layout::classic, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");

    progress_fields all;
    all.has_best = true;
    all.best = 546854479;
    all.has_rates = true;
    all.attempts_per_second = 22.31;
    all.steps_per_second = 370717341.4;
    all.has_time_left = true;
    all.seconds_left = 5399;
    size_t n = progress_text(all, footer_layout::classic, out, sizeof out);
    EXPECT_STREQ(out, " - Best: 546.854.479 - Attempts/s: 22.3 - Steps/s: 370.717.341 - Left: 1h29m59s");
    EXPECT_EQ(n, strlen(out));

    progress_fields rates_only;
    rates_only.has_rates = true;
    progress_text(rates_only, footer_layout::classic, out, sizeof out);
    EXPECT_STREQ(out, " - Attempts/s: 0.0 - Steps/s: 0.0");

    // A small buffer is cut and terminated.
    char small[12];
    n = progress_text(all, footer_layout::classic, small, sizeof small);
    EXPECT_EQ(n, 11u);
    EXPECT_STREQ(small, " - Best: 54");
}

// The same fields in the two layouts: classic keeps the bytes of version
// 1.1.0, progress leads with what a user watches and keeps rates short.
TEST(progress, each_layout_has_its_order_and_rate_form) {
    progress_fields all;
    all.has_skipped = true;
    all.skipped = 5567;
    all.has_best = true;
    all.best = 25491510595;
    all.has_rates = true;
    all.attempts_per_second = 29.24;
    all.steps_per_second = 2123456789;
    all.has_time_left = true;
    all.seconds_left = 5399;
    char out[256];
    progress_text(all, footer_layout::classic, out, sizeof out);
    EXPECT_STREQ(out,
                 " - Skipped: 5.567 - Best: 25.491.510.595 - Attempts/s: 29.2 - Steps/s: 2.123.456.789 - Left: 1h29m59s");
    progress_text(all, footer_layout::progress, out, sizeof out);
    EXPECT_STREQ(out, " - Best: 25.491.510.595 - Steps/s: 2.12e9 - Attempts/s: 29.2 - Left: 1h29m59s - Skipped: 5.567");

    progress_fields skipped_only;
    skipped_only.has_skipped = true;
    skipped_only.skipped = 7;
    for (footer_layout layout : {footer_layout::classic, footer_layout::progress}) {
        progress_text(skipped_only, layout, out, sizeof out);
        EXPECT_STREQ(out, " - Skipped: 7");
    }
}

TEST(progress, the_progress_line_has_a_utc_time_and_fixed_fields) {
    struct line_case {
        bool full;
        int64_t at;
        uint64_t elapsed_ns;
        const char *want;
    };
    const line_case cases[] = {
        {true, 1799128860, 60000000000ull,
         "2027-01-05T06:01:00Z progress: elapsed 1m0s, best 25.491.510.595, steps/s 2.12e9, attempts 1.234, "
         "skipped 5.567, left 1h29m59s\n"},
        // Before the first best and the second sample.
        {false, 0, 1500000000ull, "1970-01-01T00:00:00Z progress: elapsed 1s, best none, steps/s none, attempts 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        progress_fields fields;
        if (c.full) {
            fields = {.has_best = true, .best = 25491510595, .has_rates = true, .attempts_per_second = 29.2,
                      .steps_per_second = 2.1234e9, .has_time_left = true, .seconds_left = 5399,
                      .has_skipped = true, .skipped = 5567, .attempts = 1234};
        }
        char out[512];
        size_t n = progress_line(fields, c.at, c.elapsed_ns, out, sizeof out);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(n, strlen(out));
    }
    // A small buffer is cut and terminated.
    char small[16];
    progress_fields none;
    EXPECT_EQ(progress_line(none, 0, 0, small, sizeof small), 15u);
    EXPECT_STREQ(small, "1970-01-01T00:0");
}

}  // namespace
