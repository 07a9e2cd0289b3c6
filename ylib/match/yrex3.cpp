#include "ylib/match/yrex3.h"

#include <algorithm>
#include <cstring>

#include "ylib/core/ymalloc.h"
#include "ylib/core/yprint.h"
#include "ylib/core/ysys.h"

namespace {

// Classification of the default locale, without consulting the locale.
constexpr bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes past the end of a table (254, 255) are literals.
inline yrex3_handler handler_for(const yrex3_handler *table, char ch) {
    unsigned char index = (unsigned char)ch;
    return index < yrex3_table_size ? table[index] : yrex3_cmp_literal;
}

// The construct that starts here is the one a following repetition repeats.
inline void record(yrex3_t *rex) {
    rex->previous_pattern = rex->pattern_cursor;
    rex->previous_subject = rex->subject_cursor;
}

inline void forget_previous(yrex3_t *rex) {
    rex->previous_pattern = nullptr;
    rex->previous_subject = nullptr;
}

// A limit was reached: every loop winds down and the call answers no match.
void stop_search(yrex3_t *rex) {
    rex->_aborted = true;
    rex->_budget = 0;
    rex->finished = true;
    rex->valid = false;
}

// Takes `cost` steps from the budget; false (and the search stopped) when
// the budget cannot pay them.
bool charge(yrex3_t *rex, uint64_t cost) {
    if (rex->_aborted) return false;
    if (rex->_budget < cost) {
        stop_search(rex);
        return false;
    }
    rex->_budget -= cost;
    return true;
}

// A repetition or interval has nothing to repeat at the start of the pattern
// or of an alternative, directly inside '(' or '[', and directly after '|'.
// It then stands for its own character as a literal.
inline bool nothing_to_repeat(const yrex3_t *rex) {
    return rex->previous_pattern == nullptr || *rex->previous_pattern == '|';
}

// Decimal digits at text, saturated at INT32_MAX; text moves past all of them.
int32_t read_number(const char *&text) {
    int64_t value = 0;
    while (is_digit((unsigned char)*text)) {
        if (value < INT32_MAX) value = value * 10 + (*text - '0');
        text++;
    }
    return value > INT32_MAX ? INT32_MAX : (int32_t)value;
}

// One more slot in matches: the capacity grows one slot at a time. The
// block underneath doubles when it is full, so a growth costs one step
// whatever the array holds (an allocator that moves every block on resize,
// as the sanitizers' do, would otherwise copy the whole array each time).
void grow_matches(yrex3_t *rex) {
    charge(rex, 1);
    if (rex->matches == nullptr) rex->_match_room = 0;
    rex->match_capacity = rex->match_count + 1;
    if (rex->match_capacity > rex->_match_room) {
        rex->_match_room = std::max<int64_t>(rex->match_capacity, 2 * (int64_t)rex->_match_room);
        rex->matches = (char **)yrealloc(rex->matches, sizeof(char *) * (uint64_t)rex->_match_room);
    }
    rex->matches[rex->match_count] = nullptr;
}

// '*' and '+': run the construct at previous_pattern again and again, using
// the construct after the operator as lookahead to decide where to stop.
void repeat(yrex3_t *rex, bool star) {
    const char *q = rex->pattern_cursor;
    if (!rex->valid) {
        if (star) rex->valid = true;  // zero occurrences
        rex->pattern_cursor = q + 1;
        return;
    }
    if (nothing_to_repeat(rex)) {
        yrex3_cmp_literal(rex);
        return;
    }
    const char *repeated = rex->previous_pattern;
    if (star) rex->subject_cursor = rex->previous_subject;
    const char *follow = q + 1;
    if (*follow == ')') follow++;
    const bool closing = follow[-1] == ')';

    const char *pos = rex->subject_cursor;
    const char *resume = follow;
    auto finish = [rex](const char *subject, const char *pattern) {
        rex->subject_cursor = subject;
        rex->pattern_cursor = pattern;
        rex->valid = true;  // a repetition entered valid never fails
    };
    if (*pos == 0) return finish(pos, resume);

    bool first_cycle = true, ever_hit = false, last_hit = false;
    const char *hit_end = pos, *first_hit_after = nullptr, *prev_pos = nullptr;
    for (;;) {
        bool hit = false;
        if (*follow != 0) {
            rex->pattern_cursor = follow;
            rex->subject_cursor = pos;
            hit = yrex3_move(rex);
        }
        if (hit && !first_cycle && !ever_hit) return finish(pos, closing ? follow - 1 : rex->pattern_cursor - 1);
        if (hit) {
            if (!ever_hit) first_hit_after = rex->pattern_cursor;
            ever_hit = true;
            resume = rex->pattern_cursor;
            hit_end = rex->subject_cursor;
            last_hit = true;
        } else {
            last_hit = false;
            if (!first_cycle && ever_hit)
                return finish(closing ? prev_pos : pos, closing ? follow - 1 : first_hit_after);
        }
        rex->valid = true;
        rex->pattern_cursor = repeated;
        rex->subject_cursor = pos;
        yrex3_step(rex);
        const char *now = rex->subject_cursor;
        // An occurrence that consumes nothing would repeat for ever: it ends
        // the repetition as a failed occurrence does.
        if (rex->valid && *now != 0 && now > pos) {
            prev_pos = pos;
            pos = now;
            first_cycle = false;
            continue;
        }
        if (rex->valid && *now == 0) return finish(now, resume);
        return finish(last_hit && *now != 0 ? hit_end : pos, resume);
    }
}

}  // namespace

