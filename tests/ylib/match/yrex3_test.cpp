#include "ylib/match/yrex3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"

namespace {

struct outcome {
    bool matched;
    std::vector<std::string> captures;
};

outcome run(yrex3_t *rex, const char *subject, const char *pattern) {
    outcome out;
    out.matched = yrex3(rex, subject, pattern) != nullptr;
    for (int32_t i = 0; i < rex->match_count; i++) out.captures.emplace_back(rex->matches[i]);
    return out;
}

struct match_case {
    const char *pattern;
    const char *subject;
    bool matched;
    std::vector<std::string> captures;  // checked as a whole
};

void expect_cases(const std::vector<match_case> &cases) {
    yrex3_t *rex = yrex3_new();
    for (const match_case &c : cases) {
        SCOPED_TRACE(std::string("pattern \"") + c.pattern + "\" in \"" + c.subject + "\"");
        outcome got = run(rex, c.subject, c.pattern);
        EXPECT_EQ(got.matched, c.matched);
        EXPECT_EQ(got.captures, c.captures);
        EXPECT_FALSE(rex->_aborted);
    }
    yrex3_free(rex);
}

TEST(yrex3, self_test_passes_all_checks) {
    ytest::heap_guard before;
    yrex3_test();
    before.check();
}

TEST(yrex3, further_behaviour_of_the_rules) {
    expect_cases({
        // a failure at the last construct ends the search; slides restart
        // one after the failure position
        {"b", "ab", false, {}},
        {"ab", "xab", true, {}},
        {"ab", "aab", false, {}},
        {"abc", "xabc", true, {}},
        {"abc", "aabc", false, {}},
        // captures
        {"(a)b", "ab", true, {"a"}},
        {"(a)b", "acab", false, {"a"}},
        {"(a)*", "aaa", true, {"a", "a", "a"}},
        {"(ab)(cd)", "abcd", true, {"ab", "cd"}},
        {"()a", "a", true, {""}},
        {"(.*)c", "aaaabc", true, {"aaaab"}},
        {"(data)*", "datadata", true, {"data", "data"}},
        // alternatives
        {"a|b", "xb", false, {}},
        {"ab|cd", "cd", true, {}},
        {"ab|cd|ef", "ef", true, {}},
        {"abc|abd", "abd", false, {}},
        {"x(a|b)", "xb", true, {"b"}},
        {"(a|b)c", "ax", true, {"a"}},
        {"^ab|^cd", "cd", true, {}},
        // intervals
        {"a{2}", "a", false, {}},
        {"a{2}", "aa", true, {}},
        {"a{0}b", "b", true, {}},
        {"ab{1}c", "ac", true, {}},
        {"ab{2}c", "ac", false, {}},
        {"a{2,}b", "aaab", false, {}},
        {"ab{1,2}c", "abbbc", false, {}},
        // classes and anchors
        {"\\w", "_", false, {}},
        {".", "\n", false, {}},
        {"a$", "a\n", false, {}},
        {"x^a", "xa", false, {}},
        {"[.]", "x", true, {}},
        {"[z-x]", "y", false, {}},
        {"[a-9]", "-", true, {}},
        {"[\\d]", "5", true, {}},
        {"\\n", "n", true, {}},
        {"x\\S", "ab", true, {}},
        // empty texts
        {"", "a", true, {}},
        {"a", "", false, {}},
        {"a*", "", true, {}},
        {"a*", "b", true, {}},
        {"$", "", true, {}},
        {".*x", "ab", false, {}},
    });
}

TEST(yrex3, compile_rewrites_single_character_brackets_and_digit_class) {
    struct rewrite_case {
        const char *pattern, *want;
    };
    // clang-format off
    const rewrite_case cases[] = {
        {"[a]b[0-9]+", "ab\\d+"}, {"[^]x", "^x"}, {"[]]", "]"}, {"[0-8]", "[0-8]"},
        {"[[]", "["},             {"", ""},       {"[", "["},   {"[a", "[a"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        yrex3_t *rex = yrex3_compile(nullptr, c.pattern);
        EXPECT_STREQ(rex->compiled, c.want);
        yrex3_free(rex);
    }
    yrex3_t *rex = yrex3_compile(nullptr, "[a]b[0-9]+");
    EXPECT_EQ(yrex3(rex, "ab12", "zzz"), rex);
    EXPECT_EQ(yrex3(rex, "ab12", nullptr), rex);
    EXPECT_EQ(yrex3(rex, "xy", "xy"), nullptr);  // the compiled pattern is used
    // A second compile replaces (and releases) the first.
    EXPECT_EQ(yrex3_compile(rex, "x"), rex);
    EXPECT_STREQ(rex->compiled, "x");
    EXPECT_EQ(yrex3(rex, "x", "ab"), rex);
    yrex3_free(rex);
}

TEST(yrex3, is_function_exactly_for_six_characters) {
    std::string yes;
    for (int c = 0; c < 256; c++)
        if (yrex3_is_function((char)c)) yes += (char)c;
    EXPECT_EQ(yes, std::string(")*+?\\]"));
}

TEST(yrex3, init_fills_both_tables) {
    yrex3_t rex;
    memset(&rex, 0xA5, sizeof rex);
    yrex3_init(&rex);
    const std::pair<char, yrex3_handler> constructs[] = {
        {'?', yrex3_cmp_question_mark}, {'$', yrex3_cmp_dollar},   {'^', yrex3_cmp_roof},
        {'.', yrex3_cmp_dot},           {'*', yrex3_cmp_asterisk}, {'+', yrex3_cmp_plus},
        {'(', yrex3_cmp_parentheses},   {'{', yrex3_cmp_range},    {'|', yrex3_cmp_pipe},
        {'[', yrex3_cmp_brackets},      {'\\', yrex3_cmp_slash},
    };
    const std::pair<char, yrex3_handler> escapes[] = {
        {'w', yrex3_cmp_w},
        {'W', yrex3_cmp_w_upper},
        {'d', yrex3_cmp_d},
        {'D', yrex3_cmp_d_upper},
        {'s', yrex3_cmp_whitespace},
        {'S', yrex3_cmp_whitespace_upper},
        {'b', yrex3_cmp_word_start_or_end},
        {'B', yrex3_cmp_word_not_start_or_end},
    };
    for (int i = 0; i < yrex3_table_size; i++) {
        yrex3_handler want_construct = yrex3_cmp_literal, want_escape = yrex3_cmp_literal;
        for (const auto &[c, h] : constructs)
            if ((unsigned char)c == i) want_construct = h;
        for (const auto &[c, h] : escapes)
            if ((unsigned char)c == i) want_escape = h;
        EXPECT_EQ(rex.construct_table[i], want_construct) << i;
        EXPECT_EQ(rex.escape_table[i], want_escape) << i;
    }
    EXPECT_TRUE(rex.valid);
    EXPECT_EQ(rex.match_count, 0);
    EXPECT_EQ(rex.match_capacity, 0);
    EXPECT_EQ(rex.matches, nullptr);
    EXPECT_EQ(rex.compiled, nullptr);
    EXPECT_FALSE(rex.finished);
    EXPECT_FALSE(rex.in_brackets);
    EXPECT_FALSE(rex.anchored);
    EXPECT_EQ(rex.previous_pattern, nullptr);
    EXPECT_EQ(rex.previous_subject, nullptr);
    // Caller storage serves calls as a heap state does.
    EXPECT_EQ(yrex3(&rex, "xab", "(a)(b)"), &rex);
    EXPECT_EQ(rex.match_count, 2);
    yrex3_free_matches(&rex);
    EXPECT_EQ(rex.matches, nullptr);
    EXPECT_EQ(rex.match_count, 0);
    EXPECT_EQ(rex.match_capacity, 0);
    yrex3_free_matches(&rex);  // no array: nothing to do
}

TEST(yrex3, ownership_of_states_and_captures) {
    ytest::heap_guard before;
    // No state given: a match hands one over, no match releases it.
    yrex3_t *made = yrex3(nullptr, "xaby", "(a)(b)");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->match_count, 2);
    yrex3_free(made);
    EXPECT_EQ(yrex3(nullptr, "xyz", "(a)"), nullptr);
    before.check();

    // A given state survives both outcomes; each call starts with no captures.
    yrex3_t *rex = yrex3_new();
    EXPECT_EQ(yrex3(rex, "abcd", "(a)(b)(c)"), rex);
    EXPECT_EQ(rex->match_count, 3);
    EXPECT_EQ(yrex3(rex, "zzz", "q"), nullptr);
    EXPECT_EQ(rex->match_count, 0);
    EXPECT_EQ(rex->matches, nullptr);
    // Captures grow one slot at a time.
    EXPECT_EQ(yrex3(rex, "aaaa", "(a)*"), rex);
    EXPECT_EQ(rex->match_count, 4);
    EXPECT_EQ(rex->match_capacity, 4);
    // Null texts are no match, never a crash.
    EXPECT_EQ(yrex3(rex, nullptr, "a"), nullptr);
    EXPECT_EQ(yrex3(rex, "a", nullptr), nullptr);
    yrex3_free(rex);
    yrex3_free(nullptr);
    before.check();
}

TEST(yrex3, literal_range_handler) {
    struct range_case {
        const char *pattern, *subject;
        bool valid;
        int pattern_moved, subject_moved;
    };
    // clang-format off
    const range_case cases[] = {
        {"a-c", "b", true, 3, 1}, {"a-c", "d", false, 3, 0}, {"a-c", "", false, 3, 0},
        {"0-9x", "9", true, 3, 1}, {"a-", "a", false, 2, 0},  {"a", "a", false, 1, 0},
        {"", "a", false, 0, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        yrex3_t rex;
        yrex3_init(&rex);
        rex.pattern_cursor = c.pattern;
        rex.subject_cursor = rex.subject_start = c.subject;
        yrex3_cmp_literal_range(&rex);
        EXPECT_EQ(rex.valid, c.valid);
        EXPECT_EQ(rex.pattern_cursor - c.pattern, c.pattern_moved);
        EXPECT_EQ(rex.subject_cursor - c.subject, c.subject_moved);
        EXPECT_EQ(rex.previous_pattern, c.pattern);
    }
}

// What this matcher makes of the forms its rules leave open.
TEST(yrex3, operator_with_nothing_to_repeat_is_a_literal) {
    expect_cases({
        {"*a", "*a", true, {}},
        {"*a", "a", false, {}},
        {"+", "+", true, {}},
        {"{2}", "x{2}", true, {}},
        {"{0}a", "a", false, {}},
        {"(*)", "*", true, {"*"}},
        {"(+b)", "+b", true, {"+b"}},
        {"a|*b", "*b", true, {}},
        {"a|*b", "x", false, {}},
        {"[*]", "*", true, {}},
        {"[*]", "a", false, {}},
        {"[^*]", "*", false, {}},
        {"[{]", "{", true, {}},
    });
}

TEST(yrex3, repetition_of_a_construct_consuming_nothing_ends) {
    expect_cases({
        {"^*a", "a", true, {}},
        {"^*a", "ba", false, {}},
        {"a?*b", "b", true, {}},
        {"\\b*abc", "abc", true, {}},
        {"\\B+x", "zx", true, {}},
        {"a$*", "abc", true, {}},
        {"a()*b", "ab", true, {"", ""}},
        {"a()+b", "ab", true, {"", ""}},
        // an interval counts a construct consuming nothing as all its
        // occurrences; one that captures runs up to the minimum
        {"(){3}a", "a", true, {"", "", ""}},
        {"(){1}a", "a", true, {"", ""}},
        {"(){0}a", "a", true, {"", ""}},
        {"(^){4}a", "a", true, {"", "", "", ""}},
        {"a\\B{2}ab", "aab", true, {}},
        {"(){3}", "", false, {""}},  // at the end of the subject an interval takes nothing
    });
}

TEST(yrex3, escape_followed_by_repetition_repeats_the_escape) {
    expect_cases({
        {"\\d+", "x123y", true, {}},
        {"\\d+", "ddd", false, {}},
        {"^\\d+$", "123", true, {}},
        {"^\\d+$", "12a", false, {}},
        {"\\d{3}", "12", false, {}},
        {"\\d{3}", "123", true, {}},
        {"a\\d*b", "ab", true, {}},
        {"a\\d*b", "a12b", true, {}},
        {"x(\\w+)", "xabc", true, {"abc"}},
        {"\\.*x", "..x", true, {}},
    });
}

// Jumps to an alternative after a slide go back to the subject's start; the
// results below are the rules traced by hand.
TEST(yrex3, alternatives_after_a_slide_keep_their_matches) {
    expect_cases({
        // an earlier bar was passed by its second chance, not jumped to, so
        // the jump after the slide is the first to that bar
        {"ax|ab|qq", "ab", true, {}},
        {"aa?b|[0-9][ab].", "aa 1ac", true, {}},
        {"ab|a|zz", "aXY", true, {}},
        {"(a)x|(a)b|qq", "ab", true, {"a", "a"}},
        {"ab|cd", "cd", true, {}},  // no slide before the jump
        // the same bar jumped to again: the attempts would repeat for ever
        {"ab|cd", "xcd", false, {}},
        {"ab|cd", "xxxxcd", false, {}},
        {"a|b|c", "xyz", false, {}},  // ends at the last construct, no loop
    });
}

// The search loop of the matcher's rules without any loop test, driving the
// same handlers: every jump is made, and one jump more than twice the number
// of bars proves a loop (a jump's outcome depends only on the bar and on
// `anchored`).
struct unguarded_outcome {
    bool ended;
    bool aborted;  // a repetition repeating itself ("***") ran into the work bound
    bool jumped_after_slide;
    outcome result;
};

unguarded_outcome unguarded_search(const char *subject, const char *pattern) {
    yrex3_t *rex = yrex3_new();
    rex->subject_start = rex->subject_cursor = subject;
    rex->pattern_start = rex->pattern_cursor = pattern;
    rex->_budget = yrex3_max_budget;
    const auto forget = [rex] { rex->previous_pattern = rex->previous_subject = nullptr; };
    int jumps_left = 2 * (int)std::count(pattern, pattern + strlen(pattern), '|') + 1;
    unguarded_outcome out{true, false, false, {false, {}}};
    bool slid = false;
    for (;;) {
        if (*rex->pattern_cursor == 0 || rex->finished) {
            out.result.matched = rex->valid;
            break;
        }
        yrex3_step(rex);
        if (*rex->pattern_cursor == 0) {
            out.result.matched = rex->valid;
            break;
        }
        if (rex->valid) continue;
        rex->construct_table[(unsigned char)*rex->pattern_cursor](rex);
        if (rex->valid) continue;
        const char *s = rex->subject_cursor;
        const char *bar = strchr(rex->pattern_cursor, '|');
        if (*s != 0 && bar != nullptr) {
            if (jumps_left-- == 0) {
                out.ended = false;
                break;
            }
            out.jumped_after_slide |= slid;
            rex->valid = true;
            rex->pattern_cursor = bar + 1;
            rex->subject_cursor = rex->subject_start;
            forget();
            continue;
        }
        if (rex->anchored || *s == 0 || s[1] == 0) break;
        rex->subject_cursor = s + 1;
        rex->pattern_cursor = rex->pattern_start;
        rex->valid = true;
        forget();
        slid = true;
    }
    out.aborted = rex->_aborted;
    for (int32_t i = 0; i < rex->match_count; i++) out.result.captures.emplace_back(rex->matches[i]);
    yrex3_free(rex);
    return out;
}

TEST(yrex3, loop_test_stops_only_searches_that_would_not_end) {
    std::mt19937 random(15);
    const auto text = [&random](const std::string &bytes, int shortest, int longest) {
        std::string out(std::uniform_int_distribution<int>(shortest, longest)(random), ' ');
        for (char &c : out) c = bytes[std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(random)];
        return out;
    };
    // Two to four short alternatives, of plain letters for half the cases;
    // now and then a bar inside a group.
    const auto alternatives = [&](const std::string &bytes, int shortest) {
        std::string out = text(bytes, shortest, 3);
        for (int n = std::uniform_int_distribution<int>(1, 3)(random); n > 0; n--)
            out += "|" + text(bytes, shortest, 3);
        return out;
    };
    yrex3_t *rex = yrex3_new();
    int looping = 0, matched_after_slide_and_jump = 0;
    for (int i = 0; i < 100000; i++) {
        const std::string pattern = i % 2 ? alternatives("aabq", 2) : alternatives("aabx.?*()^$", 0);
        const std::string subject = i % 2 ? text("ab", 2, 4) : text("abx", 1, 6);
        SCOPED_TRACE("pattern \"" + pattern + "\" in \"" + subject + "\"");
        const unguarded_outcome want = unguarded_search(subject.c_str(), pattern.c_str());
        const outcome got = run(rex, subject.c_str(), pattern.c_str());
        if (want.aborted) {
            EXPECT_TRUE(rex->_aborted);
            continue;
        }
        EXPECT_FALSE(rex->_aborted);
        if (!want.ended) {
            looping++;
            EXPECT_FALSE(got.matched);
            continue;
        }
        matched_after_slide_and_jump += want.jumped_after_slide && want.result.matched;
        EXPECT_EQ(got.matched, want.result.matched);
        EXPECT_EQ(got.captures, want.result.captures);
    }
    yrex3_free(rex);
    // the cases cover both kinds of search
    EXPECT_GT(looping, 100);
    EXPECT_GT(matched_after_slide_and_jump, 100);
}

TEST(yrex3, nested_groups_store_captures_in_completion_order) {
    expect_cases({
        {"((a)b)", "ab", true, {"a", "ab"}},
        {"(a(b(c)))", "abc", true, {"c", "bc", "abc"}},
        {"((a)(b))(c)d", "abcd", true, {"a", "b", "ab", "c"}},
        {"((a)x)", "ab", false, {"a"}},
        // captures of a failed attempt stay ahead of those of the match
        {"(a)bc", "aaabc", true, {"a", "a"}},
        {"((((((((((x))))))))))", "x", true, std::vector<std::string>(10, "x")},
    });
    yrex3_t *rex = yrex3_new();
    EXPECT_TRUE(yrex3(rex, "abc", "(a(b(c)))"));
    EXPECT_LE(rex->match_count, rex->match_capacity);
    yrex3_free(rex);
}

TEST(yrex3, malformed_patterns) {
    expect_cases({
        // '{' without '}': the interval runs to the end of the pattern
        {"a{2", "aa", true, {}},
        {"a{2", "a", false, {}},
        {"a{", "a", true, {}},
        // '(' without ')': the group closes at the end of the pattern
        {"(ab", "ab", true, {"ab"}},
        {"(ab", "xab", false, {}},
        {"(a)(b", "ab", true, {"a", "b"}},
        {"a(", "ab", true, {""}},  // a '(' that ends the pattern is an empty group
        {"a(", "a", true, {""}},
        {"(", "x", true, {""}},
        {"((", "a", true, {"", ""}},
        // numbers of more than 23 digits: all digits count, saturated at 2^31-1
        {"a{000000000000000000000000002}", "aa", true, {}},
        {"a{99999999999999999999999999}", "aaa", false, {}},
        {"a{1,99999999999999999999999999}b", "aab", true, {}},
        // bytes 254 and 255 are literals
        {"\xfe\xff", "x\xfe\xff", true, {}},
        {"\\\xfe", "\xfe", true, {}},
        {"[\xfe]", "\xfe", true, {}},
        {"^\xff*$", "\xff\xff", true, {}},
        {"\xff", "a", false, {}},
    });
}

TEST(yrex3, trailing_backslash_matches_nothing_and_reports_at_subject_end) {
    struct slash_case {
        const char *pattern, *subject;
        bool diagnostic, matched;
    };
    // clang-format off
    const slash_case cases[] = {
        {"a\\", "a", true, false},  {"\\", "", true, false}, {"a\\", "ab", false, false},
        {"a\\", "a\\", false, false}, {"(\\", "", true, false},
        // only a trailing backslash compares the end of the pattern
        {"a(", "a", false, true},    {"(", "", false, true},
    };
    // clang-format on
    yrex3_t *rex = yrex3_new();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern);
        testing::internal::CaptureStdout();
        const bool matched = yrex3(rex, c.subject, c.pattern) != nullptr;
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(matched, c.matched);
        EXPECT_EQ(printed.find("ERROR, EMPTY CHECK\n") != std::string::npos, c.diagnostic) << printed;
    }
    yrex3_free(rex);
}

