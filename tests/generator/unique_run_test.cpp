// The bests of --unique runs by the tests' reference count: a short real
// run in this process (real workers, the journal in a file), or the journals
// named in UNIQUE_BEST_JOURNALS (space-separated; bench/unique_bench.sh
// passes its runs'). Every line must have one solution, its solution must
// be that solution, and the label "minimal" must say whether a given can be
// removed keeping one solution; the announcements say the same.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "generator/run/journal.h"
#include "generator/run/rate.h"
#include "generator/supervisor.h"
#include "tests/generator/engine/solutions_oracle.h"
#include "tests/generator/terminal_capture.h"
#include "tests/support/grids.h"

namespace {

std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Checks one journal line; returns whether it is labelled minimal.
bool check_line(const std::string &line) {
    SCOPED_TRACE(line);
    best_entry entry{};
    EXPECT_TRUE(journal_parse_line(line.data(), line.size(), &entry));
    EXPECT_EQ(entry.solutions, 1);
    EXPECT_EQ(brute::solutions(entry.puzzle, 2), 1);
    EXPECT_EQ(yvalidate_grid(entry.solution), 1);
    EXPECT_EQ(ytest::filled_cells(entry.solution), 81);
    for (int cell = 0; cell < 81; cell++)
        EXPECT_TRUE(entry.puzzle.cells[cell] == 0 || entry.puzzle.cells[cell] == entry.solution.cells[cell]);
    bool labelled = line.find("\"minimal\":true") != std::string::npos;
    EXPECT_TRUE(labelled || line.find("\"minimal\":false") != std::string::npos) << "no label";
    int removable = 0;  // givens whose removal keeps one solution
    for (int cell = 0; cell < 81; cell++) {
        if (entry.puzzle.cells[cell] == 0) continue;
        grid fewer = entry.puzzle;
        fewer.cells[cell] = 0;
        removable += brute::solutions(fewer, 2) == 1;
    }
    EXPECT_EQ(removable == 0, labelled) << removable << " givens can go";
    return labelled;
}

void sleep_quarter() { usleep(250000); }

TEST(unique_run, every_best_has_one_solution_and_its_minimal_label_holds) {
    if (const char *journals = getenv("UNIQUE_BEST_JOURNALS"); journals != nullptr) {
        std::istringstream names(journals);
        int lines = 0, minimal = 0;
        for (std::string path; names >> path;)
            for (const std::string &line : lines_of(path)) {
                minimal += check_line(line);
                lines++;
            }
        printf("%d bests checked, %d labelled minimal\n", lines, minimal);
        EXPECT_GT(lines, 0);
        return;
    }
    char path[] = "/tmp/unique_run_test.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    generate_options options{.worker_count = 2,
                             .tick_count = 6,
                             .initial_threshold = 1,
                             .sleep_tick = sleep_quarter,
                             .journal_fd = fd,
                             .journal_path = path,
                             .unique = true,
                             .proper = true};
    stdio_capture capture;
    generate_games_with(&options);
    supervisor_reap(serve_arguments.workers, serve_arguments.worker_count, 5000);
    auto [out, err] = capture.stop();
    close(fd);
    std::vector<std::string> lines = lines_of(path);
    unlink(path);
    ASSERT_FALSE(lines.empty()) << out << err;
    // The draw of proper puzzles gives only minimal ones.
    for (const std::string &line : lines) EXPECT_TRUE(check_line(line));
    size_t announced = 0;
    for (size_t at = 0; (at = out.find("Proper puzzle (one solution, minimal)", at)) != std::string::npos; at++)
        announced++;
    EXPECT_EQ(announced, lines.size()) << out;
    EXPECT_EQ(out.find("Not a proper puzzle"), std::string::npos);
}

}  // namespace

namespace {

// Runs of the median objective, with the proper search and with the climb:
// every best has one solution and a true minimal label, and the run's best
// score is --rate's isomorph_median of the last best for the same seed and
// K.
TEST(unique_run, median_objective_bests_are_proper_and_their_score_is_the_rating) {
    struct search_case {
        const char *name;
        bool climb, proper;
    };
    constexpr search_case searches[] = {{"proper", false, true}, {"climb", true, false}};
    // Records of their own per run: a worker still in a long solve when
    // its run is reaped keeps its record to itself.
    static thread_data runs[std::size(searches)][2];
    for (size_t n = 0; n < std::size(searches); n++) {
        const search_case &c = searches[n];
        thread_data *records = runs[n];
        SCOPED_TRACE(c.name);
        char path[] = "/tmp/unique_run_test.XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        constexpr uint32_t k = 5;
        constexpr uint64_t seed = 4242;
        // The statistics go back to the array they held, so no run's
        // records become unreachable.
        thread_data *kept = serve_arguments.workers;
        uint32_t kept_count = serve_arguments.worker_count;
        generate_options options{.worker_count = 2,
                                 .tick_count = 6,
                                 .initial_threshold = 1,
                                 .sleep_tick = sleep_quarter,
                                 .workers = records,
                                 .journal_fd = fd,
                                 .journal_path = path,
                                 .unique = true,
                                 .climb = c.climb,
                                 .proper = c.proper,
                                 .score_isomorphs = k,
                                 .score_seed = seed};
        stdio_capture capture;
        uint64_t best = generate_games_with(&options);
        supervisor_reap(records, 2, 5000);
        serve_arguments.workers = kept;
        serve_arguments.worker_count = kept_count;
        auto [out, err] = capture.stop();
        close(fd);
        std::vector<std::string> lines = lines_of(path);
        unlink(path);
        ASSERT_FALSE(lines.empty()) << out << err;
        for (const std::string &line : lines) (void)check_line(line);
        rate_settings settings;
        settings.isomorphs = k;
        settings.cap = UINT64_MAX;
        settings.seed = seed;
        settings.evaluator = solver_evaluator::walk;
        std::string rated;
        ASSERT_TRUE(rate_line(settings, lines.back(), 1, &rated));
        EXPECT_NE(rated.find(",\"isomorph_median\":" + std::to_string(best) + ","), std::string::npos) << rated;
    }
}

}  // namespace
