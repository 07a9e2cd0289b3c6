#include "ylib/match/y4.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"

namespace {

constexpr int no_match = -1;

struct outcome {
    bool valid = false;
    int start = no_match;
    std::string text;
    std::vector<std::string> captures;
    bool gave_up = false;
};

outcome from_state(const y4_t *s) {
    outcome o;
    o.valid = s->valid;
    o.gave_up = s->gave_up;
    if (!s->valid) return o;
    o.start = s->match_start;
    o.text = s->match != nullptr ? s->match : "(null)";
    for (int i = 0; i < s->match_count; i++) o.captures.emplace_back(s->matches[i]);
    char *copy = y4_get_match(s);
    EXPECT_EQ(o.text, copy) << "y4_get_match differs from match";
    yfree(copy);
    EXPECT_EQ(s->match_length, static_cast<int>(o.text.size()));
    EXPECT_EQ(s->match_end, s->match_start + s->match_length);
    return o;
}

outcome search(const std::string &subject, const std::string &pattern) {
    ytest::heap_guard objects;
    y4_t *s = y4(subject.c_str(), pattern.c_str());
    outcome o = from_state(s);
    EXPECT_EQ(o.valid, y4_match(subject.c_str(), pattern.c_str()));
    y4_free(s);
    objects.check();
    return o;
}

struct match_case {
    const char *pattern;
    const char *subject;
    int start;  // no_match: the search fails
    const char *text;
    std::vector<std::string> captures;
};

void check_cases(const std::vector<match_case> &cases) {
    for (const match_case &c : cases) {
        SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" in \"" + c.subject + "\"");
        outcome o = search(c.subject, c.pattern);
        if (c.start == no_match) {
            EXPECT_FALSE(o.valid);
            continue;
        }
        ASSERT_TRUE(o.valid);
        EXPECT_EQ(c.start, o.start);
        EXPECT_EQ(c.text, o.text);
        EXPECT_EQ(c.captures, o.captures);
    }
}

class Y4 : public ::testing::Test {
  protected:
    void SetUp() override { y4_disable_debug(); }
    void TearDown() override {
        y4_disable_debug();
        _y4_step_limit.store(y4_default_step_limit);
    }
};

}  // namespace

// Defined first: the trace switch is on when the process starts.
TEST(Y4Start, TraceIsOnWhenTheProcessStarts) {
    EXPECT_TRUE(_y4_debug.load());
    EXPECT_EQ(_y4_step_limit.load(), y4_default_step_limit);
    y4_t *s = y4_new();
    EXPECT_TRUE(s->debug);
    y4_free(s);
    y4_disable_debug();
}

TEST_F(Y4, TablesAreBuiltOnceWithTheirHandlers) {
    v4_init_function_maps();
    ASSERT_TRUE(v4_initiated.load());
    struct entry {
        y4_handler *table;
        char c;
        y4_handler want;
    };
    const entry entries[] = {
        {v4_function_map_global, '?', y4_validate_question_mark},
        {v4_function_map_global, '$', y4_validate_dollar},
        {v4_function_map_global, '^', y4_validate_roof},
        {v4_function_map_global, '.', y4_validate_dot},
        {v4_function_map_global, '(', y4_validate_group_open},
        {v4_function_map_global, ')', y4_validate_group_close},
        {v4_function_map_global, '*', y4_validate_asterisk},
        {v4_function_map_global, '+', y4_validate_plus},
        {v4_function_map_global, '[', y4_validate_block_open},
        {v4_function_map_global, '\\', y4_validate_slash},
        {v4_function_map_global, '{', y4_validate_range},
        {v4_function_map_global, '|', y4_validate_pipe},
        {v4_function_map_global, 'a', y4_validate_literal},
        {v4_function_map_global, ']', y4_validate_literal},
        {v4_function_map_slash, 'b', y4_validate_word_boundary_start},
        {v4_function_map_slash, 'B', y4_validate_word_boundary_end},
        {v4_function_map_slash, 'd', y4_validate_digit},
        {v4_function_map_slash, 'D', y4_validate_not_digit},
        {v4_function_map_slash, 'w', y4_validate_word},
        {v4_function_map_slash, 'W', y4_validate_not_word},
        {v4_function_map_slash, 's', y4_validate_whitespace},
        {v4_function_map_slash, 'S', y4_validate_not_whitespace},
        {v4_function_map_slash, '.', y4_validate_literal},
        {v4_function_map_block, '\\', y4_validate_slash},
        {v4_function_map_block, '{', y4_validate_range},
        {v4_function_map_block, '*', y4_validate_literal},
        {v4_function_map_block, '(', y4_validate_literal},
        {v4_function_map_block, '^', y4_validate_literal},
    };
    for (const entry &e : entries) {
        SCOPED_TRACE(std::string(1, e.c));
        EXPECT_EQ(e.table[static_cast<unsigned char>(e.c)], e.want);
    }
    // A second call does not rebuild: a changed entry stays changed.
    v4_function_map_slash[static_cast<unsigned char>('x')] = y4_validate_digit;
    v4_init_function_maps();
    y4_init(nullptr);
    EXPECT_EQ(v4_function_map_slash[static_cast<unsigned char>('x')], y4_validate_digit);
    v4_function_map_slash[static_cast<unsigned char>('x')] = y4_validate_literal;
}

