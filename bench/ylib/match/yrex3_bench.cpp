// yrex3 beside std::regex_search (ECMAScript) on the same subjects, in one
// run: a literal, a ".*" capture, bracket classes and an alternation, each on
// a subject of 100 bytes and of 10 KB with the match at its end (the
// alternation matches at the start and captures the rest: an alternative is
// tried only at the start of the subject or where the previous one failed).
// The ratio is yrex3 time / std::regex time for the same case and size.
//
// The work bound on its own (yrex3 only): long inputs that must run to their
// result, and runaway patterns on 64 KB that must stop, natively within
// about a second.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ylib/match/match_subjects.h"

#include "ylib/match/yrex3.h"

namespace {

using namespace match_subjects;

// clang-format off
const bench_case cases[] = {
    {"literal", "needle", "needle", literal},
    {"dotstar_capture", "key=\"(.*)\"", "key=\"(.*)\"", capture},
    {"bracket_class", "[0-9][0-9][0-9]-[0-9][0-9][0-9][0-9]", "[0-9][0-9][0-9]-[0-9][0-9][0-9][0-9]",
     bracket},
    {"alternation", "(GET|HEAD|POST) (.*) HTTP", "(GET|HEAD|POST) (.*) HTTP", alternation},
};
// clang-format on

void yrex3_search(benchmark::State &state, const bench_case &c) {
    const std::string subject = c.subject((size_t)state.range(0));
    yrex3_t *rex = yrex3_new();
    if (yrex3(rex, subject.c_str(), c.pattern) == nullptr) state.SkipWithError("yrex3 finds no match");
    for (auto _ : state) benchmark::DoNotOptimize(yrex3(rex, subject.c_str(), c.pattern));
    yrex3_free(rex);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)subject.size());
}

struct bound_case {
    const char *name;
    std::string pattern, subject;
    bool aborted;  // the call must stop at the bound
};

std::string optional_letters() {
    std::string out;
    for (int i = 0; i < 40; i++) out += "z?";
    return out + "qr";
}

const bound_case bound_cases[] = {
    {"optional_letters_20k", optional_letters(), std::string(20000, 'a') + "qr", false},
    {"group_star_100k", "(a)*", std::string(100000, 'a'), false},
    {"group_star_1m", "(a)*", std::string(1000000, 'a'), false},
    {"nested_groups_3000", std::string(3000, '(') + "a" + std::string(3000, ')'), "a", false},
    {"runaway_stars_64k", "a" + std::string(30, '*') + "b", std::string(65536, 'a'), true},
    {"runaway_group_star_64k", "(a*)*b", std::string(65536, 'a'), true},
    {"runaway_empty_captures_64k", "(){2147483647}b", std::string(65536, 'a'), true},
};

void yrex3_bound(benchmark::State &state, const bound_case &c) {
    yrex3_t *rex = yrex3_new();
    for (auto _ : state) {
        benchmark::DoNotOptimize(yrex3(rex, c.subject.c_str(), c.pattern.c_str()));
        if (rex->_aborted != c.aborted)
            state.SkipWithError(rex->_aborted ? "stopped at the bound" : "ran past the bound");
    }
    state.counters["captures"] = rex->match_count;
    yrex3_free(rex);
}

const int registered = [] {
    register_beside_std_regex("yrex3", yrex3_search, cases);
    for (const bound_case &c : bound_cases)
        benchmark::RegisterBenchmark((std::string("yrex3_bound/") + c.name).c_str(), yrex3_bound, c)
            ->Unit(benchmark::kMillisecond);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
