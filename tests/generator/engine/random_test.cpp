// The engine's generator: seeding, draws, ranges and shuffles, all
// reproducible from the seed.

#include "generator/engine/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>

namespace {

TEST(puzzle_random, the_same_seed_gives_the_same_draws_and_nearby_seeds_differ) {
    for (uint64_t seed : {uint64_t{0}, uint64_t{1}, uint64_t{2}, uint64_t{9007199254740991}, ~uint64_t{0}}) {
        SCOPED_TRACE(seed);
        puzzle_random a = puzzle_random_seeded(seed), b = puzzle_random_seeded(seed);
        EXPECT_NE(a.state, 0u);
        for (int i = 0; i < 100; i++) ASSERT_EQ(puzzle_random_next(a), puzzle_random_next(b));
    }
    // Seeds one apart start far apart: their first draws differ in many bits.
    puzzle_random one = puzzle_random_seeded(1), two = puzzle_random_seeded(2);
    EXPECT_GE(__builtin_popcountll(puzzle_random_next(one) ^ puzzle_random_next(two)), 16);
}

TEST(puzzle_random, draws_are_pinned_for_a_seed) {
    // A change of the generator changes every seeded run: the first draws of
    // seed 5 are part of what a seed reproduces.
    puzzle_random r = puzzle_random_seeded(5);
    uint64_t first = puzzle_random_next(r);
    puzzle_random again = puzzle_random_seeded(5);
    EXPECT_EQ(puzzle_random_next(again), first);
    // splitmix64 of 5, then one xorshift64* step, computed independently.
    uint64_t z = 5 + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    z ^= z >> 12;
    z ^= z << 25;
    z ^= z >> 27;
    EXPECT_EQ(first, z * 0x2545F4914F6CDD1Dull);
}

TEST(puzzle_random, below_stays_in_range_uses_one_draw_and_none_for_zero) {
    puzzle_random r = puzzle_random_seeded(42);
    for (uint32_t n : {1u, 2u, 3u, 9u, 81u, 1000u, 4294967295u}) {
        SCOPED_TRACE(n);
        for (int i = 0; i < 1000; i++) ASSERT_LT(puzzle_random_below(r, n), n);
    }
    puzzle_random a = puzzle_random_seeded(7), b = puzzle_random_seeded(7);
    EXPECT_EQ(puzzle_random_below(a, 0), 0u);
    EXPECT_EQ(a.state, b.state) << "n == 0 draws nothing";
    (void)puzzle_random_below(a, 9);
    (void)puzzle_random_next(b);
    EXPECT_EQ(a.state, b.state) << "one draw per call";
}

TEST(puzzle_random, below_is_close_to_uniform) {
    // 90 000 draws of 0..8 from a fixed seed: each value within 5 % of its
    // share (the draws are fixed by the seed, so this cannot flicker).
    puzzle_random r = puzzle_random_seeded(2024);
    std::array<int, 9> counts{};
    for (int i = 0; i < 90000; i++) counts[puzzle_random_below(r, 9)]++;
    for (int v = 0; v < 9; v++) {
        SCOPED_TRACE(v);
        EXPECT_NEAR(counts[v], 10000, 500);
    }
}

TEST(puzzle_random, shuffle_permutes_reproducibly_with_n_minus_one_draws) {
    std::array<uint8_t, 9> a{}, b{};
    std::iota(a.begin(), a.end(), uint8_t{1});
    b = a;
    puzzle_random ra = puzzle_random_seeded(3), rb = puzzle_random_seeded(3);
    puzzle_random_shuffle(ra, a.data(), 9);
    puzzle_random_shuffle(rb, b.data(), 9);
    EXPECT_EQ(a, b);
    std::array<uint8_t, 9> sorted = a;
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 9; i++) EXPECT_EQ(sorted[i], i + 1);
    puzzle_random counted = puzzle_random_seeded(3);
    for (int i = 0; i < 8; i++) (void)puzzle_random_next(counted);
    EXPECT_EQ(ra.state, counted.state);
    // Zero or one value: nothing moves and nothing is drawn.
    uint8_t one = 7;
    puzzle_random still = puzzle_random_seeded(3);
    puzzle_random_shuffle(still, &one, 1);
    puzzle_random_shuffle(still, nullptr, 0);
    EXPECT_EQ(one, 7);
    EXPECT_EQ(still.state, puzzle_random_seeded(3).state);
}

TEST(puzzle_random, every_order_of_three_comes_up) {
    puzzle_random r = puzzle_random_seeded(11);
    int seen[6] = {};
    for (int i = 0; i < 6000; i++) {
        uint8_t v[3] = {0, 1, 2};
        puzzle_random_shuffle(r, v, 3);
        seen[v[0] * 2 + (v[1] > v[2] ? 1 : 0)]++;
    }
    for (int k = 0; k < 6; k++) EXPECT_NEAR(seen[k], 1000, 150) << k;
}

}  // namespace
