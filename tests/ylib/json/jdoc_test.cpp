/*
 * Checks the JSON document model from text to tree and back, mostly through tables whose rows pair
 * an input or a small builder with the exact serialized text. Parsing tests hand a cursor to
 * jdoc_loads and compare the tree, the distance the cursor moved and the answer of jdoc_validate;
 * building tests call constructors and setters and compare the dump. The fixture measures the
 * tracked heap around a test body, so nodes and texts must be released before the body ends, even
 * where a call refuses its argument. Dumped texts are freed by the helpers, nodes by hand with
 * jdoc_free.
 */
#include "ylib/json/jdoc.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "tests/ylib/json/jdoc_stability.h"
#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"

namespace {

// Texts handed out by the document model, compared and released.
std::string take(char *text) {
    // A null text becomes a visible word, so a failed dump shows as a mismatch; building a
    // std::string from a null pointer would be undefined.
    std::string copy = text ? text : "<null>";
    if (text) yfree(text);
    return copy;
}

// Releases the text only; the node stays with the caller and can be dumped again or changed
// afterwards.
std::string dump(const jdoc_t *node) { return take(jdoc_dumps(node)); }

// Every test leaves the tracked heap as it found it.
class jdoc_fixture : public ::testing::Test {
  protected:
    ytest::heap_guard heap;
    // The baseline is taken right before the body and compared right after it. An ASSERT that
    // leaves a body early skips the jdoc_free calls below it, so a heap failure may then be just a
    // consequence of the first one.
    void SetUp() override { heap.reset(); }
    void TearDown() override { heap.check(); }
};

using jdoc_parse = jdoc_fixture;
using jdoc_build = jdoc_fixture;
using jdoc_members = jdoc_fixture;
using jdoc_text = jdoc_fixture;
using jdoc_limits = jdoc_fixture;

// ---- Parsing followed by serializing.

struct parse_case {
    const char *input;
    // Counted from the start of the input, leading blanks included and trailing ones not: "  {
    // \"a\" : 1 }  " has two blanks in front, twelve characters up to the brace and two blanks
    // behind, which gives 14.
    int consumed;        // -1: the parse fails
    // Not looked at when the parse fails; those rows hold an empty text here.
    const char *output;  // the serialized tree
};

constexpr parse_case parse_cases[] = {
    {R"({"a":1,"b":"x","c":true,"d":false,"e":null,"f":1.5,"g":[1,2,3],"h":{"i":2}})", 75,
     R"({"a":1,"b":"x","c":true,"d":false,"e":null,"f":1.5,"g":[1,2,3],"h":{"i":2}})"},
    {R"({"a":{"b":{"c":1}}})", 19, R"({"a":{"b":{"c":1}}})"},
    {R"([{"a":1},{"b":2}])", 17, R"([{"a":1},{"b":2}])"},
    {R"({"a":[{"b":[]}]})", 16, R"({"a":[{"b":[]}]})"},
    {"[[1,2],[3]]", 11, "[[1,2],[3]]"},
    {"[true,false,null]", 17, "[true,false,null]"},
    {"[]", 2, "[]"},
    {"{}", 2, "{}"},
    // Blanks before and inside; what follows is not read.
    {"  {  \"a\" : 1 }  ", 14, R"({"a":1})"},
    {" \t{\r\"a\"\t:\n1 }\r\n", 13, R"({"a":1})"},
    {R"({"a":1}xyz)", 7, R"({"a":1})"},
    // Commas are optional and may repeat between members.
    {R"({"a":1 "b":2})", 13, R"({"a":1,"b":2})"},
    {R"({"a":1,,"b":2})", 14, R"({"a":1,"b":2})"},
    {R"({"a":1,})", 8, R"({"a":1})"},
    {R"({,"a":1})", 8, R"({"a":1})"},
    {"[1 2]", 5, "[1,2]"},
    {"[,1]", 4, "[1]"},
    {"[nullnull]", 10, "[null,null]"},
    {"[1,]", -1, ""},
    {"[1,,2]", -1, ""},
    // Any one character stands for the colon.
    {R"({"a"x1})", 7, R"({"a":1})"},
    {R"({"a" 1})", -1, ""},
    {R"({"":1})", -1, ""},
    // Numbers.
    {"123", -1, ""},
    {"123 ", 3, "123"},
    {"1.5 ", 3, "1.5"},
    {"-5 ", -1, ""},
    {"[-1]", -1, ""},
    {"1e5 ", 1, "1"},
    {"1.5e3 ", 3, "1500.0"},
    {"1.2.3 ", 5, "1.2"},
    {"[1.25, 2.50, 3.0]", 17, "[1.25,2.5,3.0]"},
    {"[3.14159265]", 12, "[3.141593]"},
    {"[100.5000]", 10, "[100.5]"},
    {"[1..2]", 6, "[1.0]"},
    {"[00012]", 7, "[12]"},
    {"[1.]", -1, ""},
    {"[.5]", -1, ""},
    {R"({"a":1.})", -1, ""},
    {"[1e5]", -1, ""},
    {R"({"a":12345678901234567890})", 26, R"({"a":9223372036854775807})"},
    {"[99999999999999999999999999]", 28, "[9223372036854775807]"},
    // Keywords are matched as prefixes.
    {"truex", 4, "true"},
    {"false", 5, "false"},
    {"null", 4, "null"},
    {"[truex]", -1, ""},
    {"nul", -1, ""},
    // Strings keep their escapes.
    {R"("abc")", 5, R"("abc")"},
    {R"("a"b)", 3, R"("a")"},
    {R"("")", 2, R"("")"},
    {R"("unterminated)", -1, ""},
    {R"({"a":1)", -1, ""},
    {"[1,2", -1, ""},
    {R"({"k":"a\"b"})", 12, R"({"k":"a\"b"})"},
    {R"({"t":"line\nbreak"})", 19, R"({"t":"line\nbreak"})"},
    {R"(["\u00e9"])", 10, R"(["\u00e9"])"},
    {R"(["a\\"])", -1, ""},  // the closing quote follows a backslash
    // Keys are decoded; boolean, integer and number members write them as held.
    {R"({"a\tb":1})", 10, "{\"a\tb\":1}"},
    {R"({"a\\b":1})", 10, R"({"a\b":1})"},
    {R"({"a\"b":null})", 13, R"({"a\"b":null})"},
    {R"({"a":true,"a":false})", 20, R"({"a":true,"a":false})"},
    // Nothing to parse.
    {"", -1, ""},
    {"   ", -1, ""},
    {"}", -1, ""},
    {"{", -1, ""},
    {"[", -1, ""},
    {R"({"a")", -1, ""},
    {R"({"a":)", -1, ""},
};

