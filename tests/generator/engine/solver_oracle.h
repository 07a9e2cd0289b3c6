#pragma once
// The reference solver of the tests: the counting procedure written out as
// plainly as possible, with nothing clever in it (a scan for the first empty
// cell, a count of the 81 cells, std::stable_sort of the ten pairs, a check
// of the neighbours of the cell). The engine's ysolve must agree with it on
// the step count and on the resulting grid for every input.
//
// Also the seeding loop written out literally, without the engine's check
// for a grid on which nothing can be placed.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "generator/engine/grid.h"

namespace oracle {

inline int check(const grid &g, int row, int col, int value) {
    if (value == 0) return 1;
    for (int c = 0; c < 9; c++)
        if (c != col && g.cells[row * 9 + c] == value) return 0;
    for (int r = 0; r < 9; r++)
        if (r != row && g.cells[r * 9 + col] == value) return 0;
    int top = (row / 3) * 3;
    int left = (col / 3) * 3;
    for (int r = top; r < top + 3; r++)
        for (int c = left; c < left + 3; c++)
            if (!(r == row && c == col) && g.cells[r * 9 + c] == value) return 0;
    return 1;
}

inline bool first_empty(const grid &g, int *row, int *col) {
    for (int r = 0; r < 9; r++) {
        for (int c = 0; c < 9; c++) {
            if (g.cells[r * 9 + c] == 0) {
                *row = r;
                *col = c;
                return true;
            }
        }
    }
    return false;
}

inline void digit_order(const grid &g, uint32_t order[10]) {
    digit_count pairs[10];
    for (uint32_t v = 0; v < 10; v++) {
        pairs[v].count = 0;
        pairs[v].value = v;
    }
    for (int i = 0; i < 81; i++)
        if (g.cells[i] >= 0 && g.cells[i] <= 9) pairs[g.cells[i]].count++;
    std::stable_sort(pairs, pairs + 10, [](const digit_count &a, const digit_count &b) {
        return b.count - a.count < 0;  // larger counts first
    });
    for (int p = 0; p < 10; p++) order[p] = pairs[p].value;
}

// One solve. With a limit, the solve gives up (aborted set, result 0, grid
// restored) as soon as the count passes the limit.
struct run {
    uint64_t steps = 0;
    uint64_t limit = UINT64_MAX;
    bool aborted = false;
};

inline uint64_t solve(grid &g, run &state) {
    state.steps++;
    if (state.steps > state.limit) {
        state.aborted = true;
        return 0;
    }
    int row, col;
    if (!first_empty(g, &row, &col)) return state.steps;
    uint32_t order[10];
    digit_order(g, order);
    for (int i = 0; i < 10; i++) {
        int value = static_cast<int>(order[i]);
        if (value == 0) continue;
        if (!check(g, row, col, value)) continue;
        g.cells[row * 9 + col] = value;
        uint64_t result = solve(g, state);
        if (result != 0) return result;
        g.cells[row * 9 + col] = 0;
        if (state.aborted) return 0;
    }
    return 0;
}

// Draws digit, row, column, row, column, ... from rand(), as the seeding does.
inline void seed_one(grid &g) {
    for (;;) {
        int digit = rand() % 9 + 1;
        int row = rand() % 9;
        int col = rand() % 9;
        while (g.cells[row * 9 + col] != 0) {
            row = rand() % 9;
            col = rand() % 9;
        }
        if (check(g, row, col, digit)) {
            g.cells[row * 9 + col] = digit;
            return;
        }
    }
}

}  // namespace oracle
