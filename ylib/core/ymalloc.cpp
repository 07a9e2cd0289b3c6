#include "ylib/core/ymalloc.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

#include "ylib/core/ytempc.h"

ymalloc_counter ymalloc_count{0};
ymalloc_counter ymalloc_alloc_count{1};
ymalloc_counter ymalloc_free_count{2};
ymalloc_counter ymalloc_total_bytes_allocated{3};
std::atomic<void *> _ymalloc_prev_realloc_obj{nullptr};
std::atomic<uint64_t> _ymalloc_prev_realloc_obj_size{0};
constinit thread_local _ymalloc_shard *_ymalloc_own_shard = nullptr;
ymalloc_warning_gate ymalloc_warnings;

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr int counter_count = 4;

constexpr const char *byte_units[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
static_assert(sizeof byte_units / sizeof byte_units[0] == 9);

int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A failure of call, through the process's gate to standard error.
void warn(const char *call) { (void)ymalloc_warn_failure(ymalloc_warnings, STDERR_FILENO, call, monotonic_ns()); }

using shard = _ymalloc_shard;

// The shards of living threads, and what ended threads left behind.
std::mutex &shards_lock() {
    static std::mutex *lock = new std::mutex;  // never destroyed: threads may end late
    return *lock;
}
shard *shards = nullptr;
std::atomic<uint64_t> retired[counter_count];

thread_local bool own_shard_gone = false;

void unlink_shard(shard *s) {
    if (s->prev)
        s->prev->next = s->next;
    else
        shards = s->next;
    if (s->next) s->next->prev = s->prev;
}

// Folds the shard into the totals when its thread ends.
struct shard_owner {
    ~shard_owner() {
        shard *s = _ymalloc_own_shard;
        if (s == nullptr) return;
        std::lock_guard guard(shards_lock());
        for (int i = 0; i < counter_count; i++) retired[i].fetch_add(s->value[i].load(relaxed), relaxed);
        unlink_shard(s);
        _ymalloc_own_shard = nullptr;
        own_shard_gone = true;
        free(s);
    }
};

[[gnu::noinline]] shard *register_shard() {
    if (own_shard_gone) return nullptr;  // the thread is ending: count in the totals directly
    shard *s;
    while ((s = static_cast<shard *>(calloc(1, sizeof(shard)))) == nullptr) {
    }
    {
        std::lock_guard guard(shards_lock());
        s->next = shards;
        if (shards) shards->prev = s;
        shards = s;
    }
    _ymalloc_own_shard = s;
    static thread_local shard_owner owner;
    (void)owner;
    return s;
}

inline void tally(uint64_t in_use, uint64_t allocs, uint64_t frees, uint64_t bytes) {
    _ymalloc_tally(in_use, allocs, frees, bytes);
}

inline void tally(int index, uint64_t delta) {
    uint64_t deltas[counter_count] = {0, 0, 0, 0};
    deltas[index] = delta;
    tally(deltas[0], deltas[1], deltas[2], deltas[3]);
}

}  // namespace

// The thread's first count registers its shard; a thread that is ending
// counts straight into the totals.
void _ymalloc_tally_slow(uint64_t in_use, uint64_t allocs, uint64_t frees, uint64_t bytes) {
    const uint64_t deltas[counter_count] = {in_use, allocs, frees, bytes};
    shard *s = register_shard();
    for (int i = 0; i < counter_count; i++) {
        if (s == nullptr)
            retired[i].fetch_add(deltas[i], relaxed);
        else
            s->value[i].store(s->value[i].load(relaxed) + deltas[i], relaxed);
    }
}

void *_ymalloc_retry(uint64_t size) {
    void *block;
    do warn("malloc");
    while ((block = malloc(size)) == nullptr);
    return block;
}