TEST_F(jdoc_parse, consumes_and_serializes_as_the_table_says) {
    for (const parse_case &c : parse_cases) {
        SCOPED_TRACE(c.input);
        const char *cursor = c.input;
        jdoc_t *node = jdoc_loads(&cursor);
        if (c.consumed < 0) {
            EXPECT_EQ(node, nullptr);
            EXPECT_EQ(cursor, c.input) << "a failed parse puts the cursor back";
            // jdoc_validate reports a failure as 0, where the table says -1.
            EXPECT_EQ(jdoc_validate(c.input), 0);
            // The node is null when the checks above hold, so jdoc_free has to accept null. The
            // call matters when a tree came back unexpectedly, which would otherwise show up as a
            // leak too.
            jdoc_free(node);
            continue;
        }
        // Ends the whole test and not just this row, because the lines below need a tree.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(cursor - c.input, c.consumed);
        // The validator and the parser must agree on the length for the same text, so a change to
        // one has to be matched in the other.
        EXPECT_EQ(jdoc_validate(c.input), c.consumed);
        EXPECT_EQ(dump(node), c.output);
        jdoc_free(node);
    }
}

TEST_F(jdoc_parse, keeps_payloads_escaped_and_decodes_keys) {
    // In the raw literal \t is a backslash and a t. The key a\tb is held with a real tab, three
    // characters, while the payload x\ty keeps its backslash.
    const char *text = R"({"a\tb":"x\ty","a\\b":2,"q\"":"\\x"})";
    const char *cursor = text;
    jdoc_t *root = jdoc_loads(&cursor);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->count, 3u);
    EXPECT_STREQ(root->children[0]->key, "a\tb");
    EXPECT_STREQ(root->children[0]->string, "x\\ty");  // four characters, escape kept
    EXPECT_STREQ(root->children[1]->key, "a\\b");
    EXPECT_EQ(root->children[1]->integer, 2);
    EXPECT_STREQ(root->children[2]->key, "q\"");
    // Lookup compares with the decoded key, so the caller passes a plain quote without a
    // backslash. The payload comes back as it stood in the text: two backslashes and an x.
    EXPECT_STREQ(jdoc_get_string(root, "q\""), "\\\\x");
    jdoc_free(root);
}

TEST_F(jdoc_parse, keeps_duplicate_keys_in_order) {
    const char *cursor = R"({"a":true,"a":false})";
    jdoc_t *root = jdoc_loads(&cursor);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->count, 2u);
    EXPECT_TRUE(root->children[0]->boolean);
    EXPECT_FALSE(root->children[1]->boolean);
    EXPECT_TRUE(jdoc_get_boolean(root, "a"));  // the first one wins
    jdoc_free(root);
}

TEST_F(jdoc_parse, gives_kinds_and_values) {
    const char *cursor = R"({"i":7,"n":0.5,"s":"x","b":true,"z":null,"a":[1],"o":{}})";
    jdoc_t *root = jdoc_loads(&cursor);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->type, jdoc_kind_object);
    // The expected kinds are plain character codes, with 0 for null, in the order of the members
    // in the text. A renumbered kind constant therefore fails here even if the library agrees with
    // itself.
    const int32_t kinds[] = {'i', 'n', 's', 'b', 0, 'a', 'o'};
    ASSERT_EQ(root->count, 7u);
    for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(root->children[i]->type, kinds[i]) << i;
    EXPECT_EQ(jdoc_get_integer(root, "i"), 7);
    EXPECT_EQ(jdoc_get_number(root, "n"), 0.5);
    EXPECT_EQ(jdoc_get_array(root, "a")->children[0]->key, nullptr);  // elements are keyless
    jdoc_free(root);
}

TEST_F(jdoc_parse, leaves_the_cursor_where_the_inner_parser_stopped) {
    const char *text = "[1,x]";
    const char *cursor = text;
    EXPECT_EQ(_jdoc_loads(&cursor), nullptr);
    // The inner parser has taken "[", "1" and "," and stays on the x at index 3. jdoc_loads fails
    // on the same text but puts the cursor back to the start, so only the inner function tells
    // where the trouble was.
    EXPECT_EQ(cursor - text, 3);
    cursor = text;
    EXPECT_EQ(jdoc_loads(&cursor), nullptr);
    EXPECT_EQ(cursor, text);
    // Both a missing cursor and a cursor that points to no text give null instead of being read.
    EXPECT_EQ(jdoc_loads(nullptr), nullptr);
    const char *missing = nullptr;
    EXPECT_EQ(jdoc_loads(&missing), nullptr);
}

// ---- Building and serializing.

struct build_case {
    const char *name;
    // Called inside the test body, so that its allocations fall between the two heap measurements.
    // It returns a tree which the test then owns and frees.
    std::function<jdoc_t *()> build;
    const char *output;
};

jdoc_t *key_node(jdoc_t *node, const char *key) {
    // The key is a heap copy because jdoc_free releases it together with the node; a literal must
    // not be stored here. A key already present would be lost, so the node has to be keyless.
    node->key = ystrdup(key);
    return node;
}

