#include "generator/engine/memo.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "ylib/core/ymalloc.h"

// An entry: the key's 128 bits and, in value, the generation of the solve
// that stored it (top 24 bits) and the count (low 40 bits).
struct memo_entry {
    uint64_t lo, hi, value, spare;
};
struct alignas(128) memo_bucket {
    memo_entry slot[4];
};
static_assert(sizeof(memo_bucket) == 128, "a bucket is two cache lines");

namespace {

constexpr int ways = 4;
constexpr uint64_t count_bits = 40;
constexpr uint64_t count_mask = (1ull << count_bits) - 1;
constexpr uint32_t generation_limit = 1u << 24;
constexpr uint64_t min_buckets = 512;
constexpr uint64_t huge_page = 2u << 20;  // 64 KiB, where every solve starts

constexpr uint32_t all_digits = 0x3FE;  // bits 1..9
constexpr uint32_t digit_bit(int32_t value) { return value >= 1 && value <= 9 ? 1u << value : 0u; }

constexpr auto popcount10 = [] {
    struct table {
        uint8_t of[1024];
    } t{};
    for (int i = 0; i < 1024; i++) t.of[i] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(i)));
    return t;
}();

inline uint64_t hash_of(uint64_t lo, uint64_t hi) {
    uint64_t h = lo * 0x9E3779B97F4A7C15ull ^ (hi + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0xD6E8FEB86659FD93ull;
    return h ^ h >> 29;
}

inline uint32_t generation_of(const memo_entry &e) { return static_cast<uint32_t>(e.value >> count_bits); }

// The count stored under the key in the current solve, or 0.
inline uint64_t table_find(const memo_table &t, uint64_t lo, uint64_t hi) {
    const memo_bucket &b = t.buckets[hash_of(lo, hi) & (t.used_buckets - 1)];
    for (const memo_entry &e : b.slot)
        if (e.lo == lo && e.hi == hi && generation_of(e) == t.generation) return e.value & count_mask;
    return 0;
}

// Doubles the buckets in use: each live entry stays or moves to the bucket
// one old size above, whose entries all belong to earlier solves.
void table_grow(memo_table &t) {
    uint64_t old = t.used_buckets;
    t.used_buckets = old * 2;
    if (t.used_buckets > t.touched_buckets) t.touched_buckets = t.used_buckets;
    for (uint64_t i = 0; i < old; i++) {
        memo_bucket &from = t.buckets[i];
        memo_bucket &to = t.buckets[i + old];
        int free_slot = 0;
        for (memo_entry &e : from.slot) {
            if (generation_of(e) != t.generation) continue;
            if ((hash_of(e.lo, e.hi) & (t.used_buckets - 1)) == i) continue;
            to.slot[free_slot++] = e;
            e.value = 0;
        }
        for (int s = free_slot; s < ways; s++) to.slot[s].value = 0;
    }
}

void table_store(memo_table &t, uint64_t lo, uint64_t hi, uint64_t count) {
    if (count > count_mask) return;
    for (;;) {
        memo_bucket &b = t.buckets[hash_of(lo, hi) & (t.used_buckets - 1)];
        int empty = -1, smallest = 0;
        for (int s = 0; s < ways; s++) {
            const memo_entry &e = b.slot[s];
            if (generation_of(e) != t.generation) {
                if (empty < 0) empty = s;
                continue;
            }
            if (e.lo == lo && e.hi == hi) return;  // stored already (the same count)
            if ((e.value & count_mask) < (b.slot[smallest].value & count_mask) ||
                generation_of(b.slot[smallest]) != t.generation)
                smallest = s;
        }
        bool roomy = t.used_buckets < t.max_buckets;
        if (roomy && (t.live * 2 >= t.used_buckets * ways || (empty < 0 && t.live * 8 >= t.used_buckets * ways))) {
            table_grow(t);
            continue;
        }
        uint64_t value = static_cast<uint64_t>(t.generation) << count_bits | count;
        t.stores++;
        if (empty >= 0) {
            b.slot[empty] = {lo, hi, value, 0};
            t.live++;
        } else if ((b.slot[smallest].value & count_mask) < count) {
            b.slot[smallest] = {lo, hi, value, 0};
            t.replaced++;
        }
        return;
    }
}

// A new solve: entries of earlier solves become empty.
void table_begin(memo_table &t) {
    if (++t.generation >= generation_limit) {
        memset(static_cast<void *>(t.buckets), 0, t.touched_buckets * sizeof(memo_bucket));
        t.generation = 1;
    }
    t.used_buckets = min_buckets < t.max_buckets ? min_buckets : t.max_buckets;
    if (t.used_buckets > t.touched_buckets) t.touched_buckets = t.used_buckets;
    t.live = 0;
}

// The solver's walk (the same as ysolve_limited's, see generator/grid.cpp),
// with a digit pattern per digit kept beside the unit masks and the lookups
// at the frames that have them on.
struct search_frame {
    uint64_t todo;          // digits still to try here, in order; 0: none
    uint32_t next_legal;    // legal digits of the next cell (several to try only)
    uint32_t after_legal;   // legal digits of the one after (several to try only)
    uint32_t peer_next;     // all ones when the next cell shares a unit with this one
    uint32_t peer_after;    // the same for the cell after the next
    uint32_t bits;          // this cell's column, box and row in a digit pattern
    uint8_t row, col, box;  // this cell's units in the mask array
    uint8_t value;          // the digit placed here
    uint8_t probe;          // 1: a call here looks its key up
    uint8_t armed;          // 1: the call here missed and stores its count when it fails
};

// What a key takes from the patterns at one position.
struct probe_shape {
    uint32_t live_columns;  // columns with an empty cell at or after the position
    uint32_t live_boxes;    // the same for the band's three boxes (bits 0..2)
    uint32_t fixed;         // digits held by units outside the key (bits 1..9)
    uint8_t box_shift, row_shift;
};

struct search {
    uint32_t used[28];  // rows, columns, boxes; used[27] empty for the stand-ins
    uint32_t key[10];   // the candidate order's key, as in the walk
    // Per digit: bit c (0..8) column c, bit 9 + b box b, bit 18 + r row r
    // hold the digit.
    uint32_t pattern[10];
    uint8_t empty[81];
    int32_t empty_count;
    search_frame frames[83];
};

// Per position, for the lookups: apart from the frames so that the hot walk
// touches only what it needs.
struct probe_state {
    probe_shape shape[81];
    uint64_t entered[81];  // the count before the call here, when armed
    uint64_t key_lo[81], key_hi[81];
    uint32_t lookups[81];  // since the position's last review
    uint64_t saved[81];    // the same
    // A position whose lookups did not pay at a review is turned off until
    // the count reaches its resume_at, each time for twice as long: early
    // reviews see a table that is still filling.
    uint64_t resume_at[81];
    uint64_t pause[81];
    bool candidate[81];    // a position that may have lookups
    bool unit_key[81];     // one that may look up the key of its units' patterns
    uint64_t next_resume;  // the smallest resume_at of a paused position
};

// The first pause of a position, in steps.
constexpr uint64_t first_pause = 1u << 20;

struct search_counter {
    std::atomic<uint64_t> *steps;
    std::atomic<uint64_t> *walked;
    uint64_t start, walked_start;
    uint64_t count;
    uint64_t next_publish;
    uint64_t max_steps;
    uint64_t saved;       // steps added from the table
    uint64_t turn_on_at;  // the count from which lookups are on
};

inline uint32_t search_peers(const search &s, int32_t k, int32_t other) {
    if (other >= s.empty_count) return 0;
    int32_t a = s.empty[k], b = s.empty[other];
    bool shared = a / 9 == b / 9 || a % 9 == b % 9 || (a / 27 == b / 27 && a % 9 / 3 == b % 9 / 3);
    return shared ? ~0u : 0u;
}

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
        int32_t r = i / 9, c = i % 9, b = r / 3 * 3 + c / 3;
        s.key[v] += 16;
        s.used[r] |= bit;
        s.used[9 + c] |= bit;
        s.used[18 + b] |= bit;
    }
    for (int32_t k = 0; k < s.empty_count + 2; k++) {
        search_frame f{};
        if (k >= s.empty_count) {
            f.row = f.col = f.box = 27;
        } else {
            int32_t i = s.empty[k], r = i / 9, c = i % 9, b = r / 3 * 3 + c / 3;
            f.row = static_cast<uint8_t>(r);
            f.col = static_cast<uint8_t>(9 + c);
            f.box = static_cast<uint8_t>(18 + b);
            f.bits = 1u << c | 1u << (9 + b) | 1u << (18 + r);
            f.peer_next = search_peers(s, k, k + 1);
            f.peer_after = search_peers(s, k, k + 2);
        }
        s.frames[k] = f;
    }
}

