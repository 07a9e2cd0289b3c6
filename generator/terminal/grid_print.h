#pragma once
// A grid in colour on the console: the terminal's printing of the engine's
// grid (generator/engine/grid.h keeps the maths and the plain text form).
//
// Threads: both print through yprint to standard output; call them where
// the console's output is serialised (the console thread, or the lock that
// guards the screen).

#include <cstdint>

#include "generator/engine/grid.h"

// Prints the grid in colour to standard output through yprint; with clear
// set, "\033[2J\033[H" first. Each row: draw_cell for its nine cells, "\n".
void print_grid(const grid &g, bool clear);
// Prints one cell, three characters wide, between its colour (blue 1-3,
// green 4-6, red 7-9; none otherwise) and "\033[0m".
void draw_cell(int32_t value);