// clang-format off
const build_case build_cases[] = {
    {"setters on an object",
     [] {
         // Members are written in the order in which the setters first added them.
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_set_string(o, "s", "text");
         jdoc_set_integer(o, "i", -5);
         jdoc_set_number(o, "n", 2.5);
         jdoc_set_boolean(o, "b", true);
         jdoc_set_null(o, "z");
         return o;
     },
     R"({"s":"text","i":-5,"n":2.5,"b":true,"z":null})"},
    {"pushes on an array",
     [] {
         jdoc_t *a = jdoc_new(jdoc_kind_array);
         jdoc_push(a, jdoc_new_integer(7));
         jdoc_push(a, jdoc_new_string("x"));
         jdoc_push(a, jdoc_new_number(0.1));
         jdoc_push(a, jdoc_new_boolean(false));
         jdoc_push(a, jdoc_new_null());
         return a;
     },
     R"([7,"x",0.1,false,null])"},
    {"a keyless member object spills its members",
     [] {
         // The inner object has no key under which it could be written, so its members appear
         // directly among those of the outer one, without braces of their own. The tree still has
         // two levels, although the text shows only one.
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_set_integer(o, "a", 1);
         jdoc_t *inner = jdoc_new(jdoc_kind_object);
         jdoc_set_integer(inner, "b", 2);
         jdoc_push_object(o, inner);
         return o;
     },
     R"({"a":1,"b":2})"},
    {"an empty keyed member object",
     [] {
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_push(o, key_node(jdoc_new(jdoc_kind_object), "e"));
         return o;
     },
     R"({"e":{}})"},
    {"a keyed object alone is a wrapper",
     [] { return key_node(jdoc_new(jdoc_kind_object), "e"); }, R"({"e":{}})"},
    {"a keyed object with a member",
     [] {
         // A keyed object at the root needs braces around its key to form an object, so this
         // single node writes two pairs: one around "k" and one around its member.
         jdoc_t *o = key_node(jdoc_new(jdoc_kind_object), "k");
         jdoc_set_integer(o, "x", 1);
         return o;
     },
     R"({"k":{"x":1}})"},
    {"keyed objects nest", 
     [] {
         // Here the key of k adds no pair of braces, since o already supplies the outer one. Three
         // objects give exactly three pairs.
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_t *k = key_node(jdoc_new(jdoc_kind_object), "k");
         jdoc_t *l = key_node(jdoc_new(jdoc_kind_object), "l");
         jdoc_set_integer(l, "x", 1);
         jdoc_push(k, l);
         jdoc_push(o, k);
         return o;
     },
     R"({"k":{"l":{"x":1}}})"},
    {"a keyed array member", 
     [] {
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_t *a = jdoc_new_key_array("list");
         jdoc_push(a, jdoc_new_integer(1));
         jdoc_push(o, a);
         return o;
     },
     R"({"list":[1]})"},
    {"empty keyless members still get their commas",
     [] {
         // Each empty keyless object writes nothing, yet the separator between two members is
         // still written, which leaves a lone comma.
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_push(o, jdoc_new(jdoc_kind_object));
         jdoc_push(o, jdoc_new(jdoc_kind_object));
         return o;
     },
     "{,}"},
    {"a keyed integer alone", [] { return key_node(jdoc_new_integer(5), "key"); }, R"("key":5)"},
    {"a keyed string alone", [] { return key_node(jdoc_new_string("v"), "k"); }, R"("k":"v")"},
    {"a keyed string writes its key decoded",
     [] { return key_node(jdoc_new_string("v"), "a\\tb"); }, "\"a\tb\":\"v\""},
    {"a keyed array alone", [] { return jdoc_new_key_array("a\"b"); }, R"("a\"b":[])"},
    {"key-value constructors do not write their value slot",
     [] { return jdoc_new_key_bool("flag", true); }, R"({"flag":{}})"},
    {"jdoc_new_key_number", [] { return jdoc_new_key_number("n", 1.5); }, R"({"n":{}})"},
    {"jdoc_new_key_string", [] { return jdoc_new_key_string("s", "x"); }, R"({"s":{}})"},
    {"jdoc_new_key_string without text", [] { return jdoc_new_key_string("s", nullptr); },
     R"({"s":{}})"},
    {"jdoc_new_key_value", [] { return jdoc_new_key_value("v", jdoc_new_integer(1)); },
     R"({"v":{}})"},
    {"jdoc_new_object", [] { return jdoc_new_object(jdoc_new_integer(3)); }, "{}"},
    {"jdoc_new_object without value", [] { return jdoc_new_object(nullptr); }, "{}"},
    {"jdoc_new_string without text", [] { return jdoc_new_string(nullptr); }, "null"},
    {"an unknown kind code is null", [] { return jdoc_new(42); }, "null"},
    {"null member keys are escaped",
     [] {
         // The key holds a quote, a backslash and a line break. For a null member each of them is
         // written as a two-character escape; the boolean member in the next case writes the same
         // key raw.
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_set_null(o, "q\"b\\l\n");
         return o;
     },
     R"({"q\"b\\l\n":null})"},
    {"boolean, integer and number member keys are not",
     [] {
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_set_boolean(o, "q\"b\\l\n", true);
         return o;
     },
     "{\"q\"b\\l\n\":true}"},
    {"an integer member key is not escaped",
     [] { return key_node(jdoc_new_integer(1), "q\"b\\l\n"); }, "\"q\"b\\l\n\":1"},
    {"a number member key is not escaped",
     [] { return key_node(jdoc_new_number(1), "q\"b\\l\n"); }, "\"q\"b\\l\n\":1.0"},
    {"set_integer replaces in place",
     [] {
         // The second set of "a" changes the existing member, so "a" keeps its place before "b"
         // and no third member appears.
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_set_integer(o, "a", 1);
         jdoc_set_integer(o, "b", 2);
         jdoc_set_integer(o, "a", 3);
         return o;
     },
     R"({"a":3,"b":2})"},
    {"set_null on a string member keeps its position",
     [] {
         // One call meets an existing member and turns it into null where it stands; the other
         // finds no member called "new" and appends one.
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_set_string(o, "s", "x");
         jdoc_set_integer(o, "b", 2);
         jdoc_set_null(o, "s");
         jdoc_set_null(o, "new");
         return o;
     },
     R"({"s":null,"b":2,"new":null})"},
    {"set_string without text gives null",
     [] {
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_set_string(o, "s", nullptr);
         return o;
     },
     R"({"s":null})"},
    {"set_array replaces and moves to the end",
     [] {
         // Unlike the scalar setters, jdoc_set_array takes out the old member and appends the
         // array, so "b" moves to the front. The array loses its key "old" to "a" and belongs to o
         // from then on, which is why it is not freed here.
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_set_integer(o, "a", 1);
         jdoc_set_integer(o, "b", 2);
         jdoc_t *array = jdoc_new_key_array("old");
         jdoc_push(array, jdoc_new_integer(9));
         jdoc_set_array(o, "a", array);
         return o;
     },
     R"({"b":2,"a":[9]})"},
    {"set_object stores a copy",
     [] {
         // The source stays with the caller and is freed before the dump, so a stored copy that
         // shared memory with it would be caught. The second call adds another "k" instead of
         // replacing the first.
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_t *source = jdoc_new(jdoc_kind_object);
         jdoc_set_integer(source, "x", 1);
         jdoc_set_object(o, "k", source);
         jdoc_set_object(o, "k", source);
         jdoc_free(source);
         return o;
     },
     R"({"k":{"x":1},"k":{"x":1}})"},
    {"set_object of a keyed object nests the old key",
     [] {
         // The copy goes through text: the keyed source is written as {"old":{"x":1}} and parsed
         // into a keyless object with a member "old". That object then gets the key "k", so one
         // level is added.
         jdoc_t *o = jdoc_new(jdoc_kind_object);
         jdoc_t *source = key_node(jdoc_new(jdoc_kind_object), "old");
         jdoc_set_integer(source, "x", 1);
         jdoc_set_object(o, "k", source);
         jdoc_free(source);
         return o;
     },
     R"({"k":{"old":{"x":1}}})"},
    {"integers down to the minimum",
     [] {
         jdoc_t *a = jdoc_new(jdoc_kind_array);
         jdoc_push(a, jdoc_new_integer(0));
         jdoc_push(a, jdoc_new_integer(std::numeric_limits<int64_t>::max()));
         // The minimum has no positive counterpart in 64 bits, so a writer that negates the value
         // before printing its digits would break on this element.
         jdoc_push(a, jdoc_new_integer(std::numeric_limits<int64_t>::min()));
         return a;
     },
     "[0,9223372036854775807,-9223372036854775808]"},
};
// clang-format on