uint64_t yrex3_step_budget(const char *pattern, const char *subject) {
    // Lengths below 2^32 keep the product inside 64 bits; longer texts get
    // the ceiling anyway.
    const uint64_t p = std::min<uint64_t>(pattern ? strlen(pattern) : 0, UINT32_MAX) + 1;
    const uint64_t s = std::min<uint64_t>(subject ? strlen(subject) : 0, UINT32_MAX) + 1;
    const uint64_t cells = p * s;
    if (cells > (yrex3_max_budget - yrex3_base_budget) / yrex3_budget_per_cell) return yrex3_max_budget;
    return yrex3_base_budget + yrex3_budget_per_cell * cells;
}

void yrex3_step(yrex3_t *rex) {
    if (!charge(rex, 1)) return;
    // The outermost step notes where the stack stood; nested ones measure
    // how far below it they run (the stack grows down on every target).
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (rex->_depth == 0)
        rex->_stack_start = here;
    else if (rex->_stack_start - here > yrex3_stack_bytes) {
        stop_search(rex);
        return;
    }
    rex->_depth++;
    handler_for(rex->construct_table, *rex->pattern_cursor)(rex);
    rex->_depth--;
    if (*rex->pattern_cursor == 0 && *rex->subject_cursor == 0) rex->finished = true;
}

bool yrex3_move(yrex3_t *rex) {
    yrex3_step(rex);
    return rex->valid;
}

// ---- simple handlers ----

void yrex3_cmp_literal(yrex3_t *rex) {
    record(rex);
    const char *p = rex->pattern_cursor;
    const unsigned char x = (unsigned char)p[0];
    const unsigned char c = (unsigned char)*rex->subject_cursor;
    if (rex->in_brackets && x != 0 && p[1] == '-' && p[2] != 0) {
        const unsigned char y = (unsigned char)p[2];
        if ((is_letter(x) && is_letter(y)) || (is_digit(x) && is_digit(y))) {
            rex->valid = x <= c && c <= y;
            if (rex->valid) rex->subject_cursor++;
            rex->pattern_cursor += 3;
            return;
        }
    }
    if (x == 0) {
        // Only a trailing backslash gets here: it matches nothing, and the
        // cursor stays on the terminator.
        if (c == 0) yprint("ERROR, EMPTY CHECK\n");
        rex->valid = false;
        return;
    }
    rex->pattern_cursor++;
    if (!rex->valid) return;
    if (x == c)
        rex->subject_cursor++;
    else
        rex->valid = false;
}

void yrex3_cmp_literal_range(yrex3_t *rex) {
    record(rex);
    const char *p = rex->pattern_cursor;
    const unsigned char c = (unsigned char)*rex->subject_cursor;
    if (p[0] == 0) {  // nothing to compare with
        rex->valid = false;
        return;
    }
    const unsigned char x = (unsigned char)p[0];
    const unsigned char y = p[1] != 0 ? (unsigned char)p[2] : 0;
    rex->valid = c != 0 && x <= c && c <= y;
    if (rex->valid) rex->subject_cursor++;
    size_t step = p[1] == 0 ? 1 : (p[2] == 0 ? 2 : 3);
    rex->pattern_cursor += step;
}

void yrex3_cmp_dot(yrex3_t *rex) {
    if (!rex->valid) {
        record(rex);
        rex->pattern_cursor++;
        return;
    }
    // The step that called this handler paid for the first dot; every
    // further dot of the run costs a step of its own.
    const char *first = rex->pattern_cursor;
    while (*rex->pattern_cursor == '.') {
        record(rex);
        rex->pattern_cursor++;
        const char c = *rex->subject_cursor;
        if (c == 0 || c == '\n') {
            rex->valid = false;
            break;
        }
        rex->subject_cursor++;
    }
    charge(rex, (uint64_t)(rex->pattern_cursor - first) - 1);
}

