#pragma once
// A scope that must give back every tracked block it takes: the guard reads
// ymalloc_count when it is made; check() fails the current test unless the
// count is the same again, and a guard that goes unchecked checks as it
// goes. Other threads' blocks count too, so use it where no other thread
// allocates meanwhile. Not copyable; one guard per scope.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "ylib/core/ymalloc.h"

namespace ytest {

struct heap_guard {
    int64_t in_use = ymalloc_count.load();
    std::string what;      // named in the failure; may be ""
    bool checked = false;  // check() has run: the destructor leaves it at that

    heap_guard() = default;
    explicit heap_guard(std::string label) : what(std::move(label)) {}
    heap_guard(const heap_guard &) = delete;
    heap_guard &operator=(const heap_guard &) = delete;
    ~heap_guard() {
        if (!checked) check();
    }

    // Counts from now on (for a fixture's SetUp).
    void reset() {
        in_use = ymalloc_count.load();
        checked = false;
    }

    // Tracked blocks taken since the guard was made and not given back.
    [[nodiscard]] int64_t leaked() const { return ymalloc_count.load() - in_use; }
    void check() {
        checked = true;
        EXPECT_EQ(ymalloc_count.load(), in_use) << "tracked blocks leaked " << what;
    }
};

}  // namespace ytest