TEST_F(jdoc_build, serializes_as_the_table_says) {
    for (const build_case &c : build_cases) {
        SCOPED_TRACE(c.name);
        jdoc_t *node = c.build();
        EXPECT_EQ(dump(node), c.output);
        jdoc_free(node);
    }
}

struct number_case {
    double value;
    const char *text;
};

// clang-format off
const number_case number_cases[] = {
    {0.0, "0.0"},          {-1.5, "-1.5"},      {1e-7, "0.0"},
    {0.000001, "0.000001"}, {1e20, "100000000000000000000.0"},
    {10.1, "10.1"},        {2.5, "2.5"},        {3.0, "3.0"},
    {123.456, "123.456"},  {0.0000006, "0.000001"},  // rounds as "%f" does
    {-0.0, "-0.0"},
    {std::numeric_limits<double>::infinity(), "inf"},
    {-std::numeric_limits<double>::infinity(), "-inf"},
    {std::nan(""), "nan"},
};
// clang-format on

TEST_F(jdoc_build, trims_numbers) {
    for (const number_case &c : number_cases) {
        SCOPED_TRACE(c.text);
        jdoc_t *node = jdoc_new_number(c.value);
        EXPECT_EQ(dump(node), c.text);
        jdoc_free(node);
    }
    jdoc_t *big = jdoc_new_number(1e308);
    std::string text = dump(big);
    EXPECT_EQ(text.size(), 311u);  // 309 digits, the point and one zero
    // Only the leading digits are compared, because the double nearest to 1e308 is not exactly
    // that power of ten and its later digits are not all zero.
    EXPECT_EQ(text.substr(0, 4), "1000");
    jdoc_free(big);
}

// Numbers read and write with a point whatever numeric locale the process set.
TEST_F(jdoc_build, numbers_ignore_the_numeric_locale) {
    // The same locale goes by different spellings on different systems. setlocale returns null for
    // one that is not installed and leaves the current setting alone, so the loop can simply try
    // the next.
    const char *names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    const char *chosen = nullptr;
    for (const char *name : names) {
        if (setlocale(LC_NUMERIC, name)) {
            chosen = name;
            break;
        }
    }
    if (!chosen) GTEST_SKIP() << "no locale with a decimal comma installed";
    // The C library's number functions follow LC_NUMERIC: under a decimal comma, strtod would stop
    // at the point and read 2, and printf would write 2,500000. Reading and writing both happen
    // while the locale is set, so either mistake shows.
    const char *cursor = "[2.5]";
    jdoc_t *node = jdoc_loads(&cursor);
    std::string text = node ? dump(node) : "<none>";
    // The locale belongs to the whole process, so it goes back to "C" before the checks and does
    // not reach the tests that run later.
    setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(text, "[2.5]") << chosen;
    jdoc_free(node);
}

TEST_F(jdoc_build, fills_the_operation_slots_of_every_node) {
    // The characters are cast to int so that the braced list has a single element type; mixed with
    // the plain 0 it would not compile.
    for (int32_t kind : {0, int{'s'}, int{'i'}, int{'n'}, int{'b'}, int{'o'}, int{'a'}}) {
        jdoc_t *node = jdoc_new(kind);
        EXPECT_EQ(node->type, kind);
        EXPECT_EQ(node->key, nullptr);
        EXPECT_EQ(node->value, nullptr);
        EXPECT_EQ(node->count, 0u);
        EXPECT_EQ(node->integer, 0);
        // Each slot must hold the address of the public function itself, so a call through the
        // node and a direct call do the same thing.
        EXPECT_EQ(node->get_string, &jdoc_get_string);
        EXPECT_EQ(node->get_integer, &jdoc_get_integer);
        EXPECT_EQ(node->get_number, &jdoc_get_number);
        EXPECT_EQ(node->get_boolean, &jdoc_get_boolean);
        EXPECT_EQ(node->get_array, &jdoc_get_array);
        EXPECT_EQ(node->get_object, &jdoc_get_object);
        EXPECT_EQ(node->set_string, &jdoc_set_string);
        EXPECT_EQ(node->set_integer, &jdoc_set_integer);
        EXPECT_EQ(node->set_number, &jdoc_set_number);
        EXPECT_EQ(node->set_boolean, &jdoc_set_boolean);
        EXPECT_EQ(node->set_array, &jdoc_set_array);
        EXPECT_EQ(node->set_object, &jdoc_set_object);
        jdoc_free(node);
    }
    // Parsed nodes carry them too, and calls through them work.
    const char *cursor = R"({"a":[1]})";
    jdoc_t *root = jdoc_loads(&cursor);
    ASSERT_NE(root, nullptr);
    jdoc_t *array = root->get_array(root, "a");
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->children[0]->set_string, &jdoc_set_string);
    // The slots are plain function pointers without a hidden object, so the node is named twice:
    // once to find the slot and once as the argument.
    root->set_string(root, "s", "v");
    EXPECT_STREQ(root->get_string(root, "s"), "v");
    EXPECT_EQ(dump(root), R"({"a":[1],"s":"v"})");
    jdoc_free(root);
}

TEST_F(jdoc_build, grows_children_by_one_entry_per_append) {
    jdoc_t *array = jdoc_new(jdoc_kind_array);
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(jdoc_push(array, jdoc_new_integer(i)));
        EXPECT_EQ(array->count, static_cast<uint32_t>(i + 1));
        // The counter holds the size of the latest reallocation in the process, so it has to be
        // read straight after the push. With 8-byte pointers the third push (i = 2) must ask for
        // exactly 24 bytes, with no spare room for later ones.
        EXPECT_EQ(static_cast<uint64_t>(_ymalloc_prev_realloc_obj_size.load()), (i + 1) * sizeof(jdoc_t *));
    }
    EXPECT_EQ(dump(array), "[0,1,2,3,4]");
    jdoc_free(array);
}

// ---- Members by key.

