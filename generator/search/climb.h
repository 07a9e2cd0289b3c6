#pragma once
// The climbing search: a worker routine that, instead of drawing every
// attempt afresh, changes its current puzzle a little and moves to the
// change when the change is at least as hard.
//
// Changes (climb_change). A proposal is the current puzzle with one change:
// remove a given; add a given where its digit may legally stand; move a
// given to another empty cell where its digit may stand; change a given's
// digit to another one that may stand there. Besides these, three changes
// that keep the puzzle's structure and its number of solutions (a
// relabelled or reordered copy of it) but not its complexity, since the
// solver's cell order and digit order change: two digits trade places in
// every given; two rows of one band, or two columns of one stack, trade
// places. Every proposal therefore keeps its givens free of conflicts. Removing keeps at least min_givens givens,
// adding keeps at most max_givens (the routine passes the record's
// min_initial_count and max_initial_count, 1 and 30 in the program).
//
// The rule (climb_decide), for a proposal whose complexity is known:
//   - a proposal at least as hard as the current puzzle is accepted (equal
//     complexities drift along a plateau);
//   - a worse one is accepted with a chance of worse_per_million per
//     million, provided its complexity is at least worse_floor_percent % of
//     the current (an escape from a local peak that does not throw the
//     climb away);
//   - anything else is rejected.
// A restart replaces the current puzzle by a freshly seeded grid whatever
// its complexity, when the climb is stuck: once the proposals made since
// the climb last made progress number restart_after (0: no limit), or
// their solves have cost more than restart_cost times the current
// complexity in steps (0: no limit; climbing afresh to a height costs a few
// times that height, so a climb that spent far more without rising is
// better begun again); and when no change at all can be made to the
// current puzzle. Progress is a rise of at least progress_percent % over
// the complexity of the last progress (climb_progresses): a peak that
// creeps up by a few steps at a time is stuck all the same.
//
// Which proposals are solved. A proposal is first checked with the exact
// solution counter (count_solutions): a proposal without a solution, or with
// two or more solutions in unique mode, is rejected at once, without the
// counting solve and without being published (a reordering or relabelling
// has the current puzzle's solutions and is not counted). Every other
// proposal is an attempt of the worker exactly as in
// grid_with_minimal_complexity: its givens count in result_initial_count,
// start is stamped just before the solve, the solve (thread_data_solve: the
// worker's evaluator, its memo table or the walk, both exact) counts in
// steps, then solved_count, complexity and steps_total are raised, and
// solution and puzzle are copied into the record under the global lock. Every solve runs to its end: there is no
// bound on an attempt, so every complexity published is the counting
// solver's exact number for that puzzle.
//
// Start. When the record's latest attempt is a solvable puzzle that the
// rule may climb from (in unique mode: with one solution), the routine
// climbs on from it: a worker restarted after it reached its threshold goes
// on where it stopped. Otherwise it seeds a grid as the random search does
// (rand_int(min_initial_count, max_initial_count) givens, rand() draws),
// reseeding grids without a solution unsolved; in unique mode legal givens
// are then added one at a time, each keeping a solution, until the solution
// is unique (such a grid may hold more than max_initial_count givens; the
// climb then cannot add to it until removals bring it below). A seeded
// grid is solved as an attempt and becomes the current puzzle, a restart.
// With proper_starts every restart and fresh grid is instead a minimal
// one-solution puzzle built as the proper search builds them (from a
// random complete grid, givens removed from the top: proper.h), drawn from
// the routine's generator.
//
// Objective. Under the median objective (the record's score_isomorphs) the
// climb ranks by scores: the current figure is the current puzzle's score,
// a proposal or fresh grid is scored against it (thread_data_figure: out
// as soon as it is known to be below, exact when it is not), and the
// threshold is a score. The restart's cost limit is then restart_cost
// times the score times K (scoring a puzzle solves its K isomorphs).
//
// End. The routine returns, like grid_with_minimal_complexity, the puzzle
// of the first attempt whose complexity reaches minimal_complexity (read
// after the attempt is published), as a heap grid released with yfree.
// With the threshold equal to the worker's own current complexity an equal
// proposal ends the routine too; the restarted routine then climbs on from
// that proposal.
//
// Threads. The routine writes only its own record, takes the global lock
// only to publish an attempt, and draws its changes from a generator of its
// own (seeded from rand() once per call), so workers climb independently.
// It is cancellable between proposals (pthread_testcancel, outside the
// lock), and the record's stop request ends it inside a solve: the attempt
// is then left unfinished (thread_data.h) and the routine returns null.
// climb_watch counters are relaxed atomics any thread may read; the step
// hook runs on the climbing thread, outside the lock.

#include <atomic>
#include <cstdint>

#include "generator/engine/grid.h"
#include "generator/engine/random.h"
#include "generator/search/thread_data.h"

enum class climb_change : uint8_t {
    remove_given,
    add_given,
    move_given,
    change_digit,
    swap_digits,   // two digits trade places in every given
    swap_rows,     // two rows of one band trade places
    swap_columns,  // two columns of one stack trade places
    swap_bands,    // two bands (three rows each) trade places
    swap_stacks,   // two stacks (three columns each) trade places
    transpose,     // rows and columns trade places
};
inline constexpr int climb_change_kinds = 10;

