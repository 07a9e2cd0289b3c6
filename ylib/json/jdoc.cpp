/*
 * Parses JSON text into a tree of heap nodes, searches and edits that tree by key, and writes it
 * back as text. Parsing moves one shared cursor through mutually recursive functions under a depth
 * limit, while writing and freeing walk the tree with an explicit stack. The scalar setters share
 * one helper that finds, converts or appends a member; the getters share linear searches over the
 * child list. Duplicating a node means dumping it and parsing the result, so a copy is subject to
 * the rules of both. A node owns what hangs below it, so a node must stand in only one place.
 */
#include "ylib/json/jdoc.h"

#include <locale.h>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ylib/core/ymalloc.h"
#include "ylib/core/ysys.h"
#include "ylib/json/yjson.h"

namespace {

// The payload is a union, so children may be read only after this test. A null node counts as no
// container, which lets callers skip their own null check.
bool is_container(const jdoc_t *node) {
    return node && (node->type == jdoc_kind_object || node->type == jdoc_kind_array);
}

// jdoc_new relies on this to turn an unknown code into a null node, so a new kind has to be listed
// here before it can be created.
bool is_known_kind(int32_t type) {
    switch (type) {
    case jdoc_kind_null:
    case jdoc_kind_string:
    case jdoc_kind_integer:
    case jdoc_kind_number:
    case jdoc_kind_boolean:
    case jdoc_kind_object:
    case jdoc_kind_array: return true;
    default: return false;
    }
}

// The terminator is not a blank, so a loop that skips blanks stops at the end of the text by
// itself.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A growable array of pointers on the tracked heap, with a few entries in
// place so that small trees need no allocation for it.
template <typename T>
struct small_stack {
    // The 33rd push is the first to allocate: it moves the entries to a heap block of 64.
    static constexpr uint32_t inline_entries = 32;
    T local[inline_entries];
    // Points at local until the first growth and at a heap block afterwards; comparing the two
    // tells push and the destructor which case holds.
    T *items = local;
    uint64_t count = 0;
    uint64_t size = inline_entries;

