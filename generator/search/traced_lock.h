#pragma once
// The global lock taken with lock traces on the footer line: after taking
// it, "l:%s:%d (%lld)" (function name, site number, lock count as just
// raised); before releasing it, "u:%s:%d (%lld)" with the count then. The
// footer's mutex is taken inside the global lock, as the lock order says.

#include "generator/search/global_lock.h"

struct traced_lock_guard {
    const char *function;
    int site;

    traced_lock_guard(const char *function_name, int site_number);
    ~traced_lock_guard();
    traced_lock_guard(const traced_lock_guard &) = delete;
    traced_lock_guard &operator=(const traced_lock_guard &) = delete;
};
