#include "generator/run/options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

options_result parse(std::vector<std::string> words, generator_options *options, std::string *error = nullptr) {
    std::vector<char *> argv;
    static std::vector<std::string> kept;  // argv texts outlive the call, as the real ones do
    kept = std::move(words);
    kept.insert(kept.begin(), "sudoku-generator");
    for (auto &w : kept) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    options_result result = options_parse(options, static_cast<int>(kept.size()), argv.data());
    std::string text = testing::internal::GetCapturedStderr();
    if (error != nullptr) *error = text;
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
        {"20", true, 20},
        {"20s", true, 20},
        {"3m", true, 180},
        {"2h", true, 7200},
        {"1d", true, 86400},
        {"", false, 0},
        {"s", false, 0},
        {"5ms", false, 0},
        {"-5", false, 0},
        // combined and decimal forms
        {"1.5h", true, 5400},
        {"1h30m", true, 5400},
        {"90s", true, 90},
        {"1d12h", true, 129600},
        {"1d2h3m4s", true, 93784},
        {"2.5m", true, 150},
        {"0.5d", true, 43200},
        {"1h0.5m", true, 3630},
        {"0.000001d", false, 0},  // 0.0864 s: not a whole second
        {"1.5", false, 0},        // a bare number is whole seconds
        {"1.5s", false, 0},
        {"1h30", false, 0},   // a number after the first needs its unit
        {"30m1h", false, 0},  // units from the largest down
        {"1h1h", false, 0},
        {"1.h", false, 0},
        {".5h", false, 0},
        {"1h ", false, 0},
        {"0h0m", false, 0},
        {"4294967295", true, 4294967295},
        {"4294967296", false, 0},
        {"49711d", false, 0},  // beyond 2^32 - 1 seconds
        {"1193046h28m15s", true, 4294967295},
        {"1193046h28m16s", false, 0},
        {"1.1234567891h", false, 0},  // ten decimals
        {"99999999999999999999999h", false, 0},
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

TEST(options, a_seed_is_given_or_fresh_for_each_run) {
    generator_options options;
    ASSERT_EQ(parse({}, &options), options_result::run);
    EXPECT_FALSE(options.seed_given);
    for (const char *text : {"0", "42", "9007199254740991"}) {
        SCOPED_TRACE(text);
        generator_options given;
        ASSERT_EQ(parse({"--seed", text}, &given), options_result::run);
        EXPECT_TRUE(given.seed_given);
        EXPECT_EQ(given.seed, strtoull(text, nullptr, 10));
    }
    for (const char *text : {"", "-1", "9007199254740992", "18446744073709551616", "0x10", "7 "}) {
        SCOPED_TRACE(text);
        generator_options bad;
        EXPECT_EQ(parse({"--seed", text}, &bad), options_result::error);
    }
    // Fresh seeds differ from call to call, even within one clock tick.
    uint64_t a = options_fresh_seed(), b = options_fresh_seed();
    EXPECT_NE(a, b);
    EXPECT_LE(a, generator_max_seed);
    EXPECT_LE(b, generator_max_seed);
    // The seed of srand folds both halves in.
    EXPECT_NE(options_srand_seed(1), options_srand_seed(uint64_t{1} << 32 | 1));
}

TEST(options, color_takes_the_gnu_words_and_a_bare_color_means_always) {
    struct color_case {
        std::vector<std::string> words;
        options_result result;
        color_when want;
    };
    const color_case cases[] = {
        {{}, options_result::run, color_when::automatic},
        {{"--color"}, options_result::run, color_when::always},
        {{"--color=always"}, options_result::run, color_when::always},
        {{"--color=yes"}, options_result::run, color_when::always},
        {{"--color=force"}, options_result::run, color_when::always},
        {{"--color=never"}, options_result::run, color_when::never},
        {{"--color=no"}, options_result::run, color_when::never},
        {{"--color=none"}, options_result::run, color_when::never},
        {{"--color=auto"}, options_result::run, color_when::automatic},
        {{"--color=tty"}, options_result::run, color_when::automatic},
        {{"--color=if-tty"}, options_result::run, color_when::automatic},
        {{"--color=never", "--color=always"}, options_result::run, color_when::always},  // the last one holds
        {{"--color=sometimes"}, options_result::error, color_when::automatic},
        {{"--color="}, options_result::error, color_when::automatic},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words.empty() ? "" : c.words.back());
        generator_options options;
        ASSERT_EQ(parse(c.words, &options), c.result);
        if (c.result == options_result::run) {
            EXPECT_EQ(options.color, c.want);
        }
    }
}

