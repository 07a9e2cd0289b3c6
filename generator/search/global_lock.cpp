#include "generator/search/global_lock.h"

#include <new>

#include "ylib/core/ymalloc.h"

std::atomic<pthread_mutex_t *> global_m_lock{nullptr};
std::atomic<int64_t> global_m_lock_count{0};

namespace {

pthread_once_t global_lock_once = PTHREAD_ONCE_INIT;

void global_lock_create() {
    auto *mutex = static_cast<pthread_mutex_t *>(ymalloc(sizeof(pthread_mutex_t)));
    pthread_mutex_init(mutex, nullptr);
    global_m_lock.store(mutex, std::memory_order_release);
}

}  // namespace

int64_t global_lock_acquire() {
    pthread_mutex_t *mutex = global_m_lock.load(std::memory_order_acquire);
    if (mutex == nullptr) {
        pthread_once(&global_lock_once, global_lock_create);
        mutex = global_m_lock.load(std::memory_order_acquire);
    }
    pthread_mutex_lock(mutex);
    return global_m_lock_count.fetch_add(1, std::memory_order_relaxed) + 1;
}

void global_lock_release() { pthread_mutex_unlock(global_m_lock.load(std::memory_order_acquire)); }