TEST_F(jdoc_members, getters_take_only_their_kind) {
    const char *cursor = R"({"o":{"x":1},"i":5,"z":null,"n":2.5,"s":"t","b":true,"a":[]})";
    jdoc_t *root = jdoc_loads(&cursor);
    ASSERT_NE(root, nullptr);
    // Getters return the member inside the tree and not a copy, so the pointer must not be freed
    // and lives no longer than root. The indexes follow the text: o is 0, i is 1, z is 2, and so
    // on up to a at 6.
    EXPECT_EQ(jdoc_get_object(root, "o"), root->children[0]);
    EXPECT_EQ(jdoc_get_object(root, "i"), root->children[1]);  // any kind
    EXPECT_EQ(jdoc_get_object(root, "missing"), nullptr);
    EXPECT_EQ(jdoc_get_array(root, "o"), nullptr);
    EXPECT_EQ(jdoc_get_array(root, "a"), root->children[6]);
    EXPECT_EQ(jdoc_get_array(root, "z"), root->children[2]);  // null members too
    EXPECT_EQ(jdoc_get_integer(root, "z"), 0);
    EXPECT_EQ(jdoc_get_integer(root, "i"), 5);
    // An integer is not converted for the number getter. A result of 0.0 can therefore mean a
    // member of another kind, and the same holds for the false and null answers below.
    EXPECT_EQ(jdoc_get_number(root, "i"), 0.0);
    EXPECT_EQ(jdoc_get_number(root, "n"), 2.5);
    EXPECT_STREQ(jdoc_get_string(root, "s"), "t");
    EXPECT_EQ(jdoc_get_string(root, "z"), nullptr);
    EXPECT_EQ(jdoc_get_string(root, "i"), nullptr);
    EXPECT_TRUE(jdoc_get_boolean(root, "b"));
    EXPECT_FALSE(jdoc_get_boolean(root, "s"));
    EXPECT_EQ(jdoc_get_object(root, nullptr), nullptr);
    EXPECT_EQ(jdoc_get_object(nullptr, "o"), nullptr);
    // A scalar node has no members.
    EXPECT_EQ(jdoc_get_object(root->children[4], "s"), nullptr);
    jdoc_free(root);
}

TEST_F(jdoc_members, typed_getters_pass_over_other_kinds) {
    jdoc_t *o = jdoc_new(jdoc_kind_object);
    // Pushed with ready keys because jdoc_set_integer would have changed the string member "k"
    // instead of adding a second one.
    jdoc_push(o, key_node(jdoc_new_string("first"), "k"));
    jdoc_push(o, key_node(jdoc_new_integer(42), "k"));
    jdoc_push(o, jdoc_new_integer(7));  // keyless: never matched
    // The integer getter passes over the string "k" in front and goes on to the next member with
    // that key, so an answer depends on the kind asked for and not only on the first match.
    EXPECT_EQ(jdoc_get_integer(o, "k"), 42);
    EXPECT_STREQ(jdoc_get_string(o, "k"), "first");
    jdoc_free(o);
}

// The typed setters make the first member with the key take the setter's
// kind; what it held before is released.
struct kind_change_case {
    // "z" stands behind "k" so that the text shows whether "k" kept its place when its kind
    // changed.
    const char *before;  // a member "k" of some kind, then "z":0
    // Gets the parsed root and changes it in place; the root stays with the test.
    std::function<void(jdoc_t *)> set;
    const char *after;
};

// clang-format off
const kind_change_case kind_change_cases[] = {
    {R"({"k":[1,{"x":2}],"z":0})", [](jdoc_t *o) { jdoc_set_string(o, "k", "s"); },
     R"({"k":"s","z":0})"},
    {R"({"k":"text","z":0})", [](jdoc_t *o) { jdoc_set_integer(o, "k", 7); }, R"({"k":7,"z":0})"},
    {R"({"k":{"a":1},"z":0})", [](jdoc_t *o) { jdoc_set_number(o, "k", 0.5); },
     R"({"k":0.5,"z":0})"},
    {R"({"k":123,"z":0})", [](jdoc_t *o) { jdoc_set_boolean(o, "k", true); },
     R"({"k":true,"z":0})"},
    {R"({"k":true,"z":0})", [](jdoc_t *o) { jdoc_set_string(o, "k", nullptr); },
     R"({"k":null,"z":0})"},
    {R"({"k":null,"z":0})", [](jdoc_t *o) { jdoc_set_integer(o, "k", -1); }, R"({"k":-1,"z":0})"},
    {R"({"k":"a","z":0})", [](jdoc_t *o) { jdoc_set_string(o, "k", "b"); }, R"({"k":"b","z":0})"},
    {R"({"k":[1],"z":0})", [](jdoc_t *o) { jdoc_set_null(o, "k"); }, R"({"k":null,"z":0})"},
};
// clang-format on

TEST_F(jdoc_members, typed_setters_change_the_kind_of_a_member) {
    for (const kind_change_case &c : kind_change_cases) {
        SCOPED_TRACE(c.before);
        const char *cursor = c.before;
        jdoc_t *root = jdoc_loads(&cursor);
        ASSERT_NE(root, nullptr);
        c.set(root);
        EXPECT_EQ(dump(root), c.after);
        // Still two members: the setter reused the one it found. Children, payloads or text it
        // held before must be gone, or the heap check at the end of the test fails.
        EXPECT_EQ(root->count, 2u);
        jdoc_free(root);
    }
    // A null member's value slot goes too.
    jdoc_t *o = jdoc_new(jdoc_kind_object);
    jdoc_push(o, jdoc_new_key_bool("k", true));
    jdoc_set_integer(o, "k", 1);
    // Clearing the pointer alone would not be enough: the node that jdoc_new_key_bool put there
    // has to be freed as well, which the heap check notices.
    EXPECT_EQ(o->children[0]->value, nullptr);
    EXPECT_EQ(dump(o), R"({"k":1})");
    jdoc_free(o);
}

TEST_F(jdoc_members, set_string_may_take_the_payload_it_replaces) {
    jdoc_t *o = jdoc_new(jdoc_kind_object);
    jdoc_set_string(o, "k", "same");
    // The new text is the very payload the setter is about to release, so it has to be copied
    // before the old one is freed; the other order would read freed memory.
    jdoc_set_string(o, "k", jdoc_get_string(o, "k"));
    EXPECT_STREQ(jdoc_get_string(o, "k"), "same");
    jdoc_free(o);
}

