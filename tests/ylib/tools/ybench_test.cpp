/*
 * Exercises the benchmark runner: registering functions, running them a given number of times,
 * timing them and reporting a winner on standard error. The fixture gives a test its own runner
 * with the progress bar off, and small callbacks stand in for the measured code. One of them
 * copies the global ybf, which describes the running function, into a shared list that the tests
 * inspect afterwards. Where exact output matters, durations are set by hand between prepare and
 * finish; where real timing runs, only relations between the numbers are checked. The last test
 * draws progress bars.
 */
#include "ylib/tools/ybench.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/console.h"
#include "ylib/core/yprint.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr char green[] = "\033[32m";
constexpr char yellow[] = "\033[33m";
constexpr char blue[] = "\033[34m";
constexpr char reset[] = "\033[0m";

// What a benchmarked function saw in each of its calls.
struct seen_call {
    bool first, last;
    int argc;
    uint64_t calls;
    void *a, *b, *c;
};
// A global, because a benchmarked function is a plain function pointer and gets no context of its
// own. SetUp empties it, and a test that compares several runs has to empty it between them.
std::vector<seen_call> seen;

// The values are copied during the call because the runner changes them from call to call. ybf is
// null once a run has finished, so this must not be called outside one.
void record(void *a, void *b, void *c) { seen.push_back({ybf->first, ybf->last, ybf->argc, ybf->calls, a, b, c}); }
void nothing(void *, void *, void *) {}
// Writes through formatted stdio, through puts and through the library's own printer, so that
// discarding output is tried on all three routes.
void noisy(void *, void *, void *) {
    printf("noise from the function\n");
    puts("more noise");
    yprint("and through yprint\n");
}

// Colours on and the environment re-read, as in a fresh process.
class ybench_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ytest::fresh_colours();
        seen.clear();
        bench = ybench_new();
        // The bar goes to standard error as well and would mix with the report text that the tests
        // capture there.
        bench->show_progress = false;
    }
    void TearDown() override { ybench_free(bench); }
    ybench_t *bench = nullptr;
};

TEST_F(ybench_fixture, initial_values_and_operation_table) {
    ybench_t *fresh = ybench_new();
    EXPECT_EQ(fresh->count, 0u);
    EXPECT_EQ(fresh->current, nullptr);
    EXPECT_EQ(fresh->progress_bar, nullptr);
    EXPECT_TRUE(fresh->show_progress);
    EXPECT_TRUE(fresh->stdout_enabled);
    EXPECT_FALSE(fresh->silent);
    EXPECT_EQ(fresh->winner, 0);
    // The operation pointers lead to the same functions that can be called directly, so
    // bench->add(bench, ...) and ybench_add_function(bench, ...) are interchangeable.
    EXPECT_EQ(fresh->add, &ybench_add_function);
    EXPECT_EQ(fresh->reset, &ybench_reset);
    EXPECT_EQ(fresh->run, &ybench_execute);
    EXPECT_EQ(fresh->run1, &ybench_execute1);
    EXPECT_EQ(fresh->run2, &ybench_execute2);
    EXPECT_EQ(fresh->run3, &ybench_execute3);
    ybench_free(fresh);
    // ybench() hands out one shared instance, also reachable as _ybench, while ybench_new() makes
    // separate ones.
    EXPECT_EQ(ybench(), ybench());
    EXPECT_EQ(ybench(), _ybench);
}

TEST_F(ybench_fixture, no_function_returns_at_once_silently) {
    CaptureStderr();
    EXPECT_EQ(ybench_execute(bench, 10), bench);
    EXPECT_EQ(ybench_execute3(bench, 10, nullptr, nullptr, nullptr), bench);
    EXPECT_EQ(GetCapturedStderr(), "");
    // With nothing registered the winner index is 0, the same value as for a winning first
    // function. Callers must check count to tell the two apart.
    EXPECT_EQ(ybench_get_winner_index(bench), 0);
    EXPECT_EQ(ybench_execute_prepare(bench, 0, 1, 0), nullptr);
}

TEST_F(ybench_fixture, registration_refuses_a_101st_function_and_long_names) {
    // The same name and group are accepted a hundred times: duplicates are not refused, only the
    // 101st entry is.
    for (int i = 0; i < 100; i++) ASSERT_EQ(bench->add(bench, "f", "g", nothing), 1);
    EXPECT_EQ(ybench_add_function(bench, "f", "g", nothing), 0);
    EXPECT_EQ(bench->count, 100u);

    ybench_t *other = ybench_new();
    // 255 characters is the longest name that fits. One more is refused outright rather than cut,
    // and the refusal leaves count unchanged.
    const std::string longest(255, 'n'), too_long(256, 'n');
    EXPECT_EQ(ybench_add_function(other, too_long.c_str(), "g", nothing), 0);
    EXPECT_EQ(ybench_add_function(other, "f", too_long.c_str(), nothing), 0);
    EXPECT_EQ(ybench_add_function(other, "f", "g", nullptr), 0);
    EXPECT_EQ(other->count, 0u);
    EXPECT_EQ(ybench_add_function(other, longest.c_str(), longest.c_str(), nothing), 1);
    EXPECT_EQ(std::string(other->functions[0].name), longest);
    EXPECT_EQ(std::string(other->functions[0].group), longest);
    ybench_free(other);
}

