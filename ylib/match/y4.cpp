#include "ylib/match/y4.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ysys.h"

y4_handler v4_function_map_global[y4_table_size];
y4_handler v4_function_map_slash[y4_table_size];
y4_handler v4_function_map_block[y4_table_size];
std::atomic<bool> v4_initiated{false};
std::atomic<bool> _y4_debug{true};
std::atomic<uint32_t> _y4_step_limit{y4_default_step_limit};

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

// Tail calls. A handler that ends by calling the step function hands that
// call back to the step loop that called it, when there is one (defer_ok
// set for it), so a run of constructs that only move on is evaluated in a
// loop instead of one nested call per construct. Every handler takes the
// permission first, before it calls anything.
bool take_defer(y4_t *y4) { return std::exchange(y4->defer_ok, false); }

// The handler continues with the step function and returns its result.
bool continue_with(y4_t *y4, bool may_defer) {
    if (may_defer) {
        y4->deferred = true;
        return false;  // not read: the step loop goes on instead
    }
    return y4_validate(y4);
}

// A handler that has done its own construct goes on with the rest of the
// pattern only while chaining outside brackets and intervals.
bool go_on(y4_t *y4, bool may_defer) {
    if (y4->chain && !y4->in_block && !y4->hold) return continue_with(y4, may_defer);
    return y4->valid;
}

// Runs a handler that may hand its tail call back, and evaluates that tail
// here. tail_depth, when given, receives the depth of the loop running it.
bool run_with_tail(y4_t *y4, y4_handler handler, int32_t *tail_depth) {
    y4->defer_ok = true;
    bool result = handler(y4);
    y4->defer_ok = false;
    if (!y4->deferred) return result;
    y4->deferred = false;
    if (tail_depth != nullptr) *tail_depth = y4->depth;
    return y4_validate(y4);
}

// Work beyond one step: scanning the pattern and copying captures cost in
// proportion to the bytes they cover.
void charge(y4_t *y4, size_t bytes, unsigned shift) { y4->work += bytes >> shift; }

// The first vertical bar at or after expr, or null. The last bar of the
// pattern is found once, so a failure past it (in a pattern without one, any
// failure) costs nothing to look up.
const char *next_bar(y4_t *y4) {
    if (y4->bars_of != y4->pattern_start) {
        y4->bars_of = y4->pattern_start;
        y4->pattern_end = y4->pattern_start != nullptr ? y4->pattern_start + strlen(y4->pattern_start) : nullptr;
        y4->last_bar = y4->pattern_start != nullptr ? strrchr(y4->pattern_start, '|') : nullptr;
    }
    bool inside = y4->pattern_start != nullptr && y4->expr >= y4->pattern_start && y4->expr <= y4->pattern_end;
    if (inside && (y4->last_bar == nullptr || y4->expr > y4->last_bar)) return nullptr;
    const char *bar = strchr(y4->expr, '|');
    charge(y4, bar != nullptr ? static_cast<size_t>(bar - y4->expr) : strlen(y4->expr), 6);
    return bar;
}

void add_capture(y4_t *y4, const char *from, const char *to) {
    size_t length = to > from ? static_cast<size_t>(to - from) : 0;
    y4->work += 4;  // an allocation and its release later
    charge(y4, length, 4);
    char *text = static_cast<char *>(ymalloc(length + 1));
    memcpy(text, from, length);
    text[length] = '\0';
    if (y4->matches == nullptr) y4->matches_capacity = 0;
    if (y4->match_count >= y4->matches_capacity) {
        // The array doubles, so a long run of captures costs linear time.
        int32_t capacity = y4->matches_capacity < 4 ? 4 : y4->matches_capacity;
        if (y4->match_count >= capacity) capacity = capacity > INT32_MAX / 2 ? INT32_MAX : capacity * 2;
        y4->matches = static_cast<char **>(yrealloc(y4->matches, static_cast<uint64_t>(capacity) * sizeof(char *)));
        y4->matches_capacity = capacity;
    }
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
        y4->matches_capacity = 0;
    }
}

