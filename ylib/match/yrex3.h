#pragma once
// yrex3: a small text-pattern matcher with group captures.
//
// It answers whether a pattern occurs in a zero-terminated subject and keeps
// the text matched by each parenthesised group. The dialect looks like a
// regular-expression dialect (literals, '.', '?', '*', '+', {n} and {n,m},
// bracket expressions, groups, '|', '^', '$', \w \W \d \D \s \S \b \B), but it
// is evaluated in ONE forward pass without backtracking: every construct is
// run by a handler picked from a table by its first character, a repetition
// decides how far to run by trying the construct after it, and a failed
// construct gets one chance to be taken back by the construct that follows
// before the search jumps to the next alternative or restarts one character
// after the failure position. Results therefore differ from textbook regular
// expressions on purpose; yrex3_test pins the behaviour.
//
// Ownership: a state owns its captures (`matches`, each text and the array)
// and `compiled`. States from yrex3_new, yrex3_compile(nullptr, ...) and
// yrex3(nullptr, ...) live on the heap and are released with yrex3_free. A
// state in caller storage prepared with yrex3_init belongs to the caller, who
// releases its captures with yrex3_free_matches (and `compiled`, if it set
// one, with yfree). All memory comes from the tracked allocator (ymalloc).
//
// Failure: a pattern is never rejected; every call answers match or no match.
// Malformed patterns (a trailing backslash, '{' without '}', '(' without ')',
// an operator with nothing before it) have fixed meanings documented below.
// The only diagnostic is the line "ERROR, EMPTY CHECK" printed when a
// trailing backslash is compared at the end of the subject.
// The matcher never reads the pattern or the subject past its terminator.
//
// Work bound: one call runs at most yrex3_step_budget(pattern, subject)
// evaluation steps: yrex3_base_budget plus yrex3_budget_per_cell for each
// pair of a pattern position and a subject position (lengths plus one each),
// never more than yrex3_max_budget (about a second of evaluation natively).
// A construct costs one step, each further dot of a run one more, a stored
// capture yrex3_capture_cost more plus one per 16 bytes (it holds memory
// until the next call: the ceiling keeps a call below a few million), and a
// new capture slot one. Nesting is bounded by the stack alone: a step that
// would run more than yrex3_stack_bytes below the outermost one stops the
// call, so a thread that calls yrex3 needs that much stack to spare (glibc's
// default thread stack is 8 MiB); a nesting level takes about 100 bytes of
// it natively. A call that reaches either bound sets `_aborted` and reports
// no match. An ordinary pattern evaluates each construct a few times per
// subject position and stays far below both; a repetition looking ahead into
// another repetition ("a**", "(a*)*") on long subjects, a capture for every
// empty occurrence ("(){2147483647}") and nesting of tens of thousands of
// levels reach them.
//
// Alternatives: a jump to the next alternative puts the search back at the
// subject's start in a state fixed by the bar and `anchored` alone, so the
// second jump to the same bar with the same `anchored` would repeat the same
// attempts for ever; the call then ends with no match. Every search that
// ends keeps its result.
//
// Cost: no backtracking and no stack of positions; a group copies only the
// text it captured, when it completes; `match_capacity` grows one slot at a
// time (the block underneath doubles, so growing costs the same at any size).
//
// Thread-safety: no process-wide state; a state must not be used by two
// threads at once. Distinct states may be used concurrently.

#include <cstddef>
#include <cstdint>

struct yrex3_t;

// A construct handler: reads and moves the two cursors and sets `valid`.
using yrex3_handler = void (*)(yrex3_t *rex);

inline constexpr int yrex3_table_size = 254;  // pattern bytes 254 and 255 are literals
// The work bound (see the contract above).
inline constexpr uint64_t yrex3_base_budget = uint64_t{1} << 18;
inline constexpr uint64_t yrex3_budget_per_cell = 16;
inline constexpr uint64_t yrex3_max_budget = uint64_t{1} << 26;
inline constexpr uint64_t yrex3_capture_cost = 16;
inline constexpr uintptr_t yrex3_stack_bytes = uintptr_t{1} << 20;

