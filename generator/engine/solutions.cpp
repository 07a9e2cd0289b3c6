#include "generator/engine/solutions.h"

#include <bit>
#include <cstdint>

namespace {

// Digit d (1..9) is bit d - 1 of a mask (all nine: digit_bits_0_to_8).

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

// Bits set in each 9-bit mask, and each mask spread to one 4-bit field per
// digit, in two small tables (digits 1..5 and 6..9) that stay in the
// nearest cache: summing the spread masks of a unit's cells counts, per
// digit, the cells that can take it.
struct mask_tables {
    uint8_t bits[512];
    uint64_t spread_low[32];
    uint64_t spread_high[16];
};

constexpr mask_tables make_mask_tables() {
    mask_tables t{};
    for (unsigned m = 0; m < 512; m++)
        for (unsigned d = 0; d < 9; d++)
            if (m & (1u << d)) t.bits[m]++;
    for (unsigned d = 0; d < 5; d++)
        for (unsigned m = 0; m < 32; m++)
            if (m & (1u << d)) t.spread_low[m] |= uint64_t{1} << (4 * d);
    for (unsigned d = 0; d < 4; d++)
        for (unsigned m = 0; m < 16; m++)
            if (m & (1u << d)) t.spread_high[m] |= uint64_t{1} << (4 * (d + 5));
    return t;
}

constexpr mask_tables masks = make_mask_tables();
static_assert(masks.bits[digit_bits_0_to_8] == 9 && masks.spread_low[3] == 0x11 && masks.spread_high[15] == 0x111100000,
              "mask tables");

uint64_t spread(uint16_t m) { return masks.spread_low[m & 0x1f] + masks.spread_high[m >> 5]; }

// The row, column and box of each cell as bits of a 27-bit unit set.
struct unit_bit_table {
    uint32_t of_cell[81];
};

constexpr unit_bit_table make_unit_bits() {
    unit_bit_table t{};
    for (int cell = 0; cell < 81; cell++)
        for (uint8_t unit : tables.cell_units[cell]) t.of_cell[cell] |= uint32_t{1} << unit;
    return t;
}

constexpr unit_bit_table unit_bits = make_unit_bits();
constexpr uint32_t all_units = (uint32_t{1} << 27) - 1;

bool single(uint16_t c) { return (c & (c - 1)) == 0; }

// One node of the search, copied whole for each branch. An
// empty cell always keeps at least one candidate (losing the last one ends
// the branch at once), so a cell is filled exactly when its mask is 0.
struct search_state {
    uint16_t candidates[81];  // digits still possible in each empty cell; 0 when filled
    uint16_t used[27];        // digits placed in each unit
    int32_t empty;            // empty cells left
    uint32_t unmatched;       // units changed since they last passed the matching test
};
static_assert(sizeof(search_state) == 224, "a search node stays small");

// Work of one propagation: cells left with one candidate, waiting to be
// filled, and the units whose cells changed since they were last searched
// for hidden singles. Each cell enters the queue at most once (when its
// candidates drop to one), so 81 entries suffice.
struct pending {
    uint8_t queue[81];
    int queued = 0;
    uint32_t changed = 0;
};

// Fills cell with the digit bit and removes it from the cell's peers. False
// when a peer is left without candidates. Only peers that lose the digit
// mark their units changed.
bool place(search_state &s, pending &p, int cell, uint16_t bit) {
    s.candidates[cell] = 0;
    s.empty--;
    for (uint8_t unit : tables.cell_units[cell]) s.used[unit] |= bit;
    uint32_t touched = unit_bits.of_cell[cell];
    const auto keep = static_cast<uint16_t>(~bit);
    for (uint8_t peer : tables.peers[cell]) {
        uint16_t c = s.candidates[peer];
        if ((c & bit) == 0) continue;
        c &= keep;
        s.candidates[peer] = c;
        if (c == 0) return false;
        if (single(c)) p.queue[p.queued++] = peer;
        touched |= unit_bits.of_cell[peer];
    }
    p.changed |= touched;
    s.unmatched |= touched;
    return true;
}

// Kuhn's augmenting path from one empty cell of a unit: true when the cell
// gets a digit, possibly by moving digits of other cells. owner[d] is the
// cell (index within the unit) holding digit d + 1, taken the digits held.
bool augment(const uint16_t cell_masks[9], int cell, uint16_t &seen, uint16_t &taken, int8_t owner[9]) {
    uint16_t free = static_cast<uint16_t>(cell_masks[cell] & ~taken);
    if (free != 0) {
        int d = std::countr_zero(static_cast<unsigned>(free));
        owner[d] = static_cast<int8_t>(cell);
        taken = static_cast<uint16_t>(taken | (1u << d));
        return true;
    }
    uint16_t options = static_cast<uint16_t>(cell_masks[cell] & ~seen);
    while (options != 0) {
        int d = std::countr_zero(static_cast<unsigned>(options));
        options = static_cast<uint16_t>(options & (options - 1));
        seen = static_cast<uint16_t>(seen | (1u << d));
        if (augment(cell_masks, owner[d], seen, taken, owner)) {
            owner[d] = static_cast<int8_t>(cell);
            return true;
        }
    }
    return false;
}

// Counts kept side by side in one word: field j (5 bits, j = 0..9) of a
// tally counts the cells with j candidates, or the digits with j places.
// Multiplying by prefix_sum turns field j into the count of those with at
// most j; no field exceeds 9, so nothing carries between fields. hall_guard
// is the top bit of every field, hall_bound field j holds j + 1.
constexpr uint64_t field_mask = (uint64_t{1} << 50) - 1;
constexpr uint64_t fields_of(uint64_t (*value)(int j)) {
    uint64_t v = 0;
    for (int j = 0; j < 10; j++) v |= value(j) << (5 * j);
    return v;
}
constexpr uint64_t prefix_sum = fields_of([](int) { return uint64_t{1}; });
constexpr uint64_t hall_guard = fields_of([](int) { return uint64_t{16}; });
constexpr uint64_t hall_bound = fields_of([](int j) { return static_cast<uint64_t>(j + 1); });
static_assert(prefix_sum == 0x210842108421ull && hall_guard == 0x2108421084210ull, "tally fields");

// The fields j (as bit 5j + 4) whose count of those with at most j reaches
// j + 1.
uint64_t crowded(uint64_t tally) {
    uint64_t at_most = (tally * prefix_sum) & field_mask;
    return ((at_most | hall_guard) - hall_bound) & hall_guard;
}

// True when the empty cells of the unit can take its missing digits, each
// cell its own digit among its candidates: singles miss a unit where, say,
// four digits have only three cells between them.
//
// Quick test first. With k empty cells (and so k missing digits), Hall's
// theorem says no such assignment exists exactly when some a cells have
// fewer than a digits between them; the k + 1 - a (or more) digits outside
// those can go only to the other k - a cells. So some a in 1..k has at least
// a cells with at most a - 1 candidates each and at least k + 1 - a digits
// with at most k - a places each. When the two counts rule out every a, the
// assignment exists; only otherwise is it searched for. The quick test only
// saves work: where it errs towards searching, the search decides.
bool unit_can_be_completed(const search_state &s, int unit) {
    uint64_t cell_tally = 0;
    uint64_t places = 0;  // 4-bit field per digit: cells that can take it
    for (uint8_t cell : tables.unit_cells[unit]) {
        uint16_t c = s.candidates[cell];
        cell_tally += uint64_t{1} << (5 * masks.bits[c]);
        places += spread(c);
    }
    cell_tally &= ~uint64_t{0x1f};  // filled cells
    uint64_t digit_tally = 0;
    for (int d = 0; d < 9; d++) digit_tally += uint64_t{1} << (5 * ((places >> (4 * d)) & 0xf));
    // Digits with no place are the placed ones: at a fixed point of the
    // singles, where this test runs, every missing digit has two places.
    digit_tally &= ~uint64_t{0x1f};
    const int k = static_cast<int>((cell_tally * prefix_sum >> 45) & 0x1f);
    // Bit 5(a - 1) + 4 for each a with enough cells; bit 5(b - 1) + 4 for
    // each b = k + 1 - a with enough digits.
    uint64_t cells_crowded = crowded(cell_tally);
    const uint64_t digits_crowded = crowded(digit_tally);
    bool hall_possible = false;
    while (cells_crowded != 0 && !hall_possible) {
        int a = std::countr_zero(cells_crowded) / 5 + 1;
        cells_crowded &= cells_crowded - 1;
        int b = k + 1 - a;
        hall_possible = b >= 1 && ((digits_crowded >> (5 * (b - 1) + 4)) & 1);
    }
    if (!hall_possible) return true;

    uint16_t cell_masks[9];
    int n = 0;
    for (uint8_t cell : tables.unit_cells[unit])
        if (s.candidates[cell] != 0) cell_masks[n++] = s.candidates[cell];
    int8_t owner[9] = {-1, -1, -1, -1, -1, -1, -1, -1, -1};
    uint16_t taken = 0;
    for (int cell = 0; cell < n; cell++) {
        uint16_t seen = 0;
        if (!augment(cell_masks, cell, seen, taken, owner)) return false;
    }
    return true;
}

// Naked and hidden singles until nothing changes. False when the state has
// no solution: an empty cell without candidates, or a digit that has no
// place left in a unit that lacks it. Only units whose cells changed are
// searched for hidden singles; a unit that did not change cannot have
// gained one.
bool propagate(search_state &s, pending &p) {
    for (;;) {
        while (p.queued > 0) {
            int cell = p.queue[--p.queued];
            uint16_t c = s.candidates[cell];
            // Filled meanwhile as the hidden single of one of its units.
            if (c == 0) continue;
            if (!place(s, p, cell, c)) return false;
        }
        if (s.empty == 0) return true;
        if (p.changed == 0) break;
        uint32_t units = p.changed;
        p.changed = 0;
        while (units != 0) {
            int unit = std::countr_zero(units);
            units &= units - 1;
            uint16_t once = 0;
            uint16_t twice = 0;
            for (uint8_t cell : tables.unit_cells[unit]) {
                twice |= static_cast<uint16_t>(once & s.candidates[cell]);
                once |= s.candidates[cell];
            }
            if ((once | s.used[unit]) != digit_bits_0_to_8) return false;
            uint16_t singles = static_cast<uint16_t>(once & ~twice);
            while (singles != 0) {
                uint16_t bit = static_cast<uint16_t>(singles & -singles);
                singles = static_cast<uint16_t>(singles & (singles - 1));
                int at = -1;
                for (uint8_t cell : tables.unit_cells[unit])
                    if (s.candidates[cell] & bit) at = cell;
                // An earlier single of this unit took the only cell.
                if (at < 0) return false;
                if (!place(s, p, at, bit)) return false;
            }
        }
    }
    return true;
}

// The matching test of every unit changed since it last passed; false when
// one of them fails. A unit without an assignment keeps failing however its
// cells shrink or fill, so a test put off still finds the dead end, only
// later.
bool units_can_be_completed(search_state &s) {
    for (uint32_t units = s.unmatched; units != 0; units &= units - 1)
        if (!unit_can_be_completed(s, std::countr_zero(units))) return false;
    s.unmatched = 0;
    return true;
}

// Solutions of s up to limit (limit >= 1), branching on the empty cell with
// the fewest candidates (the first of them in row-major order). s is the
// caller's copy, p its pending work, and both are consumed.
//
// When the matching test runs. Testing every node costs more than the rest
// of the search on the generator's grids, where nearly every first branch
// leads to a solution. So the test runs at the root, and at any other node
// only when its first branch found nothing, before the second. A node whose
// units cannot be completed then costs one chain of first branches (at most
// 81 deep, each with the same dead unit, as a dead unit stays dead) and the
// tests on the way back, instead of every branch below it: without the test
// at all, one seeded grid with a box whose four missing digits had three
// cells took seconds. A node whose first branch found a solution has no
// dead unit, and all its units count as tested.
int count_from(search_state &s, pending &p, int limit, bool root) {
    if (!propagate(s, p)) return 0;
    if (s.empty == 0) return 1;
    if (root && !units_can_be_completed(s)) return 0;
    int best = -1;
    int fewest = 10;
    for (int cell = 0; cell < 81 && fewest > 2; cell++) {
        uint16_t c = s.candidates[cell];
        if (c == 0) continue;
        int n = masks.bits[c];
        if (n < fewest) {
            fewest = n;
            best = cell;
        }
    }
    int total = 0;
    bool first = true;
    uint16_t options = s.candidates[best];
    while (options != 0) {
        uint16_t bit = static_cast<uint16_t>(options & -options);
        options = static_cast<uint16_t>(options & (options - 1));
        if (!first) {
            if (total > 0)
                s.unmatched = 0;
            else if (!units_can_be_completed(s))
                return 0;
        }
        first = false;
        search_state next = s;
        pending next_work;
        if (place(next, next_work, best, bit)) total += count_from(next, next_work, limit - total, false);
        if (total >= limit) return limit;
    }
    return total;
}

}  // namespace

int count_solutions(const grid &g, int limit) {
    if (limit < 1) return 0;
    search_state s{};
    bool filled[81] = {};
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
        filled[cell] = true;
    }
    pending p;
    for (int cell = 0; cell < 81; cell++) {
        if (filled[cell]) continue;
        const uint8_t *units = tables.cell_units[cell];
        uint16_t c =
            static_cast<uint16_t>(digit_bits_0_to_8 & ~(s.used[units[0]] | s.used[units[1]] | s.used[units[2]]));
        if (c == 0) return 0;
        s.candidates[cell] = c;
        if (single(c)) p.queue[p.queued++] = static_cast<uint8_t>(cell);
    }
    p.changed = all_units;
    s.unmatched = all_units;
    return count_from(s, p, limit, true);
}