// A node handed to jdoc_push or jdoc_set_array is given away even when the call refuses it. The
// caller must not use or free it afterwards, so this test frees only s and n.
TEST_F(jdoc_members, members_are_refused_by_scalar_nodes) {
    jdoc_t *s = jdoc_new_string("x");
    EXPECT_EQ(jdoc_set_integer(s, "k", 1), nullptr);
    EXPECT_EQ(jdoc_set_string(s, "k", "v"), nullptr);
    EXPECT_EQ(jdoc_set_null(s, "k"), nullptr);
    EXPECT_EQ(jdoc_set_object(s, "k", nullptr), nullptr);
    EXPECT_EQ(jdoc_set_array(s, "k", jdoc_new(jdoc_kind_array)), nullptr);  // released
    EXPECT_FALSE(jdoc_push(s, jdoc_new_integer(1)));                        // released
    EXPECT_FALSE(jdoc_push(nullptr, jdoc_new_integer(1)));                  // released
    EXPECT_FALSE(jdoc_push(s, nullptr));
    // The refused calls must leave the node as it was, with its kind and its text.
    EXPECT_EQ(dump(s), R"("x")");
    jdoc_t *n = jdoc_new_null();
    EXPECT_FALSE(jdoc_push(n, jdoc_new_integer(1)));
    EXPECT_EQ(jdoc_set_integer(nullptr, "k", 1), nullptr);
    jdoc_free(n);
    jdoc_free(s);
}

TEST_F(jdoc_members, set_array_moves_an_array_already_in_place) {
    jdoc_t *o = jdoc_new(jdoc_kind_object);
    jdoc_t *array = jdoc_new_key_array("a");
    jdoc_push(o, array);
    jdoc_set_integer(o, "b", 1);
    // The array is both the member to be replaced and the replacement. It must be taken out of the
    // list without being released, then appended, and so the same pointer comes back behind "b".
    EXPECT_EQ(jdoc_set_array(o, "a", jdoc_get_array(o, "a")), array);
    EXPECT_EQ(dump(o), R"({"b":1,"a":[]})");
    // The key may be the one of the member that goes.
    jdoc_t *other = jdoc_new(jdoc_kind_array);
    // The key argument points into the member that this call releases, so it has to be copied
    // before that member goes.
    EXPECT_EQ(jdoc_set_array(o, jdoc_get_array(o, "a")->key, other), other);
    EXPECT_STREQ(other->key, "a");
    EXPECT_EQ(jdoc_set_array(o, "a", nullptr), nullptr);
    // A node cannot become its own member. This argument is refused without being released, unlike
    // the refused ones on scalar nodes, for o is dumped and freed below. The null array before it
    // is refused too, and neither call removes the existing "a".
    EXPECT_EQ(jdoc_set_array(o, "a", o), nullptr);
    EXPECT_EQ(dump(o), R"({"b":1,"a":[]})");
    jdoc_free(o);

    // The array the getter finds may stand behind a first member of another
    // kind with the same key, or under another key: it is moved, never
    // listed twice.
    struct {
        // The array is fetched under found_under and stored under key; the two differ where the
        // array is to change its name.
        const char *before, *key, *found_under, *after;
    } moves[] = {
        {R"({"k":1,"k":[2],"z":0})", "k", "k", R"({"z":0,"k":[2]})"},
        {R"({"a":[2],"k":1,"z":0})", "k", "a", R"({"z":0,"k":[2]})"},
        {R"({"a":[2],"z":0})", "n", "a", R"({"z":0,"n":[2]})"},
    };
    for (const auto &m : moves) {
        SCOPED_TRACE(m.before);
        const char *cursor = m.before;
        jdoc_t *root = jdoc_loads(&cursor);
        ASSERT_NE(root, nullptr);
        jdoc_t *found = jdoc_get_array(root, m.found_under);
        ASSERT_NE(found, nullptr);
        // In the first row the getter passes over the integer "k" and finds [2] behind it. The
        // setter drops the integer and moves the array to the end, which leaves "z" and "k". In
        // the last row there is no "n" to drop, so the array is only renamed and moved.
        EXPECT_EQ(jdoc_set_array(root, m.key, found), found);
        EXPECT_EQ(dump(root), m.after);
        EXPECT_EQ(root->count, 2u);
        jdoc_free(root);
    }
}

// What jdoc_set_object stores for sources whose copy is not an object: always
// one object member with the key.
struct set_object_case {
    const char *name;
    // The source is only read by jdoc_set_object, so the test frees it after the dump; a null one
    // passes through jdoc_free as well.
    std::function<jdoc_t *()> source;  // may return null
    const char *after;
};

// clang-format off
const set_object_case set_object_cases[] = {
    {"no source", [] { return static_cast<jdoc_t *>(nullptr); }, R"({"k":{}})"},
    {"a lone integer (the copy fails)", [] { return jdoc_new_integer(5); }, R"({"k":{}})"},
    {"a lone number (the copy fails)", [] { return jdoc_new_number(1.5); }, R"({"k":{}})"},
    {"a string", [] { return jdoc_new_string("abc"); }, R"({"k":{}})"},
    {"a keyed integer (its text parses as its key)", [] { return key_node(jdoc_new_integer(5), "x"); },
     R"({"k":{}})"},
    {"a boolean", [] { return jdoc_new_boolean(true); }, R"({"k":{}})"},
    {"an array keeps its elements as members",
     [] {
         // The elements have no keys, so the object that takes them over writes them bare, as
         // {1,2}.
         jdoc_t *a = jdoc_new(jdoc_kind_array);
         jdoc_push(a, jdoc_new_integer(1));
         jdoc_push(a, jdoc_new_integer(2));
         return a;
     },
     R"({"k":{1,2}})"},
};
// clang-format on

TEST_F(jdoc_members, set_object_always_appends_an_object) {
    for (const set_object_case &c : set_object_cases) {
        SCOPED_TRACE(c.name);
        jdoc_t *o = jdoc_new(jdoc_kind_object);
        jdoc_t *source = c.source();
        jdoc_t *member = jdoc_set_object(o, "k", source);
        // Even when the source cannot be copied, the call still adds a member and returns it, so a
        // result that is not null does not prove that the content arrived.
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(member->type, jdoc_kind_object);
        EXPECT_EQ(jdoc_get_object(o, "k"), member);
        EXPECT_EQ(dump(o), c.after);
        jdoc_free(source);
        jdoc_free(o);
    }
}

// ---- Text helpers.

TEST_F(jdoc_text, validate_counts_consumed_characters) {
    // clang-format off
    struct {
        const char *text;
        // Zero stands for a failed parse. No successful one can give it, since a value takes at
        // least one character.
        int32_t consumed;
    } cases[] = {
        {R"({"a":1})", 7}, {R"({"a":1}xyz)", 7}, {R"("x")", 3}, {"123 ", 3}, {"123", 0},
        {"", 0},           {"   ", 0},          {"[1,]", 0},    {R"({"a":1)", 0},
    };
    // clang-format on
    for (const auto &c : cases) EXPECT_EQ(jdoc_validate(c.text), c.consumed) << c.text;
    EXPECT_EQ(jdoc_validate(nullptr), 0);
}

