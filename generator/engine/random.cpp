#include "generator/engine/random.h"

puzzle_random puzzle_random_seeded(uint64_t seed) {
    uint64_t z = seed + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return {z != 0 ? z : 0x2545F4914F6CDD1Dull};
}

uint64_t puzzle_random_next(puzzle_random &r) {
    r.state ^= r.state >> 12;
    r.state ^= r.state << 25;
    r.state ^= r.state >> 27;
    return r.state * 0x2545F4914F6CDD1Dull;
}

uint32_t puzzle_random_below(puzzle_random &r, uint32_t n) {
    if (n == 0) return 0;
    return static_cast<uint32_t>((puzzle_random_next(r) >> 32) * n >> 32);
}

void puzzle_random_shuffle(puzzle_random &r, uint8_t *values, uint32_t n) {
    for (uint32_t i = n; i > 1; i--) {
        uint32_t j = puzzle_random_below(r, i);
        uint8_t t = values[i - 1];
        values[i - 1] = values[j];
        values[j] = t;
    }
}
