#include "ylib/match/y4.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"

// The platform's assertion failure (declared by <assert.h> only without
// NDEBUG); the group handler's check stays in every build.
extern "C" void __assert_fail(const char *assertion, const char *file, unsigned int line,
                              const char *function) noexcept __attribute__((__noreturn__));

y4_handler v4_function_map_global[y4_table_size];
y4_handler v4_function_map_slash[y4_table_size];
y4_handler v4_function_map_block[y4_table_size];
std::atomic<bool> v4_initiated{false};
std::atomic<bool> _y4_debug{true};
std::atomic<uint32_t> _y4_step_limit{0};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The trace label is assembled here (one buffer per thread, so that tracing
// states on two threads do not mix their labels).
thread_local char _y4_label[32];

std::once_flag tables_once;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_alnum(char c) { return is_digit(c) || is_letter(c); }
bool is_space(char c) { return c == '\r' || c == '\t' || c == ' ' || c == '\n'; }
bool is_repetition(char c) { return c == '?' || c == '*' || c == '+' || c == '{'; }

int32_t offset(const y4_t *y4, const char *at) { return static_cast<int32_t>(at - y4->subject_start); }

void count_step(y4_t *y4) { y4->steps = static_cast<int32_t>(static_cast<uint32_t>(y4->steps) + 1u); }

bool tracing(const y4_t *y4) { return y4->debug || _y4_debug.load(relaxed); }

void trace_as(const y4_t *y4, const char *label, bool valid) {
    if (!tracing(y4)) return;
    snprintf(_y4_label, sizeof _y4_label, "%s", label);
    yprint("DEBUG: %s %s <%s> \"%s\"\n", _y4_label, valid ? "valid" : "INVALID",
           y4->expr != nullptr ? y4->expr : "", y4->subject_cursor != nullptr ? y4->subject_cursor : "");
}

void trace(const y4_t *y4, const char *label) { trace_as(y4, label, y4->valid); }

// The handler for pattern byte x: from the bracket table while bracket items
// are evaluated, else from the construct table. Bytes past the tables are
// literals.
y4_handler handler_for(const y4_t *y4, char x) {
    unsigned index = static_cast<unsigned char>(x);
    if (index >= static_cast<unsigned>(y4_table_size)) return y4_validate_literal;
    return y4->in_block ? v4_function_map_block[index] : v4_function_map_global[index];
}

// A handler that has done its own construct goes on with the rest of the
// pattern only while chaining outside brackets and intervals.
bool go_on(y4_t *y4) {
    if (y4->chain && !y4->in_block && !y4->hold) return y4_validate(y4);
    return y4->valid;
}

void add_capture(y4_t *y4, const char *from, const char *to) {
    size_t length = to > from ? static_cast<size_t>(to - from) : 0;
    char *text = static_cast<char *>(ymalloc(length + 1));
    memcpy(text, from, length);
    text[length] = '\0';
    y4->matches = static_cast<char **>(
        yrealloc(y4->matches, (static_cast<uint64_t>(y4->match_count) + 1) * sizeof(char *)));
    y4->matches[y4->match_count++] = text;
}

// Captures made by an evaluation whose outcome is discarded go with it.
void drop_captures(y4_t *y4, int32_t keep) {
    while (y4->match_count > keep) {
        y4->match_count--;
        yfree(y4->matches[y4->match_count]);
        y4->matches[y4->match_count] = nullptr;
    }
    if (y4->match_count == 0 && y4->matches != nullptr) {
        yfree(y4->matches);
        y4->matches = nullptr;
    }
}

bool occurrence_in_progress(const y4_t *y4, const char *op, const char *at) {
    for (const y4_occurrence_t *o = y4->occurrences; o != nullptr; o = o->outer)
        if (o->op == op && o->at == at) return true;
    return false;
}

// One more occurrence of the construct at repeated for the repetition op:
// runs its handler, which does not go on (chain clear or hold set).
bool run_occurrence(y4_t *y4, const char *op, const char *repeated) {
    if (repeated == nullptr || *repeated == '\0') {
        y4->valid = false;
        return false;
    }
    y4_occurrence_t node{op, y4->subject_cursor, y4->occurrences};
    y4->occurrences = &node;
    y4->expr = repeated;
    y4->previous_pattern = repeated;
    count_step(y4);
    bool ok = handler_for(y4, *repeated)(y4);
    y4->occurrences = node.outer;
    y4->valid = ok;
    return ok;
}

// `*` (star) and `+`: lazy while something follows, greedy at the end.
bool repetition(y4_t *y4, bool star) {
    const char *operator_at = y4->expr;
    const char *repeated = y4->previous_pattern;
    y4->expr = operator_at + 1;
    if (!y4->valid) {
        if (star) y4->valid = true;
        return y4_validate(y4);
    }
    const char *rest = operator_at + 1;
    const char *close = nullptr;
    if (*rest == ')') {
        close = rest;
        rest = operator_at + 2;
    }
    // Reached again from inside one of its own occurrences without anything
    // consumed: that occurrence matches empty, and the loop below ends it.
    if (occurrence_in_progress(y4, operator_at, y4->subject_cursor)) return true;
    const char *pos = y4->subject_cursor;
    y4->chain = false;
    for (;;) {
        if (*rest != '\0') {
            int32_t kept = y4->match_count;
            if (tracing(y4)) yprint("\033[36mDEBUG: backtrack start (%d)\n", y4->lookahead_depth);
            y4->expr = rest;
            y4->chain = true;
            y4->lookahead_depth++;
            bool result = y4_validate(y4);
            y4->lookahead_depth--;
            if (tracing(y4))
                yprint("DEBUG: backtrack end (%d) result: %d %s\n", y4->lookahead_depth, result ? 1 : 0,
                       y4->lookahead_depth == 0 ? "\033[0m" : "");
            if (result) {
                if (close != nullptr) {
                    // The enclosing group closes here and evaluates the rest again.
                    drop_captures(y4, kept);
                    y4->subject_cursor = pos;
                    y4->expr = close;
                }
                return y4_validate(y4);
            }
            drop_captures(y4, kept);
            y4->subject_cursor = pos;
            y4->expr = rest;
            y4->chain = false;
        }
        y4->valid = true;
        y4->subject_cursor = pos;
        int32_t kept = y4->match_count;
        bool ok = run_occurrence(y4, operator_at, repeated);
        if (ok && y4->subject_cursor != pos && !y4->gave_up) {
            pos = y4->subject_cursor;
            continue;
        }
        // No further occurrence (or one that consumed nothing): what a failed
        // occurrence consumed is given back, and the rest is evaluated at pos.
        if (!ok || y4->subject_cursor == pos) drop_captures(y4, kept);
        y4->chain = true;
        y4->valid = true;
        y4->expr = close != nullptr ? close : rest;
        y4->subject_cursor = pos;
        return y4_validate(y4);
    }
}

// The search loop shared by y4 and y4_next, from subject_cursor onwards.
void run_search(y4_t *y4, bool always_valid_label) {
    y4->gave_up = false;
    y4->depth = 0;
    y4->occurrences = nullptr;
    y4->search_steps = static_cast<uint32_t>(y4->steps);
    y4->empty_match_at = nullptr;
    const char *attempt = y4->subject_cursor;
    y4->match_start = offset(y4, attempt);
    for (;;) {
        trace_as(y4, " -", always_valid_label || y4->valid);
        count_step(y4);
        char x = *y4->pattern_start;
        bool ok;
        if (x == '\0') {
            ok = true;
        } else if (is_repetition(x)) {
            ok = false;
        } else {
            y4->previous_pattern = y4->pattern_start;
            ok = handler_for(y4, x)(y4);
        }
        y4->valid = ok;
        if (ok) break;
        drop_captures(y4, 0);
        if (y4->gave_up || *attempt == '\0' || attempt[1] == '\0') {
            // Nothing left to try: an attempt at the end of the subject is
            // the last one, and the cursor never passes the terminator.
            if (!y4->gave_up && *attempt != '\0') y4->subject_cursor = attempt + 1;
            y4->valid = false;
            return;
        }
        attempt++;
        y4->expr = y4->pattern_start;
        y4->match_start = offset(y4, attempt);
        y4->subject_cursor = attempt;
        y4->valid = true;
        y4->chain = true;
        y4->in_block = false;
        y4->hold = false;
        y4->lookahead_depth = 0;
        y4->group_depth = 0;
    }
    y4->valid = true;
    y4->match_end = offset(y4, y4->subject_cursor);
    y4->match_length = y4->match_end - y4->match_start;
    size_t length = static_cast<size_t>(y4->match_length);
    y4->match = static_cast<char *>(ymalloc(length + 1));
    memcpy(y4->match, y4->subject_start + y4->match_start, length);
    y4->match[length] = '\0';
    if (length == 0) y4->empty_match_at = y4->subject_cursor;
}

void build_tables() {
    for (int i = 0; i < y4_table_size; i++) {
        v4_function_map_global[i] = y4_validate_literal;
        v4_function_map_slash[i] = y4_validate_literal;
        v4_function_map_block[i] = y4_validate_literal;
    }
    auto global = [](char c, y4_handler h) { v4_function_map_global[static_cast<unsigned char>(c)] = h; };
    auto slash = [](char c, y4_handler h) { v4_function_map_slash[static_cast<unsigned char>(c)] = h; };
    auto block = [](char c, y4_handler h) { v4_function_map_block[static_cast<unsigned char>(c)] = h; };
    global('?', y4_validate_question_mark);
    global('$', y4_validate_dollar);
    global('^', y4_validate_roof);
    global('.', y4_validate_dot);
    global('(', y4_validate_group_open);
    global(')', y4_validate_group_close);
    global('*', y4_validate_asterisk);
    global('+', y4_validate_plus);
    global('[', y4_validate_block_open);
    global('\\', y4_validate_slash);
    global('{', y4_validate_range);
    global('|', y4_validate_pipe);
    slash('b', y4_validate_word_boundary_start);
    slash('B', y4_validate_word_boundary_end);
    slash('d', y4_validate_digit);
    slash('D', y4_validate_not_digit);
    slash('w', y4_validate_word);
    slash('W', y4_validate_not_word);
    slash('s', y4_validate_whitespace);
    slash('S', y4_validate_not_whitespace);
    block('\\', y4_validate_slash);
    block('{', y4_validate_range);
}

}  // namespace

