#include "generator/run/journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "generator/engine/solutions.h"
#include "generator/run/options.h"

namespace {

// A valid complete grid (rows shifted by 3, 3 and 1 in each band), with
// every third cell empty when holes is set.
grid numbered(int seed, bool holes) {
    grid g{};
    for (int i = 0; i < 81; i++) {
        int r = i / 9, c = i % 9;
        g.cells[i] = holes && i % 3 == 0 ? 0 : (r % 3 * 3 + r / 3 + c + seed) % 9 + 1;
    }
    return g;
}

best_entry sample(uint64_t complexity) {
    return best_entry{.found = 1798761607,
                      .complexity = complexity,
                      .givens = 54,
                      .puzzle = numbered(2, true),
                      .solution = numbered(2, false),
                      .worker = 7,
                      .duration_ns = 1234567000,
                      .solutions = 1,
                      .climb = true,
                      .minimal = true};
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
    journal_skips skips{};
    testing::internal::CaptureStderr();
    EXPECT_EQ(journal_read_best(file.path, &best, &skipped, false, &skips), journal_read_status::found);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the reading prints nothing
    EXPECT_EQ(best.complexity, 9000u);
    EXPECT_EQ(skipped, 1);
    EXPECT_EQ(skips.unparsed.count, 1);
    EXPECT_EQ(skips.unparsed.lines[0], 3);
}

TEST(journal, missing_and_empty_journals_say_so) {
    best_entry best{};
    int skipped = 0;
    EXPECT_EQ(journal_read_best("/nonexistent/journal.jsonl", &best, &skipped), journal_read_status::missing);
    scratch_file file;
    EXPECT_EQ(journal_read_best(file.path, &best, &skipped), journal_read_status::empty);
    EXPECT_LT(journal_open("/nonexistent/dir/journal.jsonl"), 0);
}

std::string file_text(const char *path) {
    std::string text;
    FILE *file = fopen(path, "r");
    if (file == nullptr) return text;
    int c;
    while ((c = getc(file)) != EOF) text.push_back(static_cast<char>(c));
    fclose(file);
    return text;
}

void put_text(const char *path, const std::string &text) {
    FILE *file = fopen(path, "w");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fwrite(text.data(), 1, text.size(), file), text.size());
    fclose(file);
}

std::string line_of(const best_entry &entry) {
    char line[journal_line_size];
    size_t length = journal_line(entry, line, sizeof line);
    return std::string(line, length);
}

// What journal_report_skips writes.
std::string report(const char *path, const journal_skips &skips, const char *ending) {
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    (void)journal_report_skips(stream, path, skips, ending);
    fclose(stream);
    std::string out(text, size);
    free(text);
    return out;
}