TEST_F(Y4, AnchorsLiteralsAndRepetitions) {
    // clang-format off
    check_cases({
        {"abc", "abc", 0, "abc", {}},
        {"abc", "xabc", 1, "abc", {}},
        {"abc", "aabc", 1, "abc", {}},
        {"b", "abc", 1, "b", {}},
        {"^b", "abc", no_match, "", {}},
        {"c$", "abc", 2, "c", {}},
        {"c$", "abcd", no_match, "", {}},
        {"a+", "aaa", 0, "aaa", {}},
        {"a+b", "aaab", 0, "aaab", {}},
        {"a+b", "b", no_match, "", {}},
        {"a?b", "ab", 0, "ab", {}},
        {"a?b", "b", 0, "b", {}},
        {"xa*b", "xaab", 0, "xaab", {}},
        {"xa*b", "xb", 0, "xb", {}},
        {"xa*b", "xcc", no_match, "", {}},
        {"ab*c", "abbbc", 0, "abbbc", {}},
        {"ab*c", "ac", 0, "ac", {}},
        {"a*", "b", 0, "", {}},
        {"a.*c", "abcbc", 0, "abc", {}},
        {"a.+c", "abcbc", 0, "abc", {}},
        {"a.*c", "xyzabc", 3, "abc", {}},
        {"a.b", "a\nb", no_match, "", {}},
    });
    // clang-format on
}

TEST_F(Y4, AlternativesAndGroups) {
    check_cases({
        {"ab|cd", "cd", 0, "cd", {}},
        {"ab|cd", "xcd", 1, "cd", {}},
        {"abc|abd", "abd", no_match, "", {}},
        {"(a|b)", "b", 0, "b", {"b"}},
        {"(a|b)", "a", no_match, "", {}},
        {"a(b|c)", "ac", 0, "ac", {"c"}},
        {"(ab)+", "abab", 0, "abab", {"ab"}},
        {"x((a)b)y", "xaby", 0, "xaby", {"ab"}},
        {"(a)(b)(c)", "abcabc", 0, "abc", {"a", "b", "c"}},
    });
}

