#pragma once
// The solver's walk, written once for the engine's two exact evaluators:
// ysolve_limited (grid.cpp) and the memo (memo.cpp). Internal to the
// engine room: included only from its sources, never from a header.
//
// What is here: the search record of one solve (unit masks, candidate-order
// keys, the empty cells and one frame per empty cell), its step counter,
// the steps of one call (legal digits, candidate order, first digit, place,
// take back, counting and publishing) and the loop itself, walk_run. The
// loop is a template on a policy, a small type that says what happens at
// four points of the walk beside the steps:
//   at_call     a call has just been counted and its cell's digit placed:
//               a nonzero result is the call's whole count, looked up, and
//               the call fails at once without being walked;
//   at_fail     a call has failed (every digit of its cell tried), before
//               the digit above it is taken back;
//   at_publish  the counter has just been published;
//   patterns    place and take back also keep the digit patterns;
//   pauses      the loop returns walk_end::paused at the first call that
//               begins at or past the counter's pause_at.
// walk_plain does nothing at any of them and compiles away: that loop is
// ysolve's. The memo's policies look calls up and store failed counts.
//
// The search. The recursive procedure of grid.h always fills the first
// empty cell, so its call at depth k always works on the k-th empty cell of
// the grid as it was at the start. The search keeps one frame per depth:
// where that cell's units are, whether the next two cells share a unit with
// it, the digit placed there, the digits still to try there (packed four
// bits each, in that call's candidate order) and the legal digits of the
// next two cells as they were when the call began. The grid itself is
// written only when the search completes it; a failed or abandoned search
// leaves it untouched.
//
// Counting. Every call is counted when it is made (count += 1). Calls
// certain to fail are counted without being made:
//  - a call on a cell with no legal digit costs its one step;
//  - a call whose next cell has no legal digit costs one step for itself and
//    one for each of its candidates (each of those calls finds no digit).
//
// Everything works on the caller's records only, on the solving thread's
// stack, and allocates nothing.

#include <atomic>
#include <cstdint>

#include "generator/engine/grid.h"

// Row, column and box of every cell.
struct walk_cell_units {
    uint8_t row, col, box;
};
struct walk_unit_table {
    walk_cell_units of[81];
};
constexpr walk_unit_table walk_make_units() {
    walk_unit_table t{};
    for (int32_t i = 0; i < 81; i++)
        t.of[i] = {static_cast<uint8_t>(i / 9), static_cast<uint8_t>(i % 9),
                   static_cast<uint8_t>(i / 27 * 3 + i % 9 / 3)};
    return t;
}
inline constexpr walk_unit_table walk_units = walk_make_units();
static_assert(walk_units.of[80].box == 8 && walk_units.of[30].box == 4, "unit table");

// How many bits of 0..9 a mask has: the digits in a set of legal digits.
struct walk_popcount_table {
    uint8_t of[1024];
};
constexpr walk_popcount_table walk_make_popcount() {
    walk_popcount_table t{};
    for (int i = 0; i < 1024; i++) t.of[i] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(i)));
    return t;
}
inline constexpr walk_popcount_table walk_popcount10 = walk_make_popcount();

// Bit of a digit 1..9, 0 for anything else (empty cells and junk contents
// take part in no conflict).
constexpr uint32_t walk_digit_bit(int32_t value) { return value >= 1 && value <= 9 ? 1u << value : 0u; }

// One empty cell of the grid, in row-major order: the call of the recursive
// procedure at that depth.
struct walk_frame {
    uint64_t todo;          // digits still to try here, in order; 0: none
    uint32_t next_legal;    // legal digits of the next cell (several to try only)
    uint32_t after_legal;   // legal digits of the one after (several to try only)
    uint16_t peer_next;     // all ones when the next cell shares a unit with this one (digits are bits 1..9)
    uint16_t peer_after;    // the same for the cell after the next
    uint32_t bits;          // this cell's column, box and row in a digit pattern
    uint8_t row, col, box;  // this cell's units in the mask array
    uint8_t value;          // the digit placed here
    uint8_t probe;          // a policy's mark: 1 when a call here looks its key up
    uint8_t armed;          // a policy's mark: 1 when the call here stores its count as it fails
};
static_assert(sizeof(walk_frame) == 32, "a frame is half a cache line");