    small_stack() = default;
    // A plain copy would keep items pointing into the other object's local array, or have two
    // destructors release one heap block.
    small_stack(const small_stack &) = delete;
    small_stack &operator=(const small_stack &) = delete;
    ~small_stack() {
        if (items != local) ysys_release(items);
    }
    // item must not refer to an entry of this stack, since growing can move the block before item
    // is read.
    void push(const T &item) {
        if (count == size) {
            uint64_t grown = size * 2;
            if (items == local) {
                // The in-place array cannot be reallocated, so the first growth allocates and
                // copies. The byte copy here and in later growth requires T to be trivially
                // copyable.
                items = static_cast<T *>(ymalloc(grown * sizeof(T)));
                memcpy(static_cast<void *>(items), local, count * sizeof(T));
            } else {
                items = static_cast<T *>(yrealloc(items, grown * sizeof(T)));
            }
            size = grown;
        }
        items[count++] = item;
    }
    // The stack must not be empty, or count - 1 wraps. The reference holds only until the next
    // push, which may move the entries.
    T &top() { return items[count - 1]; }
    void pop() { count--; }
    bool empty() const { return count == 0; }
};

// Releases whatever a node holds in its payload and value slot; the key and
// the kind stay. The payload ends zeroed.
void clear_content(jdoc_t *node) {
    if (node->value) {
        jdoc_free(node->value);
        node->value = nullptr;
    }
    // The current kind decides which union member is released, so callers must change type after
    // this function, not before.
    if (is_container(node)) {
        for (uint32_t i = 0; i < node->count; i++) jdoc_free(node->children[i]);
        ysys_release(node->children);
    } else if (node->type == jdoc_kind_string) {
        ysys_release(node->string);
    }
    // Writing the 64-bit member covers the pointers too, so string and children read as null if
    // the node then takes another kind.
    node->integer = 0;
    node->count = 0;
}

// Appends child to a container, one entry more in the block.
bool append_child(jdoc_t *node, jdoc_t *child) {
    // On refusal child still belongs to the caller, which has to release it; setter_target and
    // jdoc_push both do.
    if (node->count == UINT32_MAX) return false;
    // The sum is formed in 64 bits so that it cannot wrap. Each append reallocates to the exact
    // size; the parser avoids that cost by collecting children in child_list first.
    node->children = static_cast<jdoc_t **>(
        yrealloc(node->children, (static_cast<uint64_t>(node->count) + 1) * sizeof(jdoc_t *)));
    node->children[node->count++] = child;
    return true;
}

// Removes the entry at index from a container's children (not released).
void take_out(jdoc_t *node, uint32_t index) {
    // index must be below count, or the unsigned length wraps. With 5 entries and index 1, the 3
    // pointers behind it move down one place. The block keeps its size until the next append
    // reallocates it.
    memmove(node->children + index, node->children + index + 1, (node->count - index - 1) * sizeof(jdoc_t *));
    node->count--;
}

// Index of the first member whose key is key, or -1.
int64_t find_member(const jdoc_t *object, const char *key) {
    // The 64-bit result holds any 32-bit index and still leaves -1 free as the answer for no
    // match. Arrays are searched as well, though elements without a key are passed over.
    if (!key || !is_container(object)) return -1;
    for (uint32_t i = 0; i < object->count; i++) {
        const jdoc_t *member = object->children[i];
        if (member && member->key && strcmp(member->key, key) == 0) return i;
    }
    return -1;
}

// The first member with the key whose kind is kind (or null, when
// null_too); null when there is none.
jdoc_t *find_typed(jdoc_t *object, const char *key, int32_t kind, bool null_too) {
    if (!key || !is_container(object)) return nullptr;
    for (uint32_t i = 0; i < object->count; i++) {
        jdoc_t *member = object->children[i];
        if (!member || !member->key || strcmp(member->key, key) != 0) continue;
        // A member with the right key but another kind is passed over and the search goes on.
        // Given "a":"x" followed by "a":5, asking for an integer finds the second, while
        // find_member, and with it the setters, would pick the first.
        if (member->type == kind || (null_too && member->type == jdoc_kind_null)) return member;
    }
    return nullptr;
}

// The member the typed setters write: the first one with the key, turned
// into kind (content released) when it was of another kind; or a new member
// of that kind appended with a copy of the key. Null when the object takes
// no members.
jdoc_t *setter_target(jdoc_t *object, const char *key, int32_t kind) {
    int64_t index = find_member(object, key);
    if (index >= 0) {
        jdoc_t *member = object->children[index];
        // A member already of this kind keeps its old payload, so a setter whose payload is owned
        // must release it itself, as jdoc_set_string does.
        if (member->type != kind) {
            // Must come before the kind changes: clear_content reads the old kind to know what to
            // release.
            clear_content(member);
            member->type = kind;
        }
        return member;
    }
    if (!is_container(object)) return nullptr;
    jdoc_t *member = jdoc_new(kind);
    member->key = ystrdup(key);
    if (!append_child(object, member)) {
        // The new member was not taken over by the object, so it is released here together with
        // its key copy.
        jdoc_free(member);
        return nullptr;
    }
    return member;
}

// ---- Parser

// Numbers with a point are read in the C locale, whatever the process set.
double read_double(const char *text) {
    // Created once, on the first call, and kept for the life of the process. Under a locale with a
    // decimal comma, plain strtod would stop at the point and read "1.5" as 1.
    static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    return c_locale ? strtod_l(text, nullptr, c_locale) : strtod(text, nullptr);
}

// The children of a container under construction: grown by doubling, then
// handed to the node in a block of exactly count entries.
struct child_list {
    jdoc_t **items = nullptr;
    uint32_t count = 0;
    uint32_t size = 0;