TEST_F(Y4, EscapesBracketsAndIntervals) {
    // clang-format off
    check_cases({
        {"a\\.b", "a.b", 0, "a.b", {}},
        {"a\\d", "a1", 0, "a1", {}},
        {"a\\sb", "a b", 0, "a b", {}},
        {"a\\w", "a_", no_match, "", {}},
        {"[^a]", "b", 0, "b", {}},
        {"[^a]", "a", no_match, "", {}},
        {"x[^a]y", "xby", 0, "xby", {}},
        {"x[^a]y", "xay", no_match, "", {}},
        {"[^x]\\d", "a1", 0, "a1", {}},
        {"x[0-9]y", "x5y", 0, "x5y", {}},
        {"x[9-0]y", "x5y", 0, "x5y", {}},
        {"x[\\d]y", "x5y", 0, "x5y", {}},
        {"x[.]y", "x.y", 0, "x.y", {}},
        {"x[.]y", "xzy", no_match, "", {}},
        {"x[*]y", "x*y", 0, "x*y", {}},
        {"[a-b]+\\d", "ab1", 0, "ab1", {}},
        {"a{3}", "aaaaa", 0, "aaa", {}},
        {"a{3}b", "aab", no_match, "", {}},
        {"a{5}", "aa", 0, "aa", {}},
        {"a{2}b", "aaab", 1, "aab", {}},
        {"a{2,5}b", "ab", no_match, "", {}},
        {"[ab]{2}", "ab", 0, "ab", {}},
        {"a\\bb", "ab", no_match, "", {}},
        {"a\\Bb", "ab", 0, "ab", {}},
        {"\\bcat", "the cat", 4, "cat", {}},
        {"\\bcat", "concat", no_match, "", {}},
    });
    // clang-format on
}

TEST_F(Y4, NextContinuesAfterThePreviousMatch) {
    struct next_case {
        const char *pattern;
        const char *subject;
        std::vector<int> starts;  // every match a y4_next loop reports
        std::vector<std::string> texts;
    };
    const next_case cases[] = {
        {"abc", "abcabc", {0, 3}, {"abc", "abc"}},
        {"a", "xaaxa", {1, 2, 4}, {"a", "a", "a"}},
        // Empty matches: the next search starts one character later, and
        // the end of the subject is tried once.
        {"x*", "ab", {0, 1, 2}, {"", "", ""}},
        {"a*", "aaa", {0, 3}, {"aaa", ""}},
        {"a+", "", {}, {}},
        {"", "", {0}, {""}},
    };
    for (const next_case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " in " + c.subject);
        ytest::heap_guard objects;
        std::vector<int> starts;
        std::vector<std::string> texts;
        y4_t *s = y4(c.subject, c.pattern);
        for (int calls = 0; s->valid && calls < 100; calls++) {
            starts.push_back(s->match_start);
            texts.emplace_back(s->match);
            y4_next(s, nullptr);
        }
        EXPECT_FALSE(s->valid);
        EXPECT_EQ(c.starts, starts);
        EXPECT_EQ(c.texts, texts);
        // Once exhausted it stays so.
        EXPECT_FALSE(y4_next(s, nullptr)->valid);
        y4_free(s);
        objects.check();
    }
    // A new pattern for the next search; steps keep counting.
    y4_t *s = y4("abcabd", "abc");
    int32_t steps = s->steps;
    y4_next(s, "b.");
    ASSERT_TRUE(s->valid);
    EXPECT_EQ(s->match_start, 4);
    EXPECT_STREQ(s->match, "bd");
    EXPECT_GT(s->steps, steps);
    y4_free(s);
    EXPECT_EQ(y4_next(nullptr, "a"), nullptr);
    // A state without a subject finds nothing.
    s = y4_new();
    EXPECT_FALSE(y4_next(s, "a")->valid);
    y4_free(s);
}

TEST_F(Y4, EscapeQuotesTheSpecialCharacters) {
    // clang-format off
    const struct {
        const char *text, *want;
    } cases[] = {
        {"abc", "(abc.+)"},
        {"a+b?", "(a\\+b\\?.+)"},
        {"(x)", "(\\(x\\).+)"},
        {"?*+()[]{}^$\\.|", "(\\?\\*\\+\\(\\)\\[\\]\\{\\}\\^\\$\\\\.|.+)"},
        {"", "(.+)"},
    };
    // clang-format on
    for (const auto &c : cases) {
        char *escaped = y4_escape(c.text);
        EXPECT_STREQ(c.want, escaped);
        yfree(escaped);
    }
    // The escaped text matches itself followed by one or more characters.
    char *escaped = y4_escape("a(b)*c");
    outcome o = search("xa(b)*cde", escaped);
    yfree(escaped);
    ASSERT_TRUE(o.valid);
    EXPECT_EQ(o.start, 1);
    EXPECT_EQ(o.captures, std::vector<std::string>{"a(b)*cde"});
}

