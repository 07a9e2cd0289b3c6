#pragma once
// The engine room (generator/engine/): the puzzle maths, the grid, its
// solver and the solution counter (solutions.h); it uses only the toolkit.
//
// The puzzle engine: the 9x9 grid, the legality rule, random seeding of
// givens and the backtracking solver that counts its own steps.
//
// Counting rule (the grid's complexity). ysolve behaves exactly like this
// recursive procedure, and its step count is the number of calls it makes:
//   1. add 1 to the step counter (every call, the outermost included);
//   2. take the first empty cell in row-major order; when there is none the
//      grid is complete: return the counter's value;
//   3. take the candidate order of the grid's current content (ydigitsum)
//      once, before anything is placed in the cell;
//   4. for each value of that order: skip 0, skip values ysolve_check
//      rejects, place the value and recurse; a nonzero result is returned at
//      once, otherwise the cell is emptied again and the next value tried;
//   5. return 0 when the order is exhausted.
// The implementation is iterative, keeps row, column and box bitmasks, and
// counts calls certain to fail without making them (a call on a cell with
// no legal digit; a call whose next cell has no legal digit, with one step
// for each of its candidates); it gives the same count and the same grid as
// the procedure above for every input, including grids with conflicting
// givens and contents outside 0..9 (filled cells that conflict with
// nothing).
//
// Reference. ysolve_check, get_easiest_cell and ydigitsum are that
// procedure's steps 4, 2 and 3: together they are the reference that ysolve
// matches, step count and grid, without calling any of them. ysolve keeps
// its own incremental key instead of calling ydigitsum: the candidate order
// of ydigitsum for the grid's current content, kept up to date as each
// digit is placed and taken back.
//
// Ownership. Grids from grid_new and grid_copy come from the tracked
// allocator and are released with yfree. grid_to_string returns a static
// buffer of its own, overwritten by its next call from anywhere.
//
// Threads. Everything except grid_to_string works only on its arguments and
// may run on many threads at once, each on its own grid and step counter.
// The random seeding draws from the standard library's process-wide rand().
// The step counter of ysolve is written only by the solving thread and may
// be read by any thread at any moment.
//
// Failure. ysolve returns 0 when the grid has no solution (the grid is then
// exactly as it was). The seeding functions report a grid where nothing can
// be placed by their result and never loop for ever on it. Allocation never
// fails (the tracked allocator retries).

#include <atomic>
#include <cstdint>

// 81 cells, row-major: row r, column c (both from 0) at index 9 * r + c.
// 0 is an empty cell, 1..9 a digit. Copied cell by cell (plain assignment).
struct grid {
    int32_t cells[81];
};
static_assert(sizeof(grid) == 324, "a grid is exactly its 81 cells");

// The ten values 0..9, each once, in the order the solver tries them for one
// cell. 0 is part of the order and always skipped by the solver.
struct candidate_order {
    uint32_t values[10];
};

// One value (0..9) and how many cells hold it; ten of them sorted give a
// candidate_order.
struct digit_count {
    int32_t count;
    uint32_t value;
};

// Publishing interval of ysolve: the caller's counter is brought up to date
// whenever this many steps (give or take the nine of one counted call) have
// passed since the last update, and exactly at return.
inline constexpr uint64_t ysolve_publish_interval = 4096;

// 1 when value may stand at (row, col): value 0 always may; a digit may when
// no other cell of the row, column or box holds it (the cell itself is never
// examined). A row or column outside 0..8 gives 0.
[[nodiscard]] int32_t ysolve_check(const grid &g, int32_t row, int32_t col, int32_t value);
// The same test as ysolve_check.
[[nodiscard]] int32_t yis_safe(const grid &g, int32_t row, int32_t col, int32_t value);
// 1 when every cell passes ysolve_check with its own content, else 0.
[[nodiscard]] int32_t yvalidate_grid(const grid &g);
// The first empty cell in row-major order: true and its row and column, or
// false (out-parameters untouched) when the grid has no empty cell.
[[nodiscard]] bool get_easiest_cell(const grid &g, uint32_t *row, uint32_t *col);
// The candidate order of the grid's content: the values sorted by how many
// cells hold them, larger counts first, ties in ascending value order.
// Contents outside 0..9 count for no value.
[[nodiscard]] candidate_order ydigitsum(const grid &g);
// b.count - a.count: negative when a has the larger count.
[[nodiscard]] int32_t ydigitcmp(const digit_count &a, const digit_count &b);

// Solves g in place, counting one step per (conceptual) call into *steps,
// which is the caller's counter: it is read once at the start, stored with
// relaxed order every ysolve_publish_interval steps (no read-modify-write;
// nobody else may write it during the solve), and holds the exact count
// when ysolve returns. A null steps counts into a counter of the call's own.
// Returns the counter's value at the moment the grid became complete (full
// 64 bits, never truncated), or 0 when there is no solution; then g is
// unchanged. g is written only when the solve completes it. A grid without
// empty cells takes 1 step. Givens are not checked: a conflict among them
// only shows when it leaves some empty cell without a legal digit.
// Allocates nothing.
uint64_t ysolve(grid &g, std::atomic<uint64_t> *steps);
// ysolve that gives up once this solve has counted more than max_steps
// steps, checked where the counter is published (so up to
// ysolve_publish_interval steps later): it then returns 0 with *gave_up set
// (when gave_up is not null), g unchanged and the counter holding the steps
// counted. A solve that completes is exact as with ysolve.
uint64_t ysolve_limited(grid &g, std::atomic<uint64_t> *steps, uint64_t max_steps, bool *gave_up);

// Places one random digit that may legally stand there in one random empty
// cell, drawing from rand() in the order digit, row, column, row, column ...
// (each draw r used as r mod 9; the digit is (r mod 9) + 1; a new digit and
// cell when the digit is illegal there). Returns true when a digit was
// placed. When no empty cell accepts any digit (in particular when the grid
// is full) it returns false at once, draws nothing and leaves g unchanged.
bool grid_set_random_free_cell(grid &g);
// grid_set_random_free_cell count times, stopping at the first call that
// cannot place a digit. Returns the number of digits placed (0 for count
// <= 0).
int32_t grid_set_random_free_cells(grid &g, int32_t count);
// min + (r mod (max - min + 1)) for one draw r of rand(); min when max < min
// (no draw then).
[[nodiscard]] int32_t rand_int(int32_t min, int32_t max);

// A new grid with every cell 0 (ycalloc of 81 cells of 4 bytes).
[[nodiscard]] grid *grid_new();
// A new grid (ymalloc of 324 bytes) holding the same cells as g.
[[nodiscard]] grid *grid_copy(const grid &g);
// Every cell becomes 0.
void grid_reset(grid &g);
// 1 when at least one cell is 0, else 0.
[[nodiscard]] int32_t empty_spot_is_available(const grid &g);

// Nine lines, each cell as "%d " and "\n" after the ninth: 171 characters
// for a grid of 0..9. The text lives in a static 1024-byte buffer owned here
// (room for any 81 int32 contents) and is overwritten by the next call.
const char *grid_to_string(const grid &g);
