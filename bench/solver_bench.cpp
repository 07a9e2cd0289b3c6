// The counting solver: the engine's ysolve against the plain reference
// solver of the tests on the same grids, single-threaded, and ysolve on W
// threads (W = online processors) against one thread. Each benchmark reports
// "steps/s" (steps of all threads per second of wall time); the summary at
// the end prints the ratios.
//
//   solver_bench                      all benchmarks and the summary
//   solver_bench --solve-once         one pass of ysolve over the grid set
//   solver_bench --solve-once-reference   the same with the reference solver
//   solver_bench --scan [rounds]      solver and control loop on 1, 2, 4, W/2
//                                     and W plain threads, rounds times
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

// The control: a loop of pure register arithmetic (four independent
// xorshift chains, no memory traffic, nothing shared), run on the same thread
// counts as the solver. What it loses on W threads against one is the
// machine's (clock, host load, shared cores of the host), not the solver's.
uint64_t control_pass(uint64_t seed) {
    uint64_t a = seed | 1, b = seed * 3 | 1, c = seed * 5 | 1, d = seed * 7 | 1;
    for (int i = 0; i < 5000000; i++) {
        a ^= a << 13; a ^= a >> 7; a ^= a << 17;
        b ^= b << 13; b ^= b >> 7; b ^= b << 17;
        c ^= c << 13; c ^= c >> 7; c ^= c << 17;
        d ^= d << 13; d ^= d >> 7; d ^= d << 17;
        benchmark::DoNotOptimize(a);
    }
    return a ^ b ^ c ^ d;
}
constexpr uint64_t control_steps_per_pass = 5000000;

void control_loop_threads(benchmark::State &state) {
    uint64_t steps = 0;
    double cpu = 0;
    uint64_t seed = static_cast<uint64_t>(state.thread_index()) + 1;
    for (auto _ : state) {
        double before = thread_cpu_seconds();
        seed = control_pass(seed);
        steps += control_steps_per_pass;
        cpu += thread_cpu_seconds() - before;
    }
    benchmark::DoNotOptimize(seed);
    state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
    state.counters["steps/cpu-s"] = benchmark::Counter(static_cast<double>(steps) / cpu, benchmark::Counter::kAvgThreads);
}

unsigned worker_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// 1, 2, 4, half and all of the processors (fewer on a small machine).
std::vector<int> thread_counts(unsigned w) {
    std::vector<int> counts;
    for (unsigned n : {1u, 2u, 4u, w / 2, w})
        if (n <= w && (counts.empty() || static_cast<int>(n) > counts.back())) counts.push_back(static_cast<int>(n));
    return counts;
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

// The same scaling measured without the benchmark library: n plain threads
// released together, each doing the same number of passes; the rate is all
// their steps over the wall time from the release to the last thread's end.
// Each thread solves its own copy of the grid set.
// Also each thread's steps per second of its own processor time, averaged.
// Solver and control alternate, so both see the same machine.
struct plain_result {
    double rate, cpu_rate;
};
plain_result plain_rate(int n, bool control, int passes) {
    const grid_set &set = bench_grids();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<uint64_t> steps(static_cast<size_t>(n) * 8);  // a cache line each
    std::vector<double> cpu(static_cast<size_t>(n) * 8);
    std::vector<std::thread> threads;
    for (int t = 0; t < n; t++)
        threads.emplace_back([&, t] {
            const grid_set own = set;  // nothing shared, not even read-only
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) {
            }
            double before = thread_cpu_seconds();
            uint64_t total = 0, seed = static_cast<uint64_t>(t) + 1;
            for (int i = 0; i < passes; i++) {
                if (control) {
                    seed = control_pass(seed);
                    total += control_steps_per_pass;
                } else {
                    total += solve_all_fast(own);
                }
            }
            benchmark::DoNotOptimize(seed);
            steps[static_cast<size_t>(t) * 8] = total;
            cpu[static_cast<size_t>(t) * 8] = thread_cpu_seconds() - before;
        });
    while (ready.load() < n) {
    }
    timespec a{}, b{};
    clock_gettime(CLOCK_MONOTONIC, &a);
    go.store(true, std::memory_order_release);
    for (std::thread &th : threads) th.join();
    clock_gettime(CLOCK_MONOTONIC, &b);
    double seconds = static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
    uint64_t total = 0;
    double cpu_rate = 0;
    for (int t = 0; t < n; t++) {
        total += steps[static_cast<size_t>(t) * 8];
        cpu_rate += static_cast<double>(steps[static_cast<size_t>(t) * 8]) / cpu[static_cast<size_t>(t) * 8] / n;
    }
    return {static_cast<double>(total) / seconds, cpu_rate};
}

