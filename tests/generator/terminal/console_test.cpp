// The announcement of a best, printed on the calling thread: the grid rows
// in each mode (plain text ends each row at its last digit, a terminal keeps
// the bytes it always had) and the line that tells a new best from the
// resumed one.
#include <gtest/gtest.h>

#include <string>

#include "generator/terminal/console.h"
#include "generator/terminal/grid_print.h"
#include "tests/generator/terminal_capture.h"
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
