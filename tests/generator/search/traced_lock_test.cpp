// The traced lock hands one trace after taking the lock and one before
// releasing it, to the installed hook only.

#include "generator/search/traced_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> seen;

void record(const lock_trace &trace) {
    // The hook runs with the lock held; the count is the one it raised.
    seen.push_back(std::string(trace.taken ? "l:" : "u:") + trace.function + ":" + std::to_string(trace.site) +
                   " " + std::to_string(trace.count - global_m_lock_count.load()));
}

TEST(traced_lock, traces_go_to_the_hook_around_the_held_lock) {
    seen.clear();
    traced_lock_hook.store(record);
    int64_t before = global_m_lock_count.load();
    { traced_lock_guard lock("here", 7); }
    { traced_lock_guard lock("there", 8); }
    traced_lock_hook.store(nullptr);
    EXPECT_EQ(global_m_lock_count.load() - before, 2);
    EXPECT_EQ(seen, (std::vector<std::string>{"l:here:7 0", "u:here:7 0", "l:there:8 0", "u:there:8 0"}));
    { traced_lock_guard lock("silent", 9); }  // no hook: it only locks
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(global_m_lock_count.load() - before, 3);
}

}  // namespace