void v4_init_function_maps() {
    if (v4_initiated.load(std::memory_order_acquire)) return;
    std::call_once(tables_once, [] {
        build_tables();
        v4_initiated.store(true, std::memory_order_release);
    });
}

void y4_enable_debug() { _y4_debug.store(true, relaxed); }
void y4_disable_debug() { _y4_debug.store(false, relaxed); }

void y4_init(y4_t *y4) {
    v4_init_function_maps();
    if (y4 == nullptr) return;
    *y4 = y4_t{};
    y4->debug = _y4_debug.load(relaxed);
    y4->valid = true;
    y4->chain = true;
}

y4_t *y4_new() {
    y4_t *y4 = static_cast<y4_t *>(ymalloc(sizeof(y4_t)));
    y4_init(y4);
    return y4;
}

void y4_free_matches(y4_t *y4) {
    if (y4 == nullptr) return;
    // Only live blocks go back: the allocator counts every release.
    if (y4->match != nullptr) yfree(y4->match);
    y4->match = nullptr;
    if (y4->matches != nullptr) {
        for (int32_t i = 0; i < y4->match_count; i++) yfree(y4->matches[i]);
        yfree(y4->matches);
    }
    y4->matches = nullptr;
    y4->match_count = 0;
}

void y4_free(y4_t *y4) {
    if (y4 == nullptr) return;
    y4_free_matches(y4);
    yfree(y4);
}

