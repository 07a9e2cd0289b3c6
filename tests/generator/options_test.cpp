#include "generator/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

options_result parse(std::vector<std::string> words, generator_options *options) {
    std::vector<char *> argv;
    static std::vector<std::string> kept;  // argv texts outlive the call, as the real ones do
    kept = std::move(words);
    // The program name goes in before any pointer is taken, since inserting moves the strings and
    // would leave earlier data() pointers stale. The closing null is added to argv only, so the
    // count passed on excludes it.
    kept.insert(kept.begin(), "sudoku-generator");
    for (auto &w : kept) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    options_result result = options_parse(options, static_cast<int>(kept.size()), argv.data());
    testing::internal::GetCapturedStderr();
    return result;
}

TEST(options, no_arguments_keep_the_defaults) {
    generator_options options;
    ASSERT_EQ(parse({}, &options), options_result::run);
    EXPECT_EQ(options.workers, 0u);
    EXPECT_EQ(options.port, 9999);
    EXPECT_STREQ(options.listen, "127.0.0.1");
    EXPECT_EQ(options.threshold, 1u);
    EXPECT_EQ(options.duration_ticks, 13371337u);
    EXPECT_STREQ(options.journal, "sudoku-results.jsonl");
    EXPECT_TRUE(options.journal_enabled);
    EXPECT_FALSE(options.resume || options.plain || options.quiet);
    EXPECT_TRUE(options.skip_unsolvable);
    EXPECT_FALSE(options.unique);
    EXPECT_EQ(options.evaluator, solver_evaluator::memo);
    EXPECT_EQ(options.memo_mib, 0u);
}

TEST(options, values_are_taken_in_both_spellings) {
    generator_options options;
    ASSERT_EQ(parse({"-w", "8", "--port=0", "--listen", "0.0.0.0", "-t", "5000", "--duration", "2h", "--journal",
                     "j.jsonl", "--resume", "--plain", "-q", "--skip-unsolvable", "--unique"},
                    &options),
              options_result::run);
    EXPECT_EQ(options.workers, 8u);
    EXPECT_EQ(options.port, 0);
    EXPECT_STREQ(options.listen, "0.0.0.0");
    EXPECT_EQ(options.threshold, 5000u);
    EXPECT_EQ(options.duration_ticks, 7200u);
    EXPECT_STREQ(options.journal, "j.jsonl");
    // No word in the list names no_color, so it has to follow from one of the other options.
    EXPECT_TRUE(options.resume && options.plain && options.quiet && options.no_color);
    EXPECT_TRUE(options.skip_unsolvable && options.unique);
}

TEST(options, skipping_and_the_evaluator) {
    struct case_ {
        std::vector<std::string> words;
        bool skip;
        solver_evaluator evaluator;
        uint64_t memo_mib;
    };
    const case_ cases[] = {
        {{"--no-skip-unsolvable"}, false, solver_evaluator::memo, 0},
        {{"--no-skip-unsolvable", "--skip-unsolvable"}, true, solver_evaluator::memo, 0},
        {{"--skip-unsolvable", "--no-skip-unsolvable"}, false, solver_evaluator::memo, 0},
        {{"--evaluator", "walk"}, true, solver_evaluator::walk, 0},
        {{"--evaluator=memo", "--memo-memory", "64"}, true, solver_evaluator::memo, 64},
        {{"--evaluator=walk", "--evaluator=memo"}, true, solver_evaluator::memo, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words[0]);
        generator_options options;
        ASSERT_EQ(parse(c.words, &options), options_result::run);
        EXPECT_EQ(options.skip_unsolvable, c.skip);
        EXPECT_EQ(options.evaluator, c.evaluator);
        EXPECT_EQ(options.memo_mib, c.memo_mib);
    }
}

TEST(options, help_version_and_errors) {
    struct option_case {
        std::vector<std::string> words;
        options_result want;
    };
    const option_case cases[] = {
        {{"--help"}, options_result::help},
        {{"-V"}, options_result::version},
        {{"--bogus"}, options_result::error},
        {{"-x"}, options_result::error},
        {{"--workers"}, options_result::error},
        {{"--workers", "0"}, options_result::error},
        {{"--workers", "-3"}, options_result::error},
        {{"--port", "65536"}, options_result::error},
        {{"--port", "80a"}, options_result::error},
        {{"--threshold", "0"}, options_result::error},
        {{"--duration", "10w"}, options_result::error},
        {{"--duration", "0s"}, options_result::error},
        {{"--duration", "99999999999d"}, options_result::error},
        {{"--journal", ""}, options_result::error},
        {{"--no-journal", "--resume"}, options_result::error},
        {{"stray"}, options_result::error},
        {{"--unique=yes"}, options_result::error},
        {{"--skip-unsolvable", "1"}, options_result::error},
        {{"--no-skip-unsolvable=yes"}, options_result::error},
        {{"--evaluator"}, options_result::error},
        {{"--evaluator", "fast"}, options_result::error},
        {{"--evaluator", ""}, options_result::error},
        {{"--memo-memory", "0"}, options_result::error},
        {{"--memo-memory", "12x"}, options_result::error},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words.empty() ? "" : c.words[0]);
        generator_options options;
        EXPECT_EQ(parse(c.words, &options), c.want);
    }
}

TEST(options, durations_with_units) {
    struct duration_case {
        const char *text;
        bool ok;
        uint64_t seconds;
    };
    constexpr duration_case cases[] = {
        {"20", true, 20}, {"20s", true, 20}, {"3m", true, 180}, {"2h", true, 7200}, {"1d", true, 86400},
        {"", false, 0},   {"s", false, 0},   {"5ms", false, 0}, {"-5", false, 0},   {"1.5h", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t seconds = 0;
        EXPECT_EQ(options_parse_duration(c.text, &seconds), c.ok);
        // The seconds are compared only on success, so nothing is promised about the output after
        // a refusal. A bare number counts as seconds, and 3m gives 3 * 60 = 180.
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
}

}  // namespace