// The warning goes out unformatted and unbuffered, in one write: the
// allocator has just failed, so nothing here may allocate.
bool ymalloc_warn_failure(ymalloc_warning_gate &gate, int fd, const char *call, int64_t now_ns) {
    int64_t next = gate.next_ns.load(relaxed);
    if (now_ns < next || !gate.next_ns.compare_exchange_strong(next, now_ns + ymalloc_warning_interval_ns, relaxed)) {
        gate.pending.fetch_add(1, relaxed);
        gate.suppressed.fetch_add(1, relaxed);
        return false;
    }
    uint64_t unshown = gate.pending.exchange(0, relaxed);
    char text[160];
    size_t length = 0;
    auto add = [&text, &length](const char *part) {
        size_t n = strlen(part);
        if (n > sizeof text - 1 - length) n = sizeof text - 1 - length;
        memcpy(text + length, part, n);
        length += n;
    };
    add("Warning: ");
    add(call);
    add(" failed, trying again");
    if (unshown > 0) {
        bool one = unshown == 1;
        char digits[24];
        char *p = digits + sizeof digits - 1;
        *p = '\0';
        do *--p = static_cast<char>('0' + unshown % 10);
        while ((unshown /= 10) != 0);
        add(" (");
        add(p);
        add(one ? " failure since the last warning not shown)" : " failures since the last warning not shown)");
    }
    add(".\n");
    ssize_t ignored = write(fd, text, length);
    (void)ignored;
    return true;
}

namespace {

uint64_t sum(int index) {
    std::lock_guard guard(shards_lock());
    uint64_t total = retired[index].load(relaxed);
    for (shard *s = shards; s != nullptr; s = s->next) total += s->value[index].load(relaxed);
    return total;
}

}  // namespace

int64_t ymalloc_counter::load() const { return static_cast<int64_t>(sum(index)); }

void ymalloc_counter::store(int64_t value) {
    std::lock_guard guard(shards_lock());
    uint64_t others = 0;
    for (shard *s = shards; s != nullptr; s = s->next) others += s->value[index].load(relaxed);
    retired[index].store(static_cast<uint64_t>(value) - others, relaxed);
}

void ymalloc_counter::add(int64_t delta) { tally(index, static_cast<uint64_t>(delta)); }


void *ycalloc(uint64_t count, uint64_t size) {
    if (count == 0 || size == 0) count = size = 1;
    void *block;
    while ((block = calloc(count, size)) == nullptr) warn("calloc");
    tally(1, 1, 0, count * size);
    return block;
}

void *ytry_calloc(uint64_t count, uint64_t size) {
    if (count == 0 || size == 0) count = size = 1;
    if (count > SIZE_MAX / size) return nullptr;
    void *block = calloc(count, size);
    if (block != nullptr) tally(1, 1, 0, count * size);
    return block;
}

void *yrealloc(void *block, uint64_t size) {
    // Bytes count only for the block the previous resize returned (a null
    // block too while no resize has happened); unsigned arithmetic makes a
    // shrink lower the total by the difference.
    uint64_t growth = 0;
    if (block == _ymalloc_prev_realloc_obj.load(relaxed))
        growth = size - _ymalloc_prev_realloc_obj_size.load(relaxed);
    tally(block == nullptr ? 1 : 0, 1, 0, growth);
    _ymalloc_prev_realloc_obj_size.store(size, relaxed);
    // realloc(block, 0) may release the block; ask for one byte instead so the
    // retry loop never hands a released block back to the allocator.
    uint64_t request = size == 0 ? 1 : size;
    void *result;
    while ((result = realloc(block, request)) == nullptr) warn("realloc");
    _ymalloc_prev_realloc_obj.store(result, relaxed);
    return result;
}

char *ystrdup(const char *text) {
    if (text == nullptr) return nullptr;
    size_t size = strlen(text) + 1;
    char *copy;
    while ((copy = static_cast<char *>(malloc(size))) == nullptr) warn("malloc");
    tally(1, 1, 0, size);
    memcpy(copy, text, size);
    return copy;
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
    const char *in_use = ymalloc_lld_format(ymalloc_count.load());
    const char *frees = ymalloc_lld_format(ymalloc_free_count.load());
    const char *allocs = ymalloc_lld_format(ymalloc_alloc_count.load());
    const char *bytes = ymalloc_bytes_format(0, static_cast<uint64_t>(ymalloc_total_bytes_allocated.load()));
    snprintf(text, sizeof text, "Memory usage: %s, %s (re)allocated, %s unqiue free'd, %s in use.", bytes, allocs,
             frees, in_use);
    setlocale(LC_NUMERIC, "");
    return text;
}
