// Rating: a table of input lines, good and bad, through rate_line; the
// lower bounds of capped isomorphs; and rate_stream on seeded grids (as the
// workers seed them, those with a solution and at most 10^8 steps;
// RATE_TEST_GRIDS of them, default 40, isomorphs bounded by 2,000,000
// steps, on RATE_TEST_WORKERS threads, default 4): every complexity is the
// solver's, and the same seed gives the same lines whatever the number of
// threads.
#include "generator/run/rate.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "generator/engine/grid.h"
#include "generator/engine/solutions.h"
#include "generator/search/thread_data.h"
#include "tests/support/grids.h"
#include "ylib/core/ysys.h"

namespace {

// The memo tables' bound: small, since a sanitizer may touch a whole table
// at once.
constexpr uint64_t small_table = 16u << 20;

// A minimal one-solution puzzle that the solver finishes in 12,000 steps or
// so (11,924: cheap to rate many times).
const std::string easy = "...4..1.3...83..94.....6.....6.5.9....81.2.4.........16.....3...9.....67.75.2....";

// The number after "key": in a JSON line, or -1 when the key is absent.
long long member(const std::string &line, const std::string &key) {
    size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return -1;
    return std::atoll(line.c_str() + at + key.size() + 3);
}

bool has(const std::string &line, const std::string &text) { return line.find(text) != std::string::npos; }

TEST(rate, a_table_of_lines) {
    std::string zeros = easy;
    for (char &c : zeros)
        if (c == '.') c = '0';
    std::string two = easy;
    two[3] = '.';  // one given fewer: two or more solutions
    std::string no_room = "12345678." + std::string(8, '.') + "9" + std::string(63, '.');  // cell 8 has no digit
    std::string journal = "{\"complexity\":5,\"solutions\":1,\"puzzle\":\"" + easy + "\",\"solution\":\"" +
                          std::string(81, '1') + "\"}";
    struct line_case {
        const char *name;
        std::string line;
        bool rated;
        std::string contains;  // in the output
        long long complexity;  // -1: none shown
    };
    // clang-format off
    const line_case cases[] = {
        {"dots", easy, true, "\"solutions\":1,\"minimal\":true,\"givens\":24", 11924},
        {"zeros, blanks, CR", "  " + zeros + "\t\r", true, "\"puzzle\":\"" + easy + "\"", -2},
        {"journal line", journal, true, "\"minimal\":true", -2},
        {"two solutions", two, true, "\"solutions\":2,\"givens\":", -2},
        {"blank", " \t\r", true, "", -1},
        {"short", "hello", false, "\"error\":\"not an 81-character puzzle line\",\"input\":\"hello\"", -1},
        {"bad cell", easy.substr(0, 80) + "x", false, "\"error\":\"a cell is not '.', '0' or a digit 1-9 (cell 81)\"", -1},
        {"conflict", "11" + std::string(79, '.'), false, "\"error\":\"conflicting givens\"", -1},
        {"no solution", no_room, false, "\"error\":\"no solution\"", -1},
        {"torn journal line", journal.substr(0, 50), false, "\"error\":\"not a journal line", -1},
        {"too long", std::string(rate_line_limit + 1, '1'), false, "\"error\":\"line too long\"", -1},
        {"control bytes", "a\x01\"\\\xff", false, "\"input\":\"a\\u0001\\\"\\\\\\ufffd\"", -1},
        {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac", false, "\"input\":\"caf\xc3\xa9 \xe2\x82\xac\"", -1},
        {"a torn sequence", "a\xe2\x82 \xed\xa0\x80", false, "\"input\":\"a\\ufffd\\ufffd \\ufffd\\ufffd\\ufffd\"", -1},
        {"cut between characters", std::string(95, 'x') + "\xc3\xa9", false, "\"input\":\"" + std::string(95, 'x') + "\"}", -1},
        {"81 characters, one of them é", easy.substr(0, 80) + "\xc3\xa9", false,
         "\"error\":\"a cell is not '.', '0' or a digit 1-9 (cell 81)\"", -1},
        {"a blank start cut at the limit", std::string(rate_line_limit, ' ') + easy, false, "\"error\":\"line too long\"", -1},
    };
    // clang-format on
    rate_settings settings;
    settings.memo_bytes = small_table;
    settings.isomorphs = 4;
    settings.seed = 3;
    settings.cap = 2000000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(rate_line(settings, c.line, 7, &out), c.rated);
        if (c.line.size() <= rate_line_limit && c.line.find_first_not_of(" \t\r") == std::string::npos) {
            EXPECT_EQ(out, "");
            continue;
        }
        EXPECT_TRUE(has(out, "{\"line\":7,")) << out;
        EXPECT_TRUE(has(out, c.contains)) << out;
        EXPECT_EQ(out.back(), '\n');
        EXPECT_EQ(out.find('\n'), out.size() - 1);
        if (c.complexity == -2) {
            grid g = ytest::from_digits(c.name == std::string("two solutions") ? two.c_str() : easy.c_str());
            EXPECT_EQ(member(out, "complexity"), static_cast<long long>(ysolve(g, nullptr))) << out;
        } else {
            EXPECT_EQ(member(out, "complexity"), c.complexity) << out;
        }
        EXPECT_EQ(has(out, "\"isomorph_median"), c.rated) << out;
    }
}