TEST_F(jdoc_text, duplicate_copies_through_text) {
    jdoc_t *five = jdoc_new_integer(5);
    // The copy is made by writing and parsing again. A lone 5 is written as "5", and a number that
    // ends the text does not parse, so there is no copy.
    EXPECT_EQ(jdoc_duplicate(five), nullptr);
    jdoc_free(five);
    EXPECT_EQ(jdoc_duplicate(nullptr), nullptr);

    const char *cursor = R"({"a":1,"b":[1,2]})";
    jdoc_t *root = jdoc_loads(&cursor);
    ASSERT_NE(root, nullptr);
    jdoc_t *copy = jdoc_duplicate(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, root);
    EXPECT_EQ(dump(copy), dump(root));
    EXPECT_EQ(jdoc_get_array(copy, "b")->count, 2u);
    jdoc_free(copy);
    jdoc_free(root);

    jdoc_t *keyed = key_node(jdoc_new(jdoc_kind_object), "k");
    jdoc_set_integer(keyed, "x", 1);
    // The keyed root is written with its wrapper as {"k":{"x":1}}, so the copy is a keyless object
    // with "k" as a member. "x" sits one level deeper than in the original.
    copy = jdoc_duplicate(keyed);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->key, nullptr);
    EXPECT_EQ(jdoc_get_integer(jdoc_get_object(copy, "k"), "x"), 1);
    jdoc_free(copy);
    jdoc_free(keyed);
}

TEST_F(jdoc_text, dumpss_writes_a_line) {
    jdoc_t *node = jdoc_new_integer(12);
    testing::internal::CaptureStdout();
    jdoc_dumpss(node);
    // A null node adds nothing, not even an empty line: the expected output holds just the line of
    // the first call.
    jdoc_dumpss(nullptr);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "12\n");
    jdoc_free(node);
}

TEST_F(jdoc_text, seek_string_skips_blanks) {
    const char *text = " \t\r\nx";
    const char *cursor = text;
    // The returned pointer and the moved cursor name the same place, the first character that is
    // not a blank.
    EXPECT_EQ(jdoc_seek_string(&cursor), text + 4);
    EXPECT_EQ(cursor, text + 4);
    const char *blank = " \n";
    cursor = blank;
    // When only blanks remain the result is null, but the cursor has still moved to the end of the
    // text; a caller that wants the old position has to keep it.
    EXPECT_EQ(jdoc_seek_string(&cursor), nullptr);
    EXPECT_EQ(cursor, blank + 2);
    EXPECT_EQ(jdoc_seek_string(nullptr), nullptr);
}

TEST_F(jdoc_text, extract_quotes_keeps_escapes) {
    // clang-format off
    struct {
        const char *text;
        const char *result;  // null: none
        // Both quotes count, so "abc" moves the cursor by 5; a failure leaves it on the opening
        // quote. A quote right after a backslash never closes the string, even if that backslash
        // is itself escaped: "a\\"b" runs on to its last quote and moves by 7.
        int moved;
    } cases[] = {
        {R"("abc"d)", "abc", 5},
        {R"(""x)", "", 2},
        {R"("a\"b"c)", R"(a\"b)", 6},
        {R"("a\\")", nullptr, 0},  // the quote follows a backslash
        {R"("a\\"b")", R"(a\\"b)", 7},
        {"\"", nullptr, 0},
        {R"("open)", nullptr, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *cursor = c.text;
        char *text = jdoc_extract_quotes(&cursor);
        if (!c.result) {
            EXPECT_EQ(text, nullptr);
        } else {
            EXPECT_STREQ(text, c.result);
        }
        EXPECT_EQ(cursor - c.text, c.moved);
        // Each extracted text is a heap copy of its own and belongs to the caller, the empty one
        // included.
        if (text) yfree(text);
    }
    EXPECT_EQ(jdoc_extract_quotes(nullptr), nullptr);
}