// The winner is the smallest duration, with 0 treated as not measured. For {9, 2, 0, 1} the best
// goes from 9 to 2 to 0, and the 0 then gives way to 1, so index 3 wins.
TEST_F(ybench_fixture, winner_rule) {
    struct winner_case {
        std::vector<uint64_t> durations;
        int want;
    };
    // clang-format off
    const winner_case cases[] = {
        {{7}, 0},
        {{5, 3, 3}, 1},     // only a strictly smaller one replaces the best
        {{3, 5, 4}, 0},
        {{0, 7, 9}, 1},     // a best of 0 is replaced by whatever follows
        {{4, 0, 2}, 2},
        {{0, 0, 0}, 2},
        {{9, 2, 0, 1}, 3},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        ybench_t *b = ybench_new();
        for (size_t i = 0; i < c.durations.size(); i++) {
            ASSERT_EQ(ybench_add_function(b, "f", "g", nothing), 1);
            // Durations are written straight into the records, which keeps the clock out of the
            // rule being tested.
            b->functions[i].duration = c.durations[i];
        }
        EXPECT_EQ(ybench_get_winner_index(b), c.want);
        ybench_free(b);
    }
}

TEST_F(ybench_fixture, report_marks_the_winner_on_standard_error) {
    const uint64_t durations[] = {3000, 1000, 2000};
    const char *names[] = {"slow", "fast", "middle"};
    for (const char *name : names) ASSERT_EQ(ybench_add_function(bench, name, "sort", nothing), 1);
    CaptureStderr();
    for (uint32_t i = 0; i < 3; i++) {
        // Prepare and finish are called by hand, as a run would do around its calls, so that fixed
        // durations can be put in between and the report compared byte for byte.
        ybench_function_t *f = ybench_execute_prepare(bench, i, 1, 0);
        ASSERT_EQ(f, &bench->functions[i]);
        EXPECT_EQ(ybench_was_last_function(bench), i == 2 ? 1 : 0);
        f->calls = 1;
        f->duration = durations[i];
        ybench_execute_finish(bench);
    }
    // Durations are in nanoseconds: 3000 prints as 3.00 microseconds, and the total is 3000 + 1000
    // + 2000. The bytes C2 B5 are the micro sign in UTF-8.
    const std::string want = std::string(green) + "Benchmark results:\n" + reset +  //
                             blue + "   3.00\xC2\xB5s:sort:slow\n" + reset +        //
                             yellow + " > 1.00\xC2\xB5s:sort:fast\n" + reset +      //
                             blue + "   2.00\xC2\xB5s:sort:middle\n" + reset +      //
                             green + "Total execution time: 6.00\xC2\xB5s\n" + reset;
    EXPECT_EQ(GetCapturedStderr(), want);
    // The stored winner counts from 1: the fastest function has index 1 and is kept as 2.
    EXPECT_EQ(bench->winner, 2);
    EXPECT_EQ(bench->current, nullptr);
    EXPECT_EQ(ybf, nullptr);
}

TEST_F(ybench_fixture, three_functions_one_report_one_winner) {
    for (const char *name : {"a", "b", "c"}) ASSERT_EQ(ybench_add_function(bench, name, "g", record), 1);
    CaptureStderr();
    ybench_execute(bench, 5);
    const std::string report = GetCapturedStderr();
    // Three functions, five calls each.
    EXPECT_EQ(seen.size(), 15u);
    size_t headers = 0, winners = 0, others = 0;
    for (size_t at = 0; (at = report.find("Benchmark results:", at)) != std::string::npos; at++) headers++;
    for (size_t at = 0; (at = report.find(" > ", at)) != std::string::npos; at++) winners++;
    // Stepping by 3 counts the three-space margin of a losing line once. Stepping by 1 could match
    // overlapping spaces again.
    for (size_t at = 0; (at = report.find("   ", at)) != std::string::npos; at += 3) others++;
    EXPECT_EQ(headers, 1u);
    EXPECT_EQ(winners, 1u);
    EXPECT_EQ(others, 2u);
    EXPECT_NE(report.find("Total execution time: "), std::string::npos);
    // Real timings decide here, so any of the three may win; only the range is certain.
    EXPECT_GE(bench->winner, 1);
    EXPECT_LE(bench->winner, 3);
    uint64_t sum = 0;
    for (uint32_t i = 0; i < 3; i++) {
        EXPECT_EQ(bench->functions[i].calls, 5u);
        // The average is an integer division, so a remainder is dropped.
        EXPECT_EQ(bench->functions[i].average, bench->functions[i].duration / 5);
        sum += bench->functions[i].duration;
    }
    EXPECT_EQ(bench->total_execution_time, sum);
    EXPECT_EQ(bench->times, 5);

    // A second execution measures again and reports again.
    bench->functions[0].duration = 0;
    CaptureStderr();
    ybench_execute(bench, 1);
    const std::string again = GetCapturedStderr();
    EXPECT_NE(again.find("Benchmark results:"), std::string::npos);
    // The count is 1 and not 6, so an execution starts its measurements afresh instead of adding
    // to the earlier ones.
    EXPECT_EQ(bench->functions[0].calls, 1u);
    // The duration was set to 0 by hand before this run, so a positive value can come only from a
    // new measurement.
    EXPECT_GT(bench->functions[0].duration, 0u);
}

