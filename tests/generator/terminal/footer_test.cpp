// The footer line, driven under a real pseudo-terminal: the test plays the
// terminal (it answers the cursor position query, or stays silent) and
// compares the bytes the footer writes.

#include "generator/terminal/footer.h"

#include "tests/generator/terminal_capture.h"
#include "tests/support/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>

namespace {

// One whole redraw after a query: move, line, restore.
const std::regex redraw(R"(\x1b\[6n\x1b\[(\d+);0H(\r[^\x1b]*)\x1b\[(\d+);(\d+)H)");
// A redraw after a query that got no answer: the terminal saves and restores
// the cursor itself (ESC 7, ESC 8).
const std::regex unknown_redraw(R"(\x1b\[6n\x1b7\x1b\[(\d+);0H(\r[^\x1b]*)\x1b8)");

// The elapsed time at the start of a line: "\r<time> - ".
std::string elapsed_of(const std::string &line) {
    std::smatch m;
    static const std::regex time(R"(^\r([0-9.]+(ns|µs|ms|s|m|h)) - )");
    return std::regex_search(line, m, time) ? m[1].str() : "";
}

std::string padded(std::string line, size_t columns) {
    line.resize(columns + 1, ' ');
    return line;
}

bool echo_and_canonical_on() {
    termios t;
    return tcgetattr(0, &t) == 0 && (t.c_lflag & ECHO) != 0 && (t.c_lflag & ICANON) != 0;
}

TEST(footer, example_line_is_drawn_at_the_bottom_and_the_cursor_restored) {
    char out[footer_output_size];
    const char *line = "\r3.52s - Cores: 8 - Threads: 31 - main";
    size_t n = footer_compose(out, sizeof out, 50, 80, line, 12, 1);
    std::string want = "\033[50;0H" + padded(line, 80) + "\033[12;1H";
    EXPECT_EQ(std::string(out, n), want);
    EXPECT_EQ(want.size(), 7u + 81u + 7u);
}

TEST(footer, compose_cases) {
    struct compose_case {
        int rows;
        unsigned columns;
        const char *line;
        int row, column;
        const char *want;
    };
    // clang-format off
    const compose_case cases[] = {
        {3, 5, "\rabcdefgh", 2, 4, "\033[3;0H\rabcde\033[2;4H"},               // cut at the width
        {3, 8, "\rab", 1, 1, "\033[3;0H\rab      \033[1;1H"},                   // padded to the width
        {0, 0, "\rabc", -1, -1, "\0337\033[0;0H\r\0338"},                     // position unknown
        {4, 3, "\rabc", 2, -1, "\0337\033[4;0H\rabc\0338"},                   // half known is unknown
        {2, 3, "\r%d\\b", 1, 1, "\033[2;0H\r%d\\\033[1;1H"},                   // data, not a format
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        char out[footer_output_size];
        size_t n = footer_compose(out, sizeof out, c.rows, c.columns, c.line, c.row, c.column);
        EXPECT_EQ(std::string(out, n), c.want);
    }
}

// Fitting drops whole fields from the right, and cuts only the first field,
// when nothing narrower fits.
TEST(footer, fields_that_do_not_fit_are_dropped_whole_from_the_right) {
    const char *line = "\r3.52s - Cores: 8 - Threads: 31 - main - Best: 1.234 - Steps/s: 56.789";
    struct fit_case {
        unsigned columns;
        const char *want;  // the line as drawn, without the padding
    };
    // clang-format off
    const fit_case cases[] = {
        {200, "\r3.52s - Cores: 8 - Threads: 31 - main - Best: 1.234 - Steps/s: 56.789"},
        {69, "\r3.52s - Cores: 8 - Threads: 31 - main - Best: 1.234 - Steps/s: 56.789"},  // exactly
        {68, "\r3.52s - Cores: 8 - Threads: 31 - main - Best: 1.234"},
        {51, "\r3.52s - Cores: 8 - Threads: 31 - main - Best: 1.234"},
        {50, "\r3.52s - Cores: 8 - Threads: 31 - main"},
        {20, "\r3.52s - Cores: 8"},
        {5, "\r3.52s"},
        {3, "\r3.5"},  // the first field alone is wider: cut at the width
        {0, "\r"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.columns);
        char out[footer_output_size];
        size_t n = footer_compose(out, sizeof out, 40, c.columns, line, 7, 3);
        std::string drawn(out, n);
        std::string want = "\033[40;0H" + padded(c.want, c.columns) + "\033[7;3H";
        EXPECT_EQ(drawn, want);
    }
    // Without a carriage return the whole text is the fields.
    EXPECT_EQ(footer_fit("ab - cd", 4), 2u);
    EXPECT_EQ(footer_fit("ab - cd", 6), 2u);
    EXPECT_EQ(footer_fit("ab - cd", 7), 7u);
    EXPECT_EQ(footer_fit("", 0), 0u);
}

// The two layouts of one update at the widths users run: classic keeps
// the bytes of version 1.1.0 (the watched fields go first when narrow),
// progress leads with them and drops the lock trace first.
TEST(footer, layouts_at_common_widths) {
    const char *elapsed = "2.77m", *prefix = "Cores: 15 - Threads: 59 - ", *trace = "u:generate_games:404 (19891)";
    const char *classic_suffix =
        " - Skipped: 5.567 - Best: 25.491.510.595 - Attempts/s: 29.2 - Steps/s: 2.123.456.789 - Left: 1h29m59s";
    const char *progress_suffix =
        " - Best: 25.491.510.595 - Steps/s: 2.12e9 - Attempts/s: 29.2 - Left: 1h29m59s - Skipped: 5.567";
    struct layout_case {
        footer_layout layout;
        unsigned columns;
        const char *want;  // the line as drawn, without the padding
    };
    // clang-format off
    const layout_case cases[] = {
        {footer_layout::classic, 40, "\r2.77m - Cores: 15 - Threads: 59"},
        {footer_layout::classic, 80, "\r2.77m - Cores: 15 - Threads: 59 - u:generate_games:404 (19891) - Skipped: 5.567"},
        {footer_layout::classic, 130, "\r2.77m - Cores: 15 - Threads: 59 - u:generate_games:404 (19891) - Skipped: 5.567"
                                      " - Best: 25.491.510.595 - Attempts/s: 29.2"},
        {footer_layout::classic, 200, "\r2.77m - Cores: 15 - Threads: 59 - u:generate_games:404 (19891) - Skipped: 5.567"
                                      " - Best: 25.491.510.595 - Attempts/s: 29.2 - Steps/s: 2.123.456.789 - Left: 1h29m59s"},
        {footer_layout::progress, 40, "\rBest: 25.491.510.595 - Steps/s: 2.12e9"},
        {footer_layout::progress, 80, "\rBest: 25.491.510.595 - Steps/s: 2.12e9 - Attempts/s: 29.2 - Left: 1h29m59s"},
        {footer_layout::progress, 130, "\rBest: 25.491.510.595 - Steps/s: 2.12e9 - Attempts/s: 29.2 - Left: 1h29m59s"
                                       " - Skipped: 5.567 - 2.77m - Cores: 15 - Threads: 59"},
        {footer_layout::progress, 200, "\rBest: 25.491.510.595 - Steps/s: 2.12e9 - Attempts/s: 29.2 - Left: 1h29m59s"
                                       " - Skipped: 5.567 - 2.77m - Cores: 15 - Threads: 59 - u:generate_games:404 (19891)"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        bool classic = c.layout == footer_layout::classic;
        char line[4096];
        size_t length = footer_line(line, sizeof line, c.layout, elapsed, prefix, trace,
                                    classic ? classic_suffix : progress_suffix);
        EXPECT_EQ(length, strlen(line));
        char out[footer_output_size];
        size_t n = footer_compose(out, sizeof out, 36, c.columns, line, 5, 1);
        EXPECT_EQ(std::string(out, n), "\033[36;0H" + padded(c.want, c.columns) + "\033[5;1H");
    }
    // Classic is the line of version 1.1.0, byte for byte.
    char line[4096];
    footer_line(line, sizeof line, footer_layout::classic, elapsed, prefix, trace, classic_suffix);
    EXPECT_EQ(std::string(line), std::string("\r2.77m - Cores: 15 - Threads: 59 - u:generate_games:404 (19891)") +
                                     classic_suffix);
    // Without a suffix (before the first tick) both layouts are the same line.
    for (footer_layout layout : {footer_layout::classic, footer_layout::progress}) {
        footer_line(line, sizeof line, layout, elapsed, prefix, "main", "");
        EXPECT_STREQ(line, "\r2.77m - Cores: 15 - Threads: 59 - main");
    }
    // A small buffer is cut and terminated.
    char small[8];
    EXPECT_EQ(footer_line(small, sizeof small, footer_layout::progress, elapsed, prefix, trace, progress_suffix), 7u);
    EXPECT_STREQ(small, "\rBest: ");
}

TEST(footer, a_line_wider_than_the_output_buffer_is_cut_and_keeps_its_restore_sequence) {
    std::string line = "\r" + std::string(3000, 'x');
    char out[footer_output_size];
    size_t n = footer_compose(out, sizeof out, 40, 65535, line.c_str(), 7, 9);
    ASSERT_EQ(n, footer_output_size - 1);
    std::string text(out, n);
    EXPECT_EQ(text.substr(0, 7), "\033[40;0H");
    EXPECT_EQ(text.substr(n - 6), "\033[7;9H");
    EXPECT_EQ(text.find_first_not_of('x', 8), n - 6);

    // A terminal wider than the line and its 1023 spaces: the run falls short.
    n = footer_compose(out, sizeof out, 40, 1500, "\rab", 7, 9);
    EXPECT_EQ(std::string(out, n), "\033[40;0H\rab" + std::string(1023, ' ') + "\033[7;9H");
}

TEST(footer, printf_under_a_terminal_pads_and_restores_the_reported_position) {
    terminal_run run = run_in_terminal(50, 80, "\033[12;1R", [] {
        footer_printf("u:%s:%d (%lld)", "generate_games", 404, 1932LL);
        return echo_and_canonical_on() ? 0 : 3;
    });
    EXPECT_EQ(run.status, 0) << "echo or canonical mode not restored";
    EXPECT_EQ(run.queries, 1);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.output, m, redraw)) << run.output;
    std::string elapsed = elapsed_of(m[2].str());
    // The elapsed time counts from the first update of the process, so the
    // first update measures almost nothing (below a second even on a
    // loaded machine).
    EXPECT_TRUE(std::regex_match(elapsed, std::regex(R"(\d+ns|\d+\.\d\d(µs|ms))"))) << elapsed;
    std::string line = "\r" + elapsed + " - Cores: 8 - Threads: 31 - u:generate_games:404 (1932)";
    EXPECT_EQ(run.output, "\033[6n\033[50;0H" + padded(line, 80) + "\033[12;1H");
}