// The shapes of the keys at every position (for lookups, when they are
// turned on), from the grid's givens.
void probe_shapes(const search &s, probe_state &p, const grid &g) {
    uint32_t given_rows[9] = {}, given_boxes[9] = {};
    for (int32_t i = 0; i < 81; i++) {
        uint32_t bit = digit_bit(g.cells[i]);
        given_rows[i / 9] |= bit;
        given_boxes[i / 27 * 3 + i % 9 / 3] |= bit;
    }
    // Which rows and boxes have empty cells, and the shapes from the last
    // position back.
    uint32_t empty_rows = 0, empty_boxes = 0, columns = 0, boxes = 0;
    for (int32_t k = 0; k < s.empty_count; k++) {
        int32_t i = s.empty[k];
        empty_rows |= 1u << (i / 9);
        empty_boxes |= 1u << (i / 27 * 3 + i % 9 / 3);
    }
    for (int32_t k = s.empty_count - 1; k >= 0; k--) {
        int32_t i = s.empty[k], r = i / 9, c = i % 9, band = r / 3;
        columns |= 1u << c;
        boxes |= 1u << (band * 3 + c / 3);
        probe_shape &shape = p.shape[k];
        shape.live_columns = columns;
        shape.live_boxes = (boxes >> (3 * band)) & 7;
        shape.box_shift = static_cast<uint8_t>(9 + 3 * band);
        shape.row_shift = static_cast<uint8_t>(18 + r);
        uint32_t fixed = 0;
        for (int32_t below = r + 1; below < 9; below++)
            if (empty_rows >> below & 1) fixed |= given_rows[below];
        for (int32_t box = 3 * (band + 1); box < 9; box++)
            if (empty_boxes >> box & 1) fixed |= given_boxes[box];
        shape.fixed = fixed & all_digits;
    }
}

