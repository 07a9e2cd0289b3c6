#include "generator/search/climb.h"

#include <pthread.h>

#include <cstdlib>

#include "generator/engine/proper.h"
#include "generator/search/global_lock.h"
#include "generator/engine/solutions.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// Digits standing in each row, column and box of a grid.
struct unit_masks {
    uint32_t row[9], col[9], box[9];
};

constexpr int box_of(int cell) { return cell / 27 * 3 + cell % 9 / 3; }

unit_masks masks_of(const grid &g) {
    unit_masks m{};
    for (int i = 0; i < 81; i++) {
        int32_t v = g.cells[i];
        if (v < 1 || v > 9) continue;
        m.row[i / 9] |= 1u << v;
        m.col[i % 9] |= 1u << v;
        m.box[box_of(i)] |= 1u << v;
    }
    return m;
}

// Digits that may stand in the empty cell i.
uint32_t legal_at(const unit_masks &m, int i) {
    return ~(m.row[i / 9] | m.col[i % 9] | m.box[box_of(i)]) & digit_bits_1_to_9;
}

// The k-th set bit (from 0) of mask.
int32_t nth_digit(uint32_t mask, uint32_t k) {
    while (k-- > 0) mask &= mask - 1;
    return __builtin_ctz(mask);
}

int32_t random_digit_of(climb_random &r, uint32_t mask) {
    return nth_digit(mask, climb_random_below(r, static_cast<uint32_t>(__builtin_popcount(mask))));
}

bool same_grid(const grid &a, const grid &b) {
    for (int i = 0; i < 81; i++)
        if (a.cells[i] != b.cells[i]) return false;
    return true;
}

int32_t givens_of(const grid &g) {
    int32_t n = 0;
    for (int32_t c : g.cells) n += c != 0;
    return n;
}

// The indices of the cells for which keep(i) holds; their number.
template <typename Keep>
uint32_t cells_where(uint8_t (&out)[81], Keep keep) {
    uint32_t n = 0;
    for (int i = 0; i < 81; i++)
        if (keep(i)) out[n++] = static_cast<uint8_t>(i);
    return n;
}

// Offers the givens at cells[0..n) of out to change(at, digit) in turn,
// from a random start: each is taken out of out first, and put back when
// change declines it (returns false). Returns true at the first given that
// change takes, false when none is taken (or n is 0, drawing nothing).
template <typename Change>
bool change_some_given(grid &out, const uint8_t *cells, uint32_t n, climb_random &r, Change change) {
    if (n == 0) return false;
    uint32_t first = climb_random_below(r, n);
    for (uint32_t k = 0; k < n; k++) {
        int at = cells[(first + k) % n];
        int32_t digit = out.cells[at];
        out.cells[at] = 0;
        if (change(at, digit)) return true;
        out.cells[at] = digit;
    }
    return false;
}

}  // namespace