TEST(journal, the_entries_a_resume_cannot_trust_are_skipped_with_one_warning_each) {
    const grid solution = numbered(0, false);
    grid one = solution;  // one cell empty: a single solution
    one.cells[40] = 0;
    grid many{};  // only the first row given: many solutions
    for (int c = 0; c < 9; c++) many.cells[c] = solution.cells[c];
    ASSERT_EQ(count_solutions(one, 2), 1);
    ASSERT_EQ(count_solutions(many, 2), 2);
    auto entry = [&](uint64_t complexity, const grid &puzzle, int32_t solutions) {
        best_entry e{.found = 1798761607,
                     .complexity = complexity,
                     .puzzle = puzzle,
                     .solution = solution,
                     .duration_ns = 1000,
                     .solutions = solutions};
        for (int32_t cell : puzzle.cells) e.givens += cell != 0;
        return e;
    };
    best_entry conflict = entry(9000, many, 2);
    conflict.puzzle.cells[9] = conflict.puzzle.cells[10] = 5;  // two equal digits in row 2
    conflict.givens += 2;
    best_entry ones = entry(9000, many, 2);
    for (int32_t &cell : ones.solution.cells) cell = 1;
    best_entry swapped = entry(9000, many, 2);  // two cells of a row exchanged: two columns break
    std::swap(swapped.solution.cells[30], swapped.solution.cells[31]);
    best_entry relabelled = entry(9000, many, 2);  // digits 1 and 2 exchanged: valid, but not the puzzle's
    for (int32_t &cell : relabelled.solution.cells) cell = cell == 1 ? 2 : cell == 2 ? 1 : cell;
    best_entry miscounted = entry(9000, many, 2);
    miscounted.givens = 30;
    best_entry unbeatable = entry(18446744073709551615ull, many, 2);
    struct trust_case {
        best_entry entry;
        bool unique;
        const char *warning;  // nullptr: trusted
    };
    const trust_case cases[] = {
        {conflict, false, "has a puzzle with the same digit twice in a row, column or box"},
        {ones, false, "has a solution that is not a complete valid grid"},
        {swapped, false, "has a solution that is not a complete valid grid"},
        {relabelled, false, "has a solution that does not keep every given of its puzzle"},
        {miscounted, false, "has a givens count that is not its puzzle's"},
        {unbeatable, false, "has the complexity 18446744073709551615, which no attempt can beat"},
        {entry(9000, many, 2), true, "has a puzzle with two or more solutions"},
        {entry(9000, many, 0), true, "has a puzzle with two or more solutions"},
        {entry(9000, many, 1), true, "is labelled with one solution but its puzzle has two or more"},
        {entry(9000, many, 2), false, nullptr},
        {entry(9000, one, 1), true, nullptr},
        {entry(9000, one, 0), true, nullptr},  // an older line without the count: counted
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(line_of(c.entry) + (c.unique ? " (unique)" : ""));
        journal_fault fault = journal_check_entry(c.entry, c.unique);
        EXPECT_EQ(fault == journal_fault::none, c.warning == nullptr);
        if (c.warning != nullptr) {
            EXPECT_NE(std::string(journal_fault_text(fault)).find(c.warning), std::string::npos);
        }
        // Read back from a journal whose only other entry is a lower one that
        // can be trusted: the resume takes that one, with one warning.
        scratch_file file;
        put_text(file.path, line_of(entry(300, one, 1)) + line_of(c.entry));
        best_entry best{};
        int skipped = 0;
        journal_skips skips{};
        ASSERT_EQ(journal_read_best(file.path, &best, &skipped, c.unique, &skips), journal_read_status::found);
        std::string warnings = report(file.path, skips, nullptr);
        if (c.warning == nullptr) {
            EXPECT_EQ(best.complexity, c.entry.complexity);
            EXPECT_EQ(skipped, 0);
            EXPECT_EQ(warnings, "");
        } else {
            EXPECT_EQ(best.complexity, 300u);
            EXPECT_EQ(skipped, 1);
            EXPECT_EQ(warnings, std::string(generator_program) + ": warning: " + file.path +
                                    ": 1 entry skipped (line 2): it " + journal_fault_text(fault) + "\n");
        }
    }
}

TEST(journal, a_line_without_givens_counts_its_puzzle) {
    const std::string puzzle = std::string(80, '.') + "5";
    const std::string line = "{\"complexity\":5,\"puzzle\":\"" + puzzle + "\",\"solution\":\"" +
                             std::string(81, '1') + "\"}";
    best_entry entry{};
    ASSERT_TRUE(journal_parse_line(line.data(), line.size(), &entry));
    EXPECT_EQ(entry.givens, 1);
}

