// The memo evaluator against the walk, side by side on the same grids: each
// grid of the fixture file (bench/memo_grids.txt: grids of the seeded kind
// by complexity decade, 10^4 to 10^10, and the bests of runs) is solved by
// ysolve and by memo_solve, one after the other on one thread, and the two
// times, counts and grids compared. The report gives per decade the median,
// worst and best speed-up (walk time over memo time), the steps actually
// walked by the memo and the table's memory. A count or grid that differs is
// an error (exit 1).
//
//   memo_bench [--grids FILE] [--min-decade D] [--max-decade D] [--repeat N]
//              [--max-mib M]            the side-by-side report
//   memo_bench --hunt FIRST LAST PER_DECADE [MAX_STEPS]
//              seeds FIRST..LAST as the worker seeds (1 to 30 random givens),
//              skips grids without a solution, counts the rest through the
//              memo and prints a fixture line for the first PER_DECADE grids
//              of each decade (10^4 and up)
//   memo_bench --benchmark_...          the Google Benchmark cases (one
//              decade's grids per case, both evaluators)
// Long runs: taskset -c 0-2 memo_bench ... (MEMO_BENCH_GRIDS=1 in the
// environment prints each grid's figures on standard error)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "generator/engine/memo.h"
#include "generator/grid.h"
#include "generator/solutions.h"