inline uint32_t search_legal(const search &s, const search_frame &f) {
    return ~(s.used[f.row] | s.used[f.col] | s.used[f.box]) & all_digits;
}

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

template <bool Probing>
inline void search_place(search &s, search_frame &f, uint32_t v) {
    uint32_t bit = 1u << v;
    f.value = static_cast<uint8_t>(v);
    s.used[f.row] |= bit;
    s.used[f.col] |= bit;
    s.used[f.box] |= bit;
    s.key[v] += 16;
    if constexpr (Probing) s.pattern[v] |= f.bits;
}

template <bool Probing>
inline void search_unplace(search &s, const search_frame &f) {
    uint32_t keep = ~(1u << f.value);
    s.used[f.row] &= keep;
    s.used[f.col] &= keep;
    s.used[f.box] &= keep;
    s.key[f.value] -= 16;
    if constexpr (Probing) s.pattern[f.value] &= ~f.bits;
}

inline uint64_t search_publish(search_counter &c, uint64_t result) {
    c.steps->store(c.count, std::memory_order_relaxed);
    if (c.walked != nullptr)
        c.walked->store(c.walked_start + (c.count - c.start - c.saved), std::memory_order_relaxed);
    return result;
}

// The key of the call at position k, the grid's patterns as they are now.
inline void probe_key(const search &s, const probe_shape &shape, int32_t k, uint64_t *lo, uint64_t *hi) {
    uint32_t part[9];
    int n = 0, first_free;
    uint32_t fixed = shape.fixed;
    for (uint32_t d = 1; d <= 9; d++)
        if (fixed >> d & 1) {
            uint32_t x = s.pattern[d];
            part[n++] = (x & shape.live_columns) | ((x >> shape.box_shift) & shape.live_boxes) << 9 |
                        ((x >> shape.row_shift) & 1) << 12;
        }
    first_free = n;
    for (uint32_t d = 1; d <= 9; d++)
        if (!(fixed >> d & 1)) {
            uint32_t x = s.pattern[d];
            uint32_t q = (x & shape.live_columns) | ((x >> shape.box_shift) & shape.live_boxes) << 9 |
                         ((x >> shape.row_shift) & 1) << 12;
            int j = n++;
            while (j > first_free && part[j - 1] > q) {
                part[j] = part[j - 1];
                j--;
            }
            part[j] = q;
        }
    // 13 bits a digit: parts 0..3 and the low 12 bits of part 4 in lo, the
    // rest and the position in hi.
    *lo = static_cast<uint64_t>(part[0]) | static_cast<uint64_t>(part[1]) << 13 |
          static_cast<uint64_t>(part[2]) << 26 | static_cast<uint64_t>(part[3]) << 39 |
          static_cast<uint64_t>(part[4] & 0xFFF) << 52;
    *hi = static_cast<uint64_t>(part[4] >> 12) | static_cast<uint64_t>(part[5]) << 1 |
          static_cast<uint64_t>(part[6]) << 14 | static_cast<uint64_t>(part[7]) << 27 |
          static_cast<uint64_t>(part[8]) << 40 | static_cast<uint64_t>(k) << 53;
}

