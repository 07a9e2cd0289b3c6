#pragma once
// yutf8: the one test of UTF-8 the toolkit and the program share. A valid
// sequence is the shortest form of a code point up to U+10FFFF that is no
// surrogate; anything else (a stray continuation byte, an overlong form, a
// cut sequence, a surrogate, a byte 0xF5 and up) starts no character.
//
// Threads: no state. Failure: none (a byte that starts no character gives
// 0, and the caller decides what to show in its place).

#include <cstddef>

// The length (1 to 4) of the valid UTF-8 sequence at text[0], of the
// `left` bytes from there (left >= 1), or 0 when the byte there starts
// none.
[[nodiscard]] size_t yutf8_sequence(const unsigned char *text, size_t left);