TEST_F(ybench_fixture, first_and_last_during_a_run) {
    struct run_case {
        int64_t times;
        std::vector<std::pair<bool, bool>> want;  // (first, last) per call
    };
    // Counts below 1 still make one call. A single call is marked first but not last, so code that
    // cleans up on last needs at least two calls.
    const run_case cases[] = {
        {1, {{true, false}}},
        {0, {{true, false}}},
        {-3, {{true, false}}},
        {2, {{true, false}, {false, true}}},
        {4, {{true, false}, {false, false}, {false, false}, {false, true}}},
    };
    ASSERT_EQ(ybench_add_function(bench, "f", "g", record), 1);
    bench->silent = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.times);
        seen.clear();
        ybench_execute(bench, c.times);
        std::vector<std::pair<bool, bool>> got;
        for (size_t i = 0; i < seen.size(); i++) {
            got.emplace_back(seen[i].first, seen[i].last);
            EXPECT_EQ(seen[i].calls, i);  // calls made before this one
        }
        EXPECT_EQ(got, c.want);
        const ybench_function_t &f = bench->functions[0];
        // The first flag is cleared by the end of a run, even when there was just one call.
        EXPECT_FALSE(f.first);
        if (c.times < 2) {
            EXPECT_EQ(f.average, f.duration);
        }
    }
}

TEST_F(ybench_fixture, arguments_reach_every_call_in_order) {
    ASSERT_EQ(ybench_add_function(bench, "f", "g", record), 1);
    bench->silent = true;
    int x = 0, y = 0, z = 0;
    ybench_execute(bench, 1);
    bench->run1(bench, 1, &x);
    bench->run2(bench, 1, &x, &y);
    bench->run3(bench, 2, &x, &y, &z);
    // One call each from the runs with zero, one and two arguments, then two from the run with
    // three: entries 3 and 4 are the same run.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].argc, 0);
    // Arguments that were not given arrive as null, and argc tells how many were.
    EXPECT_EQ(seen[0].a, nullptr);
    EXPECT_EQ(seen[1].argc, 1);
    EXPECT_EQ(seen[1].a, &x);
    EXPECT_EQ(seen[1].b, nullptr);
    EXPECT_EQ(seen[2].argc, 2);
    EXPECT_EQ(seen[2].b, &y);
    EXPECT_EQ(seen[2].c, nullptr);
    for (int i = 3; i < 5; i++) {
        EXPECT_EQ(seen[i].argc, 3);
        EXPECT_EQ(seen[i].a, &x);
        EXPECT_EQ(seen[i].b, &y);
        EXPECT_EQ(seen[i].c, &z);
    }
}

TEST_F(ybench_fixture, silent_prints_nothing_but_sets_the_winner) {
    ASSERT_EQ(ybench_add_function(bench, "a", "g", nothing), 1);
    ASSERT_EQ(ybench_add_function(bench, "b", "g", nothing), 1);
    bench->silent = true;
    CaptureStderr();
    ybench_execute(bench, 3);
    EXPECT_EQ(GetCapturedStderr(), "");
    // Silence suppresses the report but not the choice of a winner, stored as index plus one.
    EXPECT_EQ(bench->winner, ybench_get_winner_index(bench) + 1);
    EXPECT_GE(bench->winner, 1);
}