// The one decision of colour and terminal output, over every input.
TEST(options, output_style_by_terminal_color_and_no_color) {
    struct style_case {
        bool plain;
        color_when color;
        bool terminal;
        const char *no_color;
        bool want_color, want_terminal;
    };
    constexpr color_when autom = color_when::automatic, always = color_when::always, never = color_when::never;
    const style_case cases[] = {
        {false, autom, true, nullptr, true, true},     // a terminal: as ever
        {false, autom, false, nullptr, false, false},  // a pipe or file: plain text
        {false, autom, true, "1", false, true},        // NO_COLOR wins over auto; clears stay
        {false, autom, true, "", true, true},          // an empty NO_COLOR is unset
        {false, autom, false, "1", false, false},
        {false, always, false, nullptr, true, true},  // the earlier bytes on a pipe
        {false, always, true, "1", true, true},       // an explicit option beats NO_COLOR
        {false, never, true, nullptr, false, true},
        {false, never, false, nullptr, false, false},
        {true, always, true, nullptr, false, false},  // --plain turns everything off
        {true, autom, true, nullptr, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.plain << " " << static_cast<int>(c.color) << " " << c.terminal << " "
                                        << (c.no_color != nullptr ? c.no_color : "(unset)"));
        generator_options options;
        options.plain = c.plain;
        options.color = c.color;
        output_style style = options_output_style(options, c.terminal, c.no_color);
        EXPECT_EQ(style.color, c.want_color);
        EXPECT_EQ(style.terminal, c.want_terminal);
    }
}

TEST(options, duration_set_only_by_the_option) {
    generator_options options;
    ASSERT_EQ(parse({}, &options), options_result::run);
    EXPECT_FALSE(options.duration_set);
    ASSERT_EQ(parse({"--duration", "1h30m"}, &options), options_result::run);
    EXPECT_TRUE(options.duration_set);
    EXPECT_EQ(options.duration_ticks, 5400u);
}

