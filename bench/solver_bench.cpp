// The counting solver: the engine's ysolve against the plain reference
// solver of the tests on the same grids, single-threaded, and ysolve on W
// threads (W = online processors) against one thread. Each benchmark reports
// "steps/s" (steps of all threads per second of wall time); the summary at
// the end prints the ratios.
//
//   solver_bench                      all benchmarks and the summary
//   solver_bench --solve-once         one pass of ysolve over the grid set
//   solver_bench --solve-once-reference   the same with the reference solver
// for instruction counts, e.g. (instructions / printed steps):
//   valgrind --tool=callgrind --toggle-collect='*solve_all_*'
//       solver_bench --solve-once
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <ctime>
#include <vector>

#include "generator/grid.h"
#include "tests/generator/solver_oracle.h"

namespace {

grid from_digits(const char *digits) {
    grid g{};
    for (int i = 0; i < 81; i++) g.cells[i] = digits[i] - '0';
    return g;
}

// The grids every benchmark solves: the generator's kind of grid (1 to 30
// random givens from fixed seeds) up to a million steps each, and three
// hard ones of one to two million steps; about 5.5 million steps per pass.
struct grid_set {
    std::vector<grid> grids;
    uint64_t steps = 0;
};

const grid_set &bench_grids() {
    static const grid_set set = [] {
        grid_set s;
        for (const char *p :
             {"900630000000000000074000000000003000015007000000105006000790003800020107200050004",
              "900052000007000010010000400700000000000300009201079050860000000000507000090400003",
              "308060000000000800560000070000036001000020000400001280000410000090000027130070000"})
            s.grids.push_back(from_digits(p));
        for (unsigned seed = 1; s.grids.size() < 400; seed++) {
            srand(seed);
            grid g{};
            grid_set_random_free_cells(g, rand_int(1, 30));
            grid probe = g;
            std::atomic<uint64_t> steps{0};
            bool gave_up = false;
            (void)ysolve_limited(probe, &steps, 1000000, &gave_up);
            if (!gave_up) s.grids.push_back(g);
        }
        for (const grid &g : s.grids) {
            grid work = g;
            std::atomic<uint64_t> steps{0};
            (void)ysolve(work, &steps);
            s.steps += steps.load();
        }
        return s;
    }();
    return set;
}

uint64_t solve_all_fast(const grid_set &set) {
    uint64_t total = 0;
    for (const grid &g : set.grids) {
        grid work = g;
        std::atomic<uint64_t> steps{0};
        benchmark::DoNotOptimize(ysolve(work, &steps));
        total += steps.load(std::memory_order_relaxed);
    }
    return total;
}

uint64_t solve_all_reference(const grid_set &set) {
    uint64_t total = 0;
    for (const grid &g : set.grids) {
        grid work = g;
        oracle::run run;
        benchmark::DoNotOptimize(oracle::solve(work, run));
        total += run.steps;
    }
    return total;
}

void reference_solver(benchmark::State &state) {
    const grid_set &set = bench_grids();
    uint64_t steps = 0;
    for (auto _ : state) steps += solve_all_reference(set);
    if (steps != set.steps * state.iterations()) state.SkipWithError("step counts differ");
    state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(reference_solver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void engine_solver(benchmark::State &state) {
    const grid_set &set = bench_grids();
    uint64_t steps = 0;
    for (auto _ : state) steps += solve_all_fast(set);
    if (steps != set.steps * state.iterations()) state.SkipWithError("step counts differ");
    state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(engine_solver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Independent solves on every thread, each on its own copies of the grids.
// Besides steps per second of wall time (which other load on the machine
// lowers), each thread's steps per second of its own processor time: their
// average against one thread shows what the threads cost each other.
void engine_solver_threads(benchmark::State &state) {
    const grid_set &set = bench_grids();
    uint64_t steps = 0;
    double cpu = 0;
    for (auto _ : state) {
        double before = thread_cpu_seconds();
        steps += solve_all_fast(set);
        cpu += thread_cpu_seconds() - before;
    }
    state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["steps/cpu-s"] = benchmark::Counter(static_cast<double>(steps) / cpu, benchmark::Counter::kAvgThreads);
}

unsigned worker_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// Keeps the steps/s of every run for the summary.
class summary_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates, cpu_rates;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            if (auto it = run.counters.find("steps/s"); it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
            if (auto it = run.counters.find("steps/cpu-s"); it != run.counters.end())
                cpu_rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && (strcmp(argv[1], "--solve-once") == 0 || strcmp(argv[1], "--solve-once-reference") == 0)) {
        const grid_set &set = bench_grids();
        uint64_t steps = argv[1][12] == '\0' ? solve_all_fast(set) : solve_all_reference(set);
        printf("grids %zu steps %llu\n", set.grids.size(), static_cast<unsigned long long>(steps));
        return steps == set.steps ? 0 : 1;
    }
    const unsigned w = worker_threads();
    benchmark::RegisterBenchmark("engine_solver_threads", engine_solver_threads)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0)
        ->Threads(1)
        ->Threads(static_cast<int>(w));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    summary_reporter reporter;
    const grid_set &set = bench_grids();
    printf("grid set: %zu grids, %llu steps per pass\n", set.grids.size(),
           static_cast<unsigned long long>(set.steps));
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto rate = [&](const std::string &name) {
        auto it = reporter.rates.find(name);
        return it == reporter.rates.end() ? 0.0 : it->second;
    };
    double reference = rate("reference_solver/min_time:2.000/real_time");
    double engine = rate("engine_solver/min_time:2.000/real_time");
    const std::string one_name = "engine_solver_threads/min_time:2.000/real_time/threads:1";
    const std::string many_name = "engine_solver_threads/min_time:2.000/real_time/threads:" + std::to_string(w);
    double one = rate(one_name), many = rate(many_name);
    double one_cpu = reporter.cpu_rates[one_name], many_cpu = reporter.cpu_rates[many_name];
    printf("\nsummary\n");
    if (reference > 0 && engine > 0)
        printf("  single thread: engine %.1f M steps/s, reference %.2f M steps/s, ratio %.1fx\n",
               engine / 1e6, reference / 1e6, engine / reference);
    if (one > 0 && many > 0)
        printf("  %u threads: %.1f M steps/s against %.1f M steps/s on one: %.2fx (%.2f x W)\n", w,
               many / 1e6, one / 1e6, many / one, many / one / w);
    if (one_cpu > 0 && many_cpu > 0)
        printf("  per processor second: %.1f M steps/s on each of %u threads against %.1f M steps/s on one: "
               "%.2f x W\n",
               many_cpu / 1e6, w, one_cpu / 1e6, many_cpu / one_cpu);
    benchmark::Shutdown();
    return 0;
}