struct yrex3_t {
    yrex3_handler construct_table[yrex3_table_size];  // handler per pattern character
    yrex3_handler escape_table[yrex3_table_size];     // handler per character after '\'
    bool valid;                                       // outcome of the latest construct; true: matching so far
    int32_t match_count;                              // captures stored in matches
    int32_t match_capacity;                           // slots reserved in matches
    char **matches;                                   // owned; captures in the order their groups completed
    bool finished;                                    // evaluation stops; the call matched if valid
    const char *pattern_start;                        // pattern in use by the current call
    const char *subject_start;                        // subject of the current call
    const char *pattern_cursor;                       // next pattern character to evaluate
    const char *subject_cursor;                       // next subject character to match
    char *compiled;                // owned; when set, used instead of every later pattern argument
    bool in_brackets;              // a bracket expression is evaluating its items
    bool anchored;                 // set by '^': the search start may not slide
    const char *previous_pattern;  // start of the construct '*', '+' and {..} repeat, or null
    const char *previous_subject;  // subject position recorded with previous_pattern
    // Bookkeeping of the running call (work bound above).
    uint64_t _budget;        // evaluation steps left
    int32_t _depth;          // nested evaluation steps
    uintptr_t _stack_start;  // stack position of the outermost running step
    int64_t _match_room;     // slots the block under matches holds (>= match_capacity)
    bool _aborted;           // the latest call reached a limit and reported no match
};

// A new heap state prepared as by yrex3_init. Release with yrex3_free.
[[nodiscard]] yrex3_t *yrex3_new();
// Prepares caller storage: both tables filled, no captures, nothing compiled,
// valid true, all other flags false, previous positions null.
void yrex3_init(yrex3_t *rex);
// Sets `compiled` to the pattern rewritten once for many subjects: "[x]" (any
// single character x) becomes x and "[0-9]" becomes "\d". Returns the state,
// a new heap state when rex is null. A null pattern counts as "".
yrex3_t *yrex3_compile(yrex3_t *rex, const char *pattern);
// Searches subject for pattern (or for `compiled` when the state has one).
// Returns the state on a match and null otherwise. With rex null a state is
// made: the caller owns it on a match; on no match it is released here. The
// captures of the previous call on the state are released first; afterwards
// matches holds the captures of this call (also when it found no match).
// A null subject, or a null pattern on a state without `compiled`, is no match.
yrex3_t *yrex3(yrex3_t *rex, const char *subject, const char *pattern);
// Releases every capture and the array; count and capacity become 0.
void yrex3_free_matches(yrex3_t *rex);
// Releases `compiled`, the captures and the heap state itself; null is fine.
void yrex3_free(yrex3_t *rex);
// True for ')', '*', '+', '?', '\' and ']'.
[[nodiscard]] bool yrex3_is_function(char c);
// Runs the matcher's self-test on one state: 110 checks, of which 94 are
// searches (71 that must match, 23 that must not) and 16 compare a capture's
// text after a search. The first check that does not hold aborts the process
// with an assertion failure naming the check.
void yrex3_test();

// Steps of the evaluation, usable by handlers written elsewhere.
// yrex3_step runs the construct handler for the character at the pattern
// cursor and sets `finished` when both cursors stand at their ends;
// yrex3_move does the same and returns `valid`.
void yrex3_step(yrex3_t *rex);
bool yrex3_move(yrex3_t *rex);
// The most steps one call may take for this pattern and subject.
[[nodiscard]] uint64_t yrex3_step_budget(const char *pattern, const char *subject);

// Construct handlers (construct_table).
void yrex3_cmp_literal(yrex3_t *rex);        // every character without its own handler
void yrex3_cmp_question_mark(yrex3_t *rex);  // ?
void yrex3_cmp_dollar(yrex3_t *rex);         // $
void yrex3_cmp_roof(yrex3_t *rex);           // ^
void yrex3_cmp_dot(yrex3_t *rex);            // . (a run of dots in one call)
void yrex3_cmp_asterisk(yrex3_t *rex);       // *
void yrex3_cmp_plus(yrex3_t *rex);           // +
void yrex3_cmp_parentheses(yrex3_t *rex);    // ( ... )
void yrex3_cmp_range(yrex3_t *rex);          // {n} {n,m}
void yrex3_cmp_pipe(yrex3_t *rex);           // |
void yrex3_cmp_brackets(yrex3_t *rex);       // [ ... ]
void yrex3_cmp_slash(yrex3_t *rex);          // backslash: runs escape_table
// Escape handlers (escape_table).
void yrex3_cmp_w(yrex3_t *rex);                      // \w: a letter A-Z a-z
void yrex3_cmp_w_upper(yrex3_t *rex);                // \W
void yrex3_cmp_d(yrex3_t *rex);                      // \d: a digit 0-9
void yrex3_cmp_d_upper(yrex3_t *rex);                // \D
void yrex3_cmp_whitespace(yrex3_t *rex);             // \s: never matches
void yrex3_cmp_whitespace_upper(yrex3_t *rex);       // \S: any one character
void yrex3_cmp_word_start_or_end(yrex3_t *rex);      // \b: where a word starts
void yrex3_cmp_word_not_start_or_end(yrex3_t *rex);  // \B
// A range item x-y at the pattern cursor; in neither table.
void yrex3_cmp_literal_range(yrex3_t *rex);
