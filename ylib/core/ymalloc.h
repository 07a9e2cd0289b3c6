#pragma once
// Tracked allocation: thin wrappers around the standard allocator that never
// return null (a failed request is retried at once, for ever, with a warning
// on standard error: at most one a second, which counts the failures not
// shown since the one before), ytry_calloc, which returns null instead (for
// a block so large that the machine may not have it), and four
// process-wide counters of allocation traffic. The counters are relaxed atomics read only for statistics; the
// wrappers put no header in front of a block and take no lock, except on a
// thread's first tracked call, which registers the thread's counter shard.
//
// Blocks from ymalloc, ycalloc, yrealloc and ystrdup are released with yfree.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// A process-wide counter of allocation traffic. Each thread adds to a shard
// of its own (a relaxed load and store: no locked instruction, no shared
// cache line on the allocation path); a read sums the shards under the lock
// that guards the list of shards, and a thread's shard is folded into the
// total when the thread ends. Values are momentary and carry no ordering with
// other memory. The record itself holds only the counter's index; add and
// the increments change the process-wide count, not the record.
struct ymalloc_counter {
    int index;
    [[nodiscard]] int64_t load() const;          // takes the shards' lock: not for hot paths
    void store(int64_t value);                   // for tests and resets: sets the sum to value
    operator int64_t() const { return load(); }  // a load: takes the shards' lock
    ymalloc_counter &operator=(int64_t value) {
        store(value);
        return *this;
    }
    void add(int64_t delta);  // the calling thread's shard; no lock after its first count
    ymalloc_counter &operator++() {
        add(1);
        return *this;
    }
    ymalloc_counter &operator--() {
        add(-1);
        return *this;
    }
    void operator++(int) { add(1); }
    void operator--(int) { add(-1); }
};

extern ymalloc_counter ymalloc_count;                         // objects in use
extern ymalloc_counter ymalloc_alloc_count;                   // allocation calls
extern ymalloc_counter ymalloc_free_count;                    // release calls
extern ymalloc_counter ymalloc_total_bytes_allocated;         // bytes, modulo 2^64 (read as unsigned)
extern std::atomic<void *> _ymalloc_prev_realloc_obj;         // last yrealloc result
extern std::atomic<uint64_t> _ymalloc_prev_realloc_obj_size;  // last yrealloc size

// One thread's part of the counters (objects in use, allocation calls,
// release calls, bytes); only its own thread writes it. Internal: the fast
// paths below are inline so that a tracked allocation costs the allocator
// call and four plain additions.
struct _ymalloc_shard {
    std::atomic<uint64_t> value[4];
    _ymalloc_shard *prev, *next;
};
extern constinit thread_local _ymalloc_shard *_ymalloc_own_shard;
void _ymalloc_tally_slow(uint64_t in_use, uint64_t allocs, uint64_t frees, uint64_t bytes);
[[nodiscard]] void *_ymalloc_retry(uint64_t size);  // warns and retries until malloc succeeds

// The warnings of failed requests pass a gate: at most one a second. A
// failure inside the second after a warning is counted instead of shown;
// the next warning says how many there were. The process has one gate; a
// test may keep its own.
struct ymalloc_warning_gate {
    std::atomic<int64_t> next_ns{INT64_MIN};  // monotonic time from which the next warning may go out
    std::atomic<uint64_t> pending{0};         // failures not shown since the last warning
    std::atomic<uint64_t> suppressed{0};      // failures not shown in all
};
extern ymalloc_warning_gate ymalloc_warnings;
inline constexpr int64_t ymalloc_warning_interval_ns = 1000000000;
// One failure of call ("malloc", "calloc", "realloc") at monotonic time
// now_ns: writes "Warning: CALL failed, trying again.\n" to fd (with
// " (N failures since the last warning not shown)" before the full stop
// when there were some) when the gate lets it through, else counts it.
// True when written. Allocates nothing; safe from any thread.
bool ymalloc_warn_failure(ymalloc_warning_gate &gate, int fd, const char *call, int64_t now_ns);

inline void _ymalloc_tally(uint64_t in_use, uint64_t allocs, uint64_t frees, uint64_t bytes) {
    _ymalloc_shard *s = _ymalloc_own_shard;
    if (__builtin_expect(s == nullptr, 0)) {
        _ymalloc_tally_slow(in_use, allocs, frees, bytes);
        return;
    }
    constexpr auto relaxed = std::memory_order_relaxed;
    s->value[0].store(s->value[0].load(relaxed) + in_use, relaxed);
    s->value[1].store(s->value[1].load(relaxed) + allocs, relaxed);
    s->value[2].store(s->value[2].load(relaxed) + frees, relaxed);
    s->value[3].store(s->value[3].load(relaxed) + bytes, relaxed);
}

// A request for zero bytes is served as a request for one byte, so every
// result is a distinct live block that yfree may release.
[[nodiscard]] inline void *ymalloc(uint64_t size) {
    if (size == 0) size = 1;
    void *block = malloc(size);
    if (__builtin_expect(block == nullptr, 0)) block = _ymalloc_retry(size);
    _ymalloc_tally(1, 1, 0, size);
    return block;
}
[[nodiscard]] void *ycalloc(uint64_t count, uint64_t size);
// calloc that does not retry: a zeroed block counted as ycalloc's are, or
// null (counters unchanged) when the allocator cannot give it or count x
// size overflows. A zero count or size asks for one byte. Release with
// yfree.
[[nodiscard]] void *ytry_calloc(uint64_t count, uint64_t size);
// Resizing to zero keeps a one-byte block rather than releasing the old one.
[[nodiscard]] void *yrealloc(void *block, uint64_t size);
// A new copy of text, or null when text is null (counters unchanged then).
[[nodiscard]] char *ystrdup(const char *text);
// Releases block (null is allowed and still counted) and returns null.
inline void *yfree(void *block) {
    _ymalloc_tally(static_cast<uint64_t>(-1), 0, 1, 0);
    free(block);
    return nullptr;
}

// Grouped decimal text ("%'lld" with ',' turned into '.'), in a ytempc slot.
const char *ymalloc_lld_format(int64_t value);
// Byte count scaled by 1024 while above 1024, with its unit, in a ytempc slot.
const char *ymalloc_bytes_format(int unit, uint64_t bytes);
// "Memory usage: ..." in a static 200-byte buffer; the next call overwrites it.
// Sets the numeric locale to "en_US.UTF-8" while it runs and to "" after.
const char *ymalloc_stats();
