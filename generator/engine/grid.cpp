#include "generator/engine/grid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ylib/core/ymalloc.h"

namespace {

constexpr int32_t box_of(int32_t row, int32_t col) { return row / 3 * 3 + col / 3; }

// Row, column and box of every cell, for the solver's bitmasks.
struct cell_units {
    uint8_t row, col, box;
};
constexpr auto units = [] {
    struct table {
        cell_units of[81];
    } t{};
    for (int32_t i = 0; i < 81; i++)
        t.of[i] = {static_cast<uint8_t>(i / 9), static_cast<uint8_t>(i % 9),
                   static_cast<uint8_t>(box_of(i / 9, i % 9))};
    return t;
}();

constexpr uint32_t all_digits = 0x3FE;  // bits 1..9

// Bit of a digit 1..9, 0 for anything else (empty cells and junk contents
// take part in no conflict).
constexpr uint32_t digit_bit(int32_t value) { return value >= 1 && value <= 9 ? 1u << value : 0u; }

}  // namespace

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

namespace {

// How many bits of 0..9 a mask has: the digits in a set of legal digits.
constexpr auto popcount10 = [] {
    struct table {
        uint8_t of[1024];
    } t{};
    for (int i = 0; i < 1024; i++) t.of[i] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(i)));
    return t;
}();

// One empty cell of the grid, in row-major order: the call of the recursive
// procedure at that depth.
struct search_frame {
    uint64_t todo;          // digits still to try here, in order; 0: none
    uint32_t next_legal;    // legal digits of the next cell (several to try only)
    uint32_t after_legal;   // legal digits of the one after (several to try only)
    uint32_t peer_next;     // all ones when the next cell shares a unit with this one
    uint32_t peer_after;    // the same for the cell after the next
    uint8_t row, col, box;  // this cell's units in the mask array
    uint8_t value;          // the digit placed here
};

// The cells and digits one solve works on (its count is kept apart, below);
// it lives on the solving thread's stack.
struct search {
    // used[0..8] rows, used[9..17] columns, used[18..26] boxes: the digits
    // standing in each unit (bits 1..9); used[27] stays empty for the two
    // stand-in frames past the last empty cell.
    uint32_t used[28];
    // The candidate order of ydigitsum for the grid's current content, kept
    // up to date as digits are placed and taken back: 16 per cell holding
    // the digit, plus 15 - digit so that equal counts order by ascending
    // digit. A larger key comes first.
    uint32_t key[10];
    uint8_t empty[81];  // the empty cells, row-major
    int32_t empty_count;
    search_frame frames[83];  // one per empty cell, then two stand-ins
};

// The step count of one solve, apart from the search record: the frame
// pointers take that record's address, and a count inside it would then be
// kept in memory; on its own it stays in registers in the hot loop.
struct search_counter {
    std::atomic<uint64_t> *steps;  // the caller's counter
    uint64_t start;                // its value when the solve began
    uint64_t count;                // start plus every step counted so far
    uint64_t next_publish;         // the count at which steps is next stored
    uint64_t max_steps;            // steps this solve may count before giving up
};

// All ones when the empty cells k and other share a row, column or box; 0
// when they do not or when other is past the last empty cell.
inline uint32_t search_peers(const search &s, int32_t k, int32_t other) {
    if (other >= s.empty_count) return 0;
    const cell_units &a = units.of[s.empty[k]], &b = units.of[s.empty[other]];
    return a.row == b.row || a.col == b.col || a.box == b.box ? ~0u : 0u;
}

// The frame of depth k (0 up to two past the last empty cell), nothing
// placed or left to try.
inline search_frame search_frame_at(const search &s, int32_t k) {
    search_frame f{};
    if (k >= s.empty_count) {
        // Past the last cell: all nine digits legal, never cleared, so
        // nothing there counts as dead.
        f.row = f.col = f.box = 27;
        return f;
    }
    const cell_units &u = units.of[s.empty[k]];
    f.row = u.row;
    f.col = static_cast<uint8_t>(9 + u.col);
    f.box = static_cast<uint8_t>(18 + u.box);
    f.peer_next = search_peers(s, k, k + 1);
    f.peer_after = search_peers(s, k, k + 2);
    return f;
}

