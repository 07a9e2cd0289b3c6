// The announcement of a best, printed on the calling thread: the grid rows
// in each mode (plain text ends each row at its last digit, a terminal keeps
// the bytes it always had) and the line that tells a new best from the
// resumed one.
//
// The console on a real standard output (a pipe, in a child process): the
// mode chosen from the switches, the writer thread that keeps the order of
// everything written to standard output, error messages through the queue
// while it is open and at once otherwise, and the final write.

#include "generator/terminal/console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "generator/terminal/grid_print.h"
#include "tests/generator/terminal_capture.h"
#include "tests/support/capture.h"
#include "tests/support/grids.h"

namespace {

const char *const puzzle_digits = "..............3.85..1.2.......5.7.....4...1...9.......5......73..2.1........4...9";

// The nine rows of g, each cell " d " (the last one without its blank
// unless trailing).
std::string rows(const grid &g, bool trailing) {
    std::string out;
    for (int r = 0; r < 9; r++) {
        for (int c = 0; c < 9; c++) {
            out += ' ';
            out += static_cast<char>('0' + g.cells[9 * r + c]);
            if (c < 8 || trailing) out += ' ';
        }
        out += '\n';
    }
    return out;
}

std::string printed(const best_entry &best, const console_mode &mode, const char *resumed_from = nullptr) {
    stdio_capture capture;
    console_print_best(best, mode, resumed_from);
    return capture.stop().first;
}

best_entry sample_best() {
    best_entry best{};
    best.puzzle = ytest::from_digits(puzzle_digits);
    best.solution = ytest::digit_ramp(1);
    for (int32_t &cell : best.solution.cells) cell = cell == 0 ? 9 : cell;
    best.complexity = 49281360;
    best.givens = 17;
    best.worker = 3;
    best.duration_ns = 1500;
    best.found = 1799128860;  // 2027-01-05T06:01:00Z
    return best;
}

TEST(console, grid_rows_of_each_mode) {
    best_entry best = sample_best();
    std::string colour_puzzle = [&] {
        stdio_capture capture;
        print_grid(best.puzzle, true);
        return capture.stop().first;
    }();
    std::string colour_solution = [&] {
        stdio_capture capture;
        print_grid(best.solution, false);
        return capture.stop().first;
    }();
    std::string tail = "Thread 3 is done (1.50µs)\nComplexity: 49281360\nInitial values: 17\n";
    struct mode_case {
        const char *name;
        console_mode mode;
        std::string want;
    };
    const mode_case cases[] = {
        // --plain, a pipe or a file: no row ends in a blank.
        {"plain",
         {false, false, false, true},
         rows(best.puzzle, false) + "\n" + rows(best.solution, false) + tail + "\n"},
        // A terminal without colour (NO_COLOR): the screen's bytes as before.
        {"terminal without colour",
         {true, false, true, true},
         "\r\n\033[2J\033[H" + rows(best.puzzle, true) + "\n" + rows(best.solution, true) + tail},
        // Colour: the colour grids, unchanged.
        {"colour", {true, true, true, true}, "\r\n" + colour_puzzle + "\n" + colour_solution + tail},
        {"quiet", {false, false, false, false}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(printed(best, c.mode), c.want);
    }
}

TEST(console, a_resumed_best_names_the_journal_and_when_it_was_found) {
    best_entry best = sample_best();
    best.resumed = true;
    struct resumed_case {
        const char *from;
        const char *line;
    };
    const resumed_case cases[] = {
        {"sudoku-results.jsonl", "Resumed from sudoku-results.jsonl: best found 2027-01-05T06:01:00Z\n"},
        {nullptr, "Resumed from the journal: best found 2027-01-05T06:01:00Z\n"},
    };
    for (const auto &c : cases) {
        for (bool colour : {false, true}) {
            SCOPED_TRACE(std::string(c.line) + (colour ? " colour" : " plain"));
            console_mode mode{false, colour, colour, true};
            std::string out = printed(best, mode, c.from);
            EXPECT_EQ(out.find("is done"), std::string::npos) << out;
            size_t at = out.find(c.line);
            ASSERT_NE(at, std::string::npos) << out;
            // In the place of the thread's line: after the solution, before the complexity.
            EXPECT_EQ(out.substr(at + strlen(c.line), 22), "Complexity: 49281360\nI");
        }
    }
    // A new best keeps its thread line.
    best.resumed = false;
    EXPECT_NE(printed(best, console_mode{false, false, false, true}, "j.jsonl").find("Thread 3 is done (1.50µs)\n"),
              std::string::npos);
}

}  // namespace

namespace {

using ytest::run_in_child;

TEST(console, the_mode_follows_the_switches_and_draws_no_footer_on_a_pipe) {
    struct mode_case {
        bool plain, quiet, no_color;
        console_mode want;  // footer, color, clear, announce
    };
    // clang-format off
    const mode_case cases[] = {
        {false, false, false, {false, true, true, true}},
        {true, false, false, {false, false, false, true}},    // plain: no colour, no clear
        {false, true, false, {false, true, true, false}},     // quiet: no announcements
        {false, false, true, {false, false, true, true}},     // NO_COLOR: still clears
        {true, true, true, {false, false, false, false}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.plain << c.quiet << c.no_color);
        // Standard output is the child's pipe, never a terminal.
        auto result = run_in_child(
            [&] {
                console_mode m = console_mode_for(c.plain, c.quiet, c.no_color);
                printf("%d%d%d%d", m.footer, m.color, m.clear, m.announce);
                fflush(stdout);
                _exit(0);
            },
            true);
        ASSERT_EQ(result.status, 0);
        std::string want = std::to_string(c.want.footer) + std::to_string(c.want.color) +
                           std::to_string(c.want.clear) + std::to_string(c.want.announce);
        EXPECT_EQ(result.out, want);
    }
}

TEST(console, the_writer_keeps_the_order_of_standard_output_and_of_errors) {
    // 20 000 numbered lines from two kinds of writes (stdio and write(2))
    // with errors posted in between: all arrive, each stream in its order.
    auto result = run_in_child(
        [] {
            console_open(console_mode_for(true, false, true));
            for (int i = 0; i < 20000; i++) {
                if (i % 2 == 0) {
                    printf("line %d\n", i);
                    fflush(stdout);
                } else {
                    char text[32];
                    int n = snprintf(text, sizeof text, "line %d\n", i);
                    if (write(1, text, static_cast<size_t>(n)) != n) _exit(3);
                }
                if (i % 1000 == 0) console_post_error("error %d\n", i / 1000);
            }
            _exit(console_close(30000) ? 0 : 4);
        },
        true);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string want_out, want_err;
    for (int i = 0; i < 20000; i++) want_out += "line " + std::to_string(i) + "\n";
    for (int i = 0; i < 20; i++) want_err += "error " + std::to_string(i) + "\n";
    // The console may end its output with its reset sequences.
    ASSERT_GE(result.out.size(), want_out.size());
    EXPECT_EQ(result.out.substr(0, want_out.size()), want_out);
    EXPECT_EQ(result.out.substr(want_out.size()).find("line"), std::string::npos);
    EXPECT_EQ(result.err, want_err);
}

TEST(console, errors_are_written_at_once_while_the_console_is_closed) {
    auto result = run_in_child(
        [] {
            console_post_error("before %s\n", "open");
            // Standard output is untouched so far: nothing went there.
            console_open(console_mode_for(true, true, true));
            console_post_error("while open\n");
            bool drained = console_close(30000);
            console_post_error("after %d\n", 7);
            const char final_text[] = "Summary\n";
            bool written = console_write_final(final_text, sizeof final_text - 1, 5000);
            _exit(drained && written ? 0 : 5);
        },
        true);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "before open\nwhile open\nafter 7\n");
    ASSERT_GE(result.out.size(), 8u);
    EXPECT_EQ(result.out.substr(result.out.size() - 8), "Summary\n");
}

TEST(console, a_long_error_is_cut_to_its_buffer_not_overrun) {
    std::string long_text(5000, 'x');
    auto result = run_in_child(
        [&] {
            console_post_error("%s", long_text.c_str());
            _exit(0);
        },
        true);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.err, std::string(1023, 'x'));
}

}  // namespace
