#include "generator/engine/isomorph_score.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "generator/engine/isomorph.h"

namespace {

// FNV-1a of the cells, so that the isomorphs follow the puzzle, not its line.
uint64_t puzzle_hash(const grid &g) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int32_t c : g.cells) {
        h ^= static_cast<uint64_t>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

uint64_t walk_count(void *, grid &g, uint64_t cap, bool *gave_up) {
    std::atomic<uint64_t> steps{0};
    return ysolve_limited(g, &steps, cap, gave_up);
}

}  // namespace

puzzle_random isomorph_score_random(uint64_t seed, const grid &puzzle) {
    return puzzle_random_seeded(seed ^ puzzle_hash(puzzle));
}

void isomorph_score_draw(const grid &puzzle, uint64_t seed, uint32_t k, grid *out) {
    puzzle_random r = isomorph_score_random(seed, puzzle);
    for (uint32_t i = 0; i < k; i++) out[i] = isomorph_apply(isomorph_random(r), puzzle);
}

bool isomorph_figure_before(const isomorph_figure &a, const isomorph_figure &b) {
    return a.capped != b.capped ? b.capped : a.steps < b.steps;
}

isomorph_figures isomorph_score_all(const grid &puzzle, uint64_t seed, uint32_t k, uint64_t cap,
                                    isomorph_counter counter) {
    puzzle_random r = isomorph_score_random(seed, puzzle);
    std::vector<isomorph_figure> figures;
    figures.reserve(k);
    uint32_t capped = 0;
    for (uint32_t i = 0; i < k; i++) {
        grid g = isomorph_apply(isomorph_random(r), puzzle);
        bool gave_up = false;
        uint64_t c = counter.count(counter.context, g, cap, &gave_up);
        figures.push_back(gave_up ? isomorph_figure{cap, true} : isomorph_figure{c, false});
        capped += gave_up;
    }
    std::sort(figures.begin(), figures.end(), isomorph_figure_before);
    return isomorph_figures{figures.front(), figures[isomorph_median_index(k)], figures.back(), capped};
}

isomorph_counter isomorph_walk_counter() { return isomorph_counter{walk_count, nullptr}; }