// Within an occurrence the cursor never stands before the occurrence's start,
// so the occurrences of one operator in progress start at positions that do
// not decrease inwards: past the innermost one that starts before `at`, no
// outer one can start at `at`.
bool occurrence_in_progress(y4_t *y4, const char *op, const char *at) {
    size_t visited = 0;
    bool found = false;
    for (const y4_occurrence_t *o = y4->occurrences; o != nullptr; o = o->outer) {
        visited++;
        if (o->op != op) continue;
        if (o->at == at) {
            found = true;
            break;
        }
        if (o->at < at) break;
    }
    charge(y4, visited, 2);
    return found;
}

// The repetition op is being entered from the step loop that runs the tail
// of its own innermost occurrence: the occurrence has come back to the
// operator (a group closing right before it), and what the nested repetition
// returns is all the occurrence returns.
bool reached_from_own_occurrence(const y4_t *y4, const char *op) {
    const y4_occurrence_t *o = y4->occurrences;
    return o != nullptr && o->op == op && o->tail_depth >= 0 && y4->depth == o->tail_depth + 1;
}

// One more occurrence of the construct at repeated for the repetition op:
// runs its handler, which does not go on (chain clear or hold set).
bool run_occurrence(y4_t *y4, const char *op, const char *repeated) {
    if (repeated == nullptr || *repeated == '\0') {
        y4->valid = false;
        return false;
    }
    y4_occurrence_t node{op, y4->subject_cursor, y4->occurrences, -1};
    y4->occurrences = &node;
    y4->expr = repeated;
    y4->previous_pattern = repeated;
    count_step(y4);
    y4->work++;
    bool ok = run_with_tail(y4, handler_for(y4, *repeated), &node.tail_depth);
    y4->occurrences = node.outer;
    y4->valid = ok;
    return ok;
}

// What a repetition keeps of an occurrence that came back to its operator
// (see reached_from_own_occurrence): the nested repetition runs on in the
// same loop, and its outcome then decides that occurrence as a return would.
struct pending_occurrence {
    const char *at;        // where the occurrence started
    int32_t kept;          // captures before it
    const char *repeated;  // the construct the level repeats
    int64_t taken;         // occurrences the level had taken (intervals)
};

// A stack of pending occurrences in tracked memory, released with it.
struct pending_stack {
    pending_occurrence *items = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    pending_stack() = default;
    pending_stack(const pending_stack &) = delete;
    pending_stack &operator=(const pending_stack &) = delete;
    ~pending_stack() { ysys_release(items); }
    void push(const pending_occurrence &item) {
        if (count == capacity) {
            capacity = capacity == 0 ? 16 : capacity * 2;
            items = static_cast<pending_occurrence *>(yrealloc(items, capacity * sizeof(pending_occurrence)));
        }
        items[count++] = item;
    }
    [[nodiscard]] bool empty() const { return count == 0; }
    pending_occurrence pop() { return items[--count]; }
};

// `*` (star) and `+`: lazy while something follows, greedy at the end.
bool repetition(y4_t *y4, bool star, bool may_defer) {
    const char *operator_at = y4->expr;
    const char *repeated = y4->previous_pattern;
    y4->expr = operator_at + 1;
    if (!y4->valid) {
        if (star) y4->valid = true;
        return continue_with(y4, may_defer);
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
    if (reached_from_own_occurrence(y4, operator_at)) {
        y4->reentered = true;  // the loop that ran the occurrence goes on
        return false;
    }
    pending_stack pending;
    const char *pos = y4->subject_cursor;
    // What an occurrence's outcome means: true when the loop takes another
    // one from where it ended; otherwise what a failed occurrence consumed
    // is given back (and its captures dropped), and the rest is prepared for
    // evaluation at pos.
    auto settle = [&](bool ok, int32_t kept) {
        if (ok && y4->subject_cursor != pos && !y4->gave_up) {
            pos = y4->subject_cursor;
            return true;
        }
        if (!ok || y4->subject_cursor == pos) drop_captures(y4, kept);
        y4->chain = true;
        y4->valid = true;
        y4->expr = close != nullptr ? close : rest;
        y4->subject_cursor = pos;
        return false;
    };
    y4->chain = false;
    for (;;) {
        bool rest_matched = false;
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
                rest_matched = true;
            } else {
                drop_captures(y4, kept);
                y4->subject_cursor = pos;
                y4->expr = rest;
                y4->chain = false;
            }
        }
        if (!rest_matched) {
            y4->valid = true;
            y4->subject_cursor = pos;
            int32_t kept = y4->match_count;
            bool ok = run_occurrence(y4, operator_at, repeated);
            if (y4->reentered) {
                // The occurrence ended in this operator again: run that
                // repetition here, from where the occurrence stopped.
                y4->reentered = false;
                y4->valid = true;  // as the operator was entered
                pending.push({pos, kept, repeated, 0});
                pos = y4->subject_cursor;
                repeated = y4->previous_pattern;
                y4->chain = false;
                continue;
            }
            if (settle(ok, kept)) continue;
        }
        // This level's result is the evaluation prepared above. The
        // outermost level hands it on as its tail; a nested one decides the
        // occurrence it came from.
        for (;;) {
            if (pending.empty()) return continue_with(y4, may_defer);
            bool outcome = y4_validate(y4);
            pending_occurrence back = pending.pop();
            pos = back.at;
            repeated = back.repeated;
            y4->valid = outcome;
            if (settle(outcome, back.kept)) break;
        }
    }
}

