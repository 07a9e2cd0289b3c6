#pragma once
// Temporary string slots and the toolkit's small text formatters.
//
// ytempc copies a text into the next of 20 process-wide slots of 8 MiB and
// returns the slot: the caller neither owns nor frees it, and it stays intact
// for the next 19 slot uses of the whole process (any thread). The copy and
// the advance happen under a lock created once on first use. A text longer
// than a slot is cut to 8,388,607 bytes.
//
// yformat_number, ystrtimestamp and the msecs_str family write into static
// buffers of their own, without a lock: one thread at a time, and the next
// call overwrites the result.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr int ytempc_slot_count = 20;
inline constexpr size_t ytempc_slot_size = 8388608;

extern char _ytempc_buffer[ytempc_slot_count * ytempc_slot_size];
extern unsigned char _current_ytempc_slot;  // the slot the next copy uses
extern bool ytempc_use_mutex;
extern pthread_mutex_t _ytempc_thread_lock;    // guards the copy and the advance
extern std::atomic<bool> _ytempc_initialized;  // whether the lock has been created

char *ytempc(const char *text);

// Duration in nanoseconds (time-stamp ticks) as "12ns", "1.50µs", "3.00ms",
// "2.00s", "1.50m" or "2.00h", in a ytempc slot.
char *format_time(int64_t nanoseconds);
// The same into the caller's buffer (any thread, no slot); returns text.
inline constexpr size_t format_time_size = 64;
char *format_time_into(int64_t nanoseconds, char (&text)[format_time_size]);
// 1234567 -> "1.234.567", -123456 -> "-123.456"; static buffer.
const char *yformat_number(int64_t value);
// The same into the caller's buffer (any thread); returns text.
inline constexpr size_t yformat_number_size = 32;  // "-9.223.372.036.854.775.808" and its end
char *yformat_number_into(int64_t value, char (&text)[yformat_number_size]);
// Local time as "%Y-%m-%d %H:%M:%S"; static 100-byte buffer.
const char *ystrtimestamp();
// "%lld" of ms; static 22-byte buffer.
const char *msecs_strms(int64_t ms);
// ms as seconds without trailing zeros: 1500 -> "1.5"; static 22-byte buffer.
const char *msecs_strs(uint64_t ms);
// "500Ms" below one second, "1.5s" from one second on; static 30-byte buffer.
const char *msecs_str(int64_t ms);
