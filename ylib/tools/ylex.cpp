#include "ylib/tools/ylex.h"

#include <cstring>

#include "ylib/core/ymalloc.h"
#include "ylib/json/yjson.h"

const char *_content = nullptr;
uint32_t _content_ptr = 0;
int32_t _content_line = 1;
int32_t _content_col = 1;

namespace {

constexpr size_t value_limit = ytoken_value_size - 1;

// Plain ASCII classes, whatever the locale says.
constexpr bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_punct(unsigned char c) { return c > ' ' && c < 127 && !is_letter(c) && !is_digit(c); }
constexpr bool is_operator(unsigned char c) {
    return c == '&' || c == '*' || c == '+' || c == '-' || c == '/' || c == '<' || c == '=' || c == '>' || c == '|';
}
// Characters that end a punctuation run after its first character.
constexpr bool ends_punct_run(unsigned char c) {
    return c == '"' || c == '\'' || c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' ||
           is_operator(c);
}

unsigned char peek(uint32_t offset = 0) {
    if (_content == nullptr) return 0;
    return static_cast<unsigned char>(_content[_content_ptr + offset]);
}

// The string token whose opening quote is at text[at]: put(c) receives each
// character of its value, escapes resolved, however long it is. Returns the
// index past the token (past the closing quote, or the end of the text for a
// string that is not closed); counted receives the bytes the column counts.
template <class Put>
uint32_t walk_string(const char *text, uint32_t at, int32_t &counted, Put put) {
    const unsigned char quote = static_cast<unsigned char>(text[at]);
    counted = 0;
    if (quote == 0) return at;
    at += 1;  // the opening quote is not counted
    for (unsigned char c = static_cast<unsigned char>(text[at]); c != 0; c = static_cast<unsigned char>(text[at])) {
        if (c == quote) return at + 1;
        if (c != '\\') {
            put(c);
            at += 1;
            counted += 1;
            continue;
        }
        const unsigned char escaped = static_cast<unsigned char>(text[at + 1]);
        if (escaped == 0) {  // a backslash at the very end: the string ends here
            counted += 1;
            return at + 1;
        }
        put(escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped == 'n' ? '\n' : escaped);
        at += 2;
        counted += 2;
    }
    return at;
}

// One token under construction: bytes past the value limit are consumed and
// counted but not stored.
struct scan {
    ytoken_t *token;
    int32_t start_col;
    size_t length = 0;    // bytes stored in the value
    int32_t counted = 0;  // bytes counted toward the column

    scan(ytoken_t *t, int type) : token(t), start_col(_content_col) {
        memset(token, 0, sizeof *token);
        token->type = type;
        token->line = _content_line;
        token->col = _content_col;
        token->offset = _content_ptr;
    }
    void store(unsigned char c) {
        if (length < value_limit) token->value[length++] = static_cast<char>(c);
    }
    // Accepts the byte at the position: stored, position past it, column counted.
    void accept(unsigned char c) {
        store(c);
        _content_ptr += 1;
        counted += 1;
        _content_col = start_col + counted;
    }
    ytoken_t done() {
        token->length = _content_ptr - token->offset;
        return *token;
    }
};

// The output of the formatter: grows as far as it must.
struct output {
    char *text;
    size_t length = 0;
    size_t size;

    explicit output(size_t initial) : text(static_cast<char *>(ymalloc(initial))), size(initial) { text[0] = '\0'; }
    // Room for n more bytes and the terminator.
    void reserve(size_t n) {
        if (length + n + 1 <= size) return;
        size_t wanted = size;
        while (length + n + 1 > wanted) wanted *= 2;
        text = static_cast<char *>(yrealloc(text, wanted));
        size = wanted;
    }
    void append(const char *data, size_t n) {
        reserve(n);
        memcpy(text + length, data, n);
        length += n;
        text[length] = '\0';
    }
    void clear() {
        length = 0;
        text[0] = '\0';
    }
    void append(const char *data) { append(data, strlen(data)); }
    void indent(int depth) {
        for (int i = 0; i < depth; i++) append("    ", 4);
    }
};

}  // namespace

void ylex(const char *text) {
    _content = text;
    _content_ptr = 0;
    _content_col = 1;
    _content_line = 1;
}

ytoken_t ytoken_create(ytoken_t *token, int type, const char *value) {
    memset(token, 0, sizeof *token);
    token->type = type;
    if (value != nullptr) {
        size_t n = strnlen(value, value_limit);
        memcpy(token->value, value, n);
    }
    token->line = _content_line;
    token->col = _content_col;
    token->offset = _content_ptr;
    return *token;
}

ytoken_t ylex_symbol(ytoken_t *token) {
    scan s(token, ytoken_symbol);
    for (unsigned char c = peek(); is_letter(c) || c == '_'; c = peek()) s.accept(c);
    return s.done();
}

ytoken_t ylex_number(ytoken_t *token) {
    scan s(token, ytoken_number);
    bool seen_dot = false;
    bool first = true;
    for (unsigned char c = peek();; c = peek(), first = false) {
        if (is_digit(c) || (c == '-' && first)) {
            s.accept(c);
        } else if (c == '.' && !seen_dot) {
            seen_dot = true;
            s.accept(c);
        } else {
            break;
        }
    }
    return s.done();
}