    child_list() = default;
    child_list(const child_list &) = delete;
    child_list &operator=(const child_list &) = delete;
    ~child_list() {
        // Runs on each early return of the object and array parsers, so a syntax error releases
        // the children parsed so far. After finish the list is empty and nothing is freed twice.
        for (uint32_t i = 0; i < count; i++) jdoc_free(items[i]);
        ysys_release(items);
    }
    bool push(jdoc_t *child) {
        // A refused child stays with the caller, which frees it.
        if (count == UINT32_MAX) return false;
        if (count == size) {
            // Capacity runs 4, 8, 16 and so on, computed in 64 bits so that the doubling cannot
            // wrap before it is capped at the 32-bit limit.
            uint64_t grown = size ? static_cast<uint64_t>(size) * 2 : 4;
            if (grown > UINT32_MAX) grown = UINT32_MAX;
            items = static_cast<jdoc_t **>(yrealloc(items, grown * sizeof(jdoc_t *)));
            size = static_cast<uint32_t>(grown);
        }
        items[count++] = child;
        return true;
    }
    jdoc_t *finish(int32_t kind) {
        jdoc_t *node = jdoc_new(kind);
        if (count) {
            // Shrinks the block to exactly count entries and passes it to the node; clearing the
            // fields below ends this list's ownership.
            node->children = static_cast<jdoc_t **>(yrealloc(items, static_cast<uint64_t>(count) * sizeof(jdoc_t *)));
            node->count = count;
        } else {
            ysys_release(items);
        }
        items = nullptr;
        count = size = 0;
        return node;
    }
};

// Declared ahead because the object and array parsers call it for their contents, and it calls
// them for nested containers.
jdoc_t *parse_value(const char **cursor, int depth);

// Entered with the cursor just past the opening brace. depth is the level of this object and is
// passed on unchanged; parse_value raises it when it opens another container.
jdoc_t *parse_object(const char **cursor, int depth) {
    child_list members;
    for (;;) {
        const char *at = jdoc_seek_string(cursor);
        if (!at) return nullptr;
        // Commas are skipped wherever a key could start, so {"a":1,} and {,"a":1} both parse.
        if (*at == ',') {
            (*cursor)++;
            if (!**cursor) return nullptr;
            continue;
        }
        if (*at == '}') {
            (*cursor)++;
            return members.finish(jdoc_kind_object);
        }
        if (*at != '"') return nullptr;
        char *quoted = jdoc_extract_quotes(cursor);
        if (!quoted) return nullptr;
        // An empty key fails the whole object: {"":1} does not parse.
        if (!*quoted) {
            ysys_release(quoted);
            return nullptr;
        }
        // key and quoted are the same block, so the exits below release only key.
        char *key = ystrstripslashes(quoted, quoted);  // decoded in place: never longer
        // The one character after the key stands for the colon, whatever it is.
        if (!jdoc_seek_string(cursor)) {
            // No node owns the key yet, so each failure up to the assignment below must release
            // it.
            ysys_release(key);
            return nullptr;
        }
        (*cursor)++;
        if (!**cursor) {
            ysys_release(key);
            return nullptr;
        }
        jdoc_t *value = parse_value(cursor, depth);
        if (!value) {
            ysys_release(key);
            return nullptr;
        }
        // From here the node owns the key, and freeing value releases both.
        value->key = key;
        if (!members.push(value)) {
            jdoc_free(value);
            return nullptr;
        }
    }
}

jdoc_t *parse_array(const char **cursor, int depth) {
    child_list elements;
    for (;;) {
        const char *at = jdoc_seek_string(cursor);
        if (!at) return nullptr;
        if (*at == ']') {
            (*cursor)++;
            return elements.finish(jdoc_kind_array);
        }
        // Takes at most one comma, and a value must follow it. [1 2] and [,1] parse, but [1,] and
        // [1,,2] fail because parse_value meets a bracket or a comma.
        if (*at == ',') (*cursor)++;
        jdoc_t *value = parse_value(cursor, depth);
        if (!value) return nullptr;
        if (!elements.push(value)) {
            jdoc_free(value);
            return nullptr;
        }
        if (!**cursor) return nullptr;
    }
}

// The caller has already seen a digit at the cursor, so the run is never empty and end[-1] below
// is always inside it.
jdoc_t *parse_number(const char **cursor) {
    const char *start = *cursor;
    const char *end = start;
    bool dot = false;
    while (is_digit(*end) || *end == '.') {
        if (*end == '.') dot = true;
        end++;
    }
    *cursor = end;
    if (!*end) return nullptr;  // a number must not end the text
    if (end[-1] == '.') return nullptr;
    // A point alone decides the kind: 3 becomes an integer node and 3.0 a number node, and the
    // typed getters do not convert between them.
    if (dot) {
        jdoc_t *node = jdoc_new(jdoc_kind_number);
        node->number = read_double(start);
        return node;
    }
    int64_t value = 0;
    for (const char *p = start; p < end; p++) {
        int digit = *p - '0';
        // Tests before multiplying, so the sum cannot overflow. With value 922337203685477580, a 7
        // passes and gives exactly INT64_MAX; an 8 makes the limit 922337203685477579 and
        // saturates. The cursor already stands behind the whole run, so stopping early leaves no
        // digits unread.
        if (value > (INT64_MAX - digit) / 10) {
            value = INT64_MAX;
            break;
        }
        value = value * 10 + digit;
    }
    return jdoc_new_integer(value);
}

// Chooses the parser from the first character that is not blank. Failing branches do not put the
// cursor back; jdoc_loads does that for its callers.
jdoc_t *parse_value(const char **cursor, int depth) {
    const char *at = jdoc_seek_string(cursor);
    if (!at) return nullptr;
    switch (*at) {
    case '"': {
        char *text = jdoc_extract_quotes(cursor);
        if (!text) return nullptr;
        jdoc_t *node = jdoc_new(jdoc_kind_string);
        // The extracted block is handed over as it is, escapes included, without a second copy.
        node->string = text;
        return node;
    }
    case '{':
        // The outermost container is opened at depth 0, so level 512 opens at depth 511 and the
        // next one fails here. This bounds the recursion, and with it the stack used by hostile or
        // broken text.
        if (depth >= jdoc_max_depth) return nullptr;
        (*cursor)++;
        return parse_object(cursor, depth + 1);
    case '[':
        if (depth >= jdoc_max_depth) return nullptr;
        (*cursor)++;
        return parse_array(cursor, depth + 1);
    default: break;
    }
    if (is_digit(*at)) return parse_number(cursor);
    // strncmp stops at the terminator, so a text shorter than the word is not read past its end.
    // "trueish" gives true and leaves "ish" unread.
    if (strncmp(at, "true", 4) == 0) {
        *cursor += 4;
        return jdoc_new_boolean(true);
    }
    if (strncmp(at, "false", 5) == 0) {
        *cursor += 5;
        return jdoc_new_boolean(false);
    }
    if (strncmp(at, "null", 4) == 0) {
        *cursor += 4;
        return jdoc_new_null();
    }
    return nullptr;
}

// ---- Serializer

// The text under construction, on the tracked heap; there is always room
// for a terminator, which take() writes.
struct text_buffer {
    char *data;
    // length + 1 never exceeds size; each write goes through reserve to keep it so.
    uint64_t length = 0;
    uint64_t size = 4096;

