// The climbing search: its changes, its acceptance rule, and whole climbs on
// real worker records, each step watched through the hook and the bests
// re-solved by the reference procedure.
#include "generator/search/climb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "generator/engine/memo.h"
#include "generator/engine/solutions.h"
#include "tests/generator/engine/solutions_oracle.h"
#include "tests/generator/engine/solver_oracle.h"
#include "tests/support/grids.h"
#include "ylib/core/ymalloc.h"

namespace {

using ytest::filled_cells;
using ytest::same;

grid seeded(unsigned seed, int count) {
    srand(seed);
    grid g{};
    (void)grid_set_random_free_cells(g, count);
    return g;
}

// The cells where a and b differ.
std::vector<int> differences(const grid &a, const grid &b) {
    std::vector<int> cells;
    for (int i = 0; i < 81; i++)
        if (a.cells[i] != b.cells[i]) cells.push_back(i);
    return cells;
}

// g with rows (or columns) x and y traded.
grid swap_lines(grid g, bool rows, int x, int y) {
    for (int k = 0; k < 9; k++)
        std::swap(g.cells[rows ? 9 * x + k : 9 * k + x], g.cells[rows ? 9 * y + k : 9 * k + y]);
    return g;
}

// Every grid a reordering of the kind can make of g: two lines of one band
// or stack, two bands or stacks traded, or the transposition.
std::vector<grid> reorderings(const grid &g, climb_change kind) {
    std::vector<grid> all;
    bool rows = kind == climb_change::swap_rows || kind == climb_change::swap_bands;
    bool lines = kind == climb_change::swap_rows || kind == climb_change::swap_columns;
    bool blocks = kind == climb_change::swap_bands || kind == climb_change::swap_stacks;
    for (int a = 0; a < 3; a++)
        for (int b = a + 1; b < 3; b++) {
            for (int band = 0; band < 3 && lines; band++)
                all.push_back(swap_lines(g, rows, 3 * band + a, 3 * band + b));
            if (blocks) {
                grid o = g;
                for (int line = 0; line < 3; line++) o = swap_lines(o, rows, 3 * a + line, 3 * b + line);
                all.push_back(o);
            }
        }
    if (kind == climb_change::transpose) {
        grid o;
        for (int i = 0; i < 81; i++) o.cells[i] = g.cells[i % 9 * 9 + i / 9];
        all.push_back(o);
    }
    return all;
}

TEST(climb_propose, each_change_is_exactly_its_kind_and_keeps_the_givens_legal) {
    climb_random r = climb_random_seeded(7);
    for (unsigned seed = 1; seed <= 200; seed++) {
        grid current = seeded(seed, 1 + static_cast<int>(seed % 30));
        int n = filled_cells(current);
        for (int k = 0; k < climb_change_kinds; k++) {
            auto kind = static_cast<climb_change>(k);
            SCOPED_TRACE(testing::Message() << "seed " << seed << " kind " << k);
            grid out;
            bool reorders = kind >= climb_change::swap_rows;
            if (!climb_propose(current, kind, 0, 81, r, out)) {
                // Only a reordering can fail on a seeded grid: when the two
                // lines it drew hold the same (say, none).
                EXPECT_TRUE(reorders);
                continue;
            }
            EXPECT_EQ(yvalidate_grid(out), 1);
            std::vector<int> d = differences(current, out);
            switch (kind) {
            case climb_change::remove_given:
                ASSERT_EQ(d.size(), 1u);
                EXPECT_NE(current.cells[d[0]], 0);
                EXPECT_EQ(out.cells[d[0]], 0);
                break;
            case climb_change::add_given:
                ASSERT_EQ(d.size(), 1u);
                EXPECT_EQ(current.cells[d[0]], 0);
                EXPECT_NE(out.cells[d[0]], 0);
                break;
            case climb_change::move_given: {
                ASSERT_EQ(d.size(), 2u);
                int from = current.cells[d[0]] != 0 ? d[0] : d[1];
                int to = from == d[0] ? d[1] : d[0];
                EXPECT_EQ(out.cells[from], 0);
                EXPECT_EQ(current.cells[to], 0);
                EXPECT_EQ(out.cells[to], current.cells[from]);
                break;
            }
            case climb_change::change_digit:
                ASSERT_EQ(d.size(), 1u);
                EXPECT_NE(current.cells[d[0]], 0);
                EXPECT_NE(out.cells[d[0]], 0);
                break;
            case climb_change::swap_digits: {
                // One relabelling of the digits, the same in every cell.
                int to[10] = {};
                for (int i = 0; i < 81; i++) {
                    if (current.cells[i] == 0) {
                        EXPECT_EQ(out.cells[i], 0);
                        continue;
                    }
                    int &t = to[current.cells[i]];
                    if (t == 0) t = out.cells[i];
                    EXPECT_EQ(out.cells[i], t);
                }
                EXPECT_FALSE(d.empty());
                break;
            }
            case climb_change::swap_rows:
            case climb_change::swap_columns: {
                // Two lines of one band or stack trade their contents.
                std::vector<int> lines;
                for (int i : d) {
                    int line = kind == climb_change::swap_rows ? i / 9 : i % 9;
                    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
                }
                ASSERT_EQ(lines.size(), 2u);
                EXPECT_EQ(lines[0] / 3, lines[1] / 3);
                break;
            }
            case climb_change::swap_bands:
            case climb_change::swap_stacks:
            case climb_change::transpose: break;
            }
            if (reorders) {
                // Exactly one of the kind's reorderings of the current grid.
                std::vector<grid> all = reorderings(current, kind);
                EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const grid &g) { return same(g, out); }));
                EXPECT_FALSE(same(out, current));
            }
            if (kind >= climb_change::swap_digits) {
                // A relabelled or reordered copy: as many solutions.
                EXPECT_EQ(count_solutions(out, 3), count_solutions(current, 3));
            }
            int expected = n + (kind == climb_change::add_given) - (kind == climb_change::remove_given);
            EXPECT_EQ(filled_cells(out), expected);
        }
    }
}

