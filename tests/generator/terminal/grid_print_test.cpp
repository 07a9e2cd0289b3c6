// The grid in colour on the console: each cell between its colour and the
// reset, and a whole grid with or without the clearing escape.

#include "generator/terminal/grid_print.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/capture.h"
#include "tests/support/grids.h"
#include "ylib/core/yprint.h"

namespace {

using ytest::captured_stdout;
using ytest::from_digits;

constexpr const char *solved_empty =
    "123456789456789123789123456214365897365897214897214365531642978642978531978531642";

TEST(grid_print, cells_in_colour) {
    EXPECT_EQ(captured_stdout([] {
                  draw_cell(1);
                  draw_cell(0);
                  draw_cell(9);
              }),
              "\033[34m 1 \033[0m 0 \033[0m\033[31m 9 \033[0m");

    struct cell_case {
        int32_t value;
        const char *want;
    };
    // clang-format off
    constexpr cell_case cases[] = {
        {0, " 0 \033[0m"},          {1, "\033[34m 1 \033[0m"},  {3, "\033[34m 3 \033[0m"},
        {4, "\033[32m 4 \033[0m"},  {6, "\033[32m 6 \033[0m"},  {7, "\033[31m 7 \033[0m"},
        {9, "\033[31m 9 \033[0m"},  {10, "10 \033[0m"},         {123, "123 \033[0m"},
        {-1, " -1 \033[0m"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(captured_stdout([&] { draw_cell(c.value); }), c.want);
    }
}

TEST(grid_print, a_grid_in_colour) {
    static constexpr const char *colour[] = {"",         "\033[34m", "\033[34m", "\033[34m", "\033[32m",
                                             "\033[32m", "\033[32m", "\033[31m", "\033[31m", "\033[31m"};
    grid s = from_digits(solved_empty);
    s.cells[40] = 0;
    std::string want;
    for (int r = 0; r < 9; r++) {
        for (int c = 0; c < 9; c++) {
            int v = s.cells[9 * r + c];
            want += std::string(colour[v]) + " " + std::to_string(v) + " \033[0m";
        }
        want += "\n";
    }
    EXPECT_EQ(captured_stdout([&] { print_grid(s, false); }), want);
    EXPECT_EQ(captured_stdout([&] { print_grid(s, true); }), "\033[2J\033[H" + want);
    // The colours are data, not the printer's prefix: the same bytes with
    // the printer's colours off.
    yprint_disable_colors();
    EXPECT_EQ(captured_stdout([&] { print_grid(s, false); }), want);
    yprint_enable_colors();
}

}  // namespace
