#pragma once
// Subjects shared by the pattern-matcher benchmarks: filler text of lower-case
// words (no digits, quotes or '=') with the text to find at its end.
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

}  // namespace match_subjects
