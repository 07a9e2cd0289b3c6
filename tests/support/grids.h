#pragma once
// Grids for the generator's tests: built from text or from a formula, counted,
// compared and written out for failure messages. Plain values; no state.

#include <cstdint>
#include <cstring>
#include <string>

#include "generator/engine/grid.h"

namespace ytest {

// 81 cells in reading order from text: '1'..'9' a digit, '0' or '.' empty.
inline grid from_digits(const char *digits) {
    grid g{};
    for (int i = 0; i < 81; i++) g.cells[i] = digits[i] == '.' ? 0 : digits[i] - '0';
    return g;
}

// Cell i holds (i * stride + seed) % 10: not a legal grid, but a pattern
// of digits 0..9 that differs from seed to seed.
inline grid digit_ramp(int seed, int stride = 1) {
    grid g{};
    for (int i = 0; i < 81; i++) g.cells[i] = (i * stride + seed) % 10;
    return g;
}

// Cells that hold a digit.
inline int filled_cells(const grid &g) {
    int n = 0;
    for (int32_t c : g.cells) n += c != 0;
    return n;
}

inline bool same(const grid &a, const grid &b) { return memcmp(&a, &b, sizeof a) == 0; }

// The cells as "c0,c1,...,c80," for failure messages and comparisons.
inline std::string digits_of(const grid &g) {
    std::string text;
    for (int32_t cell : g.cells) text += std::to_string(cell) + ",";
    return text;
}

}  // namespace ytest
