#include "ylib/json/yjson.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"

namespace {

// Copies by length instead of stopping at the terminator, so a length that disagrees with the
// written text shows up in the comparison.
std::string text_of(yjson_t *json) { return std::string(json->content, json->length); }

// One row of the table: calls receives an empty writer, and want is the complete text expected
// afterwards, not just the last addition.
struct writer_case {
    const char *name;
    std::function<void(yjson_t *)> calls;
    const char *want;
};

TEST(yjson, sequences_give_the_expected_text) {
    // clang-format off
    const std::vector<writer_case> cases = {
        {"empty object", [](yjson_t *j) { yjson_object_start(j); yjson_object_close(j); }, "{}"},
        {"empty array", [](yjson_t *j) { yjson_array_start(j); yjson_array_close(j); }, "[]"},
        {"two objects in an array",
         [](yjson_t *j) {
             yjson_array_start(j);
             yjson_object_start(j);
             yjson_kv_int(j, "id", 1);
             yjson_object_close(j);
             // The text ends in a closed object here, so this start supplies the separating comma
             // itself: [{"id":1} becomes [{"id":1},{ with no help from the caller.
             yjson_object_start(j);
             yjson_kv_int(j, "id", 2);
             yjson_object_close(j);
             yjson_array_close(j);
         },
         "[{\"id\":1},{\"id\":2}]"},
        {"comma only from the second member",
         [](yjson_t *j) {
             yjson_object_start(j);
             yjson_kv_int(j, "id", 7);
             yjson_kv_int(j, "n", -3);
             yjson_object_close(j);
         },
         "{\"id\":7,\"n\":-3}"},
        {"member after a nested object",
         [](yjson_t *j) {
             yjson_object_start(j);
             // The key leaves the text at its colon; the start that follows is the member's value
             // and gets no comma.
             yjson_key(j, "inner");
             yjson_object_start(j);
             yjson_object_close(j);
             yjson_kv_bool(j, "b", 1);
             yjson_object_close(j);
         },
         "{\"inner\":{},\"b\":true}"},
        {"member after a nested array",
         [](yjson_t *j) {
             yjson_object_start(j);
             yjson_key(j, "a");
             yjson_array_start(j);
             yjson_array_close(j);
             yjson_kv_bool(j, "b", 0);
             yjson_object_close(j);
         },
         "{\"a\":[],\"b\":false}"},
        {"close replaces a trailing comma",
         [](yjson_t *j) {
             yjson_object_start(j);
             yjson_kv_int(j, "a", 1);
             // Raw text goes in unchanged, leaving {"a":1, for the close to finish; the brace
             // takes the comma's place instead of following it.
             yjson_write(j, ",");
             yjson_object_close(j);
         },
         "{\"a\":1}"},
        {"array close replaces a trailing comma",
         [](yjson_t *j) {
             yjson_array_start(j);
             yjson_write(j, "1,");
             yjson_array_close(j);
         },
         "[1]"},
        {"arrays one after another", [](yjson_t *j) {
             yjson_array_start(j); yjson_array_close(j);
             yjson_array_start(j); yjson_array_close(j);
         }, "[],[]"},
        {"object after a plain value gets no comma", [](yjson_t *j) {
             yjson_write(j, "1");
             yjson_object_start(j);
         }, "1{"},
        {"key has no comma rule", [](yjson_t *j) {
             // Unlike yjson_kv_int, yjson_key adds no separator after an earlier member, so the
             // expected text runs 1 and "b" together.
             yjson_object_start(j);
             yjson_kv_int(j, "a", 1);
             yjson_key(j, "b");
         }, "{\"a\":1\"b\":"},
        {"number is grouped and quoted", [](yjson_t *j) { yjson_kv_number(j, "steps", 1234567); },
         "\"steps\":\"1.234.567\""},
        {"duration is quoted with its unit",
         [](yjson_t *j) { yjson_kv_duration(j, "d", 1500000); }, "\"d\":\"1.50ms\""},
        {"bool of a negative value is false", [](yjson_t *j) { yjson_kv_bool(j, "b", -1); },
         "\"b\":false"},
        {"string value ending in a line feed",
         [](yjson_t *j) { yjson_kv_string(j, "s", "a\"b\n"); }, "\"s\":\"a\\\"b\\n\""},
        {"int extremes", [](yjson_t *j) {
             // No object is opened: the first pair starts the text without a comma, and the second
             // still gets one.
             yjson_kv_int(j, "min", INT64_MIN);
             yjson_kv_int(j, "max", INT64_MAX);
         }, "\"min\":-9223372036854775808,\"max\":9223372036854775807"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Created before the writer and checked after yjson_free, so the guarded span covers the
        // writer's whole life.
        ytest::heap_guard objects;
        yjson_t *json = yjson();
        c.calls(json);
        EXPECT_EQ(text_of(json), c.want);
        // Holds only if the terminator sits exactly at length and no zero byte comes earlier.
        EXPECT_EQ(strlen(json->content), json->length);
        EXPECT_EQ(json->size % 1024, 0u);
        // Strictly greater, because the terminator needs a byte beyond the text.
        EXPECT_GT(json->size, json->length);
        yjson_free(json);
        objects.check();
    }
}

TEST(yjson, new_writer_holds_an_empty_text_in_1024_bytes) {
    yjson_t *json = yjson();
    EXPECT_STREQ(json->content, "");
    EXPECT_EQ(json->length, 0u);
    EXPECT_EQ(json->size, 1024u);
    yjson_free(json);
}

TEST(yjson, grows_in_steps_of_1024) {
    struct growth_case {
        size_t append;
        uint64_t size;
    };
    // The size is the smallest multiple of 1024 that holds the text plus its terminator: 1023 + 1
    // fits 1024, 1024 + 1 needs 2048, and 5001 rounds up to 5120.
    constexpr growth_case cases[] = {{1023, 1024}, {1024, 2048}, {2047, 2048}, {5000, 5120}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.append);
        yjson_t *json = yjson();
        std::string text(c.append, 'x');
        yjson_write(json, text.c_str());
        EXPECT_EQ(json->size, c.size);
        EXPECT_EQ(json->length, c.append);
        EXPECT_EQ(text_of(json), text);
        yjson_free(json);
    }
    // Many small appends keep the same rule.
    yjson_t *json = yjson();
    // 3000 appends of two bytes give 6000; with the terminator, 6001 rounds up to 6 * 1024 = 6144,
    // just as a single large append would.
    for (int i = 0; i < 3000; i++) yjson_write(json, "ab");
    EXPECT_EQ(json->length, 6000u);
    EXPECT_EQ(json->size, 6144u);
    yjson_free(json);
}

TEST(yjson, long_string_values_are_escaped_whole) {
    // Each quote doubles, so 10000 input bytes become 20000, and the key and quotes bring the text
    // to 20006, well past the initial 1024 bytes.
    std::string value(10000, '"');
    yjson_t *json = yjson();
    yjson_kv_string(json, "k", value.c_str());
    std::string escaped;
    for (int i = 0; i < 10000; i++) escaped += "\\\"";
    EXPECT_EQ(text_of(json), "\"k\":\"" + escaped + "\"");
    yjson_free(json);
}

TEST(ystraddslashes, escapes_byte_by_byte) {
    struct escape_case {
        std::string in, want;
    };
    // clang-format off
    const escape_case cases[] = {
        {"", ""},
        {"plain /text/", "plain /text/"},
        {"\t\"\\", "\\t\\\"\\\\"},
        {"\b\f\n\r", "\\b\\f\\n\\r"},
        {"\x01\x0b\x1f", "\x01\x0b\x1f"},   // other control bytes unchanged
        {"\xc3\xa9\xff", "\xc3\xa9\xff"},   // bytes >= 128 unchanged
        {"end\\", "end\\\\"},               // terminated after an escape
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        // Sized for the worst case, two output bytes per input byte plus the terminator. The #
        // filler exposes a missing terminator, as it would then appear in the compared text.
        std::string out(2 * c.in.size() + 1, '#');
        // The return value is the start of the destination, not the end of what was written.
        EXPECT_EQ(ystraddslashes(c.in.c_str(), out.data()), out.data());
        EXPECT_EQ(std::string(out.c_str()), c.want);
    }
}

}  // namespace

