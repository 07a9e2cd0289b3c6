// The memo evaluator against the walk: the same step count, result and grid
// on a table of grids (seeded grids, hard grids with and without a solution,
// conflicting and out-of-range givens, the solver's own reference cases),
// under several table settings (lookups from the first step and at every
// cell, a table of one bucket); budgets and giving up; the live counters
// never going down; the table's memory bound; no allocation while solving.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "generator/engine/memo.h"
#include "generator/engine/grid.h"
#include "tests/support/grids.h"
#include "ylib/core/ymalloc.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MEMO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define MEMO_SANITIZED 1
#endif
#endif
#ifdef MEMO_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

namespace {

using ytest::digits_of;
using ytest::from_digits;

// Table settings under test: the default; lookups from the first step at
// every cell, storing every failure, reviewed rarely (most lookups); the same
// in a table of a single bucket (constant replacement).
struct named_settings {
    const char *name;
    memo_settings settings;
};
std::vector<named_settings> all_settings() {
    memo_settings eager;
    eager.walk_first = 0;
    eager.store_min = 1;
    eager.every_cell = true;
    eager.trial_lookups = 1u << 30;
    memo_settings rows = eager;
    rows.every_cell = false;
    memo_settings tiny = eager;
    tiny.max_bytes = 128;
    return {{"default", memo_settings{}}, {"eager", eager}, {"rows", rows}, {"tiny", tiny}};
}

// Solves copies of puzzle with ysolve_limited and memo_solve_limited, both
// with the budget and the counters starting at start: when the walk
// completes within the budget, the memo must give the same count, result
// and grid, and walk no more steps than it counted. Returns false when the
// walk gave up.
bool same_as_walk(memo_table &table, const grid &puzzle, uint64_t budget, uint64_t start = 0) {
    grid walked_grid = puzzle, memo_grid = puzzle;
    std::atomic<uint64_t> walk_steps{start}, memo_steps{start}, walked{start};
    bool walk_gave_up = false, memo_gave_up = false;
    uint64_t want = ysolve_limited(walked_grid, &walk_steps, budget, &walk_gave_up);
    if (walk_gave_up) return false;
    uint64_t got = memo_solve_limited(table, memo_grid, &memo_steps, budget, &memo_gave_up, &walked);
    EXPECT_FALSE(memo_gave_up) << digits_of(puzzle);
    EXPECT_EQ(got, want) << digits_of(puzzle);
    EXPECT_EQ(memo_steps.load(), walk_steps.load()) << digits_of(puzzle);
    EXPECT_EQ(digits_of(memo_grid), digits_of(walked_grid));
    EXPECT_LE(walked.load(), memo_steps.load());
    return true;
}

grid worker_grid(unsigned seed) {
    srand(seed);
    grid g{};
    (void)grid_set_random_free_cells(g, rand_int(1, 30));
    return g;
}

class memo_exact : public testing::TestWithParam<int> {};

TEST_P(memo_exact, seeded_grids) {
    named_settings s = all_settings()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(s.name);
    memo_table *table = memo_create(s.settings);
    int compared = 0;
    uint64_t budget = sanitized || s.settings.every_cell ? 300000 : 3000000;
    for (unsigned seed = 1; seed <= (sanitized ? 150u : 600u); seed++) {
        if (same_as_walk(*table, worker_grid(seed), budget, seed % 4 == 0 ? 1ull << 40 : 0)) compared++;
        if (HasFailure()) FAIL() << "seed " << seed;
    }
    EXPECT_GT(compared, sanitized ? 100 : 350);
    memo_destroy(table);
}

TEST_P(memo_exact, conflicting_and_out_of_range_givens) {
    named_settings s = all_settings()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(s.name);
    memo_table *table = memo_create(s.settings);
    srand(77);
    int compared = 0;
    for (int round = 0; round < (sanitized ? 200 : 600); round++) {
        grid puzzle{};
        int givens = rand() % 30 + 1;
        for (int i = 0; i < givens; i++) {
            int cell = rand() % 81;
            int value = rand() % 9 + 1;
            if (round % 5 == 0 && i % 7 == 0) value = rand() % 30 - 15;
            puzzle.cells[cell] = value;
        }
        if (same_as_walk(*table, puzzle, 200000)) compared++;
        if (HasFailure()) FAIL() << "round " << round;
    }
    EXPECT_GT(compared, sanitized ? 60 : 200);
    grid dup = from_digits("123456789456789123789123456214365897365897214897214365531642978642978531978531642");
    dup.cells[0] = 2;
    EXPECT_TRUE(same_as_walk(*table, dup, 10));
    dup.cells[4] = 0;
    EXPECT_TRUE(same_as_walk(*table, dup, 10));
    memo_destroy(table);
}

// The solver's reference cases and hard grids of the benchmark's fixture,
// 10^5 to 10^7 steps, with and without a solution.
constexpr const char *hard_puzzles[] = {
    "900630000000000000074000000000003000015007000000105006000790003800020107200050004",
    "900052000007000010010000400700000000000300009201079050860000000000507000090400003",
    "308060000000000800560000070000036001000020000400001280000410000090000027130070000",
    "400000090087000000209060000000030600000000821030000000000206900800000050006500040",
    "000004900000000000800100006010060000700000000600000243000000004005200009004000007",
    "000070006002100000000050300000792000000010083000000000000000800450306000300800000",
    "000800090300070010000000030080050001040000000000006800900000003760000000000040000",
};

TEST_P(memo_exact, hard_grids) {
    named_settings s = all_settings()[static_cast<size_t>(GetParam())];
    SCOPED_TRACE(s.name);
    memo_table *table = memo_create(s.settings);
    // Lookups at every cell from the first step are slow: those settings
    // take the smaller grids.
    bool slow = s.settings.every_cell;
    size_t count = sanitized ? 1 : slow ? 4 : std::size(hard_puzzles);
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE(hard_puzzles[i]);
        EXPECT_TRUE(same_as_walk(*table, from_digits(hard_puzzles[i]), UINT64_MAX));
    }
    // Small and full grids.
    EXPECT_TRUE(same_as_walk(*table, grid{}, UINT64_MAX));
    for (int v = 1; v <= 9; v++)
        for (int cell : {0, 40, 80}) {
            grid g{};
            g.cells[cell] = v;
            EXPECT_TRUE(same_as_walk(*table, g, UINT64_MAX));
        }
    EXPECT_TRUE(same_as_walk(*table, from_digits(hard_puzzles[0]), UINT64_MAX, UINT64_MAX - (1ull << 30)));
    memo_destroy(table);
}

