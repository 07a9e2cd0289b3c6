// The memo evaluator against the walk on arbitrary grids: the first input
// byte picks the table's settings (lookups from the first step or after a
// walk, at every cell or at row starts, the smallest count stored, a table
// of one bucket or more), each further byte is one cell as in the solver's
// own fuzz target (mostly digits and empty cells, now and then a content
// outside 0..9). Solves are bounded, so every input runs in milliseconds.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "generator/engine/memo.h"
#include "generator/grid.h"

namespace {

// One table per settings byte's table size, kept across inputs as a worker
// keeps its table across grids.
memo_table *table_for(uint8_t choice) {
    static memo_table *tables[2] = {};
    int which = choice >> 7;
    if (tables[which] == nullptr) {
        memo_settings s;
        s.max_bytes = which ? 128 : 1 << 20;
        tables[which] = memo_create(s);
    }
    memo_table *t = tables[which];
    t->settings.walk_first = choice & 1 ? 0 : 300;
    t->settings.every_cell = (choice & 2) != 0;
    t->settings.store_min = (choice & 4) ? 1 : 16;
    t->settings.trial_lookups = (choice & 8) ? 16 : 1u << 30;
    t->settings.min_saving = (choice & 16) ? 1 : 32;
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    memo_table *table = table_for(data[0]);
    data++;
    size--;
    grid puzzle{};
    for (size_t i = 0; i < size && i < 81; i++) {
        uint8_t b = data[i];
        puzzle.cells[i] = b < 240 ? b % 10 : static_cast<int32_t>(b) - 250;  // -10 .. 5, and 0
    }
    constexpr uint64_t limit = 20000;
    grid walked = puzzle, memo = puzzle;
    std::atomic<uint64_t> walk_steps{0}, memo_steps{0}, memo_walked{0};
    bool walk_gave_up = false, memo_gave_up = false;
    uint64_t want = ysolve_limited(walked, &walk_steps, limit, &walk_gave_up);
    uint64_t got = memo_solve_limited(*table, memo, &memo_steps, limit, &memo_gave_up, &memo_walked);
    if (memo_walked.load() > memo_steps.load()) abort();
    if (memo_gave_up) {
        // Given up within a publishing interval of the budget, grid untouched.
        if (got != 0 || memo_steps.load() <= limit || memo_steps.load() > limit + ysolve_publish_interval + 10 ||
            memcmp(&memo, &puzzle, sizeof memo) != 0)
            abort();
        if (!walk_gave_up && walk_steps.load() <= limit) abort();  // the walk finished within the budget
        return 0;
    }
    if (walk_gave_up) {
        // Both straddle the budget: the memo finished past it; the walk
        // must give the same with room to finish.
        walked = puzzle;
        walk_steps.store(0);
        want = ysolve_limited(walked, &walk_steps, memo_steps.load() + 1, &walk_gave_up);
        if (walk_gave_up) abort();
    }
    if (got != want || memo_steps.load() != walk_steps.load() || memcmp(&memo, &walked, sizeof memo) != 0) abort();
    return 0;
}
