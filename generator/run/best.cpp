#include "generator/run/best.h"

best_entry best_from_worker(const thread_data &record, double found) {
    constexpr auto relaxed = std::memory_order_relaxed;
    return best_entry{.found = found,
                      .complexity = record.complexity.load(relaxed),
                      .givens = record.result_initial_count.load(relaxed),
                      .puzzle = record.puzzle,
                      .solution = record.solution,
                      .worker = record.id,
                      .duration_ns = record.duration,
                      .solutions = record.solutions,
                      .climb = record.climb,
                      .minimal = record.minimal,
                      .proper = record.proper,
                      .resumed = false,
                      .score = record.score_isomorphs != 0 ? record.score : 0,
                      .score_isomorphs = record.score_isomorphs,
                      .score_seed = record.score_isomorphs != 0 ? record.score_seed : 0};
}