TEST(climb_propose, refuses_changes_that_cannot_be_made) {
    grid empty{};
    grid full = empty;
    std::atomic<uint64_t> steps{0};
    ASSERT_NE(ysolve(full, &steps), 0u);
    grid one{};
    one.cells[40] = 5;
    struct refusal {
        const char *name;
        const grid *g;
        climb_change kind;
        int32_t min_givens, max_givens;
    };
    const refusal cases[] = {
        {"remove from the empty grid", &empty, climb_change::remove_given, 0, 81},
        {"remove at the fewest givens", &one, climb_change::remove_given, 1, 81},
        {"add at the most givens", &one, climb_change::add_given, 0, 1},
        {"add to a full grid", &full, climb_change::add_given, 0, 81},
        {"move in the empty grid", &empty, climb_change::move_given, 0, 81},
        {"move in a full grid", &full, climb_change::move_given, 0, 81},
        {"change a digit in the empty grid", &empty, climb_change::change_digit, 0, 81},
        {"change a digit in a full grid", &full, climb_change::change_digit, 0, 81},
    };
    climb_random r = climb_random_seeded(1);
    for (const refusal &c : cases) {
        grid out;
        EXPECT_FALSE(climb_propose(*c.g, c.kind, c.min_givens, c.max_givens, r, out)) << c.name;
    }
}