TEST_F(Y4, TraceOfALazyPlus) {
    y4_enable_debug();
    std::string printed = ytest::captured_stdout([] {
        y4_t *s = y4("xab", "a+b");
        EXPECT_TRUE(s->valid);
        EXPECT_STREQ(s->match, "ab");
        y4_free(s);
    });
    y4_disable_debug();
    const std::string want = "DEBUG:  - valid <a+b> \"xab\"\n"
                             "DEBUG: literal valid <a+b> \"xab\"\n"
                             "DEBUG:  - INVALID <+b> \"xab\"\n"
                             "DEBUG: plus INVALID <+b> \"xab\"\n"
                             "DEBUG:  - INVALID <b> \"xab\"\n"
                             "DEBUG:  - valid <a+b> \"ab\"\n"
                             "DEBUG: literal valid <a+b> \"ab\"\n"
                             "DEBUG:  - valid <+b> \"b\"\n"
                             "DEBUG: plus valid <+b> \"b\"\n"
                             "\033[36mDEBUG: backtrack start (0)\n"
                             "DEBUG:  - valid <b> \"b\"\n"
                             "DEBUG: literal valid <b> \"b\"\n"
                             "DEBUG:  - valid <> \"\"\n"
                             "DEBUG: backtrack end (0) result: 1 \033[0m\n"
                             "DEBUG:  - valid <> \"\"\n";
    EXPECT_EQ(want, printed);
}

TEST_F(Y4, TraceLabelsOfEveryHandler) {
    y4_enable_debug();
    std::string printed = ytest::captured_stdout([] {
        // clang-format off
        const char *runs[][2] = {
            {"ab", "a."}, {"a b", "^a"}, {"a", "a$"}, {"a", "a|b"}, {"a1", "a\\d"}, {"ab", "\\D\\w"},
            {" ", "\\W"}, {" ", "\\s"}, {"a", "\\S"}, {"ab", "\\ba\\Bb"}, {"a", "(a)"}, {"a", "[a]"},
            {"ab", "a?b"}, {"aa", "a{2}"}, {"aa", "a*"}, {"a", "a+"},
        };
        // clang-format on
        for (auto &run : runs) y4_free(y4(run[0], run[1]));
    });
    y4_disable_debug();
    for (const char *label : {"literal",
                              "dot",
                              "roof",
                              "dollar",
                              "pipe",
                              "slash",
                              "digit",
                              "not_digit",
                              "word",
                              "not_word",
                              "whitespace",
                              "not_whitespace",
                              "word_boundary_start",
                              "word_boundary_end",
                              "group_open",
                              "group_close",
                              "block_open",
                              "question_mark",
                              "range",
                              "plus",
                              "asterisk"}) {
        EXPECT_NE(printed.find(std::string("DEBUG: ") + label + " valid <"), std::string::npos) << label;
    }
}

TEST_F(Y4, DisableDebugSilencesTheTrace) {
    y4_enable_debug();
    y4_t *traced = y4_new();  // made while tracing: it keeps its own switch
    y4_disable_debug();
    std::string printed = ytest::captured_stdout([] {
        EXPECT_TRUE(y4_match("xab", "a+b"));
        y4_free(y4("aaa", "(a)*b|a{2}"));
    });
    EXPECT_EQ("", printed);
    EXPECT_TRUE(traced->debug);
    y4_free(traced);
    y4_t *quiet = y4_new();
    EXPECT_FALSE(quiet->debug);
    y4_free(quiet);
}