y4_t *y4(const char *subject, const char *pattern) {
    y4_t *state = y4_new();
    if (subject == nullptr) subject = "";
    if (pattern == nullptr) pattern = "";
    state->subject_start = subject;
    state->subject_cursor = subject;
    state->pattern_start = pattern;
    state->expr = pattern;
    run_search(state, true);
    return state;
}

y4_t *y4_next(y4_t *y4, const char *pattern) {
    if (y4 == nullptr) return nullptr;
    bool previous_failed = !y4->valid;
    if (pattern != nullptr) y4->pattern_start = pattern;
    y4->expr = y4->pattern_start;
    y4->lookahead_depth = 0;
    y4->group_depth = 0;
    y4->in_block = false;
    y4->hold = false;
    y4->chain = true;
    y4_free_matches(y4);
    if (previous_failed || y4->subject_start == nullptr || y4->subject_cursor == nullptr ||
        y4->pattern_start == nullptr) {
        y4->valid = false;
        return y4;
    }
    if (y4->empty_match_at != nullptr && y4->empty_match_at == y4->subject_cursor) {
        // The same empty match would be found again: start one later.
        if (*y4->subject_cursor == '\0') {
            y4->valid = false;
            return y4;
        }
        y4->subject_cursor++;
    }
    run_search(y4, false);
    return y4;
}