TEST(climb_decide, accepts_at_least_as_hard_and_worse_only_by_chance_above_the_floor) {
    climb_parameters strict = climb_defaults;
    strict.worse_per_million = 0;
    climb_parameters loose = climb_defaults;
    loose.worse_per_million = 1000;
    loose.worse_floor_percent = 50;
    struct decision {
        const climb_parameters *p;
        uint64_t current, proposal;
        uint32_t draw;
        climb_verdict want;
    };
    // clang-format off
    const decision cases[] = {
        {&strict, 100, 100, 0, climb_verdict::accepted},  // a plateau is accepted
        {&strict, 100, 101, 999999, climb_verdict::accepted},
        {&strict, 100, 99, 0, climb_verdict::rejected},
        {&loose, 100, 99, 999, climb_verdict::accepted_worse},
        {&loose, 100, 99, 1000, climb_verdict::rejected},  // the draw misses the chance
        {&loose, 100, 50, 0, climb_verdict::accepted_worse},
        {&loose, 100, 49, 0, climb_verdict::rejected},     // below the floor
        {&loose, 100, 0, 0, climb_verdict::rejected},      // never an unsolved grid
        {&loose, UINT64_MAX, UINT64_MAX / 2 + 1, 0, climb_verdict::accepted_worse},  // no overflow
        {&loose, UINT64_MAX, UINT64_MAX / 2 - 1, 0, climb_verdict::rejected},
    };
    // clang-format on
    for (const decision &c : cases)
        EXPECT_EQ(climb_decide(*c.p, c.current, c.proposal, c.draw), c.want)
            << c.current << " -> " << c.proposal << " draw " << c.draw;
}

TEST(climb_progresses, only_a_rise_of_the_set_share_is_progress) {
    climb_parameters one = climb_defaults;
    one.progress_percent = 1;
    climb_parameters any = climb_defaults;
    any.progress_percent = 0;
    struct step {
        const climb_parameters *p;
        uint64_t progress, complexity;
        bool want;
    };
    const step cases[] = {
        {&one, 1000, 1010, true},
        {&one, 1000, 1009, false},
        {&one, 1000, 1000, false},
        {&one, 1000, 10, false},
        {&any, 1000, 1001, true},
        {&any, 1000, 1000, false},
        {&one, 0, 1, true},                                // the first solve after nothing
        {&one, UINT64_MAX / 101 * 100, UINT64_MAX, true},  // no overflow
        {&one, UINT64_MAX - 1, UINT64_MAX, false},
    };
    for (const step &c : cases)
        EXPECT_EQ(climb_progresses(*c.p, c.progress, c.complexity), c.want) << c.progress << " -> " << c.complexity;
}

TEST(climb_random, stays_below_its_bound_and_reaches_every_value) {
    climb_random r = climb_random_seeded(0);
    int seen[7] = {};
    for (int i = 0; i < 7000; i++) {
        uint32_t x = climb_random_below(r, 7);
        ASSERT_LT(x, 7u);
        seen[x]++;
    }
    for (int n : seen) EXPECT_GT(n, 800);
    EXPECT_EQ(climb_random_below(r, 0), 0u);
}

// Every step of a climb, as the hook saw it.
struct recorded_step {
    climb_step step;
    grid puzzle;
};

void record_step(void *context, const climb_step &step) {
    static_cast<std::vector<recorded_step> *>(context)->push_back({step, *step.puzzle});
}

struct climb_run {
    thread_data *record;
    climb_watch watch;
    std::vector<recorded_step> steps;
    int32_t solved_before = 0;

    explicit climb_run(uint64_t threshold) : record(thread_data_create()) {
        thread_data_init(record, 0, threshold);
        watch.on_step = record_step;
        watch.context = &steps;
    }
    ~climb_run() { thread_data_free(record); }
    climb_run(const climb_run &) = delete;
    climb_run &operator=(const climb_run &) = delete;

    grid go(const climb_parameters &p) {
        steps.clear();
        solved_before = record->solved_count.load();
        grid *best = climb_with_minimal_complexity(record, p, &watch);
        grid result = *best;
        yfree(best);
        return result;
    }
};

uint64_t reference_complexity(const grid &puzzle, grid *solution) {
    grid g = puzzle;
    oracle::run state;
    uint64_t complexity = oracle::solve(g, state);
    if (solution != nullptr) *solution = g;
    return complexity;
}

