// The engine's solver against the plain reference solver on arbitrary
// grids: each input byte is one cell (mostly digits and empty cells, now and
// then a content outside 0..9), missing cells are empty. Solves are bounded,
// so every input runs in milliseconds.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "generator/engine/grid.h"
#include "tests/generator/engine/solver_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    grid puzzle{};
    for (size_t i = 0; i < size && i < 81; i++) {
        uint8_t b = data[i];
        puzzle.cells[i] = b < 240 ? b % 10 : static_cast<int32_t>(b) - 250;  // -10 .. 5, and 0
    }
    constexpr uint64_t limit = 2000;
    grid fast = puzzle;
    std::atomic<uint64_t> steps{0};
    bool gave_up = false;
    uint64_t result = ysolve_limited(fast, &steps, limit, &gave_up);
    grid slow = puzzle;
    oracle::run run;
    if (gave_up) {
        if (result != 0 || steps.load() <= limit || memcmp(&fast, &puzzle, sizeof fast) != 0) abort();
        run.limit = limit;
        if (oracle::solve(slow, run) != 0 || !run.aborted) abort();
        return 0;
    }
    run.limit = steps.load() + 1;
    uint64_t want = oracle::solve(slow, run);
    if (run.aborted || run.steps != steps.load() || want != result) abort();
    if (memcmp(&fast, &slow, sizeof fast) != 0) abort();
    if (result != 0 && (empty_spot_is_available(fast) || !yvalidate_grid(fast)) && yvalidate_grid(puzzle)) abort();
    return 0;
}
