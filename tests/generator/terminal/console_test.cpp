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

#include "tests/support/capture.h"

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
