// The solution counter on the generator's kind of grid: one fixed sequence
// of grids seeded as the worker seeds them (a count of 1..30 from rand_int,
// then that many random legal givens into an empty grid, rand seeded once
// with a fixed value), single-threaded.
//
//   counter_cost/limit:L   count_solutions(g, L) on the first 100,000 grids
//                          of the sequence: mean, 99th percentile and worst
//                          time per grid in microseconds. Each grid is timed
//                          three times and its fastest time kept, so that a
//                          preemption on the shared machine does not pass for
//                          the counter's worst case.
//   worker_loop            the worker's loop over the first N grids (default
//                          2,000), two ways side by side, grid by grid: plain
//                          (every grid counting-solved) and skipping (the
//                          counter first, no counting solve for a grid
//                          without solutions). Reports counting-solver steps
//                          spent on solvable grids per second of processor
//                          time for both and their ratio, and the share of
//                          the skipping loop's processor time that the
//                          counter takes (from a pass of the counter alone
//                          over the same grids).
//
// Each counting solve is bounded by ysolve_limited at a cap (default 10^8
// steps, under a second): without it a single grid can take minutes. The cap
// cuts the long tail, which is made mostly of grids without solutions, so it
// lowers the plain loop's time more than the skipping loop's: the ratio
// measured under a cap is below the uncapped one, and grows with the cap.
// The summary prints how many grids of each kind reached the cap.
//
//   solutions_bench [--grids N] [--cap STEPS] [benchmark flags]
//
// Times are processor time of the benchmark thread (CLOCK_THREAD_CPUTIME_ID)
// except the per-grid counter times, which are steady-clock readings around
// single calls of a few microseconds. On a shared machine absolute figures
// are noisy; the ratios are the figures to compare.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "generator/engine/grid.h"
#include "generator/engine/solutions.h"