// The search loop shared by y4 and y4_next, from subject_cursor onwards.
void run_search(y4_t *y4, bool always_valid_label) {
    y4->gave_up = false;
    y4->depth = 0;
    y4->defer_ok = false;
    y4->deferred = false;
    y4->reentered = false;
    y4->occurrences = nullptr;
    y4->work = 0;
    y4->bars_of = nullptr;  // the pattern may be new, even at the same address
    y4->empty_match_at = nullptr;
    const char *attempt = y4->subject_cursor;
    y4->match_start = offset(y4, attempt);
    for (;;) {
        trace_as(y4, " -", always_valid_label || y4->valid);
        count_step(y4);
        y4->work++;
        char x = *y4->pattern_start;
        bool ok;
        if (x == '\0') {
            ok = true;
        } else if (is_repetition(x)) {
            ok = false;
        } else {
            y4->previous_pattern = y4->pattern_start;
            ok = run_with_tail(y4, handler_for(y4, x), nullptr);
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
    ysys_release(y4->match);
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
    if (y4 == nullptr || !y4->valid || y4->subject_start == nullptr || y4->match_start < 0 || y4->match_length <= 0)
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

// One call evaluates a run of constructs: each handler that ends by
// continuing hands that call back here, and the loop takes it as the next
// step, so `steps` and the trace count it as a call of its own while the
// stack does not grow.
bool y4_validate(y4_t *y4) {
    for (;;) {
        trace(y4, " -");
        count_step(y4);
        y4->work++;
        uint32_t limit = _y4_step_limit.load(relaxed);
        if (y4->gave_up || y4->depth >= y4_max_depth || (limit != 0 && y4->work > limit)) {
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
                const char *bar = next_bar(y4);
                if (bar == nullptr) return false;
                y4->expr = bar + 1;
                y4->valid = true;
                x = *y4->expr;
                if (x == '\0') return true;
            }
        }
        if (is_repetition(x) && y4->expr == y4->pattern_start) return false;
        y4->depth++;
        y4->defer_ok = true;
        bool result = handler_for(y4, x)(y4);
        y4->defer_ok = false;
        y4->depth--;
        if (y4->deferred) {
            y4->deferred = false;
            continue;
        }
        y4->valid = result;
        return result;
    }
}

bool y4_validate_literal(y4_t *y4) {
    trace(y4, "literal");
    bool may_defer = take_defer(y4);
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
    return go_on(y4, may_defer);
}

bool y4_validate_dot(y4_t *y4) {
    trace(y4, "dot");
    bool may_defer = take_defer(y4);
    char c = *y4->subject_cursor;
    if (c == '\0') {
        y4->valid = false;
        return false;
    }
    y4->expr++;
    y4->valid = c != '\n';
    y4->subject_cursor++;
    return go_on(y4, may_defer);
}

bool y4_validate_roof(y4_t *y4) {
    trace(y4, "roof");
    bool may_defer = take_defer(y4);
    if (y4->subject_cursor != y4->subject_start) {
        y4->valid = false;
        return false;
    }
    y4->expr++;
    return continue_with(y4, may_defer);
}

bool y4_validate_dollar(y4_t *y4) {
    trace(y4, "dollar");
    bool may_defer = take_defer(y4);
    y4->expr++;
    y4->valid = *y4->subject_cursor == '\0';
    return continue_with(y4, may_defer);
}

bool y4_validate_pipe(y4_t *y4) {
    trace(y4, "pipe");
    bool may_defer = take_defer(y4);
    y4->expr++;
    if (y4->valid) return true;
    y4->valid = true;
    return continue_with(y4, may_defer);
}

bool y4_validate_slash(y4_t *y4) {
    trace(y4, "slash");
    bool may_defer = take_defer(y4);
    y4->expr++;
    unsigned index = static_cast<unsigned char>(*y4->expr);
    y4_handler handler = index < static_cast<unsigned>(y4_table_size) ? v4_function_map_slash[index]
                                                                      : y4_validate_literal;
    y4->defer_ok = may_defer;  // the escape's handler ends the same call
    return handler(y4);
}

namespace {

// The escapes of one character class (\d \D \w \W): the subject's
// character is taken when it is in the class, or, negated, when it is
// neither in it nor the terminator; otherwise the match fails. (The class is
// a template argument so that each escape compiles to its own direct test.)
template <bool (*in_class)(char), bool negated>
bool take_class(y4_t *y4, const char *label) {
    trace(y4, label);
    bool may_defer = take_defer(y4);
    y4->expr++;
    char c = *y4->subject_cursor;
    if (negated ? c != '\0' && !in_class(c) : in_class(c))
        y4->subject_cursor++;
    else
        y4->valid = false;
    return go_on(y4, may_defer);
}

}  // namespace

bool y4_validate_digit(y4_t *y4) { return take_class<is_digit, false>(y4, "digit"); }
bool y4_validate_not_digit(y4_t *y4) { return take_class<is_digit, true>(y4, "not_digit"); }
bool y4_validate_word(y4_t *y4) { return take_class<is_letter, false>(y4, "word"); }
bool y4_validate_not_word(y4_t *y4) { return take_class<is_letter, true>(y4, "not_word"); }

namespace {

// \s and \S: the match holds exactly when the subject's character is white
// space (negated: neither white space nor the terminator), which is then
// taken.
template <bool negated>
bool take_space(y4_t *y4, const char *label) {
    trace(y4, label);
    bool may_defer = take_defer(y4);
    y4->expr++;
    char c = *y4->subject_cursor;
    y4->valid = negated ? c != '\0' && !is_space(c) : is_space(c);
    if (y4->valid) y4->subject_cursor++;
    return go_on(y4, may_defer);
}

// A word boundary takes nothing; a match that has already failed stays so.
template <bool (*at_boundary)(const y4_t *y4, const char *s)>
bool check_boundary(y4_t *y4, const char *label) {
    trace(y4, label);
    bool may_defer = take_defer(y4);
    y4->expr++;
    if (!y4->valid) return false;
    y4->valid = at_boundary(y4, y4->subject_cursor);
    return go_on(y4, may_defer);
}

bool at_word_start(const y4_t *y4, const char *s) {
    return is_letter(*s) && (s == y4->subject_start || !is_letter(s[-1]));
}
bool at_word_end(const y4_t *, const char *s) { return is_letter(s[0]) && !is_letter(s[1]); }

}  // namespace

bool y4_validate_whitespace(y4_t *y4) { return take_space<false>(y4, "whitespace"); }
bool y4_validate_not_whitespace(y4_t *y4) { return take_space<true>(y4, "not_whitespace"); }
bool y4_validate_word_boundary_start(y4_t *y4) { return check_boundary<at_word_start>(y4, "word_boundary_start"); }
bool y4_validate_word_boundary_end(y4_t *y4) { return check_boundary<at_word_end>(y4, "word_boundary_end"); }

bool y4_validate_question_mark(y4_t *y4) {
    trace(y4, "question_mark");
    bool may_defer = take_defer(y4);
    y4->valid = true;
    y4->expr++;
    return continue_with(y4, may_defer);
}

bool y4_validate_group_close(y4_t *y4) {
    trace(y4, "group_close");
    y4->defer_ok = false;
    return y4->valid;
}

bool y4_validate_group_open(y4_t *y4) {
    trace(y4, "group_open");
    bool may_defer = take_defer(y4);
    int32_t depth = y4->group_depth;
    y4->expr++;
    const char *kept = y4->previous_pattern;
    const char *from = y4->subject_cursor;
    y4->group_depth = depth + 1;
    bool ok = y4_validate(y4);
    if (ok && *y4->expr == ')') {
        if (depth == 0) {
            add_capture(y4, from, y4->subject_cursor);
            // Checked in every build.
            if (*y4->expr != ')') ysys_assert_fail("*y4->expr == ')'", "ylib", __LINE__, "y4_validate_group_open");
        }
        y4->expr++;
        y4->group_depth--;
        y4->previous_pattern = kept;
        return continue_with(y4, may_defer);
    }
    y4->group_depth--;
    if (depth != 0) y4->valid = true;
    return continue_with(y4, may_defer);
}

bool y4_validate_asterisk(y4_t *y4) {
    trace(y4, "asterisk");
    return repetition(y4, true, take_defer(y4));
}

bool y4_validate_plus(y4_t *y4) {
    trace(y4, "plus");
    return repetition(y4, false, take_defer(y4));
}

bool y4_validate_block_open(y4_t *y4) {
    trace(y4, "block_open");
    bool may_defer = take_defer(y4);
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
    charge(y4, close != nullptr ? static_cast<size_t>(close - y4->expr) : strlen(y4->expr), 6);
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
    return continue_with(y4, may_defer);
}

bool y4_validate_range(y4_t *y4) {
    trace(y4, "range");
    bool may_defer = take_defer(y4);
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
        return continue_with(y4, may_defer);
    }
    if (occurrence_in_progress(y4, open, y4->subject_cursor)) {
        // Reached again from inside one of its own occurrences without
        // anything consumed: that occurrence matches empty.
        y4->expr = after;
        return true;
    }
    if (reached_from_own_occurrence(y4, open)) {
        y4->reentered = true;  // the loop that ran the occurrence goes on
        return false;
    }
    enum class verdict { more, failed, done };
    // What an occurrence's outcome means for the count.
    auto decide = [&](bool ok, const char *at, int32_t kept) {
        if (!ok || y4->gave_up) {
            drop_captures(y4, kept);
            y4->hold = false;
            y4->expr = after;
            y4->valid = false;
            return verdict::failed;
        }
        if (y4->subject_cursor == at) {
            drop_captures(y4, kept);  // it would repeat the same forever
            return verdict::done;
        }
        if (*y4->subject_cursor == '\0') return verdict::done;
        return verdict::more;
    };
    pending_stack pending;
    int64_t taken = 1;
    for (;;) {
        verdict v = verdict::more;
        while (v == verdict::more && taken < count) {
            const char *at = y4->subject_cursor;
            int32_t kept = y4->match_count;
            bool ok = run_occurrence(y4, open, repeated);
            if (y4->reentered) {
                // The occurrence ended in this interval again: take that
                // interval's count here, from where the occurrence stopped.
                y4->reentered = false;
                y4->valid = true;  // as the interval was entered
                pending.push({at, kept, repeated, taken});
                repeated = y4->previous_pattern;
                taken = 1;
                continue;
            }
            v = decide(ok, at, kept);
            if (v == verdict::more) taken++;
        }
        // The level ends: failed, or with the rest evaluated after it. The
        // outermost level returns that; a nested one decides the occurrence
        // it came from.
        for (;;) {
            bool outcome = false;
            if (v == verdict::failed) {
                if (pending.empty()) return false;
            } else {
                y4->hold = false;
                y4->expr = after;
                if (pending.empty()) return continue_with(y4, may_defer);
                outcome = y4_validate(y4);
            }
            pending_occurrence back = pending.pop();
            repeated = back.repeated;
            taken = back.taken;
            y4->valid = outcome;
            v = decide(outcome, back.at, back.kept);
            if (v == verdict::more) {
                taken++;
                break;
            }
        }
    }
}