void yrex3_cmp_question_mark(yrex3_t *rex) {
    record(rex);
    if (!rex->valid) rex->valid = true;
    rex->pattern_cursor++;
}

void yrex3_cmp_pipe(yrex3_t *rex) {
    record(rex);
    if (rex->valid)
        rex->finished = true;  // what matched so far is the match
    else
        rex->valid = true;  // the next alternative goes on here
    rex->pattern_cursor++;
}

void yrex3_cmp_roof(yrex3_t *rex) {
    record(rex);
    rex->anchored = true;
    rex->valid = rex->subject_cursor == rex->subject_start;
    rex->pattern_cursor++;
}

void yrex3_cmp_dollar(yrex3_t *rex) {
    record(rex);
    rex->valid = rex->valid && *rex->subject_cursor == 0;
    rex->pattern_cursor++;
}

void yrex3_cmp_slash(yrex3_t *rex) {
    record(rex);
    const char *backslash = rex->pattern_cursor;
    const char *at = rex->subject_cursor;
    rex->pattern_cursor++;
    handler_for(rex->escape_table, *rex->pattern_cursor)(rex);
    // A repetition after an escape repeats the whole escape ("\d+").
    rex->previous_pattern = backslash;
    rex->previous_subject = at;
}

namespace {

// \d \D \w \W: consume on a member (for the upper-case forms: a non-member
// that is not the end), leaving valid as it was; fail otherwise.
template <bool (*member)(unsigned char), bool negated>
void class_escape(yrex3_t *rex) {
    record(rex);
    rex->pattern_cursor++;
    const unsigned char c = (unsigned char)*rex->subject_cursor;
    const bool take = negated ? (c != 0 && !member(c)) : member(c);
    if (take)
        rex->subject_cursor++;
    else
        rex->valid = false;
}

bool digit_member(unsigned char c) { return is_digit(c); }
bool letter_member(unsigned char c) { return is_letter(c); }

}  // namespace

void yrex3_cmp_d(yrex3_t *rex) { class_escape<digit_member, false>(rex); }
void yrex3_cmp_d_upper(yrex3_t *rex) { class_escape<digit_member, true>(rex); }
void yrex3_cmp_w(yrex3_t *rex) { class_escape<letter_member, false>(rex); }
void yrex3_cmp_w_upper(yrex3_t *rex) { class_escape<letter_member, true>(rex); }

void yrex3_cmp_whitespace(yrex3_t *rex) {
    // Tests the pattern's own letter 's', which is never blank: always fails.
    record(rex);
    rex->valid = false;
    rex->pattern_cursor++;
}

void yrex3_cmp_whitespace_upper(yrex3_t *rex) {
    record(rex);
    if (*rex->subject_cursor != 0) {
        rex->valid = true;
        rex->subject_cursor++;
    } else {
        rex->valid = false;
    }
    rex->pattern_cursor++;
}

void yrex3_cmp_word_start_or_end(yrex3_t *rex) {
    record(rex);
    const char *s = rex->subject_cursor;
    rex->valid = is_letter((unsigned char)*s) && (s == rex->subject_start || !is_letter((unsigned char)s[-1]));
    rex->pattern_cursor++;
}

void yrex3_cmp_word_not_start_or_end(yrex3_t *rex) {
    record(rex);
    const char *s = rex->subject_cursor;
    rex->valid = !is_letter((unsigned char)*s) || (s != rex->subject_start && is_letter((unsigned char)s[-1]));
    rex->pattern_cursor++;
}

// ---- compound handlers ----

void yrex3_cmp_brackets(yrex3_t *rex) {
    const char *b = rex->pattern_cursor;
    record(rex);
    forget_previous(rex);  // an operator as first item has nothing to repeat
    rex->in_brackets = true;
    rex->pattern_cursor = b + 1;
    bool negated = false;
    if (*rex->pattern_cursor == '^') {
        negated = true;
        rex->pattern_cursor++;
    }
    bool outcome = false;
    if (*rex->pattern_cursor != ']' && *rex->pattern_cursor != 0) {
        for (;;) {
            rex->valid = true;
            yrex3_step(rex);
            if (rex->_aborted) {
                outcome = false;
                break;
            }
            if (rex->valid) {  // the first item that matches decides
                outcome = !negated;
                break;
            }
            const char at = *rex->pattern_cursor;
            if (at == ']' || at == 0) {
                outcome = false;
                if (negated && *rex->subject_cursor != 0) {
                    rex->subject_cursor++;
                    outcome = true;
                }
                break;
            }
        }
    }
    const char *skipped = rex->pattern_cursor;
    while (*rex->pattern_cursor != 0 && *rex->pattern_cursor != ']') rex->pattern_cursor++;
    charge(rex, (uint64_t)(rex->pattern_cursor - skipped) / 16);
    if (*rex->pattern_cursor == ']') rex->pattern_cursor++;
    rex->valid = outcome;
    rex->in_brackets = false;
    rex->previous_pattern = b;
    rex->previous_subject = rex->subject_cursor;
}

