// The core services beside the plain calls they wrap, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ytempc.h"

namespace {

void plain_malloc_free(benchmark::State &state) {
    for (auto _ : state) {
        void *block = malloc(64);
        benchmark::DoNotOptimize(block);
        free(block);
    }
}
BENCHMARK(plain_malloc_free)->ThreadRange(1, 4);

void tracked_ymalloc_yfree(benchmark::State &state) {
    for (auto _ : state) {
        void *block = ymalloc(64);
        benchmark::DoNotOptimize(block);
        yfree(block);
    }
}
BENCHMARK(tracked_ymalloc_yfree)->ThreadRange(1, 4);

// A mix of sizes, as real callers ask for them.
constexpr uint64_t mixed_sizes[] = {16, 200, 40, 1024, 72, 4096, 24, 600};

void plain_malloc_free_mixed(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        void *block = malloc(mixed_sizes[i++ & 7]);
        benchmark::DoNotOptimize(block);
        free(block);
    }
}
BENCHMARK(plain_malloc_free_mixed);

void tracked_ymalloc_yfree_mixed(benchmark::State &state) {
    size_t i = 0;
    for (auto _ : state) {
        void *block = ymalloc(mixed_sizes[i++ & 7]);
        benchmark::DoNotOptimize(block);
        yfree(block);
    }
}
BENCHMARK(tracked_ymalloc_yfree_mixed);

void slot_ytempc(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(ytempc("a short formatted value"));
}
BENCHMARK(slot_ytempc);

void duration_format_time(benchmark::State &state) {
    int64_t n = 1234567;
    // The changing argument keeps the result from being computed once and reused.
    for (auto _ : state) benchmark::DoNotOptimize(format_time(n++));
}
BENCHMARK(duration_format_time);

void plain_snprintf_duration(benchmark::State &state) {
    char text[64];
    int64_t n = 1234567;
    for (auto _ : state) {
        // The factor turns 1234567 into 1.234567, printed as "1.23ms".
        snprintf(text, sizeof text, "%.2fms", static_cast<double>(n++) * 1e-6);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(plain_snprintf_duration);

void grouped_yformat_number(benchmark::State &state) {
    int64_t n = 1234567890;
    for (auto _ : state) benchmark::DoNotOptimize(yformat_number(n++));
}
BENCHMARK(grouped_yformat_number);

void plain_snprintf_number(benchmark::State &state) {
    char text[64];
    long long n = 1234567890;
    for (auto _ : state) {
        snprintf(text, sizeof text, "%lld", n++);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(plain_snprintf_number);

FILE *null_stream() {
    // Opened on the first call and never closed, so both print benchmarks write to the same
    // stream.
    static FILE *stream = fopen("/dev/null", "w");
    return stream;
}

void plain_fprintf_devnull(benchmark::State &state) {
    FILE *out = null_stream();
    for (auto _ : state) {
        fprintf(out, "Thread %d is done (%s)\n", 7, "1.50ms");
        fflush(stdout);  // yprint flushes standard output after every print
    }
}
BENCHMARK(plain_fprintf_devnull);

void console_yprint_devnull(benchmark::State &state) {
    FILE *out = null_stream();
    // Same text and arguments as plain_fprintf_devnull, so the two times compare directly.
    for (auto _ : state) yprintf(out, "Thread %d is done (%s)\n", 7, "1.50ms");
}
BENCHMARK(console_yprint_devnull);

}  // namespace

BENCHMARK_MAIN();