    text_buffer() : data(static_cast<char *>(ymalloc(4096))) {}
    text_buffer(const text_buffer &) = delete;
    text_buffer &operator=(const text_buffer &) = delete;
    ~text_buffer() { ysys_release(data); }

    // Room for n more bytes and a terminator.
    char *reserve(uint64_t n) {
        // Makes room but leaves length alone, so the caller writes first and then adds what it
        // used. With length 4090 and n 10, 4101 bytes are needed and the size doubles to 8192. The
        // pointer returned is good only until the next call, which may move the block.
        if (length + n + 1 > size) {
            while (length + n + 1 > size) size *= 2;
            data = static_cast<char *>(yrealloc(data, size));
        }
        return data + length;
    }
    void append(const char *text, uint64_t n) {
        memcpy(reserve(n), text, n);
        length += n;
    }
    template <uint64_t n>
    void append(const char (&text)[n]) {  // a literal: its length is known
        // n includes the literal's terminator, which must not end up in the middle of the text.
        append(text, n - 1);
    }
    void append_text(const char *text) { append(text, strlen(text)); }
    void append_char(char c) {
        *reserve(1) = c;
        length++;
    }
    void append_escaped(const char *text) {  // ystraddslashes
        // Allows for every character turning into two. The real length is known only after the
        // call, so it is measured from the terminator.
        char *at = reserve(2 * strlen(text));
        ystraddslashes(text, at);
        length += strlen(at);
    }
    void append_decoded(const char *text) {  // ystrstripslashes
        // Decoding never lengthens a text, so the source length is enough.
        char *at = reserve(strlen(text));
        ystrstripslashes(text, at);
        length += strlen(at);
    }
    char *take() {
        data[length] = '\0';
        char *text = data;
        // Ownership passes to the caller; without this the destructor would release the text just
        // returned. The buffer must not be used afterwards.
        data = nullptr;
        return text;
    }
};

// "%f" (C locale), then the trailing zeros after the point cut down to one
// digit; a text without a point ("inf", "nan") stays as it is.
void append_number(text_buffer &out, double value) {
    // The largest double has 309 digits before the point; with a sign, the point and six decimals
    // that makes 317 characters, so the buffer has room to spare.
    char text[400];
    auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (error != std::errc()) {
        out.append("nan");
        return;
    }
    // 2.500000 is cut to 2.5 and 3.000000 to 3.0. Keeping one digit matters when the text is
    // parsed again: without the point the value would come back as an integer node.
    const char *point = static_cast<const char *>(memchr(text, '.', end - text));
    if (point) {
        while (end > point + 2 && end[-1] == '0') end--;
    }
    out.append(text, end - text);
}

// No escaping or decoding takes place: the key goes out byte for byte as the node holds it.
void append_quoted_key(text_buffer &out, const char *key) {
    out.append_char('"');
    out.append_text(key);
    out.append("\":");
}

void append_scalar(text_buffer &out, const jdoc_t *node) {
    const char *key = node->key;
    switch (node->type) {
    case jdoc_kind_boolean:
        if (key) append_quoted_key(out, key);
        if (node->boolean) {
            out.append("true");
        } else {
            out.append("false");
        }
        return;
    case jdoc_kind_integer: {
        if (key) append_quoted_key(out, key);
        // The longest value, INT64_MIN, takes 20 characters, so the conversion cannot run out of
        // room and its error code needs no check.
        char text[24];
        auto [end, error] = std::to_chars(text, text + sizeof text, node->integer);
        (void)error;
        out.append(text, end - text);
        return;
    }
    case jdoc_kind_number:
        if (key) append_quoted_key(out, key);
        append_number(out, node->number);
        return;
    case jdoc_kind_string:
        if (key) {
            out.append_char('"');
            out.append_decoded(key);
            out.append("\":");
        }
        out.append_char('"');
        // A string node without a payload, as jdoc_new makes it, is written as an empty pair of
        // quotes.
        if (node->string) out.append_text(node->string);
        out.append_char('"');
        return;
    default:  // null, and any kind this code does not know
        if (key) {
            out.append_char('"');
            out.append_escaped(key);
            out.append("\":");
        }
        out.append("null");
        return;
    }
}

// A container being written: its next child, and whether its outer braces
// are left out (an object standing as a member of an object).
struct open_container {
    const jdoc_t *node;
    uint32_t next;
    // Kept with the entry so that append_close leaves out exactly the brace that append_open left
    // out.
    bool stripped;
};

void append_open(text_buffer &out, const jdoc_t *node, bool stripped) {
    if (node->type == jdoc_kind_array) {
        if (node->key) {
            out.append_char('"');
            out.append_escaped(node->key);
            out.append("\":[");
        } else {
            out.append_char('[');
        }
        return;
    }
    // With key k, a root or array element opens as {"k":{ and a member of an object as "k":{.
    // Without a key, the first kind opens with a single brace and the second writes nothing.
    if (!stripped) out.append_char('{');
    if (node->key) {
        append_quoted_key(out, node->key);
        out.append_char('{');
    }
}

void append_close(text_buffer &out, const jdoc_t *node, bool stripped) {
    if (node->type == jdoc_kind_array) {
        out.append_char(']');
        return;
    }
    // Mirrors append_open: the brace after the key closes first, then the outer one, so a keyed
    // root object ends in two braces.
    if (node->key) out.append_char('}');
    if (!stripped) out.append_char('}');
}

// Writes the tree without recursion, so any depth fits the stack.
void append_tree(text_buffer &out, const jdoc_t *root) {
    if (!is_container(root)) {
        append_scalar(out, root);
        return;
    }
    small_stack<open_container> open;
    append_open(out, root, false);
    // The entry on top is the container being written. An object holding a = 1 and an object b
    // with c = true comes out as {"a":1,"b":{"c":true}}, with b pushed after its opening text and
    // popped once its children run out.
    open.push({root, 0, false});
    while (!open.empty()) {
        open_container &top = open.top();
        const jdoc_t *node = top.node;
        if (!node->children || top.next >= node->count) {
            append_close(out, node, top.stripped);
            open.pop();
            continue;
        }
        const jdoc_t *child = node->children[top.next];
        // Only a cache hint for the next child; the output does not depend on it.
        if (top.next + 1 < node->count) __builtin_prefetch(node->children[top.next + 1]);
        if (top.next > 0) out.append_char(',');
        // Advanced before the push below, which may move the entries and leave top dangling; on
        // return to this container the next child is then due.
        top.next++;
        if (!child) {
            out.append("null");
        } else if (is_container(child)) {
            // Only an object directly inside an object loses its outer braces; inside an array
            // each element has to stay a complete value.
            bool stripped = node->type == jdoc_kind_object && child->type == jdoc_kind_object;
            append_open(out, child, stripped);
            open.push({child, 0, stripped});  // top is not used after this
        } else {
            append_scalar(out, child);
        }
    }
}

}  // namespace