int plain_scan(int rounds) {
    const unsigned w = worker_threads();
    const std::vector<int> counts = thread_counts(w);
    printf("grid set: %zu grids, %llu steps per pass\n", bench_grids().grids.size(),
           static_cast<unsigned long long>(bench_grids().steps));
    for (int round = 0; round < rounds; round++) {
        plain_result one_solver{}, one_control{};
        for (int n : counts) {
            plain_result solver = plain_rate(n, false, 20), control = plain_rate(n, true, 100);
            if (n == 1) one_solver = solver, one_control = control;
            printf("round %d, %2d threads: solver %7.1f M steps/s = %.2f x n (per cpu-s %.2f); "
                   "control %7.1f M/s = %.2f x n (per cpu-s %.2f)\n",
                   round, n, solver.rate / 1e6, solver.rate / one_solver.rate / n,
                   solver.cpu_rate / one_solver.cpu_rate, control.rate / 1e6,
                   control.rate / one_control.rate / n, control.cpu_rate / one_control.cpu_rate);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && (strcmp(argv[1], "--solve-once") == 0 || strcmp(argv[1], "--solve-once-reference") == 0)) {
        const grid_set &set = bench_grids();
        uint64_t steps = argv[1][12] == '\0' ? solve_all_fast(set) : solve_all_reference(set);
        printf("grids %zu steps %llu\n", set.grids.size(), static_cast<unsigned long long>(steps));
        return steps == set.steps ? 0 : 1;
    }
    if (argc > 1 && strcmp(argv[1], "--scan") == 0) return plain_scan(argc > 2 ? atoi(argv[2]) : 3);
    const unsigned w = worker_threads();
    const std::vector<int> counts = thread_counts(w);
    using bench_fn = void (*)(benchmark::State &);
    for (auto [name, fn] : {std::pair<const char *, bench_fn>{"engine_solver_threads", engine_solver_threads},
                            std::pair<const char *, bench_fn>{"control_loop_threads", control_loop_threads}}) {
        benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(name, fn);
        b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
        for (int n : counts) b->Threads(n);
    }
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
    printf("\nsummary\n");
    if (reference > 0 && engine > 0)
        printf("  single thread: engine %.1f M steps/s, reference %.2f M steps/s, ratio %.1fx\n",
               engine / 1e6, reference / 1e6, engine / reference);
    // Scaling of the solver and of the control loop: n threads against one,
    // per second of wall time and per second of each thread's processor time.
    for (const char *name : {"engine_solver_threads", "control_loop_threads"}) {
        const std::string base = std::string(name) + "/min_time:2.000/real_time/threads:";
        double one = rate(base + "1"), one_cpu = reporter.cpu_rates[base + "1"];
        if (one <= 0 || one_cpu <= 0) continue;
        printf("  %s, one thread %.1f M steps/s:\n", name, one / 1e6);
        for (int n : counts) {
            if (n == 1) continue;
            double many = rate(base + std::to_string(n)), many_cpu = reporter.cpu_rates[base + std::to_string(n)];
            if (many <= 0 || many_cpu <= 0) continue;
            printf("    %2d threads: %8.1f M steps/s = %5.2fx one (%.2f x W); per processor second %.2f of one\n",
                   n, many / 1e6, many / one, many / one / n, many_cpu / one_cpu);
        }
    }
    benchmark::Shutdown();
    return 0;
}