void yrex3_cmp_range(yrex3_t *rex) {
    if (nothing_to_repeat(rex)) {
        yrex3_cmp_literal(rex);
        return;
    }
    const char *b = rex->pattern_cursor;
    const char *repeated = rex->previous_pattern;
    const char *digits = b + 1;
    const int32_t n = read_number(digits);
    int32_t m = 0;
    if (*digits == ',') {
        digits++;
        m = read_number(digits);
    }
    int64_t count = 0;
    while (*rex->subject_cursor != 0 && !rex->_aborted) {
        const char *before = rex->subject_cursor;
        const int32_t captures_before = rex->match_count;
        rex->pattern_cursor = repeated;
        yrex3_step(rex);
        if (!rex->valid) break;
        count++;
        if (m != 0) break;
        if (count == (int64_t)n - 1 && n != 1) break;
        // An occurrence that consumes nothing matches the same way every
        // time, and with {0} or {1} the loop would not end: it stands for
        // every further occurrence the minimum asks for. One that stores a
        // capture is repeated up to the minimum, each storing its own.
        if (rex->subject_cursor <= before) {
            if (n >= 2 && rex->match_count > captures_before) continue;
            if (count < (int64_t)n - 1) count = (int64_t)n - 1;
            break;
        }
    }
    rex->valid = count >= (int64_t)n - 1;
    if (rex->valid && m != 0) rex->valid = count <= m;
    const char *close = b;
    while (*close != 0 && *close != '}') close++;
    charge(rex, (uint64_t)(close - b) / 16);  // the numbers are read on every evaluation
    rex->pattern_cursor = *close == '}' ? close + 1 : close;
}

void yrex3_cmp_parentheses(yrex3_t *rex) {
    const char *b = rex->pattern_cursor;
    const char *s0 = rex->subject_cursor;
    record(rex);
    if (!rex->valid) {
        rex->pattern_cursor = b + 1;
        return;
    }
    forget_previous(rex);  // an operator right after '(' has nothing to repeat
    if (rex->match_count == rex->match_capacity) grow_matches(rex);
    rex->pattern_cursor = b + 1;
    // A '(' that ends the pattern is an empty group, as "()" is.
    if (*rex->pattern_cursor != ')' && *rex->pattern_cursor != 0) {
        for (;;) {
            if (rex->finished) {
                const char *close = strchr(rex->pattern_cursor, ')');
                rex->pattern_cursor = close ? close : rex->pattern_cursor + strlen(rex->pattern_cursor);
                break;
            }
            yrex3_step(rex);
            if (*rex->pattern_cursor == ')' || *rex->pattern_cursor == 0) break;
        }
    }
    const char *e = rex->subject_cursor;
    if (*rex->pattern_cursor == ')') rex->pattern_cursor++;
    rex->previous_pattern = b;
    rex->previous_subject = e;
    if (rex->valid && e >= s0) {
        // The capture is copied when the group completes, so only the text
        // it matched is copied. It takes the slot match_count designates
        // now: nested groups store their captures in completion order.
        const size_t length = (size_t)(e - s0);
        charge(rex, yrex3_capture_cost + length / 16);
        char *copy = (char *)ymalloc(length + 1);
        memcpy(copy, s0, length);
        copy[length] = 0;
        if (rex->match_count == rex->match_capacity) grow_matches(rex);
        rex->matches[rex->match_count++] = copy;
    } else {
        rex->subject_cursor = s0;  // the group's consumption is undone
    }
}

void yrex3_cmp_asterisk(yrex3_t *rex) { repeat(rex, true); }
void yrex3_cmp_plus(yrex3_t *rex) { repeat(rex, false); }

// ---- states ----