// Each refused duration says why, in one line beside the hint.
TEST(options, each_refused_duration_says_why) {
    struct why_case {
        const char *text;
        duration_fault fault;
        const char *says;
    };
    const why_case cases[] = {
        {"99999d", duration_fault::too_long, "at most 4294967295 seconds"},
        {"4294967296", duration_fault::too_long, "at most 4294967295 seconds"},
        {"99999999999999999999999h", duration_fault::too_long, "at most 4294967295 seconds"},
        {"1.5s", duration_fault::fraction_of_second, "not a whole number of seconds"},
        {"1.5", duration_fault::fraction_of_second, "not a whole number of seconds"},
        {"30m1h", duration_fault::unit_out_of_order, "from the largest down"},
        {"1h1h", duration_fault::unit_out_of_order, "from the largest down"},
        {"1h30", duration_fault::unit_missing, "needs a unit too"},
        {"0", duration_fault::zero, "at least one second"},
        {"0h0m", duration_fault::zero, "at least one second"},
        {"5x", duration_fault::unknown_unit, "the units are d, h, m and s"},
        {"1.1234567891h", duration_fault::too_many_decimals, "at most nine decimals"},
        {"", duration_fault::no_number, "numbers with d, h, m, s"},
        {"h", duration_fault::no_number, "numbers with d, h, m, s"},
        {"1h30m", duration_fault::none, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t seconds = 7;
        EXPECT_EQ(options_read_duration(c.text, &seconds), c.fault);
        if (c.fault != duration_fault::none) {
            EXPECT_EQ(seconds, 7u);
        }
        generator_options options;
        std::string error;
        ASSERT_EQ(parse({"--duration", c.text}, &options, &error),
                  c.fault == duration_fault::none ? options_result::run : options_result::error);
        if (c.fault == duration_fault::none) continue;
        EXPECT_EQ(error, std::string("sudoku-generator: invalid duration '") + c.text + "' (" +
                             options_duration_fault_text(c.fault) + ")\nTry 'sudoku-generator --help'.\n");
        EXPECT_NE(error.find(c.says), std::string::npos);
    }
}

// Options that the chosen run would ignore are refused, each named.
TEST(options, options_of_the_other_run_are_refused_by_name) {
    struct scope_case {
        std::vector<std::string> words;
        const char *error;  // the line without the program's name and the hint; null: accepted
    };
    constexpr const char *takes =
        " (a rating takes --workers, --evaluator, --memo-memory, --isomorphs, --rate-cap, --table, --json, --seed and a "
        "FILE)";
    const scope_case cases[] = {
        {{"--rate", "--port", "80"}, "--port does not apply to --rate"},
        {{"--rate", "-p", "80"}, "--port does not apply to --rate"},
        {{"--resume", "--rate"}, "--resume does not apply to --rate"},
        {{"--rate", "--unique", "-q", "--duration", "5", "x.txt"},
         "--duration, --quiet and --unique do not apply to --rate"},
        {{"--rate", "--search", "climb", "--journal", "j", "--no-journal", "--listen", "0.0.0.0", "-t", "9",
          "--plain", "--skip-unsolvable", "--no-skip-unsolvable", "--color=never"},
         "--listen, --threshold, --journal, --no-journal, --plain, --skip-unsolvable, --no-skip-unsolvable, "
         "--search and --color do not apply to --rate"},
        {{"--isomorphs", "3"}, "--isomorphs applies only to --rate"},
        {{"--rate-cap", "9", "--isomorphs", "3", "--port", "0"}, "--isomorphs and --rate-cap apply only to --rate"},
        {{"--rate", "--isomorphs", "3", "--rate-cap", "9", "-w", "2", "--seed", "1", "--evaluator", "walk"}, nullptr},
        {{"--rate", "--memo-memory", "16", "--table"}, nullptr},
        {{"-w", "2", "--seed", "1", "--evaluator", "walk", "--port", "0", "--unique"}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        generator_options options;
        std::string error;
        ASSERT_EQ(parse(c.words, &options, &error), c.error == nullptr ? options_result::run : options_result::error);
        if (c.error == nullptr) {
            EXPECT_EQ(error, "");
            continue;
        }
        bool rate = std::find(c.words.begin(), c.words.end(), "--rate") != c.words.end();
        EXPECT_EQ(error, std::string("sudoku-generator: ") + c.error + (rate ? takes : "") +
                             "\nTry 'sudoku-generator --help'.\n");
    }
}

// A memo bound the machine cannot give is refused, naming the one it can.
TEST(options, a_memo_bound_beyond_the_memory_is_refused) {
    struct memory_case {
        std::vector<std::string> words;
        uint32_t workers;
        uint64_t machine;
        const char *error;  // null: accepted
    };
    constexpr uint64_t gib = uint64_t{1} << 30;
    // clang-format off
    const memory_case cases[] = {
        {{"--memo-memory", "32768"}, 59, 47 * gib / 2,
         "sudoku-generator: --memo-memory 32768 MiB x 59 workers is more than this machine's physical memory "
         "(23.5 GiB); at most 407 MiB each\n"},
        {{"--memo-memory", "1024"}, 16, 16 * gib, nullptr},  // exactly the memory
        {{"--memo-memory", "1025"}, 16, 16 * gib,
         "sudoku-generator: --memo-memory 1025 MiB x 16 workers is more than this machine's physical memory "
         "(16.0 GiB); at most 1024 MiB each\n"},
        {{"--memo-memory", "1048576"}, 65536, 16 * gib,
         "sudoku-generator: --memo-memory 1048576 MiB x 65536 workers is more than this machine's physical memory "
         "(16.0 GiB); run fewer --workers or --evaluator walk\n"},
        {{"--memo-memory", "1048576", "--evaluator", "walk"}, 4, gib, nullptr},  // the walk needs no table
        {{}, 65536, gib, nullptr},                                               // the default shares a quarter
        {{"--memo-memory", "64"}, 4, 0, nullptr},                                // memory unknown: no check
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, " << c.machine << " bytes");
        generator_options options;
        ASSERT_EQ(parse(c.words, &options), options_result::run);
        testing::internal::CaptureStderr();
        bool fits = options_check_memory(options, c.workers, c.machine);
        std::string error = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fits, c.error == nullptr);
        if (c.error != nullptr) {
            EXPECT_EQ(error, std::string(c.error) + "Try 'sudoku-generator --help'.\n");
        } else {
            EXPECT_EQ(error, "");
        }
    }
}

}  // namespace