// ---- Construction

jdoc_t *jdoc_new(int32_t type) {
    // The zeroed block gives a new node a null key, value and payload and a count of 0, which the
    // releasing and appending code relies on.
    auto *node = static_cast<jdoc_t *>(ycalloc(1, sizeof(jdoc_t)));
    node->type = is_known_kind(type) ? type : jdoc_kind_null;
    // Every node gets the same functions whatever its kind. They receive no implicit object, so a
    // call names the node twice, as in node->get_string(node, key).
    node->get_string = jdoc_get_string;
    node->get_integer = jdoc_get_integer;
    node->get_number = jdoc_get_number;
    node->get_boolean = jdoc_get_boolean;
    node->get_array = jdoc_get_array;
    node->get_object = jdoc_get_object;
    node->set_string = jdoc_set_string;
    node->set_integer = jdoc_set_integer;
    node->set_number = jdoc_set_number;
    node->set_boolean = jdoc_set_boolean;
    node->set_array = jdoc_set_array;
    node->set_object = jdoc_set_object;
    return node;
}

jdoc_t *jdoc_new_null() { return jdoc_new(jdoc_kind_null); }

jdoc_t *jdoc_new_string(const char *text) {
    if (!text) return jdoc_new_null();
    jdoc_t *node = jdoc_new(jdoc_kind_string);
    node->string = ystrdup(text);
    return node;
}

