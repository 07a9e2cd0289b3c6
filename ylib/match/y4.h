#pragma once
// y4: a recursive text-pattern matcher with lazy backtracking.
//
// y4(subject, pattern) finds the first occurrence of the pattern in the
// zero-terminated subject and returns a state record that tells whether it
// matched (`valid`), where (`match_start`, `match_end`, `match_length`), the
// matched text (`match`) and the text of each outermost group (`matches`, in
// the order the groups completed). y4_next searches on from the end of the
// previous match.
//
// Dialect: literals, `.`, `^`, `$`, `?`, lazy `*` and `+` (after each
// occurrence the rest of the pattern is tried first; at the end of the
// pattern they take as many occurrences as match), `{n}` (n occurrences,
// fewer when the subject runs out; `{n,m}` reads m over), groups `(...)`,
// alternatives `|` (a failure goes on with the next alternative at the
// current subject position), bracket expressions `[...]` and `[^...]` with
// ranges in either order ("9-0" is "0-9"), where every character but `\` and
// `{` is a literal item, and the escapes \d \D \w \W \s \S (\w is a letter
// A-Z a-z) and \b (at the first letter of a word), \B (at the last letter of
// a word). Every other byte, 255 included, is a literal. No pattern is
// rejected: a failed search is `valid` false.
//
// How the dialect behaves where it differs from common regular expressions:
// - `.` consumes any character, a line feed too, and fails on a line feed;
//   a following `?`, `*` or `|` goes on after it, so "a.b" does not match
//   "a\nb" but "a.?b" and "a.*b" do.
// - The construct before `*` is evaluated once on its own first; once it has
//   matched, the `*` cannot take zero occurrences: "a*ab" does not match "ab".
// - `|` inside a group, reached after its alternative matched, does not
//   choose it: the next alternative must follow, and the match then ends at
//   the group's `)`, without the rest of the pattern and without a capture.
//   "(a|b)c" finds "ab" in "abz" and nothing in "ac"; "(a|b)" does not match
//   "a". At the top level a `|` reached after a match ends the whole match.
// - What a failed evaluation did is undone: an occurrence of a repetition
//   that fails gives back what it consumed ("a.*" finds "ab" in "ab\ncd"),
//   and the captures made by a failed attempt, a failed lookahead of a
//   repetition or a failed occurrence are dropped, so `matches` holds only
//   the captures of the match reported.
//
// Ownership: the state borrows the subject and the pattern (both must stay
// alive and unchanged while the state is used) and owns `match` and
// `matches`; y4_free releases the state. y4_get_match and y4_escape return
// new texts that the caller releases with yfree. All memory comes from the
// tracked allocator and allocation never fails.
//
// Tracing: `_y4_debug` is on when the process starts; while it (or the
// state's `debug`, copied from it when the state is made) is set, every step
// and handler prints a line "DEBUG: <label> valid|INVALID <pattern> "subject""
// to standard output. y4_disable_debug turns it off for states made after.
//
// Bounds. Depth: a construct that only moves on (a literal, a class, a
// closed group, the next occurrence of a repetition whose group ends right
// before its operator) is evaluated in a loop, so the stack grows with the
// pattern's nesting (groups inside groups, repetitions inside the rest after
// a repetition), not with the length of pattern or subject: a literal
// pattern or subject of megabytes matches. The step function nests at most
// y4_max_depth calls deep; a search that would go deeper stops, sets
// `gave_up` and reports no match. At that depth a search uses up to about
// 650 KiB of stack in an optimised build (about 3.5 MiB with sanitizers), so
// call it on a thread with a stack of at least 1 MiB (4 MiB under ASan).
// Time: lazy backtracking can take time quadratic in the subject and
// exponential in the number of repetitions, so each search is bounded by
// `_y4_step_limit` units of work (y4_default_step_limit by default: every
// pattern and subject up to 64 KiB ends within about a second in an
// optimised build). A call of the step function or an occurrence is one
// unit; a capture costs four units and one more per 16 bytes copied;
// scanning the pattern for a `|` or a `]` costs one per 64 bytes, looking
// through the occurrences in progress one per four. A search past the limit
// ends like one past the depth: `gave_up` set, no match.
// Storing 0 in `_y4_step_limit` removes the limit. A repetition whose
// occurrence consumes nothing stops repeating.
//
// Threads: the handler tables are built once (safe from any thread); a state
// must not be used by two threads at once.

#include <atomic>
#include <cstdint>

// An occurrence of a repetition in progress: the operator and the subject
// position the occurrence started at. Used to stop a repetition that reaches
// itself again without consuming anything, and to let a repetition that
// reaches itself again at the very end of its own occurrence go on in its
// own loop instead of nesting.
struct y4_occurrence_t {
    const char *op;
    const char *at;
    y4_occurrence_t *outer;
    int32_t tail_depth;  // depth of the step loop running the occurrence's tail; -1: none yet
};