TEST(rate, capped_isomorphs_are_lower_bounds_and_none_drops_the_figures) {
    rate_settings settings;
    settings.memo_bytes = small_table;
    settings.isomorphs = 9;
    settings.seed = 11;
    settings.cap = 1;  // every isomorph needs more than one step
    std::string out;
    ASSERT_TRUE(rate_line(settings, easy, 1, &out));
    EXPECT_EQ(member(out, "rate_cap"), 1);
    EXPECT_EQ(member(out, "isomorphs_capped"), 9);
    EXPECT_EQ(member(out, "isomorph_min_at_least"), 1) << out;
    EXPECT_EQ(member(out, "isomorph_median_at_least"), 1) << out;
    EXPECT_EQ(member(out, "isomorph_max_at_least"), 1) << out;
    EXPECT_FALSE(has(out, "\"isomorph_max\":"));
    settings.cap = 0;  // the default: 100 x the puzzle's own complexity, at least 10^6
    ASSERT_TRUE(rate_line(settings, easy, 1, &out));
    EXPECT_EQ(member(out, "rate_cap"), 100 * member(out, "complexity"));
    std::string out_easier;
    ASSERT_TRUE(rate_line(settings,
                          "....9.....5...8164..1....8...5..6...7.....6..4......72.8.97.........24.9.3...4.2.", 1,
                          &out_easier));
    EXPECT_EQ(member(out_easier, "complexity"), 2266);
    EXPECT_EQ(member(out_easier, "rate_cap"), 1000000);
    EXPECT_GE(member(out, "isomorph_max"), member(out, "isomorph_median"));
    EXPECT_GE(member(out, "isomorph_median"), member(out, "isomorph_min"));
    settings.isomorphs = 0;
    ASSERT_TRUE(rate_line(settings, easy, 1, &out));
    EXPECT_TRUE(has(out, "\"isomorphs\":0}")) << out;
    EXPECT_FALSE(has(out, "isomorph_min"));
}

// The longest solve of a seeded grid the test rates.
constexpr uint64_t longest = 100000000;

int from_environment(const char *name, int fallback) {
    const char *text = getenv(name);
    return text != nullptr && atoi(text) > 0 ? atoi(text) : fallback;
}