// Choices where the behaviour was not fixed, and the guards against reading
// outside the pattern and the subject.
TEST_F(Y4, EndOfSubjectAndEmptySubject) {
    check_cases({
        // The pattern is evaluated once at the end of the subject.
        {"", "", 0, "", {}},
        {"a", "", no_match, "", {}},
        {"a*", "", 0, "", {}},
        {"^$", "", 0, "", {}},
        {"(x?)", "", 0, "", {""}},
        {"[^a]", "", no_match, "", {}},
        {"\\D", "", no_match, "", {}},
        // Not at the end of a longer subject: attempts stop before it.
        {"$", "abc", no_match, "", {}},
    });
    // y4_next at the end after a non-empty match tries the end once; after
    // an empty match at the end, or after a failure, it reports no match.
    y4_t *s = y4("ab", "b$");
    ASSERT_TRUE(s->valid);
    EXPECT_FALSE(y4_next(s, nullptr)->valid);
    EXPECT_FALSE(y4_next(s, "$")->valid);  // after a failure
    y4_free(s);
    s = y4("ab", "b");
    ASSERT_TRUE(s->valid);
    y4_next(s, "$");
    ASSERT_TRUE(s->valid);
    EXPECT_EQ(s->match_start, 2);
    EXPECT_STREQ(s->match, "");
    EXPECT_FALSE(y4_next(s, nullptr)->valid);
    char *text = y4_get_match(s);
    EXPECT_STREQ(text, "");  // a failed search has no match text
    yfree(text);
    y4_free(s);
    s = y4(nullptr, nullptr);
    EXPECT_TRUE(s->valid);
    y4_free(s);
}

TEST_F(Y4, RepetitionOfAConstructThatConsumesNothing) {
    // An occurrence that consumes nothing ends the repetition; the rest of
    // the pattern is then evaluated where it stands.
    check_cases({
        {"\\b*cat", "a cat", 2, "cat", {}},
        {"x\\B*", "xa", 0, "x", {}},
        {"^*a", "ab", 0, "a", {}},
        {"^*a", "ba", no_match, "", {}},
        {"a$*", "ba", 1, "a", {}},
        {"a$+", "ab", no_match, "", {}},
        {"()*a", "ba", 1, "a", {""}},
        {"()+", "b", 0, "", {""}},
        {"(x?)*y", "zy", 1, "y", {""}},
        {"(x?)+y", "xxy", 0, "xxy", {"x"}},
        {"^{3}a", "a", 0, "a", {}},
        {"\\b{1000}a", "a", 0, "a", {}},
        {"(^){2}a", "ab", 0, "a", {""}},
        {"b?*c", "c", 0, "c", {}},
        {"(*)", "ab", 0, "", {""}},
    });
}

TEST_F(Y4, BraceInsideABracketExpression) {
    // Inside brackets `{n}` repeats the item before it; it is reached only
    // when that item failed, so with n of 2 or more it fails as well; with
    // no count, 0 or 1 the next character is evaluated as part of the same
    // item.
    check_cases({
        {"x[a{2}]y", "xay", 0, "xay", {}},
        {"x[a{2}]y", "xby", no_match, "", {}},
        {"x[a{2}b]y", "xby", 0, "xby", {}},
        {"x[a{1}b]y", "xby", 0, "xby", {}},
        {"x[a{}b]y", "xby", 0, "xby", {}},
        {"x[{2}]y", "x[y", no_match, "", {}},
        {"x[^a{2}]y", "xby", 0, "xby", {}},
        {"[a{1}]", "]", no_match, "", {}},
        {"[a{", "a", no_match, "", {}},
    });
}

TEST_F(Y4, UnclosedBracketOrGroupAndTrailingBackslash) {
    // A bracket expression without `]` fails; a group without `)` matches
    // its contents and captures nothing; a backslash that ends the pattern
    // matches nothing.
    check_cases({
        {"[a", "a", no_match, "", {}},
        {"x[", "x", no_match, "", {}},
        {"[^a", "b", no_match, "", {}},
        {"[a-z", "q", no_match, "", {}},
        {"[a-", "a", no_match, "", {}},
        {"[\\", "\\", no_match, "", {}},
        {"(ab", "xab", 1, "ab", {}},
        {"((a)", "a", 0, "a", {}},
        {"(", "b", 0, "", {}},
        {"a\\", "a\\", no_match, "", {}},
        {"\\", "x", no_match, "", {}},
        {"a{", "aa", 0, "a", {}},
        {"a{2", "aa", 0, "aa", {}},
        {"a{2,", "aa", 0, "aa", {}},
    });
}

