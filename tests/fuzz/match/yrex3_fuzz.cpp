// Fuzzes yrex3 over (pattern, subject) pairs: the input is the pattern, a zero
// byte, then the subject (without a zero byte the input serves as both). Each
// pair runs on a fresh state, on a reused state and through yrex3_compile.
// Any fault, sanitizer report, capture out of shape or leaked block stops the
// run; the matcher's own work bound keeps every input short in time (its
// budget grows with pattern length times subject length: inputs of up to 256
// bytes, the options' limit, keep a runaway search near a second even in
// this instrumented build).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ylib/core/ymalloc.h"
#include "ylib/match/yrex3.h"

namespace {

void check_captures(const yrex3_t *rex, size_t subject_length) {
    if (rex->match_count < 0 || rex->match_count > rex->match_capacity) abort();
    for (int32_t i = 0; i < rex->match_count; i++)
        if (rex->matches[i] == nullptr || strlen(rex->matches[i]) > subject_length) abort();
}

}  // namespace

// The matcher's one diagnostic line goes to standard output; libFuzzer
// reports on standard error, so standard output is dropped.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *zero = memchr(bytes, 0, size);
    std::string pattern, subject;
    if (zero != nullptr) {
        size_t cut = static_cast<const char *>(zero) - bytes;
        pattern.assign(bytes, cut);
        subject.assign(bytes + cut + 1, size - cut - 1);
        subject = subject.c_str();  // up to a second zero byte
    } else {
        pattern.assign(bytes, size);
        subject = pattern;
    }
    const int64_t before = ymalloc_count.load();

    yrex3_t *made = yrex3(nullptr, subject.c_str(), pattern.c_str());
    if (made != nullptr) {
        check_captures(made, subject.size());
        yrex3_free(made);
    }

    yrex3_t *rex = yrex3_new();
    (void)yrex3(rex, "xyz", "(x)(y)");  // leave captures and flags behind
    const bool again = yrex3(rex, subject.c_str(), pattern.c_str()) != nullptr;
    check_captures(rex, subject.size());
    if ((made != nullptr) != again) abort();  // a reused state answers the same
    yrex3_compile(rex, pattern.c_str());
    (void)yrex3(rex, subject.c_str(), nullptr);
    check_captures(rex, subject.size());
    yrex3_free(rex);

    if (ymalloc_count.load() != before) abort();
    return 0;
}