TEST(journal, an_end_without_a_line_end_is_mended_on_open) {
    const std::string a = line_of(sample(300)), b = line_of(sample(9000));
    const std::string whole_b = b.substr(0, b.size() - 1);  // complete, but without its "\n"
    const std::string torn = b.substr(0, 100);              // a crash mid-line
    const std::string junk(2000, 'x');                      // longer than any line: not a torn one
    const std::string added = "did not end with a line end; one was added";
    struct end_case {
        std::string before;
        std::string after;
        std::string note;  // expected on standard error (a part of it); "" for none
        int skipped;       // lines a resume then skips (a kept fragment)
    };
    const end_case cases[] = {
        {"", "", "", 0},
        {a + b, a + b, "", 0},
        {a + whole_b, a + b, added, 0},
        {a + torn, a,
         "ended in a cut-off line; it was cut back to its last whole line (the 100 bytes removed: "
         "\"{\\\"time\\\":\\\"2027-01-01T00:00:07Z\\\",\\\"complexity\\\":9000,",
         0},
        {torn, "", "the 100 bytes removed", 0},
        {a + "{\"x\x01", a, "(the 4 bytes removed: \"{\\\"x\\x01\")", 0},
        // Not a torn line of ours: longer than any line, or not starting
        // with {": kept, with its line end.
        {a + junk, a + junk + "\n", added, 1},
        {"some notes", "some notes\n", added, 1},
        {"{", "{\n", added, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before.substr(0, 120));
        scratch_file file;
        put_text(file.path, c.before);
        testing::internal::CaptureStderr();
        int fd = journal_open(file.path);
        std::string note = testing::internal::GetCapturedStderr();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(file_text(file.path), c.after);
        if (c.note.empty()) {
            EXPECT_EQ(note, "");
        } else {
            EXPECT_NE(note.find(c.note), std::string::npos) << note;
        }
        // The next line stands alone and is the best read back.
        ASSERT_TRUE(journal_append(fd, sample(12345)));
        close(fd);
        best_entry best{};
        int skipped = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(journal_read_best(file.path, &best, &skipped), journal_read_status::found);
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(best.complexity, 12345u);
        EXPECT_EQ(skipped, c.skipped);
    }
}

TEST(journal, a_write_that_fails_part_way_is_cut_back_and_the_next_line_stands_alone) {
    scratch_file file;
    int fd = journal_open(file.path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(journal_append(fd, sample(300)));
    const std::string first = file_text(file.path);
    // A file-size limit 100 bytes past the end: the next line's write stops
    // there (SIGXFSZ ignored, so write returns short, then EFBIG).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    rlimit small = saved;
    small.rlim_cur = first.size() + 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    bool written = journal_append(fd, sample(9000));
    int error = errno;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);  // the write's own reason, not a generic one
    EXPECT_EQ(file_text(file.path), first);
    // Room again: the next best is a line of its own.
    ASSERT_TRUE(journal_append(fd, sample(700)));
    close(fd);
    EXPECT_EQ(file_text(file.path), first + line_of(sample(700)));
    best_entry best{};
    int skipped = 0;
    EXPECT_EQ(journal_read_best(file.path, &best, &skipped), journal_read_status::found);
    EXPECT_EQ(best.complexity, 700u);
    EXPECT_EQ(skipped, 0);
}

TEST(journal, appending_to_a_pipe_or_a_character_device_is_no_failure) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_TRUE(journal_append(ends[1], sample(300)));  // fsync says EINVAL
    char line[journal_line_size];
    ssize_t got = read(ends[0], line, sizeof line);
    EXPECT_EQ(std::string(line, got > 0 ? static_cast<size_t>(got) : 0), line_of(sample(300)));
    close(ends[0]);
    close(ends[1]);
    int null = open("/dev/null", O_WRONLY);
    ASSERT_GE(null, 0);
    EXPECT_TRUE(journal_append(null, sample(300)));
    close(null);
}

