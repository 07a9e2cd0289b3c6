// The core services beside the plain calls they wrap, in one run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ytempc.h"

namespace {

// One block of 64 bytes, and a mix of sizes as real callers ask for them.
constexpr uint64_t one_size[] = {64};
constexpr uint64_t mixed_sizes[] = {16, 200, 40, 1024, 72, 4096, 24, 600};

// An allocation and its release per iteration, the sizes taken in turn.
template <void *(*allocate)(uint64_t), auto release, const auto &sizes>
void allocate_release(benchmark::State &state) {
    constexpr size_t count = std::size(sizes);
    static_assert((count & (count - 1)) == 0, "the size index wraps by a mask");
    size_t i = 0;
    for (auto _ : state) {
        void *block = allocate(sizes[i++ & (count - 1)]);
        benchmark::DoNotOptimize(block);
        release(block);
    }
}
BENCHMARK_TEMPLATE(allocate_release, malloc, free, one_size)->Name("plain_malloc_free")->ThreadRange(1, 4);
BENCHMARK_TEMPLATE(allocate_release, ymalloc, yfree, one_size)->Name("tracked_ymalloc_yfree")->ThreadRange(1, 4);
BENCHMARK_TEMPLATE(allocate_release, malloc, free, mixed_sizes)->Name("plain_malloc_free_mixed");
BENCHMARK_TEMPLATE(allocate_release, ymalloc, yfree, mixed_sizes)->Name("tracked_ymalloc_yfree_mixed");

void slot_ytempc(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(ytempc("a short formatted value"));
}
BENCHMARK(slot_ytempc);

void duration_format_time(benchmark::State &state) {
    int64_t n = 1234567;
    for (auto _ : state) benchmark::DoNotOptimize(format_time(n++));
}
BENCHMARK(duration_format_time);

void plain_snprintf_duration(benchmark::State &state) {
    char text[64];
    int64_t n = 1234567;
    for (auto _ : state) {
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
    for (auto _ : state) yprintf(out, "Thread %d is done (%s)\n", 7, "1.50ms");
}
BENCHMARK(console_yprint_devnull);

}  // namespace

BENCHMARK_MAIN();
