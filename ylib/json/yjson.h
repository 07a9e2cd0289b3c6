#pragma once
// JSON text writer: builds a JSON document as one growing text, front to
// back, without a tree. The caller opens objects and arrays, writes members
// and closes what it opened; the writer places commas by looking at the last
// character written so far. It keeps no nesting state, so the text is valid
// JSON only when the caller's sequence of calls is.
//
// House style of the values: integers as plain numbers (yjson_kv_int), large
// counts as quoted digit-grouped texts (yjson_kv_number, "1.234.567"),
// durations as quoted texts with a unit (yjson_kv_duration, "1.50ms"). Keys
// are written unchanged (a key with a quote breaks the text); string values
// are escaped with yjson_escape (ystraddslashes, and the control bytes it
// leaves as they are written as \u00XX, as JSON requires). No spaces are
// written anywhere.
//
// Ownership: yjson() returns a record and a text from the tracked allocator;
// yjson_free releases both. A caller that keeps the document copies content
// first. The text block grows in steps of exactly 1024 bytes; `size` is always
// a multiple of 1024 and greater than `length`.
//
// Thread-safety: a writer belongs to one thread at a time. yjson_kv_number
// passes through the unlocked static buffer of yformat_number, so number
// members are written from one thread at a time. Allocation never fails.

#include <cstdint>

struct yjson_t {
    char *content;    // owned; zero-terminated document written so far
    uint64_t length;  // bytes in content, terminator not counted
    uint64_t size;    // bytes reserved for content; multiple of 1024, > length
};

// A new writer: an empty text in a 1024-byte block.
[[nodiscard]] yjson_t *yjson();
// Appends text unchanged, growing the block by 1024 bytes at a time.
void yjson_write(yjson_t *json, const char *text);
// "," when the text ends with '}', then "{".
void yjson_object_start(yjson_t *json);
// Drops one trailing ',' if present, then "}".
void yjson_object_close(yjson_t *json);
// "," when the text is not empty and ends with '}' or ']', then "[".
void yjson_array_start(yjson_t *json);
// Drops one trailing ',' if present, then "]".
void yjson_array_close(yjson_t *json);
// "\"key\":" with no comma rule: a caller placing a key after an earlier
// member writes the "," itself.
void yjson_key(yjson_t *json, const char *key);

// Members. Each first writes "," unless the text is empty or ends with '{'
// or '['.
void yjson_kv_string(yjson_t *json, const char *key, const char *value);  // "k":"escaped"
void yjson_kv_int(yjson_t *json, const char *key, int64_t value);         // "k":-12
void yjson_kv_number(yjson_t *json, const char *key, int64_t value);      // "k":"1.234.567"
void yjson_kv_bool(yjson_t *json, const char *key, int value);            // true when > 0
void yjson_kv_duration(yjson_t *json, const char *key, int64_t nsecs);    // "k":"1.50ms"

// Releases the text and the record.
void yjson_free(yjson_t *json);

// Writes the escaped form of source into destination and zero-terminates it:
// backspace, tab, line feed, form feed and carriage return become a backslash
// and b, t, n, f, r; '"' and '\\' get a backslash in front; every other byte
// (other control bytes, '/', bytes >= 128) is copied unchanged. destination
// must hold 2 * strlen(source) + 1 bytes. Returns destination.
char *ystraddslashes(const char *source, char *destination);
// ystraddslashes for JSON string values: the bytes 0x01-0x1F it would copy
// unchanged become "\u00XX" (lower-case hex); every other byte is escaped as
// ystraddslashes does. destination must hold 6 * strlen(source) + 1 bytes.
// Returns destination.
char *yjson_escape(const char *source, char *destination);
