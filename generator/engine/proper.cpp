#include "generator/engine/proper.h"

#include <bit>

#include "generator/engine/solutions.h"

namespace {

constexpr int box_of(int cell) { return cell / 27 * 3 + cell % 9 / 3; }

// Digits placed in each row, column and box.
struct units {
    uint16_t row[9], col[9], box[9];
};

uint16_t legal(const units &u, int cell) {
    return static_cast<uint16_t>(digit_bits_1_to_9 & ~(u.row[cell / 9] | u.col[cell % 9] | u.box[box_of(cell)]));
}

void toggle(units &u, int cell, int digit) {
    auto bit = static_cast<uint16_t>(1u << digit);
    u.row[cell / 9] ^= bit;
    u.col[cell % 9] ^= bit;
    u.box[box_of(cell)] ^= bit;
}

// Fills the empty cells of g (with unit masks u) with random choices; true
// when it is complete. At most 81 levels deep.
bool fill(puzzle_random &r, grid &g, units &u) {
    uint8_t tied[81];
    uint32_t ties = 0;
    int fewest = 10;
    for (int cell = 0; cell < 81; cell++) {
        if (g.cells[cell] != 0) continue;
        int n = std::popcount(static_cast<unsigned>(legal(u, cell)));
        if (n < fewest) {
            fewest = n;
            ties = 0;
        }
        if (n == fewest) tied[ties++] = static_cast<uint8_t>(cell);
    }
    if (fewest == 10) return true;  // no empty cell
    if (fewest == 0) return false;
    int cell = tied[puzzle_random_below(r, ties)];
    uint8_t digits[9];
    uint32_t n = 0;
    for (uint16_t options = legal(u, cell); options != 0; options &= static_cast<uint16_t>(options - 1))
        digits[n++] = static_cast<uint8_t>(std::countr_zero(static_cast<unsigned>(options)));
    puzzle_random_shuffle(r, digits, n);
    for (uint32_t k = 0; k < n; k++) {
        g.cells[cell] = digits[k];
        toggle(u, cell, digits[k]);
        if (fill(r, g, u)) return true;
        toggle(u, cell, digits[k]);
    }
    g.cells[cell] = 0;
    return false;
}

}  // namespace

grid proper_complete_grid(puzzle_random &r) {
    grid g{};
    units u{};
    // The empty grid always has a completion, so fill never fails here.
    (void)fill(r, g, u);
    return g;
}

grid proper_minimal_puzzle(puzzle_random &r, const grid &solution, proper_order removal) {
    grid g = solution;
    uint8_t order[81];
    for (uint8_t i = 0; i < 81; i++) order[i] = i;
    if (removal == proper_order::any) {
        puzzle_random_shuffle(r, order, 81);
    } else {
        for (int row = 0; row < 9; row++) puzzle_random_shuffle(r, order + 9 * row, 9);
    }
    units u{};
    for (int cell = 0; cell < 81; cell++)
        if (g.cells[cell] != 0) toggle(u, cell, g.cells[cell]);
    for (uint8_t cell : order) {
        int32_t digit = g.cells[cell];
        if (digit == 0) continue;
        g.cells[cell] = 0;
        toggle(u, cell, digit);
        // A cell whose peers hold the eight other digits can take only its
        // own: the puzzle without it is the same puzzle, with one solution.
        if (std::has_single_bit(static_cast<unsigned>(legal(u, cell)))) continue;
        if (count_solutions(g, 2) != 1) {
            g.cells[cell] = digit;
            toggle(u, cell, digit);
        }
    }
    return g;
}

bool proper_is_minimal(const grid &g) {
    if (count_solutions(g, 2) != 1) return false;
    grid work = g;
    for (int cell = 0; cell < 81; cell++) {
        int32_t digit = work.cells[cell];
        if (digit == 0) continue;
        work.cells[cell] = 0;
        bool still_unique = count_solutions(work, 2) == 1;
        work.cells[cell] = digit;
        if (still_unique) return false;
    }
    return true;
}
