// Regression run of yrex3 over pattern lists written for other engines (the
// corpora beside the repository, when present). Their expected results are
// not this matcher's contract: every pattern must return, against its own
// subject and a few fixed ones, without a fault, a sanitizer report, a leaked
// block or a capture out of shape, and within the bound below.
#include "ylib/match/yrex3.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/corpora.h"
#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"

namespace {

namespace fs = std::filesystem;

// A hang guard, far above what any call takes even on a machine whose
// processors are all busy (a loaded run took 5.06 s for one input): the
// matcher's own step budget (yrex3_step_budget) is the real bound; this
// only catches a broken one, which runs for minutes.
constexpr double per_input_bound_ms = 60000;

// The budget grows with pattern length times subject length, and the
// sanitizer builds run ten to twenty times slower: there the haystacks are
// cut shorter, so that the few pairs that run to the bound stay well inside
// the guard.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define YREX3_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define YREX3_TEST_SANITIZED 1
#endif
#endif
#ifdef YREX3_TEST_SANITIZED
constexpr size_t haystack_cut = 2 * 1024;
#else
constexpr size_t haystack_cut = 10 * 1024;
#endif

fs::path corpus_dir() { return ytest::corpus_dir("regex"); }

using ytest::read_file;

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

void append_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += (char)cp;
    } else if (cp < 0x800) {
        out += (char)(0xC0 | (cp >> 6));
        out += (char)(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += (char)(0xE0 | (cp >> 12));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    } else {
        out += (char)(0xF0 | (cp >> 18));
        out += (char)(0x80 | ((cp >> 12) & 0x3F));
        out += (char)(0x80 | ((cp >> 6) & 0x3F));
        out += (char)(0x80 | (cp & 0x3F));
    }
}

// Decodes the JSON string starting at text[at] (the opening quote); at moves
// past the closing quote. With bytes set, code points up to U+00FF are bytes.
std::string json_string(const std::string &text, size_t &at, bool bytes) {
    std::string out;
    at++;
    while (at < text.size() && text[at] != '"') {
        char ch = text[at++];
        if (ch != '\\') {
            out += ch;
            continue;
        }
        char esc = text[at++];
        switch (esc) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            uint32_t cp = (uint32_t)std::stoul(text.substr(at, 4), nullptr, 16);
            at += 4;
            if (cp >= 0xD800 && cp < 0xDC00 && text.compare(at, 2, "\\u") == 0) {
                uint32_t low = (uint32_t)std::stoul(text.substr(at + 2, 4), nullptr, 16);
                at += 6;
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            if (bytes && cp < 0x100)
                out += (char)cp;
            else
                append_utf8(out, cp);
            break;
        }
        default: out += esc; break;  // \" \\ \/
        }
    }
    at++;
    return out;
}

// The strings of field key in one JSON line: one for a string, each member
// for a list of strings, none when the field is missing.
std::vector<std::string> json_field(const std::string &line, const std::string &key, bool bytes) {
    std::vector<std::string> values;
    size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return values;
    at += key.size() + 4;
    if (line[at] == '"') {
        values.push_back(json_string(line, at, bytes));
    } else if (line[at] == '[') {
        at++;
        while (at < line.size() && line[at] != ']') {
            if (line[at] == '"')
                values.push_back(json_string(line, at, bytes));
            else
                at++;
        }
    }
    return values;
}

struct pair_input {
    std::string pattern, subject, origin;
};

struct run_totals {
    size_t inputs = 0, matched = 0, stopped = 0;
    double slowest_ms = 0;
    std::string slowest;
};