INSTANTIATE_TEST_SUITE_P(settings, memo_exact, testing::Range(0, 4), [](const testing::TestParamInfo<int> &param) {
    return std::string(all_settings()[static_cast<size_t>(param.param)].name);
});

TEST(memo, the_looked_up_part_grows_with_the_table) {
    // On a grid of ten million steps most of the count is looked up, and
    // the walked steps stay below the counted ones.
    memo_settings settings;
    settings.walk_first = 0;
    memo_table *table = memo_create(settings);
    grid g = from_digits(hard_puzzles[sanitized ? 0 : 6]);
    std::atomic<uint64_t> steps{0}, walked{0};
    (void)memo_solve(*table, g, &steps, &walked);
    EXPECT_GT(table->hits, 0u);
    EXPECT_LT(walked.load(), steps.load());
    memo_destroy(table);
}

TEST(memo, budgets_and_giving_up) {
    // Budgets below the count: the memo gives up within a publishing
    // interval (and one counted call) of the budget, with the grid
    // untouched and result 0; a budget at the count completes exactly.
    memo_settings eager;
    eager.walk_first = 0;
    eager.store_min = 1;
    memo_table *table = memo_create(eager);
    for (const char *p : {hard_puzzles[0], hard_puzzles[1], hard_puzzles[3]}) {
        SCOPED_TRACE(p);
        grid puzzle = from_digits(p);
        grid w = puzzle;
        std::atomic<uint64_t> total{0};
        uint64_t want = ysolve(w, &total);
        for (uint64_t budget : {uint64_t{0}, uint64_t{1}, uint64_t{5000}, total.load() / 3, total.load() - 5000}) {
            grid g = puzzle;
            std::atomic<uint64_t> steps{100};
            bool gave_up = false;
            EXPECT_EQ(memo_solve_limited(*table, g, &steps, budget, &gave_up, nullptr), 0u);
            EXPECT_TRUE(gave_up) << budget;
            EXPECT_GT(steps.load() - 100, budget);
            EXPECT_LE(steps.load() - 100, budget + ysolve_publish_interval + 10);
            EXPECT_EQ(digits_of(g), digits_of(puzzle));
        }
        grid g = puzzle;
        std::atomic<uint64_t> steps{0};
        bool gave_up = true;
        EXPECT_EQ(memo_solve_limited(*table, g, &steps, total.load(), &gave_up, nullptr), want);
        EXPECT_FALSE(gave_up);
        EXPECT_EQ(steps.load(), total.load());
        EXPECT_EQ(digits_of(g), digits_of(w));
    }
    memo_destroy(table);
}