// The chain of a climb: each step starts from the complexity the last
// accepted step or restart left; accepted steps never fall; worse ones only
// when the rule allows them and never below the floor; restarts only when
// the climb is stuck by the rule's limits; proposals without a solution
// (or, unique, with several) are never solved or published.
void check_chain(const climb_run &run, const climb_parameters &p, uint64_t start) {
    uint64_t current = start;
    uint64_t stalled = 0, stall_steps = 0;  // proposals and their steps since the last progress
    uint64_t progress = start;              // the complexity of the last progress
    auto stuck = [&] {
        return (p.restart_after != 0 && stalled >= p.restart_after) ||
               (p.restart_cost != 0 && stall_steps > current * p.restart_cost);
    };
    int solved = 0;
    for (size_t i = 0; i < run.steps.size(); i++) {
        const climb_step &s = run.steps[i].step;
        SCOPED_TRACE(testing::Message() << "step " << i);
        if (s.outcome == climb_outcome::fresh || s.outcome == climb_outcome::fresh_taken) {
            // Beside the climb: neither a proposal nor bound to the rule.
            EXPECT_GT(p.fresh_percent, 0u);
            EXPECT_EQ(s.previous, current);
        } else if (s.outcome == climb_outcome::restart) {
            // A documented restart: the climb was stuck (or, at the start of
            // a run, had nothing to climb from).
            if (i > 0) {
                EXPECT_TRUE(stuck());
            }
        } else {
            EXPECT_EQ(s.previous, current);
            EXPECT_FALSE(stuck()) << "a stuck climb goes on proposing";
            stalled++;
            stall_steps += s.complexity;  // a solve's steps are its complexity
        }
        switch (s.outcome) {
        case climb_outcome::unsolvable: EXPECT_EQ(count_solutions(run.steps[i].puzzle, 1), 0); break;
        case climb_outcome::ambiguous:
            EXPECT_TRUE(p.unique);
            EXPECT_EQ(count_solutions(run.steps[i].puzzle, 2), 2);
            break;
        case climb_outcome::rejected:
            solved++;
            EXPECT_LT(s.complexity, current);
            break;
        case climb_outcome::accepted:
            solved++;
            EXPECT_GE(s.complexity, current);
            if (climb_progresses(p, progress, s.complexity)) {
                stalled = stall_steps = 0;
                progress = s.complexity;
            }
            current = s.complexity;
            break;
        case climb_outcome::accepted_worse:
            solved++;
            EXPECT_GT(p.worse_per_million, 0u);
            EXPECT_LT(s.complexity, current);
            EXPECT_GE(s.complexity * 100, current * p.worse_floor_percent);
            current = s.complexity;
            break;
        case climb_outcome::fresh:
            solved++;
            EXPECT_LE(s.complexity, current);
            break;
        case climb_outcome::fresh_taken:
        case climb_outcome::restart:
            solved++;
            if (s.outcome == climb_outcome::fresh_taken) {
                EXPECT_GT(s.complexity, current);
            }
            current = progress = s.complexity;
            stalled = stall_steps = 0;
            break;
        }
        if (s.outcome != climb_outcome::unsolvable && s.outcome != climb_outcome::ambiguous) {
            EXPECT_GT(s.complexity, 0u);
            EXPECT_GE(count_solutions(run.steps[i].puzzle, 1), 1);
        }
        if (p.unique && (s.outcome == climb_outcome::accepted || s.outcome == climb_outcome::restart ||
                         s.outcome == climb_outcome::fresh_taken)) {
            EXPECT_EQ(count_solutions(run.steps[i].puzzle, 2), 1);
        }
    }
    EXPECT_EQ(run.record->solved_count.load() - run.solved_before, solved);
}

