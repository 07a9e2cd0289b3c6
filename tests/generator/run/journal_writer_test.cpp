#include "generator/run/journal_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

grid numbered(int seed, bool holes) {
    grid g{};
    for (int i = 0; i < 81; i++) g.cells[i] = holes && i % 3 == 0 ? 0 : (i + seed) % 9 + 1;
    return g;
}

best_entry sample(uint64_t complexity) {
    return best_entry{.found = 1798761607,
                      .complexity = complexity,
                      .givens = 54,
                      .puzzle = numbered(2, true),
                      .solution = numbered(2, false),
                      .duration_ns = 1000,
                      .solutions = 1};
}

// What `after` saw: each best's complexity, its error, and how many lines
// the journal file held at that moment.
struct seen {
    std::string path;
    std::vector<uint64_t> complexities;
    std::vector<int> errors;
    std::vector<size_t> lines_on_disk;
    std::thread::id thread;
};

size_t count_lines(const std::string &path) {
    FILE *file = fopen(path.c_str(), "r");
    if (file == nullptr) return 0;
    size_t lines = 0;
    int c;
    while ((c = getc(file)) != EOF) lines += c == '\n';
    fclose(file);
    return lines;
}

void record(const best_entry &best, int error, void *context) {
    auto *s = static_cast<seen *>(context);
    s->complexities.push_back(best.complexity);
    s->errors.push_back(error);
    s->lines_on_disk.push_back(s->path.empty() ? 0 : count_lines(s->path));
    s->thread = std::this_thread::get_id();
}

std::string scratch_path() {
    char path[] = "/tmp/journal_writer_test.XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    return path;
}

TEST(journal_writer, bests_reach_the_disk_in_order_before_they_are_shown) {
    seen s;
    s.path = scratch_path();
    int fd = journal_open(s.path.c_str());
    ASSERT_GE(fd, 0);
    journal_writer writer;
    ASSERT_TRUE(journal_writer_start(&writer, fd, record, &s));
    for (uint64_t c = 1; c <= 200; c++) journal_writer_post(&writer, sample(c * 10));
    journal_writer_stop(&writer);
    close(fd);
    ASSERT_EQ(s.complexities.size(), 200u);
    for (size_t i = 0; i < 200; i++) {
        EXPECT_EQ(s.complexities[i], (i + 1) * 10);
        EXPECT_EQ(s.errors[i], 0);
        EXPECT_GE(s.lines_on_disk[i], i + 1) << "best " << i << " shown before its line was written";
    }
    EXPECT_NE(s.thread, std::this_thread::get_id());
    FILE *file = fopen(s.path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    char line[journal_line_size];
    uint64_t expected = 10;
    while (fgets(line, sizeof line, file) != nullptr) {
        best_entry entry{};
        ASSERT_TRUE(journal_parse_line(line, strlen(line) - 1, &entry)) << line;
        EXPECT_EQ(entry.complexity, expected);
        expected += 10;
    }
    fclose(file);
    EXPECT_EQ(expected, 2010u);
    unlink(s.path.c_str());
}

TEST(journal_writer, a_failed_write_is_reported_with_its_error_and_still_shown) {
    seen s;
    int fd = open("/dev/null", O_RDONLY);  // every write fails
    ASSERT_GE(fd, 0);
    journal_writer writer;
    ASSERT_TRUE(journal_writer_start(&writer, fd, record, &s));
    journal_writer_post(&writer, sample(5));
    journal_writer_post(&writer, sample(6));
    journal_writer_stop(&writer);
    close(fd);
    ASSERT_EQ(s.complexities, (std::vector<uint64_t>{5, 6}));
    EXPECT_EQ(s.errors, (std::vector<int>{EBADF, EBADF}));
}

TEST(journal_writer, without_a_journal_every_best_is_shown) {
    seen s;
    journal_writer writer;
    ASSERT_TRUE(journal_writer_start(&writer, -1, record, &s));
    for (uint64_t c = 1; c <= 3; c++) journal_writer_post(&writer, sample(c));
    journal_writer_stop(&writer);
    EXPECT_EQ(s.complexities, (std::vector<uint64_t>{1, 2, 3}));
    EXPECT_EQ(s.errors, (std::vector<int>{0, 0, 0}));
}

}  // namespace
