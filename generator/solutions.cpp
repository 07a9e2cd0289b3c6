#include "generator/solutions.h"

#include <bit>
#include <cstdint>

namespace {

// Digit d (1..9) is bit d - 1 of a mask.
constexpr uint16_t all_digits = 0x1ff;

// Units 0..8 are the rows, 9..17 the columns, 18..26 the boxes.
struct unit_tables {
    uint8_t unit_cells[27][9];  // the nine cells of each unit
    uint8_t cell_units[81][3];  // row, column and box unit of each cell
    uint8_t peers[81][20];      // the other cells of its row, column and box
};

constexpr unit_tables make_unit_tables() {
    unit_tables t{};
    for (int i = 0; i < 9; i++) {
        for (int j = 0; j < 9; j++) {
            t.unit_cells[i][j] = static_cast<uint8_t>(9 * i + j);
            t.unit_cells[9 + i][j] = static_cast<uint8_t>(9 * j + i);
            t.unit_cells[18 + i][j] = static_cast<uint8_t>(9 * (3 * (i / 3) + j / 3) + 3 * (i % 3) + j % 3);
        }
    }
    for (int cell = 0; cell < 81; cell++) {
        int row = cell / 9;
        int col = cell % 9;
        t.cell_units[cell][0] = static_cast<uint8_t>(row);
        t.cell_units[cell][1] = static_cast<uint8_t>(9 + col);
        t.cell_units[cell][2] = static_cast<uint8_t>(18 + 3 * (row / 3) + col / 3);
        int n = 0;
        for (int other = 0; other < 81; other++) {
            if (other == cell) continue;
            int r = other / 9;
            int c = other % 9;
            if (r == row || c == col || (r / 3 == row / 3 && c / 3 == col / 3))
                t.peers[cell][n++] = static_cast<uint8_t>(other);
        }
    }
    return t;
}

constexpr unit_tables tables = make_unit_tables();
static_assert(tables.peers[80][19] == 79 && tables.unit_cells[26][8] == 80, "unit tables");

// One node of the search. Copied whole for each branch (about 300 bytes).
struct search_state {
    uint16_t candidates[81];  // digits still possible in each empty cell; 0 when filled
    uint16_t used[27];        // digits placed in each unit
    bool filled[81];
    int32_t empty;            // empty cells left
};

void place(search_state &s, int cell, uint16_t bit) {
    s.filled[cell] = true;
    s.candidates[cell] = 0;
    s.empty--;
    for (uint8_t unit : tables.cell_units[cell]) s.used[unit] |= bit;
    for (uint8_t peer : tables.peers[cell]) s.candidates[peer] &= static_cast<uint16_t>(~bit);
}

// Kuhn's augmenting path from one empty cell of a unit: true when the cell
// gets a digit, possibly by moving digits of other cells. owner[d] is the
// cell (index within the unit) holding digit d + 1, taken the digits held.
bool augment(const uint16_t masks[9], int cell, uint16_t &seen, uint16_t &taken, int8_t owner[9]) {
    uint16_t free = static_cast<uint16_t>(masks[cell] & ~taken);
    if (free != 0) {
        int d = std::countr_zero(static_cast<unsigned>(free));
        owner[d] = static_cast<int8_t>(cell);
        taken = static_cast<uint16_t>(taken | (1u << d));
        return true;
    }
    uint16_t options = static_cast<uint16_t>(masks[cell] & ~seen);
    while (options != 0) {
        int d = std::countr_zero(static_cast<unsigned>(options));
        options = static_cast<uint16_t>(options & (options - 1));
        seen = static_cast<uint16_t>(seen | (1u << d));
        if (augment(masks, owner[d], seen, taken, owner)) {
            owner[d] = static_cast<int8_t>(cell);
            return true;
        }
    }
    return false;
}

// True when the empty cells of the unit can take its missing digits, each
// cell its own digit among its candidates: singles miss a unit where, say,
// four digits have only three cells between them.
bool unit_can_be_completed(const search_state &s, int unit) {
    uint16_t masks[9];
    int8_t owner[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    uint16_t taken = 0;
    int n = 0;
    for (uint8_t cell : tables.unit_cells[unit])
        if (!s.filled[cell]) masks[n++] = s.candidates[cell];
    for (int cell = 0; cell < n; cell++) {
        uint16_t seen = 0;
        if (!augment(masks, cell, seen, taken, owner)) return false;
    }
    return true;
}

// Naked and hidden singles until nothing changes, then a matching test of
// every unit. False when the state has no solution: an empty cell without
// candidates, a digit that has no place left in a unit that lacks it, or a
// unit whose missing digits cannot all be given to its empty cells.
bool propagate(search_state &s) {
    for (;;) {
        bool changed = false;
        for (int cell = 0; cell < 81; cell++) {
            if (s.filled[cell]) continue;
            uint16_t c = s.candidates[cell];
            if (c == 0) return false;
            if ((c & (c - 1)) == 0) {
                place(s, cell, c);
                changed = true;
            }
        }
        if (s.empty == 0) return true;
        for (int unit = 0; unit < 27; unit++) {
            uint16_t once = 0;
            uint16_t twice = 0;
            for (uint8_t cell : tables.unit_cells[unit]) {
                twice |= static_cast<uint16_t>(once & s.candidates[cell]);
                once |= s.candidates[cell];
            }
            if ((once | s.used[unit]) != all_digits) return false;
            uint16_t singles = static_cast<uint16_t>(once & ~twice);
            while (singles != 0) {
                uint16_t bit = static_cast<uint16_t>(singles & -singles);
                singles = static_cast<uint16_t>(singles & (singles - 1));
                int at = -1;
                for (uint8_t cell : tables.unit_cells[unit])
                    if (s.candidates[cell] & bit) at = cell;
                // An earlier single of this unit took the only cell.
                if (at < 0) return false;
                place(s, at, bit);
                changed = true;
            }
        }
        if (changed) continue;
        for (int unit = 0; unit < 27; unit++)
            if (!unit_can_be_completed(s, unit)) return false;
        return true;
    }
}

// Solutions of s up to limit (limit >= 1), branching on the empty cell with
// the fewest candidates (the first of them in row-major order). s is the
// caller's copy and is consumed.
int count_from(search_state &s, int limit) {
    if (!propagate(s)) return 0;
    if (s.empty == 0) return 1;
    int best = -1;
    int fewest = 10;
    for (int cell = 0; cell < 81 && fewest > 2; cell++) {
        if (s.filled[cell]) continue;
        int n = std::popcount(static_cast<unsigned>(s.candidates[cell]));
        if (n < fewest) {
            fewest = n;
            best = cell;
        }
    }
    int total = 0;
    uint16_t options = s.candidates[best];
    while (options != 0) {
        uint16_t bit = static_cast<uint16_t>(options & -options);
        options = static_cast<uint16_t>(options & (options - 1));
        search_state next = s;
        place(next, best, bit);
        total += count_from(next, limit - total);
        if (total >= limit) return limit;
    }
    return total;
}

}  // namespace

int count_solutions(const grid &g, int limit) {
    if (limit < 1) return 0;
    search_state s{};
    s.empty = 0;
    for (int cell = 0; cell < 81; cell++) {
        int32_t value = g.cells[cell];
        if (value < 0 || value > 9) return 0;
        if (value == 0) {
            s.empty++;
            continue;
        }
        auto bit = static_cast<uint16_t>(1u << (value - 1));
        for (uint8_t unit : tables.cell_units[cell]) {
            if (s.used[unit] & bit) return 0;
            s.used[unit] |= bit;
        }
        s.filled[cell] = true;
    }
    for (int cell = 0; cell < 81; cell++) {
        if (s.filled[cell]) continue;
        const uint8_t *units = tables.cell_units[cell];
        s.candidates[cell] =
            static_cast<uint16_t>(all_digits & ~(s.used[units[0]] | s.used[units[1]] | s.used[units[2]]));
    }
    return count_from(s, limit);
}