jdoc_t *jdoc_new_boolean(bool value) {
    jdoc_t *node = jdoc_new(jdoc_kind_boolean);
    node->boolean = value;
    return node;
}

jdoc_t *jdoc_new_number(double value) {
    jdoc_t *node = jdoc_new(jdoc_kind_number);
    node->number = value;
    return node;
}

jdoc_t *jdoc_new_integer(int64_t value) {
    jdoc_t *node = jdoc_new(jdoc_kind_integer);
    node->integer = value;
    return node;
}

jdoc_t *jdoc_new_object(jdoc_t *value) {
    jdoc_t *node = jdoc_new(jdoc_kind_object);
    // The value slot is separate from the children: the key searches do not look there, but
    // jdoc_free does release it.
    node->value = value;
    return node;
}

jdoc_t *jdoc_new_key_value(const char *key, jdoc_t *value) {
    // value does not become a member, so with key a and no children pushed the node dumps as
    // {"a":{}}.
    jdoc_t *node = jdoc_new_object(value);
    node->key = ystrdup(key);
    return node;
}

jdoc_t *jdoc_new_key_array(const char *key) {
    jdoc_t *node = jdoc_new(jdoc_kind_array);
    node->key = ystrdup(key);
    return node;
}

jdoc_t *jdoc_new_key_bool(const char *key, bool value) { return jdoc_new_key_value(key, jdoc_new_boolean(value)); }

jdoc_t *jdoc_new_key_number(const char *key, double value) {
    return jdoc_new_key_value(key, jdoc_new_number(value));
}

jdoc_t *jdoc_new_key_string(const char *key, const char *text) {
    return jdoc_new_key_value(key, jdoc_new_string(text));
}

bool jdoc_push(jdoc_t *node, jdoc_t *child) {
    // Refused without releasing anything: freeing child when it is node would destroy the caller's
    // container.
    if (!child || child == node) return false;
    // Whether the kind or the count is the obstacle, child has been given up by the caller and is
    // freed here.
    if (!is_container(node) || !append_child(node, child)) {
        jdoc_free(child);
        return false;
    }
    return true;
}

bool jdoc_push_object(jdoc_t *node, jdoc_t *child) { return jdoc_push(node, child); }

// ---- Members by key

jdoc_t *jdoc_set_string(jdoc_t *object, const char *key, const char *text) {
    if (!text) return jdoc_set_null(object, key);
    char *copy = ystrdup(text);  // before the old payload goes: text may be it
    jdoc_t *member = setter_target(object, key, jdoc_kind_string);
    if (!member) {
        ysys_release(copy);
        return nullptr;
    }
    // Holds the old text only if the member already was a string; for a new or converted member it
    // is null.
    ysys_release(member->string);
    member->string = copy;
    return member;
}

jdoc_t *jdoc_set_integer(jdoc_t *object, const char *key, int64_t value) {
    jdoc_t *member = setter_target(object, key, jdoc_kind_integer);
    if (member) member->integer = value;
    return member;
}

jdoc_t *jdoc_set_number(jdoc_t *object, const char *key, double value) {
    jdoc_t *member = setter_target(object, key, jdoc_kind_number);
    if (member) member->number = value;
    return member;
}

