// The grid, its legality rule, the candidate order, the solver's edge cases,
// random seeding and the text and console forms.
#include "generator/engine/grid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/generator/engine/solver_oracle.h"
#include "tests/support/grids.h"
#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"

namespace {

using ytest::from_digits;

constexpr const char *solved_empty =
    "123456789456789123789123456214365897365897214897214365531642978642978531978531642";

std::vector<uint32_t> order_of(const grid &g) {
    candidate_order o = ydigitsum(g);
    return {o.values, o.values + 10};
}

TEST(grid_check, legality_cases) {
    struct check_case {
        const char *what;
        int row, col, value;       // the cell with its own content
        int other_row, other_col;  // where a second 5 stands, -1 for none
        int32_t want;
    };
    constexpr check_case cases[] = {
        {"own digit, no other", 4, 4, 5, -1, -1, 1},
        {"same row", 4, 4, 5, 4, 8, 0},
        {"same column", 4, 4, 5, 0, 4, 0},
        {"same box, other row and column", 4, 4, 5, 3, 5, 0},
        {"outside every unit", 4, 4, 5, 0, 0, 1},
        {"box corner to corner", 0, 0, 5, 2, 2, 0},
        {"next box in the row band", 0, 0, 5, 1, 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        grid g{};
        g.cells[9 * c.row + c.col] = c.value;
        if (c.other_row >= 0) g.cells[9 * c.other_row + c.other_col] = 5;
        EXPECT_EQ(ysolve_check(g, c.row, c.col, 5), c.want);
        EXPECT_EQ(yis_safe(g, c.row, c.col, 5), c.want);
    }
}

TEST(grid_check, zero_is_always_legal_and_bad_cells_never) {
    grid g;
    for (int32_t &cell : g.cells) cell = 5;
    for (int r = 0; r < 9; r++)
        for (int c = 0; c < 9; c++) EXPECT_EQ(ysolve_check(g, r, c, 0), 1);
    // A cell outside the grid holds nothing: only 0 may stand there.
    EXPECT_EQ(ysolve_check(g, 9, 0, 5), 0);
    EXPECT_EQ(ysolve_check(g, 0, -1, 1), 0);
    EXPECT_EQ(ysolve_check(g, INT_MIN, INT_MAX, 3), 0);
    EXPECT_EQ(ysolve_check(g, 100, 100, 0), 1);
}

TEST(grid_check, agrees_with_the_plain_neighbour_scan) {
    srand(11);
    for (int round = 0; round < 300; round++) {
        grid g;
        for (int32_t &cell : g.cells) cell = rand() % 12 - 1;  // includes -1, 10
        for (int r = 0; r < 9; r++)
            for (int c = 0; c < 9; c++)
                for (int v = -1; v <= 10; v++) ASSERT_EQ(ysolve_check(g, r, c, v), oracle::check(g, r, c, v));
    }
}

TEST(grid_check, validate_whole_grids) {
    grid g{};
    EXPECT_EQ(yvalidate_grid(g), 1);
    g = from_digits(solved_empty);
    EXPECT_EQ(yvalidate_grid(g), 1);
    std::swap(g.cells[0], g.cells[1]);  // row still fine, columns broken
    EXPECT_EQ(yvalidate_grid(g), 0);
    grid twice{};
    twice.cells[80] = 7;
    twice.cells[8] = 7;
    EXPECT_EQ(yvalidate_grid(twice), 0);
}

TEST(grid_cells, easiest_cell) {
    uint32_t row = 77, col = 77;
    grid full = from_digits(solved_empty);
    EXPECT_FALSE(get_easiest_cell(full, &row, &col));
    EXPECT_EQ(row, 77u);
    EXPECT_EQ(col, 77u);

    grid last = full;
    last.cells[80] = 0;
    EXPECT_TRUE(get_easiest_cell(last, &row, &col));
    EXPECT_EQ(row, 8u);
    EXPECT_EQ(col, 8u);

    grid some = full;
    some.cells[9 * 3 + 4] = 0;
    some.cells[9 * 3 + 8] = 0;
    some.cells[9 * 7 + 0] = 0;
    EXPECT_TRUE(get_easiest_cell(some, &row, &col));
    EXPECT_EQ(row, 3u);
    EXPECT_EQ(col, 4u);

    grid empty{};
    EXPECT_TRUE(get_easiest_cell(empty, &row, &col));
    EXPECT_EQ(row, 0u);
    EXPECT_EQ(col, 0u);
}

TEST(grid_cells, candidate_order) {
    grid empty{};
    EXPECT_EQ(order_of(empty), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

    grid g{};
    g.cells[0] = g.cells[20] = g.cells[40] = 5;
    g.cells[1] = g.cells[30] = g.cells[60] = 2;
    g.cells[70] = 7;
    EXPECT_EQ(order_of(g), (std::vector<uint32_t>{0, 2, 5, 7, 1, 3, 4, 6, 8, 9}));

    // Nine of each digit, no empty cell: 0 falls to the end.
    EXPECT_EQ(order_of(from_digits(solved_empty)), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));

    // Contents outside 0..9 count for nothing.
    grid junk;
    for (int32_t &cell : junk.cells) cell = 10;
    junk.cells[5] = -1;
    junk.cells[6] = 9;
    EXPECT_EQ(order_of(junk), (std::vector<uint32_t>{9, 0, 1, 2, 3, 4, 5, 6, 7, 8}));

    // Random contents: the same order as the stable sort of the ten pairs.
    srand(5);
    for (int round = 0; round < 2000; round++) {
        grid r;
        for (int32_t &cell : r.cells) cell = rand() % (round % 10 + 2);
        uint32_t want[10];
        oracle::digit_order(r, want);
        ASSERT_EQ(order_of(r), std::vector<uint32_t>(want, want + 10));
    }
}

TEST(grid_cells, digit_compare) {
    EXPECT_EQ(ydigitcmp({3, 1}, {5, 2}), 2);
    EXPECT_EQ(ydigitcmp({5, 1}, {3, 2}), -2);
    EXPECT_EQ(ydigitcmp({4, 9}, {4, 0}), 0);
}

TEST(grid_solve, complete_grid_takes_one_step) {
    grid g = from_digits(solved_empty);
    std::atomic<uint64_t> steps{0};
    EXPECT_EQ(ysolve(g, &steps), 1u);
    EXPECT_EQ(steps.load(), 1u);
    grid want = from_digits(solved_empty);
    EXPECT_EQ(memcmp(&g, &want, sizeof g), 0);
    // The result is the counter's value, whatever it held before.
    steps = 100;
    EXPECT_EQ(ysolve(g, &steps), 101u);
    EXPECT_EQ(steps.load(), 101u);
}

TEST(grid_solve, empty_grid_takes_392_steps) {
    grid g{};
    std::atomic<uint64_t> steps{0};
    EXPECT_EQ(ysolve(g, &steps), 392u);
    EXPECT_EQ(steps.load(), 392u);
    grid want = from_digits(solved_empty);
    EXPECT_EQ(memcmp(&g, &want, sizeof g), 0);
}

TEST(grid_solve, dead_first_cell_fails_after_one_step) {
    grid g{};
    for (int c = 1; c < 9; c++) g.cells[c] = c + 1;  // row 0: _ 2 3 4 5 6 7 8 9
    g.cells[9 + 1] = 1;
    grid before = g;
    std::atomic<uint64_t> steps{0};
    EXPECT_EQ(ysolve(g, &steps), 0u);
    EXPECT_EQ(steps.load(), 1u);
    EXPECT_EQ(memcmp(&g, &before, sizeof g), 0);
}

TEST(grid_solve, without_a_counter) {
    grid g{};
    EXPECT_EQ(ysolve(g, nullptr), 392u);
    grid want = from_digits(solved_empty);
    EXPECT_EQ(memcmp(&g, &want, sizeof g), 0);
}

TEST(grid_solve, counts_past_32_bits) {
    // The result is the full 64-bit counter: a solve ending on 2^32 or
    // beyond stays a success with its exact count.
    struct wide_case {
        uint64_t start, want;
    };
    constexpr wide_case cases[] = {
        {(1ull << 32) - 392, 1ull << 32},
        {(1ull << 32) - 10, (1ull << 32) + 382},
        {(5ull << 32) + 7, (5ull << 32) + 7 + 392},
    };
    for (const auto &c : cases) {
        grid g{};
        std::atomic<uint64_t> steps{c.start};
        EXPECT_EQ(ysolve(g, &steps), c.want);
        EXPECT_EQ(steps.load(), c.want);
    }
}

TEST(grid_solve, limited_solve_gives_up_and_restores) {
    // A grid that takes over a million steps.
    grid g = from_digits("900630000000000000074000000000003000015007000000105006000790003800020107200050004");
    grid before = g;
    std::atomic<uint64_t> steps{10};
    bool gave_up = false;
    EXPECT_EQ(ysolve_limited(g, &steps, 20000, &gave_up), 0u);
    EXPECT_TRUE(gave_up);
    EXPECT_GT(steps.load(), 10u + 20000);
    EXPECT_LE(steps.load(), 10u + 20000 + ysolve_publish_interval);
    EXPECT_EQ(memcmp(&g, &before, sizeof g), 0);

    grid e{};
    steps = 0;
    EXPECT_EQ(ysolve_limited(e, &steps, 0, &gave_up), 392u);  // checked every 4096 steps
    EXPECT_FALSE(gave_up);
}

TEST(grid_seed, thirty_givens_on_an_empty_grid) {
    for (unsigned seed : {1u, 2u, 42u, 1234u}) {
        srand(seed);
        grid g{};
        EXPECT_EQ(grid_set_random_free_cells(g, 30), 30);
        int filled = 0;
        for (int32_t cell : g.cells) filled += cell != 0;
        EXPECT_EQ(filled, 30);
        EXPECT_EQ(yvalidate_grid(g), 1);
    }
}

TEST(grid_seed, draws_digit_row_column_in_order) {
    // The engine's seeding takes exactly the draws of the plain loop.
    for (unsigned seed = 1; seed <= 300; seed++) {
        srand(seed);
        int32_t count = rand_int(1, 30);
        grid mine{};
        ASSERT_EQ(grid_set_random_free_cells(mine, count), count);
        int after_mine = rand();

        srand(seed);
        int32_t plain_count = rand() % 30 + 1;
        grid plain{};
        for (int i = 0; i < plain_count; i++) oracle::seed_one(plain);
        int after_plain = rand();

        ASSERT_EQ(count, plain_count);
        ASSERT_EQ(memcmp(&mine, &plain, sizeof mine), 0) << "seed " << seed;
        ASSERT_EQ(after_mine, after_plain) << "seed " << seed;
    }
}

TEST(grid_seed, nothing_to_place_returns_at_once) {
    grid full = from_digits(solved_empty);
    // Every cell filled but (0,0), whose row and column hold all nine digits.
    grid blocked;
    for (int32_t &cell : blocked.cells) cell = 1;
    blocked.cells[0] = 0;
    for (int c = 1; c < 9; c++) blocked.cells[c] = c + 1;

    for (const grid &start : {full, blocked}) {
        srand(99);
        int first = rand();
        srand(99);
        grid g = start;
        EXPECT_FALSE(grid_set_random_free_cell(g));
        EXPECT_EQ(grid_set_random_free_cells(g, 30), 0);
        EXPECT_EQ(memcmp(&g, &start, sizeof g), 0);
        EXPECT_EQ(rand(), first);  // nothing was drawn
    }
}

TEST(grid_seed, stops_when_the_grid_runs_out) {
    // Two cells taken out of a solution admit only their own digits: two
    // placements succeed, the third finds nothing and the count says so.
    grid g = from_digits(solved_empty);
    g.cells[10] = 0;
    g.cells[70] = 0;
    srand(3);
    EXPECT_EQ(grid_set_random_free_cells(g, 5), 2);
    grid want = from_digits(solved_empty);
    EXPECT_EQ(memcmp(&g, &want, sizeof g), 0);

    grid e{};
    EXPECT_EQ(grid_set_random_free_cells(e, 0), 0);
    EXPECT_EQ(grid_set_random_free_cells(e, -4), 0);
    EXPECT_EQ(empty_spot_is_available(e), 1);
    EXPECT_EQ(order_of(e)[0], 0u);
}

TEST(grid_seed, rand_int_ranges) {
    struct range_case {
        int32_t min, max;
    };
    constexpr range_case cases[] = {{1, 30}, {5, 5}, {-10, 10}, {0, 8}, {INT_MIN, INT_MAX}, {INT_MIN, INT_MIN}};
    for (const auto &c : cases) {
        for (unsigned seed : {1u, 7u, 1000u}) {
            srand(seed);
            int64_t r = rand();
            srand(seed);
            int64_t span = static_cast<int64_t>(c.max) - c.min + 1;
            EXPECT_EQ(rand_int(c.min, c.max), c.min + r % span);
        }
    }
    srand(8);
    int first = rand();
    srand(8);
    EXPECT_EQ(rand_int(9, 3), 9);  // no range: min, and nothing drawn
    EXPECT_EQ(rand(), first);
}

TEST(grid_memory, new_copy_reset) {
    ytest::heap_guard before;
    grid *g = grid_new();
    EXPECT_EQ(before.leaked(), 1);
    for (int32_t cell : g->cells) EXPECT_EQ(cell, 0);
    EXPECT_EQ(empty_spot_is_available(*g), 1);

    *g = from_digits(solved_empty);
    EXPECT_EQ(empty_spot_is_available(*g), 0);
    grid *copy = grid_copy(*g);
    EXPECT_NE(copy, g);
    EXPECT_EQ(memcmp(copy, g, sizeof(grid)), 0);
    EXPECT_EQ(before.leaked(), 2);

    copy->cells[80] = 0;
    EXPECT_EQ(empty_spot_is_available(*copy), 1);
    EXPECT_EQ(g->cells[80], 2);
    grid_reset(*g);
    for (int32_t cell : g->cells) EXPECT_EQ(cell, 0);
    yfree(copy);
    yfree(g);
    before.check();
}

TEST(grid_text, plain_text_form) {
    std::string zero_row;
    for (int c = 0; c < 9; c++) zero_row += "0 ";
    zero_row += "\n";
    std::string empty_text;
    for (int r = 0; r < 9; r++) empty_text += zero_row;
    grid e{};
    EXPECT_EQ(std::string(grid_to_string(e)), empty_text);
    EXPECT_EQ(strlen(grid_to_string(e)), 171u);

    grid s = from_digits(solved_empty);
    const char *text = grid_to_string(s);
    EXPECT_EQ(std::string(text, 19), "1 2 3 4 5 6 7 8 9 \n");
    EXPECT_EQ(std::string(text + 152), "9 7 8 5 3 1 6 4 2 \n");
    EXPECT_EQ(grid_to_string(e), text);  // one buffer, overwritten

    // Contents outside 0..9 are written in full; the widest grid still fits.
    grid wide;
    for (int32_t &cell : wide.cells) cell = INT_MIN;
    wide.cells[1] = 10;
    std::string got = grid_to_string(wide);
    EXPECT_EQ(got.substr(0, 26), "-2147483648 10 -2147483648");
    EXPECT_EQ(got.size(), 80u * 12 + 3 + 9);
}

}  // namespace
