#include "ylib/core/ymalloc.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

struct counters {
    int64_t in_use, allocs, frees;
    uint64_t bytes;
};

// The four counters are loaded one after another, not as one atomic unit. The snapshot is
// consistent only while no other thread allocates, which is why the threaded test joins before it
// reads.
counters read_counters() {
    return {ymalloc_count.load(), ymalloc_alloc_count.load(), ymalloc_free_count.load(),
            static_cast<uint64_t>(ymalloc_total_bytes_allocated.load())};
}

// The byte difference is unsigned and wraps when the total went down. A caller that expects a drop
// casts it back to int64_t.
counters delta(const counters &before) {
    counters now = read_counters();
    return {now.in_use - before.in_use, now.allocs - before.allocs, now.frees - before.frees,
            now.bytes - before.bytes};
}

// Each test starts from a realloc memo as a fresh process has it.
class ymalloc_fixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without this reset, a pointer left by an earlier test would make the first
        // yrealloc(nullptr, n) of the next test add no bytes.
        _ymalloc_prev_realloc_obj = nullptr;
        _ymalloc_prev_realloc_obj_size = 0;
    }
};

TEST_F(ymalloc_fixture, wrappers_count_objects_calls_and_bytes) {
    counters before = read_counters();
    void *a = ymalloc(100);
    void *b = ycalloc(3, 7);
    char *c = ystrdup("hello");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(c, "hello");
    for (int i = 0; i < 21; i++) EXPECT_EQ(static_cast<unsigned char *>(b)[i], 0);
    counters d = delta(before);
    EXPECT_EQ(d.in_use, 3);
    EXPECT_EQ(d.allocs, 3);
    EXPECT_EQ(d.frees, 0);
    // ymalloc adds 100, ycalloc 3 * 7 = 21, and ystrdup the five letters plus the terminator.
    EXPECT_EQ(d.bytes, 100u + 21u + 6u);
    EXPECT_EQ(yfree(a), nullptr);
    yfree(b);
    yfree(c);
    d = delta(before);
    EXPECT_EQ(d.in_use, 0);
    EXPECT_EQ(d.frees, 3);
}

TEST_F(ymalloc_fixture, strdup_of_null_and_empty) {
    counters before = read_counters();
    EXPECT_EQ(ystrdup(nullptr), nullptr);
    counters d = delta(before);
    EXPECT_EQ(d.in_use, 0);
    EXPECT_EQ(d.allocs, 0);
    EXPECT_EQ(d.frees, 0);
    EXPECT_EQ(d.bytes, 0u);
    char *empty = ystrdup("");
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(delta(before).bytes, 1u);
    yfree(empty);
}

TEST_F(ymalloc_fixture, free_of_null_is_counted) {
    counters before = read_counters();
    EXPECT_EQ(yfree(nullptr), nullptr);
    counters d = delta(before);
    // The null call lowers the in-use count although no block existed, so the balance goes below
    // where it started.
    EXPECT_EQ(d.in_use, -1);
    EXPECT_EQ(d.frees, 1);
    ymalloc_count++;  // keep the process-wide balance for later tests
}

TEST_F(ymalloc_fixture, realloc_memo_rule) {
    counters before = read_counters();
    // The first resize of a process: a null block equals the null memo.
    void *first = yrealloc(nullptr, 10);
    // Block and memo are both null and the remembered size is 0, so the resize adds 10 - 0 bytes.
    EXPECT_EQ(delta(before).bytes, 10u);
    // Once the memo holds a pointer, a new null block adds no bytes but is an object.
    before = read_counters();
    void *second = yrealloc(nullptr, 10);
    counters d = delta(before);
    // The memo now holds first, which differs from null, so there is no known old size to subtract
    // and the byte total stays put.
    EXPECT_EQ(d.bytes, 0u);
    EXPECT_EQ(d.in_use, 1);
    EXPECT_EQ(d.allocs, 1);
    yfree(first);
    yfree(second);
}

TEST_F(ymalloc_fixture, growing_one_block_adds_its_final_size) {
    counters before = read_counters();
    void *block = nullptr;
    for (uint64_t size : {8, 16, 32, 64}) block = yrealloc(block, size);
    // Each call passes the block the memo holds, so only the growth is added: 8 + 8 + 16 + 32 =
    // 64. Every call counts as an allocation, but just the first one, with a null block, adds an
    // object in use.
    EXPECT_EQ(delta(before).bytes, 64u);
    EXPECT_EQ(delta(before).allocs, 4);
    EXPECT_EQ(delta(before).in_use, 1);
    // Shrinking the block the last resize returned lowers the total.
    before = read_counters();
    block = yrealloc(block, 40);
    EXPECT_EQ(static_cast<int64_t>(delta(before).bytes), -24);
    yfree(block);
}

TEST_F(ymalloc_fixture, resizing_a_malloc_block_adds_nothing_until_its_second_resize) {
    void *block = ymalloc(16);
    void *other = yrealloc(nullptr, 1);  // the memo now holds another block
    counters before = read_counters();
    block = yrealloc(block, 100);
    // The memo belongs to other, so the old size of 16 is not known here and the 100 bytes are not
    // added.
    EXPECT_EQ(delta(before).bytes, 0u);
    block = yrealloc(block, 150);
    // The previous resize stored this block with size 100, so this one adds 150 - 100.
    EXPECT_EQ(delta(before).bytes, 50u);
    yfree(block);
    yfree(other);
}

