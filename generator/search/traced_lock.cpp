#include "generator/search/traced_lock.h"

std::atomic<lock_trace_hook> traced_lock_hook{nullptr};

namespace {

void trace(bool taken, const char *function, int site, int64_t count) {
    if (lock_trace_hook hook = traced_lock_hook.load(std::memory_order_relaxed))
        hook({taken, function, site, count});
}

}  // namespace

traced_lock_guard::traced_lock_guard(const char *function_name, int site_number)
    : function(function_name), site(site_number) {
    int64_t count = global_lock_acquire();
    trace(true, function, site, count);
}

traced_lock_guard::~traced_lock_guard() {
    trace(false, function, site, global_m_lock_count.load(std::memory_order_relaxed));
    global_lock_release();
}