// The key of a doomed call at position k: when an empty cell j within
// memo_doom_span cells after k has no legal digit now, every call below
// this one fails by j at the latest, and their number depends only on the
// legal digits of the cells k .. j - 1 (the cells' places are fixed). Those
// sets, per digit the pattern of the cells that allow it, sorted (any
// renaming of the digits keeps the count), with k and j - k, are the key.
// False when no such cell is near enough.
constexpr int32_t memo_doom_span = 12;
inline bool doomed_key(const search &s, int32_t k, uint64_t *lo, uint64_t *hi) {
    uint32_t part[10] = {};
    int32_t end = s.empty_count < k + memo_doom_span + 1 ? s.empty_count : k + memo_doom_span + 1;
    int32_t j = k;
    for (; j < end; j++) {
        uint32_t legal = search_legal(s, s.frames[j]);
        if (legal == 0) break;
        while (legal) {
            part[__builtin_ctz(legal)] |= 1u << (j - k);
            legal &= legal - 1;
        }
    }
    if (j == end) return false;
    // Insertion sort of the nine patterns (digits 1..9).
    for (int a = 2; a <= 9; a++) {
        uint32_t x = part[a];
        int b = a;
        while (b > 1 && part[b - 1] > x) {
            part[b] = part[b - 1];
            b--;
        }
        part[b] = x;
    }
    *lo = static_cast<uint64_t>(part[1]) | static_cast<uint64_t>(part[2]) << 12 |
          static_cast<uint64_t>(part[3]) << 24 | static_cast<uint64_t>(part[4]) << 36 |
          static_cast<uint64_t>(part[5]) << 48;
    *hi = static_cast<uint64_t>(part[6]) | static_cast<uint64_t>(part[7]) << 12 |
          static_cast<uint64_t>(part[8]) << 24 | static_cast<uint64_t>(part[9]) << 36 |
          static_cast<uint64_t>(j - k) << 48 | static_cast<uint64_t>(k) << 52 | 1ull << 63;
    return true;
}

// Turns the lookups on at the positions that may have them (past the first;
// the first call is made once).
void probe_start(memo_table &t, search &s, probe_state &p) {
    p.next_resume = UINT64_MAX;
    for (int32_t k = 1; k < s.empty_count; k++) {
        p.lookups[k] = 0;
        p.saved[k] = 0;
        p.pause[k] = first_pause;
        bool row_start = s.empty[k] / 9 != s.empty[k - 1] / 9;
        p.unit_key[k] = t.settings.every_cell || row_start;
        p.candidate[k] = p.unit_key[k] || t.settings.doomed_key;
        s.frames[k].probe = p.candidate[k] ? 1 : 0;
    }
}

