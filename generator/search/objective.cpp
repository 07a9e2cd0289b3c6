#include "generator/search/objective.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "generator/engine/memo.h"

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The first cap of the rounds that make a winner's median exact, when the
// bar is lower than this.
constexpr uint64_t first_full_cap = uint64_t{1} << 16;

uint64_t doubled(uint64_t cap) { return cap > UINT64_MAX / 2 ? UINT64_MAX : 2 * cap; }

// One isomorph through the record's evaluator, counted into its live
// counters. The solvers return their counter's value, so the count of this
// solve is that value less where the counter stood.
uint64_t record_count(void *context, grid &g, uint64_t cap, bool *gave_up) {
    auto *record = static_cast<thread_data *>(context);
    uint64_t before = record->steps.load(relaxed);
    uint64_t result;
    if (record->memo != nullptr) {
        result = memo_solve_limited(*record->memo, g, &record->steps, cap, gave_up, &record->steps_walked);
    } else {
        uint64_t walked = record->steps_walked.load(relaxed);
        result = ysolve_limited(g, &record->steps, cap, gave_up);
        record->steps_walked.store(walked + (record->steps.load(relaxed) - before), relaxed);
    }
    return result - before;
}

}  // namespace

bool objective_median_reaches(const grid &puzzle, uint64_t seed, uint32_t k, uint64_t bar,
                              isomorph_counter counter, uint64_t *score, objective_tally *tally) {
    objective_tally own{};
    objective_tally &t = tally != nullptr ? *tally : own;
    t = objective_tally{};
    std::vector<grid> isomorphs(k);
    isomorph_score_draw(puzzle, seed, k, isomorphs.data());
    const uint32_t middle = isomorph_median_index(k);
    std::vector<isomorph_figure> figures(k);
    uint64_t cap = bar == 0 ? 0 : bar - 1;  // a solve that gives up has passed bar - 1: it is at least the bar
    for (uint32_t i = 0; i < k; i++) {
        grid g = isomorphs[i];
        bool gave_up = false;
        uint64_t c = counter.count(counter.context, g, cap, &gave_up);
        t.solves++;
        figures[i] = gave_up ? isomorph_figure{cap, true} : isomorph_figure{c, false};
        if (!gave_up && c < bar && ++t.below > middle) {
            t.out = true;
            return false;
        }
    }
    // At least the bar: the exact median. An exact count at most the lowest
    // cap passed is below every isomorph that passed its cap, so once
    // middle + 1 exact counts are that low, the median is among them.
    cap = std::max(doubled(cap), first_full_cap);
    std::vector<uint64_t> low;
    low.reserve(k);
    for (;;) {
        uint64_t lowest_bound = UINT64_MAX;
        for (const isomorph_figure &f : figures)
            if (f.capped) lowest_bound = std::min(lowest_bound, f.steps);
        low.clear();
        for (const isomorph_figure &f : figures)
            if (!f.capped && f.steps <= lowest_bound) low.push_back(f.steps);
        if (low.size() > middle) {
            std::nth_element(low.begin(), low.begin() + middle, low.end());
            *score = low[middle];
            return true;
        }
        for (uint32_t i = 0; i < k; i++) {
            if (!figures[i].capped) continue;
            grid g = isomorphs[i];
            bool gave_up = false;
            uint64_t c = counter.count(counter.context, g, cap, &gave_up);
            t.solves++;
            figures[i] = gave_up ? isomorph_figure{cap, true} : isomorph_figure{c, false};
        }
        cap = doubled(cap);
    }
}

uint64_t objective_figure(thread_data *record, const grid &puzzle, uint64_t complexity, uint64_t bar) {
    if (record->score_isomorphs == 0 || complexity == 0) return complexity;
    uint64_t score = 0;
    objective_tally tally{};
    bool reaches = objective_median_reaches(puzzle, record->score_seed, record->score_isomorphs, bar,
                                            isomorph_counter{record_count, record}, &score, &tally);
    record->score_candidates.store(record->score_candidates.load(relaxed) + 1, relaxed);
    record->score_solves.store(record->score_solves.load(relaxed) + tally.solves, relaxed);
    return reaches ? score : 0;
}