// A line wider than the terminal loses its last fields whole (the message
// here, and the thread count when the elapsed time is long) instead of
// being cut inside one.
TEST(footer, printf_drops_the_fields_that_do_not_fit_the_width) {
    terminal_run run = run_in_terminal(24, 30, "\033[3;7R", [] {
        footer_printf("%s", "a message much longer than thirty columns");
        return 0;
    });
    std::smatch m;
    ASSERT_TRUE(std::regex_match(run.output, m, redraw)) << run.output;
    std::string elapsed = elapsed_of(m[2].str());
    ASSERT_FALSE(elapsed.empty()) << run.output;
    std::string fitted = "\r" + elapsed;
    for (const char *field : {" - Cores: 8", " - Threads: 31", " - a message much longer than thirty columns"}) {
        if (fitted.size() - 1 + strlen(field) > 30) break;
        fitted += field;
    }
    EXPECT_NE(fitted.find("Cores: 8"), std::string::npos);
    EXPECT_EQ(run.output, "\033[6n\033[24;0H" + padded(fitted, 30) + "\033[3;7H");
}

TEST(footer, percent_and_backslash_in_a_message_show_literally_and_an_empty_message_ends_with_the_prefix) {
    terminal_run run = run_in_terminal(10, 120, "\033[1;1R", [] {
        footer_printf("%s", "100% \\b \\n done %d");
        footer_printf("%s", "");
        return 0;
    });
    auto begin = std::sregex_iterator(run.output.begin(), run.output.end(), redraw);
    std::vector<std::string> lines;
    for (auto it = begin; it != std::sregex_iterator(); ++it) lines.push_back((*it)[2].str());
    ASSERT_EQ(lines.size(), 2u) << run.output;
    EXPECT_EQ(lines[0],
              padded("\r" + elapsed_of(lines[0]) + " - Cores: 8 - Threads: 31 - 100% \\b \\n done %d", 120));
    EXPECT_EQ(lines[1], padded("\r" + elapsed_of(lines[1]) + " - Cores: 8 - Threads: 31 - ", 120));
}

