#pragma once
// A small lexer for brace-structured source text, and a formatter on top of
// it that re-emits the tokens with its own line breaks, indentation (four
// spaces per brace level) and spacing.
//
// Tokens: symbols (letters and '_'), numbers (optional leading '-', digits,
// one '.'), strings (either quote, escapes \r \t \n resolved, any other
// escaped character stands for itself), punctuation runs, operator runs
// (& * + - / < = > |), the six brackets, and the end token "eof". Character
// classes are plain ASCII; bytes of no class are skipped.
//
// State: the lexer position is process-wide (_content and friends) and
// belongs to the text last handed to ylex or ylex_format; the text is not
// copied and must outlive the lexing. Tokens are plain values; the lexer
// allocates nothing.
//
// Limits: a token value keeps at most 1023 bytes; a longer token is still
// consumed whole, its value cut at 1023 bytes, and its offset and length
// locate its full text in the source. ylex_format writes every token in full
// (strings read again from the source) and grows its output as far as it
// needs, so no byte of a token is lost however long it is.
//
// Ownership: ylex_format returns a new text from the tracked allocator; the
// caller releases it with yfree.
//
// Thread-safety: none; one thread lexes one text at a time.

#include <cstdint>

inline constexpr int ytoken_symbol = 1;
inline constexpr int ytoken_number = 2;
inline constexpr int ytoken_string = 3;
inline constexpr int ytoken_punct = 4;
inline constexpr int ytoken_operator = 5;
inline constexpr int ytoken_eof = 10;
inline constexpr int ytoken_open_paren = 11;
inline constexpr int ytoken_open_brace = 12;
inline constexpr int ytoken_open_bracket = 13;
inline constexpr int ytoken_close_paren = 14;
inline constexpr int ytoken_close_brace = 15;
inline constexpr int ytoken_close_bracket = 16;

inline constexpr int ytoken_value_size = 1024;  // 1023 bytes and a terminator

struct ytoken_t {
    int type;                       // one of the ytoken_ kinds
    char value[ytoken_value_size];  // the token's text, zero-terminated, cut at 1023 bytes
    int line;                       // line where the token starts, from 1
    int col;                        // column counter where it starts (see ylex_next)
    uint32_t offset;                // byte index in the source where the token starts
    uint32_t length;                // source bytes it spans (a string's quotes and escapes
                                    // included); 0 for the end token and ytoken_create
};

extern const char *_content;   // the text being lexed; not owned
extern uint32_t _content_ptr;  // byte index of the next character
extern int32_t _content_line;  // from 1
extern int32_t _content_col;   // the column counter, from 1

// Starts lexing text from its first byte, line 1, column 1.
void ylex(const char *text);
// Fills token with the next token and returns a copy. After the end of the
// text every call returns the end token again. The column counter grows by 1
// per call, by 1 per skipped byte, by the bytes a token consumes (quotes of a
// string not counted, an escape counted twice) and is 2 after a line feed:
// a count, not a screen column.
ytoken_t ylex_next(ytoken_t *token);
// A token of type with value (cut at 1023 bytes) at the current line, column
// and offset, spanning no source bytes.
ytoken_t ytoken_create(ytoken_t *token, int type, const char *value);
// The scanners ylex_next dispatches to; each reads from _content_ptr.
ytoken_t ylex_symbol(ytoken_t *token);
ytoken_t ylex_number(ytoken_t *token);
ytoken_t ylex_string(ytoken_t *token);
ytoken_t ylex_punct(ytoken_t *token);
ytoken_t ylex_operator(ytoken_t *token);

// The text re-emitted token by token: "{" and "}" on lines of their own with
// the body indented, operators between single spaces, ", " after commas,
// strings double-quoted with JSON escapes, and a line break between two
// words (unless a ',' or '.' is involved). A new text (yfree it).
[[nodiscard]] char *ylex_format(const char *text);