// Inputs whose cost grows with pattern length times subject length, or
// linearly with their captures, run to their result.
TEST(yrex3, long_inputs_run_to_their_result) {
    std::string optional_zs;
    for (int i = 0; i < 40; i++) optional_zs += "z?";
    struct long_case {
        std::string pattern, subject;
        bool matched;
        size_t captures;
        const char *capture;  // what every capture holds
    };
    const long_case cases[] = {
        // every slide evaluates the 40 optional letters again
        {optional_zs + "qr", std::string(20000, 'a') + "qr", true, 0, ""},
        {"(a)*", std::string(100000, 'a'), true, 100000, "a"},
        {std::string(300, '(') + "a" + std::string(300, ')'), "a", true, 300, "a"},
        // (a level takes about 100 bytes of stack natively, over 1 KB in an
        // unoptimised sanitizer build)
        {std::string(600, '(') + "a" + std::string(600, ')'), "a", true, 600, "a"},
        {std::string(600, '(') + "a", "xa", false, 0, ""},  // fails at its last construct
        {std::string(4000, '.') + "x", std::string(50000, 'a') + "x", false, 0, ""},
        {"a" + std::string(4000, '.') + "|b", std::string(50000, 'c') + "b", false, 0, ""},
    };
    yrex3_t *rex = yrex3_new();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40) + " in " + std::to_string(c.subject.size()) + " bytes");
        EXPECT_EQ(yrex3(rex, c.subject.c_str(), c.pattern.c_str()) != nullptr, c.matched);
        EXPECT_FALSE(rex->_aborted);
        ASSERT_EQ((size_t)rex->match_count, c.captures);
        for (int32_t i = 0; i < rex->match_count; i++) ASSERT_STREQ(rex->matches[i], c.capture) << i;
    }
    yrex3_free(rex);
}

