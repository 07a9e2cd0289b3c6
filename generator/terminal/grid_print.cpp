#include "generator/terminal/grid_print.h"

#include "ylib/core/yprint.h"

namespace {

const char *cell_colour(int32_t value) {
    if (value >= 1 && value <= 3) return "\033[34m";
    if (value >= 4 && value <= 6) return "\033[32m";
    if (value >= 7 && value <= 9) return "\033[31m";
    return nullptr;
}

}  // namespace

void draw_cell(int32_t value) {
    if (const char *colour = cell_colour(value)) yprint("%s", colour);
    yprint("%s%d ", value > 9 ? "" : " ", value);
    yprint("%s", "\033[0m");
}

void print_grid(const grid &g, bool clear) {
    if (clear) yprint("%s", "\033[2J\033[H");
    for (int32_t r = 0; r < 9; r++) {
        for (int32_t c = 0; c < 9; c++) draw_cell(g.cells[9 * r + c]);
        yprint("\n");
    }
}