jdoc_t *jdoc_set_boolean(jdoc_t *object, const char *key, bool value) {
    jdoc_t *member = setter_target(object, key, jdoc_kind_boolean);
    if (member) {
        // The boolean fills only part of the payload, so the whole of it is zeroed first.
        member->integer = 0;
        member->boolean = value;
    }
    return member;
}

jdoc_t *jdoc_set_null(jdoc_t *object, const char *key) {
    jdoc_t *member = setter_target(object, key, jdoc_kind_null);
    // setter_target clears only on a change of kind. This also covers a member that was null
    // already but still has a node in its value slot.
    if (member) clear_content(member);
    return member;
}

jdoc_t *jdoc_set_array(jdoc_t *object, const char *key, jdoc_t *array) {
    // Passing the object as its own array must not release it, so this case returns before the
    // refusals that free array.
    if (!array || array == object) return nullptr;
    if (!is_container(object)) {
        jdoc_free(array);
        return nullptr;
    }
    int64_t index = find_member(object, key);
    // A full list is an obstacle only when nothing is replaced; removing the old member frees the
    // place needed at the end.
    if (index < 0 && object->count == UINT32_MAX) {
        jdoc_free(array);
        return nullptr;
    }
    char *copy = ystrdup(key);  // first: key may belong to a member released below
    if (index >= 0) {
        jdoc_t *old = object->children[index];
        take_out(object, static_cast<uint32_t>(index));
        // If array is itself the first member with the key, it is only taken out of the list and
        // appended again below.
        if (old != array) jdoc_free(old);
    }
    // An array that already stands among the members (under this key but
    // after a member of another kind, or under another key) is moved, not
    // listed twice.
    for (uint32_t i = 0; i < object->count; i++) {
        if (object->children[i] == array) {
            take_out(object, i);
            break;
        }
    }
    // key may be array's own key text, so it can be released only now that the copy exists.
    ysys_release(array->key);
    array->key = copy;
    append_child(object, array);  // there is room: checked or freed above
    return array;
}

jdoc_t *jdoc_set_object(jdoc_t *object, const char *key, jdoc_t *source) {
    if (!is_container(object) || object->count == UINT32_MAX) return nullptr;
    // The copy is complete before object changes, so source may be object itself or one of its
    // ancestors. A keyed source object brings its wrapper along: k with x = 1, stored under m,
    // stands as "m":{"k":{"x":1}}.
    jdoc_t *copy = source ? jdoc_duplicate(source) : nullptr;
    if (!copy) {
        copy = jdoc_new(jdoc_kind_object);
    } else if (copy->type != jdoc_kind_object && copy->type != jdoc_kind_array) {
        // Runs under the copy's old kind, before it is relabelled. An array skips this, as its
        // elements sit in the same field an object uses for members.
        clear_content(copy);
    }
    copy->type = jdoc_kind_object;
    ysys_release(copy->key);
    copy->key = ystrdup(key);
    append_child(object, copy);
    return copy;
}

const char *jdoc_get_string(jdoc_t *object, const char *key) {
    // A null member counts as a match and ends the search: given "a":null followed by "a":"x", the
    // result is null, not x.
    jdoc_t *member = find_typed(object, key, jdoc_kind_string, true);
    return member && member->type == jdoc_kind_string ? member->string : nullptr;
}

int64_t jdoc_get_integer(jdoc_t *object, const char *key) {
    jdoc_t *member = find_typed(object, key, jdoc_kind_integer, false);
    // A stored 0 and a missing member look the same; jdoc_get_object can tell them apart.
    return member ? member->integer : 0;
}

double jdoc_get_number(jdoc_t *object, const char *key) {
    // Integer members do not match: after parsing {"a":3} this gives 0.0 for a, after {"a":3.0} it
    // gives 3.0.
    jdoc_t *member = find_typed(object, key, jdoc_kind_number, false);
    return member ? member->number : 0.0;
}

bool jdoc_get_boolean(jdoc_t *object, const char *key) {
    jdoc_t *member = find_typed(object, key, jdoc_kind_boolean, false);
    return member ? member->boolean : false;
}

// The result may be a null node, so check its type before reading children.
jdoc_t *jdoc_get_array(jdoc_t *object, const char *key) { return find_typed(object, key, jdoc_kind_array, true); }

jdoc_t *jdoc_get_object(jdoc_t *object, const char *key) {
    int64_t index = find_member(object, key);
    return index >= 0 ? object->children[index] : nullptr;
}

// ---- Text

