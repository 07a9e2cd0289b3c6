// The status texts built straight from prepared records, without a socket:
// the page, the statistics document and the bounded formatter.

#include "generator/web/status_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "generator/engine/grid.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"

namespace {

// A grid whose cells count up 0..9 from offset, so that two differ.
grid counting(int offset) {
    grid g{};
    for (int i = 0; i < 81; i++) g.cells[i] = (i + offset) % 10;
    return g;
}

// A worker's counters: complexity, attempts, live steps, steps of the
// completed attempts, givens.
void set_counters(thread_data &record, uint64_t complexity, int32_t solved, uint64_t steps, uint64_t steps_total,
                  int32_t givens) {
    record.complexity = complexity;
    record.solved_count = solved;
    record.steps = steps;
    record.steps_total = steps_total;
    record.result_initial_count = givens;
}

// Two workers and a winner; every start lies ahead of the clock, so every
// duration shows as 0ns and the texts are fixed.
struct prepared {
    thread_data workers[2];
    run_statistics statistics{};

    prepared() {
        uint64_t ahead = nsecs() + 1000000000000ull;
        for (int i = 0; i < 2; i++) {
            thread_data_init(&workers[i], i, 800);
            workers[i].start = ahead;
        }
        set_counters(workers[0], 500, 3, 1000, 1233567, 17);
        set_counters(workers[1], (uint64_t{1} << 32) + 5, 7, 0, 5000000000, 30);  // shown in full
        statistics = run_statistics{.workers = workers,
                                    .worker_count = 2,
                                    .port = 0,
                                    .best = {.puzzle = counting(3), .solution = counting(4), .duration_ns = 1500},
                                    .start = "2024-05-01 12:00:00"};
    }
};

std::string grid_text(const grid &g) { return grid_to_string(g); }

// The grid text as a JSON string carries it: each line end as backslash, n.
std::string escaped(const grid &g) {
    std::string out;
    for (char c : grid_text(g)) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

TEST(status_render, the_page_holds_the_worker_lines_totals_and_the_winner) {
    prepared p;
    status_buffers_guard buffers;
    size_t length = 0;
    std::string page = status_page_text(&p.statistics, &length);
    EXPECT_EQ(length, page.size());
    // Steps per puzzle: (1.234.567 + 5.000.000.000) / (10 + 2).
    EXPECT_EQ(page,
              "<html><meta http-equiv=\"refresh\" content=\"5\"><head><body "
              "style=\"background-color:black;color:white;\"><pre>"
              "id:0\tcomplexity: 500\t total solved: 3 \tsteps total: 1.234.567\tsteps current: 1.000\tinitc: 17\t"
              "time: 0ns\n"
              "id:1\tcomplexity: 4294967301\t total solved: 7 \tsteps total: 5.000.000.000\tsteps current: 0\t"
              "initc: 30\ttime: 0ns\n"
              "Started: 2024-05-01 12:00:00\n\nSteps total: 5.001.234.567\nSolved total: 10\nSteps per puzzle: "
              "416.769.547\nLongest running: 0ns\nGeneration time hardest puzzle: 1.50µs\n\nHardest puzzle:\n" +
                  grid_text(counting(3)) + "\nSolution:\n" + grid_text(counting(4)) + "\n</pre></body></html>");
}

TEST(status_render, the_statistics_document_is_the_object_builders_text) {
    prepared p;
    status_buffers_guard buffers;
    char *text = statistics_to_json(&p.statistics);
    yjson_t *json = statistics_to_json_object(&p.statistics, yjson());
    EXPECT_STREQ(text, json->content);
    yjson_free(json);
    std::string document = text;
    yfree(text);
    EXPECT_EQ(document, "{\"start\":\"2024-05-01 12:00:00\",\"steps_total\":\"5.001.234.567\",\"solved_total\":\"10\","
                        "\"steps_per_puzzle\":\"416.769.547\",\"longest_running\":\"0ns\",\"time_winner\":\"1.50µs\","
                        "\"puzzle_winner\":\"" +
                            escaped(counting(3)) + "\",\"solution_winner\":\"" + escaped(counting(4)) + "\"}");

    // Nothing solved yet: zero totals and the empty winner grids.
    run_statistics fresh{};
    strcpy(fresh.start, "x");
    text = statistics_to_json(&fresh);
    EXPECT_EQ(std::string(text),
              "{\"start\":\"x\",\"steps_total\":\"0\",\"solved_total\":\"0\",\"steps_per_puzzle\":\"0\","
              "\"longest_running\":\"0ns\",\"time_winner\":\"0ns\",\"puzzle_winner\":\"" +
                  escaped(grid{}) + "\",\"solution_winner\":\"" + escaped(grid{}) + "\"}");
    yfree(text);
}

TEST(status_render, the_formatter_cuts_at_the_buffer_and_says_how_much_it_wrote) {
    struct format_case {
        size_t size;
        const char *want;
    };
    const format_case cases[] = {{1, ""}, {2, "a"}, {8, "abcdefg"}, {11, "abcdefghij"}, {64, "abcdefghij"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[80];  // larger than every size, so the byte after it can be read
        memset(buffer, 'x', sizeof buffer);
        size_t length = status_format(buffer, c.size, "%s%s", "abcde", "fghij");
        EXPECT_STREQ(buffer, c.want);
        EXPECT_EQ(length, strlen(c.want));
        EXPECT_EQ(buffer[c.size], 'x');  // nothing written past the size
    }
}

TEST(status_render, the_buffer_guard_lets_one_builder_in_at_a_time) {
    std::atomic<bool> entered{false};
    std::thread other;
    {
        status_buffers_guard held;
        other = std::thread([&entered] {
            status_buffers_guard buffers;
            entered = true;
        });
        for (int i = 0; i < 20 && !entered; i++) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(entered);
    }
    other.join();
    EXPECT_TRUE(entered);
}

}  // namespace
