// Pattern and subject from one input: the bytes before the first zero byte
// are the pattern, the rest the subject, each cut to 64 bytes. The trace is
// off and every search is bounded by a step limit (Y4_FUZZ_NO_LIMIT in the
// environment lifts it, to hunt for slow inputs with -timeout).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ylib/core/ymalloc.h"
#include "ylib/match/y4.h"

namespace {

constexpr size_t longest = 64;

void check_state(const y4_t *s, const std::string &subject) {
    if (s->gave_up && s->valid) __builtin_trap();  // a search that gave up reports no match
    if (s->reentered || s->deferred || s->defer_ok || s->occurrences != nullptr) __builtin_trap();
    if (!s->valid) return;
    if (s->match_start < 0 || s->match_end < s->match_start || static_cast<size_t>(s->match_end) > subject.size() ||
        s->match_length != s->match_end - s->match_start)
        __builtin_trap();
    if (s->match == nullptr ||
        subject.compare(static_cast<size_t>(s->match_start), static_cast<size_t>(s->match_length), s->match) != 0)
        __builtin_trap();
    for (int i = 0; i < s->match_count; i++)
        if (s->matches[i] == nullptr || strlen(s->matches[i]) > subject.size()) __builtin_trap();
    char *copy = y4_get_match(s);
    if (strcmp(copy, s->match) != 0) __builtin_trap();
    yfree(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool ready = [] {
        y4_disable_debug();
        _y4_step_limit.store(getenv("Y4_FUZZ_NO_LIMIT") != nullptr ? 0 : 200000);
        return true;
    }();
    (void)ready;
    const char *bytes = reinterpret_cast<const char *>(data);
    const void *zero = memchr(bytes, 0, size);
    size_t split = zero != nullptr ? static_cast<size_t>(static_cast<const char *>(zero) - bytes) : size;
    std::string pattern(bytes, split < longest ? split : longest);
    std::string subject;
    if (split < size) {
        const char *rest = bytes + split + 1;
        size_t left = size - split - 1;
        subject.assign(rest, strnlen(rest, left < longest ? left : longest));
    }

    // Search, then search on while it matches: that loop must end.
    y4_t *s = y4(subject.c_str(), pattern.c_str());
    check_state(s, subject);
    for (size_t calls = 0; s->valid; calls++) {
        if (calls > subject.size() + 2) __builtin_trap();
        int32_t previous_end = s->match_end;
        y4_next(s, nullptr);
        check_state(s, subject);
        if (s->valid && s->match_start < previous_end) __builtin_trap();
    }
    y4_free(s);

    // The subject quoted as a pattern, searched in the pattern.
    char *escaped = y4_escape(subject.c_str());
    if (strlen(escaped) != 2 * subject.size() + 4 && strlen(escaped) < subject.size() + 4) __builtin_trap();
    (void)y4_match(pattern.c_str(), escaped);
    yfree(escaped);
    return 0;
}