void yrex3_init(yrex3_t *rex) {
    for (int i = 0; i < yrex3_table_size; i++) {
        rex->construct_table[i] = yrex3_cmp_literal;
        rex->escape_table[i] = yrex3_cmp_literal;
    }
    rex->construct_table[(unsigned char)'?'] = yrex3_cmp_question_mark;
    rex->construct_table[(unsigned char)'$'] = yrex3_cmp_dollar;
    rex->construct_table[(unsigned char)'^'] = yrex3_cmp_roof;
    rex->construct_table[(unsigned char)'.'] = yrex3_cmp_dot;
    rex->construct_table[(unsigned char)'*'] = yrex3_cmp_asterisk;
    rex->construct_table[(unsigned char)'+'] = yrex3_cmp_plus;
    rex->construct_table[(unsigned char)'('] = yrex3_cmp_parentheses;
    rex->construct_table[(unsigned char)'{'] = yrex3_cmp_range;
    rex->construct_table[(unsigned char)'|'] = yrex3_cmp_pipe;
    rex->construct_table[(unsigned char)'['] = yrex3_cmp_brackets;
    rex->construct_table[(unsigned char)'\\'] = yrex3_cmp_slash;
    rex->escape_table[(unsigned char)'w'] = yrex3_cmp_w;
    rex->escape_table[(unsigned char)'W'] = yrex3_cmp_w_upper;
    rex->escape_table[(unsigned char)'d'] = yrex3_cmp_d;
    rex->escape_table[(unsigned char)'D'] = yrex3_cmp_d_upper;
    rex->escape_table[(unsigned char)'s'] = yrex3_cmp_whitespace;
    rex->escape_table[(unsigned char)'S'] = yrex3_cmp_whitespace_upper;
    rex->escape_table[(unsigned char)'b'] = yrex3_cmp_word_start_or_end;
    rex->escape_table[(unsigned char)'B'] = yrex3_cmp_word_not_start_or_end;
    rex->valid = true;
    rex->match_count = 0;
    rex->match_capacity = 0;
    rex->matches = nullptr;
    rex->finished = false;
    rex->pattern_start = nullptr;
    rex->subject_start = nullptr;
    rex->pattern_cursor = nullptr;
    rex->subject_cursor = nullptr;
    rex->compiled = nullptr;
    rex->in_brackets = false;
    rex->anchored = false;
    rex->previous_pattern = nullptr;
    rex->previous_subject = nullptr;
    rex->_budget = yrex3_base_budget;
    rex->_depth = 0;
    rex->_stack_start = 0;
    rex->_match_room = 0;
    rex->_aborted = false;
}

yrex3_t *yrex3_new() {
    yrex3_t *rex = (yrex3_t *)ymalloc(sizeof(yrex3_t));
    yrex3_init(rex);
    return rex;
}

void yrex3_free_matches(yrex3_t *rex) {
    if (rex == nullptr || rex->matches == nullptr) return;
    for (int32_t i = 0; i < rex->match_count; i++) yfree(rex->matches[i]);
    yfree(rex->matches);
    rex->matches = nullptr;
    rex->match_count = 0;
    rex->match_capacity = 0;
    rex->_match_room = 0;
}

void yrex3_free(yrex3_t *rex) {
    if (rex == nullptr) return;
    yrex3_free_matches(rex);
    ysys_release(rex->compiled);
    yfree(rex);
}

bool yrex3_is_function(char c) { return c == ')' || c == '*' || c == '+' || c == '?' || c == '\\' || c == ']'; }

yrex3_t *yrex3_compile(yrex3_t *rex, const char *pattern) {
    if (rex == nullptr) rex = yrex3_new();
    if (pattern == nullptr) pattern = "";
    const size_t length = strlen(pattern);
    char *out = (char *)ymalloc(length + 1);
    size_t o = 0;
    for (size_t i = 0; i < length;) {
        if (pattern[i] == '[' && pattern[i + 1] != 0 && pattern[i + 2] == ']') {
            out[o++] = pattern[i + 1];  // "[x]" -> x
            i += 3;
        } else if (strncmp(pattern + i, "[0-9]", 5) == 0) {
            out[o++] = '\\';
            out[o++] = 'd';
            i += 5;
        } else {
            out[o++] = pattern[i++];
        }
    }
    out[o] = 0;
    ysys_release(rex->compiled);
    rex->compiled = out;
    return rex;
}

// ---- the search ----