TEST_F(Y4, IntervalCountsBeyond32Bits) {
    // A count that does not fit in 32 bits is taken as 2147483647: as many
    // occurrences as the subject holds.
    check_cases({
        {"a{99999999999999999999}", "aaa", 0, "aaa", {}},
        {"a{99999999999999999999}", "aaab", no_match, "", {}},
        {"a{4294967297}b", "aab", no_match, "", {}},  // not 1 modulo 2^32
        {"a{2147483648}", "aa", 0, "aa", {}},
        {"a{99999999999,99999999999999}", "aa", 0, "aa", {}},
        {"a{0}b", "ab", 0, "ab", {}},
    });
}

TEST_F(Y4, ByteTwoHundredFiftyFiveIsALiteral) {
    // clang-format off
    check_cases({
        {"\xff", "a\xff" "b", 1, "\xff", {}},
        {"a\xff+", "a\xff\xff", 0, "a\xff\xff", {}},
        {"\\\xff", "\xff", 0, "\xff", {}},
        {"[\xff]", "x\xff", 1, "\xff", {}},
        {"[^\xff]", "\xff", no_match, "", {}},
        {"\xfe\xff", "\xfe\xff", 0, "\xfe\xff", {}},
    });
    // clang-format on
}

TEST_F(Y4, LongLiteralsAndRepetitionsMatch) {
    // A literal run and the next occurrence of a repeated group are taken in
    // a loop, so their length costs no stack.
    const std::string literal(4001, 'x');
    outcome o = search(literal, literal);
    ASSERT_TRUE(o.valid);
    EXPECT_EQ(o.start, 0);
    EXPECT_EQ(o.text, literal);

    std::string text;
    while (text.size() < 4000) text += "a+(b)? [c]{2}^$\\.";
    text.resize(4000);
    char *escaped = y4_escape(text.c_str());
    o = search(text + "!", escaped);
    yfree(escaped);
    ASSERT_TRUE(o.valid);
    EXPECT_EQ(o.start, 0);
    EXPECT_EQ(o.captures, std::vector<std::string>{text + "!"});

    const std::string as(4000, 'a');
    struct repeat_case {
        const char *pattern;
        std::string subject;
        int start;
        size_t length;
        size_t captures;  // each "a"
    };
    const repeat_case cases[] = {
        {"(a)*", as, 0, 4000, 4000},
        {"(a)+", as, 0, 4000, 4000},
        {"x(a)*", "x" + as, 0, 4001, 4000},
        {"(a)*", std::string(100000, 'a'), 0, 100000, 100000},
    };
    for (const repeat_case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + std::to_string(c.subject.size()));
        o = search(c.subject, c.pattern);
        ASSERT_TRUE(o.valid);
        EXPECT_EQ(o.start, c.start);
        EXPECT_EQ(o.text.size(), c.length);
        EXPECT_EQ(o.captures, std::vector<std::string>(c.captures, "a"));
    }

    // An interval of a group runs its nested intervals in one loop as well
    // (one per occurrence, each counting afresh); it ends with no match.
    o = search(std::string(2000, 'a'), "(a){2000}");
    EXPECT_FALSE(o.valid);
    EXPECT_FALSE(o.gave_up);

    // A megabyte of literals, as pattern and subject, and as a subject with
    // the pattern at its end.
    const std::string mega(1 << 20, 'q');
    o = search(mega, mega);
    ASSERT_TRUE(o.valid);
    EXPECT_EQ(o.text.size(), mega.size());
    o = search(mega + "needle", "needle");
    ASSERT_TRUE(o.valid);
    EXPECT_EQ(o.start, 1 << 20);
    // Each attempt of a long pattern that fails at once costs a step, not a
    // scan of the pattern for an alternative.
    o = search(std::string(1 << 20, 'r'), mega);
    EXPECT_FALSE(o.valid);
    EXPECT_FALSE(o.gave_up);
}

TEST_F(Y4, DeepNestingIsBoundedAndFailsCleanly) {
    // Groups inside groups nest the step function: past y4_max_depth the
    // search gives up; below it the same pattern works.
    outcome o = search("a", std::string(50000, '(') + "a");
    EXPECT_FALSE(o.valid);
    EXPECT_TRUE(o.gave_up);
    const int nested = y4_max_depth / 2;
    o = search("a", std::string(nested, '(') + "a" + std::string(nested, ')'));
    ASSERT_TRUE(o.valid);
    EXPECT_FALSE(o.gave_up);
    EXPECT_EQ(o.text, "a");
    EXPECT_EQ(o.captures, std::vector<std::string>{"a"});
}

