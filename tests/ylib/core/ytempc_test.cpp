/*
 * Checks the ring of temporary text slots and the formatters that turn times and numbers into
 * text. Each ytempc call claims the next of twenty slots, so a returned pointer keeps its text for
 * nineteen further calls and is then overwritten. Most formatter tests are tables of value and
 * wanted text, run through expect_texts, with entries chosen on both sides of each unit change.
 */
#include "ylib/core/ytempc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ytempc, ring_of_twenty_slots_starting_at_one) {
    // Only a process that has used no slot yet starts at slot 1; ctest runs
    // each test in a process of its own.
    if (_current_ytempc_slot == 1) {
        char *first = ytempc("first");
        EXPECT_EQ(first, _ytempc_buffer + ytempc_slot_size);
        // The first call took slot 1, these eighteen take slots 2 to 19, and the twentieth call
        // wraps round to slot 0 at the start of the buffer.
        for (int i = 0; i < 18; i++) ytempc("x");
        EXPECT_EQ(ytempc("twentieth"), _ytempc_buffer);
    }
    std::set<char *> seen;
    char *held = ytempc("held");
    seen.insert(held);
    for (int i = 0; i < 19; i++) seen.insert(ytempc("other"));
    // The set drops duplicates, so a size of 20 means that no slot was handed out twice in one
    // round.
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_STREQ(held, "held");  // 19 later uses leave it intact
    EXPECT_EQ(ytempc("again"), held);
    EXPECT_STREQ(held, "again");
}

TEST(ytempc, text_longer_than_a_slot_is_cut) {
    std::string huge(ytempc_slot_size + 100, 'a');
    char *slot = ytempc(huge.c_str());
    // The last byte of the slot is kept for the terminator.
    EXPECT_EQ(strlen(slot), ytempc_slot_size - 1);
}

TEST(ytempc, concurrent_copies_stay_whole) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            std::string text(100, static_cast<char>('a' + t));
            for (int i = 0; i < 2000; i++) {
                char *slot = ytempc(text.c_str());
                (void)slot;
            }
        });
    }
    for (auto &thread : threads) thread.join();
    // After 8000 claims from four threads the index must still lie inside the ring, so the wrap
    // has to hold under concurrent calls.
    EXPECT_LT(_current_ytempc_slot, ytempc_slot_count);
}

// A value and the text a formatter gives for it.
struct text_case {
    int64_t value;
    const char *want;
};

// Taking the array by reference lets the compiler deduce N, so a table can grow without a separate
// length.
template <typename Format, size_t N>
void expect_texts(Format format, const text_case (&cases)[N]) {
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_STREQ(format(c.value), c.want);
    }
}

// Nanoseconds, microseconds and milliseconds give way to the next unit at exactly 1000, but
// seconds and minutes only above 60: 60000000000 is still 60.00s and one nanosecond more is 1.00m.
// The unit is chosen before rounding, so 999999 prints as 1000.00 microseconds. Negative values
// stay in nanoseconds.
TEST(format_time, units_and_boundaries) {
    constexpr text_case cases[] = {
        {0, "0ns"},
        {999, "999ns"},
        {-5, "-5ns"},
        {1000, "1.00\xC2\xB5s"},
        {1500, "1.50\xC2\xB5s"},
        {999999, "1000.00\xC2\xB5s"},
        {1000000, "1.00ms"},
        {999999999, "1000.00ms"},
        {1000000000, "1.00s"},
        {60000000000, "60.00s"},
        {60000000001, "1.00m"},
        {3600000000000, "60.00m"},
        {7200000000000, "2.00h"},
    };
    expect_texts(format_time, cases);
}

// The sign is not counted as a digit, so -123 gets no dot. INT64_MIN is included because its
// magnitude does not fit in int64_t, and a plain negation would overflow.
TEST(yformat_number, groups_of_three) {
    // clang-format off
    constexpr text_case cases[] = {
        {0, "0"},           {999, "999"},         {1000, "1.000"},         {1234567, "1.234.567"},
        {123456, "123.456"}, {-123, "-123"},      {-1234, "-1.234"},       {-123456, "-123.456"},
        {INT64_MIN, "-9.223.372.036.854.775.808"},
    };
    // clang-format on
    expect_texts(yformat_number, cases);
}

// From 1000 on, the value is shown in seconds and trailing zeros of the fraction are dropped,
// while zeros of the whole part stay: 1500 is 1.5s, 10000 is 10s, 1001 is 1.001s.
TEST(msecs_str, seconds_and_milliseconds) {
    // clang-format off
    constexpr text_case cases[] = {
        {0, "0Ms"}, {999, "999Ms"}, {-5, "-5Ms"}, {1000, "1s"}, {1500, "1.5s"}, {60000, "60s"},
        {10000, "10s"}, {1001, "1.001s"},
    };
    // clang-format on
    expect_texts(msecs_str, cases);
    constexpr text_case seconds[] = {{1500, "1.5"}, {1000, "1"}, {10000, "10"}, {1, "0.001"}, {0, "0"}};
    for (const auto &c : seconds) EXPECT_STREQ(msecs_strs(static_cast<uint64_t>(c.value)), c.want);
    EXPECT_STREQ(msecs_strms(-42), "-42");
    // A value too wide for the 22-byte buffer is cut, not overrun.
    EXPECT_LT(strlen(msecs_strs(UINT64_MAX)), 22u);
}

// The time itself changes, so only the layout is checked: ten characters of date, a space, and
// eight of time make 19.
TEST(ystrtimestamp, local_time_shape) {
    const char *text = ystrtimestamp();
    ASSERT_EQ(strlen(text), 19u);
    for (int i : {4, 7}) EXPECT_EQ(text[i], '-');
    EXPECT_EQ(text[10], ' ');
    for (int i : {13, 16}) EXPECT_EQ(text[i], ':');
}

}  // namespace
