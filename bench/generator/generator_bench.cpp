// Measurements of the generator's own parts, with live workers:
//   worker_steps/N: N worker routines for 5 s (1, cores, 4 x cores - 1),
//     steps per second of their solvers summed (N = 1: the single-thread rate
//     a run is compared with; seeding and publication included), and per
//     processor second;
//   handler_*: one status request answered by the handler on a socket pair
//     while 4 x cores - 1 workers run; the page and the workers document
//     hold the global lock for the whole handler, so their times are the
//     lock's hold per request (the footer's terminal exchange not included:
//     standard output is not a terminal here);
//   statistics_locked_section: the part of the statistics request that
//     holds the lock (copy, document, copy of its text).
// Run with standard output to a file or /dev/null: the page handler writes
// footer lines; results go to --benchmark_out.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "generator/search/global_lock.h"
#include "generator/search/worker.h"
#include "generator/web/routes.h"
#include "generator/web/status.h"
#include "generator/supervisor.h"
#include "generator/search/thread_data.h"
#include "ylib/core/ymalloc.h"

namespace {

constexpr uint64_t never = UINT64_MAX;  // a threshold no attempt reaches

// Worker threads that run until the process ends.
struct live_workers {
    thread_data *workers = nullptr;
    uint32_t count = 0;
    run_statistics statistics{};

    explicit live_workers(uint32_t n) : count(n) {
        workers = static_cast<thread_data *>(ycalloc(n, sizeof(thread_data)));
        for (uint32_t i = 0; i < n; i++) {
            thread_data_init(&workers[i], static_cast<int32_t>(i), never);
            pthread_create(&workers[i].thread, nullptr, generate_game, &workers[i]);
            pthread_detach(workers[i].thread);
        }
        statistics.workers = workers;
        statistics.worker_count = n;
        snprintf(statistics.start, sizeof statistics.start, "%s", "2024-05-01 12:00:00");
    }
};

live_workers &pool() {
    static live_workers *p = new live_workers(static_cast<uint32_t>(4 * std::thread::hardware_concurrency() - 1));
    return *p;
}

// N worker routines at once for 5 s; steps per second of wall time summed
// over them, and per processor second of the process.
void worker_steps(benchmark::State &state) {
    auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        auto *records = static_cast<thread_data *>(ycalloc(n, sizeof(thread_data)));
        for (uint32_t i = 0; i < n; i++) {
            thread_data_init(&records[i], static_cast<int32_t>(i), never);
            pthread_create(&records[i].thread, nullptr, generate_game, &records[i]);
        }
        timespec cpu0, cpu1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
        auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        uint64_t steps = 0;
        for (uint32_t i = 0; i < n; i++) steps += records[i].steps_total.load() + records[i].steps.load();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
        double cpu = static_cast<double>(cpu1.tv_sec - cpu0.tv_sec) +
                     1e-9 * static_cast<double>(cpu1.tv_nsec - cpu0.tv_nsec);
        for (uint32_t i = 0; i < n; i++) pthread_cancel(records[i].thread);
        // A cancelled worker ends at its next attempt; the records stay (the
        // threads may still read them), a few kilobytes per run.
        for (uint32_t i = 0; i < n; i++) pthread_detach(records[i].thread);
        state.counters["steps_per_second"] = static_cast<double>(steps) / seconds;
        state.counters["steps_per_cpu_second"] = static_cast<double>(steps) / cpu;
    }
}
BENCHMARK(worker_steps)
    ->Arg(1)
    ->Arg(static_cast<int64_t>(std::thread::hardware_concurrency()))
    ->Arg(static_cast<int64_t>(4 * std::thread::hardware_concurrency() - 1))
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

template <int (*handler)(yhttp_request_t *)>
void answer(benchmark::State &state, const char *path) {
    live_workers &live = pool();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char path_text[64];
    snprintf(path_text, sizeof path_text, "%s", path);
    for (auto _ : state) {
        state.PauseTiming();
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        int size = 4 << 20;
        setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        yhttp_request_t request{};
        request.socket = pair[0];
        request.path = path_text;
        request.context = &live.statistics;
        state.ResumeTiming();
        handler(&request);
        state.PauseTiming();
        if (request.closed == 0) close(pair[0]);
        close(pair[1]);
        state.ResumeTiming();
    }
}

void handler_root(benchmark::State &state) { answer<request_handler_root>(state, "/"); }
void handler_json_processes(benchmark::State &state) {
    answer<request_handler_json_processes>(state, "/json/processes");
}
void handler_json_statistics(benchmark::State &state) {
    answer<request_handler_json_statistics>(state, "/json/statistics");
}
BENCHMARK(handler_root)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(handler_json_processes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(handler_json_statistics)->Unit(benchmark::kMicrosecond)->UseRealTime();

void statistics_locked_section(benchmark::State &state) {
    live_workers &live = pool();
    for (auto _ : state) {
        global_lock_guard lock;
        run_statistics copy = live.statistics;
        yjson_t *json = statistics_to_json_object(&copy, yjson());
        char *body = ystrdup(json->content);
        yjson_free(json);
        benchmark::DoNotOptimize(body);
        yfree(body);
    }
}
BENCHMARK(statistics_locked_section)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