TEST(journal, only_a_regular_file_or_a_new_one_is_a_journal) {
    char folder[] = "/tmp/journal_test.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string fifo = std::string(folder) + "/fifo", fresh = std::string(folder) + "/new.jsonl";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct kind_case {
        std::string path;
        const char *kind;
    };
    const kind_case cases[] = {
        {fifo, "a FIFO"},
        {folder, "a directory"},
        {"/dev/null", "a character device"},
        {fresh, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const char *kind = journal_file_kind(c.path.c_str());
        EXPECT_STREQ(kind != nullptr ? kind : "(none)", c.kind != nullptr ? c.kind : "(none)");
        if (c.kind == nullptr) continue;
        // Refused, without blocking on the FIFO that has no reader.
        errno = 0;
        EXPECT_LT(journal_open(c.path.c_str()), 0);
        EXPECT_TRUE(errno == EINVAL || errno == ENXIO || errno == EISDIR) << strerror(errno);
        best_entry best{};
        int skipped = 0;
        EXPECT_EQ(journal_read_best(c.path.c_str(), &best, &skipped), journal_read_status::unreadable);
    }
    int fd = journal_open(fresh.c_str());
    EXPECT_GE(fd, 0);
    close(fd);
    unlink(fresh.c_str());
    unlink(fifo.c_str());
    rmdir(folder);
}

// The skipped lines of a resume are folded into one warning per reason,
// with the count and the first line numbers.
TEST(journal, skipped_lines_are_folded_into_one_warning_per_reason) {
    const grid solution = numbered(0, false);
    grid many{};  // only the first row given: many solutions
    for (int c = 0; c < 9; c++) many.cells[c] = solution.cells[c];
    grid one = solution;
    one.cells[40] = 0;
    auto entry = [&](uint64_t complexity, const grid &puzzle, int32_t solutions) {
        best_entry e{1798761607, complexity, 0, puzzle, solution, 0, 1000, solutions, false, false, false};
        for (int32_t cell : puzzle.cells) e.givens += cell != 0;
        return e;
    };
    std::string two_solutions;
    for (int i = 0; i < 21; i++) two_solutions += line_of(entry(100 + static_cast<uint64_t>(i), many, 2));
    best_entry miscounted = entry(50, one, 1);
    miscounted.givens = 3;
    const std::string p = generator_program;
    const std::string each_two =
        "each has a puzzle with two or more solutions (--unique takes one-solution puzzles only)";
    struct fold_case {
        std::string text;
        bool unique;
        journal_read_status status;
        const char *ending;
        std::string want;  // PATH stands for the file's path
    };
    const fold_case cases[] = {
        {two_solutions, true, journal_read_status::empty, "; starting fresh",
         p + ": warning: PATH: 21 entries skipped (lines 1, 2, 3, 4, 5, ...): " + each_two + "; starting fresh\n"},
        {two_solutions, false, journal_read_status::found, nullptr, ""},
        {"x\n" + two_solutions.substr(0, line_of(entry(100, many, 2)).size() * 2) + "\n{}\n" + line_of(miscounted) +
             "y\n",
         true, journal_read_status::empty, nullptr,
         p + ": warning: PATH: 3 lines skipped (lines 1, 5, 7): each is not a complete journal entry\n" + p +
             ": warning: PATH: 1 entry skipped (line 6): it has a givens count that is not its puzzle's\n" + p +
             ": warning: PATH: 2 entries skipped (lines 2, 3): " + each_two + "\n"},
        {line_of(entry(7, one, 1)) + "{\"complexity\":9,\"puz", true, journal_read_status::found, nullptr,
         ""},  // a torn last line: journal_open shows it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + (c.unique ? " (unique)" : ""));
        scratch_file file;
        put_text(file.path, c.text);
        best_entry best{};
        int skipped = 0;
        journal_skips skips{};
        EXPECT_EQ(journal_read_best(file.path, &best, &skipped, c.unique, &skips), c.status);
        std::string want = c.want;
        for (size_t at; (at = want.find("PATH")) != std::string::npos;) want.replace(at, 4, file.path);
        EXPECT_EQ(report(file.path, skips, c.ending), want);
        long counted = skips.unparsed.count + skips.torn;
        for (const auto &group : skips.faults) counted += group.count;
        EXPECT_EQ(counted, skipped);
    }
}

}  // namespace

