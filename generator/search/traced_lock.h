#pragma once
// The global lock taken with lock traces: after taking it, a trace of the
// taking (function name, site number, lock count as just raised); before
// releasing it, a trace of the release with the count then. The traces go
// to traced_lock_hook, which the room that shows them installs (the
// terminal's footer draws them as "l:%s:%d (%lld)" and "u:%s:%d (%lld)",
// see footer_show_lock_trace); with no hook the guard only locks.
//
// Threads: the hook runs on the locking thread with the global lock held,
// so whatever it takes comes after the global lock in the lock order (the
// footer's mutex does). Install it before the threads that lock start; it
// is read with relaxed order.

#include <atomic>
#include <cstdint>

#include "generator/search/global_lock.h"

// One trace: which guard, where, and the lock count.
struct lock_trace {
    bool taken;            // true just after the lock was taken, false just before its release
    const char *function;  // the guard's function name (a literal, kept by the guard)
    int site;              // the guard's site number
    int64_t count;         // global_m_lock_count at that moment
};

using lock_trace_hook = void (*)(const lock_trace &trace);
extern std::atomic<lock_trace_hook> traced_lock_hook;  // null: traces are not shown

struct traced_lock_guard {
    const char *function;
    int site;

    traced_lock_guard(const char *function_name, int site_number);
    ~traced_lock_guard();
    traced_lock_guard(const traced_lock_guard &) = delete;
    traced_lock_guard &operator=(const traced_lock_guard &) = delete;
};
