#pragma once
// The memo evaluator: the solver's exact step count, with the calls below a
// failed call looked up instead of walked again.
//
// Why a failed call's count can be stored. A call of the solver that fails
// has tried every legal digit of its cell, and every call below it failed
// too: the calls below it are exactly the consistent partial fillings of
// the empty cells from its cell on, in row-major order, whatever the digit
// order. Their number is a function of the position k (the k-th empty cell)
// and of the digits standing in the units that still have an empty cell at
// or after k. Of those units only the row of k, the nine columns and the
// three boxes of k's band can hold a placed digit; the rows below and the
// boxes of the bands below hold givens only. The key of a call is therefore
// k and, for each digit, the 13-bit pattern of which of those units hold it
// (a unit without an empty cell at or after k counts as empty). A digit
// that none of the units outside the key holds may be renamed without
// changing the count, so the patterns of those digits are sorted: states
// that differ only by such a renaming share one key.
//
// A second key serves doomed calls. When an empty cell within a few cells
// after k already has no legal digit, every call below the call at k fails
// by that cell, and their number depends only on the legal digits of the
// cells from k up to it (their places are fixed): the key is k, the
// distance and, per digit, the pattern of those cells that allow it, the
// nine patterns sorted (here every digit may be renamed). Both kinds of key
// live in one table.
//
// memo_solve_limited walks the first memo_settings::walk_first steps exactly
// as ysolve_limited does (the same loop, nothing extra per step: small
// grids cost what the walk costs), then turns the lookups on: at every
// cell for the doomed key and at the first empty cell of each row for the
// other, each call's key is looked up in the worker's table; on a hit the
// stored count is added at once and the call fails; on a miss the call is
// walked and, when it fails after at least memo_settings::store_min calls,
// its count is stored. A position whose lookups save fewer than
// memo_settings::min_saving steps each over memo_settings::trial_lookups
// lookups is paused, each time for twice as long. The successful path is
// always walked, so the result grid is the solver's.
//
// Contract: the same as ysolve_limited (see generator/grid.h): the same
// count and result grid for every input (conflicting givens and contents
// outside 0..9 included), the same budget and give-up rule (a looked-up
// count that would take the solve over its budget is walked instead, so the
// solve gives up within the publishing interval of the budget as the walk
// does), the caller's counter read once at the start and stored with relaxed
// order as it grows (a looked-up count is published at once when it passes a
// publishing point). Only where the walk and the memo straddle the budget
// within one publishing interval may one give up and the other complete.
//
// Memory. A table is one block of at most memo_settings::max_bytes (plus
// its alignment) from the tracked allocator (smaller when the machine
// cannot give that much: see memo_create), taken at memo_create (on
// huge-page boundaries, with huge pages asked for, from 4 MiB up) and
// touched only as far as the solves need: each solve starts at 64 KiB and
// doubles in place; when the bound is reached, a new count replaces the
// smallest of its bucket. Entries carry the solve's generation, so a new
// solve starts without clearing anything. Nothing is allocated while
// solving. A table belongs to one thread at a time.

#include <atomic>
#include <cstdint>

#include "generator/engine/grid.h"

// How a worker counts a grid's complexity: the solver's walk (ysolve) or
// the memo (memo_solve, which walks the first memo_settings::walk_first
// steps as ysolve does and then looks failed subtrees up).
enum class solver_evaluator { walk, memo };

struct memo_settings {
    uint64_t max_bytes = 256ull << 20;  // the table's bound (at least one 128-byte bucket)
    uint64_t walk_first = 2000000;      // steps walked before any lookup
    uint32_t store_min = 16;            // smallest failed count stored
    uint32_t min_saving = 16;           // steps a lookup must save on average to stay on
    uint32_t trial_lookups = 256;       // lookups of one position between two reviews
    bool doomed_key = true;             // lookups of doomed calls by the legal digits up to the doomed cell
    bool small_pages = false;           // no huge pages asked for the table
    bool every_cell = false;            // lookups at every cell, not only at row starts
    // How memo_create asks for the table's block: calloc-like, null when it
    // cannot be had (null here: ytry_calloc; a test may inject failures).
    void *(*allocate)(uint64_t count, uint64_t size) = nullptr;
};

// The smallest table memo_create shrinks a bound to when the machine
// cannot give the whole bound.
inline constexpr uint64_t memo_min_bytes = uint64_t{1} << 20;

struct memo_bucket;  // four entries, 128 bytes

// The table of one worker and what its solves did (totals since
// memo_create, written only by the solving thread).
struct memo_table {
    memo_settings settings;
    void *block;               // what the allocation (ytry_calloc) returned
    memo_bucket *buckets;      // 128-byte aligned inside block
    uint64_t max_buckets;      // power of two
    uint64_t used_buckets;     // of the current solve
    uint64_t live;             // entries of the current solve
    uint32_t generation;       // of the current solve; entries of others are empty
    uint64_t touched_buckets;  // the most buckets any solve used
    uint64_t lookups, hits, stores, replaced;
    uint64_t steps_counted, steps_walked;
};

// The default bound of one table when workers tables share a quarter of the
// machine's memory, at most 256 MiB.
[[nodiscard]] uint64_t memo_default_bytes(int32_t workers);
// The bytes of the table a bound gives: the most buckets that fit it, as a
// power of two (one bucket at least).
[[nodiscard]] uint64_t memo_table_bytes(uint64_t max_bytes);
// A new table (ymalloc'd record, released with memo_destroy). max_bytes is
// rounded down to a power of two of buckets. When the block of that bound
// cannot be had, the bound is halved until it can, down to memo_min_bytes
// (or max_bytes when smaller); the table's settings.max_bytes is the bound
// it got. Null when not even that can be had: the caller walks instead.
// No request is retried.
[[nodiscard]] memo_table *memo_create(const memo_settings &settings);
void memo_destroy(memo_table *table);
// The bytes of the table that solves have touched so far.
[[nodiscard]] uint64_t memo_bytes_touched(const memo_table &table);

// ysolve_limited through the table. walked, when not null, is the caller's
// counter of steps actually walked (counted minus looked up), read once at
// the start and stored with steps.
uint64_t memo_solve_limited(memo_table &table, grid &g, std::atomic<uint64_t> *steps, uint64_t max_steps,
                            bool *gave_up, std::atomic<uint64_t> *walked);
// memo_solve_limited without a budget.
uint64_t memo_solve(memo_table &table, grid &g, std::atomic<uint64_t> *steps, std::atomic<uint64_t> *walked);
