#include "generator/run/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

options_result parse(std::vector<std::string> words, generator_options *options) {
    std::vector<char *> argv;
    static std::vector<std::string> kept;  // argv texts outlive the call, as the real ones do
    kept = std::move(words);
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
    EXPECT_FALSE(options.skip_unsolvable || options.unique);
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
    EXPECT_TRUE(options.resume && options.plain && options.quiet && options.no_color);
    EXPECT_TRUE(options.skip_unsolvable && options.unique);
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
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words.empty() ? "" : c.words[0]);
        generator_options options;
        EXPECT_EQ(parse(c.words, &options), c.want);
    }
}

TEST(options, the_rating_and_the_search_under_unique) {
    struct rate_case {
        std::vector<std::string> words;
        options_result want;
        bool rate = false;
        const char *file = nullptr;  // null: none
        uint32_t isomorphs = 16;
        uint64_t cap = 0, seed = 0;
        bool seed_given = false, climb = false, proper = false;
    };
    const bool unique_climbs = generator_unique_climbs;
    // clang-format off
    const rate_case cases[] = {
        {{"--rate"}, options_result::run, true, nullptr, 16, 0, 0, false, false},
        {{"--rate", "in.txt", "--isomorphs", "0", "--rate-cap", "5000", "--seed", "9007199254740991"},
         options_result::run, true, "in.txt", 0, 5000, 9007199254740991ull, true, false},
        {{"--rate", "-", "-w", "3"}, options_result::run, true, "-", 16, 0, 0, false, false},
        {{"--seed", "0"}, options_result::run, false, nullptr, 16, 0, 0, true, false},
        {{"--unique"}, options_result::run, false, nullptr, 16, 0, 0, false, unique_climbs, !unique_climbs},
        {{"--unique", "--search", "climb"}, options_result::run, false, nullptr, 16, 0, 0, false, true, false},
        {{"--search", "proper"}, options_result::run, false, nullptr, 16, 0, 0, false, false, true},
        {{"--search", "climb", "--unique", "--search", "random"}, options_result::run, false, nullptr, 16, 0, 0, false, false, false},
        {{"--search", "proper", "--search", "climb"}, options_result::run, false, nullptr, 16, 0, 0, false, true, false},
        {{"--search", "dig"}, options_result::error},
        {{"--rate", "a", "b"}, options_result::error},
        {{"in.txt"}, options_result::error},
        {{"--isomorphs", "100001"}, options_result::error},
        {{"--isomorphs", "-1"}, options_result::error},
        {{"--rate-cap", "0"}, options_result::error},
        {{"--seed", "x"}, options_result::error},
        {{"--seed", "9007199254740992"}, options_result::error},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        generator_options options;
        ASSERT_EQ(parse(c.words, &options), c.want);
        if (c.want != options_result::run) continue;
        EXPECT_EQ(options.rate, c.rate);
        EXPECT_STREQ(options.rate_file, c.file);
        EXPECT_EQ(options.isomorphs, c.isomorphs);
        EXPECT_EQ(options.rate_cap, c.cap);
        EXPECT_EQ(options.seed, c.seed);
        EXPECT_EQ(options.seed_given, c.seed_given);
        EXPECT_EQ(options.climb, c.climb);
        EXPECT_EQ(options.proper, c.proper);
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
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
}

}  // namespace
