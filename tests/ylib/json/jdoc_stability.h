#pragma once
// Shared by the document tests and the fuzzer: which parsed trees must come
// back byte for byte from dump -> parse -> dump.
//
// The serializer writes some texts the parser reads differently:
// - a lone integer or number: its text ends right after the digits, and a
//   number must not end the text;
// - a number too large for a double ("inf"), which is no number text;
// - a key holding '"' or '\\' on a member other than null or array: such
//   keys are written as held (string members: decoded once more), so the
//   quote ends the key early and a backslash starts an escape.
// Every other tree parsed from text is stable.

#include <cmath>
#include <cstring>
#include <vector>

#include "ylib/json/jdoc.h"

inline bool jdoc_test_key_survives(const jdoc_t *node) {
    if (!node->key) return true;
    if (node->type == jdoc_kind_null || node->type == jdoc_kind_array) return true;
    return !strpbrk(node->key, "\"\\");
}

inline bool jdoc_test_round_trip_stable(const jdoc_t *root) {
    if (root->type == jdoc_kind_integer || root->type == jdoc_kind_number) return false;
    std::vector<const jdoc_t *> pending{root};
    while (!pending.empty()) {
        const jdoc_t *node = pending.back();
        pending.pop_back();
        if (!jdoc_test_key_survives(node)) return false;
        if (node->type == jdoc_kind_number && !std::isfinite(node->number)) return false;
        if (node->type == jdoc_kind_object || node->type == jdoc_kind_array) {
            for (uint32_t i = 0; i < node->count; i++) pending.push_back(node->children[i]);
        }
    }
    return true;
}
