#pragma once
// The reference solution count of the tests, an exact-cover search written
// as plainly as possible: every filled cell must hold 1..9 and agree with
// its neighbours; then, of all open requirements (an empty cell needs a
// digit, a row, column or box needs each digit it lacks), take the one with
// the fewest ways to meet it, try each way and count the completions up to
// limit. Legal digits are found by scanning the cell's row, column and box;
// no state is kept between nodes. It shares no code and no data structure
// with the engine's counter; choosing the tightest requirement keeps it fast
// enough for the generator's seeded grids.

#include <cstdint>

#include "generator/engine/grid.h"

namespace brute {

// Nodes of one count; a count that would exceed node_limit stops with
// aborted set, and its result is then a lower bound.
struct budget {
    uint64_t nodes = 0;
    uint64_t node_limit = UINT64_MAX;
    bool aborted = false;
};

inline bool legal(const grid &g, int cell, int value) {
    int row = cell / 9;
    int col = cell % 9;
    for (int i = 0; i < 9; i++) {
        if (i != col && g.cells[row * 9 + i] == value) return false;
        if (i != row && g.cells[i * 9 + col] == value) return false;
        int r = 3 * (row / 3) + i / 3;
        int c = 3 * (col / 3) + i % 3;
        if ((r != row || c != col) && g.cells[r * 9 + c] == value) return false;
    }
    return true;
}

inline int unit_cell(int unit, int i) {
    if (unit < 9) return unit * 9 + i;
    if (unit < 18) return i * 9 + (unit - 9);
    int box = unit - 18;
    return (3 * (box / 3) + i / 3) * 9 + 3 * (box % 3) + i % 3;
}

inline int count(grid &g, int limit, budget &b) {
    if (++b.nodes > b.node_limit) {
        b.aborted = true;
        return 0;
    }
    bool ok[81][10] = {};
    int best_count = 10;
    int best_cell = -1;  // branch on the digits of this cell,
    int best_unit = -1;  // or on the cells of this unit for best_digit
    int best_digit = 0;
    bool open = false;
    for (int cell = 0; cell < 81; cell++) {
        if (g.cells[cell] != 0) continue;
        open = true;
        int n = 0;
        for (int v = 1; v <= 9; v++) n += ok[cell][v] = legal(g, cell, v);
        if (n < best_count) {
            best_count = n;
            best_cell = cell;
        }
    }
    if (!open) return 1;
    for (int unit = 0; unit < 27 && best_count > 0; unit++) {
        for (int v = 1; v <= 9; v++) {
            int n = 0;
            bool placed = false;
            for (int i = 0; i < 9; i++) {
                int cell = unit_cell(unit, i);
                placed = placed || g.cells[cell] == v;
                n += g.cells[cell] == 0 && ok[cell][v];
            }
            if (!placed && n < best_count) {
                best_count = n;
                best_unit = unit;
                best_digit = v;
            }
        }
    }
    int total = 0;
    if (best_unit < 0) {
        for (int v = 1; v <= 9 && total < limit && !b.aborted; v++) {
            if (!ok[best_cell][v]) continue;
            g.cells[best_cell] = v;
            total += count(g, limit - total, b);
            g.cells[best_cell] = 0;
        }
    } else {
        for (int i = 0; i < 9 && total < limit && !b.aborted; i++) {
            int cell = unit_cell(best_unit, i);
            if (g.cells[cell] != 0 || !ok[cell][best_digit]) continue;
            g.cells[cell] = best_digit;
            total += count(g, limit - total, b);
            g.cells[cell] = 0;
        }
    }
    return total;
}

inline int solutions(grid g, int limit, budget &b) {
    if (limit < 1) return 0;
    for (int cell = 0; cell < 81; cell++) {
        int32_t v = g.cells[cell];
        if (v < 0 || v > 9) return 0;
        if (v != 0 && !legal(g, cell, v)) return 0;
    }
    return count(g, limit, b);
}

// Unbounded.
inline int solutions(const grid &g, int limit) {
    budget b;
    return solutions(g, limit, b);
}

}  // namespace brute