bool climb_propose(const grid &current, climb_change kind, int32_t min_givens, int32_t max_givens, climb_random &r,
                   grid &out) {
    out = current;
    uint8_t cells[81];
    int32_t givens = givens_of(current);
    switch (kind) {
    case climb_change::remove_given: {
        if (givens <= min_givens) return false;
        uint32_t n = cells_where(cells, [&](int i) { return current.cells[i] != 0; });
        if (n == 0) return false;
        out.cells[cells[climb_random_below(r, n)]] = 0;
        return true;
    }
    case climb_change::add_given: {
        if (givens >= max_givens) return false;
        unit_masks m = masks_of(current);
        uint32_t n = cells_where(cells, [&](int i) { return current.cells[i] == 0 && legal_at(m, i) != 0; });
        if (n == 0) return false;
        int at = cells[climb_random_below(r, n)];
        out.cells[at] = random_digit_of(r, legal_at(m, at));
        return true;
    }
    case climb_change::move_given: {
        uint32_t n = cells_where(cells, [&](int i) { return current.cells[i] != 0; });
        // The first given that has somewhere to go moves.
        return change_some_given(out, cells, n, r, [&](int from, int32_t digit) {
            unit_masks m = masks_of(out);
            uint8_t targets[81];
            uint32_t t = cells_where(targets, [&](int i) {
                return i != from && out.cells[i] == 0 && (legal_at(m, i) >> digit & 1u);
            });
            if (t == 0) return false;
            out.cells[targets[climb_random_below(r, t)]] = digit;
            return true;
        });
    }
    case climb_change::change_digit: {
        uint32_t n = cells_where(cells, [&](int i) { return current.cells[i] != 0; });
        // The first given that may take another digit changes.
        return change_some_given(out, cells, n, r, [&](int at, int32_t digit) {
            uint32_t options = legal_at(masks_of(out), at) & ~(1u << digit);
            if (options == 0) return false;
            out.cells[at] = random_digit_of(r, options);
            return true;
        });
    }
    case climb_change::swap_digits: {
        uint32_t present = 0;
        for (int32_t c : current.cells)
            if (c >= 1 && c <= 9) present |= 1u << c;
        if (present == 0) return false;
        // One digit that stands in the grid and any other.
        int32_t a = random_digit_of(r, present);
        int32_t b = random_digit_of(r, digit_bits_1_to_9 & ~(1u << a));
        for (int32_t &c : out.cells) c = c == a ? b : c == b ? a : c;
        return true;
    }
    case climb_change::swap_rows:
    case climb_change::swap_columns: {
        bool rows = kind == climb_change::swap_rows;
        int32_t band = static_cast<int32_t>(climb_random_below(r, 3));
        int32_t first = static_cast<int32_t>(climb_random_below(r, 3));
        int32_t second = (first + 1 + static_cast<int32_t>(climb_random_below(r, 2))) % 3;
        int32_t x = 3 * band + first, y = 3 * band + second;
        for (int32_t k = 0; k < 9; k++) {
            int i = rows ? 9 * x + k : 9 * k + x;
            int j = rows ? 9 * y + k : 9 * k + y;
            out.cells[i] = current.cells[j];
            out.cells[j] = current.cells[i];
        }
        return !same_grid(out, current);
    }
    case climb_change::swap_bands:
    case climb_change::swap_stacks: {
        bool bands = kind == climb_change::swap_bands;
        int32_t first = static_cast<int32_t>(climb_random_below(r, 3));
        int32_t second = (first + 1 + static_cast<int32_t>(climb_random_below(r, 2))) % 3;
        for (int32_t line = 0; line < 3; line++) {
            int32_t x = 3 * first + line, y = 3 * second + line;
            for (int32_t k = 0; k < 9; k++) {
                int i = bands ? 9 * x + k : 9 * k + x;
                int j = bands ? 9 * y + k : 9 * k + y;
                out.cells[i] = current.cells[j];
                out.cells[j] = current.cells[i];
            }
        }
        return !same_grid(out, current);
    }
    case climb_change::transpose:
        for (int i = 0; i < 81; i++) out.cells[i] = current.cells[i % 9 * 9 + i / 9];
        return !same_grid(out, current);
    }
    return false;
}

bool climb_progresses(const climb_parameters &p, uint64_t progress, uint64_t complexity) {
    if (complexity <= progress) return false;
    unsigned __int128 lhs = static_cast<unsigned __int128>(complexity) * 100;
    unsigned __int128 rhs = static_cast<unsigned __int128>(progress) * (100 + p.progress_percent);
    return lhs >= rhs;
}

climb_verdict climb_decide(const climb_parameters &p, uint64_t current, uint64_t proposal, uint32_t draw) {
    if (proposal >= current) return climb_verdict::accepted;
    if (proposal == 0 || draw >= p.worse_per_million) return climb_verdict::rejected;
    // proposal / current >= floor / 100, without overflow for any complexity.
    unsigned __int128 lhs = static_cast<unsigned __int128>(proposal) * 100;
    unsigned __int128 rhs = static_cast<unsigned __int128>(current) * p.worse_floor_percent;
    return lhs >= rhs ? climb_verdict::accepted_worse : climb_verdict::rejected;
}

