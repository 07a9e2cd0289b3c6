#include "generator/run/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "generator/run/options.h"

namespace {

grid numbered(int seed, bool holes) {
    grid g{};
    for (int i = 0; i < 81; i++) g.cells[i] = holes && i % 3 == 0 ? 0 : (i + seed) % 9 + 1;
    return g;
}

best_entry sample(uint64_t complexity) {
    return best_entry{1798761607, complexity, 54,   numbered(2, true), numbered(2, false), 7, 1234567000, 1,
                      true,       true,       false};
}

TEST(journal, a_line_carries_every_field_in_order) {
    char line[journal_line_size];
    size_t length = journal_line(sample(18446744073709551615ull), line, sizeof line);
    std::string text(line, length);
    char puzzle[82], solution[82];
    grid_to_line(numbered(2, true), puzzle);
    grid_to_line(numbered(2, false), solution);
    EXPECT_EQ(text, std::string("{\"time\":\"2027-01-01T00:00:07Z\",\"complexity\":18446744073709551615,\"solutions\":1,"
                                "\"minimal\":true,\"givens\":54,"
                                "\"puzzle\":\"") +
                        puzzle + "\",\"solution\":\"" + solution +
                        "\",\"worker\":7,\"duration_s\":1.234567,\"search\":\"climb\",\"version\":\"" +
                        generator_version + "\"}\n");
    EXPECT_EQ(puzzle[0], '.');
    EXPECT_EQ(puzzle[1], '4');
}

TEST(journal, a_written_line_reads_back_the_same) {
    char line[journal_line_size];
    best_entry written = sample(987654321);
    size_t length = journal_line(written, line, sizeof line);
    best_entry read{};
    ASSERT_TRUE(journal_parse_line(line, length - 1, &read));
    EXPECT_EQ(read.found, written.found);
    EXPECT_EQ(read.complexity, written.complexity);
    EXPECT_EQ(read.givens, written.givens);
    EXPECT_EQ(read.worker, written.worker);
    EXPECT_EQ(read.duration_ns, written.duration_ns);
    EXPECT_EQ(read.solutions, written.solutions);
    EXPECT_EQ(read.climb, written.climb);
    EXPECT_EQ(read.minimal, written.minimal);
    EXPECT_EQ(memcmp(&read.puzzle, &written.puzzle, sizeof(grid)), 0);
    EXPECT_EQ(memcmp(&read.solution, &written.solution, sizeof(grid)), 0);
}

TEST(journal, the_search_reads_back) {
    for (const char *search : {"random", "climb", "proper"}) {
        SCOPED_TRACE(search);
        best_entry entry = sample(5);
        entry.climb = std::string(search) == "climb";
        entry.proper = std::string(search) == "proper";
        char line[journal_line_size];
        size_t length = journal_line(entry, line, sizeof line);
        EXPECT_NE(std::string(line, length).find(std::string("\"search\":\"") + search + "\""), std::string::npos);
        best_entry read{};
        ASSERT_TRUE(journal_parse_line(line, length - 1, &read));
        EXPECT_EQ(read.climb, entry.climb);
        EXPECT_EQ(read.proper, entry.proper);
    }
}

TEST(journal, lines_that_are_not_complete_entries_are_refused) {
    const std::string cells(81, '1');
    const std::string good = "{\"complexity\":5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\"}";
    struct line_case {
        std::string line;
        bool accepted;
    };
    // clang-format off
    const line_case cases[] = {
        {good, true},
        {"  " + good + "  ", true},
        {good.substr(0, good.size() - 1), false},  // cut short: a crash mid-line
        {good.substr(0, 20), false},
        {"", false},
        {"{}", false},
        {"[1,2]", false},
        {good + "x", false},
        {"{\"complexity\":\"5\",\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\"}", false},
        {"{\"complexity\":-5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\"}", false},
        {"{\"complexity\":99999999999999999999999,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\"}", false},
        {"{\"complexity\":5,\"puzzle\":\"" + cells.substr(1) + "\",\"solution\":\"" + cells + "\"}", false},
        {"{\"complexity\":5,\"puzzle\":\"" + cells + "x\",\"solution\":\"" + cells + "\"}", false},
        {"{\"complexity\":5,\"solution\":\"" + cells + "\"}", false},
        {"{\"complexity\":5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\",\"extra\":\"a\\\"b\"}", true},
        {"{\"complexity\":5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\",\"time\":\"yesterday\"}", false},
        {"{\"complexity\":5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\",\"duration_s\":-1}", false},
        {"{\"complexity\":5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\",}", false},
        {"{\"complexity\":5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\",\"search\":\"climb\"}", true},
        {"{\"complexity\":5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\",\"search\":\"dig\"}", false},
        {"{\"complexity\":5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\",\"search\":\"proper\"}", true},
        {"{\"complexity\":5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\",\"search\":1}", false},
        {"{\"complexity\":true,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\"}", false},
        {"{\"complexity\":5,\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\",\"later\":false}", true},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        best_entry entry{};
        EXPECT_EQ(journal_parse_line(c.line.data(), c.line.size(), &entry), c.accepted);
    }
}

TEST(journal, the_solution_count_reads_back_and_older_lines_without_it_still_parse) {
    const std::string cells(81, '1');
    const std::string grids = "\"puzzle\":\"" + cells + "\",\"solution\":\"" + cells + "\"";
    struct count_case {
        std::string field;  // inserted after the complexity
        bool accepted;
        int32_t solutions;
        bool minimal = false;
    };
    // clang-format off
    const count_case cases[] = {
        {"", true, 0},  // a line of the version before the count: unknown
        {"\"solutions\":1,", true, 1},
        {"\"solutions\":2,", true, 2},
        {"\"solutions\":7,", true, 2},  // more than two is "two or more"
        {"\"solutions\":0,", false, 0},  // a best always has a solution
        {"\"solutions\":\"1\",", false, 0},
        {"\"solutions\":-1,", false, 0},
        {"\"solutions\":1.5,", false, 0},
        {"\"solutions\":1,\"minimal\":true,", true, 1, true},
        {"\"solutions\":1,\"minimal\":false,", true, 1, false},
        {"\"solutions\":2,\"minimal\":false,", true, 2, false},
        {"\"solutions\":1,\"minimal\":1,", false, 0},
        {"\"solutions\":1,\"minimal\":\"true\",", false, 0},
        {"\"solutions\":1,\"minimal\":truth,", false, 0},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::string line = "{\"complexity\":5," + c.field + grids + "}";
        SCOPED_TRACE(line);
        best_entry entry{};
        ASSERT_EQ(journal_parse_line(line.data(), line.size(), &entry), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(entry.solutions, c.solutions);
        EXPECT_EQ(entry.minimal, c.minimal);
        // Written back, the count survives, and an unknown one stays out;
        // minimal stands beside one solution only.
        char text[journal_line_size];
        size_t length = journal_line(entry, text, sizeof text);
        ASSERT_GT(length, 0u);
        std::string written(text, length);
        EXPECT_EQ(written.find("\"solutions\":") != std::string::npos, c.solutions != 0);
        EXPECT_EQ(written.find("\"minimal\":") != std::string::npos, c.solutions == 1);
        best_entry again{};
        ASSERT_TRUE(journal_parse_line(text, length - 1, &again));
        EXPECT_EQ(again.solutions, c.solutions);
        EXPECT_EQ(again.minimal, c.minimal);
    }
}

struct scratch_file {
    char path[64] = "/tmp/journal_test.XXXXXX";
    scratch_file() { close(mkstemp(path)); }
    ~scratch_file() { unlink(path); }
};

TEST(journal, appends_are_whole_lines_and_the_best_is_found_among_damaged_ones) {
    scratch_file file;
    int fd = journal_open(file.path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(journal_append(fd, sample(300)));
    ASSERT_TRUE(journal_append(fd, sample(9000)));
    ASSERT_EQ(write(fd, "{\"complexity\":99999,\"puz\n", 25), 25);  // a torn line
    ASSERT_TRUE(journal_append(fd, sample(700)));
    close(fd);
    best_entry best{};
    int skipped = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(journal_read_best(file.path, &best, &skipped), journal_read_status::found);
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(best.complexity, 9000u);
    EXPECT_EQ(skipped, 1);
    EXPECT_NE(warnings.find(std::string(file.path) + ":3 is not a complete journal entry"), std::string::npos);
}

TEST(journal, missing_and_empty_journals_say_so) {
    best_entry best{};
    int skipped = 0;
    EXPECT_EQ(journal_read_best("/nonexistent/journal.jsonl", &best, &skipped), journal_read_status::missing);
    scratch_file file;
    EXPECT_EQ(journal_read_best(file.path, &best, &skipped), journal_read_status::empty);
    EXPECT_LT(journal_open("/nonexistent/dir/journal.jsonl"), 0);
}

}  // namespace