// The routine's result is its latest published attempt, has reached the
// threshold, and the reference procedure gives it the same complexity and
// solution.
void check_best(const climb_run &run, const grid &best) {
    EXPECT_TRUE(same(run.record->puzzle, best));
    uint64_t complexity = run.record->complexity.load();
    EXPECT_GE(complexity, run.record->minimal_complexity.load());
    grid solution;
    EXPECT_EQ(reference_complexity(best, &solution), complexity);
    EXPECT_TRUE(same(run.record->solution, solution));
    EXPECT_EQ(run.record->result_initial_count.load(), filled_cells(best));
    EXPECT_EQ(run.record->steps.load(), 0u);
    ASSERT_FALSE(run.steps.empty());
    EXPECT_EQ(run.steps.back().step.complexity, complexity);
    EXPECT_TRUE(same(run.steps.back().puzzle, best));
}

TEST(climb, every_step_follows_the_rule_and_the_best_is_the_reference_complexity) {
    struct variant {
        const char *name;
        climb_parameters p;
    };
    climb_parameters restarting = climb_defaults;
    restarting.restart_after = 5;
    restarting.fresh_percent = 0;  // restarts only: fresh grids taken would put them off
    climb_parameters costly = climb_defaults;
    costly.restart_cost = 2;
    costly.fresh_percent = 0;
    climb_parameters loose = climb_defaults;
    loose.worse_per_million = 300000;
    climb_parameters only_climbing = climb_defaults;
    only_climbing.fresh_percent = 0;
    climb_parameters mostly_fresh = climb_defaults;
    mostly_fresh.fresh_percent = 400;
    climb_parameters removing = climb_defaults;
    removing.weights[0] = 1;
    removing.weights[1] = removing.weights[2] = removing.weights[3] = 0;
    // clang-format off
    const variant variants[] = {
        {"defaults", climb_defaults},
        {"frequent restarts", restarting},
        {"restarts by cost", costly},
        {"worse accepted by chance", loose},
        {"only removals", removing},
        {"no fresh grids", only_climbing},
        {"mostly fresh grids", mostly_fresh},
    };
    // clang-format on
    for (const variant &v : variants) {
        SCOPED_TRACE(v.name);
        srand(20);
        climb_run run(1);
        // Threshold 1: the first solved attempt (a restart) ends the routine.
        grid first = run.go(v.p);
        ASSERT_EQ(run.steps.size(), 1u);
        EXPECT_EQ(run.steps[0].step.outcome, climb_outcome::restart);
        check_best(run, first);

        // Climbs on from there to a higher threshold.
        uint64_t start = run.record->complexity.load();
        run.record->minimal_complexity.store(start + 20000);
        grid best = run.go(v.p);
        ASSERT_FALSE(run.steps.empty());
        EXPECT_NE(run.steps[0].step.outcome, climb_outcome::restart) << "a restarted worker climbs on";
        check_chain(run, v.p, start);
        check_best(run, best);
        if (v.p.worse_per_million == 0) {
            EXPECT_EQ(run.watch.accepted_worse.load(), 0u);
        }
        if (v.p.restart_after == 5 || v.p.restart_cost == 2) {
            EXPECT_GT(run.watch.restarts.load(), 1u);
        }
    }
}

TEST(climb, every_accepted_step_is_reference_solved_to_its_complexity) {
    srand(1);  // a long climb, plateaus included, that ends near the threshold
    climb_run run(30000);
    climb_parameters climbing = climb_defaults;
    climbing.fresh_percent = 0;  // every step on the climb's own path
    grid best = run.go(climbing);
    check_chain(run, climbing, 0);
    check_best(run, best);
    int solved = 0;
    for (const recorded_step &s : run.steps) {
        if (s.step.outcome != climb_outcome::accepted && s.step.outcome != climb_outcome::restart) continue;
        EXPECT_EQ(reference_complexity(s.puzzle, nullptr), s.step.complexity);
        solved++;
    }
    EXPECT_GT(solved, 10);
}