struct y4_t {
    bool debug;     // this state traces its steps
    bool valid;     // outcome of the last construct; after a search: matched
    bool in_block;  // bracket items are being evaluated
    bool chain;     // handlers go on with the rest of the pattern
    bool hold;      // an interval is repeating its construct
    int32_t lookahead_depth;
    int32_t group_depth;
    int32_t match_count;  // entries of matches
    int32_t steps;        // calls of the step function (wraps modulo 2^32)
    int32_t match_start;
    int32_t match_end;
    int32_t match_length;
    const char *subject_start;
    const char *pattern_start;
    char *match;  // owned copy of the matched text, or null
    const char *subject_cursor;
    const char *expr;
    const char *previous_pattern;  // the construct a following *, + or {n} repeats
    char **matches;                // owned captures of the outermost groups, or null
    // Bookkeeping of the search itself.
    bool gave_up;                  // the last search stopped at the depth bound or the step limit
    bool defer_ok;                 // the handler being called may hand its tail call back
    bool deferred;                 // a handler handed its tail call back to the step loop
    bool reentered;                // a repetition reached itself at the end of its own occurrence
    int32_t depth;                 // current nesting of the step function
    int32_t matches_capacity;      // slots allocated in matches
    uint64_t work;                 // work of the current search (see Bounds)
    const char *empty_match_at;    // where the previous match was empty, or null
    y4_occurrence_t *occurrences;  // innermost occurrence in progress
    const char *bars_of;           // the pattern last_bar and pattern_end belong to
    const char *pattern_end;       // its terminator
    const char *last_bar;          // its last '|', or null
};

using y4_handler = bool (*)(y4_t *y4);

inline constexpr int y4_table_size = 255;
inline constexpr int32_t y4_max_depth = 3000;
// The default of _y4_step_limit: a search of any pattern and subject up to
// 64 KiB each ends within about a second in an optimised build.
inline constexpr uint32_t y4_default_step_limit = 20000000;

// Handler tables indexed by pattern byte: constructs, the byte after a
// backslash, and bracket items. Byte 255 lies outside them and is a literal.
extern y4_handler v4_function_map_global[y4_table_size];
extern y4_handler v4_function_map_slash[y4_table_size];
extern y4_handler v4_function_map_block[y4_table_size];
extern std::atomic<bool> v4_initiated;
void v4_init_function_maps();

extern std::atomic<bool> _y4_debug;           // true at start
extern std::atomic<uint32_t> _y4_step_limit;  // work per search; 0: none

// Search from the start of subject (null is taken as ""). Never null.
[[nodiscard]] y4_t *y4(const char *subject, const char *pattern);
// Search on from the end of the previous match, with a new pattern when one
// is given. After an empty match the search starts one character later;
// after a failed search, or an empty match at the end of the subject, it
// reports no match at once. So a loop that calls y4_next while `valid` holds
// ends after at most length + 2 calls. Null state: returns null.
y4_t *y4_next(y4_t *y4, const char *pattern);
[[nodiscard]] bool y4_match(const char *subject, const char *pattern);
// A new copy of the matched text ("" when the last search failed).
[[nodiscard]] char *y4_get_match(const y4_t *y4);
// A new pattern "(" + text with \ before each of ?*+()[]{}^$\ + ".+)".
[[nodiscard]] char *y4_escape(const char *text);
[[nodiscard]] y4_t *y4_new();
// Builds the tables if needed and prepares the record (null: tables only).
void y4_init(y4_t *y4);
void y4_free_matches(y4_t *y4);
void y4_free(y4_t *y4);
void y4_enable_debug();
void y4_disable_debug();

// The step function: evaluates the construct at `expr` and, while chaining,
// the rest of the pattern; returns whether that matched.
bool y4_validate(y4_t *y4);

bool y4_validate_literal(y4_t *y4);
bool y4_validate_question_mark(y4_t *y4);
bool y4_validate_dollar(y4_t *y4);
bool y4_validate_roof(y4_t *y4);
bool y4_validate_dot(y4_t *y4);
bool y4_validate_group_open(y4_t *y4);
bool y4_validate_group_close(y4_t *y4);
bool y4_validate_asterisk(y4_t *y4);
bool y4_validate_plus(y4_t *y4);
bool y4_validate_block_open(y4_t *y4);
bool y4_validate_slash(y4_t *y4);
bool y4_validate_range(y4_t *y4);
bool y4_validate_pipe(y4_t *y4);
bool y4_validate_word_boundary_start(y4_t *y4);
bool y4_validate_word_boundary_end(y4_t *y4);
bool y4_validate_digit(y4_t *y4);
bool y4_validate_not_digit(y4_t *y4);
bool y4_validate_word(y4_t *y4);
bool y4_validate_not_word(y4_t *y4);
bool y4_validate_whitespace(y4_t *y4);
bool y4_validate_not_whitespace(y4_t *y4);