namespace {

// String values with every byte from 1 to 127: control bytes other than the
// named escapes come out as \u00XX, so a standard parser takes the document
// and gives the value back; other bytes are as ystraddslashes writes them.
TEST(yjson, string_values_are_valid_json_for_every_byte) {
    struct value_case {
        std::string value, want;
    };
    const value_case cases[] = {
        {"\x01\x0b\x1f", "\\u0001\\u000b\\u001f"},
        {"a\x1b]0;x\x07z", "a\\u001b]0;x\\u0007z"},
        {"\b\t\n\f\r\"\\", "\\b\\t\\n\\f\\r\\\"\\\\"},
        {"/ \x7f \xc3\xa9", "/ \x7f \xc3\xa9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        yjson_t *json = yjson();
        yjson_kv_string(json, "k", c.value.c_str());
        EXPECT_EQ(std::string(json->content), "\"k\":\"" + c.want + "\"");
        yjson_free(json);
    }
    std::string all;
    // Starts at 1 because a zero byte would end the C string, and stops at 127 because lone higher
    // bytes are not valid UTF-8 and the parser would reject them.
    for (int byte = 1; byte < 128; byte++) all += static_cast<char>(byte);
    yjson_t *json = yjson();
    yjson_object_start(json);
    yjson_kv_string(json, "all", all.c_str());
    yjson_object_close(json);
    // The final false turns exceptions off, so bad input yields a discarded value that the next
    // check can report together with the text.
    nlohmann::json parsed = nlohmann::json::parse(json->content, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << json->content;
    EXPECT_EQ(parsed["all"].get<std::string>(), all);
    yjson_free(json);
}

}  // namespace