TEST(climb, through_a_memo_table_every_solved_step_is_the_plain_solvers_count) {
    // Lookups from the first step at every cell, every failure stored: as
    // many counts taken from the table as the memo can; in a table of one
    // bucket as well, replaced all the time.
    memo_settings eager;
    eager.walk_first = 0;
    eager.store_min = 1;
    eager.trial_lookups = 1u << 30;
    memo_settings tiny = eager;
    tiny.max_bytes = 128;
    climb_parameters restarting = climb_defaults;
    restarting.restart_cost = 2;
    struct variant {
        const char *name;
        memo_settings settings;
        const climb_parameters *p;
        unsigned seed;
    };
    const variant variants[] = {
        {"eager", eager, &climb_defaults, 7},
        {"one bucket", tiny, &climb_defaults, 7},
        {"eager, frequent restarts", eager, &restarting, 11},
    };
    for (const variant &v : variants) {
        SCOPED_TRACE(v.name);
        srand(v.seed);
        climb_run run(15000);
        run.record->evaluator = solver_evaluator::memo;
        run.record->memo = memo_create(v.settings);
        grid best = run.go(*v.p);
        check_chain(run, *v.p, 0);
        check_best(run, best);
        int solved = 0;
        for (const recorded_step &s : run.steps) {
            if (s.step.complexity == 0) continue;
            grid g = s.puzzle;
            EXPECT_EQ(ysolve(g, nullptr), s.step.complexity);
            solved++;
        }
        EXPECT_GT(solved, 10);
        // Some counts came from the table, and no step was walked twice.
        EXPECT_GT(run.record->memo->hits, 0u);
        EXPECT_LT(run.record->steps_walked_total.load(), run.record->steps_total.load());
        memo_destroy(run.record->memo);
        run.record->memo = nullptr;
    }
}

TEST(climb, unique_mode_climbs_only_through_one_solution_puzzles) {
    climb_parameters unique = climb_defaults;
    unique.unique = true;
    for (unsigned seed : {5u, 6u, 7u}) {
        SCOPED_TRACE(seed);
        srand(seed);
        climb_run run(1);
        grid first = run.go(unique);
        EXPECT_EQ(brute::solutions(first, 2), 1);
        uint64_t start = run.record->complexity.load();
        run.record->minimal_complexity.store(start + 5000);
        grid best = run.go(unique);
        check_chain(run, unique, start);
        check_best(run, best);
        EXPECT_EQ(brute::solutions(best, 2), 1);
    }
}

TEST(climb, the_search_entry_climbs_with_the_program_settings) {
    srand(12);
    thread_data *record = thread_data_create();
    thread_data_init(record, 0, 1);
    climb_settings.unique = true;
    grid *first = climb_search(record);
    EXPECT_EQ(brute::solutions(*first, 2), 1);
    record->minimal_complexity.store(record->complexity.load() + 1000);
    grid *best = climb_search(record);
    EXPECT_EQ(brute::solutions(*best, 2), 1);
    EXPECT_EQ(reference_complexity(*best, nullptr), record->complexity.load());
    climb_settings = climb_defaults;
    yfree(first);
    yfree(best);
    thread_data_free(record);
}

TEST(climb, a_record_without_a_solvable_latest_attempt_starts_from_a_seeded_grid) {
    srand(11);
    climb_run run(1);
    // The latest attempt had no solution: nothing to climb from.
    run.record->puzzle.cells[0] = 1;
    run.record->puzzle.cells[1] = 1;
    run.record->complexity.store(0);
    grid best = run.go(climb_defaults);
    ASSERT_EQ(run.steps.size(), 1u);
    EXPECT_EQ(run.steps[0].step.outcome, climb_outcome::restart);
    check_best(run, best);
    EXPECT_GE(filled_cells(best), run.record->min_initial_count);
    EXPECT_LE(filled_cells(best), run.record->max_initial_count);
}

}  // namespace
