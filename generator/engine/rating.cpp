#include "generator/engine/rating.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "generator/engine/isomorph.h"

namespace {

// FNV-1a of the cells, so that the isomorphs follow the puzzle, not its
// place in some input.
uint64_t puzzle_hash(const grid &g) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int32_t c : g.cells) {
        h ^= static_cast<uint64_t>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

uint64_t rating_count(const rating_evaluator &evaluator, grid &g, uint64_t max_steps, bool *gave_up,
                      bool *stopped) {
    std::atomic<uint64_t> own{0};
    std::atomic<uint64_t> *steps = evaluator.steps != nullptr ? evaluator.steps : &own;
    // The solvers return their counter's value: this solve's count is that
    // less where the counter stood (0 for a counter of the call's own).
    uint64_t before = steps->load(std::memory_order_relaxed);
    uint64_t walked = evaluator.walked != nullptr ? evaluator.walked->load(std::memory_order_relaxed) : 0;
    ysolve_end end = ysolve_end::no_solution;
    uint64_t result = 0;
    if (evaluator.kind == solver_evaluator::memo) {
        result = memo_solve_stoppable(*evaluator.table, g, steps, max_steps, evaluator.stop, &end, evaluator.walked);
    } else {
        result = ysolve_stoppable(g, steps, max_steps, evaluator.stop, &end);
        if (evaluator.walked != nullptr)
            evaluator.walked->store(walked + (steps->load(std::memory_order_relaxed) - before),
                                    std::memory_order_relaxed);
    }
    if (gave_up != nullptr) *gave_up = end == ysolve_end::gave_up;
    if (stopped != nullptr) *stopped = end == ysolve_end::stopped;
    return result == 0 ? 0 : result - before;
}

uint64_t rating_default_cap(uint64_t complexity) {
    return std::max(rating_min_cap, complexity > UINT64_MAX / 100 ? UINT64_MAX : 100 * complexity);
}

puzzle_random rating_random(uint64_t seed, const grid &puzzle) {
    return puzzle_random_seeded(seed ^ puzzle_hash(puzzle));
}

rating_score rating_score_isomorphs(const rating_evaluator &evaluator, const grid &puzzle,
                                    const rating_request &request) {
    rating_score score{};
    if (request.isomorphs == 0) return score;
    uint64_t budget = request.record > 0 ? std::min(request.cap, request.record) : request.cap;
    // The median (index (K - 1) / 2) is below the record once this many
    // counts are.
    uint32_t enough_below = (request.isomorphs - 1) / 2 + 1;
    uint32_t below = 0;
    puzzle_random r = rating_random(request.seed, puzzle);
    std::vector<rating_figure> figures;
    figures.reserve(request.isomorphs);
    for (uint32_t i = 0; i < request.isomorphs; i++) {
        grid g = isomorph_apply(isomorph_random(r), puzzle);
        bool gave_up = false, stopped = false;
        uint64_t count = rating_count(evaluator, g, budget, &gave_up, &stopped);
        if (stopped) {
            score.stopped = true;
            break;
        }
        // Every isomorph of a puzzle with a solution has one, so a solve
        // that did not give up found it and its count is exact.
        figures.push_back(gave_up ? rating_figure{budget, true} : rating_figure{count, false});
        score.capped += gave_up;
        below += !gave_up && request.record > 0 && count < request.record;
        if (request.record > 0 && below >= enough_below) {
            score.below_record = true;
            break;
        }
    }
    // A lower bound counts as harder than every exact figure.
    std::sort(figures.begin(), figures.end(), [](const rating_figure &a, const rating_figure &b) {
        return a.at_least != b.at_least ? b.at_least : a.steps < b.steps;
    });
    score.counted = static_cast<uint32_t>(figures.size());
    if (figures.empty()) return score;  // stopped before the first count
    score.min = figures.front();
    score.median = figures[(figures.size() - 1) / 2];
    score.max = figures.back();
    return score;
}