TEST(footer, two_threads_give_whole_redraws_one_after_the_other) {
    terminal_run run = run_in_terminal(40, 100, "\033[5;2R", [] {
        auto body = [](void *name) -> void * {
            for (int i = 0; i < 20; i++) footer_printf("thread %s update %d", static_cast<const char *>(name), i);
            return nullptr;
        };
        pthread_t a, b;
        pthread_create(&a, nullptr, body, const_cast<char *>("A"));
        pthread_create(&b, nullptr, body, const_cast<char *>("B"));
        pthread_join(a, nullptr);
        pthread_join(b, nullptr);
        return 0;
    });
    EXPECT_EQ(run.queries, 40);
    size_t covered = 0;
    int count = 0;
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), redraw); it != std::sregex_iterator();
         ++it) {
        EXPECT_EQ(static_cast<size_t>(it->position()), covered) << "redraws interleave";
        covered = static_cast<size_t>(it->position() + it->length());
        EXPECT_EQ((*it)[2].length(), 101);
        EXPECT_TRUE(std::regex_search((*it)[2].str(), std::regex("thread [AB] update \\d+ +$")));
        EXPECT_EQ((*it)[3].str() + ";" + (*it)[4].str(), "5;2");
        count++;
    }
    EXPECT_EQ(count, 40);
    EXPECT_EQ(covered, run.output.size());
}

