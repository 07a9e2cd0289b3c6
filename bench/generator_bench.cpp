// Measurements of the generator's own parts, with live workers:
//   worker_steps/1: one worker routine alone for 5 s, steps per second of
//     its solver (the single-thread rate the summed rate of a run is
//     compared with; the worker's seeding and publication included);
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

#include "generator/global_lock.h"
#include "generator/status.h"
#include "generator/supervisor.h"
#include "generator/thread_data.h"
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

void worker_steps(benchmark::State &state) {
    for (auto _ : state) {
        static thread_data record;
        thread_data_init(&record, 0, never);
        pthread_t thread;
        pthread_create(&thread, nullptr, generate_game, &record);
        auto begin = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        uint64_t steps = record.steps_total.load() + record.steps.load();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        pthread_cancel(thread);
        pthread_detach(thread);
        state.counters["steps_per_second"] = static_cast<double>(steps) / seconds;
    }
}
BENCHMARK(worker_steps)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