// Reads the grid into the masks, the keys and the list of empty cells, and
// gives every empty cell its frame.
inline void search_load(search &s, const grid &g) {
    for (uint32_t &unit : s.used) unit = 0;
    for (uint32_t d = 0; d < 10; d++) s.key[d] = 15 - d;
    s.empty_count = 0;
    for (int32_t i = 0; i < 81; i++) {
        int32_t v = g.cells[i];
        if (v == 0) {
            s.empty[s.empty_count++] = static_cast<uint8_t>(i);
            continue;
        }
        uint32_t bit = digit_bit(v);
        if (bit == 0) continue;
        s.key[v] += 16;
        const cell_units &u = units.of[i];
        s.used[u.row] |= bit;
        s.used[9 + u.col] |= bit;
        s.used[18 + u.box] |= bit;
    }
    for (int32_t k = 0; k < s.empty_count + 2; k++) s.frames[k] = search_frame_at(s, k);
}

// The digits that may stand in f's cell now.
inline uint32_t search_legal(const search &s, const search_frame &f) {
    return ~(s.used[f.row] | s.used[f.col] | s.used[f.box]) & all_digits;
}

// The digits of a mask with two or more bits in candidate order, packed
// low nibble first and 0-terminated.
inline uint64_t search_order(const search &s, uint32_t mask) {
    uint32_t a = static_cast<uint32_t>(__builtin_ctz(mask));
    mask &= mask - 1;
    uint32_t b = static_cast<uint32_t>(__builtin_ctz(mask));
    mask &= mask - 1;
    if (mask == 0) return s.key[a] > s.key[b] ? (a | b << 4) : (b | a << 4);
    uint32_t list[9];
    list[0] = s.key[a] > s.key[b] ? a : b;
    list[1] = a ^ b ^ list[0];
    int n = 2;
    while (mask) {
        uint32_t d = static_cast<uint32_t>(__builtin_ctz(mask));
        mask &= mask - 1;
        int j = n++;
        while (j > 0 && s.key[list[j - 1]] < s.key[d]) {
            list[j] = list[j - 1];
            j--;
        }
        list[j] = d;
    }
    uint64_t packed = 0;
    for (int i = n - 1; i >= 0; i--) packed = packed << 4 | list[i];
    return packed;
}

// The first digit to try at f among the legal digits mask. With several,
// the rest stay in f in candidate order, beside the legal digits of the
// next two cells (next, after) as they are now; a single digit (the common
// case) leaves nothing to come back to.
inline uint32_t search_first_digit(const search &s, search_frame &f, uint32_t mask, uint32_t next, uint32_t after) {
    if ((mask & (mask - 1)) == 0) {
        f.todo = 0;
        return static_cast<uint32_t>(__builtin_ctz(mask));
    }
    uint64_t list = search_order(s, mask);
    f.todo = list >> 4;
    f.next_legal = next;
    f.after_legal = after;
    return static_cast<uint32_t>(list & 15);
}

// Places v at f: into the masks and the keys (the grid stays as it is).
inline void search_place(search &s, search_frame &f, uint32_t v) {
    uint32_t bit = 1u << v;
    f.value = static_cast<uint8_t>(v);
    s.used[f.row] |= bit;
    s.used[f.col] |= bit;
    s.used[f.box] |= bit;
    s.key[v] += 16;
}

// From f, whose call has failed, up to the nearest frame with a digit left
// to try, taking back the digit placed at every frame above f on the way.
// Null when no frame has one: the search is exhausted.
inline search_frame *search_take_back(search &s, search_frame *f) {
    while (f->todo == 0) {
        if (f == s.frames) return nullptr;
        f--;
        uint32_t keep = ~(1u << f->value);
        s.used[f->row] &= keep;
        s.used[f->col] &= keep;
        s.used[f->box] &= keep;
        s.key[f->value] -= 16;
    }
    return f;
}

// Stores the count in the caller's counter; returns result.
inline uint64_t search_publish(search_counter &c, uint64_t result) {
    c.steps->store(c.count, std::memory_order_relaxed);
    return result;
}

// Counts one call. Every ysolve_publish_interval steps the count is
// published and the budget checked: false when it is spent. The common
// path is marked likely (publishing comes once in 4096 calls), which keeps
// it straight at -O2 as well as at -O3.
[[nodiscard]] inline bool search_count_call(search_counter &c) {
    c.count++;
    if (c.count < c.next_publish) [[likely]]
        return true;
    search_publish(c, 0);
    c.next_publish = c.count + ysolve_publish_interval;
    return c.count - c.start <= c.max_steps;
}