// One pattern against one subject, on a fresh state and through the rewrite.
void run_one(const pair_input &in, run_totals &totals) {
    ytest::heap_guard before{"by " + in.origin};
    const auto start = std::chrono::steady_clock::now();
    yrex3_t *rex = yrex3_new();
    const bool matched = yrex3(rex, in.subject.c_str(), in.pattern.c_str()) != nullptr;
    const bool stopped = rex->_aborted;
    EXPECT_LE(rex->match_count, rex->match_capacity) << in.origin;
    for (int32_t i = 0; i < rex->match_count; i++)
        EXPECT_LE(strlen(rex->matches[i]), strlen(in.subject.c_str())) << in.origin;
    yrex3_compile(rex, in.pattern.c_str());
    (void)yrex3(rex, in.subject.c_str(), nullptr);
    yrex3_free(rex);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    before.check();
    EXPECT_LT(ms, per_input_bound_ms) << in.origin;
    totals.inputs++;
    totals.matched += matched;
    totals.stopped += stopped;
    if (ms > totals.slowest_ms) {
        totals.slowest_ms = ms;
        totals.slowest = in.origin;
    }
}

void report(const char *what, const run_totals &t) {
    printf("%s: %zu inputs, %zu matched, %zu stopped at the work bound, slowest %.1f ms (%s)\n", what, t.inputs,
           t.matched, t.stopped, t.slowest_ms, t.slowest.c_str());
}

std::vector<std::string> fixed_subjects() {
    std::vector<std::string> subjects = {"", "a", "abc", "The quick brown fox, 123 jumps!\n",
                                         "aaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
    const fs::path dir = corpus_dir() / "rebar-regexes";
    for (const char *name : {"haystack-cloud-flare-redos.txt", "haystack-sherlock.txt"})
        if (fs::exists(dir / name)) subjects.push_back(read_file(dir / name).substr(0, haystack_cut));
    return subjects;
}

std::vector<std::string> pattern_lists() {
    std::vector<std::string> patterns;
    const fs::path dir = corpus_dir();
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".patterns")
            for (auto &line : lines_of(read_file(entry.path()))) patterns.push_back(std::move(line));
    const fs::path rebar = dir / "rebar-regexes";
    if (fs::is_directory(rebar))
        for (const auto &entry : fs::directory_iterator(rebar)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() != ".txt" || name.rfind("haystack-", 0) == 0) continue;
            const std::string text = read_file(entry.path());
            patterns.push_back(text);  // the whole file as one (verbose) pattern
            for (auto &line : lines_of(text)) patterns.push_back(std::move(line));
        }
    return patterns;
}

TEST(yrex3_corpus, pattern_lists_against_fixed_subjects) {
    YTEST_SKIP_WITHOUT_CORPUS(corpus_dir());
    const std::vector<std::string> subjects = fixed_subjects();
    const std::vector<std::string> patterns = pattern_lists();
    ASSERT_FALSE(patterns.empty());
    run_totals totals;
    for (size_t p = 0; p < patterns.size(); p++)
        for (size_t s = 0; s < subjects.size(); s++)
            run_one({patterns[p], subjects[s],
                     "pattern " + std::to_string(p) + " subject " + std::to_string(s) + ": " +
                         patterns[p].substr(0, 80)},
                    totals);
    report("pattern lists", totals);
}

TEST(yrex3_corpus, records_with_their_own_subjects) {
    YTEST_SKIP_WITHOUT_CORPUS(corpus_dir());
    run_totals totals;
    for (const auto &entry : fs::directory_iterator(corpus_dir())) {
        if (entry.path().extension() != ".jsonl") continue;
        int number = 0;
        for (const std::string &line : lines_of(read_file(entry.path()))) {
            number++;
            const bool bytes = line.find("\"bytes\": true") != std::string::npos;
            std::vector<std::string> subjects = json_field(line, "subject", bytes);
            for (const std::string &file : json_field(line, "subject_file", false))
                if (file.rfind("upstream:", 0) != 0 && fs::exists(corpus_dir() / file))
                    subjects.push_back(read_file(corpus_dir() / file).substr(0, haystack_cut));
            for (const std::string &pattern : json_field(line, "pattern", bytes))
                for (const std::string &subject : subjects)
                    run_one({pattern, subject,
                             entry.path().filename().string() + ":" + std::to_string(number) + ": " +
                                 pattern.substr(0, 80)},
                            totals);
        }
    }
    EXPECT_GT(totals.inputs, 0u);
    report("records", totals);
}

}  // namespace
