#include "generator/engine/isomorph.h"

namespace {

// A permutation of 0..8 that keeps groups of three together: the groups
// permuted, and the members within each group.
void draw_lines(puzzle_random &r, uint8_t (&lines)[9]) {
    uint8_t groups[3] = {0, 1, 2};
    puzzle_random_shuffle(r, groups, 3);
    for (int g = 0; g < 3; g++) {
        uint8_t members[3] = {0, 1, 2};
        puzzle_random_shuffle(r, members, 3);
        for (int k = 0; k < 3; k++) lines[3 * g + k] = static_cast<uint8_t>(3 * groups[g] + members[k]);
    }
}

}  // namespace

isomorph isomorph_identity() {
    isomorph m{};
    for (uint8_t v = 0; v < 10; v++) m.digit[v] = v;
    for (uint8_t i = 0; i < 9; i++) m.row[i] = m.column[i] = i;
    m.transpose = false;
    return m;
}

isomorph isomorph_random(puzzle_random &r) {
    isomorph m = isomorph_identity();
    puzzle_random_shuffle(r, m.digit + 1, 9);
    draw_lines(r, m.row);
    draw_lines(r, m.column);
    m.transpose = puzzle_random_below(r, 2) == 1;
    return m;
}

grid isomorph_apply(const isomorph &m, const grid &g) {
    grid out{};
    for (int r = 0; r < 9; r++) {
        for (int c = 0; c < 9; c++) {
            int32_t v = g.cells[9 * m.row[r] + m.column[c]];
            if (v >= 0 && v <= 9) v = m.digit[v];
            out.cells[m.transpose ? 9 * c + r : 9 * r + c] = v;
        }
    }
    return out;
}
