#include "generator/search/objective.h"

#include <algorithm>
#include <vector>

namespace {

// The first cap of the rounds that make a winner's median exact, when the
// bar is lower than this.
constexpr uint64_t first_full_cap = uint64_t{1} << 16;

uint64_t doubled(uint64_t cap) { return cap > UINT64_MAX / 2 ? UINT64_MAX : 2 * cap; }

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
