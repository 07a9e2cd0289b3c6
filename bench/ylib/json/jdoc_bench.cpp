// The document model parsing and writing a 1 MB document, beside nlohmann's
// json (Debian package nlohmann-json3-dev) on the same text in the same run.
// Throughput is reported as bytes_per_second of the source text; each parse
// includes releasing the tree. Run:
//   jdoc_bench --benchmark_repetitions=20 --benchmark_report_aggregates_only=true
//              --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ylib/core/ymalloc.h"
#include "ylib/json/jdoc.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define JDOC_BENCH_REFERENCE 1
#endif

namespace {

// On a shared machine the fastest of several repetitions is the steadiest
// figure: run with --benchmark_repetitions=N and compare the _min rows.
double fastest(const std::vector<double> &values) { return *std::min_element(values.begin(), values.end()); }

// About 1 MB of objects, arrays, integers, numbers, strings, booleans and
// nulls, in the compact form both serializers write (numbers with at most
// six decimals, none ending in 0), from a fixed pseudo-random sequence.
const std::string &document() {
    static const std::string text = [] {
        std::string out = "{\"records\":[";
        uint64_t state = 0x9e3779b97f4a7c15u;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            return state;
        };
        char buffer[256];
        for (int i = 0; out.size() < 1000000; i++) {
            if (i) out += ',';
            uint64_t r = next();
            snprintf(buffer, sizeof buffer,
                     "{\"id\":%d,\"name\":\"record %llu\",\"score\":%llu.%03llu,\"active\":%s,"
                     "\"owner\":null,\"tags\":[\"t%llu\",\"u%llu\",\"line\\nbreak\"],"
                     "\"grid\":[[%llu,%llu,%llu],[%llu,%llu]],\"meta\":{\"depth\":%llu,\"ratio\":0.%llu}}",
                     i, static_cast<unsigned long long>(r % 100000), static_cast<unsigned long long>(r % 1000),
                     static_cast<unsigned long long>(r / 7 % 100 * 10 + r / 3 % 9 + 1), r & 1 ? "true" : "false",
                     static_cast<unsigned long long>(r % 97), static_cast<unsigned long long>(r % 89),
                     static_cast<unsigned long long>(r % 9), static_cast<unsigned long long>(r / 9 % 9),
                     static_cast<unsigned long long>(r / 81 % 9), static_cast<unsigned long long>(r / 729 % 9),
                     static_cast<unsigned long long>(r / 6561 % 9), static_cast<unsigned long long>(r % 20),
                     static_cast<unsigned long long>(r % 9 + 1));
            out += buffer;
        }
        out += "]}";
        return out;
    }();
    return text;
}

void jdoc_parse(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        const char *cursor = text.c_str();
        jdoc_t *root = jdoc_loads(&cursor);
        if (!root) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(root);
        jdoc_free(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(jdoc_parse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void jdoc_serialize(benchmark::State &state) {
    const std::string &text = document();
    const char *cursor = text.c_str();
    jdoc_t *root = jdoc_loads(&cursor);
    if (!root) {
        state.SkipWithError("parse failed");
        return;
    }
    char *check = jdoc_dumps(root);
    if (text != check) state.SkipWithError("the text did not come back unchanged");
    yfree(check);
    for (auto _ : state) {
        char *dumped = jdoc_dumps(root);
        benchmark::DoNotOptimize(dumped);
        yfree(dumped);
    }
    jdoc_free(root);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(jdoc_serialize)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

#ifdef JDOC_BENCH_REFERENCE
void nlohmann_parse(benchmark::State &state) {
    const std::string &text = document();
    for (auto _ : state) {
        nlohmann::json root = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(nlohmann_parse)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);

void nlohmann_serialize(benchmark::State &state) {
    const std::string &text = document();
    const nlohmann::json root = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string dumped = root.dump();
        benchmark::DoNotOptimize(dumped);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(nlohmann_serialize)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
#endif

}  // namespace

BENCHMARK_MAIN();