// The cells and digits one solve works on (its count is kept apart, in
// walk_counter); it lives on the solving thread's stack.
struct walk_search {
    // used[0..8] rows, used[9..17] columns, used[18..26] boxes: the digits
    // standing in each unit (bits 1..9); used[27] stays empty for the two
    // stand-in frames past the last empty cell.
    uint32_t used[28];
    // The candidate order of ydigitsum for the grid's current content, kept
    // up to date as digits are placed and taken back: 16 per cell holding
    // the digit, plus 15 - digit so that equal counts order by ascending
    // digit. A larger key comes first.
    uint32_t key[10];
    // Per digit, for the policies with patterns: bit c (0..8) column c, bit
    // 9 + b box b, bit 18 + r row r hold the digit.
    uint32_t pattern[10];
    uint8_t empty[81];  // the empty cells, row-major
    int32_t empty_count;
    walk_frame frames[83];  // one per empty cell, then two stand-ins
    // The caller's stop request, read at publishing points only (kept here,
    // off the counter, which the hot loop keeps in registers); null: none.
    const std::atomic<bool> *stop;
};

// The step count of one solve, apart from the search record: the frame
// pointers take that record's address, and a count inside it would then be
// kept in memory. walk_run works on a copy of its own whose address nothing
// takes, so that the count stays in registers in the hot loop.
struct walk_counter {
    std::atomic<uint64_t> *steps;   // the caller's counter
    std::atomic<uint64_t> *walked;  // the caller's count of steps walked (not looked up); null: none
    uint64_t start;                 // steps' value when the solve began
    uint64_t walked_start;          // walked's value then
    uint64_t count;                 // start plus every step counted so far
    uint64_t next_publish;          // the count at which steps is next stored
    uint64_t max_steps;             // steps this solve may count before giving up
    uint64_t saved;                 // steps added from looked-up counts (not walked)
    uint64_t pause_at;              // a pausing policy's walk returns at the first call from here
};

// A counter for one solve: read once from steps (and walked) now.
inline walk_counter walk_counter_start(std::atomic<uint64_t> *steps, std::atomic<uint64_t> *walked,
                                       uint64_t max_steps) {
    walk_counter c{};
    c.steps = steps;
    c.walked = walked;
    c.start = c.count = steps->load(std::memory_order_relaxed);
    c.walked_start = walked != nullptr ? walked->load(std::memory_order_relaxed) : 0;
    c.max_steps = max_steps;
    c.next_publish = UINT64_MAX;
    c.pause_at = UINT64_MAX;
    return c;
}

// All ones (every digit's bit) when the empty cells k and other share a row, column or box; 0
// when they do not or when other is past the last empty cell.
inline uint16_t walk_peers(const walk_search &s, int32_t k, int32_t other) {
    if (other >= s.empty_count) return 0;
    const walk_cell_units &a = walk_units.of[s.empty[k]], &b = walk_units.of[s.empty[other]];
    return a.row == b.row || a.col == b.col || a.box == b.box ? 0xFFFF : 0;
}

// The frame of depth k (0 up to two past the last empty cell), nothing
// placed or left to try.
inline walk_frame walk_frame_at(const walk_search &s, int32_t k) {
    walk_frame f{};
    if (k >= s.empty_count) {
        // Past the last cell: all nine digits legal, never cleared, so
        // nothing there counts as dead.
        f.row = f.col = f.box = 27;
        return f;
    }
    const walk_cell_units &u = walk_units.of[s.empty[k]];
    f.row = u.row;
    f.col = static_cast<uint8_t>(9 + u.col);
    f.box = static_cast<uint8_t>(18 + u.box);
    f.bits = 1u << u.col | 1u << (9 + u.box) | 1u << (18 + u.row);
    f.peer_next = walk_peers(s, k, k + 1);
    f.peer_after = walk_peers(s, k, k + 2);
    return f;
}

// Reads the grid into the masks, the keys and the list of empty cells, and
// gives every empty cell its frame, with the caller's stop request (may be
// null). The patterns are left to the policies that keep them.
inline void walk_load(walk_search &s, const grid &g, const std::atomic<bool> *stop) {
    s.stop = stop;
    for (uint32_t &unit : s.used) unit = 0;
    for (uint32_t d = 0; d < 10; d++) s.key[d] = 15 - d;
    s.empty_count = 0;
    for (int32_t i = 0; i < 81; i++) {
        int32_t v = g.cells[i];
        if (v == 0) {
            s.empty[s.empty_count++] = static_cast<uint8_t>(i);
            continue;
        }
        uint32_t bit = walk_digit_bit(v);
        if (bit == 0) continue;
        s.key[v] += 16;
        const walk_cell_units &u = walk_units.of[i];
        s.used[u.row] |= bit;
        s.used[9 + u.col] |= bit;
        s.used[18 + u.box] |= bit;
    }
    // Never negative: said so that the compiler sees the first two frames
    // always written (at -O3 it warns of their use otherwise).
    if (s.empty_count < 0) __builtin_unreachable();
    for (int32_t k = 0; k < s.empty_count + 2; k++) s.frames[k] = walk_frame_at(s, k);
}

// The digits that may stand in f's cell now.
inline uint32_t walk_legal(const walk_search &s, const walk_frame &f) {
    return ~(s.used[f.row] | s.used[f.col] | s.used[f.box]) & digit_bits_1_to_9;
}