bool y4_match(const char *subject, const char *pattern) {
    y4_t *state = y4(subject, pattern);
    bool found = state->valid;
    y4_free(state);
    return found;
}

char *y4_get_match(const y4_t *y4) {
    if (y4 == nullptr || !y4->valid || y4->subject_start == nullptr || y4->match_start < 0 ||
        y4->match_length <= 0)
        return ystrdup("");
    size_t start = static_cast<size_t>(y4->match_start);
    if (strnlen(y4->subject_start, start) < start) return ystrdup("");
    const char *from = y4->subject_start + start;
    size_t length = strnlen(from, static_cast<size_t>(y4->match_length));
    char *text = static_cast<char *>(ymalloc(length + 1));
    memcpy(text, from, length);
    text[length] = '\0';
    return text;
}

char *y4_escape(const char *text) {
    if (text == nullptr) text = "";
    size_t length = strlen(text);
    char *result = static_cast<char *>(ycalloc(2 * length + 5, 1));
    char *out = result;
    *out++ = '(';
    for (const char *p = text; *p != '\0'; p++) {
        if (strchr("?*+()[]{}^$\\", *p) != nullptr) *out++ = '\\';
        *out++ = *p;
    }
    memcpy(out, ".+)", 3);
    return result;
}

bool y4_validate(y4_t *y4) {
    trace(y4, " -");
    count_step(y4);
    uint32_t limit = _y4_step_limit.load(relaxed);
    if (y4->gave_up || y4->depth >= y4_max_depth ||
        (limit != 0 && static_cast<uint32_t>(y4->steps) - y4->search_steps > limit)) {
        y4->gave_up = true;
        y4->valid = false;
        return false;
    }
    if (y4->expr == nullptr || y4->subject_cursor == nullptr) return false;
    char x = *y4->expr;
    if (x == '\0') return y4->valid;
    if (!is_repetition(x)) {
        y4->previous_pattern = y4->expr;
        if (!y4->valid) {
            // A failure goes on with the next alternative, here in the subject.
            const char *bar = strchr(y4->expr, '|');
            if (bar == nullptr) return false;
            y4->expr = bar + 1;
            y4->valid = true;
            x = *y4->expr;
            if (x == '\0') return true;
        }
    }
    if (is_repetition(x) && y4->expr == y4->pattern_start) return false;
    y4->depth++;
    bool result = handler_for(y4, x)(y4);
    y4->depth--;
    y4->valid = result;
    return result;
}

bool y4_validate_literal(y4_t *y4) {
    trace(y4, "literal");
    if (!y4->valid) return false;
    char x = *y4->expr;
    if (x == '\0') {
        // A backslash that ends the pattern has no character to compare.
        y4->valid = false;
        return false;
    }
    if (x == *y4->subject_cursor)
        y4->subject_cursor++;
    else
        y4->valid = false;
    y4->expr++;
    return go_on(y4);
}

bool y4_validate_dot(y4_t *y4) {
    trace(y4, "dot");
    char c = *y4->subject_cursor;
    if (c == '\0') {
        y4->valid = false;
        return false;
    }
    y4->expr++;
    y4->valid = c != '\n';
    y4->subject_cursor++;
    return go_on(y4);
}

bool y4_validate_roof(y4_t *y4) {
    trace(y4, "roof");
    if (y4->subject_cursor != y4->subject_start) {
        y4->valid = false;
        return false;
    }
    y4->expr++;
    return y4_validate(y4);
}