TEST(footer, a_terminal_that_never_answers_gives_minus_one_and_leaves_echo_on) {
    terminal_run run = run_in_terminal(20, 40, "", [] {
        int row = 0, column = 0;
        footer_get_cursor_position(&row, &column);
        if (row != -1 || column != -1) return 4;
        footer_printf("x");
        return echo_and_canonical_on() ? 0 : 3;
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.queries, 2);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.output, m, unknown_redraw)) << run.output;
    EXPECT_EQ(m[1].str(), "20");
    EXPECT_EQ(run.output.find("\033[4294967295;"), std::string::npos) << "no move to the corner";
}

TEST(footer, a_background_process_never_queries_and_is_not_stopped) {
    terminal_run run = run_in_terminal(20, 40, "\033[9;9R", [] {
        pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);  // a background job of the terminal
            int row = 0, column = 0;
            footer_get_cursor_position(&row, &column);
            footer_printf("bg");
            _exit(row == -1 && column == -1 ? 0 : 4);
        }
        int status = 0;
        waitpid(job, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            kill(job, SIGKILL);
            waitpid(job, &status, 0);
            return 5;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 6;
    });
    EXPECT_EQ(run.status, 0) << "5: the background job was stopped";
    EXPECT_EQ(run.queries, 0);
    EXPECT_NE(run.output.find("bg"), std::string::npos);
    EXPECT_NE(run.output.find("\0337\033[20;0H\r"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\0338"), std::string::npos);
    EXPECT_EQ(run.output.find("\033[4294967295;"), std::string::npos);
}

TEST(footer, without_a_terminal_nothing_is_written_and_nothing_reported) {
    ytest::child_result run = ytest::run_in_child(
        [] {
            footer_printf("main %s", "x");
            _exit(0);
        },
        true);
    EXPECT_EQ(run.out, "");  // no query, no moves to row 4294967295 in a file
    EXPECT_EQ(run.err, "");  // no "ioctl: Inappropriate ioctl for device"
}

}  // namespace