// f is the last empty cell, with the legal digits mask: its first candidate
// completes the grid, which is written now, and the call after that finds
// no empty cell. Returns the count, published.
inline uint64_t search_complete(const search &s, search_counter &c, grid &g, search_frame &f, uint32_t mask) {
    f.value = static_cast<uint8_t>((mask & (mask - 1)) == 0 ? __builtin_ctz(mask) : search_order(s, mask) & 15);
    for (int32_t k = 0; k < s.empty_count; k++) g.cells[s.empty[k]] = s.frames[k].value;
    c.count++;
    return search_publish(c, c.count);
}

}  // namespace

// The search. The recursive procedure always fills the first empty cell, so
// its call at depth k always works on the k-th empty cell of the grid as it
// was at the start. The search keeps one frame per depth: where that cell's
// units are, whether the next two cells share a unit with it, the digit
// placed there, the digits still to try there (packed four bits each, in
// that call's candidate order) and the legal digits of the next two cells
// as they were when the call began. The grid itself is written only when
// the search completes it; a failed or abandoned search leaves it untouched.
//
// Every call is counted when it is made (count += 1). Calls certain to fail
// are counted without being made:
//  - a call on a cell with no legal digit costs its one step;
//  - a call whose next cell has no legal digit costs one step for itself and
//    one for each of its candidates (each of those calls finds no digit).
uint64_t ysolve_limited(grid &g, std::atomic<uint64_t> *steps, uint64_t max_steps, bool *gave_up) {
    if (gave_up != nullptr) *gave_up = false;
    std::atomic<uint64_t> own_steps{0};
    search_counter c;
    c.steps = steps != nullptr ? steps : &own_steps;
    c.start = c.count = c.steps->load(std::memory_order_relaxed);
    c.max_steps = max_steps;
    search s;
    search_load(s, g);

    c.count++;  // the outermost call
    if (s.empty_count == 0) return search_publish(c, c.count);
    search_frame *const last = s.frames + s.empty_count - 1;
    search_frame *f = s.frames;
    uint32_t mask = search_legal(s, *f);
    if (mask == 0) return search_publish(c, 0);
    if (f == last) return search_complete(s, c, g, *f, mask);
    uint32_t next = search_legal(s, f[1]);
    if (next == 0) {
        c.count += popcount10.of[mask];
        return search_publish(c, 0);
    }
    c.next_publish = c.count + ysolve_publish_interval;
    for (;;) {
        // The call at f on a cell with the legal digits mask, whose next
        // cell has the legal digits next (both nonzero); its step is
        // counted.
        if (f == last) return search_complete(s, c, g, *f, mask);
        uint32_t after = search_legal(s, f[2]);
        uint32_t v = search_first_digit(s, *f, mask, next, after);
        for (;;) {
            // Try v at f, with next and after the legal digits of the next
            // two cells before v is placed.
            uint32_t bit = 1u << v;
            uint32_t child = next & ~(bit & f->peer_next);
            if (!search_count_call(c)) {  // the call with v placed
                if (gave_up != nullptr) *gave_up = true;
                return 0;
            }
            if (child != 0) {
                uint32_t child_next = after & ~(bit & f->peer_after);
                if (child_next != 0) {
                    search_place(s, *f, v);
                    f++;
                    mask = child;
                    next = child_next;
                    break;
                }
                c.count += popcount10.of[child];  // each of its calls finds none
            }
            f = search_take_back(s, f);
            if (f == nullptr) return search_publish(c, 0);
            v = static_cast<uint32_t>(f->todo & 15);
            f->todo >>= 4;
            next = f->next_legal;
            after = f->after_legal;
        }
    }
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
        uint32_t bit = digit_bit(g.cells[i]);
        any_empty |= g.cells[i] == 0;
        row_mask[i / 9] |= bit;
        col_mask[i % 9] |= bit;
        box_mask[box_of(i / 9, i % 9)] |= bit;
    }
    if (!any_empty) return false;
    for (int32_t i = 0; i < 81; i++) {
        if (g.cells[i] != 0) continue;
        uint32_t used = row_mask[i / 9] | col_mask[i % 9] | box_mask[box_of(i / 9, i % 9)];
        if ((used & all_digits) != all_digits) return true;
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