// The call at f (position k), counted, with its cell's digit placed by the
// frame above, c the walk's counter: the count stored under its key (the
// caller adds it and the call fails), or 0, the call then armed to store
// its count when it fails. Out of line, and given the counter by value, so
// that the hot walk keeps its counter in registers (a call here is rare
// against the steps between two).
[[gnu::noinline]] uint64_t probe(memo_table &t, search &s, probe_state &p, const search_counter c, search_frame *f) {
    int32_t k = static_cast<int32_t>(f - s.frames);
    uint64_t lo = 0, hi = 0;
    bool keyed = t.settings.doomed_key && doomed_key(s, k, &lo, &hi);
    if (!keyed && p.unit_key[k]) {
        probe_key(s, p.shape[k], k, &lo, &hi);
        keyed = true;
    }
    // Every probe counts for the position's review, keyed or not: looking
    // for the doomed cell costs too.
    if (++p.lookups[k] >= t.settings.trial_lookups) {
        if (p.saved[k] < static_cast<uint64_t>(t.settings.min_saving) * p.lookups[k]) {
            f->probe = 0;
            p.resume_at[k] = c.count + p.pause[k];
            p.pause[k] *= 2;
            if (p.resume_at[k] < p.next_resume) p.next_resume = p.resume_at[k];
        }
        p.lookups[k] = 0;
        p.saved[k] = 0;
    }
    if (!keyed) return 0;
    t.lookups++;
    uint64_t stored = table_find(t, lo, hi);
    if (stored != 0 && c.count - 1 + stored - c.start <= c.max_steps) {
        t.hits++;
        p.saved[k] += stored - 1;
        return stored;
    }
    p.entered[k] = c.count - 1;
    p.key_lo[k] = lo;
    p.key_hi[k] = hi;
    f->armed = 1;
    return 0;
}

// Adds the count of a looked-up call (counted already) and publishes when
// it passes a publishing point.
inline void search_add_stored(search_counter &c, uint64_t stored) {
    c.count += stored - 1;
    c.saved += stored - 1;
    if (c.count >= c.next_publish) {
        search_publish(c, 0);
        c.next_publish = c.count + ysolve_publish_interval;
    }
}

// Turns the lookups of the paused positions whose pause is over on again.
[[gnu::noinline]] void probe_resume(search &s, probe_state &p, uint64_t count) {
    p.next_resume = UINT64_MAX;
    for (int32_t k = 1; k < s.empty_count; k++) {
        if (!p.candidate[k] || s.frames[k].probe) continue;
        if (p.resume_at[k] <= count) {
            s.frames[k].probe = 1;
            p.lookups[k] = 0;
            p.saved[k] = 0;
        } else if (p.resume_at[k] < p.next_resume) {
            p.next_resume = p.resume_at[k];
        }
    }
}

template <bool Probing>
[[nodiscard]] inline bool search_count_call(search &s, probe_state &p, search_counter &c) {
    c.count++;
    if (c.count < c.next_publish) [[likely]]
        return true;
    search_publish(c, 0);
    c.next_publish = c.count + ysolve_publish_interval;
    if constexpr (Probing)
        if (c.count >= p.next_resume) probe_resume(s, p, c.count);
    return c.count - c.start <= c.max_steps;
}

// The call at the armed frame f has failed: its count is stored.
[[gnu::noinline]] void store_failed(memo_table &t, search &s, probe_state &p, uint64_t count, search_frame *f) {
    f->armed = 0;
    int32_t k = static_cast<int32_t>(f - s.frames);
    uint64_t size = count - p.entered[k];
    if (size >= t.settings.store_min) table_store(t, p.key_lo[k], p.key_hi[k], size);
}

// From f, whose call has failed, up to the nearest frame with a digit left;
// with lookups on, each armed frame passed stores its count. Null when none
// is left.
template <bool Probing>
inline search_frame *search_take_back(memo_table &t, search &s, probe_state &p, search_counter &c, search_frame *f) {
    while (f->todo == 0) {
        if constexpr (Probing) {
            if (f->armed) [[unlikely]]
                store_failed(t, s, p, c.count, f);
        }
        if (f == s.frames) return nullptr;
        f--;
        search_unplace<Probing>(s, *f);
    }
    return f;
}