// The digits of a mask with two or more bits in candidate order, packed
// low nibble first and 0-terminated.
inline uint64_t walk_order(const walk_search &s, uint32_t mask) {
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
inline uint32_t walk_first_digit(const walk_search &s, walk_frame &f, uint32_t mask, uint32_t next, uint32_t after) {
    if ((mask & (mask - 1)) == 0) {
        f.todo = 0;
        return static_cast<uint32_t>(__builtin_ctz(mask));
    }
    uint64_t list = walk_order(s, mask);
    f.todo = list >> 4;
    f.next_legal = next;
    f.after_legal = after;
    return static_cast<uint32_t>(list & 15);
}

// Places v at f: into the masks and the keys (the grid stays as it is) and,
// with Patterns, into the digit's pattern.
template <bool Patterns>
inline void walk_place(walk_search &s, walk_frame &f, uint32_t v) {
    uint32_t bit = 1u << v;
    f.value = static_cast<uint8_t>(v);
    s.used[f.row] |= bit;
    s.used[f.col] |= bit;
    s.used[f.box] |= bit;
    s.key[v] += 16;
    if constexpr (Patterns) s.pattern[v] |= f.bits;
}

// Takes back the digit placed at f.
template <bool Patterns>
inline void walk_unplace(walk_search &s, const walk_frame &f) {
    uint32_t keep = ~(1u << f.value);
    s.used[f.row] &= keep;
    s.used[f.col] &= keep;
    s.used[f.box] &= keep;
    s.key[f.value] -= 16;
    if constexpr (Patterns) s.pattern[f.value] &= ~f.bits;
}

// Stores the count in the caller's counters; returns result.
inline uint64_t walk_publish(const walk_counter &c, uint64_t result) {
    c.steps->store(c.count, std::memory_order_relaxed);
    if (c.walked != nullptr)
        c.walked->store(c.walked_start + (c.count - c.start - c.saved), std::memory_order_relaxed);
    return result;
}

// Counts one call. Every ysolve_publish_interval steps the count is
// published, the policy told, and the budget and the stop request checked:
// false when the budget is spent or the stop has come. The common path is
// marked likely (publishing comes once in 4096 calls), which keeps it
// straight at -O2 as well as at -O3.
template <class Policy>
[[nodiscard]] inline bool walk_count_call(walk_search &s, walk_counter &c, Policy &policy) {
    c.count++;
    if (c.count < c.next_publish) [[likely]]
        return true;
    walk_publish(c, 0);
    c.next_publish = c.count + ysolve_publish_interval;
    policy.at_publish(s, c);
    if (c.count - c.start > c.max_steps) return false;
    return s.stop == nullptr || !s.stop->load(std::memory_order_relaxed);
}

// Adds the count of a looked-up call (counted already) and publishes when
// it passes a publishing point; false when the stop request has come then.
// (The policy is not told: a looked-up count never spends the budget, and
// the memo reviews its paused positions at the counted calls' points.)
[[nodiscard]] inline bool walk_add_stored(const walk_search &s, walk_counter &c, uint64_t stored) {
    c.count += stored - 1;
    c.saved += stored - 1;
    if (c.count < c.next_publish) return true;
    walk_publish(c, 0);
    c.next_publish = c.count + ysolve_publish_interval;
    return s.stop == nullptr || !s.stop->load(std::memory_order_relaxed);
}

// From f, whose call has failed, up to the nearest frame with a digit left
// to try, taking back the digit placed at every frame above f on the way
// and telling the policy of each call that failed. Null when no frame has
// one: the search is exhausted.
template <class Policy>
inline walk_frame *walk_take_back(walk_search &s, const walk_counter &c, Policy &policy, walk_frame *f) {
    while (f->todo == 0) {
        policy.at_fail(s, c, f);
        if (f == s.frames) return nullptr;
        f--;
        walk_unplace<Policy::patterns>(s, *f);
    }
    return f;
}

// f is the last empty cell, with the legal digits mask: its first candidate
// completes the grid, which is written now, and the call after that finds
// no empty cell. Returns the count, published.
inline uint64_t walk_complete(const walk_search &s, walk_counter &c, grid &g, walk_frame &f, uint32_t mask) {
    f.value = static_cast<uint8_t>((mask & (mask - 1)) == 0 ? __builtin_ctz(mask) : walk_order(s, mask) & 15);
    for (int32_t k = 0; k < s.empty_count; k++) g.cells[s.empty[k]] = s.frames[k].value;
    c.count++;
    return walk_publish(c, c.count);
}

// Where the walk stands at the start of a call: the frame and the legal
// digits of its cell and of the next cell (both nonzero), its step counted.
struct walk_point {
    walk_frame *f;
    uint32_t mask, next;
};

enum class walk_end {
    done,     // the solve has ended: complete, or no solution
    gave_up,  // the budget is spent
    stopped,  // the stop request came
    paused,   // a pausing policy's walk reached pause_at
};

// The outermost call, counted, on a loaded search: true with the point of
// the loop's first call; false when the solve ends here (no empty cell, a
// first or second cell without a legal digit, a single empty cell), the
// result in *result and the count published.
inline bool walk_begin(walk_search &s, walk_counter &c, grid &g, walk_point &point, uint64_t *result) {
    c.count++;  // the outermost call
    if (s.empty_count == 0) {
        *result = walk_publish(c, c.count);
        return false;
    }
    walk_frame *f = s.frames;
    uint32_t mask = walk_legal(s, *f);
    if (mask == 0) {
        *result = walk_publish(c, 0);
        return false;
    }
    if (s.empty_count == 1) {
        *result = walk_complete(s, c, g, *f, mask);
        return false;
    }
    uint32_t next = walk_legal(s, f[1]);
    if (next == 0) {
        c.count += walk_popcount10.of[mask];
        *result = walk_publish(c, 0);
        return false;
    }
    c.next_publish = c.count + ysolve_publish_interval;
    point = {f, mask, next};
    return true;
}

// The walk from point. It runs to the end (walk_end::done, the result in
// *result), gives up when the budget is spent or the stop request has
// come (the budget first when both), or, with a pausing policy,
// stops at the first call that begins at or past counter.pause_at, point
// then holding that call. counter is brought up to date in every case.
template <class Policy>
walk_end walk_run(walk_search &s, walk_counter &counter, grid &g, walk_point &point, Policy policy,
                  uint64_t *result) {
    // A copy of the counter whose address nothing takes: it stays in
    // registers (the frames' 64-bit stores cannot alias it).
    walk_counter c = counter;
    walk_frame *const last = s.frames + s.empty_count - 1;
    walk_frame *f = point.f;
    uint32_t mask = point.mask, next = point.next;
    for (;;) {
        // The call at f on a cell with the legal digits mask, whose next
        // cell has the legal digits next (both nonzero); its step is
        // counted.
        if (f == last) {
            *result = walk_complete(s, c, g, *f, mask);
            counter = c;
            return walk_end::done;
        }
        if constexpr (Policy::pauses) {
            if (c.count >= c.pause_at) [[unlikely]] {
                point = {f, mask, next};
                counter = c;
                return walk_end::paused;
            }
        }
        uint32_t after = walk_legal(s, f[2]);
        uint32_t v = walk_first_digit(s, *f, mask, next, after);
        for (;;) {
            // Try v at f, with next and after the legal digits of the next
            // two cells before v is placed.
            uint32_t bit = 1u << v;
            uint32_t child = next & ~(bit & f->peer_next);
            if (!walk_count_call(s, c, policy)) {  // the call with v placed
                counter = c;
                return c.count - c.start > c.max_steps ? walk_end::gave_up : walk_end::stopped;
            }
            if (child != 0) {
                uint32_t child_next = after & ~(bit & f->peer_after);
                if (child_next == 0) {
                    c.count += walk_popcount10.of[child];  // each of its calls finds none
                } else {
                    walk_place<Policy::patterns>(s, *f, v);
                    f++;
                    uint64_t stored = policy.at_call(s, c, f);
                    if (stored == 0) {
                        mask = child;
                        next = child_next;
                        break;
                    }
                    if (!walk_add_stored(s, c, stored)) {
                        counter = c;
                        return walk_end::stopped;
                    }
                    f--;
                    walk_unplace<Policy::patterns>(s, *f);
                }
            }
            f = walk_take_back(s, c, policy, f);
            if (f == nullptr) {
                *result = walk_publish(c, 0);
                counter = c;
                return walk_end::done;
            }
            v = static_cast<uint32_t>(f->todo & 15);
            f->todo >>= 4;
            next = f->next_legal;
            after = f->after_legal;
        }
    }
}

// How a solve ended, from how its walk ended and its result.
inline ysolve_end walk_end_of(walk_end how, uint64_t result) {
    if (how == walk_end::gave_up) return ysolve_end::gave_up;
    if (how == walk_end::stopped) return ysolve_end::stopped;
    return result != 0 ? ysolve_end::solved : ysolve_end::no_solution;
}

// The plain walk: nothing beside the steps (ysolve's).
struct walk_plain {
    static constexpr bool patterns = false;
    static constexpr bool pauses = false;
    static uint64_t at_call(walk_search &, const walk_counter &, walk_frame *) { return 0; }
    static void at_fail(walk_search &, const walk_counter &, walk_frame *) {}
    static void at_publish(walk_search &, const walk_counter &) {}
};
