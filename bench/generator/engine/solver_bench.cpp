// The counting solver: the engine's ysolve against the plain reference
// solver of the tests on the same grids, single-threaded, and ysolve on 2, 4,
// W/2 and W threads (W = online processors) against one thread, beside a
// control loop of pure register arithmetic scaled the same way: what the
// control loses too is the machine's (other load, clock), not the solver's.
// Each benchmark reports "steps/s" (steps of all threads per second of wall
// time) and "steps/cpu-s" (per second of each thread's processor time); the
// summary at the end prints the ratios. Measure on an idle machine.
//
//   solver_bench                      all benchmarks and the summary
//   solver_bench --solve-once         one pass of ysolve over the grid set
//   solver_bench --solve-once-reference   the same with the reference solver
//   solver_bench --scan [rounds [n ...]]   solver on plain threads and on
//                                     processes, control loop on threads, for
//                                     1, 2, 4, W/2 and W (or the n given)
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
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "generator/engine/grid.h"
#include "tests/generator/engine/solver_oracle.h"

namespace {

grid from_digits(const char *digits) {
    grid g{};
    for (int i = 0; i < 81; i++) g.cells[i] = digits[i] - '0';
    return g;
}

// The grids every benchmark solves: the generator's kind of grid (1 to 30
// random givens from fixed seeds) up to a million steps each, and three
// hard ones of one to two million steps; about 13 million steps per pass.
struct grid_set {
    std::vector<grid> grids;
    uint64_t steps = 0;
};

const grid_set &bench_grids() {
    static const grid_set set = [] {
        grid_set s;
        for (const char *p : {"900630000000000000074000000000003000015007000000105006000790003800020107200050004",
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

// Passes of one solver over the grid set on one thread, in steps per second;
// a pass that counts other steps than the set's is an error.
void solver_rate(benchmark::State &state, uint64_t (*solve_all)(const grid_set &)) {
    const grid_set &set = bench_grids();
    uint64_t steps = 0;
    for (auto _ : state) steps += solve_all(set);
    if (steps != set.steps * state.iterations()) state.SkipWithError("step counts differ");
    state.counters["steps/s"] = benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
}

void reference_solver(benchmark::State &state) { solver_rate(state, solve_all_reference); }
BENCHMARK(reference_solver)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void engine_solver(benchmark::State &state) { solver_rate(state, solve_all_fast); }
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
    state.counters["steps/cpu-s"] = benchmark::Counter(static_cast<double>(steps) / cpu,
                                                       benchmark::Counter::kAvgThreads);
}

// The control: a loop of pure register arithmetic (four independent
// xorshift chains, no memory traffic, nothing shared), run on the same thread
// counts as the solver. What it loses on W threads against one is the
// machine's (clock, host load, shared cores of the host), not the solver's.
inline void xorshift(uint64_t &x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
}

uint64_t control_pass(uint64_t seed) {
    uint64_t a = seed | 1, b = seed * 3 | 1, c = seed * 5 | 1, d = seed * 7 | 1;
    for (int i = 0; i < 5000000; i++) {
        xorshift(a);
        xorshift(b);
        xorshift(c);
        xorshift(d);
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
    state.counters["steps/cpu-s"] = benchmark::Counter(static_cast<double>(steps) / cpu,
                                                       benchmark::Counter::kAvgThreads);
}

unsigned worker_threads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// 1, 2, 4, half and all of the processors (fewer on a small machine).
std::vector<int> thread_counts(unsigned w) {
    std::vector<int> counts;
    for (unsigned n : {1u, 2u, 4u, w / 2, w})
        if (n <= w && (counts.empty() || static_cast<int>(n) > counts.back()))
            counts.push_back(static_cast<int>(n));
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
// (or n processes) released together, each doing the same number of passes
// on its own copy of the grid set; the rate is all their steps over the wall
// time from the release to the last one's end, the processor-time rate each
// one's steps per second of its own processor time, averaged. Processes share
// nothing at all, so what threads lose beyond processes would be the code's.
struct pass_result {
    uint64_t steps;
    double cpu;
};

pass_result run_passes(const grid_set &set, bool control, int passes, uint64_t seed) {
    const grid_set own = set;
    double before = thread_cpu_seconds();
    uint64_t total = 0;
    for (int i = 0; i < passes; i++) {
        if (control) {
            seed = control_pass(seed);
            total += control_steps_per_pass;
        } else {
            total += solve_all_fast(own);
        }
    }
    benchmark::DoNotOptimize(seed);
    return {total, thread_cpu_seconds() - before};
}

double wall_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct plain_result {
    double rate, cpu_rate;
};

plain_result summed(const std::vector<pass_result> &results, double seconds) {
    uint64_t total = 0;
    double cpu_rate = 0;
    for (const pass_result &r : results) {
        total += r.steps;
        cpu_rate += static_cast<double>(r.steps) / r.cpu / static_cast<double>(results.size());
    }
    return {static_cast<double>(total) / seconds, cpu_rate};
}

plain_result plain_threads(int n, bool control, int passes) {
    const grid_set &set = bench_grids();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<pass_result> results(static_cast<size_t>(n));
    std::vector<std::thread> threads;
    for (int t = 0; t < n; t++)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (!go.load(std::memory_order_acquire)) {
            }
            pass_result r = run_passes(set, control, passes, static_cast<uint64_t>(t) + 1);
            results[static_cast<size_t>(t)] = r;  // once, at the end
        });
    while (ready.load() < n) {
    }
    double start = wall_seconds();
    go.store(true, std::memory_order_release);
    for (std::thread &th : threads) th.join();
    return summed(results, wall_seconds() - start);
}

plain_result plain_processes(int n, bool control, int passes) {
    const grid_set &set = bench_grids();
    int ready[2], go[2], out[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(out) != 0) return {0, 0};
    std::vector<pid_t> children;
    for (int t = 0; t < n; t++) {
        pid_t pid = fork();
        if (pid == 0) {
            char c = 0;
            if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(1);
            pass_result r = run_passes(set, control, passes, static_cast<uint64_t>(t) + 1);
            _exit(write(out[1], &r, sizeof r) == sizeof r ? 0 : 1);
        }
        if (pid > 0) children.push_back(pid);
    }
    char c = 0;
    for (size_t i = 0; i < children.size(); i++)
        if (read(ready[0], &c, 1) != 1) break;
    double start = wall_seconds();
    for (size_t i = 0; i < children.size(); i++)
        if (write(go[1], &c, 1) != 1) break;
    std::vector<pass_result> results;
    for (size_t i = 0; i < children.size(); i++) {
        pass_result r{};
        if (read(out[0], &r, sizeof r) != sizeof r) break;
        results.push_back(r);
    }
    double seconds = wall_seconds() - start;
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1], out[0], out[1]}) close(fd);
    if (results.size() != static_cast<size_t>(n)) return {0, 0};
    return summed(results, seconds);
}

// For each n, one is measured right before and right after n (the mean is
// the baseline), so that both see the same machine.
int plain_scan(int rounds, std::vector<int> counts) {
    if (counts.empty()) counts = thread_counts(worker_threads());
    printf("grid set: %zu grids, %llu steps per pass\n", bench_grids().grids.size(),
           static_cast<unsigned long long>(bench_grids().steps));
    printf("n against one beside it: rate / (n x one) of wall time, then (per processor second / one)\n");
    constexpr const char *kinds[] = {"solver threads", "solver processes", "control threads"};
    auto measure = [](int kind, int n) {
        return kind == 1 ? plain_processes(n, false, 10) : plain_threads(n, kind == 2, kind == 2 ? 50 : 10);
    };
    for (int round = 0; round < rounds; round++) {
        for (int n : counts) {
            if (n <= 1) continue;
            printf("round %d, %2d:", round, n);
            double solver_one = 0;
            for (int kind = 0; kind < 3; kind++) {
                plain_result before = measure(kind, 1), many = measure(kind, n), after = measure(kind, 1);
                double one = (before.rate + after.rate) / 2, one_cpu = (before.cpu_rate + after.cpu_rate) / 2;
                if (kind == 0) solver_one = one;
                printf(" %s %.2f (%.2f)%s", kinds[kind], many.rate / one / n, many.cpu_rate / one_cpu,
                       kind == 2 ? "" : ",");
            }
            printf("; one solver thread %.0f M steps/s\n", solver_one / 1e6);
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
    if (argc > 1 && strcmp(argv[1], "--scan") == 0) {
        std::vector<int> counts;
        for (int i = 3; i < argc; i++) counts.push_back(atoi(argv[i]));
        return plain_scan(argc > 2 ? atoi(argv[2]) : 3, counts);
    }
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
        printf("  single thread: engine %.1f M steps/s, reference %.2f M steps/s, ratio %.1fx\n", engine / 1e6,
               reference / 1e6, engine / reference);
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
