#include "ylib/core/ytempc.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>

char _ytempc_buffer[ytempc_slot_count * ytempc_slot_size];
// Guarded by the same lock as the buffer. As an unsigned char it cannot address a slot beyond
// index 255.
unsigned char _current_ytempc_slot = 1;
bool ytempc_use_mutex = true;

pthread_mutex_t _ytempc_thread_lock;
std::atomic<bool> _ytempc_initialized{false};

namespace {

// Creates the lock exactly once, also under concurrent first use; it is never
// destroyed.
void ytempc_create_lock() {
    static std::once_flag once;
    // The acquire load pairs with the release store below: a thread that sees true also sees the
    // initialised mutex and can skip call_once.
    if (_ytempc_initialized.load(std::memory_order_acquire)) return;
    std::call_once(once, [] {
        pthread_mutex_init(&_ytempc_thread_lock, nullptr);
        _ytempc_initialized.store(true, std::memory_order_release);
    });
}

// Holds the lock for a scope. Copying is deleted because a second destructor would unlock the
// mutex twice.
struct slot_guard {
    slot_guard() {
        ytempc_create_lock();
        pthread_mutex_lock(&_ytempc_thread_lock);
    }
    ~slot_guard() { pthread_mutex_unlock(&_ytempc_thread_lock); }
    slot_guard(const slot_guard &) = delete;
    slot_guard &operator=(const slot_guard &) = delete;
};

// Advances the shared slot index, so threads that share the ring must hold the lock. A result
// lasts until the ring comes round: with four slots the order is 1, 2, 3, 0, 1, and the fourth
// call after it overwrites it.
char *copy_to_next_slot(const char *text, size_t length) {
    if (length > ytempc_slot_size - 1) length = ytempc_slot_size - 1;
    char *slot = _ytempc_buffer + _current_ytempc_slot * ytempc_slot_size;
    memcpy(slot, text, length);
    slot[length] = '\0';
    _current_ytempc_slot = _current_ytempc_slot == ytempc_slot_count - 1 ? 0 : _current_ytempc_slot + 1;
    return slot;
}

}  // namespace

char *ytempc(const char *text) {
    // Reads at most one slot's worth, so longer text is cut and its remainder is never scanned.
    // Measuring before the lock keeps the locked part short.
    size_t length = strnlen(text, ytempc_slot_size - 1);
    if (!ytempc_use_mutex) return copy_to_next_slot(text, length);
    slot_guard guard;
    return copy_to_next_slot(text, length);
}

char *format_time(int64_t n) {
    char text[format_time_size];
    return ytempc(format_time_into(n, text));
}

char *format_time_into(int64_t n, char (&text)[format_time_size]) {
    double value = static_cast<double>(n);
    if (n <= 999) {
        snprintf(text, sizeof text, "%ldns", static_cast<long>(n));
    } else if (n <= 999999) {
        snprintf(text, sizeof text, "%.2f\xC2\xB5s", value * 0.001);
    } else if (n <= 999999999) {
        snprintf(text, sizeof text, "%.2fms", value * 1e-6);
    } else if (value <= 6e10) {
        snprintf(text, sizeof text, "%.2fs", value * 1e-9);
    } else if (value <= 3.6e12) {
        snprintf(text, sizeof text, "%.2fm", value * 1e-9 * 0.016666666666666666);
    } else {
        snprintf(text, sizeof text, "%.2fh", value * 1e-9 * 0.0002777777777777778);
    }
    return text;
}

char *yformat_number_into(int64_t value, char (&text)[yformat_number_size]) {
    char digits[32];
    // The magnitude as unsigned, so INT64_MIN has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    int count = snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(magnitude));
    char *out = text;
    if (value < 0) *out++ = '-';
    for (int i = 0; i < count; i++) {
        if (i > 0 && (count - i) % 3 == 0) *out++ = '.';
        *out++ = digits[i];
    }
    *out = '\0';
    return text;
}

const char *yformat_number(int64_t value) {
    static char text[yformat_number_size];
    return yformat_number_into(value, text);
}

const char *ystrtimestamp() {
    static char text[100];
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    memset(text, 0, sizeof text);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

namespace {
// Separate buffers, so a msecs_strms result survives a call to msecs_strs. The longest int64_t
// text is 20 characters and fits with its terminator.
char msecs_ms_text[22];
char msecs_s_text[22];
}  // namespace

const char *msecs_strms(int64_t ms) {
    snprintf(msecs_ms_text, sizeof msecs_ms_text, "%lld", static_cast<long long>(ms));
    return msecs_ms_text;
}

const char *msecs_strs(uint64_t ms) {
    // "%f" of a large value needs more than 22 bytes; cut to the buffer.
    snprintf(msecs_s_text, sizeof msecs_s_text, "%f", static_cast<double>(ms) * 0.001);
    // Null when the numeric locale uses another decimal sign; the text then keeps its zeros.
    char *point = strchr(msecs_s_text, '.');
    if (point != nullptr) {
        // Trims zeros back to the point at most, so whole digits survive: 1500 ms gives
        // "1.500000", then "1.5"; 10000 ms gives "10".
        char *end = point + strlen(point) - 1;
        while (end > point && *end == '0') *end-- = '\0';
        if (end == point) *point = '\0';
    }
    return msecs_s_text;
}

const char *msecs_str(int64_t ms) {
    static char text[30];
    // Negative values stay in this branch, so the unsigned cast below sees only positive ones. 999
    // gives "999Ms" and 1500 gives "1.5s".
    if (ms <= 999) {
        snprintf(text, sizeof text, "%sMs", msecs_strms(ms));
    } else {
        snprintf(text, sizeof text, "%ss", msecs_strs(static_cast<uint64_t>(ms)));
    }
    return text;
}
