// y4 beside std::regex_search (ECMAScript) on the same subjects, in one run,
// trace off: a literal, a ".*" capture, bracket classes, an alternation with
// a capture, and a digit run, each on a subject of 100 bytes and of 10 KB with
// the match at its end. The ratio is y4 time / std::regex time for the same
// case and size. y4 makes and releases its state (and copies the match and
// captures) on every search; std::regex reuses one compiled expression.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/ylib/match/match_subjects.h"

#include "ylib/match/y4.h"

namespace {

using namespace match_subjects;

// clang-format off
const bench_case cases[] = {
    {"literal", "needle", "needle", literal},
    {"dotstar_capture", "key=\"(.*)\"", "key=\"(.*?)\"", capture},
    {"bracket_class", "[0-9][0-9][0-9]-[0-9][0-9][0-9][0-9]", "[0-9][0-9][0-9]-[0-9][0-9][0-9][0-9]",
     bracket},
    {"alternation", "(GET|HEAD|POST) (.*) HTTP", "(GET|HEAD|POST) (.*?) HTTP", alternation},
    {"digits", "\\d+;", "\\d+;", digits},
};
// clang-format on

void y4_search(benchmark::State &state, const bench_case &c) {
    y4_disable_debug();
    const std::string subject = c.subject(static_cast<size_t>(state.range(0)));
    y4_t *first = y4(subject.c_str(), c.pattern);
    if (!first->valid) state.SkipWithError("y4 finds no match");
    y4_free(first);
    for (auto _ : state) {
        y4_t *s = y4(subject.c_str(), c.pattern);
        benchmark::DoNotOptimize(s->valid);
        y4_free(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(subject.size()));
}

const int registered = [] {
    register_beside_std_regex("y4", y4_search, cases);
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
