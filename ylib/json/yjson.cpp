/*
 * Every function that adds text to a document ends in yjson_write, the one place that grows the
 * block and moves the terminator. Member functions run in two steps: member_start puts the comma
 * and key, then the value follows as bare or quoted text. String values take a detour through a
 * temporary buffer, where yjson_escape handles numeric control escapes itself and passes each
 * remaining byte to ystraddslashes.
 */
#include "ylib/json/yjson.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "ylib/core/ymalloc.h"
#include "ylib/core/ytempc.h"

namespace {

constexpr uint64_t yjson_block_step = 1024;

// An empty text yields '\0', which matches none of the characters the callers test for and avoids
// reading before the block.
char last_char(const yjson_t *json) { return json->length ? json->content[json->length - 1] : '\0'; }

void drop_trailing_comma(yjson_t *json) {
    // Members put their comma in front, so a trailing one comes from text the caller wrote: "[1,"
    // closes as "[1]".
    if (last_char(json) == ',') {
        json->length--;
        json->content[json->length] = '\0';
    }
}

// The comma rule shared by every member operation, then "\"key\":".
void member_start(yjson_t *json, const char *key) {
    char last = last_char(json);
    // A string value ending in '{' cannot suppress the comma, because its closing quote is the
    // last character.
    if (json->length != 0 && last != '{' && last != '[') yjson_write(json, ",");
    yjson_key(json, key);
}

// A string value whose text needs no escaping: quote, text, quote.
void write_quoted(yjson_t *json, const char *text) {
    yjson_write(json, "\"");
    yjson_write(json, text);
    yjson_write(json, "\"");
}

}  // namespace

yjson_t *yjson() {
    auto *json = static_cast<yjson_t *>(ymalloc(sizeof(yjson_t)));
    json->content = static_cast<char *>(ymalloc(yjson_block_step));
    json->content[0] = '\0';
    json->length = 0;
    json->size = yjson_block_step;
    return json;
}

void yjson_write(yjson_t *json, const char *text) {
    uint64_t n = strlen(text);
    // The extra byte is for the terminator: at length 1020, adding 4 bytes needs 1025, so a
    // 1024-byte block grows to 2048.
    while (json->size < json->length + n + 1) {
        json->size += yjson_block_step;
        json->content = static_cast<char *>(yrealloc(json->content, json->size));
    }
    // Copying n + 1 bytes brings the terminator along. The text must not point into content, since
    // growing may have moved that block.
    memcpy(json->content + json->length, text, n + 1);
    json->length += n;
}

void yjson_object_start(yjson_t *json) {
    if (last_char(json) == '}') yjson_write(json, ",");
    yjson_write(json, "{");
}

void yjson_object_close(yjson_t *json) {
    drop_trailing_comma(json);
    yjson_write(json, "}");
}

void yjson_array_start(yjson_t *json) {
    char last = last_char(json);
    if (json->length != 0 && (last == '}' || last == ']')) yjson_write(json, ",");
    yjson_write(json, "[");
}

void yjson_array_close(yjson_t *json) {
    drop_trailing_comma(json);
    yjson_write(json, "]");
}

void yjson_key(yjson_t *json, const char *key) {
    yjson_write(json, "\"");
    yjson_write(json, key);
    yjson_write(json, "\":");
}

void yjson_kv_string(yjson_t *json, const char *key, const char *value) {
    member_start(json, key);
    uint64_t n = strlen(value);
    // Room for the escaped form (at most six bytes per source byte) and more.
    uint64_t room = n + 4096;
    // The sixfold bound takes over from n = 820, where 4921 exceeds 4916.
    if (room < 6 * n + 1) room = 6 * n + 1;
    auto *escaped = static_cast<char *>(ymalloc(room));
    yjson_escape(value, escaped);
    write_quoted(json, escaped);
    yfree(escaped);
}

void yjson_kv_int(yjson_t *json, const char *key, int64_t value) {
    member_start(json, key);
    char text[32];
    // The cast makes the argument match %lld on platforms where int64_t is long; the longest
    // value, 20 characters with its sign, fits the buffer.
    snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    yjson_write(json, text);
}

void yjson_kv_number(yjson_t *json, const char *key, int64_t value) {
    member_start(json, key);
    write_quoted(json, ytempc(yformat_number(value)));
}

void yjson_kv_bool(yjson_t *json, const char *key, int value) {
    member_start(json, key);
    yjson_write(json, value > 0 ? "true" : "false");
}

void yjson_kv_duration(yjson_t *json, const char *key, int64_t nsecs) {
    member_start(json, key);
    write_quoted(json, ytempc(format_time(nsecs)));
}

void yjson_free(yjson_t *json) {
    // The text goes first, as its pointer is read from the record.
    yfree(json->content);
    yfree(json);
}

char *yjson_escape(const char *source, char *destination) {
    char *out = destination;
    for (const char *in = source; *in; in++) {
        // With a signed char, bytes from 128 up would be negative, pass the test below 0x20 and
        // break UTF-8 text.
        auto byte = static_cast<unsigned char>(*in);
        // These must stay the control bytes that ystraddslashes has short forms for; one missing
        // there would be copied raw.
        bool named = byte == '\b' || byte == '\t' || byte == '\n' || byte == '\f' || byte == '\r';
        if (byte < 0x20 && !named) {
            static constexpr char hex[] = "0123456789abcdef";
            memcpy(out, "\\u00", 4);
            out[4] = hex[byte >> 4];
            out[5] = hex[byte & 15];
            out += 6;
        } else {
            char one[2] = {*in, '\0'};
            // The result is one or two characters long, and the next byte's output overwrites its
            // terminator.
            out += strlen(ystraddslashes(one, out));
        }
    }
    *out = '\0';
    return destination;
}

char *ystraddslashes(const char *source, char *destination) {
    char *out = destination;
    for (const char *in = source; *in; in++) {
        char escape = 0;
        switch (*in) {
        case '\b': escape = 'b'; break;
        case '\t': escape = 't'; break;
        case '\n': escape = 'n'; break;
        case '\f': escape = 'f'; break;
        case '\r': escape = 'r'; break;
        case '"': escape = '"'; break;
        case '\\': escape = '\\'; break;
        default: break;
        }
        // Zero can mark "no escape" because no case assigns it; a"b becomes a\"b.
        if (escape) {
            *out++ = '\\';
            *out++ = escape;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    return destination;
}
