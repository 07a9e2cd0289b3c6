// libFuzzer target for the document parser and serializer. For every input:
// jdoc_validate agrees with jdoc_loads, a failed parse leaves the cursor in
// place, nothing leaks from the tracked heap, and an accepted tree comes back
// byte for byte from dump -> parse -> dump (and through jdoc_duplicate),
// except where the serializer's rules write a text the parser reads
// differently (see jdoc_test_round_trip_stable). The accepted tree is then
// changed through the member operations and written once more.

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

// Changes an accepted container through the member operations, steered by
// the input's own bytes: the keys, payloads and nodes handed in are taken
// from the tree itself, so the setters meet aliased texts, members of every
// kind and arrays that already stand in the tree.
void mutate(jdoc_t *root, const uint8_t *data, size_t size) {
    if (root->type != jdoc_kind_object && root->type != jdoc_kind_array) return;
    const size_t steps = size < 12 ? size : 12;
    bool root_copied = false;  // once: every copy of the root doubles the text
    for (size_t step = 0; step < steps; step++) {
        const uint8_t byte = data[size - 1 - step];
        jdoc_t *member = root->count ? root->children[byte % root->count] : nullptr;
        const char *key = member && member->key ? member->key : "k";
        switch (byte % 11) {
        case 0:
            jdoc_set_string(root, key, member && member->type == jdoc_kind_string ? member->string : "v");
            break;
        case 1: jdoc_set_integer(root, key, byte); break;
        case 2: jdoc_set_number(root, key, byte / 8.0); break;
        case 3: jdoc_set_boolean(root, key, byte & 1); break;
        case 4: jdoc_set_null(root, key); break;
        case 5: {
            jdoc_t *array = jdoc_new(jdoc_kind_array);
            jdoc_push(array, jdoc_new_integer(byte));
            jdoc_set_array(root, key, array);
            break;
        }
        case 6: {
            // An array of the tree set again, under its own key or another.
            jdoc_t *array = jdoc_get_array(root, key);
            if (!array || array->type != jdoc_kind_array) array = member;
            if (!array || array->type != jdoc_kind_array) break;
            const jdoc_t *other = root->children[(byte / 11 + step) % root->count];
            jdoc_set_array(root, other->key && byte & 1 ? other->key : key, array);
            break;
        }
        case 7: jdoc_set_object(root, key, member); break;
        case 8:
            if (!root_copied) jdoc_set_object(root, key, root);
            root_copied = true;
            break;
        case 9:
            if (member) jdoc_push(root, jdoc_duplicate(member));
            break;
        default: {
            jdoc_t *found = jdoc_get_object(root, key);
            check(!found || (found->key && strcmp(found->key, key) == 0));
            (void)jdoc_get_string(root, key);
            (void)jdoc_get_integer(root, key);
            (void)jdoc_get_number(root, key);
            (void)jdoc_get_boolean(root, key);
            (void)jdoc_get_array(root, key);
            break;
        }
        }
    }
    char *dumped = jdoc_dumps(root);
    check(dumped != nullptr);
    yfree(dumped);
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
        mutate(node, data, size);
        jdoc_free(node);
    }
    check(ymalloc_count.load() == in_use);
    return 0;
}