inline uint64_t search_complete(const search &s, search_counter &c, grid &g, search_frame &f, uint32_t mask) {
    f.value = static_cast<uint8_t>((mask & (mask - 1)) == 0 ? __builtin_ctz(mask) : search_order(s, mask) & 15);
    for (int32_t k = 0; k < s.empty_count; k++) g.cells[s.empty[k]] = s.frames[k].value;
    c.count++;
    return search_publish(c, c.count);
}

// Where the walk stands at the start of a call: the frame and the legal
// digits of its cell and of the next cell.
struct walk_point {
    search_frame *f;
    uint32_t mask, next;
};

enum class walk_end { done, gave_up, turn_on };

// The walk from point (a call whose step is counted, mask and next
// nonzero). Without lookups it stops with turn_on at the first call that
// begins at or past c.turn_on_at, point then holding that call; otherwise
// it runs to the end and leaves the result in *result.
template <bool Probing>
walk_end memo_walk(memo_table &t, search &s, probe_state &p, search_counter &counter, grid &g, walk_point &point,
                   uint64_t *result) {
    // A copy of the counter whose address nothing takes: it stays in
    // registers (the frames' 64-bit stores cannot alias it).
    search_counter c = counter;
    search_frame *const last = s.frames + s.empty_count - 1;
    search_frame *f = point.f;
    uint32_t mask = point.mask, next = point.next;
    for (;;) {
        if (f == last) {
            *result = search_complete(s, c, g, *f, mask);
            counter = c;
            return walk_end::done;
        }
        if constexpr (!Probing) {
            if (c.count >= c.turn_on_at) [[unlikely]] {
                point = {f, mask, next};
                counter = c;
                return walk_end::turn_on;
            }
        }
        uint32_t after = search_legal(s, f[2]);
        uint32_t v = search_first_digit(s, *f, mask, next, after);
        for (;;) {
            uint32_t bit = 1u << v;
            uint32_t child = next & ~(bit & f->peer_next);
            if (!search_count_call<Probing>(s, p, c)) {
                counter = c;
                return walk_end::gave_up;
            }
            if (child != 0) {
                uint32_t child_next = after & ~(bit & f->peer_after);
                if (child_next == 0) {
                    c.count += popcount10.of[child];
                } else {
                    search_place<Probing>(s, *f, v);
                    f++;
                    uint64_t stored = 0;
                    if constexpr (Probing)
                        if (f->probe) stored = probe(t, s, p, c, f);
                    if (stored == 0) {
                        mask = child;
                        next = child_next;
                        break;
                    }
                    search_add_stored(c, stored);
                    f--;
                    search_unplace<Probing>(s, *f);
                }
            }
            f = search_take_back<Probing>(t, s, p, c, f);
            if (f == nullptr) {
                *result = search_publish(c, 0);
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

// The digit patterns of the givens and of the digits placed above f.
void patterns_rebuild(search &s, const grid &g, const search_frame *f) {
    for (uint32_t &x : s.pattern) x = 0;
    for (int32_t i = 0; i < 81; i++) {
        int32_t v = g.cells[i];
        if (digit_bit(v) == 0) continue;
        int32_t r = i / 9, col = i % 9, b = r / 3 * 3 + col / 3;
        s.pattern[v] |= 1u << col | 1u << (9 + b) | 1u << (18 + r);
    }
    for (const search_frame *above = s.frames; above < f; above++) s.pattern[above->value] |= above->bits;
}

uint64_t memo_run(memo_table &t, search &s, probe_state &p, search_counter &c, grid &g, bool *gave_up) {
    c.count++;  // the outermost call
    if (s.empty_count == 0) return search_publish(c, c.count);
    search_frame *f = s.frames;
    uint32_t mask = search_legal(s, *f);
    if (mask == 0) return search_publish(c, 0);
    if (f == s.frames + s.empty_count - 1) return search_complete(s, c, g, *f, mask);
    uint32_t next = search_legal(s, f[1]);
    if (next == 0) {
        c.count += popcount10.of[mask];
        return search_publish(c, 0);
    }
    c.next_publish = c.count + ysolve_publish_interval;
    walk_point point{f, mask, next};
    uint64_t result = 0;
    walk_end end = walk_end::turn_on;
    if (t.settings.walk_first > 0) {
        c.turn_on_at = c.start + t.settings.walk_first;
        end = memo_walk<false>(t, s, p, c, g, point, &result);
    }
    if (end == walk_end::turn_on) {
        probe_shapes(s, p, g);
        patterns_rebuild(s, g, point.f);
        probe_start(t, s, p);
        end = memo_walk<true>(t, s, p, c, g, point, &result);
    }
    if (end == walk_end::gave_up) {
        if (gave_up != nullptr) *gave_up = true;
        return 0;
    }
    return result;
}

}  // namespace

uint64_t memo_default_bytes(int32_t workers) {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    uint64_t machine = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page)
                                             : 1ull << 32;
    uint64_t share = machine / 4 / static_cast<uint64_t>(workers > 0 ? workers : 1);
    uint64_t bound = 256ull << 20;
    return share < bound ? share : bound;
}

uint64_t memo_table_bytes(uint64_t max_bytes) {
    uint64_t buckets = 1;
    while (buckets <= max_bytes / (2 * sizeof(memo_bucket))) buckets *= 2;
    return buckets * sizeof(memo_bucket);
}

memo_table *memo_create(const memo_settings &settings) {
    uint64_t buckets = memo_table_bytes(settings.max_bytes) / sizeof(memo_bucket);
    // The block is asked for without retrying: a bound the machine cannot
    // give is halved until a table is had, down to memo_min_bytes (or the
    // bound itself when smaller); below that there is no table.
    auto *allocate = settings.allocate != nullptr ? settings.allocate : ytry_calloc;
    uint64_t floor = settings.max_bytes < memo_min_bytes ? settings.max_bytes : memo_min_bytes;
    void *block = nullptr;
    uint64_t bytes = 0, align = 0;
    for (;;) {
        // A table of several huge pages is laid on huge-page boundaries and
        // asks for huge pages: a lookup then rarely misses the address
        // translation caches as well as the data caches.
        bytes = buckets * sizeof(memo_bucket);
        align = bytes >= huge_page * 2 ? huge_page : alignof(memo_bucket);
        block = allocate(1, bytes + align);
        if (block != nullptr) break;
        if (buckets == 1 || bytes / 2 < floor) return nullptr;
        buckets /= 2;
    }
    void *memory = ymalloc(sizeof(memo_table));
    auto *t = new (memory) memo_table{};
    t->settings = settings;
    t->settings.max_bytes = bytes;
    t->max_buckets = buckets;
    t->block = block;
    uintptr_t at = reinterpret_cast<uintptr_t>(t->block);
    at = (at + align - 1) & ~static_cast<uintptr_t>(align - 1);
    t->buckets = reinterpret_cast<memo_bucket *>(at);
    if (align == huge_page && !settings.small_pages) (void)madvise(t->buckets, bytes, MADV_HUGEPAGE);
    t->generation = 0;
    return t;
}

void memo_destroy(memo_table *table) {
    if (table == nullptr) return;
    yfree(table->block);
    yfree(table);
}

uint64_t memo_bytes_touched(const memo_table &table) { return table.touched_buckets * sizeof(memo_bucket); }

uint64_t memo_solve_limited(memo_table &table, grid &g, std::atomic<uint64_t> *steps, uint64_t max_steps,
                            bool *gave_up, std::atomic<uint64_t> *walked) {
    if (gave_up != nullptr) *gave_up = false;
    std::atomic<uint64_t> own_steps{0};
    search_counter c{};
    c.steps = steps != nullptr ? steps : &own_steps;
    c.walked = walked;
    c.start = c.count = c.steps->load(std::memory_order_relaxed);
    c.walked_start = walked != nullptr ? walked->load(std::memory_order_relaxed) : 0;
    c.max_steps = max_steps;
    c.next_publish = UINT64_MAX;
    table_begin(table);
    search s;
    probe_state p;
    search_load(s, g);
    uint64_t result = memo_run(table, s, p, c, g, gave_up);
    table.steps_counted += c.count - c.start;
    table.steps_walked += c.count - c.start - c.saved;
    return result;
}

uint64_t memo_solve(memo_table &table, grid &g, std::atomic<uint64_t> *steps, std::atomic<uint64_t> *walked) {
    return memo_solve_limited(table, g, steps, UINT64_MAX, nullptr, walked);
}
