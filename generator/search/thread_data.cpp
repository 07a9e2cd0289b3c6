#include "generator/search/thread_data.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "generator/engine/proper.h"
#include "generator/search/attempt_counts.h"
#include "generator/search/global_lock.h"
#include "generator/search/objective.h"
#include "generator/engine/solutions.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
}

namespace {

// Releases the working grid when a stop request ends the routine at its
// cancellation point (the unwinding runs this destructor).
struct working_grid {
    grid *g;
    ~working_grid() { yfree(g); }
};

uint64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The first attempt of record 0 from SUDOKU_GENERATOR_FIRST_PUZZLE (see
// thread_data.h), taken once per process: true with it in g.
bool first_puzzle(const thread_data *record, grid &g) {
    static std::atomic<bool> taken{false};  // owned here: the puzzle has been handed out
    if (record->id != 0) return false;
    const char *text = getenv("SUDOKU_GENERATOR_FIRST_PUZZLE");
    if (text == nullptr || strlen(text) != 81 || taken.exchange(true, relaxed)) return false;
    grid parsed{};
    for (int i = 0; i < 81; i++) {
        char ch = text[i];
        if (ch >= '1' && ch <= '9')
            parsed.cells[i] = ch - '0';
        else if (ch != '.' && ch != '0')
            return false;
    }
    g = parsed;
    return true;
}

// The attempts of the random routine with `proper`: minimal one-solution
// puzzles from random complete grids. Every puzzle has one solution, so the
// live steps are solvable work from the start.
grid *proper_with_minimal_complexity(thread_data *record) {
    uint64_t seed = static_cast<uint64_t>(rand()) << 32 ^ static_cast<uint64_t>(rand()) ^
                    static_cast<uint64_t>(record->id) << 48;
    puzzle_random r = puzzle_random_seeded(seed);
    for (;;) {
        pthread_testcancel();
        uint64_t began = thread_cpu_ns();
        grid puzzle = proper_minimal_puzzle(r, proper_complete_grid(r), proper_order::top_first);
        record->build_ns.store(record->build_ns.load(relaxed) + (thread_cpu_ns() - began), relaxed);
        int32_t givens = 0;
        for (int32_t c : puzzle.cells) givens += c != 0;
        record->result_initial_count.store(givens, relaxed);
        grid work = puzzle;
        record->start.store(nsecs(), relaxed);
        record->solving_solvable.store(true, relaxed);
        bool stopped = false;
        uint64_t complexity = thread_data_solve(record, work, &stopped);
        uint64_t bar = record->minimal_complexity.load(relaxed);
        uint64_t figure = stopped ? 0 : thread_data_figure(record, puzzle, complexity, bar, &stopped);
        record->solving_solvable.store(false, relaxed);
        if (stopped) return nullptr;
        thread_data_publish_attempt(record, puzzle, work, complexity, false);
        if (figure >= bar) {
            record->score = figure;
            // Counted here, before the finishing stamps take the lock: the
            // label rests on the counter, not on how the puzzle was built.
            int solutions = count_solutions(puzzle, 2);
            if (solutions == 1) {
                record->solutions = solutions;
                return grid_copy(puzzle);
            }
        }
    }
}

}  // namespace

grid *grid_with_minimal_complexity(thread_data *record) {
    if (record->proper) return proper_with_minimal_complexity(record);
    working_grid owner{grid_new()};
    grid *work = owner.g;
    for (;;) {
        pthread_testcancel();
        int32_t count = 0;
        if (first_puzzle(record, *work)) {
            for (int32_t c : work->cells) count += c != 0;
        } else {
            count = rand_int(record->min_initial_count, record->max_initial_count);
            (void)grid_set_random_free_cells(*work, count);
        }
        record->result_initial_count.store(count, relaxed);
        grid *puzzle = grid_copy(*work);
        record->start.store(nsecs(), relaxed);

        // A grid the counter proves to have no solution is not counting-solved:
        // its complexity is 0 either way, and the solve could take minutes.
        bool skipped = record->skip_unsolvable && count_solutions(*work, 1) == 0;
        uint64_t complexity = 0;
        if (!skipped) {
            record->solving_solvable.store(record->skip_unsolvable, relaxed);
            bool stopped = false;
            complexity = thread_data_solve(record, *work, &stopped);
            record->solving_solvable.store(false, relaxed);
            if (stopped) {
                yfree(puzzle);
                return nullptr;
            }
        }

        thread_data_publish_attempt(record, *puzzle, *work, complexity, skipped);
        if (complexity >= record->minimal_complexity.load(relaxed)) {
            // Counted here, before the finishing stamps take the lock.
            int solutions = count_solutions(*puzzle, 2);
            if (!record->unique || solutions == 1) {
                record->solutions = solutions;
                return puzzle;
            }
        }
        yfree(puzzle);
        grid_reset(*work);
    }
}

uint64_t thread_data_solve(thread_data *record, grid &g, bool *stopped) {
    ysolve_end end = ysolve_end::solved;
    uint64_t complexity = 0;
    if (record->memo != nullptr) {
        complexity = memo_solve_stoppable(*record->memo, g, &record->steps, UINT64_MAX, &record->stop, &end,
                                          &record->steps_walked);
    } else {
        complexity = ysolve_stoppable(g, &record->steps, UINT64_MAX, &record->stop, &end);
        record->steps_walked.store(record->steps.load(relaxed), relaxed);
    }
    *stopped = end == ysolve_end::stopped;
    if (*stopped) record->unfinished_count.store(record->unfinished_count.load(relaxed) + 1, relaxed);
    return complexity;
}

uint64_t thread_data_figure(thread_data *record, const grid &puzzle, uint64_t complexity, uint64_t bar,
                            bool *stopped) {
    *stopped = false;
    if (record->score_isomorphs == 0 || complexity == 0) return complexity;
    uint64_t score = 0;
    objective_tally tally{};
    rating_evaluator evaluator{record->memo != nullptr ? solver_evaluator::memo : solver_evaluator::walk,
                               record->memo, &record->steps, &record->steps_walked, &record->stop};
    bool reaches = objective_median_reaches(evaluator, puzzle, record->score_seed, record->score_isomorphs, bar,
                                            &score, &tally);
    record->score_solves.store(record->score_solves.load(relaxed) + tally.solves, relaxed);
    if (tally.stopped) {
        *stopped = true;
        record->unfinished_count.store(record->unfinished_count.load(relaxed) + 1, relaxed);
        return 0;
    }
    record->score_candidates.store(record->score_candidates.load(relaxed) + 1, relaxed);
    return reaches ? score : 0;
}

thread_data *thread_data_create() {
    void *memory = ycalloc(1, sizeof(thread_data));
    return new (memory) thread_data{};
}

void thread_data_free(thread_data *record) {
    if (record == nullptr) return;
    record->~thread_data();
    yfree(record);
}

void thread_data_publish_attempt(thread_data *record, const grid &puzzle, const grid &solution, uint64_t complexity,
                                 bool skipped) {
    record->solved_count.store(record->solved_count.load(relaxed) + 1, relaxed);
    if (skipped) record->skipped_count.store(record->skipped_count.load(relaxed) + 1, relaxed);
    record->complexity.store(complexity, relaxed);
    uint64_t steps = record->steps.load(relaxed);
    record->steps.store(0, relaxed);
    record->steps_total.store(record->steps_total.load(relaxed) + steps, relaxed);
    uint64_t walked = record->steps_walked.load(relaxed);
    record->steps_walked.store(0, relaxed);
    record->steps_walked_total.store(record->steps_walked_total.load(relaxed) + walked, relaxed);
    attempt_counts_add(record->id,
                       skipped           ? attempt_result::skipped
                       : complexity != 0 ? attempt_result::solved
                                         : attempt_result::unsolvable,
                       steps);
    global_lock_guard lock;
    record->solution = solution;
    record->puzzle = puzzle;
}

void thread_data_init(thread_data *record, int32_t id, uint64_t threshold) {
    record->puzzle = grid{};
    record->solution = grid{};
    record->thread = pthread_t{};
    record->steps.store(0, relaxed);
    record->steps_total.store(0, relaxed);
    record->minimal_complexity.store(threshold, relaxed);
    record->complexity.store(0, relaxed);
    record->solved_count.store(0, relaxed);
    record->min_initial_count = thread_data_min_givens;
    record->max_initial_count = thread_data_max_givens;
    record->result_initial_count.store(0, relaxed);
    record->id = id;
    record->done = false;
    record->start.store(0, relaxed);
    record->finish = 0;
    record->duration = 0;
    record->thread_running = false;
    record->skip_unsolvable = false;
    record->unique = false;
    record->climb = false;
    record->proper = false;
    record->skipped_count.store(0, relaxed);
    record->solutions = 0;
    record->minimal = false;
    record->build_ns.store(0, relaxed);
    record->solving_solvable.store(false, relaxed);
    record->evaluator = solver_evaluator::walk;
    record->memo_bytes = 0;
    record->memo = nullptr;
    record->steps_walked.store(0, relaxed);
    record->steps_walked_total.store(0, relaxed);
    record->stop.store(false, relaxed);
    record->unfinished_count.store(0, relaxed);
    record->score_isomorphs = 0;
    record->score_seed = 0;
    record->score = 0;
    record->score_candidates.store(0, relaxed);
    record->score_solves.store(0, relaxed);
}

uint64_t thread_data_build_total(const thread_data *workers, uint32_t count) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) total += workers[i].build_ns.load(relaxed);
    return total;
}

uint64_t thread_data_unfinished_total(const thread_data *workers, uint32_t count) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) total += static_cast<uint64_t>(workers[i].unfinished_count.load(relaxed));
    return total;
}

uint64_t thread_data_skipped_total(const thread_data *workers, uint32_t count) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; i++) total += static_cast<uint64_t>(workers[i].skipped_count.load(relaxed));
    return total;
}
