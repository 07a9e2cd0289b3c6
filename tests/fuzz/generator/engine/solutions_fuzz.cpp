// The solution counter against a plain exhaustive count on arbitrary grids:
// each of the first 81 input bytes is one cell (mostly digits and empty
// cells, now and then a content outside 0..9; missing cells are empty), the
// 82nd byte, when present, picks the limit 1..4 (else 2). The reference
// count stops after a fixed number of nodes (a few milliseconds); where it
// stops, the counter must have found at least the solutions it found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "generator/engine/grid.h"
#include "generator/engine/solutions.h"
#include "tests/generator/engine/solutions_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    grid puzzle{};
    for (size_t i = 0; i < size && i < 81; i++) {
        uint8_t b = data[i];
        puzzle.cells[i] = b < 240 ? b % 10 : static_cast<int32_t>(b) - 250;  // -10 .. 5, and 0
    }
    int limit = size > 81 ? 1 + data[81] % 4 : 2;
    grid before = puzzle;
    int got = count_solutions(puzzle, limit);
    if (got < 0 || got > limit || memcmp(&before, &puzzle, sizeof puzzle) != 0) abort();
    brute::budget budget;
    budget.node_limit = 500;
    int want = brute::solutions(puzzle, limit, budget);
    // An aborted count is a lower bound.
    if (budget.aborted ? got < want : got != want) abort();
    return 0;
}