TEST(yrex3, runaway_patterns_stop_at_the_work_bounds) {
    const std::string long_subject(3000, 'a');
    struct runaway_case {
        std::string pattern;
        bool aborted;
    };
    // clang-format off
    const runaway_case cases[] = {
        {"a" + std::string(30, '*') + "b", true},  // each '*' looks ahead into the next
        {"(a*)*b", true},                          // quadratic: a '*' looking ahead into a '*'
        {"(){2147483647}b", true},                 // a capture per empty occurrence
        {"***", true},                             // a repetition repeating itself
        {std::string(1000000, '(') + "a", true},      // nesting deeper than the stack allows
        {"\\b{2147483647}a", false},                // the same empty occurrence every time
        {"(a|b)*c", false},
        {"(.*)x", false},
        {"a*b", false},
    };
    // clang-format on
    yrex3_t *rex = yrex3_new();
    ytest::heap_guard before;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40));
        const bool matched = yrex3(rex, long_subject.c_str(), c.pattern.c_str()) != nullptr;
        EXPECT_EQ(rex->_aborted, c.aborted);
        if (c.aborted) {
            EXPECT_FALSE(matched);
        }
    }
    yrex3_free_matches(rex);
    before.check();
    yrex3_free(rex);
}

TEST(yrex3, step_budget_grows_with_both_lengths_up_to_its_ceiling) {
    struct budget_case {
        size_t pattern, subject;
        uint64_t want;
    };
    const budget_case cases[] = {
        {0, 0, yrex3_base_budget + yrex3_budget_per_cell},
        {9, 99, yrex3_base_budget + yrex3_budget_per_cell * 1000},
        {99, 9, yrex3_base_budget + yrex3_budget_per_cell * 1000},
        {1000, 1000000, yrex3_max_budget},
    };
    for (const auto &c : cases) {
        const std::string pattern(c.pattern, 'p'), subject(c.subject, 's');
        EXPECT_EQ(yrex3_step_budget(pattern.c_str(), subject.c_str()), c.want) << c.pattern << " " << c.subject;
    }
    EXPECT_EQ(yrex3_step_budget(nullptr, nullptr), yrex3_base_budget + yrex3_budget_per_cell);
}

}  // namespace
