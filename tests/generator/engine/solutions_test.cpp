// The solution counter against a plain exhaustive count written here: the
// generator's kind of seeded grids, the edge grids, conflicting and
// out-of-range contents, and 17-given puzzles with exactly one solution.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "generator/engine/grid.h"
#include "generator/engine/solutions.h"
#include "tests/generator/engine/solutions_oracle.h"
#include "tests/support/grids.h"

namespace {

using ytest::digits_of;
using ytest::from_digits;


// The worked example of the counting rule: the grid the solver makes of the empty
// grid, a valid full grid.
constexpr const char *full_grid = "123456789456789123789123456214365897365897214897214365531642978642978531978531642";

// Seeded as the worker seeds them: a count of 1..30, then that many random
// legal givens into an empty grid; one fixed sequence of 10,000 grids, each
// shard taking every eighth.
constexpr int seeded_count = 10000;
constexpr unsigned seeded_shards = 8;

class seeded_grids : public testing::TestWithParam<unsigned> {};

TEST_P(seeded_grids, agree_with_the_reference) {
    srand(20261220);
    int by_result[3] = {0, 0, 0};
    for (int i = 0; i < seeded_count; i++) {
        grid g{};
        (void)grid_set_random_free_cells(g, rand_int(1, 30));
        if (static_cast<unsigned>(i) % seeded_shards != GetParam()) continue;
        grid before = g;
        int got = count_solutions(g, 2);
        ASSERT_EQ(got, brute::solutions(g, 2)) << "grid " << i << ": " << digits_of(g);
        ASSERT_EQ(memcmp(&g, &before, sizeof g), 0);
        ASSERT_EQ(count_solutions(g, 1), got == 0 ? 0 : 1) << digits_of(g);
        by_result[got]++;
    }
    // Both kinds occur in numbers, or the comparison says little.
    EXPECT_GT(by_result[0], seeded_count / seeded_shards / 10);
    EXPECT_GT(by_result[2], seeded_count / seeded_shards / 10);
}

INSTANTIATE_TEST_SUITE_P(shards, seeded_grids, testing::Range(0u, seeded_shards));

TEST(solutions, small_and_edge_grids) {
    grid empty{};
    grid full = from_digits(full_grid);
    grid no_digit_first = {};  // row 0 holds 2..9 after the first cell, 1 below it
    for (int c = 1; c < 9; c++) no_digit_first.cells[c] = c + 1;
    no_digit_first.cells[10] = 1;
    grid swapped = full;  // two digits of row 0 swapped: columns conflict
    std::swap(swapped.cells[0], swapped.cells[1]);
    grid one_hole = full;
    one_hole.cells[40] = 0;
    // 1 and 2 at rows 0 and 3, columns 0 and 1 form a rectangle over two
    // boxes; emptied, they can be filled either way.
    grid rectangle = full;
    for (int cell : {0, 1, 27, 28}) rectangle.cells[cell] = 0;
    grid row_only = {};  // a single full row: many completions
    for (int c = 0; c < 9; c++) row_only.cells[c] = c + 1;

    struct case_t {
        const char *name;
        grid g;
        int limit;
        int want;
    };
    const case_t cases[] = {
        {"empty, limit 2", empty, 2, 2},
        {"empty, limit 1", empty, 1, 1},
        {"empty, limit 7", empty, 7, 7},
        {"empty, limit 0", empty, 0, 0},
        {"empty, limit -5", empty, -5, 0},
        {"full valid", full, 2, 1},
        {"full valid, limit 1", full, 1, 1},
        {"full invalid", swapped, 2, 0},
        {"first empty cell without a digit", no_digit_first, 2, 0},
        {"one hole", one_hole, 2, 1},
        {"rectangle", rectangle, 2, 2},
        {"rectangle, limit 5", rectangle, 5, 2},
        {"one full row, limit 1000", row_only, 1000, 1000},
    };
    for (const case_t &c : cases) {
        EXPECT_EQ(count_solutions(c.g, c.limit), c.want) << c.name;
        EXPECT_EQ(brute::solutions(c.g, c.limit), c.want) << c.name;
    }
}

TEST(solutions, conflicting_and_out_of_range_contents) {
    grid full = from_digits(full_grid);
    struct change {
        int cell;
        int32_t value;
    };
    struct case_t {
        const char *name;
        bool on_full;  // applied to the full grid, else to the empty grid
        std::vector<change> changes;
    };
    const case_t cases[] = {
        {"same digit twice in a row", false, {{0, 5}, {8, 5}}},
        {"same digit twice in a column", false, {{4, 3}, {76, 3}}},
        {"same digit twice in a box", false, {{30, 7}, {50, 7}}},
        {"conflict far from the rest", false, {{0, 1}, {80, 9}, {79, 9}}},
        {"full grid with a repeated digit", true, {{40, 1}}},
        {"10 in an empty grid", false, {{17, 10}}},
        {"-1 in an empty grid", false, {{17, -1}}},
        {"INT_MAX in an empty grid", false, {{0, INT_MAX}}},
        {"INT_MIN in an empty grid", false, {{80, INT_MIN}}},
        {"10 in place of a digit of a full grid", true, {{40, 10}}},
        {"-9 in a full grid", true, {{0, -9}}},
    };
    for (const case_t &c : cases) {
        grid g = c.on_full ? full : grid{};
        for (const change &ch : c.changes) g.cells[ch.cell] = ch.value;
        for (int limit : {1, 2, 3}) {
            EXPECT_EQ(count_solutions(g, limit), 0) << c.name << ", limit " << limit;
            EXPECT_EQ(brute::solutions(g, limit), 0) << c.name;
        }
    }
}

TEST(solutions, known_puzzles_with_one_solution) {
    // Published 17-given puzzles. No puzzle with 16 givens has one solution,
    // so each of them loses its uniqueness with any one given removed.
    const char *seventeen[] = {
        "000000010400000000020000000000050407008000300001090000300400200050100000000806000",
        "000000010400000000020000000000050604008000300001090000300400200050100000000807000",
        "000000012000035000000600070700000300000400800100000000000120000080000040050000600",
        "000000012003600000000007000410020000000500300700000600280000040000300500000000000",
    };
    for (const char *p : seventeen) {
        grid g = from_digits(p);
        int givens = 0;
        for (int32_t cell : g.cells) givens += cell != 0;
        ASSERT_EQ(givens, 17) << p;
        EXPECT_EQ(count_solutions(g, 2), 1) << p;
        EXPECT_EQ(count_solutions(g, 100), 1) << p;
        EXPECT_EQ(brute::solutions(g, 2), 1) << p;
        for (int cell = 0; cell < 81; cell++) {
            if (g.cells[cell] == 0) continue;
            grid fewer = g;
            fewer.cells[cell] = 0;
            EXPECT_EQ(count_solutions(fewer, 2), 2) << p << " without cell " << cell;
            EXPECT_EQ(brute::solutions(fewer, 2), 2) << p << " without cell " << cell;
        }
    }
    // Grids that take the counting solver millions of steps.
    const char *hard[] = {
        "900630000000000000074000000000003000015007000000105006000790003800020107200050004",
        "900052000007000010010000400700000000000300009201079050860000000000507000090400003",
        "308060000000000800560000070000036001000020000400001280000410000090000027130070000",
    };
    for (const char *p : hard) {
        grid g = from_digits(p);
        EXPECT_EQ(count_solutions(g, 5), brute::solutions(g, 5)) << p;
    }
}

TEST(solutions, seeded_grids_that_defeat_singles) {
    // A seeded grid without a solution where no single shows it, too slow
    // for the reference count: digits 1, 2, 4 and 7 are kept out of column 0
    // and row 7 of the bottom-left box, which leaves them three cells. The
    // test checks that reason itself.
    grid dead = from_digits("100000000200000000700008000000001080000000000400050079030000000000002741000000000");
    int cells_for_the_four = 0;
    for (int r = 6; r < 9; r++) {
        for (int c = 0; c < 3; c++) {
            int cell = 9 * r + c;
            bool any = false;
            for (int v : {1, 2, 4, 7}) any = any || (dead.cells[cell] == 0 && brute::legal(dead, cell, v));
            cells_for_the_four += any;
        }
    }
    ASSERT_EQ(cells_for_the_four, 3);
    EXPECT_EQ(count_solutions(dead, 2), 0);
    EXPECT_EQ(count_solutions(dead, 1), 0);
    // Sparse seeded grids with solutions that take the counter longest.
    const char *sparse[] = {
        "000300000000000000000000000000000000503020000000000000000050100000000000020000007",
        "080000300000000000000000005078000000000000030009000000900000800000000000700000000",
        "000000000900000050000000000000000600000000000000000000000000000000000000000910000",
    };
    for (const char *p : sparse) {
        grid g = from_digits(p);
        EXPECT_EQ(count_solutions(g, 2), 2) << p;
        EXPECT_EQ(brute::solutions(g, 2), 2) << p;
    }
}

TEST(solutions, puzzles_with_one_given_changed) {
    // A puzzle with one solution and one given changed to another digit
    // mostly has no solution left, and showing that takes a search with many
    // dead branches below the root, where dead units are found late.
    const char *unique[] = {
        "000000010400000000020000000000050407008000300001090000300400200050100000000806000",
        "800000000003600000070090200050007000000045700000100030001000068008500010090000400",
    };
    for (const char *p : unique) {
        grid base = from_digits(p);
        int by_result[3] = {0, 0, 0};
        for (int cell = 0; cell < 81; cell++) {
            if (base.cells[cell] == 0) continue;
            for (int32_t v = 1; v <= 9; v++) {
                if (v == base.cells[cell]) continue;
                grid g = base;
                g.cells[cell] = v;
                int got = count_solutions(g, 2);
                ASSERT_EQ(got, brute::solutions(g, 2)) << p << ", cell " << cell << " = " << v;
                by_result[got]++;
            }
        }
        EXPECT_GT(by_result[0], 40) << p;
        EXPECT_GT(by_result[2], 40) << p;
    }
}

TEST(solutions, threads_count_at_once) {
    // The counter has no shared state: threads counting the same grids get
    // the same answers as one thread (the ThreadSanitizer build checks for
    // races too).
    std::vector<grid> grids(400);
    srand(77);
    for (grid &g : grids) (void)grid_set_random_free_cells(g, rand_int(1, 30));
    std::vector<int> want;
    for (const grid &g : grids) want.push_back(count_solutions(g, 2));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < grids.size(); i++)
                if (count_solutions(grids[i], 2) != want[i]) mismatches[t]++;
        });
    }
    for (std::thread &th : threads) th.join();
    for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