TEST(memo, counters_never_go_down) {
    // A watcher reads both counters during solves: they never fall, and end
    // at the exact count (steps) and at most that (walked). A loaded machine
    // may starve the watcher for a whole solve, so a few rounds are allowed.
    memo_settings settings;
    settings.walk_first = 0;
    memo_table *table = memo_create(settings);
    const grid puzzle = from_digits(hard_puzzles[sanitized ? 0 : 4]);
    grid w = puzzle;
    std::atomic<uint64_t> total{0};
    (void)ysolve(w, &total);
    bool seen_between = false;
    for (int round = 0; round < 50 && !seen_between; round++) {
        std::atomic<uint64_t> steps{1000}, walked{500};
        std::atomic<bool> running{true};
        uint64_t last = 0, last_walked = 0, between = 0;
        bool fell = false;
        std::thread watcher([&] {
            while (running.load(std::memory_order_acquire)) {
                uint64_t now = steps.load(std::memory_order_relaxed);
                uint64_t now_walked = walked.load(std::memory_order_relaxed);
                fell |= now < last || now_walked < last_walked;
                last = now;
                last_walked = now_walked;
                if (now > 1000 && now < 1000 + total.load()) between++;
            }
        });
        grid g = puzzle;
        (void)memo_solve(*table, g, &steps, &walked);
        running.store(false, std::memory_order_release);
        watcher.join();
        EXPECT_EQ(steps.load(), 1000 + total.load());
        EXPECT_LE(walked.load(), 500 + total.load());
        EXPECT_FALSE(fell);
        seen_between = between > 0;
    }
    EXPECT_TRUE(seen_between);
    memo_destroy(table);
}

TEST(memo, memory_stays_within_the_bound) {
    // Bounds from one bucket to 1 MiB: the solves stay exact, the table
    // touches no more than its bound, and it is taken once, at memo_create.
    for (uint64_t bound : {uint64_t{128}, uint64_t{4096}, uint64_t{100000}, uint64_t{1} << 20}) {
        SCOPED_TRACE(bound);
        memo_settings settings;
        settings.max_bytes = bound;
        settings.walk_first = 0;
        settings.store_min = 1;
        memo_table *table = memo_create(settings);
        int64_t allocations = ymalloc_alloc_count.load();
        for (const char *p : hard_puzzles) {
            if (sanitized && p != hard_puzzles[0]) break;
            EXPECT_TRUE(same_as_walk(*table, from_digits(p), UINT64_MAX)) << p;
        }
        EXPECT_LE(memo_bytes_touched(*table), bound);
        EXPECT_GT(memo_bytes_touched(*table), 0u);
        EXPECT_EQ(ymalloc_alloc_count.load(), allocations);
        memo_destroy(table);
    }
    // The default: all workers' tables together within a quarter of the
    // machine's memory, at most 256 MiB each.
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    uint64_t machine = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page);
    for (int32_t workers : {1, 4, 59, 1000}) {
        EXPECT_LE(memo_default_bytes(workers) * static_cast<uint64_t>(workers), machine / 4);
        EXPECT_LE(memo_default_bytes(workers), uint64_t{256} << 20);
    }
}

