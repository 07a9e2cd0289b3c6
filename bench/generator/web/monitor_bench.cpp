// The monitoring documents on a real run: a run with 4 x cores - 1 workers
// (MONITOR_BENCH_WORKERS to change it) and the status server on an
// ephemeral loopback port, all in this process. Side by side, in one run:
//   answer/PATH   one GET over a new connection, connect to close, for the
//                 monitoring documents and the status endpoints' own;
//   lock/...      how long one document holds the global lock: the
//                 snapshot of the monitoring documents beside the whole
//                 render of /json/statistics, /json/processes and the page,
//                 which hold it while they render and send after releasing
//                 it (lock/page is the page handler's whole call, its send
//                 into a socketpair included).
// The workers keep every core busy, as in a real run, so the figures are
// what a scraper sees from a loaded machine; on a shared machine they are
// noisy and the ratios are the figures to keep.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "generator/terminal/footer.h"
#include "generator/search/global_lock.h"
#include "generator/web/monitor.h"
#include "generator/web/status.h"
#include "generator/supervisor.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/http/yhttp_server.h"

namespace {

int port = -1;

std::string get(const char *path) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    close(fd);
    return answer;
}

void answer(benchmark::State &state, const char *path) {
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = get(path);
        if (text.compare(0, 15, "HTTP/1.1 200 OK") != 0) {
            state.SkipWithError("no 200 answer");
            break;
        }
        bytes = text.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

double monotonic_ns() { return static_cast<double>(nsecs()); }

void lock_snapshot(benchmark::State &state, bool workers, bool bests) {
    double held = 0;
    for (auto _ : state) {
        monitor_snapshot snapshot;
        monitor_snapshot_take(&snapshot, &serve_arguments, workers, bests);
        held += static_cast<double>(snapshot.lock_hold_ns);
        monitor_snapshot_free(&snapshot);
    }
    state.counters["held_us"] = held / static_cast<double>(state.iterations()) / 1000.0;
}

// How long render holds the global lock to build a document (freed after
// the lock is released, as the handlers do).
template <typename Render>
void lock_render(benchmark::State &state, Render render) {
    double held = 0;
    for (auto _ : state) {
        char *body;
        {
            global_lock_guard lock;
            double begin = monotonic_ns();
            body = render();
            held += monotonic_ns() - begin;
        }
        yfree(body);
    }
    state.counters["held_us"] = held / static_cast<double>(state.iterations()) / 1000.0;
}

void lock_statistics(benchmark::State &state) {
    lock_render(state, [] {
        run_statistics statistics = serve_arguments;
        return statistics_to_json(&statistics);
    });
}

void lock_processes(benchmark::State &state) {
    lock_render(state, [] {
        return thread_data_to_json(serve_arguments.workers, static_cast<int>(serve_arguments.worker_count));
    });
}

// The page handler's whole call: the render under the lock, then the send
// into a socketpair that is emptied after each call.
void lock_page(benchmark::State &state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    int size = 4 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    char path[] = "/";
    yhttp_request_t request{};
    request.socket = fds[0];
    request.path = path;
    request.context = &serve_arguments;
    char sink[65536];
    for (auto _ : state) {
        request_handler_root(&request);
        while (recv(fds[1], sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

int main(int argc, char **argv) {
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    uint32_t workers = static_cast<uint32_t>(4 * cores - 1);
    if (const char *text = getenv("MONITOR_BENCH_WORKERS")) workers = static_cast<uint32_t>(atoi(text));
    snprintf(footer_prefix, sizeof footer_prefix, "Cores: %ld - Threads: %u - ", cores, workers);
    int listen_fd = yhttp_listen("127.0.0.1", 0, 1024);
    if (listen_fd < 0) return 1;
    port = yhttp_bound_port(listen_fd);
    srand(static_cast<unsigned>(time(nullptr)));
    std::thread([listen_fd, workers] {
        generate_options options{.worker_count = workers,
                                 .tick_count = 1000000,
                                 .initial_threshold = 1,
                                 .serve = true,
                                 .listen_fd = listen_fd,
                                 .port = port,
                                 .server_logging = 0};
        generate_games_with(&options);
    }).detach();
    sleep(3);  // a few ticks: bests announced, rate samples taken
    fprintf(stderr, "monitor_bench: %u workers on %ld cores\n", workers, cores);

    for (const char *path : {"/metrics", "/api/status", "/api/workers", "/api/bests", "/dashboard",
                             "/json/statistics", "/json/processes", "/"})
        benchmark::RegisterBenchmark((std::string("answer") + path).c_str(), answer, path)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lock/snapshot_status_metrics", lock_snapshot, false, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lock/snapshot_workers", lock_snapshot, true, false)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lock/snapshot_bests", lock_snapshot, false, true)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lock/json_statistics", lock_statistics)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lock/json_processes", lock_processes)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("lock/page", lock_page)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fflush(stdout);
    _exit(0);  // the workers are still searching
}