namespace {

struct fixture_grid {
    int decade;
    uint64_t complexity;
    grid puzzle;
    std::string source;
};

bool parse_puzzle(const char *text, grid *g) {
    if (strlen(text) < 81) return false;
    for (int i = 0; i < 81; i++) {
        char ch = text[i];
        if (ch == '.' || ch == '0')
            g->cells[i] = 0;
        else if (ch >= '1' && ch <= '9')
            g->cells[i] = ch - '0';
        else
            return false;
    }
    return true;
}

std::string puzzle_text(const grid &g) {
    std::string s(81, '.');
    for (int i = 0; i < 81; i++)
        if (g.cells[i] >= 1 && g.cells[i] <= 9) s[i] = static_cast<char>('0' + g.cells[i]);
    return s;
}

std::string default_fixture() { return std::string(YBENCH_SOURCE_DIR) + "/bench/memo_grids.txt"; }

// Lines "DECADE COMPLEXITY PUZZLE SOURCE"; '#' starts a comment.
std::vector<fixture_grid> read_fixture(const std::string &path) {
    std::vector<fixture_grid> out;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) {
        fprintf(stderr, "memo_bench: cannot read %s\n", path.c_str());
        exit(2);
    }
    char line[512];
    while (fgets(line, sizeof line, f) != nullptr) {
        if (line[0] == '#' || line[0] == '\n') continue;
        fixture_grid g{};
        char puzzle[128], source[256] = "";
        unsigned long long complexity = 0;
        if (sscanf(line, "%d %llu %127s %255[^\n]", &g.decade, &complexity, puzzle, source) < 3 ||
            !parse_puzzle(puzzle, &g.puzzle)) {
            fprintf(stderr, "memo_bench: bad fixture line: %s", line);
            exit(2);
        }
        g.complexity = complexity;
        g.source = source;
        out.push_back(g);
    }
    fclose(f);
    return out;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int decade_of(uint64_t complexity) {
    int d = 0;
    while (complexity >= 10) {
        complexity /= 10;
        d++;
    }
    return d;
}

int hunt(unsigned first, unsigned last, int per_decade, uint64_t max_steps) {
    memo_settings settings;
    memo_table *table = memo_create(settings);
    int found[20] = {};
    for (unsigned seed = first; seed <= last; seed++) {
        srand(seed);
        grid g{};
        (void)grid_set_random_free_cells(g, rand_int(1, 30));
        if (count_solutions(g, 1) == 0) continue;
        grid work = g;
        std::atomic<uint64_t> steps{0};
        bool gave_up = false;
        (void)memo_solve_limited(*table, work, &steps, max_steps, &gave_up, nullptr);
        if (gave_up) {
            printf("# seed %u gave up past %llu steps\n", seed, static_cast<unsigned long long>(steps.load()));
            fflush(stdout);
            continue;
        }
        int d = decade_of(steps.load());
        if (d < 4 || found[d] >= per_decade) continue;
        found[d]++;
        printf("%d %llu %s seed %u\n", d, static_cast<unsigned long long>(steps.load()), puzzle_text(g).c_str(),
               seed);
        fflush(stdout);
    }
    memo_destroy(table);
    return 0;
}

struct side_by_side {
    double walk_s, memo_s;
    uint64_t walked;
    bool same;
};

side_by_side compare(memo_table &table, const grid &puzzle, int repeat) {
    side_by_side r{1e300, 1e300, 0, true};
    for (int i = 0; i < repeat; i++) {
        grid a = puzzle, b = puzzle;
        std::atomic<uint64_t> s1{0}, s2{0}, w{0};
        auto t0 = std::chrono::steady_clock::now();
        uint64_t r1 = ysolve(a, &s1);
        r.walk_s = std::min(r.walk_s, seconds_since(t0));
        t0 = std::chrono::steady_clock::now();
        uint64_t r2 = memo_solve(table, b, &s2, &w);
        r.memo_s = std::min(r.memo_s, seconds_since(t0));
        r.walked = w.load();
        if (r1 != r2 || s1.load() != s2.load() || memcmp(&a, &b, sizeof a) != 0) r.same = false;
    }
    return r;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Settings from the environment (MEMO_EVERY_CELL, MEMO_WALK_FIRST,
// MEMO_STORE_MIN, MEMO_MIN_SAVING, MEMO_TRIAL), for trying other values.
void settings_from_environment(memo_settings *s) {
    if (const char *v = getenv("MEMO_EVERY_CELL")) s->every_cell = atoi(v) != 0;
    if (const char *v = getenv("MEMO_WALK_FIRST")) s->walk_first = strtoull(v, nullptr, 10);
    if (const char *v = getenv("MEMO_STORE_MIN")) s->store_min = static_cast<uint32_t>(atoi(v));
    if (const char *v = getenv("MEMO_MIN_SAVING")) s->min_saving = static_cast<uint32_t>(atoi(v));
    if (const char *v = getenv("MEMO_TRIAL")) s->trial_lookups = static_cast<uint32_t>(atoi(v));
}

int report(const std::string &path, int min_decade, int max_decade, int repeat, uint64_t max_mib) {
    std::vector<fixture_grid> grids = read_fixture(path);
    memo_settings settings;
    settings_from_environment(&settings);
    settings.max_bytes = max_mib << 20;
    memo_table *table = memo_create(settings);
    bool all_same = true;
    bool verbose = getenv("MEMO_BENCH_GRIDS") != nullptr;  // each grid's line on standard error
    printf("%-7s %5s %8s %8s %8s %10s %10s %9s\n", "decade", "grids", "median", "worst", "best", "walk s", "memo s",
           "walked");
    std::vector<double> everything;
    double total_walk = 0, total_memo = 0;
    for (int d = min_decade; d <= max_decade; d++) {
        std::vector<double> ratios;
        double walk = 0, memo = 0;
        uint64_t counted = 0, walked = 0;
        for (const fixture_grid &g : grids) {
            if (g.decade != d) continue;
            side_by_side r = compare(*table, g.puzzle, repeat);
            if (!r.same) {
                all_same = false;
                fprintf(stderr, "memo_bench: counts differ on %s\n", puzzle_text(g.puzzle).c_str());
            }
            ratios.push_back(r.walk_s / r.memo_s);
            if (verbose)
                fprintf(stderr, "  %s %llu walk %.3f s memo %.3f s %.2fx walked %.1f%%\n",
                        puzzle_text(g.puzzle).c_str(), static_cast<unsigned long long>(g.complexity), r.walk_s,
                        r.memo_s, r.walk_s / r.memo_s,
                        100.0 * static_cast<double>(r.walked) / static_cast<double>(g.complexity));
            walk += r.walk_s;
            memo += r.memo_s;
            counted += g.complexity;
            walked += r.walked;
            fflush(stdout);
        }
        if (ratios.empty()) continue;
        everything.insert(everything.end(), ratios.begin(), ratios.end());
        total_walk += walk;
        total_memo += memo;
        printf("1e%-5d %5zu %7.2fx %7.2fx %7.2fx %10.3f %10.3f %8.2f%%\n", d, ratios.size(), median(ratios),
               *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
               walk, memo, 100.0 * static_cast<double>(walked) / static_cast<double>(counted));
        fflush(stdout);
    }
    if (!everything.empty())
        printf("all     %5zu %7.2fx (time %.3f s / %.3f s = %.2fx)\n", everything.size(), median(everything),
               total_walk, total_memo, total_walk / total_memo);
    printf("memory per worker: %.1f MiB touched (bound %llu MiB); lookups %llu, hits %llu, stores %llu\n",
           static_cast<double>(memo_bytes_touched(*table)) / 1048576.0, static_cast<unsigned long long>(max_mib),
           static_cast<unsigned long long>(table->lookups), static_cast<unsigned long long>(table->hits),
           static_cast<unsigned long long>(table->stores));
    memo_destroy(table);
    if (!all_same) {
        printf("COUNTS DIFFER\n");
        return 1;
    }
    return 0;
}

// Google Benchmark cases: the fixture's grids of one decade, one evaluator.
void evaluate_decade(benchmark::State &state, bool memo) {
    static const std::vector<fixture_grid> grids = read_fixture(default_fixture());
    memo_settings settings;
    memo_table *table = memo_create(settings);
    uint64_t steps = 0;
    for (auto _ : state) {
        for (const fixture_grid &g : grids) {
            if (g.decade != state.range(0)) continue;
            grid work = g.puzzle;
            std::atomic<uint64_t> s{0};
            if (memo)
                benchmark::DoNotOptimize(memo_solve(*table, work, &s, nullptr));
            else
                benchmark::DoNotOptimize(ysolve(work, &s));
            steps += s.load();
        }
    }
    state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    memo_destroy(table);
}
void walk_decade(benchmark::State &state) { evaluate_decade(state, false); }
void memo_decade(benchmark::State &state) { evaluate_decade(state, true); }
BENCHMARK(walk_decade)->DenseRange(4, 8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(memo_decade)->DenseRange(4, 8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
    if (argc >= 5 && strcmp(argv[1], "--hunt") == 0)
        return hunt(static_cast<unsigned>(atol(argv[2])), static_cast<unsigned>(atol(argv[3])), atoi(argv[4]),
                    argc > 5 ? strtoull(argv[5], nullptr, 10) : 100000000000ull);
    if (argc >= 2 && strncmp(argv[1], "--benchmark", 11) == 0) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }
    std::string path = default_fixture();
    int min_decade = 4, max_decade = 11, repeat = 1;
    uint64_t max_mib = memo_default_bytes(1) >> 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--grids") == 0)
            path = argv[i + 1];
        else if (strcmp(argv[i], "--min-decade") == 0)
            min_decade = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--max-decade") == 0)
            max_decade = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--repeat") == 0)
            repeat = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--max-mib") == 0)
            max_mib = strtoull(argv[i + 1], nullptr, 10);
        else {
            fprintf(stderr, "memo_bench: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    return report(path, min_decade, max_decade, repeat, max_mib);
}
