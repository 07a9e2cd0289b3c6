// The UTF-8 test: each kind of sequence the standard allows, and each way a
// byte can start none, over a table of cases.
#include "ylib/core/yutf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(yutf8, the_length_of_each_valid_sequence_and_zero_for_the_rest) {
    struct utf8_case {
        const char *what;
        std::string bytes;
        size_t length;
    };
    const utf8_case cases[] = {
        {"ASCII", "a", 1},
        {"NUL is a character", std::string(1, '\0'), 1},
        {"two bytes (e acute)", "\xC3\xA9", 2},
        {"three bytes (euro sign)", "\xE2\x82\xAC", 3},
        {"four bytes (U+1F600)", "\xF0\x9F\x98\x80", 4},
        {"the last code point", "\xF4\x8F\xBF\xBF", 4},
        {"a continuation byte alone", "\x80", 0},
        {"an overlong two-byte form", "\xC0\xAF", 0},
        {"an overlong three-byte form", "\xE0\x80\xAF", 0},
        {"an overlong four-byte form", "\xF0\x80\x80\xAF", 0},
        {"a surrogate", "\xED\xA0\x80", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"a byte 0xF5 and up", "\xF5\x80\x80\x80", 0},
        {"a sequence cut by the end", "\xE2\x82", 0},
        {"a sequence cut by another character", "\xE2\x82" "a", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(yutf8_sequence(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()), c.length);
    }
    // Only the bytes left count: a valid sequence longer than them is cut.
    EXPECT_EQ(yutf8_sequence(reinterpret_cast<const unsigned char *>("\xC3\xA9"), 1), 0u);
}

}  // namespace
