#pragma once
// A small pseudo-random generator for the puzzle engine: xorshift64* on one
// 64-bit word, seeded through splitmix64 so that nearby seeds start far
// apart. The caller owns the state; the same seed gives the same draws on
// every machine, so anything drawn from it can be reproduced.
//
// Threads: a state is used by one thread at a time; there is no shared
// state. Failure: none.

#include <cstdint>

struct puzzle_random {
    uint64_t state;  // never 0
};

// The generator for a seed (any value, 0 included).
[[nodiscard]] puzzle_random puzzle_random_seeded(uint64_t seed);
// The next 64-bit draw.
[[nodiscard]] uint64_t puzzle_random_next(puzzle_random &r);
// Uniform in 0..n-1 (one draw); 0 for n == 0 (no draw then).
[[nodiscard]] uint32_t puzzle_random_below(puzzle_random &r, uint32_t n);
// Puts values[0..n) in a uniformly random order (Fisher-Yates, n - 1 draws).
void puzzle_random_shuffle(puzzle_random &r, uint8_t *values, uint32_t n);
