#include "ylib/core/ymalloc.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ylib/core/ytempc.h"

std::atomic<int64_t> ymalloc_count{0};
std::atomic<int64_t> ymalloc_alloc_count{0};
std::atomic<int64_t> ymalloc_free_count{0};
std::atomic<uint64_t> ymalloc_total_bytes_allocated{0};
std::atomic<void *> _ymalloc_prev_realloc_obj{nullptr};
std::atomic<uint64_t> _ymalloc_prev_realloc_obj_size{0};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

constexpr const char *byte_units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
static_assert(sizeof byte_units / sizeof byte_units[0] == 9);

// The warnings go out unformatted and unbuffered: the allocator has just
// failed, so nothing here may allocate.
void warn(const char *text) {
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

}  // namespace

void *ymalloc(uint64_t size) {
    if (size == 0) size = 1;
    void *block;
    while ((block = malloc(size)) == nullptr) warn("Warning: malloc failed, trying again.\n");
    ymalloc_total_bytes_allocated.fetch_add(size, relaxed);
    ymalloc_count.fetch_add(1, relaxed);
    ymalloc_alloc_count.fetch_add(1, relaxed);
    return block;
}

void *ycalloc(uint64_t count, uint64_t size) {
    if (count == 0 || size == 0) count = size = 1;
    void *block;
    while ((block = calloc(count, size)) == nullptr) warn("Warning: calloc failed, trying again.\n");
    ymalloc_alloc_count.fetch_add(1, relaxed);
    ymalloc_total_bytes_allocated.fetch_add(count * size, relaxed);
    ymalloc_count.fetch_add(1, relaxed);
    return block;
}

void *yrealloc(void *block, uint64_t size) {
    if (block == nullptr) ymalloc_count.fetch_add(1, relaxed);
    ymalloc_alloc_count.fetch_add(1, relaxed);
    if (block == _ymalloc_prev_realloc_obj.load(relaxed)) {
        // Unsigned arithmetic: a shrink makes the total fall by the difference.
        ymalloc_total_bytes_allocated.fetch_add(size - _ymalloc_prev_realloc_obj_size.load(relaxed),
                                                relaxed);
    }
    _ymalloc_prev_realloc_obj_size.store(size, relaxed);
    // realloc(block, 0) may release the block; ask for one byte instead so the
    // retry loop never hands a released block back to the allocator.
    uint64_t request = size == 0 ? 1 : size;
    void *result;
    while ((result = realloc(block, request)) == nullptr) warn("Warning: realloc failed, trying again.\n");
    _ymalloc_prev_realloc_obj.store(result, relaxed);
    return result;
}

char *ystrdup(const char *text) {
    if (text == nullptr) return nullptr;
    size_t size = strlen(text) + 1;
    char *copy;
    while ((copy = static_cast<char *>(malloc(size))) == nullptr) warn("Warning: malloc failed, trying again.\n");
    ymalloc_count.fetch_add(1, relaxed);
    ymalloc_alloc_count.fetch_add(1, relaxed);
    ymalloc_total_bytes_allocated.fetch_add(size, relaxed);
    memcpy(copy, text, size);
    return copy;
}

void *yfree(void *block) {
    ymalloc_count.fetch_sub(1, relaxed);
    ymalloc_free_count.fetch_add(1, relaxed);
    free(block);
    return nullptr;
}

const char *ymalloc_lld_format(int64_t value) {
    char text[100];
    snprintf(text, sizeof text, "%'lld", static_cast<long long>(value));
    for (char *p = text; *p; p++)
        if (*p == ',') *p = '.';
    return ytempc(text);
}

const char *ymalloc_bytes_format(int unit, uint64_t bytes) {
    while (bytes > 1024) {
        bytes /= 1024;
        unit++;
    }
    constexpr int last = sizeof byte_units / sizeof byte_units[0] - 1;
    const char *name = byte_units[unit < 0 ? 0 : unit > last ? last : unit];
    const char *number = ymalloc_lld_format(static_cast<int64_t>(bytes));
    char text[200];
    snprintf(text, sizeof text, "%s %s", number, name);
    return ytempc(text);
}

const char *ymalloc_stats() {
    static char text[200];
    memset(text, 0, sizeof text);
    setlocale(LC_NUMERIC, "en_US.UTF-8");
    const char *in_use = ymalloc_lld_format(ymalloc_count.load(relaxed));
    const char *frees = ymalloc_lld_format(ymalloc_free_count.load(relaxed));
    const char *allocs = ymalloc_lld_format(ymalloc_alloc_count.load(relaxed));
    const char *bytes = ymalloc_bytes_format(0, ymalloc_total_bytes_allocated.load(relaxed));
    snprintf(text, sizeof text, "Memory usage: %s, %s (re)allocated, %s unqiue free'd, %s in use.", bytes,
             allocs, frees, in_use);
    setlocale(LC_NUMERIC, "");
    return text;
}