TEST(jdoc_text_death, extract_quotes_asserts_on_a_quote) {
    // In this style the child process starts the test binary afresh instead of carrying on from a
    // fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The function requires the cursor to be on a quote already and does not look for one. The
    // pattern below expects the failed condition in the message.
    const char *cursor = "abc";
    EXPECT_DEATH((void)jdoc_extract_quotes(&cursor), R"(jdoc_extract_quotes: .*\*\*content == '"')");
}

TEST_F(jdoc_text, strip_slashes_decodes) {
    // clang-format off
    struct {
        const char *source, *decoded;
    } cases[] = {
        {"plain", "plain"},     {R"(a\tb)", "a\tb"}, {R"(\b\f\n\r\t)", "\b\f\n\r\t"},
        {R"(\\)", "\\"},        {R"(\")", "\""},     {R"(\u0041)", "u0041"},
        {R"(\/)", "/"},         {"end\\", "end"},    {"", ""},
    };
    // clang-format on
    for (const auto &c : cases) {
        char out[32];
        // Filled with X so that a missing terminator shows: the comparison would run on into the X
        // characters.
        memset(out, 'X', sizeof out);
        EXPECT_STREQ(ystrstripslashes(c.source, out), c.decoded) << c.source;
        std::string same = c.source;  // decoding in place
        // Source and target may be the same buffer because decoding never makes a text longer, so
        // writing does not overtake reading.
        EXPECT_STREQ(ystrstripslashes(same.data(), same.data()), c.decoded) << c.source;
    }
}

TEST_F(jdoc_text, coalesce_takes_the_first_present) {
    const char *a = "a";
    const char *b = "b";
    EXPECT_EQ(jdoc_coalesce(a, b), a);
    // The type is spelled out because it cannot be deduced from nullptr.
    EXPECT_EQ(jdoc_coalesce<const char>(nullptr, b), b);
    // Checked while compiling: the function must stay usable in constant expressions, and with
    // nothing present it gives null.
    static_assert(jdoc_coalesce<const int>(nullptr, nullptr) == nullptr);
}

// ---- Limits.

// Keys far beyond 4096 bytes are written in full, by every kind.
TEST_F(jdoc_limits, long_keys_are_written_whole) {
    // Each member appends one digit, so the keys are 10001 characters long and differ only in the
    // last one. A key cut anywhere before that would make them all alike.
    const std::string key(10000, 'k');
    jdoc_t *o = jdoc_new(jdoc_kind_object);
    jdoc_set_null(o, (key + "0").c_str());
    jdoc_set_boolean(o, (key + "1").c_str(), true);
    jdoc_set_integer(o, (key + "2").c_str(), 2);
    jdoc_set_number(o, (key + "3").c_str(), 3.5);
    jdoc_set_string(o, (key + "4").c_str(), std::string(10000, 's').c_str());
    jdoc_push(o, key_node(jdoc_new(jdoc_kind_object), (key + "5").c_str()));
    jdoc_push(o, jdoc_new_key_array((key + "6").c_str()));
    const std::string want = "{\"" + key + "0\":null,\"" + key + "1\":true,\"" + key + "2\":2,\"" + key +
                             "3\":3.5,\"" + key + "4\":\"" + std::string(10000, 's') + "\",\"" + key + "5\":{},\"" +
                             key + "6\":[]}";
    std::string text = dump(o);
    EXPECT_EQ(text, want);
    // Escaped keys (twice as long) as well, and the text parses back.
    jdoc_t *escaped = jdoc_new(jdoc_kind_object);
    // Each of the 5000 quotes takes two characters once escaped. With 2 characters in front of the
    // key and 7 behind it, the text comes to 10009.
    jdoc_set_null(escaped, std::string(5000, '"').c_str());
    std::string escaped_text = dump(escaped);
    EXPECT_EQ(escaped_text.size(), 10009u);  // {" 10000 ":null}
    // This reads the text of o, not the escaped one. The cursor points into the string, which
    // therefore has to stay unchanged until parsing is done.
    const char *cursor = text.c_str();
    jdoc_t *back = jdoc_loads(&cursor);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(dump(back), want);
    EXPECT_EQ(jdoc_get_integer(back, (key + "2").c_str()), 2);
    jdoc_free(back);
    jdoc_free(escaped);
    jdoc_free(o);
}

// Repeats open and close the same number of times around one inner text: depth 2 with "[", "1" and
// "]" gives [[1]].
std::string nested(int depth, const char *open, const char *inner, const char *close) {
    std::string text;
    for (int i = 0; i < depth; i++) text += open;
    text += inner;
    for (int i = 0; i < depth; i++) text += close;
    return text;
}

TEST_F(jdoc_limits, nesting_beyond_the_limit_fails_cleanly) {
    struct {
        std::string text;
        // Arrays and objects count towards the same limit and scalars do not. Half the limit of
        // [{"a": pairs uses it up exactly and may still hold a 1, but an empty array in that place
        // is one level too many.
        bool accepted;
    } cases[] = {
        {nested(jdoc_max_depth, "[", "1", "]"), true},
        {nested(jdoc_max_depth + 1, "[", "1", "]"), false},
        {nested(jdoc_max_depth, R"({"a":)", "1", "}"), true},
        {nested(jdoc_max_depth + 1, R"({"a":)", "1", "}"), false},
        {nested(jdoc_max_depth / 2, R"([{"a":)", "1", "}]"), true},
        {nested(jdoc_max_depth / 2, R"([{"a":)", "[]", "}]"), false},
        {std::string(100000, '['), false},
        {nested(100000, R"({"a":)", "1", "}"), false},
    };
    for (const auto &c : cases) {
        // Only the start and the length go into the trace, since the longest of these texts has
        // 600001 characters.
        SCOPED_TRACE(c.text.substr(0, 12) + "... of " + std::to_string(c.text.size()));
        const char *cursor = c.text.c_str();
        jdoc_t *node = jdoc_loads(&cursor);
        EXPECT_EQ(node != nullptr, c.accepted);
        if (node) {
            // An accepted text has to be consumed to its last bracket and come back unchanged.
            // These texts have no blanks or other details that a dump would alter.
            EXPECT_EQ(static_cast<size_t>(cursor - c.text.c_str()), c.text.size());
            EXPECT_EQ(dump(node), c.text);
        }
        jdoc_free(node);
    }
}

// Trees built by hand may be far deeper than the parser takes: writing and
// releasing them does not recurse.
TEST_F(jdoc_limits, deep_built_trees_are_written_and_released) {
    constexpr int depth = 200000;
    jdoc_t *root = jdoc_new(jdoc_kind_array);
    jdoc_t *at = root;
    // Starts at 1 because the root is the first level, so there are 200000 arrays in all. After
    // the push the parent owns next; the plain pointer is kept only to add the following level.
    for (int i = 1; i < depth; i++) {
        jdoc_t *next = jdoc_new(jdoc_kind_array);
        jdoc_push(at, next);
        at = next;
    }
    std::string text = dump(root);
    EXPECT_EQ(text, std::string(depth, '[') + std::string(depth, ']'));
    // Writing copes with this depth but parsing the text again does not. The failed copy must also
    // release whatever it had built, or the heap check reports it.
    EXPECT_EQ(jdoc_duplicate(root), nullptr);  // deeper than the parser takes
    jdoc_free(root);

    jdoc_t *object = jdoc_new(jdoc_kind_object);
    at = object;
    for (int i = 1; i < depth; i++) {
        jdoc_t *next = jdoc_new(jdoc_kind_object);
        next->key = ystrdup("k");
        jdoc_push(at, next);
        at = next;
    }
    text = dump(object);
    // Two braces for the root and six characters for each of the 199999 levels below it: 1199996
    // in all.
    EXPECT_EQ(text.size(), 2 + (depth - 1) * 6u);  // "k":{ and } per level
    EXPECT_EQ(text.substr(0, 7), R"({"k":{")");
    jdoc_free(object);
}

// Every tree of the parse table that the rules let come back does.
TEST_F(jdoc_limits, parsed_trees_round_trip) {
    for (const parse_case &c : parse_cases) {
        // Rows whose parse fails have no tree to write.
        if (c.consumed < 0) continue;
        SCOPED_TRACE(c.input);
        const char *cursor = c.input;
        jdoc_t *node = jdoc_loads(&cursor);
        ASSERT_NE(node, nullptr);
        std::string first = dump(node);
        const char *again = first.c_str();
        jdoc_t *back = jdoc_loads(&again);
        // Trees outside the rule are still parsed again, but no result is demanded: "123 " gives
        // an integer written as "123", which does not parse, so back is null and jdoc_free gets
        // null.
        if (jdoc_test_round_trip_stable(node)) {
            ASSERT_NE(back, nullptr);
            // The second parse must use the whole text. Stopping early could still give an equal
            // tree, if the rest were junk that the parser leaves unread.
            EXPECT_EQ(static_cast<size_t>(again - first.c_str()), first.size());
            EXPECT_EQ(dump(back), first);
        }
        jdoc_free(back);
        jdoc_free(node);
    }
}

}  // namespace
