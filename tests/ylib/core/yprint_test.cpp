/*
 * Compares the exact bytes that the print functions write to standard output, including colour
 * prefixes, text escapes and the closing reset. Most tests pass a small lambda to captured and
 * check the string that comes back. The line counter, the lap time and the colour switch are
 * process-wide, so tests set the first two themselves and the fixture renews the colour state
 * before and after each test. The last two tests cover key waits, with a pipe in place of standard
 * input, and formats longer than the expansion limit.
 */
#include "ylib/core/yprint.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/capture.h"
#include "tests/support/console.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Every test starts with colours on and the environment not yet read.
class yprint_fixture : public ::testing::Test {
  protected:
    void SetUp() override { ytest::fresh_colours(); }
    void TearDown() override { SetUp(); }
};

// A template rather than a function pointer, because the oversized-format test passes lambdas that
// capture local strings.
template <typename F>
std::string captured(F print) {
    return ytest::captured_stdout(print);
}

TEST_F(yprint_fixture, escapes_colours_and_closing_reset) {
    struct print_case {
        void (*print)();
        const char *want;
    };
    // In these literals a doubled backslash is one backslash in the format, so "\\b" is the
    // library's bold escape and not a backspace. The reset follows once a style or colour code was
    // written, even for empty text, and is absent otherwise. Unknown escapes and a lone final
    // backslash are printed as they stand.
    const print_case cases[] = {
        {[] { yprintr("Error: %d\n", 5); }, "\033[31mError: 5\n\033[0m"},
        {[] { yprint("\\bTitle\n"); }, "\033[1mTitle\n\033[0m"},
        {[] { yprint("\\iit \\uul"); }, "\033[3mit \033[4mul\033[0m"},
        {[] { yprint("plain %s", "\\b"); }, "plain \\b"},  // arguments are not scanned
        {[] { yprint("a\\zb"); }, "a\\zb"},
        {[] { yprint("end\\"); }, "end\\"},
        {[] { yprint("\\\\b"); }, "\\\033[1m\033[0m"},  // the second backslash starts an escape
        {[] { yprintg("\\cx"); }, "\033[32m\033[2J\033[Hx\033[0m"},
        {[] { yprint("\\t\\t"); }, ""},
        {[] { yprintw("%s", ""); }, "\033[37m\033[0m"},
        {[] { yprint("100%%\n"); }, "100%\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(captured(c.print), c.want);
    }
}

TEST_F(yprint_fixture, every_colour_prefix) {
    constexpr const char *prefixes[] = {"\033[30m", "\033[31m", "\033[32m", "\033[33m",
                                        "\033[34m", "\033[35m", "\033[36m", "\033[37m"};
    // Both tables must keep the order of prefixes, since index i pairs a function with its colour
    // code.
    void (*members[])(const char *, ...) = {yprintk, yprintr, yprintg, yprinty, yprintb, yprintm, yprintc, yprintw};
    void (*stream_members[])(FILE *, const char *, ...) = {yprintkf, yprintrf, yprintgf, yprintyf,
                                                           yprintbf, yprintmf, yprintcf, yprintwf};
    for (int i = 0; i < 8; i++) {
        std::string want = std::string(prefixes[i]) + "x\033[0m";
        CaptureStdout();
        members[i]("x");
        stream_members[i](stdout, "x");
        yprintf(stdout, "y");
        yprintp("z");
        // The two coloured calls give the same text, and the y and z after them carry no codes at
        // all.
        EXPECT_EQ(GetCapturedStdout(), want + want + "yz");
    }
}

TEST_F(yprint_fixture, numbered_lines_and_lap_times) {
    // The counter is raised before it is printed: 2 becomes 3, shown by \l as 00003. \L uses the
    // same counter without padding, so the next two are 4 and 5. Five digits is a minimum width,
    // as 100000 below shows.
    ypline_number = 2;
    EXPECT_EQ(captured([] { yprint("\\l done\n"); }), "00003 done\n");
    EXPECT_EQ(captured([] { yprint("\\L|\\L"); }), "4|5");
    ypline_number = 99999;
    EXPECT_EQ(captured([] { yprint("\\l"); }), "100000");
    ypline_number = 0;
    EXPECT_EQ(captured([] { yprintl("first\n"); }), "00001 first\n");
    // With no start time stored, \T prints 0ns and stores the current time, which the next check
    // confirms.
    yprtime = 0;
    EXPECT_EQ(captured([] { yprint("\\T"); }), "0ns");
    EXPECT_NE(yprtime.load(), 0u);
    std::string lap = captured([] { yprint("\\t\\T"); });
    // The elapsed time varies from run to run, so only the unit is checked. The two escaped bytes
    // are the micro sign in UTF-8.
    EXPECT_TRUE(lap.ends_with("ns") || lap.ends_with("\xC2\xB5s")) << lap;
}

TEST_F(yprint_fixture, environment_switch_is_read_once_and_wins) {
    setenv("YDISABLE_COLORS", "", 1);
    EXPECT_EQ(captured([] { yprintr("Error: %d\n", 5); }), "Error: 5\n");
    // The switch removes the colour prefix of the coloured functions. Style escapes inside the
    // text, such as bold, are still written.
    EXPECT_EQ(captured([] { yprint("\\bTitle\n"); }), "\033[1mTitle\n\033[0m");
    yprint_enable_colors();
    EXPECT_EQ(captured([] { yprintr("x"); }), "x");
    EXPECT_EQ(yprint_is_color_enabled(), 0);
    unsetenv("YDISABLE_COLORS");  // read once: still off
    EXPECT_EQ(captured([] { yprintr("x"); }), "x");
}

TEST_F(yprint_fixture, run_time_switch) {
    EXPECT_EQ(yprint_is_color_enabled(), 1);
    yprint_toggle_colors();
    EXPECT_EQ(yprint_is_color_enabled(), 0);
    EXPECT_EQ(captured([] { yprintr("x"); }), "x");
    yprint_toggle_colors();
    EXPECT_EQ(yprint_is_color_enabled(), 1);
    yprint_disable_colors();
    EXPECT_EQ(yprint_is_color_enabled(), 0);
    yprint_enable_colors();
    EXPECT_EQ(yprint_is_color_enabled(), 1);
    EXPECT_EQ(captured([] {
                  yclear();
                  fflush(stdout);
              }),
              "\033[2J");
}

TEST_F(yprint_fixture, key_waits_read_one_character) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Keeps a second descriptor for the real standard input, so that it can be put back after the
    // pipe has taken its place.
    int saved = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    // With the write end closed, the third read finds end of file. If it stayed open, getchar
    // below would block forever.
    close(fds[1]);
    clearerr(stdin);
    // \C after a coloured prefix drops the closing reset.
    EXPECT_EQ(captured([] { yprintr("wait\\C"); }), "\033[31mwait");
    EXPECT_EQ(captured([] { yprint("\\k"); }), "");
    EXPECT_EQ(getchar(), EOF);  // both characters were taken, one per wait
    dup2(saved, STDIN_FILENO);
    close(saved);
    close(fds[0]);
    // getchar left the end-of-file flag set on stdin, and later reads in this process would fail
    // at once without this.
    clearerr(stdin);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
TEST_F(yprint_fixture, oversized_expansion_is_cut_safely) {
    std::string format(10000, 'a');
    // The conversion lies far beyond the limit, so its argument must not show up in the output.
    format += "%s";
    std::string out = captured([&] { yprintr(format.c_str(), "never"); });
    // One byte is left for the terminator, and the cut also leaves room for the four bytes of the
    // reset, so the terminal does not stay coloured.
    EXPECT_EQ(out.size(), yprint_format_size - 1);
    EXPECT_TRUE(out.ends_with("\033[0m"));
    EXPECT_EQ(out.find("never"), std::string::npos);
    // A cut that falls inside a conversion drops the half conversion.
    std::string near(yprint_format_size - 8, 'b');
    // The format is now four characters short of yprint_format_size, yet the conversion at its end
    // does not fit whole. Only the run of b is printed, and the 7 is not used.
    near += "%20d";
    out = captured([&] { yprint(near.c_str(), 7); });
    EXPECT_EQ(out, std::string(yprint_format_size - 8, 'b'));
}
#pragma GCC diagnostic pop

}  // namespace
