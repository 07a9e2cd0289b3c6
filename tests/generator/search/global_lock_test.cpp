// The global lock's plain form: created once under concurrent first use,
// mutual exclusion, and the acquisition count raised once per acquisition.

#include "generator/search/global_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(global_lock, concurrent_first_use_creates_one_lock_that_excludes) {
    // Threads released together all take the lock for the first time; the
    // plain counter they raise under it ends exact, so they shared one mutex.
    ASSERT_EQ(global_m_lock.load(), nullptr) << "this test wants the first use";
    constexpr int threads = 8, rounds = 20000;
    std::atomic<int> ready{0};
    int64_t counted = 0;  // guarded by the global lock
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; t++) {
        pool.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < threads) {
            }
            for (int i = 0; i < rounds; i++) {
                global_lock_guard hold;
                counted = counted + 1;
            }
        });
    }
    for (auto &t : pool) t.join();
    EXPECT_EQ(counted, int64_t{threads} * rounds);
    EXPECT_NE(global_m_lock.load(), nullptr);
    EXPECT_EQ(global_m_lock_count.load(), int64_t{threads} * rounds);
}

TEST(global_lock, acquire_returns_the_count_it_raised_and_release_leaves_it) {
    int64_t before = global_m_lock_count.load();
    int64_t first = global_lock_acquire();
    EXPECT_EQ(first, before + 1);
    global_lock_release();
    EXPECT_EQ(global_m_lock_count.load(), first);
    pthread_mutex_t *lock = global_m_lock.load();
    {
        global_lock_guard hold;
        EXPECT_EQ(global_m_lock_count.load(), first + 1);
        // Held: another thread cannot take it.
        bool taken = true;
        std::thread([&] { taken = pthread_mutex_trylock(lock) == 0; }).join();
        EXPECT_FALSE(taken);
    }
    // Released by the guard: now it can, and the mutex is the same one.
    bool taken = false;
    std::thread([&] {
        taken = pthread_mutex_trylock(lock) == 0;
        if (taken) pthread_mutex_unlock(lock);
    }).join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(global_m_lock.load(), lock);
}

}  // namespace