TEST_F(ymalloc_fixture, zero_byte_requests_give_live_blocks) {
    void *a = ymalloc(0);
    void *b = ycalloc(0, 8);
    void *c = yrealloc(ymalloc(32), 0);  // resized to zero: still a block of its own
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(a, b);
    yfree(a);
    yfree(b);
    yfree(c);
}

TEST_F(ymalloc_fixture, counts_survive_the_threads_that_made_them) {
    counters before = read_counters();
    std::vector<void *> blocks(8 * 1000);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&blocks, t] {
            // Thread t writes just the slots from t * 1000 to t * 1000 + 999. The ranges do not
            // overlap and the vector never grows, so no lock is needed.
            for (int i = 0; i < 1000; i++) blocks[t * 1000 + i] = ymalloc(10);
        });
    }
    for (auto &thread : threads) thread.join();
    counters d = delta(before);
    EXPECT_EQ(d.in_use, 8000);
    EXPECT_EQ(d.allocs, 8000);
    EXPECT_EQ(d.bytes, 80000u);
    for (void *block : blocks) yfree(block);
    EXPECT_EQ(delta(before).in_use, 0);
    EXPECT_EQ(delta(before).frees, 8000);
}

// A count moves to the next unit only when it is above 1024, and the division drops the remainder.
// So 1024 stays in bytes, 1025 becomes 1 KB, and 1049600 bytes are 1025 KB and become 1 MB. The
// unit argument tells which unit the count is already in: 2048 with unit 1 is 2048 KB, hence 2 MB.
TEST(ymalloc_format, scaled_byte_counts) {
    struct byte_case {
        int unit;
        uint64_t bytes;
        const char *want;
    };
    // clang-format off
    constexpr byte_case cases[] = {
        {0, 0, "0 B"},        {0, 1024, "1024 B"},          {0, 1025, "1 KB"},
        {0, 1048576, "1024 KB"}, {0, 1049600, "1 MB"},      {1, 2048, "2 MB"},
        {0, UINT64_MAX, "15 EB"},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_STREQ(ymalloc_bytes_format(c.unit, c.bytes), c.want);
    }
}

bool grouping_locale_available() {
    // In the child process the answer is fixed to false, and the caller then asserts that the
    // locale really cannot be loaded.
    if (getenv("YTEST_EXPECT_NO_LOCALE") != nullptr) return false;
    bool ok = setlocale(LC_NUMERIC, "en_US.UTF-8") != nullptr;
    setlocale(LC_NUMERIC, "C");
    return ok;
}

// Runs under both conditions: see ungrouped_without_the_locale below.
TEST(ymalloc_format, grouped_numbers_and_stats_line) {
    bool grouped = grouping_locale_available();
    if (getenv("YTEST_EXPECT_NO_LOCALE") != nullptr) {
        ASSERT_EQ(setlocale(LC_NUMERIC, "en_US.UTF-8"), nullptr);
    }
    setlocale(LC_NUMERIC, "en_US.UTF-8");
    // The expected separator is a dot, although en_US itself groups with commas. The locale
    // decides whether digits are grouped, not which character is used.
    EXPECT_STREQ(ymalloc_lld_format(1234567), grouped ? "1.234.567" : "1234567");
    EXPECT_STREQ(ymalloc_lld_format(-1234), grouped ? "-1.234" : "-1234");
    setlocale(LC_NUMERIC, "C");
    EXPECT_STREQ(ymalloc_lld_format(1234567), "1234567");

    // ymalloc_stats reads the global counters, so known values are stored in them for the
    // comparison. The checks from here on are EXPECT, not ASSERT, so a failure still reaches the
    // lines that restore the saved values.
    counters saved = read_counters();
    ymalloc_count = 0;
    ymalloc_alloc_count = 0;
    ymalloc_free_count = 0;
    ymalloc_total_bytes_allocated = 0;
    EXPECT_STREQ(ymalloc_stats(), "Memory usage: 0 B, 0 (re)allocated, 0 unqiue free'd, 0 in use.");
    ymalloc_count = 3;
    ymalloc_alloc_count = 2048;
    ymalloc_free_count = 2045;
    ymalloc_total_bytes_allocated = 1000000;
    // 1000000 / 1024 is 976.56, shown as 976 because the fraction is dropped.
    EXPECT_STREQ(ymalloc_stats(), grouped
                                      ? "Memory usage: 976 KB, 2.048 (re)allocated, 2.045 unqiue free'd, 3 in use."
                                      : "Memory usage: 976 KB, 2048 (re)allocated, 2045 unqiue free'd, 3 in use.");
    ymalloc_count = saved.in_use;
    ymalloc_alloc_count = saved.allocs;
    ymalloc_free_count = saved.frees;
    ymalloc_total_bytes_allocated = static_cast<int64_t>(saved.bytes);
}

