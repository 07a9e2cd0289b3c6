#pragma once
// Isomorphs of a puzzle: the same puzzle for a person, laid out differently.
// An isomorph relabels the digits, permutes the rows within each band, the
// bands, the columns within each stack and the stacks, and may transpose
// the grid. Every such map takes a valid grid to a valid grid and keeps the
// number of solutions and minimality; the counting solver's walk (its cell
// order and digit order) changes, and with it the complexity.
//
// Use: draw a map with isomorph_random from a generator state of the
// caller's, then apply it to any number of grids (a puzzle and its solution
// stay a puzzle and its solution).
//
// Threads: no shared state. Failure: none; cells outside 1..9 are moved
// with their cell but not relabelled.

#include <cstdint>

#include "generator/engine/random.h"
#include "generator/engine/grid.h"

struct isomorph {
    uint8_t digit[10];  // the new label of each value: digit[0] is 0, digit[1..9] a permutation of 1..9
    uint8_t row[9];     // row r of the result comes from row row[r]
    uint8_t column[9];  // column c of the result comes from column column[c]
    bool transpose;     // after that, rows and columns trade places
};

// The map that changes nothing.
[[nodiscard]] isomorph isomorph_identity();
// A uniformly random map (each of the 9! x 6^8 x 2 maps equally likely,
// up to the generator), drawn from r: 8 draws for the digits, 8 for the
// rows, 8 for the columns, 1 for the transposition.
[[nodiscard]] isomorph isomorph_random(puzzle_random &r);
// g under the map: cell (r, c) of the result, before the transposition,
// holds g's cell (m.row[r], m.column[c]) relabelled; with m.transpose the
// result's cell (r, c) is that of (c, r).
[[nodiscard]] grid isomorph_apply(const isomorph &m, const grid &g);