namespace {

// The vertical bars of the pattern in use, for the jumps of one call: for
// each pattern position the first bar at or after it, and the bars jumped to
// so far. Made on the first failure that looks for a bar (nothing is made for
// a pattern without one), so the pattern is scanned once per call however
// often the search fails.
struct bar_map {
    bool none = false;  // the pattern has no bar
    size_t length = 0;
    size_t *next = nullptr;     // first bar at or after i; length when there is none
    uint8_t *jumped = nullptr;  // bit 1: jumped to with `anchored` false; bit 2: true
};

const char *bar_at_or_after(bar_map &bars, const char *pattern, const char *at) {
    if (bars.none) return nullptr;
    if (bars.next == nullptr) {
        bars.none = strchr(pattern, '|') == nullptr;
        if (bars.none) return nullptr;
        bars.length = strlen(pattern);
        bars.next = (size_t *)ymalloc(sizeof(size_t) * (bars.length + 1));
        bars.jumped = (uint8_t *)ycalloc(bars.length + 1, 1);
        size_t next = bars.length;
        for (size_t i = bars.length + 1; i-- > 0;) {
            if (pattern[i] == '|') next = i;
            bars.next[i] = next;
        }
    }
    const size_t bar = bars.next[at - pattern];
    return bar < bars.length ? pattern + bar : nullptr;
}

// A jump puts the search in a state set by the bar and `anchored` alone
// (the subject cursor goes back to the start, nothing else is kept), so a
// second jump to the same bar with the same flag would repeat the same
// attempts for ever. False for such a jump; every search that ends keeps
// its result.
bool first_jump(bar_map &bars, size_t bar, bool anchored) {
    const uint8_t bit = anchored ? 2 : 1;
    if (bars.jumped[bar] & bit) return false;
    bars.jumped[bar] |= bit;
    return true;
}

void release(bar_map &bars) {
    if (bars.next == nullptr) return;
    yfree(bars.next);
    yfree(bars.jumped);
}

}  // namespace

yrex3_t *yrex3(yrex3_t *given, const char *subject, const char *pattern) {
    yrex3_t *rex = given ? given : yrex3_new();
    yrex3_free_matches(rex);
    rex->valid = true;
    rex->finished = false;
    rex->in_brackets = false;
    rex->anchored = false;
    forget_previous(rex);
    rex->subject_start = subject;
    const char *in_use = rex->compiled ? rex->compiled : pattern;
    rex->pattern_start = in_use;
    rex->pattern_cursor = in_use;
    rex->subject_cursor = subject;
    rex->_depth = 0;
    rex->_aborted = false;
    rex->_budget = yrex3_step_budget(in_use, subject);

    bool matched = false;
    if (subject != nullptr && in_use != nullptr) {
        bar_map bars;
        for (;;) {
            if (*rex->pattern_cursor == 0 || rex->finished) {
                matched = rex->valid;
                break;
            }
            yrex3_step(rex);
            if (*rex->pattern_cursor == 0) {
                matched = rex->valid;  // a failure here ends the search at once
                break;
            }
            if (rex->valid) continue;
            // Second chance: a following '?', '*', '|' or interval may take
            // the failure back.
            if (!charge(rex, 1)) break;
            handler_for(rex->construct_table, *rex->pattern_cursor)(rex);
            if (rex->valid) continue;
            const char *s = rex->subject_cursor;
            const char *bar = *s != 0 ? bar_at_or_after(bars, in_use, rex->pattern_cursor) : nullptr;
            if (bar != nullptr) {
                if (!first_jump(bars, bar - in_use, rex->anchored)) break;  // a loop: no match is all it can give
                rex->valid = true;
                rex->pattern_cursor = bar + 1;
                rex->subject_cursor = rex->subject_start;
                forget_previous(rex);
                continue;
            }
            if (rex->anchored || *s == 0 || s[1] == 0) break;
            // Slide: the next attempt starts one after the failure position.
            rex->subject_cursor = s + 1;
            rex->pattern_cursor = rex->pattern_start;
            rex->valid = true;
            forget_previous(rex);
        }
        release(bars);
        rex->pattern_cursor = rex->pattern_start;
    }
    if (rex->_aborted) matched = false;
    if (!matched) rex->valid = false;
    if (matched) return rex;
    if (given == nullptr) yrex3_free(rex);
    return nullptr;
}

// ---- self-test ----

// A check that fails stops the process with the platform's assertion
// message and an abort, also in builds where assert() is compiled out.
#define YREX3_CHECK(expr) ((expr) ? (void)0 : ysys_assert_fail(#expr, "ylib", __LINE__, "yrex3_test"))

