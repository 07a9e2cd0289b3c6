#include "generator/engine/grid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "generator/engine/walk.h"
#include "ylib/core/ymalloc.h"

int32_t ysolve_check(const grid &g, int32_t row, int32_t col, int32_t value) {
    if (value == 0) return 1;
    if (row < 0 || row > 8 || col < 0 || col > 8) return 0;
    for (int32_t c = 0; c < 9; c++)
        if (c != col && g.cells[9 * row + c] == value) return 0;
    for (int32_t r = 0; r < 9; r++)
        if (r != row && g.cells[9 * r + col] == value) return 0;
    int32_t top = row / 3 * 3, left = col / 3 * 3;
    for (int32_t r = top; r < top + 3; r++)
        for (int32_t c = left; c < left + 3; c++)
            if ((r != row || c != col) && g.cells[9 * r + c] == value) return 0;
    return 1;
}

int32_t yis_safe(const grid &g, int32_t row, int32_t col, int32_t value) {
    return ysolve_check(g, row, col, value);
}

int32_t yvalidate_grid(const grid &g) {
    for (int32_t r = 0; r < 9; r++)
        for (int32_t c = 0; c < 9; c++)
            if (!ysolve_check(g, r, c, g.cells[9 * r + c])) return 0;
    return 1;
}

bool get_easiest_cell(const grid &g, uint32_t *row, uint32_t *col) {
    for (uint32_t i = 0; i < 81; i++) {
        if (g.cells[i] == 0) {
            *row = i / 9;
            *col = i % 9;
            return true;
        }
    }
    return false;
}

int32_t ydigitcmp(const digit_count &a, const digit_count &b) { return b.count - a.count; }

candidate_order ydigitsum(const grid &g) {
    digit_count pairs[10];
    for (uint32_t v = 0; v < 10; v++) pairs[v] = {0, v};
    for (int32_t cell : g.cells)
        if (cell >= 0 && cell <= 9) pairs[cell].count++;
    // Insertion sort: stable, so equal counts keep ascending value order.
    for (int i = 1; i < 10; i++) {
        digit_count key = pairs[i];
        int j = i - 1;
        while (j >= 0 && ydigitcmp(pairs[j], key) > 0) {
            pairs[j + 1] = pairs[j];
            j--;
        }
        pairs[j + 1] = key;
    }
    candidate_order order;
    for (int i = 0; i < 10; i++) order.values[i] = pairs[i].value;
    return order;
}

// The walk of walk.h with nothing beside its steps.
uint64_t ysolve_stoppable(grid &g, std::atomic<uint64_t> *steps, uint64_t max_steps, const std::atomic<bool> *stop,
                          ysolve_end *end) {
    std::atomic<uint64_t> own_steps{0};
    walk_counter c = walk_counter_start(steps != nullptr ? steps : &own_steps, nullptr, max_steps);
    walk_search s;
    walk_load(s, g, stop);
    walk_point point;
    uint64_t result = 0;
    walk_end how = walk_end::done;
    if (walk_begin(s, c, g, point, &result)) how = walk_run(s, c, g, point, walk_plain{}, &result);
    *end = walk_end_of(how, result);
    return how == walk_end::done ? result : 0;
}

uint64_t ysolve_limited(grid &g, std::atomic<uint64_t> *steps, uint64_t max_steps, bool *gave_up) {
    ysolve_end end;
    uint64_t result = ysolve_stoppable(g, steps, max_steps, nullptr, &end);
    if (gave_up != nullptr) *gave_up = end == ysolve_end::gave_up;
    return result;
}

// The recursive procedure of the header, without a budget.
uint64_t ysolve(grid &g, std::atomic<uint64_t> *steps) { return ysolve_limited(g, steps, UINT64_MAX, nullptr); }

int32_t rand_int(int32_t min, int32_t max) {
    if (max < min) return min;
    int64_t span = static_cast<int64_t>(max) - min + 1;
    return static_cast<int32_t>(min + rand() % span);
}

namespace {

// True when some empty cell accepts some digit: the seeding loop below ends
// (with probability 1) exactly then.
bool placement_possible(const grid &g) {
    uint32_t row_mask[9] = {}, col_mask[9] = {}, box_mask[9] = {};
    bool any_empty = false;
    for (int32_t i = 0; i < 81; i++) {
        uint32_t bit = walk_digit_bit(g.cells[i]);
        any_empty |= g.cells[i] == 0;
        row_mask[i / 9] |= bit;
        col_mask[i % 9] |= bit;
        box_mask[walk_units.of[i].box] |= bit;
    }
    if (!any_empty) return false;
    for (int32_t i = 0; i < 81; i++) {
        if (g.cells[i] != 0) continue;
        uint32_t used = row_mask[i / 9] | col_mask[i % 9] | box_mask[walk_units.of[i].box];
        if ((used & digit_bits_1_to_9) != digit_bits_1_to_9) return true;
    }
    return false;
}

}  // namespace

bool grid_set_random_free_cell(grid &g) {
    if (!placement_possible(g)) return false;
    for (;;) {
        int32_t digit = rand() % 9 + 1;
        int32_t row, col;
        do {
            row = rand() % 9;
            col = rand() % 9;
        } while (g.cells[9 * row + col] != 0);
        if (ysolve_check(g, row, col, digit)) {
            g.cells[9 * row + col] = digit;
            return true;
        }
    }
}

int32_t grid_set_random_free_cells(grid &g, int32_t count) {
    int32_t placed = 0;
    while (placed < count && grid_set_random_free_cell(g)) placed++;
    return placed;
}

grid *grid_new() { return static_cast<grid *>(ycalloc(81, sizeof(int32_t))); }

grid *grid_copy(const grid &g) {
    grid *copy = static_cast<grid *>(ymalloc(sizeof(grid)));
    memcpy(copy, &g, sizeof(grid));
    return copy;
}

void grid_reset(grid &g) {
    for (int32_t &cell : g.cells) cell = 0;
}

int32_t empty_spot_is_available(const grid &g) {
    for (int32_t cell : g.cells)
        if (cell == 0) return 1;
    return 0;
}

const char *grid_to_string(const grid &g) {
    static char text[1024];  // owned here; the next call overwrites it
    size_t length = 0;
    text[0] = '\0';
    for (int32_t r = 0; r < 9; r++) {
        for (int32_t c = 0; c < 9; c++) {
            char scratch[16];  // any int32 with its space and terminator
            int n = snprintf(scratch, sizeof scratch, "%d ", g.cells[9 * r + c]);
            memcpy(text + length, scratch, static_cast<size_t>(n));
            length += static_cast<size_t>(n);
        }
        text[length++] = '\n';
    }
    text[length] = '\0';
    return text;
}