// The rule's parameters. Weights are relative chances of the change kinds,
// indexed by climb_change.
struct climb_parameters {
    uint32_t weights[climb_change_kinds];
    uint32_t restart_after;        // proposals without a rise before a restart; 0: no limit
    uint32_t restart_cost;         // their steps, in multiples of the current complexity; 0: no limit
    uint32_t progress_percent;     // a rise smaller than this share of the last progress is no progress
    uint32_t fresh_percent;        // fresh grids' walked steps, in % of the climb's own (0: none)
    uint32_t worse_per_million;    // chance of accepting a worse proposal
    uint32_t worse_floor_percent;  // a worse proposal must keep this share of the current
    bool unique;                   // only one-solution proposals are accepted
    bool proper_starts;            // restarts and fresh grids are minimal one-solution puzzles (proper.h)
};

// The parameters a search uses unless told otherwise: the four changes of
// one given, equally likely; a plateau is accepted, a worse proposal never;
// a restart once the proposals since the last progress (a rise of 1 %) have
// cost 5 times the current complexity. Measured side by side with
// bench/generator/search/climb_bench.cpp (4-minute climbs, one core each,
// memo evaluator, three climbers per variant): restarting by cost instead
// of after 400 proposals lifted the climbers' median several times; of the
// costs 2, 5 and 20, 5 gave the highest medians; counting only rises of 1 %
// (or 5 %) as progress beat counting every rise; mixing in the reordering
// changes (which give rises too, but fewer) and accepting worse proposals
// did not help.
inline constexpr climb_parameters climb_defaults = {
    .weights = {1, 1, 1, 1, 0, 0, 0, 0, 0, 0},
    .restart_after = 0,
    .restart_cost = 5,
    .progress_percent = 1,
    .fresh_percent = 100,
    .worse_per_million = 0,
    .worse_floor_percent = 50,
    .unique = false,
    .proper_starts = false,
};

// The routine's generator is the engine's (xorshift64*, splitmix-seeded).
using climb_random = puzzle_random;
[[nodiscard]] inline climb_random climb_random_seeded(uint64_t seed) { return puzzle_random_seeded(seed); }
[[nodiscard]] inline uint64_t climb_random_next(climb_random &r) { return puzzle_random_next(r); }
// Uniform in 0..n-1; 0 for n == 0.
[[nodiscard]] inline uint32_t climb_random_below(climb_random &r, uint32_t n) { return puzzle_random_below(r, n); }

// The proposal: current with one change of the given kind, in out. False
// (out unspecified) when the change cannot be made: no given to remove at
// min_givens, nothing legal to add at max_givens or on a full grid, no
// given that can move or change its digit, no digit to swap in an empty
// grid, two rows or columns drawn that hold the same.
[[nodiscard]] bool climb_propose(const grid &current, climb_change kind, int32_t min_givens, int32_t max_givens,
                                 climb_random &r, grid &out);

// True when an accepted complexity is progress for the restart rule: above
// progress (the complexity of the climb's last progress) by at least
// p.progress_percent % of it (any rise when that is 0).
[[nodiscard]] bool climb_progresses(const climb_parameters &p, uint64_t progress, uint64_t complexity);

enum class climb_verdict : uint8_t { rejected, accepted, accepted_worse };
// The rule above for a solvable proposal of complexity proposal against the
// current complexity; draw is a uniform number in 0..climb_draws - 1.
inline constexpr uint32_t climb_draws = 1000000;  // worse_per_million counts in these
[[nodiscard]] climb_verdict climb_decide(const climb_parameters &p, uint64_t current, uint64_t proposal,
                                         uint32_t draw);

// What happened to one proposal or restart.
enum class climb_outcome : uint8_t {
    unsolvable,      // no solution: rejected unsolved
    ambiguous,       // unique mode, two or more solutions: rejected unsolved
    rejected,        // solved, and the rule kept the current puzzle
    accepted,        // solved, at least as hard: now the current puzzle
    accepted_worse,  // solved, worse, taken by the rule's chance
    restart,         // a freshly seeded grid, solved, now the current puzzle
    fresh,           // a freshly seeded grid solved beside the climb, not harder: the current puzzle stays
    fresh_taken,     // the same, harder: now the current puzzle
};

struct climb_step {
    climb_outcome outcome;
    climb_change change;  // meaningless for a restart and a fresh grid
    uint64_t previous;    // current complexity before the step
    uint64_t complexity;  // the proposal's complexity; 0 when not solved
    const grid *puzzle;   // the proposal (valid during the hook only)
};

// Optional observation of a climb: counts, and a hook called for every
// proposal that could be made and every restart, with the climbing thread's
// values, in order.
struct climb_watch {
    std::atomic<uint64_t> proposals{0};
    std::atomic<uint64_t> unsolvable{0};
    std::atomic<uint64_t> ambiguous{0};
    std::atomic<uint64_t> accepted{0};  // at least as hard
    std::atomic<uint64_t> rises{0};     // strictly harder (part of accepted)
    std::atomic<uint64_t> accepted_worse{0};
    std::atomic<uint64_t> restarts{0};
    std::atomic<uint64_t> fresh{0};        // fresh grids beside the climb, not taken
    std::atomic<uint64_t> fresh_taken{0};  // fresh grids taken as the current puzzle
    void (*on_step)(void *context, const climb_step &step) = nullptr;
    void *context = nullptr;
};

// The climbing worker routine (see above); watch may be null. Null when the
// record's stop request cut an attempt short.
[[nodiscard]] grid *climb_with_minimal_complexity(thread_data *record, const climb_parameters &p, climb_watch *watch);

// The parameters of climb_search: climb_defaults until the program sets
// them, once, before any worker starts.
extern climb_parameters climb_settings;
// climb_with_minimal_complexity with climb_settings and no watch: the same
// shape as grid_with_minimal_complexity, for a worker that climbs; the
// record's `solutions` then holds the returned puzzle's solution count (1 or
// 2 for two or more), as the random routine leaves it.
[[nodiscard]] grid *climb_search(thread_data *record);