namespace {

// One climb in progress on a record.
struct climb_state {
    thread_data *record;
    const climb_parameters &p;
    climb_watch *watch;
    climb_random random;
    grid current;
    uint64_t complexity;    // of current
    int solutions;          // of current: 1, or 2 for two or more
    uint32_t stalled;       // proposals since the climb last made progress
    uint64_t stall_steps;   // the steps of their solves
    uint64_t progress;      // the complexity it then reached
    uint64_t climb_walked;  // steps walked by the climb's own solves (proposals and restarts)
    uint64_t fresh_walked;  // steps walked by the fresh grids solved beside it
    bool stopped;           // the record's stop request cut the latest attempt short
};

void count(climb_watch *watch, std::atomic<uint64_t> climb_watch::*counter) {
    if (watch != nullptr) (watch->*counter).fetch_add(1, relaxed);
}

void report(climb_state &s, climb_outcome outcome, climb_change change, uint64_t complexity, const grid &puzzle) {
    if (s.watch == nullptr || s.watch->on_step == nullptr) return;
    s.watch->on_step(s.watch->context, climb_step{outcome, change, s.complexity, complexity, &puzzle});
}

// One attempt of the worker on puzzle, published as the random search
// publishes its attempts. Returns the figure the climb ranks it by
// (thread_data_figure against bar): its complexity, or under the median
// objective its exact score when that reaches bar, else 0. An attempt the
// stop request cut short is not published and sets s.stopped (0 returned).
uint64_t attempt(climb_state &s, const grid &puzzle, uint64_t bar) {
    thread_data *record = s.record;
    record->result_initial_count.store(givens_of(puzzle), relaxed);
    grid work = puzzle;
    record->start.store(nsecs(), relaxed);

    // Only proposals with a solution are solved, so the live steps are
    // solvable work from the start.
    record->solving_solvable.store(true, relaxed);
    uint64_t complexity = thread_data_solve(record, work, &s.stopped);
    uint64_t figure = s.stopped ? 0 : thread_data_figure(record, puzzle, complexity, bar, &s.stopped);
    record->solving_solvable.store(false, relaxed);
    if (s.stopped) return 0;

    thread_data_publish_attempt(record, puzzle, work, complexity, false);
    return figure;
}

// True when an attempt's figure reaches the threshold; its score is then
// left in the record for the supervisor.
bool reaches_threshold(thread_data *record, uint64_t figure) {
    if (figure < record->minimal_complexity.load(relaxed)) return false;
    record->score = figure;
    return true;
}

bool climbable(const climb_parameters &p, int solutions) { return p.unique ? solutions == 1 : solutions >= 1; }

// Additions that leave no solution, tolerated while a seeded grid is made
// unique before it is seeded again.
constexpr int unique_misses = 1000;
// Givens limit that a grid being made unique never reaches: every cell.
constexpr int32_t any_givens = 81;

// A grid seeded as the random search seeds, with a solution (in unique mode
// made unique by adding legal givens that keep one). Grids that do not
// qualify are seeded again without being solved.
grid seeded_start(climb_state &s, int *solutions_out) {
    if (s.p.proper_starts) {
        pthread_testcancel();
        *solutions_out = 1;
        return proper_minimal_puzzle(s.random, proper_complete_grid(s.random), proper_order::top_first);
    }
    for (;;) {
        pthread_testcancel();
        grid g{};
        int32_t count = rand_int(s.record->min_initial_count, s.record->max_initial_count);
        (void)grid_set_random_free_cells(g, count);
        int solutions = count_solutions(g, 2);
        for (int misses = 0; s.p.unique && solutions == 2 && misses < unique_misses;) {
            grid more;
            if (!climb_propose(g, climb_change::add_given, 0, any_givens, s.random, more)) break;
            int n = count_solutions(more, 2);
            if (n == 0) {
                misses++;
                continue;
            }
            g = more;
            solutions = n;
        }
        if (climbable(s.p, solutions)) {
            *solutions_out = solutions;
            return g;
        }
    }
}

// Replaces the current puzzle by a fresh seeded grid. True when its attempt
// reached the threshold; false too when it was cut short (s.stopped).
bool restart(climb_state &s) {
    grid g = seeded_start(s, &s.solutions);
    uint64_t before = s.record->steps_walked_total.load(relaxed);
    uint64_t complexity = attempt(s, g, 0);  // counted in full whatever it is
    if (s.stopped) return false;
    s.climb_walked += s.record->steps_walked_total.load(relaxed) - before;
    count(s.watch, &climb_watch::restarts);
    report(s, climb_outcome::restart, climb_change::remove_given, complexity, g);
    s.current = g;
    s.complexity = complexity;
    s.stalled = 0;
    s.stall_steps = 0;
    s.progress = complexity;
    return reaches_threshold(s.record, complexity);
}

climb_change draw_change(climb_state &s) {
    uint32_t total = 0;
    for (uint32_t w : s.p.weights) total += w;
    if (total == 0) return static_cast<climb_change>(climb_random_below(s.random, climb_change_kinds));
    uint32_t x = climb_random_below(s.random, total);
    int kind = 0;
    while (x >= s.p.weights[kind]) x -= s.p.weights[kind++];
    return static_cast<climb_change>(kind);
}

// Where a restarted routine climbs on: the record's latest attempt, when it
// was solvable and qualifies.
bool resume(climb_state &s) {
    // Under the median objective the latest attempt is the finishing one,
    // whose score the record keeps.
    uint64_t complexity = s.record->score_isomorphs != 0 ? s.record->score : s.record->complexity.load(relaxed);
    if (complexity == 0) return false;
    // Only this worker writes its record's grids (the thread before it on
    // the record has been waited for), so they are read without the lock.
    grid latest = s.record->puzzle;
    int solutions = count_solutions(latest, 2);
    if (givens_of(latest) == 0 || !climbable(s.p, solutions)) return false;
    s.solutions = solutions;
    s.current = latest;
    s.complexity = complexity;
    s.stalled = 0;
    s.stall_steps = 0;
    s.progress = complexity;
    return true;
}

// True when the fresh grids' share of the walked steps is below
// fresh_percent % of the climb's own.
bool fresh_due(const climb_state &s) {
    if (s.p.fresh_percent == 0) return false;
    unsigned __int128 fresh = static_cast<unsigned __int128>(s.fresh_walked) * 100;
    return fresh < static_cast<unsigned __int128>(s.climb_walked) * s.p.fresh_percent;
}

// Solves a fresh seeded grid beside the climb; a harder one than the
// current puzzle becomes the current puzzle (the climb's progress). True
// when its attempt (g) reached the threshold; false too when it was cut
// short (s.stopped).
bool fresh(climb_state &s, grid &g) {
    int solutions = 0;
    g = seeded_start(s, &solutions);
    uint64_t before = s.record->steps_walked_total.load(relaxed);
    uint64_t complexity = attempt(s, g, s.complexity);
    if (s.stopped) return false;
    s.fresh_walked += s.record->steps_walked_total.load(relaxed) - before;
    bool taken = complexity > s.complexity;
    count(s.watch, taken ? &climb_watch::fresh_taken : &climb_watch::fresh);
    report(s, taken ? climb_outcome::fresh_taken : climb_outcome::fresh, climb_change::remove_given, complexity, g);
    if (taken) {
        s.current = g;
        s.complexity = complexity;
        s.solutions = solutions;
        s.stalled = 0;
        s.stall_steps = 0;
        s.progress = complexity;
    }
    return reaches_threshold(s.record, complexity);
}

bool stuck(const climb_state &s) {
    if (s.p.restart_after != 0 && s.stalled >= s.p.restart_after) return true;
    if (s.p.restart_cost == 0) return false;
    // Under the median objective a puzzle's figure is a score and counting
    // it takes its K isomorphs: the limit grows with K.
    uint32_t per_figure = s.record->score_isomorphs != 0 ? s.record->score_isomorphs : 1;
    unsigned __int128 limit = static_cast<unsigned __int128>(s.complexity) * s.p.restart_cost * per_figure;
    return s.stall_steps > limit;
}

// Changes tried in a row before the current puzzle counts as one that
// cannot be changed.
constexpr int change_tries = 64;

}  // namespace