bool y4_validate_dollar(y4_t *y4) {
    trace(y4, "dollar");
    y4->expr++;
    y4->valid = *y4->subject_cursor == '\0';
    return y4_validate(y4);
}

bool y4_validate_pipe(y4_t *y4) {
    trace(y4, "pipe");
    y4->expr++;
    if (y4->valid) return true;
    y4->valid = true;
    return y4_validate(y4);
}

bool y4_validate_slash(y4_t *y4) {
    trace(y4, "slash");
    y4->expr++;
    unsigned index = static_cast<unsigned char>(*y4->expr);
    y4_handler handler = index < static_cast<unsigned>(y4_table_size) ? v4_function_map_slash[index] : y4_validate_literal;
    return handler(y4);
}

bool y4_validate_digit(y4_t *y4) {
    trace(y4, "digit");
    y4->expr++;
    if (is_digit(*y4->subject_cursor))
        y4->subject_cursor++;
    else
        y4->valid = false;
    return go_on(y4);
}

bool y4_validate_not_digit(y4_t *y4) {
    trace(y4, "not_digit");
    y4->expr++;
    char c = *y4->subject_cursor;
    if (c != '\0' && !is_digit(c))
        y4->subject_cursor++;
    else
        y4->valid = false;
    return go_on(y4);
}

bool y4_validate_word(y4_t *y4) {
    trace(y4, "word");
    y4->expr++;
    if (is_letter(*y4->subject_cursor))
        y4->subject_cursor++;
    else
        y4->valid = false;
    return go_on(y4);
}

bool y4_validate_not_word(y4_t *y4) {
    trace(y4, "not_word");
    y4->expr++;
    char c = *y4->subject_cursor;
    if (c != '\0' && !is_letter(c))
        y4->subject_cursor++;
    else
        y4->valid = false;
    return go_on(y4);
}

bool y4_validate_whitespace(y4_t *y4) {
    trace(y4, "whitespace");
    y4->expr++;
    y4->valid = is_space(*y4->subject_cursor);
    if (y4->valid) y4->subject_cursor++;
    return go_on(y4);
}

bool y4_validate_not_whitespace(y4_t *y4) {
    trace(y4, "not_whitespace");
    y4->expr++;
    char c = *y4->subject_cursor;
    y4->valid = c != '\0' && !is_space(c);
    if (y4->valid) y4->subject_cursor++;
    return go_on(y4);
}

bool y4_validate_word_boundary_start(y4_t *y4) {
    trace(y4, "word_boundary_start");
    y4->expr++;
    if (!y4->valid) return false;
    const char *s = y4->subject_cursor;
    y4->valid = is_letter(*s) && (s == y4->subject_start || !is_letter(s[-1]));
    return go_on(y4);
}

bool y4_validate_word_boundary_end(y4_t *y4) {
    trace(y4, "word_boundary_end");
    y4->expr++;
    if (!y4->valid) return false;
    const char *s = y4->subject_cursor;
    y4->valid = is_letter(s[0]) && !is_letter(s[1]);
    return go_on(y4);
}

bool y4_validate_question_mark(y4_t *y4) {
    trace(y4, "question_mark");
    y4->valid = true;
    y4->expr++;
    return y4_validate(y4);
}

bool y4_validate_group_close(y4_t *y4) {
    trace(y4, "group_close");
    return y4->valid;
}

bool y4_validate_group_open(y4_t *y4) {
    trace(y4, "group_open");
    int32_t depth = y4->group_depth;
    y4->expr++;
    const char *kept = y4->previous_pattern;
    const char *from = y4->subject_cursor;
    y4->group_depth = depth + 1;
    bool ok = y4_validate(y4);
    if (ok && *y4->expr == ')') {
        if (depth == 0) {
            add_capture(y4, from, y4->subject_cursor);
            if (*y4->expr != ')') __assert_fail("*y4->expr == ')'", "ylib", __LINE__, "y4_validate_group_open");
        }
        y4->expr++;
        y4->group_depth--;
        y4->previous_pattern = kept;
        return y4_validate(y4);
    }
    y4->group_depth--;
    if (depth != 0) y4->valid = true;
    return y4_validate(y4);
}

bool y4_validate_asterisk(y4_t *y4) {
    trace(y4, "asterisk");
    return repetition(y4, true);
}

