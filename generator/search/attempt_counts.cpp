#include "generator/search/attempt_counts.h"

#include <atomic>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

struct alignas(64) attempt_counters {
    std::atomic<uint64_t> solved, unsolvable, skipped, solvable_steps;
};
constexpr int attempt_table_size = 4096;
attempt_counters attempt_table[attempt_table_size];
std::atomic<bool> classified{false};

}  // namespace

void attempt_counts_classify() { classified.store(true, relaxed); }

bool attempt_counts_classified() { return classified.load(relaxed); }

void attempt_counts_add(int32_t worker, attempt_result result, uint64_t steps) {
    bool shared = worker < 0 || worker >= attempt_table_size - 1;
    attempt_counters &c = attempt_table[shared ? attempt_table_size - 1 : worker];
    std::atomic<uint64_t> &counter = result == attempt_result::solved       ? c.solved
                                     : result == attempt_result::unsolvable ? c.unsolvable
                                                                            : c.skipped;
    if (shared) {
        counter.fetch_add(1, relaxed);
        if (result == attempt_result::solved) c.solvable_steps.fetch_add(steps, relaxed);
        return;
    }
    counter.store(counter.load(relaxed) + 1, relaxed);
    if (result == attempt_result::solved) c.solvable_steps.store(c.solvable_steps.load(relaxed) + steps, relaxed);
}

attempt_totals attempt_counts_sum() {
    attempt_totals t{};
    for (const attempt_counters &c : attempt_table) {
        t.solved += c.solved.load(relaxed);
        t.unsolvable += c.unsolvable.load(relaxed);
        t.skipped += c.skipped.load(relaxed);
        t.solvable_steps += c.solvable_steps.load(relaxed);
    }
    return t;
}
