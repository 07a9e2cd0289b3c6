// libFuzzer target for the document parser and serializer. For every input:
// jdoc_validate agrees with jdoc_loads, a failed parse leaves the cursor in
// place, nothing leaks from the tracked heap, and an accepted tree comes back
// byte for byte from dump -> parse -> dump (and through jdoc_duplicate),
// except where the serializer's rules write a text the parser reads
// differently (see jdoc_test_round_trip_stable).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/ylib/json/jdoc_stability.h"
#include "ylib/core/ymalloc.h"
#include "ylib/json/jdoc.h"

namespace {

void check(bool condition) {
    if (!condition) abort();
}

void check_round_trip(const jdoc_t *node, const char *dumped) {
    const char *cursor = dumped;
    jdoc_t *back = jdoc_loads(&cursor);
    check(back != nullptr);
    check(*cursor == '\0');
    char *second = jdoc_dumps(back);
    check(strcmp(second, dumped) == 0);
    yfree(second);
    jdoc_free(back);

    jdoc_t *copy = jdoc_duplicate(node);
    check(copy != nullptr);
    char *third = jdoc_dumps(copy);
    check(strcmp(third, dumped) == 0);
    yfree(third);
    jdoc_free(copy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const int64_t in_use = ymalloc_count.load();

    const int32_t consumed = jdoc_validate(text.c_str());
    const char *cursor = text.c_str();
    jdoc_t *node = jdoc_loads(&cursor);
    check((node != nullptr) == (consumed > 0));
    if (!node) {
        check(cursor == text.c_str());
    } else {
        check(cursor - text.c_str() == consumed);
        char *dumped = jdoc_dumps(node);
        check(dumped != nullptr);
        if (jdoc_test_round_trip_stable(node)) check_round_trip(node, dumped);
        yfree(dumped);
        jdoc_free(node);
    }
    check(ymalloc_count.load() == in_use);
    return 0;
}