// An allocation that fails above a size, as a machine short of memory does.
std::atomic<uint64_t> allocation_limit{0};
std::atomic<int> allocation_calls{0};
void *limited_calloc(uint64_t count, uint64_t size) {
    allocation_calls.fetch_add(1);
    if (count * size > allocation_limit.load()) return nullptr;
    return ytry_calloc(count, size);
}

// A bound the machine cannot give is halved until a table is had, down to
// memo_min_bytes; below that there is none, and every request is made
// once: nothing retries.
TEST(memo, a_bound_that_cannot_be_had_is_halved_or_none) {
    constexpr uint64_t mib = uint64_t{1} << 20;
    struct fallback_case {
        uint64_t bound, limit;  // limit: the largest request that succeeds
        uint64_t want;          // the table's bytes; 0: no table
        int calls;
    };
    constexpr uint64_t align = 2 * mib;  // a table of several huge pages asks for one more
    constexpr fallback_case cases[] = {
        {64 * mib, UINT64_MAX, 64 * mib, 1},
        {64 * mib, 8 * mib + align, 8 * mib, 4},  // 64, 32, 16, then 8 MiB
        {64 * mib, 8 * mib, 4 * mib, 5},          // 8 MiB and its alignment do not fit
        {64 * mib, 2 * mib, 1 * mib, 7},          // the floor, with its small alignment
        {64 * mib, mib / 2, 0, 7},                // not even the floor
        {64 * mib, 0, 0, 7},
        {4096, 0, 0, 1},  // a bound below the floor is its own floor
        {4096, 4096 + 128, 4096, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bound << " bytes, limit " << c.limit);
        memo_settings settings;
        settings.max_bytes = c.bound;
        settings.allocate = limited_calloc;
        allocation_limit = c.limit;
        allocation_calls = 0;
        int64_t in_use = ymalloc_count.load();
        memo_table *table = memo_create(settings);
        EXPECT_EQ(allocation_calls.load(), c.calls);
        if (c.want == 0) {
            EXPECT_EQ(table, nullptr);
            EXPECT_EQ(ymalloc_count.load(), in_use);  // nothing kept, nothing counted
            continue;
        }
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->settings.max_bytes, c.want);
        EXPECT_EQ(table->max_buckets * 128, c.want);
        EXPECT_TRUE(same_as_walk(*table, from_digits(hard_puzzles[0]), UINT64_MAX));
        memo_destroy(table);
        EXPECT_EQ(ymalloc_count.load(), in_use);
    }
    EXPECT_EQ(memo_table_bytes(64 * mib), 64 * mib);
    EXPECT_EQ(memo_table_bytes(64 * mib - 1), 32 * mib);
    EXPECT_EQ(memo_table_bytes(0), 128u);
    EXPECT_EQ(memo_table_bytes(UINT64_MAX), uint64_t{1} << 63);
}

// A bound beyond the address space, asked of the real allocator: a smaller
// table at once, never a retry. (The sanitizers' allocators end the
// process on such a request instead of failing it.)
TEST(memo, a_bound_beyond_the_address_space_gives_a_smaller_table) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' allocators abort on requests beyond their maximum";
    memo_settings settings;
    settings.max_bytes = uint64_t{1} << 62;
    int64_t in_use = ymalloc_count.load();
    memo_table *table = memo_create(settings);
    if (table != nullptr) {
        EXPECT_LT(table->settings.max_bytes, settings.max_bytes);
        EXPECT_TRUE(same_as_walk(*table, from_digits(hard_puzzles[0]), UINT64_MAX));
    }
    memo_destroy(table);
    EXPECT_EQ(ymalloc_count.load(), in_use);
}

}  // namespace