TEST_F(Y4, WorkBoundEndsLongSearches) {
    // Searches that take quadratic or exponential time end at the bound with
    // gave_up set and no match (the full search finds none either). The
    // first runs to the default bound; the others, past it as well, to a
    // tenth of it, so that the test stays short in sanitizer builds.
    std::string words;
    while (words.size() < 10240) words += "the quick brown fox jumps over the lazy dog ";
    words.resize(10240);
    const struct {
        const char *pattern;
        std::string subject;
    } slow[] = {
        {".*x", std::string(30000, 'a')},
        {".*.*=.*", std::string(1600, 'x')},
        {".*.*=.*", words},
        {"a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(30, 'a')},
    };
    for (const auto &c : slow) {
        SCOPED_TRACE(c.pattern);
        y4_t *s = y4(c.subject.c_str(), c.pattern);
        EXPECT_FALSE(s->valid);
        EXPECT_TRUE(s->gave_up);
        EXPECT_GE(static_cast<uint32_t>(s->steps), _y4_step_limit.load() / 2);
        y4_free(s);
        _y4_step_limit.store(y4_default_step_limit / 10);
    }
    _y4_step_limit.store(y4_default_step_limit);
    // Ordinary searches stay far below it.
    EXPECT_TRUE(search(words + "key=value", ".*.*=.*").valid);
    EXPECT_TRUE(search(words + "x", ".*x").valid);

    // 0 removes the bound: a search of about two million steps that a
    // bound of one million stops runs to its end.
    const std::string as(2100, 'a');
    _y4_step_limit.store(1000000);
    y4_t *s = y4(as.c_str(), ".*x");
    EXPECT_TRUE(s->gave_up);
    y4_free(s);
    _y4_step_limit.store(0);
    s = y4(as.c_str(), ".*x");
    EXPECT_FALSE(s->valid);
    EXPECT_FALSE(s->gave_up);
    EXPECT_GT(s->steps, 2000000);
    y4_free(s);
}

TEST_F(Y4, StepLimitEndsALongSearch) {
    _y4_step_limit.store(100000);
    outcome o = search(std::string(40, 'a'), "a*a*a*a*a*a*a*a*a*a*a*a*b");
    EXPECT_FALSE(o.valid);
    EXPECT_TRUE(o.gave_up);
    _y4_step_limit.store(0);
    o = search("aab", "a*a*b");
    EXPECT_TRUE(o.valid);
}

// The dialect where it differs from common regular expressions.
TEST_F(Y4, DotStarAndBarAsTheyBehave) {
    check_cases({
        {"a.b", "a\nb", no_match, "", {}},
        {"a.?b", "a\nb", 0, "a\nb", {}},
        {"a.*b", "a\nb", 0, "a\nb", {}},
        {"a.|b", "a\nb", 0, "a\nb", {}},
        {"a*ab", "ab", no_match, "", {}},
        {"a*ab", "aab", 0, "aab", {}},
        {"(a|b)c", "abz", 0, "ab", {}},
        {"(a|b)c", "ac", no_match, "", {}},
        {"(a|b)c", "bc", 0, "bc", {"b"}},
        {"x(a|b)y", "xaby", 0, "xab", {}},
    });
}

// Results the rules leave wrong are mended: a failed occurrence gives back
// what it consumed, and captures of a failed attempt or a failed lookahead
// are dropped.
TEST_F(Y4, FailedEvaluationsLeaveNoTrace) {
    check_cases({
        {"a.*", "ab\ncd", 0, "ab", {}},
        {"(ab)+", "ababa", 0, "abab", {"ab"}},
        {"(a)x", "aax", 1, "ax", {"a"}},
        {"x.*(b)c", "xbbbc", 0, "xbbbc", {"b"}},
        // A failed inner group is forgiven, so the lookahead after a+ holds
        // at once and the attempt at 0 fails after closing the group.
        {"(a+)(b)", "aab", 1, "ab", {"a", "b"}},
        {"[^\\b]", "ab", 1, "b", {}},
    });
}