bool y4_validate_plus(y4_t *y4) {
    trace(y4, "plus");
    return repetition(y4, false);
}

bool y4_validate_block_open(y4_t *y4) {
    trace(y4, "block_open");
    if (!y4->valid) return false;
    const char *open = y4->expr;
    y4->expr = open + 1;
    bool negated = false;
    if (*y4->expr == '^') {
        negated = true;
        y4->expr++;
    }
    y4->in_block = true;
    bool decided = false;
    bool outcome = false;
    if (*y4->expr != ']') {
        for (;;) {
            y4->valid = true;
            const char *item = y4->expr;
            if (is_alnum(item[0]) && item[1] == '-' && is_alnum(item[2])) {
                y4->expr = item + 2;
                unsigned char low = static_cast<unsigned char>(item[0]);
                unsigned char high = static_cast<unsigned char>(item[2]);
                if (low > high) std::swap(low, high);
                unsigned char c = static_cast<unsigned char>(*y4->subject_cursor);
                if (c >= low && c <= high) {
                    decided = true;
                    if (!negated) {
                        y4->subject_cursor++;
                        outcome = true;
                    }
                    break;
                }
                y4->expr = item + 3;
                if (*y4->expr == ']') break;
                continue;
            }
            const char *before = y4->subject_cursor;
            bool ok = y4_validate(y4);
            if (ok) {
                decided = true;
                if (!negated) {
                    outcome = true;
                } else {
                    y4->subject_cursor = before;  // the item's character is given back
                    outcome = false;
                }
                break;
            }
            // An item that failed without moving on (the search gave up)
            // ends the items, as does the closing bracket.
            if (y4->gave_up || y4->expr == item || *y4->expr == ']') break;
        }
    }
    const char *close = strchr(y4->expr, ']');
    if (decided) {
        if (close != nullptr) {
            y4->expr = close + 1;
        } else {
            if (*y4->expr != '\0') y4->expr++;
            outcome = false;
        }
    } else if (close == nullptr) {
        outcome = false;
    } else {
        y4->expr = close + 1;
        if (!negated || *y4->subject_cursor == '\0') {
            outcome = false;
        } else {
            y4->subject_cursor++;
            outcome = true;
        }
    }
    y4->in_block = false;
    y4->valid = outcome;
    y4->previous_pattern = open;
    if (y4->hold || !y4->chain) return outcome;
    return y4_validate(y4);
}

bool y4_validate_range(y4_t *y4) {
    trace(y4, "range");
    if (!y4->valid) {
        y4->expr++;
        return false;
    }
    const char *open = y4->expr;
    const char *repeated = y4->previous_pattern;
    y4->hold = true;
    const char *p = open + 1;
    bool digits = false;
    int64_t count = 0;
    while (is_digit(*p)) {
        digits = true;
        count = count * 10 + (*p - '0');
        if (count > INT32_MAX) count = INT32_MAX;  // larger counts act as "as many as there are"
        p++;
    }
    if (*p == ',') {
        p++;
        while (is_digit(*p)) p++;
    }
    const char *after;
    if (!digits && open[1] != ',')
        after = open[1] != '\0' ? open + 2 : open + 1;
    else
        after = *p != '\0' ? p + 1 : p;
    if (!digits || count <= 1) {
        y4->hold = false;
        y4->expr = after;
        return y4_validate(y4);
    }
    if (occurrence_in_progress(y4, open, y4->subject_cursor)) {
        // Reached again from inside one of its own occurrences without
        // anything consumed: that occurrence matches empty.
        y4->expr = after;
        return true;
    }
    for (int64_t taken = 1; taken < count; taken++) {
        const char *at = y4->subject_cursor;
        int32_t kept = y4->match_count;
        bool ok = run_occurrence(y4, open, repeated);
        if (!ok || y4->gave_up) {
            drop_captures(y4, kept);
            y4->hold = false;
            y4->expr = after;
            y4->valid = false;
            return false;
        }
        if (y4->subject_cursor == at) {
            drop_captures(y4, kept);  // it would repeat the same forever
            break;
        }
        if (*y4->subject_cursor == '\0') break;
    }
    y4->hold = false;
    y4->expr = after;
    return y4_validate(y4);
}