namespace {

// The parse's result and what it wrote on standard error.
options_result parse_said(std::vector<std::string> words, generator_options *options, std::string *said) {
    std::vector<char *> argv;
    static std::vector<std::string> kept;
    kept = std::move(words);
    kept.insert(kept.begin(), "sudoku-generator");
    for (auto &w : kept) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    options_result result = options_parse(options, static_cast<int>(kept.size()), argv.data());
    *said = testing::internal::GetCapturedStderr();
    return result;
}

TEST(options, the_objective_and_the_givens) {
    struct objective_case {
        std::vector<std::string> words;
        options_result want;
        const char *message;  // part of the error line, or of nothing for a run
        bool median = false;
        int32_t min = 1, max = 30;
    };
    // clang-format off
    const objective_case cases[] = {
        {{}, options_result::run, ""},
        {{"--objective", "own"}, options_result::run, ""},
        {{"--unique", "--objective", "median"}, options_result::run, "", true},
        {{"--unique", "--search", "climb", "--objective=median", "--isomorphs", "5"}, options_result::run, "", true},
        {{"--objective", "median", "--objective", "own"}, options_result::run, "", false},
        {{"--rate", "--objective", "median"}, options_result::error, "objective"},  // the rating has no objective
        {{"--unique", "--isomorphs", "5"}, options_result::error, "isomorphs"},  // K without the median objective
        {{"--objective", "median"}, options_result::error, "add --unique"},
        {{"--objective", "median", "--search", "proper"}, options_result::error, "add --unique"},
        {{"--unique", "--search", "random", "--objective", "median"}, options_result::error, "not --search random"},
        {{"--unique", "--objective", "median", "--isomorphs", "0"}, options_result::error, "at least 1"},
        {{"--objective", "best"}, options_result::error, "invalid objective 'best' (own or median)"},
        {{"--objective", ""}, options_result::error, "invalid objective"},
        {{"--givens", "6-14"}, options_result::run, "", false, 6, 14},
        {{"--givens=1-80", "--search", "climb"}, options_result::run, "", false, 1, 80},
        {{"--givens", "17-17"}, options_result::run, "", false, 17, 17},
        {{"--givens", "0-14"}, options_result::error, "MIN must be at least 1"},
        {{"--givens", "6-81"}, options_result::error, "MAX must be at most 80"},
        {{"--givens", "15-6"}, options_result::error, "MIN must not exceed MAX"},
        {{"--givens", "6"}, options_result::error, "MIN-MAX"},
        {{"--givens", "-6"}, options_result::error, "MIN-MAX"},
        {{"--givens", "6-"}, options_result::error, "MIN-MAX"},
        {{"--givens", "a-b"}, options_result::error, "MIN-MAX"},
        {{"--givens", "6-14-20"}, options_result::error, "MIN-MAX"},
        {{"--givens", "99999999999999999999-3"}, options_result::error, "MIN-MAX"},
        {{"--givens", "6-14", "--search", "proper"}, options_result::error, "seeded searches"},
        {{"--givens", "6-14", "--unique"}, options_result::error, "seeded searches"},  // proper by default
    };
    // clang-format on
    for (const auto &c : cases) {
        std::string line;
        for (const auto &w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        generator_options options;
        std::string said;
        ASSERT_EQ(parse_said(c.words, &options, &said), c.want) << said;
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        if (c.want != options_result::run) {
            EXPECT_NE(said.find("Try 'sudoku-generator --help'."), std::string::npos) << said;
            continue;
        }
        EXPECT_TRUE(said.empty()) << said;
        EXPECT_EQ(options.objective_median, c.median);
        EXPECT_EQ(options.min_givens, c.min);
        EXPECT_EQ(options.max_givens, c.max);
    }
}

}  // namespace

namespace {

TEST(options, footer_layout_and_progress_interval) {
    struct footer_case {
        std::vector<std::string> words;
        options_result result;
        footer_choice footer;
        uint32_t interval;
    };
    const footer_case cases[] = {
        {{}, options_result::run, footer_choice::progress, 60},
        {{"--footer=classic"}, options_result::run, footer_choice::classic, 60},
        {{"--footer", "progress"}, options_result::run, footer_choice::progress, 60},
        {{"--progress-interval=0"}, options_result::run, footer_choice::progress, 0},
        {{"--progress-interval", "5m"}, options_result::run, footer_choice::progress, 300},
        {{"--progress-interval=15"}, options_result::run, footer_choice::progress, 15},
        {{"--footer=wide"}, options_result::error, footer_choice::progress, 60},
        {{"--footer"}, options_result::error, footer_choice::progress, 60},
        {{"--progress-interval=-1"}, options_result::error, footer_choice::progress, 60},
        {{"--progress-interval=1.5s"}, options_result::error, footer_choice::progress, 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0]);
        generator_options options;
        ASSERT_EQ(parse(c.words, &options), c.result);
        if (c.result != options_result::run) continue;
        EXPECT_EQ(options.footer, c.footer);
        EXPECT_EQ(options.progress_interval, c.interval);
    }
}

}  // namespace