TEST_F(ybench_fixture, discarded_standard_output_comes_back) {
    ASSERT_EQ(ybench_add_function(bench, "a", "g", noisy), 1);
    ASSERT_EQ(ybench_add_function(bench, "b", "g", noisy), 1);
    bench->stdout_enabled = false;
    // Kept for comparison because discarding output replaces the stdout variable itself, not just
    // the descriptor beneath it.
    FILE *real = stdout;
    CaptureStdout();
    CaptureStderr();
    // Without a newline this text can still sit in the stream's buffer when the run switches
    // streams. It must come out exactly once, ahead of "after".
    printf("before|");
    ybench_execute(bench, 3);
    printf("after\n");
    fflush(stdout);
    const std::string report = GetCapturedStderr();
    EXPECT_EQ(GetCapturedStdout(), "before|after\n");
    EXPECT_NE(report.find("Benchmark results:"), std::string::npos);
    EXPECT_NE(report.find(":g:a\n"), std::string::npos);
    EXPECT_NE(report.find(":g:b\n"), std::string::npos);
    EXPECT_EQ(stdout, real);
    EXPECT_EQ(_ybench_stdnull, nullptr);

    // The toggle itself swaps streams both ways; restore ends on the real one.
    ybench_toggle_stdout(bench);
    EXPECT_NE(stdout, real);
    EXPECT_NE(_ybench_stdnull, nullptr);
    ybench_toggle_stdout(bench);
    EXPECT_EQ(stdout, real);
    ybench_toggle_stdout(bench);
    ybench_restore_stdout(bench);
    // The restore follows a single toggle, with the null stream active, and has to bring back the
    // real stream and drop the null one.
    EXPECT_EQ(stdout, real);
    EXPECT_EQ(_ybench_stdnull, nullptr);

    // Nothing is switched while output is enabled.
    bench->stdout_enabled = true;
    ybench_toggle_stdout(bench);
    EXPECT_EQ(stdout, real);
    EXPECT_EQ(_ybench_stdnull, nullptr);
}

TEST_F(ybench_fixture, reset_clears_measurements_only) {
    ASSERT_EQ(ybench_add_function(bench, "a", "g", nothing), 1);
    bench->silent = true;
    ybench_execute(bench, 3);
    // A reset clears the numbers but keeps the registration, so the same functions can be run
    // again without being added anew.
    ybench_reset(bench);
    const ybench_function_t &f = bench->functions[0];
    EXPECT_EQ(f.calls, 0u);
    EXPECT_EQ(f.average, 0u);
    EXPECT_EQ(f.duration, 0u);
    EXPECT_EQ(bench->count, 1u);
    EXPECT_EQ(f.call, &nothing);
    EXPECT_STREQ(f.name, "a");
}

// Counts matches that do not overlap, since the search resumes behind each one. The part must not
// be empty: the step would be 0 and the loop would not advance.
int count_of(const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) n++;
    return n;
}

TEST_F(ybench_fixture, progress_bar_redraws_when_its_filled_part_changes) {
    FILE *stream = tmpfile();
    ASSERT_NE(stream, nullptr);
    // Three steps over a width of 20. The filled part is position * 20 / 3 rounded down, giving 6,
    // 13 and 20, and creating the bar already draws the empty one.
    ybench_progress_t *bar = ybench_progress_new(3, 20, stream);
    // The repeated 1 and 3 leave the filled part as it was and must draw nothing.
    for (uint64_t position : {1, 1, 2, 3, 3}) ybench_progress_set(bar, position);
    // Freeing wipes the bar with 22 spaces, the width of 20 plus two brackets, and returns the
    // cursor to the start of the line.
    ybench_progress_free(bar);
    // A stream that was written has to be repositioned before it is read; rewind does that and
    // flushes what is pending.
    rewind(stream);
    std::string drawn;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, stream)) > 0) drawn.append(buffer, n);
    fclose(stream);
    const std::string want = "\r[" + std::string(20, '-') + "]" +                        //
                             "\r[" + std::string(6, '#') + std::string(14, '-') + "]" +  //
                             "\r[" + std::string(13, '#') + std::string(7, '-') + "]" +  //
                             "\r[" + std::string(20, '#') + "]" +                        //
                             "\r" + std::string(22, ' ') + "\r";
    EXPECT_EQ(drawn, want);

    // A run draws its bar on standard error: empty, then once per filled step.
    ASSERT_EQ(ybench_add_function(bench, "a", "g", nothing), 1);
    bench->show_progress = true;
    // Silent turns off the report only; the bar is still drawn.
    bench->silent = true;
    CaptureStderr();
    ybench_execute(bench, 40);
    const std::string err = GetCapturedStderr();
    // Forty calls over 20 columns fill one more column every second call: 20 redraws plus the
    // empty bar make 21. The final wipe has no bracket after the carriage return and is not
    // counted.
    EXPECT_EQ(count_of(err, "\r["), 21);
    EXPECT_EQ(count_of(err, "\r[" + std::string(20, '#') + "]"), 1);
    EXPECT_EQ(bench->progress_bar, nullptr);
}

}  // namespace
