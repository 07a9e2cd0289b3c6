#pragma once
// What the pattern-matcher benchmarks share: subjects of filler text of
// lower-case words (no digits, quotes or '=') with the text to find at their
// end, and the std::regex_search run each matcher is set beside.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

namespace match_subjects {

// One benchmark case: the matcher's pattern beside its std::regex equivalent.
struct bench_case {
    const char *name;
    const char *pattern;
    const char *ecmascript;
    std::string (*subject)(size_t size);
};

inline std::string filler(size_t size) {
    static const std::string words = "the quick brown fox jumps over the lazy dog while a cat sleeps ";
    std::string text;
    while (text.size() < size) text += words;
    text.resize(size);
    return text;
}

inline std::string literal(size_t size) { return filler(size - 6) + "needle"; }
inline std::string capture(size_t size) { return filler(size - 13) + "key=\"value\";"; }
inline std::string bracket(size_t size) { return filler(size - 8) + "555-1234"; }
inline std::string digits(size_t size) { return filler(size - 12) + "id 12345678;"; }
// A request line whose path fills the subject.
inline std::string alternation(size_t size) {
    std::string path = filler(size - 15);
    for (char &c : path)
        if (c == ' ') c = '/';
    return "POST /" + path + " HTTP/1.1";
}

// std::regex_search (ECMAScript) of the case's equivalent on a subject of
// state.range(0) bytes, with one expression compiled before the loop.
inline void std_regex_search(benchmark::State &state, const bench_case &c) {
    const std::string subject = c.subject(static_cast<size_t>(state.range(0)));
    const std::regex re(c.ecmascript, std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_search(subject, m, re)) state.SkipWithError("std::regex finds no match");
    for (auto _ : state) benchmark::DoNotOptimize(std::regex_search(subject, m, re));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(subject.size()));
}

// Registers, case by case, "<matcher>/<case>" with search and then
// "std_regex/<case>", each on subjects of 100 bytes and of 10 KB.
template <size_t count>
void register_beside_std_regex(const char *matcher, void (*search)(benchmark::State &, const bench_case &),
                               const bench_case (&cases)[count]) {
    for (const bench_case &c : cases) {
        benchmark::RegisterBenchmark((std::string(matcher) + "/" + c.name).c_str(), search, c)->Arg(100)->Arg(10240);
        benchmark::RegisterBenchmark((std::string("std_regex/") + c.name).c_str(), std_regex_search, c)
            ->Arg(100)
            ->Arg(10240);
    }
}

}  // namespace match_subjects