ytoken_t ylex_string(ytoken_t *token) {
    scan s(token, ytoken_string);
    if (_content == nullptr) return s.done();
    _content_ptr = walk_string(_content, _content_ptr, s.counted, [&s](unsigned char c) { s.store(c); });
    _content_col = s.start_col + s.counted;
    return s.done();
}

ytoken_t ylex_punct(ytoken_t *token) {
    scan s(token, ytoken_punct);
    unsigned char c = peek();
    if (!is_punct(c)) return s.done();
    s.accept(c);
    for (c = peek(); is_punct(c) && !ends_punct_run(c); c = peek()) s.accept(c);
    return s.done();
}

ytoken_t ylex_operator(ytoken_t *token) {
    scan s(token, ytoken_operator);
    unsigned char previous = peek();
    if (!is_operator(previous)) return s.done();
    s.accept(previous);
    for (unsigned char c = peek(); is_operator(c); c = peek()) {
        if (c == '-' && previous == '=') break;  // a=-1 is a, =, -1
        s.accept(c);
        previous = c;
    }
    return s.done();
}

ytoken_t ylex_next(ytoken_t *token) {
    _content_col += 1;
    for (;;) {
        const unsigned char c = peek();
        if (c == 0) return ytoken_create(token, ytoken_eof, "eof");
        if (c == '\n') {
            _content_line += 1;
            _content_col = 2;
            _content_ptr += 1;
            continue;
        }
        if (is_space(c)) {
            _content_col += 1;
            _content_ptr += 1;
            continue;
        }
        if (is_digit(c) || (c == '-' && is_digit(peek(1)))) return ylex_number(token);
        if (is_letter(c) || c == '_') return ylex_symbol(token);
        if (c == '"' || c == '\'') return ylex_string(token);
        if (is_operator(c)) return ylex_operator(token);
        int bracket = 0;
        switch (c) {
        case '(': bracket = ytoken_open_paren; break;
        case ')': bracket = ytoken_close_paren; break;
        case '[': bracket = ytoken_open_bracket; break;
        case ']': bracket = ytoken_close_bracket; break;
        case '{': bracket = ytoken_open_brace; break;
        case '}': bracket = ytoken_close_brace; break;
        default: break;
        }
        if (bracket != 0) {
            const char value[2] = {static_cast<char>(c), '\0'};
            ytoken_create(token, bracket, value);
            token->length = 1;
            _content_ptr += 1;  // the column stays
            return *token;
        }
        if (is_punct(c)) return ylex_punct(token);
        // No class: skipped like a space.
        _content_col += 1;
        _content_ptr += 1;
    }
}

char *ylex_format(const char *text) {
    if (text == nullptr) text = "";
    ylex(text);
    output out(strlen(text) + 4096);
    int depth = 0;
    size_t line_length = 0;
    int previous_type = 0;
    char previous_first = '\0';
    // The full value of a string token: the token's own value keeps only
    // its first 1023 bytes, so the string is read again from the text.
    output value(256);
    ytoken_t token;
    for (;;) {
        ylex_next(&token);
        if (token.type == ytoken_eof) break;
        if (line_length == 0 && depth > 0) out.indent(depth);

        if (token.type == ytoken_string) {
            value.clear();
            int32_t counted = 0;
            walk_string(text, token.offset, counted, [&value](unsigned char c) {
                const char byte = static_cast<char>(c);
                value.append(&byte, 1);
            });
            out.append("\"", 1);
            out.reserve(2 * value.length);  // every byte escaped at most to two
            ystraddslashes(value.text, out.text + out.length);
            const size_t n = strlen(out.text + out.length);
            out.length += n;
            out.append("\"", 1);
            // A string counts like any other token, so what follows it on the
            // same line is not indented a second time.
            line_length += n + 2;
        } else if (strcmp(token.value, "{") == 0) {
            if (line_length != 0) {
                out.append("\n", 1);
                out.indent(depth);
            }
            out.append("{", 1);
            depth += 1;
            out.append("\n", 1);
            line_length = 0;
        } else if (strcmp(token.value, "}") == 0) {
            if (depth > 0) depth -= 1;
            out.append("\n", 1);
            out.indent(depth);
            out.append("}\n", 2);
            line_length = 0;
        } else {
            const int p = previous_type;
            const int t = token.type;
            const bool word_after_word = (p == ytoken_symbol && (t == ytoken_symbol || t == ytoken_number)) ||
                                         ((p == ytoken_number || p == ytoken_punct) && t == ytoken_symbol) ||
                                         (p == ytoken_close_paren && t == ytoken_symbol);
            // The token's full text, read from the source.
            const char *full = text + token.offset;
            const size_t n = token.length;
            if (word_after_word) {
                if (previous_first != ',' && previous_first != '.' && token.value[0] != '.') {
                    out.append("\n", 1);
                    out.indent(depth);
                }
                out.append(full, n);
            } else if (t == ytoken_operator) {
                out.append(" ", 1);
                out.append(full, n);
                out.append(" ", 1);
            } else {
                out.append(full, n);
            }
            if (strcmp(token.value, ",") == 0) out.append(" ", 1);
            line_length += n;
        }
        previous_type = token.type;
        previous_first = token.value[0];
    }
    yfree(value.text);
    return out.text;
}