std::string rate_text(const rate_settings &settings, const std::string &input, rate_totals *totals) {
    FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    *totals = rate_stream(settings, in, out);
    fclose(in);
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

TEST(rate, seeded_grids_get_the_solvers_complexity_reproducibly) {
    const int count = from_environment("RATE_TEST_GRIDS", 40);
    srand(20261231);
    std::string input;
    std::vector<uint64_t> complexities;
    int longer = 0;  // grids left out: more than longest steps
    while (static_cast<int>(complexities.size()) < count) {
        grid g{};
        (void)grid_set_random_free_cells(g, rand_int(thread_data_min_givens, thread_data_max_givens));
        if (count_solutions(g, 1) == 0) continue;
        char line[82];
        for (int i = 0; i < 81; i++) line[i] = g.cells[i] == 0 ? '.' : static_cast<char>('0' + g.cells[i]);
        line[81] = '\0';
        // A rare seeded grid takes the solver minutes; such grids are left
        // out (and counted), so that the test's time stays bounded.
        std::atomic<uint64_t> steps{0};
        bool gave_up = false;
        uint64_t complexity = ysolve_limited(g, &steps, longest, &gave_up);
        if (gave_up) {
            longer++;
            continue;
        }
        input += line;
        input += '\n';
        complexities.push_back(complexity);
    }
    rate_settings settings;
    settings.memo_bytes = small_table;
    settings.seed = 42;
    // The isomorphs bounded tighter than the default: the complexities
    // and the reproducibility are the point here, not the figures.
    settings.cap = 2000000;
    settings.workers = static_cast<uint32_t>(from_environment("RATE_TEST_WORKERS", 4));
    rate_totals totals{};
    std::string text = rate_text(settings, input, &totals);
    EXPECT_EQ(totals.rated, static_cast<uint64_t>(count));
    EXPECT_EQ(totals.failed, 0u);
    size_t at = 0;
    for (int i = 0; i < count; i++) {
        size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(at, end - at);
        ASSERT_EQ(member(line, "line"), i + 1) << "in input order";
        ASSERT_EQ(member(line, "complexity"), static_cast<long long>(complexities[i])) << line;
        at = end + 1;
    }
    EXPECT_LE(totals.threads, ysys_processors());
    settings.workers = settings.workers > 1 ? settings.workers - 1 : 2;
    rate_totals again{};
    EXPECT_EQ(rate_text(settings, input, &again), text) << "the same seed on another number of threads";
    settings.evaluator = solver_evaluator::walk;
    EXPECT_EQ(rate_text(settings, input, &again), text) << "the walk counts what the memo counts";
    settings.evaluator = solver_evaluator::memo;
    // Another seed, other isomorphs (on the first lines only).
    size_t first = 0;
    for (int i = 0; i < 50 && first < input.size(); i++) first = input.find('\n', first) + 1;
    settings.seed = 43;
    EXPECT_NE(rate_text(settings, input.substr(0, first), &again), text.substr(0, text.find('\n', 0)));
    std::string other = rate_text(settings, input.substr(0, first), &again);
    settings.seed = 42;
    EXPECT_NE(other, rate_text(settings, input.substr(0, first), &again)) << "another seed";
    printf("%d seeded grids rated, complexities identical to the solver's (%d left out: over %llu steps)\n", count,
           longer, static_cast<unsigned long long>(longest));
}

// Output failures: the first write that fails stops the stream, its errno
// is kept, and nothing more is rated than the threads had in hand.
TEST(rate, a_failed_write_stops_the_stream) {
    signal(SIGPIPE, SIG_IGN);
    std::string input;
    for (int i = 0; i < 20000; i++) input += easy + "\n";
    rate_settings settings;
    settings.memo_bytes = small_table;
    settings.isomorphs = 0;
    settings.workers = 4;
    struct output_case {
        const char *name;
        int (*open_output)();  // a descriptor to write to
        int error;
    };
    const output_case cases[] = {
        {"/dev/full", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, ENOSPC},
        {"a pipe without a reader",
         [] {
             int ends[2];
             if (pipe2(ends, O_CLOEXEC) != 0) return -1;
             close(ends[0]);
             return ends[1];
         },
         EPIPE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int fd = c.open_output();
        ASSERT_GE(fd, 0);
        FILE *out = fdopen(fd, "w");
        ASSERT_NE(out, nullptr);
        FILE *in = fmemopen(const_cast<char *>(input.data()), input.size(), "r");
        rate_totals totals = rate_stream(settings, in, out);
        fclose(in);
        fclose(out);
        EXPECT_EQ(totals.write_error, c.error);
        EXPECT_EQ(totals.rated, 0u) << "no line counts as written";
    }
}

// Each line is written once it and those before it are rated, while the
// input is still open: a line goes in, its result comes out before the
// next line is written.
TEST(rate, each_line_is_written_before_the_next_is_read) {
    int to_rate[2], from_rate[2];
    ASSERT_EQ(pipe2(to_rate, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(from_rate, O_CLOEXEC), 0);
    FILE *in = fdopen(to_rate[0], "r");
    FILE *out = fdopen(from_rate[1], "w");
    rate_settings settings;
    settings.memo_bytes = small_table;
    settings.isomorphs = 2;
    settings.workers = 3;
    rate_totals totals{};
    pthread_t thread;
    struct job {
        rate_settings *settings;
        FILE *in, *out;
        rate_totals *totals;
    } work{&settings, in, out, &totals};
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void *arg) -> void * {
                      auto *w = static_cast<job *>(arg);
                      *w->totals = rate_stream(*w->settings, w->in, w->out);
                      fclose(w->out);
                      return nullptr;
                  },
                  &work),
              0);
    std::string received;
    for (int i = 1; i <= 3; i++) {
        std::string line = (i == 2 ? std::string("bad") : easy) + "\n";
        ASSERT_EQ(write(to_rate[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        // A generous deadline: only a stream that waits for more input
        // reaches it.
        size_t lines = 0;
        while (lines < static_cast<size_t>(i)) {
            pollfd ready{from_rate[0], POLLIN, 0};
            ASSERT_EQ(poll(&ready, 1, 60000), 1) << "line " << i << " not written while the input is open";
            char buffer[4096];
            ssize_t n = read(from_rate[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            received.append(buffer, static_cast<size_t>(n));
            lines = static_cast<size_t>(std::count(received.begin(), received.end(), '\n'));
        }
        EXPECT_EQ(lines, static_cast<size_t>(i));
    }
    close(to_rate[1]);
    pthread_join(thread, nullptr);
    fclose(in);
    close(from_rate[0]);
    EXPECT_EQ(totals.rated, 2u);
    EXPECT_EQ(totals.failed, 1u);
    EXPECT_TRUE(has(received, "\"line\":2,\"error\"")) << received;
}

}  // namespace