namespace {

best_entry scored(uint64_t complexity, uint64_t score, uint32_t k, uint64_t seed) {
    best_entry entry = sample(complexity);
    entry.score = score;
    entry.score_isomorphs = k;
    entry.score_seed = seed;
    return entry;
}

// A line of the median objective: the score's members beside the
// complexity, read back as written; lines that name half of them, or a
// score without the median, are refused.
TEST(journal, a_median_line_carries_its_score_and_reads_back) {
    std::string line = line_of(scored(49281360, 2680345, 64, 1));
    EXPECT_NE(line.find("\"complexity\":49281360,\"objective\":\"median\",\"score\":2680345,\"score_isomorphs\":64,"
                        "\"score_seed\":1,\"solutions\":1,"),
              std::string::npos)
        << line;
    best_entry read{};
    ASSERT_TRUE(journal_parse_line(line.data(), line.size() - 1, &read));
    EXPECT_EQ(read.score, 2680345u);
    EXPECT_EQ(read.score_isomorphs, 64u);
    EXPECT_EQ(read.score_seed, 1u);
    EXPECT_EQ(best_figure(read), 2680345u);
    EXPECT_EQ(line_of(sample(5)).find("score"), std::string::npos) << "no score under the own objective";

    std::string head = "{\"complexity\":9,";
    std::string tail = "\"puzzle\":\"" + line.substr(line.find("\"puzzle\":\"") + 10, 81) + "\",\"solution\":\"" +
                       line.substr(line.find("\"solution\":\"") + 12, 81) + "\"}";
    struct member_case {
        const char *members;
        bool accepted;
    };
    const member_case cases[] = {
        {"", true},
        {"\"objective\":\"own\",", true},
        {"\"objective\":\"median\",\"score\":5,\"score_isomorphs\":3,\"score_seed\":0,", true},
        {"\"objective\":\"median\",\"score\":5,\"score_isomorphs\":3,", false},   // no seed
        {"\"objective\":\"median\",\"score_isomorphs\":3,\"score_seed\":2,", false},  // no score
        {"\"objective\":\"median\",\"score\":5,\"score_isomorphs\":0,\"score_seed\":2,", false},
        {"\"score\":5,\"score_isomorphs\":3,\"score_seed\":2,", false},  // a score without the median
        {"\"objective\":\"own\",\"score\":5,", false},
        {"\"objective\":\"best\",", false},
        {"\"objective\":true,", false},
        {"\"objective\":\"median\",\"score\":\"5\",\"score_isomorphs\":3,\"score_seed\":2,", false},
    };
    for (const member_case &c : cases) {
        std::string text = head + c.members + tail;
        SCOPED_TRACE(text);
        best_entry entry{};
        EXPECT_EQ(journal_parse_line(text.data(), text.size(), &entry), c.accepted);
    }
}

// A resume ranks by the score under the same K and one seed, and refuses a
// journal ranked otherwise.
TEST(journal, a_resume_ranks_by_the_score_and_refuses_other_scorings) {
    struct resume_case {
        std::vector<best_entry> lines;
        uint32_t k;
        journal_read_status want;
        uint64_t best_figure;
    };
    const resume_case cases[] = {
        {{scored(900, 10, 16, 3), scored(100, 30, 16, 3), scored(5000, 20, 16, 3)}, 16, journal_read_status::found, 30},
        {{sample(900), sample(5000)}, 0, journal_read_status::found, 5000},
        {{scored(900, 10, 16, 3)}, 0, journal_read_status::scored_differently, 10},
        {{sample(900)}, 16, journal_read_status::scored_differently, 900},
        {{scored(900, 10, 16, 3)}, 8, journal_read_status::scored_differently, 10},
        {{scored(900, 10, 16, 3), scored(900, 40, 16, 4)}, 16, journal_read_status::scored_differently, 40},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        scratch_file file;
        std::string text;
        for (const best_entry &e : cases[i].lines) text += line_of(e);
        put_text(file.path, text);
        best_entry best{};
        int skipped = 0;
        EXPECT_EQ(journal_read_best(file.path, &best, &skipped, false, nullptr, cases[i].k), cases[i].want);
        EXPECT_EQ(best_figure(best), cases[i].best_figure);
        EXPECT_EQ(skipped, 0);
    }
}

}  // namespace