const char *jdoc_seek_string(const char **cursor) {
    if (!cursor || !*cursor) return nullptr;
    while (is_blank(**cursor)) (*cursor)++;
    // Even when the result is null, the cursor has moved past the blanks to the terminator.
    return **cursor ? *cursor : nullptr;
}

char *jdoc_extract_quotes(const char **cursor) {
    if (!cursor || !*cursor) return nullptr;
    const char *content = *cursor;
    if (*content != '"') ysys_assert_fail("**content == '\"'", "ylib", __LINE__, __func__);
    const char *start = content + 1;
    if (!*start) return nullptr;
    const char *end = start;
    for (;;) {
        end = strchr(end, '"');
        if (!end) return nullptr;
        // A quote behind a backslash belongs to the text, so the search resumes after it: "a\"b"
        // yields a\"b with the backslash kept.
        if (end[-1] != '\\') break;  // end[-1] is at worst the opening quote
        end++;
    }
    uint64_t n = end - start;
    auto *text = static_cast<char *>(ymalloc(n + 1));
    memcpy(text, start, n);
    text[n] = '\0';
    *cursor = end + 1;
    return text;
}

jdoc_t *_jdoc_loads(const char **cursor) { return parse_value(cursor, 0); }

jdoc_t *jdoc_loads(const char **cursor) {
    if (!cursor || !*cursor || !**cursor) return nullptr;
    const char *start = *cursor;
    jdoc_t *node = _jdoc_loads(cursor);
    // The parser leaves the cursor where it gave up, possibly deep inside the text; callers here
    // get their starting point back.
    if (!node) *cursor = start;
    return node;
}

char *jdoc_dumps(const jdoc_t *node) {
    if (!node) return nullptr;
    text_buffer out;
    append_tree(out, node);
    return out.take();
}

void jdoc_dumpss(const jdoc_t *node) {
    char *text = jdoc_dumps(node);
    if (!text) return;
    fputs(text, stdout);
    fputc('\n', stdout);
    ysys_release(text);
}

jdoc_t *jdoc_duplicate(const jdoc_t *node) {
    if (!node) return nullptr;
    // The copy holds only what the text carries: value-slot nodes are dropped and numbers keep six
    // decimals, so 0.1234567 becomes 0.123457.
    char *text = jdoc_dumps(node);
    const char *cursor = text;
    jdoc_t *copy = _jdoc_loads(&cursor);
    // The parsed nodes hold their own copies of keys and strings, so the text can go at once.
    ysys_release(text);
    return copy;
}

int32_t jdoc_validate(const char *text) {
    if (!text || !*text) return 0;
    const char *cursor = text;
    jdoc_t *node = jdoc_loads(&cursor);
    if (!node) return 0;
    jdoc_free(node);
    // Leading blanks count and the rest of the text is not checked: "[1] x" gives 3. To demand a
    // whole document, compare the result with the text length.
    uint64_t consumed = cursor - text;
    return consumed > INT32_MAX ? INT32_MAX : static_cast<int32_t>(consumed);
}

// A node reachable by two paths would be released twice, so each node may stand in only one place
// in the tree.
void jdoc_free(jdoc_t *node) {
    if (!node) return;
    small_stack<jdoc_t *> pending;  // no recursion: any depth fits the stack
    pending.push(node);
    while (!pending.empty()) {
        jdoc_t *current = pending.top();
        pending.pop();
        // All that hangs on the node is queued before the node is released at the end of the loop,
        // since its fields cannot be read after that.
        if (current->value) pending.push(current->value);
        if (is_container(current)) {
            for (uint32_t i = 0; i < current->count; i++) {
                if (current->children[i]) pending.push(current->children[i]);
            }
            ysys_release(current->children);
        } else if (current->type == jdoc_kind_string) {
            ysys_release(current->string);
        }
        ysys_release(current->key);
        ysys_release(current);
    }
}

char *ystrstripslashes(const char *source, char *destination) {
    char *out = destination;
    // Each step reads one or two characters and writes at most one, so out never overtakes in and
    // decoding in place works.
    for (const char *in = source; *in; in++) {
        if (*in != '\\') {
            *out++ = *in;
            continue;
        }
        in++;
        switch (*in) {
        // Returns from inside the switch because the loop's own step would carry in past the
        // terminator.
        case '\0': *out = '\0'; return destination;  // a lone final backslash is dropped
        case 'b': *out++ = '\b'; break;
        case 'f': *out++ = '\f'; break;
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case 't': *out++ = '\t'; break;
        default: *out++ = *in; break;
        }
    }
    *out = '\0';
    return destination;
}