// The same test in a child process that cannot load en_US.UTF-8.
TEST(ymalloc_format, ungrouped_without_the_locale) {
    // The filter must name the other test alone. If it also matched this one, each child would
    // start another child.
    std::string filter = "--gtest_filter=ymalloc_format.grouped_numbers_and_stats_line";
    char *argv[] = {const_cast<char *>("/proc/self/exe"), filter.data(), nullptr};
    std::string locpath = "LOCPATH=/nonexistent-locales";
    std::string expect = "YTEST_EXPECT_NO_LOCALE=1";
    // This replaces the whole environment, so no locale setting of the parent reaches the child.
    char *envp[] = {locpath.data(), expect.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status has a meaning only after a normal exit, so a child killed by a signal has to
    // fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What a pipe holds so far (its write end already closed or not).
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// At most one warning a second, on the gate's own clock; the failures in
// between are counted and the next warning says how many.
TEST(ymalloc_warnings, at_most_one_a_second_with_the_unshown_counted) {
    struct failure_case {
        int64_t at_ns;
        const char *call;
        const char *want;  // written; null: counted instead
    };
    constexpr int64_t s = 1000000000;
    constexpr int64_t t = 5 * s;  // any start
    const failure_case cases[] = {
        {t, "calloc", "Warning: calloc failed, trying again.\n"},
        {t, "calloc", nullptr},
        {t + s / 2, "malloc", nullptr},
        {t + s - 1, "calloc", nullptr},
        {t + s, "calloc", "Warning: calloc failed, trying again (3 failures since the last warning not shown).\n"},
        {t + 3 * s, "realloc", "Warning: realloc failed, trying again.\n"},
        {t + 3 * s + 1, "realloc", nullptr},
        {t + 5 * s, "malloc", "Warning: malloc failed, trying again (1 failure since the last warning not shown).\n"},
    };
    ymalloc_warning_gate gate;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.at_ns - t << " ns");
        EXPECT_EQ(ymalloc_warn_failure(gate, pipe_fds[1], c.call, c.at_ns), c.want != nullptr);
        EXPECT_EQ(drain(pipe_fds[0]), c.want != nullptr ? c.want : "");
    }
    EXPECT_EQ(gate.suppressed.load(), 4u);
    EXPECT_EQ(gate.pending.load(), 0u);
    // Many threads failing at once: one warning, every other failure counted.
    ymalloc_warning_gate crowd;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&crowd, &pipe_fds] {
            for (int k = 0; k < 1000; k++) (void)ymalloc_warn_failure(crowd, pipe_fds[1], "malloc", 42);
        });
    for (auto &thread : threads) thread.join();
    EXPECT_EQ(drain(pipe_fds[0]), "Warning: malloc failed, trying again.\n");
    EXPECT_EQ(crowd.suppressed.load(), 7999u);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
}

// ytry_calloc gives null instead of retrying, and counts only what it gives.
TEST_F(ymalloc_fixture, try_calloc_fails_without_retrying) {
    counters before = read_counters();
    EXPECT_EQ(ytry_calloc(uint64_t{1} << 40, uint64_t{1} << 40), nullptr);  // the product overflows
    EXPECT_EQ(ytry_calloc(UINT64_MAX, 2), nullptr);
    counters d = delta(before);
    EXPECT_EQ(d.allocs, 0);
    EXPECT_EQ(d.in_use, 0);
    EXPECT_EQ(d.bytes, 0u);
    auto *block = static_cast<unsigned char *>(ytry_calloc(4, 8));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 32; i++) EXPECT_EQ(block[i], 0);
    void *one = ytry_calloc(0, 8);
    ASSERT_NE(one, nullptr);
    d = delta(before);
    EXPECT_EQ(d.allocs, 2);
    EXPECT_EQ(d.in_use, 2);
    EXPECT_EQ(d.bytes, 33u);
    yfree(block);
    yfree(one);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

// The retrying allocator under a request that fails every time (a child
// whose address space is bounded): it keeps retrying, but its standard
// error gets one warning a second, not one per failure. The child is ended
// once its second warning has come (or after a minute: a hang).
TEST(ymalloc_warnings, a_request_that_always_fails_warns_once_a_second) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' allocators end the process on a failed request";
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        rlimit limit{uint64_t{1} << 32, uint64_t{1} << 32};
        setrlimit(RLIMIT_AS, &limit);
        void *never = ycalloc(1, uint64_t{1} << 33);
        _exit(never == nullptr ? 3 : 4);
    }
    close(pipe_fds[1]);
    std::string text;
    int64_t deadline = static_cast<int64_t>(time(nullptr)) + 60;
    while (std::count(text.begin(), text.end(), '\n') < 2 && time(nullptr) < deadline) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_fds[0]);
    ASSERT_GE(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_EQ(text.rfind("Warning: calloc failed, trying again.\nWarning: calloc failed, trying again (", 0), 0u)
        << text;
    EXPECT_NE(text.find(" failures since the last warning not shown).\n"), std::string::npos) << text;
    EXPECT_TRUE(WIFSIGNALED(status));  // still retrying when ended
}

}  // namespace