grid *climb_with_minimal_complexity(thread_data *record, const climb_parameters &p, climb_watch *watch) {
    uint64_t seed = static_cast<uint64_t>(rand()) << 32 ^ static_cast<uint64_t>(rand()) ^
                    static_cast<uint64_t>(record->id) << 48;
    climb_state s{record, p, watch, climb_random_seeded(seed), grid{}, 0, 0, 0, 0, 0, 0, 0, false};
    if (!resume(s) && restart(s)) return grid_copy(s.current);
    for (;;) {
        if (s.stopped) return nullptr;
        pthread_testcancel();
        if (fresh_due(s)) {
            grid g;
            if (fresh(s, g)) return grid_copy(g);
            continue;
        }
        grid proposal;
        climb_change change = climb_change::remove_given;
        bool made = false;
        for (int t = 0; t < change_tries && !made; t++) {
            change = draw_change(s);
            made = climb_propose(s.current, change, record->min_initial_count, record->max_initial_count, s.random,
                                 proposal);
        }
        if (!made || stuck(s)) {
            if (restart(s)) return grid_copy(s.current);
            continue;
        }
        count(watch, &climb_watch::proposals);
        s.stalled++;
        // A relabelled or reordered copy has the current puzzle's solutions.
        int solutions = change >= climb_change::swap_digits ? s.solutions : count_solutions(proposal, 2);
        if (solutions == 0) {
            count(watch, &climb_watch::unsolvable);
            report(s, climb_outcome::unsolvable, change, 0, proposal);
            continue;
        }
        if (p.unique && solutions != 1) {
            count(watch, &climb_watch::ambiguous);
            report(s, climb_outcome::ambiguous, change, 0, proposal);
            continue;
        }
        uint64_t before = record->steps_total.load(relaxed);
        uint64_t walked_before = record->steps_walked_total.load(relaxed);
        uint64_t complexity = attempt(s, proposal, s.complexity);
        if (s.stopped) return nullptr;
        s.stall_steps += record->steps_total.load(relaxed) - before;
        s.climb_walked += record->steps_walked_total.load(relaxed) - walked_before;
        climb_verdict verdict = climb_decide(p, s.complexity, complexity, climb_random_below(s.random, climb_draws));
        climb_outcome outcome = verdict == climb_verdict::accepted         ? climb_outcome::accepted
                                : verdict == climb_verdict::accepted_worse ? climb_outcome::accepted_worse
                                                                           : climb_outcome::rejected;
        report(s, outcome, change, complexity, proposal);
        if (verdict != climb_verdict::rejected) {
            count(watch, verdict == climb_verdict::accepted ? &climb_watch::accepted : &climb_watch::accepted_worse);
            if (complexity > s.complexity) count(watch, &climb_watch::rises);
            if (climb_progresses(p, s.progress, complexity)) {
                s.stalled = 0;
                s.stall_steps = 0;
                s.progress = complexity;
            }
            s.current = proposal;
            s.complexity = complexity;
            s.solutions = solutions;
        }
        if (reaches_threshold(record, complexity)) return grid_copy(proposal);
    }
}

climb_parameters climb_settings = climb_defaults;

grid *climb_search(thread_data *record) {
    grid *puzzle = climb_with_minimal_complexity(record, climb_settings, nullptr);
    // The label of a best, counted before the finishing stamps take the lock.
    if (puzzle != nullptr) record->solutions = count_solutions(*puzzle, 2);
    return puzzle;
}
