// The announcement's line about the puzzle's solutions: after the lines it
// always had, in colour or as plain text, and none while the count is
// unknown.
#include <gtest/gtest.h>

#include <string>

#include "generator/terminal/console.h"
#include "tests/generator/terminal_capture.h"

namespace {

TEST(proper_announcement, follows_the_initial_values_line) {
    struct announcement_case {
        int32_t solutions;
        bool minimal;
        const char *line;  // null: no line
    };
    const announcement_case cases[] = {
        {1, true, "Proper puzzle (one solution, minimal)"},
        {1, false, "Proper puzzle (one solution, not minimal)"},
        {2, false, "Not a proper puzzle: two or more solutions"},
        {0, false, nullptr},
    };
    for (const auto &c : cases) {
        for (bool color : {false, true}) {
            SCOPED_TRACE(std::to_string(c.solutions) + (color ? " colour" : " plain"));
            best_entry best{};
            best.complexity = 42;
            best.givens = 23;
            best.solutions = c.solutions;
            best.minimal = c.minimal;
            console_mode mode{false, color, false, true};
            stdio_capture capture;
            console_print_best(best, mode);
            std::string out = capture.stop().first;
            size_t at = out.find("Initial values: 23\n");
            ASSERT_NE(at, std::string::npos) << out;
            std::string after = out.substr(at + 19);
            if (c.line == nullptr) {
                EXPECT_EQ(after, "\n");
            } else if (color) {
                EXPECT_NE(after.find(std::string(c.line) + "\033[0m\n"), std::string::npos) << after;
                EXPECT_EQ(after.find("\033["), 0u) << after;
            } else {
                EXPECT_EQ(after, std::string(c.line) + "\n\n");
            }
        }
    }
}

}  // namespace
