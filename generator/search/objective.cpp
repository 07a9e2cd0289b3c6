#include "generator/search/objective.h"

#include <algorithm>

namespace {

uint64_t doubled(uint64_t cap) { return cap > UINT64_MAX / 2 ? UINT64_MAX : 2 * cap; }

}  // namespace

bool objective_median_reaches(const rating_evaluator &evaluator, const grid &puzzle, uint64_t seed, uint32_t k,
                              uint64_t bar, uint64_t *score, objective_tally *tally) {
    objective_tally own{};
    objective_tally &t = tally != nullptr ? *tally : own;
    t = objective_tally{};
    if (bar > 0) {
        rating_score first = rating_score_isomorphs(evaluator, puzzle, rating_request{k, UINT64_MAX, seed, bar});
        t.solves += first.counted;
        if (first.stopped) {
            t.stopped = true;
            return false;
        }
        if (first.below_record) {
            t.out = true;
            t.below = (k - 1) / 2 + 1;  // the rating stops at the first count that settles it
            return false;
        }
    }
    // Not below the bar: the exact median. Every isomorph that reached the
    // cap took more than the cap, so a median that completed within the cap
    // is below all of them and exact.
    for (uint64_t cap = std::max(doubled(bar), objective_first_cap);; cap = doubled(cap)) {
        rating_score full = rating_score_isomorphs(evaluator, puzzle, rating_request{k, cap, seed, 0});
        t.solves += full.counted;
        if (full.stopped) {
            t.stopped = true;
            return false;
        }
        if (!full.median.at_least && (full.capped == 0 || full.median.steps <= cap)) {
            *score = full.median.steps;
            return true;
        }
    }
}
