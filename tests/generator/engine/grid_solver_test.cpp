// The engine's solver against the plain reference solver: the same step
// count, the same result and the same grid, on seeded random grids, grids
// with conflicting or out-of-range givens and hard grids; plus the live
// step counter and the absence of allocation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "generator/engine/grid.h"
#include "tests/generator/engine/solver_oracle.h"
#include "tests/support/grids.h"
#include "ylib/core/ymalloc.h"

// Sanitized builds run the solvers about ten times slower: they take the
// smaller part of the hard grids below.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define GRID_SOLVER_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define GRID_SOLVER_SANITIZED 1
#endif
#endif
#ifdef GRID_SOLVER_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

namespace {

using ytest::digits_of;
using ytest::from_digits;

enum class outcome { agreed, skipped };

// Solves a copy of puzzle with both solvers, the engine's first with a
// limit of `limit` steps. When the engine finishes, the reference solver
// must give the same count, result and grid; when the engine gives up, the
// reference solver must not finish within the limit either (checked when
// check_skipped is set, since that costs `limit` slow steps).
outcome cross_check(const grid &puzzle, uint64_t limit, bool check_skipped, uint64_t start = 0) {
    grid fast = puzzle;
    std::atomic<uint64_t> steps{start};
    bool gave_up = false;
    uint64_t result = ysolve_limited(fast, &steps, limit, &gave_up);
    grid slow = puzzle;
    oracle::run run;
    if (gave_up) {
        EXPECT_EQ(result, 0u);
        EXPECT_GT(steps.load() - start, limit);
        EXPECT_EQ(digits_of(fast), digits_of(puzzle));
        if (check_skipped) {
            run.limit = limit;
            EXPECT_EQ(oracle::solve(slow, run), 0u);
            EXPECT_TRUE(run.aborted) << digits_of(puzzle);
            EXPECT_EQ(digits_of(slow), digits_of(puzzle));
        }
        return outcome::skipped;
    }
    run.steps = start;
    run.limit = steps.load() + 1;  // a disagreement cannot run away
    uint64_t want = oracle::solve(slow, run);
    EXPECT_FALSE(run.aborted) << digits_of(puzzle);
    EXPECT_EQ(steps.load(), run.steps) << digits_of(puzzle);
    EXPECT_EQ(result, want) << digits_of(puzzle);
    EXPECT_EQ(digits_of(fast), digits_of(slow));
    return outcome::agreed;
}

// Seeded like the generator's worker: 1 to 30 givens from rand().
grid worker_grid(unsigned seed) {
    srand(seed);
    grid g{};
    int32_t count = rand_int(1, 30);
    EXPECT_EQ(grid_set_random_free_cells(g, count), count);
    return g;
}

constexpr uint64_t random_limit = 20000;

// Eight shards of 1,250 grids that the reference solver finishes within the
// limit: 10,000 in all.
class random_grids : public testing::TestWithParam<unsigned> {};

TEST_P(random_grids, agree_with_the_reference) {
    const unsigned first = GetParam() * 100000 + 1;
    int agreed = 0, skipped = 0;
    for (unsigned seed = first; agreed < 1250; seed++) {
        grid puzzle = worker_grid(seed);
        // The skipped ones are confirmed with the reference solver for the
        // first few of each shard only: each costs the whole limit.
        outcome o = cross_check(puzzle, random_limit, skipped < 12);
        (o == outcome::agreed ? agreed : skipped)++;
        if (testing::Test::HasFailure()) FAIL() << "seed " << seed;
    }
    EXPECT_EQ(agreed, 1250);
    RecordProperty("skipped", skipped);
}

INSTANTIATE_TEST_SUITE_P(shards, random_grids, testing::Range(0u, 8u));

TEST(grid_solver, conflicting_and_out_of_range_givens) {
    // Digits dropped anywhere without the legality rule, and now and then a
    // content outside 0..9 (a filled cell that conflicts with nothing).
    srand(2024);
    int agreed = 0;
    for (int round = 0; agreed < 1000; round++) {
        grid puzzle{};
        int givens = rand() % 30 + 1;
        for (int i = 0; i < givens; i++) {
            int cell = rand() % 81;
            int value = rand() % 9 + 1;
            if (round % 5 == 0 && i % 7 == 0) value = rand() % 30 - 15;
            puzzle.cells[cell] = value;
        }
        if (cross_check(puzzle, 1000, round < 20, round % 3 == 0 ? (1ull << 32) - 777 : 0) == outcome::agreed)
            agreed++;
        if (testing::Test::HasFailure()) FAIL() << "round " << round;
    }

    // Hand-made conflicts: two 5s in a row with everything else empty; a
    // complete grid with a duplicate; a single empty cell whose units hold
    // duplicates.
    grid twice{};
    twice.cells[0] = twice.cells[1] = 5;
    cross_check(twice, 200000, false);
    grid dup = from_digits("123456789456789123789123456214365897365897214897214365531642978642978531978531642");
    dup.cells[0] = 2;
    EXPECT_EQ(cross_check(dup, 10, true), outcome::agreed);
    dup.cells[4] = 0;
    EXPECT_EQ(cross_check(dup, 10, true), outcome::agreed);
}

TEST(grid_solver, worked_example_and_small_grids) {
    EXPECT_EQ(cross_check(grid{}, 1000, true), outcome::agreed);
    for (int v = 1; v <= 9; v++) {
        for (int cell : {0, 40, 80}) {
            grid g{};
            g.cells[cell] = v;
            EXPECT_EQ(cross_check(g, 100000, false), outcome::agreed);
        }
    }
}

// Hard grids the reference solver finishes within a few seconds, checked live.
TEST(grid_solver, hard_grids_live) {
    constexpr const char *puzzles[] = {
        // 1,018,686 steps, solvable
        "900630000000000000074000000000003000015007000000105006000790003800020107200050004",
        // 1,068,902 steps, no solution
        "900052000007000010010000400700000000000300009201079050860000000000507000090400003",
        // 2,102,127 steps, solvable
        "308060000000000800560000070000036001000020000400001280000410000090000027130070000",
    };
    for (const char *p : puzzles) {
        if (sanitized && p != puzzles[0]) break;
        SCOPED_TRACE(p);
        EXPECT_EQ(cross_check(from_digits(p), 10000000, false), outcome::agreed);
    }
}

// Harder grids, 10^7 to 10^8 steps, against counts and solutions the
// reference solver produced (the disabled test below recomputes them).
struct golden_case {
    const char *puzzle;
    uint64_t steps;
    uint64_t result;  // 0: no solution, the grid stays the puzzle
    const char *solution;
};
// clang-format off
constexpr golden_case golden[] = {
    {"400000090087000000209060000000030600000000821030000000000206900800000050006500040", 8278705, 0,
     nullptr},
    {"000004900000000000800100006010060000700000000600000243000000004005200009004000007", 10279922,
     10279922, "126734958547689132839125476412368795753492681698571243281957364375246819964813527"},
    {"000070006002100000000050300000792000000010083000000000000000800450306000300800000", 10838397, 0,
     nullptr},
    {"000800090300070010000000030080050001040000000000006800900000003760000000000040000", 20236312,
     20236312, "176834592358972416492615738683457921247189365519326847924768153761593284835241679"},
    {"054000000000000000009430000000000010000000040000000659000081003000000000007040500", 42553540,
     42553540, "154967832368152974729438165435679218691825347872314659246581793583796421917243586"},
    {"600070500050000000710600000000000000400010000000000000000003000000009000040802700", 90966824,
     90966824, "624371589358294176719685423137428965485916237296537814972143658861759342543862791"},
};
// clang-format on

TEST(grid_solver, hard_grids_golden) {
    for (const auto &c : golden) {
        if (sanitized && &c - golden >= 2) break;
        SCOPED_TRACE(c.puzzle);
        grid g = from_digits(c.puzzle);
        std::atomic<uint64_t> steps{0};
        EXPECT_EQ(ysolve(g, &steps), c.result);
        EXPECT_EQ(steps.load(), c.steps);
        EXPECT_EQ(digits_of(g), digits_of(from_digits(c.solution ? c.solution : c.puzzle)));
    }
}

// Minutes of the reference solver: run with --gtest_also_run_disabled_tests.
TEST(grid_solver, DISABLED_hard_grids_golden_reference) {
    for (const auto &c : golden) {
        SCOPED_TRACE(c.puzzle);
        grid g = from_digits(c.puzzle);
        oracle::run run;
        EXPECT_EQ(oracle::solve(g, run), c.result);
        EXPECT_EQ(run.steps, c.steps);
        EXPECT_EQ(digits_of(g), digits_of(from_digits(c.solution ? c.solution : c.puzzle)));
    }
}

TEST(grid_solver, counter_grows_while_solving) {
    // Another thread watches the counter during a long solve: it sees values
    // between the start and the end, never falling, and the exact count at
    // the end. A loaded machine may starve the watcher for a whole solve, so
    // a few rounds are allowed.
    const grid puzzle = from_digits(golden[1].puzzle);
    bool seen_between = false;
    for (int round = 0; round < 50 && !seen_between; round++) {
        std::atomic<uint64_t> steps{1000};
        std::atomic<bool> running{true};
        uint64_t last = 0, between = 0;
        bool fell = false;
        std::thread watcher([&] {
            while (running.load(std::memory_order_acquire)) {
                uint64_t now = steps.load(std::memory_order_relaxed);
                fell |= now < last;
                last = now;
                if (now > 1000 && now < 1000 + golden[1].steps) between++;
            }
        });
        grid g = puzzle;
        uint64_t result = ysolve(g, &steps);
        running.store(false, std::memory_order_release);
        watcher.join();
        EXPECT_EQ(result, 1000 + golden[1].steps);
        EXPECT_EQ(steps.load(), 1000 + golden[1].steps);
        EXPECT_FALSE(fell);
        seen_between = between > 0;
    }
    EXPECT_TRUE(seen_between);
}

TEST(grid_solver, solving_allocates_nothing) {
    grid g = from_digits(golden[0].puzzle);
    std::atomic<uint64_t> steps{0};
    int64_t tracked = ymalloc_alloc_count.load();
    EXPECT_EQ(ysolve(g, &steps), 0u);
    grid e{};
    EXPECT_EQ(ysolve(e, &steps), golden[0].steps + 392);
    EXPECT_EQ(ymalloc_alloc_count.load(), tracked);
}

}  // namespace
