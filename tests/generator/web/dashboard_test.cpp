// The dashboard in headless Chromium on a real run with three workers
// (dashboard_check.py does the browsing through the DevTools protocol): at
// 1400x1000 and 390x844 the board with its givens and, switched, its
// solution, the puzzle line copied to the clipboard and read back, the
// figures and options against /api/status, text sizes and widths;
// screenshots saved in the build folder (dashboard-*.png); and the "not
// answering" state once the status server has stopped; at both sizes no
// figure is cut. And the page on fixed answers of a long run (a complexity
// above 10^14, totals near 2^64) served by the script itself: every figure
// whole and exact, the time left, the workers table explained
// (dashboard-fixture-*.png). Skipped when Chromium cannot run here.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "generator/web/monitor.h"
#include "tests/generator/live_run.h"

namespace {

TEST(dashboard, renders_live_figures_and_shows_when_the_program_stops) {
    // The options as the program publishes them, so the page has a list to show.
    const char *options[][2] = {{"workers", "3"}, {"journal", "null"}, {"unique", "false"}, {"search", "\"random\""}};
    for (const auto &option : options) ASSERT_TRUE(monitor_set_option(option[0], option[1]));
    live::run run;
    run.start(3, 200, 1000, nullptr);
    std::string marker = live::binary_path("dashboard-stop-" + std::to_string(getpid()));
    unlink(marker.c_str());
    std::string script = live::source_path("tests/generator/web/dashboard_check.py");
    std::string port = std::to_string(run.port);
    std::string out = YTEST_BINARY_DIR;

    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        execl("/usr/bin/python3", "python3", script.c_str(), port.c_str(), out.c_str(), marker.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Stop the server when the script asks for it; give up after 120 s.
    int status = 0;
    bool stopped = false, exited = false;
    for (int i = 0; i < 1200 && !exited; i++) {
        if (!stopped && access(marker.c_str(), F_OK) == 0) {
            run.stop_server();
            stopped = true;
        }
        exited = waitpid(child, &status, WNOHANG) == child;
        if (!exited) usleep(100000);
    }
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    unlink(marker.c_str());
    run.stop();
    ASSERT_TRUE(exited) << "the browser check did not finish in 120 s";
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "Chromium cannot run here";
    EXPECT_TRUE(stopped) << "the check never got to the stopped state";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the FAIL lines above";
}

TEST(dashboard, shows_every_figure_of_a_long_run_whole_and_exact) {
    std::string script = live::source_path("tests/generator/web/dashboard_check.py");
    std::string html = live::source_path("generator/web/dashboard.html");
    std::string out = YTEST_BINARY_DIR;
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        execl("/usr/bin/python3", "python3", script.c_str(), "--fixture", html.c_str(), out.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Give up after 120 s: only a hang takes that long.
    int status = 0;
    bool exited = false;
    for (int i = 0; i < 1200 && !exited; i++) {
        exited = waitpid(child, &status, WNOHANG) == child;
        if (!exited) usleep(100000);
    }
    if (!exited) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ASSERT_TRUE(exited) << "the browser check did not finish in 120 s";
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "Chromium cannot run here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the FAIL lines above";
}

}  // namespace
