#include "generator/search/traced_lock.h"

#include "generator/terminal/footer.h"

traced_lock_guard::traced_lock_guard(const char *function_name, int site_number)
    : function(function_name), site(site_number) {
    int64_t count = global_lock_acquire();
    footer_printf("l:%s:%d (%lld)", function, site, static_cast<long long>(count));
}

traced_lock_guard::~traced_lock_guard() {
    footer_printf("u:%s:%d (%lld)", function, site,
                  static_cast<long long>(global_m_lock_count.load(std::memory_order_relaxed)));
    global_lock_release();
}