namespace {

constexpr unsigned sequence_seed = 20261220;
constexpr int cost_grids = 100000;

int loop_grids = 2000;
uint64_t solve_cap = 100000000;

std::vector<grid> seeded_grids(int count) {
    std::vector<grid> grids(static_cast<size_t>(count));
    srand(sequence_seed);
    for (grid &g : grids) (void)grid_set_random_free_cells(g, rand_int(1, 30));
    return grids;
}

const std::vector<grid> &sequence(int count) {
    static std::vector<grid> grids;
    if (static_cast<int>(grids.size()) < count) grids = seeded_grids(count);
    return grids;
}

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct cost_figures {
    double mean_us = 0;
    double p99_us = 0;
    double worst_us = 0;
    double unsolvable_share = 0;
};

struct loop_figures {
    int grids = 0;
    int unsolvable = 0;
    int capped_solvable = 0;
    int capped_unsolvable = 0;
    uint64_t solvable_steps = 0;
    uint64_t unsolvable_steps = 0;
    double plain_cpu = 0;
    double skip_cpu = 0;
    double counter_cpu = 0;
    bool same_steps = true;  // the skipping loop spent the same steps on every solvable grid
    bool ran = false;
};

cost_figures cost_result[3];
loop_figures loop_result;

void counter_cost(benchmark::State &state) {
    const int limit = static_cast<int>(state.range(0));
    const std::vector<grid> &grids = sequence(cost_grids);
    std::vector<double> times(static_cast<size_t>(cost_grids));
    int unsolvable = 0;
    for (auto _ : state) {
        unsolvable = 0;
        for (int i = 0; i < cost_grids; i++) {
            double fastest = 1e30;
            for (int round = 0; round < 3; round++) {
                auto t0 = std::chrono::steady_clock::now();
                int n = count_solutions(grids[static_cast<size_t>(i)], limit);
                auto t1 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(n);
                fastest = std::min(fastest, std::chrono::duration<double, std::micro>(t1 - t0).count());
                if (round == 0 && n == 0) unsolvable++;
            }
            times[static_cast<size_t>(i)] = fastest;
        }
    }
    double sum = 0;
    for (double t : times) sum += t;
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    cost_figures &f = cost_result[limit];
    f.mean_us = sum / cost_grids;
    f.p99_us = sorted[static_cast<size_t>(cost_grids * 99 / 100)];
    f.worst_us = sorted.back();
    f.unsolvable_share = static_cast<double>(unsolvable) / cost_grids;
    state.counters["mean_us"] = f.mean_us;
    state.counters["p99_us"] = f.p99_us;
    state.counters["worst_us"] = f.worst_us;
    state.counters["unsolvable"] = f.unsolvable_share;
}

// One counting solve under the cap, as the worker does it on a copy of the
// seeded grid.
uint64_t capped_solve(const grid &puzzle, bool *gave_up) {
    grid work = puzzle;
    std::atomic<uint64_t> steps{0};
    (void)ysolve_limited(work, &steps, solve_cap, gave_up);
    return steps.load(std::memory_order_relaxed);
}

void worker_loop(benchmark::State &state) {
    const std::vector<grid> &grids = sequence(loop_grids);
    loop_figures f;
    for (auto _ : state) {
        f = loop_figures{};
        f.grids = loop_grids;
        // Which grids have solutions, known before either loop runs, to
        // file each grid's steps under its kind.
        std::vector<bool> solvable(static_cast<size_t>(loop_grids));
        for (int i = 0; i < loop_grids; i++)
            solvable[static_cast<size_t>(i)] = count_solutions(grids[static_cast<size_t>(i)], 1) > 0;
        for (int i = 0; i < loop_grids; i++) {
            const grid &g = grids[static_cast<size_t>(i)];
            const bool has_solution = solvable[static_cast<size_t>(i)];

            double t0 = thread_seconds();
            bool gave_up = false;
            uint64_t plain_steps = capped_solve(g, &gave_up);
            double t1 = thread_seconds();
            f.plain_cpu += t1 - t0;
            if (has_solution) {
                f.solvable_steps += plain_steps;
                f.capped_solvable += gave_up;
            } else {
                f.unsolvable++;
                f.unsolvable_steps += plain_steps;
                f.capped_unsolvable += gave_up;
            }

            t0 = thread_seconds();
            uint64_t skip_steps = 0;
            if (count_solutions(g, 1) > 0) skip_steps = capped_solve(g, &gave_up);
            t1 = thread_seconds();
            f.skip_cpu += t1 - t0;
            if (has_solution && skip_steps != plain_steps) f.same_steps = false;
        }
        double t0 = thread_seconds();
        int found = 0;
        for (int i = 0; i < loop_grids; i++) found += count_solutions(grids[static_cast<size_t>(i)], 1);
        f.counter_cpu = thread_seconds() - t0;
        benchmark::DoNotOptimize(found);
    }
    f.ran = true;
    loop_result = f;
    const auto steps = static_cast<double>(f.solvable_steps);
    state.counters["plain_steps/cpu-s"] = steps / f.plain_cpu;
    state.counters["skip_steps/cpu-s"] = steps / f.skip_cpu;
    state.counters["ratio"] = f.plain_cpu / f.skip_cpu;
    state.counters["counter_%"] = 100 * f.counter_cpu / f.skip_cpu;
}

BENCHMARK(counter_cost)->Arg(1)->Arg(2)->ArgName("limit")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(worker_loop)->Iterations(1)->Unit(benchmark::kMillisecond);

void print_summary() {
    std::printf("\nSolution counter, %d seeded grids, fastest of three timings per grid:\n", cost_grids);
    for (int limit : {1, 2}) {
        const cost_figures &f = cost_result[limit];
        if (f.mean_us == 0) continue;
        std::printf("  limit %d: mean %.2f us, 99th percentile %.2f us, worst %.2f us"
                    " (targets 20 us, 200 us, 10000 us); %.1f %% without solution\n",
                    limit, f.mean_us, f.p99_us, f.worst_us, 100 * f.unsolvable_share);
    }
    const loop_figures &f = loop_result;
    if (!f.ran) return;
    const auto steps = static_cast<double>(f.solvable_steps);
    std::printf("\nWorker loop, %d seeded grids, each counting solve capped at %llu steps:\n", f.grids,
                static_cast<unsigned long long>(solve_cap));
    std::printf("  %d grids without solution (%d of them reached the cap), %d with (%d reached the cap)\n",
                f.unsolvable, f.capped_unsolvable, f.grids - f.unsolvable, f.capped_solvable);
    std::printf("  plain loop: %.3f s processor time, %.1f %% of its steps on grids without solution\n", f.plain_cpu,
                100 * static_cast<double>(f.unsolvable_steps) /
                    static_cast<double>(f.unsolvable_steps + f.solvable_steps));
    std::printf("  steps on solvable grids per processor second: plain %.4g, skipping %.4g, ratio %.2f"
                " (target 2.5)\n",
                steps / f.plain_cpu, steps / f.skip_cpu, f.plain_cpu / f.skip_cpu);
    std::printf("  counter: %.4f s of the skipping loop's %.3f s, %.3f %% (target under 1 %%)\n", f.counter_cpu,
                f.skip_cpu, 100 * f.counter_cpu / f.skip_cpu);
    std::printf("  solvable grids took the same steps in both loops: %s\n", f.same_steps ? "yes" : "NO");
}

}  // namespace

int main(int argc, char **argv) {
    // Our own flags first; the rest goes to the benchmark library.
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--grids") == 0 && i + 1 < argc) {
            loop_grids = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--cap") == 0 && i + 1 < argc) {
            solve_cap = std::max<uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_summary();
    return loop_result.ran && !loop_result.same_steps ? 1 : 0;
}
