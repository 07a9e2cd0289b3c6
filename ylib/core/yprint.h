#pragma once
// Console printing with the toolkit's escapes and colours.
//
// Every member ends in yprintpf: the format's escapes (a backslash and one
// letter: \b bold, \i italic, \u underline, \c clear screen, \l and \L
// numbered lines, \t start a lap, \T lap time, \k and \C wait for a key) are
// expanded before printf conversions apply; a colour prefix goes in front and
// "\033[0m" at the end. Text substituted through %s is never scanned for
// escapes. Standard output is flushed after every print.
//
// YDISABLE_COLORS (any value) in the environment, read once on the first
// print or colour query, turns the prefixes off for the life of the process.
// An expansion that would outgrow the 4096-byte format buffer is cut there,
// with the closing reset kept.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

extern std::atomic<unsigned char> _yprint_enable_colors;  // 1 at start
extern std::atomic<unsigned char> _env_ydisable_colors;   // 255 until read
extern std::atomic<int64_t> ypline_number;
extern std::atomic<uint64_t> yprtime;

inline constexpr size_t yprint_format_size = 4096;

void yprintpf(FILE *stream, const char *prefix, const char *format, va_list args);

[[gnu::format(printf, 1, 2)]] void yprint(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yprintp(const char *format, ...);
[[gnu::format(printf, 2, 3)]] void yprintf(FILE *stream, const char *format, ...);

[[gnu::format(printf, 1, 2)]] void yprintk(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yprintr(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yprintg(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yprinty(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yprintb(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yprintm(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yprintc(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void yprintw(const char *format, ...);
[[gnu::format(printf, 2, 3)]] void yprintkf(FILE *stream, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void yprintrf(FILE *stream, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void yprintgf(FILE *stream, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void yprintyf(FILE *stream, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void yprintbf(FILE *stream, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void yprintmf(FILE *stream, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void yprintcf(FILE *stream, const char *format, ...);
[[gnu::format(printf, 2, 3)]] void yprintwf(FILE *stream, const char *format, ...);

// Numbered lines: each print starts with the next line number, as \l gives it.
[[gnu::format(printf, 1, 2)]] void yprintl(const char *format, ...);
[[gnu::format(printf, 2, 3)]] void yprintlf(FILE *stream, const char *format, ...);

int yprint_is_color_enabled();
void yprint_enable_colors();
void yprint_disable_colors();
void yprint_toggle_colors();
void yclear();  // "\033[2J" to standard output, no flush
