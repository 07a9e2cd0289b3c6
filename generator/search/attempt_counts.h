#pragma once
// How the workers' attempts ended, counted per worker for the monitoring:
// solved (the grid had a solution), unsolvable (walked without finding one)
// and skipped (known to have no solution, not walked), with the steps of the
// solved ones. The counts are kept only once attempt_counts_classify has been
// called (before the workers start); until then the split is unknown and
// readers show it so.
//
// Threads: each worker adds to its own cache line with relaxed loads and
// stores (one writer per line, no locked instruction); a worker id beyond the
// table shares the last line with atomic additions. Readers sum the table at
// any time and see momentary values.

#include <cstdint>

enum class attempt_result { solved, unsolvable, skipped };

struct attempt_totals {
    uint64_t solved;
    uint64_t unsolvable;
    uint64_t skipped;
    uint64_t solvable_steps;
};

void attempt_counts_classify();
[[nodiscard]] bool attempt_counts_classified();
void attempt_counts_add(int32_t worker, attempt_result result, uint64_t steps);
// The sums over every worker.
[[nodiscard]] attempt_totals attempt_counts_sum();