void yrex3_test() {
    yrex3_t *yrex = yrex3_new();
    YREX3_CHECK(yrex3(yrex, "\"stdio.h\"\"string.h\"\"sys/time.h\"", "\"(.*)\"\"(.*)\"\"(.*)\""));
    YREX3_CHECK(yrex3(yrex, "aaaaaaa", "a*a$"));
    YREX3_CHECK(yrex3(yrex, "#include\"test.h\"a", "#include.*\".*\"a$"));
    YREX3_CHECK(yrex3(yrex, "#include \"test.h\"a", "#include.*\".*\"a$"));
    YREX3_CHECK(yrex3(yrex, "aaaaaad", "a*d$"));
    YREX3_CHECK(yrex3(yrex, "abcdef", "abd?cdef"));
    YREX3_CHECK(!yrex3(yrex, "abcdef", "abd?def"));
    YREX3_CHECK(yrex3(yrex, "abcdef", "def"));
    YREX3_CHECK(!yrex3(yrex, "abcdef", "^def"));
    YREX3_CHECK(yrex3(yrex, "abcdef", "def$"));
    YREX3_CHECK(!yrex3(yrex, "abcdef", "^abc$"));
    YREX3_CHECK(yrex3(yrex, "aB!.#1", "......"));
    YREX3_CHECK(!yrex3(yrex, "aB!.#\n", "      ......"));
    YREX3_CHECK(!yrex3(yrex, "aaaaaad", "q+d$"));
    YREX3_CHECK(yrex3(yrex, "aaaaaaa", "a+a$"));
    YREX3_CHECK(yrex3(yrex, "aaaaaad", "q*d$"));
    YREX3_CHECK(!yrex3(yrex, "aaaaaad", "^q*d$"));
    YREX3_CHECK(yrex3(yrex, "123321", "123*321"));
    YREX3_CHECK(yrex3(yrex, "pony", "p*ony"));
    YREX3_CHECK(yrex3(yrex, "pppony", "p*ony"));
    YREX3_CHECK(yrex3(yrex, "ppony", "p*pony"));
    YREX3_CHECK(yrex3(yrex, "pppony", "pp*pony"));
    YREX3_CHECK(yrex3(yrex, "pppony", ".*pony"));
    YREX3_CHECK(yrex3(yrex, "pony", ".*ony"));
    YREX3_CHECK(yrex3(yrex, "pony", "po*ny"));
    YREX3_CHECK(yrex3(yrex, "pony", "p+ony"));
    YREX3_CHECK(!yrex3(yrex, "ony", "p+ony"));
    YREX3_CHECK(yrex3(yrex, "ppony", "p+pony"));
    YREX3_CHECK(yrex3(yrex, "pppony", "pp+pony"));
    YREX3_CHECK(yrex3(yrex, "pppony", ".+pony"));
    YREX3_CHECK(yrex3(yrex, "pony", ".+ony"));
    YREX3_CHECK(yrex3(yrex, "pony", "po+ny"));
    YREX3_CHECK(yrex3(yrex, "a", "\\w"));
    YREX3_CHECK(!yrex3(yrex, "1", "\\w"));
    YREX3_CHECK(yrex3(yrex, "1", "\\W"));
    YREX3_CHECK(!yrex3(yrex, "a", "\\W"));
    YREX3_CHECK(yrex3(yrex, "a", "\\S"));
    YREX3_CHECK(!yrex3(yrex, " ", "\\s"));
    YREX3_CHECK(!yrex3(yrex, "\t", "\\s"));
    YREX3_CHECK(!yrex3(yrex, "\n", "\\s"));
    YREX3_CHECK(yrex3(yrex, "1", "\\d"));
    YREX3_CHECK(!yrex3(yrex, "a", "\\d"));
    YREX3_CHECK(yrex3(yrex, "a", "\\D"));
    YREX3_CHECK(!yrex3(yrex, "1", "\\D"));
    YREX3_CHECK(yrex3(yrex, "abc", "\\b"));
    YREX3_CHECK(yrex3(yrex, "abc", "\\babc"));
    YREX3_CHECK(!yrex3(yrex, "abc", "a\\b"));
    YREX3_CHECK(!yrex3(yrex, "abc", "ab\\b"));
    YREX3_CHECK(!yrex3(yrex, "abc", "abc\\b"));
    YREX3_CHECK(yrex3(yrex, "abc", "a\\Bbc"));
    YREX3_CHECK(yrex3(yrex, "abc", "ab\\B"));
    YREX3_CHECK(!yrex3(yrex, "1ab", "1\\Bab"));
    YREX3_CHECK(yrex3(yrex, "abc", "a\\Bbc"));
    YREX3_CHECK(yrex3(yrex, "()+*.\\", "\\(\\)\\+\\*\\.\\\\"));
    YREX3_CHECK(yrex3(yrex, "abc", "def|jkl|abc"));
    YREX3_CHECK(yrex3(yrex, "abc", "abc|def"));
    YREX3_CHECK(yrex3(yrex, "rhq", "def|rhq|rha"));
    YREX3_CHECK(yrex3(yrex, "abc", "abc|def"));
    YREX3_CHECK(yrex3(yrex, "aaaaa", "a{4}"));
    YREX3_CHECK(yrex3(yrex, "aaaa", "a{1,3}a"));
    YREX3_CHECK(yrex3(yrex, "abc", "[abc][abc][abc]$"));
    YREX3_CHECK(yrex3(yrex, "def", "[^abc][^abc][^abc]$"));
    YREX3_CHECK(yrex3(yrex, "defabc", "[^abc][^abc][^abc]abc"));
    YREX3_CHECK(yrex3(yrex, "0-9", "0-9"));
    YREX3_CHECK(yrex3(yrex, "55-9", "[^6-9]5-9$"));
    YREX3_CHECK(yrex3(yrex, "a", "[a-z]$"));
    YREX3_CHECK(yrex3(yrex, "A", "[A-Z]$"));
    YREX3_CHECK(yrex3(yrex, "5", "[0-9]$"));
    YREX3_CHECK(!yrex3(yrex, "a", "[^a-z]$"));
    YREX3_CHECK(!yrex3(yrex, "A", "[^A-Z]$"));
    YREX3_CHECK(!yrex3(yrex, "5", "[^0-9]$"));
    YREX3_CHECK(yrex3(yrex, "123abc", "[0-9]*abc$"));
    YREX3_CHECK(yrex3(yrex, "123123", "[0-9]*$"));
    YREX3_CHECK(yrex3(yrex, "datadata", "(data)*"));
    YREX3_CHECK(yrex3(yrex, "datadatapony", "(data)*pony$"));
    YREX3_CHECK(!yrex3(yrex, "datadatapony", "(d*p*ata)*pond$"));
    YREX3_CHECK(yrex3(yrex, "datadatadato", "(d*p*ata)*dato"));
    YREX3_CHECK(yrex3(yrex, "datadatadato", "(d*p*ata)*dato$"));
    YREX3_CHECK(!yrex3(yrex, "datadatadato", "(d*p*a*ta)*gato$"));
    YREX3_CHECK(yrex3(yrex, "123", "(123)"));
    YREX3_CHECK(!strcmp(yrex->matches[0], "123"));
    YREX3_CHECK(yrex3(yrex, "123321a", "(123)([0-4][2]1)a$"));
    YREX3_CHECK(!strcmp(yrex->matches[1], "321"));
    YREX3_CHECK(yrex3(yrex, "123321a", "(123)([0-4][2]1)a$"));
    YREX3_CHECK(!strcmp(yrex->matches[1], "321"));
    YREX3_CHECK(yrex3(yrex, "aaaabc", "(.*)c"));
    YREX3_CHECK(yrex3(yrex, "abcde", ".....$"));
    YREX3_CHECK(yrex3(yrex, "abcdefghijklmnopqrstuvwxyz", "..........................$"));
    YREX3_CHECK(yrex3(yrex, "#include <stdio.h>", "#include.*<(.*)>"));
    YREX3_CHECK(!strcmp(yrex->matches[0], "stdio.h"));
    YREX3_CHECK(yrex3(yrex, "#include \"stdlib.h\"", "#include.\"(.*)\""));
    YREX3_CHECK(!strcmp(yrex->matches[0], "stdlib.h"));
    YREX3_CHECK(yrex3(yrex, "\"stdio.h\"\"string.h\"\"sys/time.h\"", "\"(.*)\"\"(.*)\"\"(.*)\""));
    YREX3_CHECK(!strcmp(yrex->matches[0], "stdio.h"));
    YREX3_CHECK(!strcmp(yrex->matches[1], "string.h"));
    YREX3_CHECK(!strcmp(yrex->matches[2], "sys/time.h"));
    YREX3_CHECK(yrex3(yrex, "    #include <stdio.h>", "#include.+<(.+)>"));
    YREX3_CHECK(!strcmp(yrex->matches[0], "stdio.h"));
    YREX3_CHECK(yrex3(yrex, "    #include \"stdlib.h\"", "#include.+\"(.+)\""));
    YREX3_CHECK(!strcmp(yrex->matches[0], "stdlib.h"));
    YREX3_CHECK(yrex3(yrex, "    \"stdio.h\"\"string.h\"\"sys/time.h\"", "\"(.+)\"\"(.+)\"\"(.+)\""));
    YREX3_CHECK(!strcmp(yrex->matches[0], "stdio.h"));
    YREX3_CHECK(!strcmp(yrex->matches[1], "string.h"));
    YREX3_CHECK(!strcmp(yrex->matches[2], "sys/time.h"));
    YREX3_CHECK(yrex3(yrex, "int abc ", "int (.*)[; ]?$"));
    YREX3_CHECK(!strcmp(yrex->matches[0], "abc"));
    YREX3_CHECK(yrex3(yrex, "int abc;", "int (.*)[; ]?$"));
    YREX3_CHECK(!strcmp(yrex->matches[0], "abc"));
    YREX3_CHECK(yrex3(yrex, "int abc", "int (.*)[; ]?$"));
    YREX3_CHECK(!strcmp(yrex->matches[0], "abc"));
    yrex3_free(yrex);
}
