/*
 * Turns a format with backslash escapes into a plain printf format in a stack buffer, then hands
 * it to vfprintf once. The public printers differ in stream, colour prefix and leading text and
 * meet in print_core, which settles colour, runs expand, trims a cut, adds the reset, prints,
 * flushes and then waits for a key if asked. Line number, lap start and colour switches are
 * process-wide relaxed atomics, so prints from several threads share one numbering and one lap
 * clock.
 */
#include "ylib/core/yprint.h"

#include <cstdlib>
#include <cstring>

#include "ylib/core/yclock.h"
#include "ylib/core/ytempc.h"

std::atomic<unsigned char> _yprint_enable_colors{1};
std::atomic<unsigned char> _env_ydisable_colors{255};
// Holds the last number given out, not the next: it starts at 0, so the first numbered line prints
// 1.
std::atomic<int64_t> ypline_number{0};
std::atomic<uint64_t> yprtime{0};

namespace {

constexpr auto relaxed = std::memory_order_relaxed;
constexpr char reset[] = "\033[0m";
constexpr size_t reset_length = sizeof reset - 1;

// 1 when YDISABLE_COLORS is present; the environment is read on first use.
bool colors_disabled_by_environment() {
    // 255 stands for not read yet, which keeps both real answers, 0 and 1, distinct from it.
    unsigned char cached = _env_ydisable_colors.load(relaxed);
    if (cached == 255) {
        cached = getenv("YDISABLE_COLORS") != nullptr ? 1 : 0;
        _env_ydisable_colors.store(cached, relaxed);
    }
    return cached == 1;
}

// The expanded format under construction. Room for the closing reset and the
// terminator is always kept back, so a cut never loses them.
struct expansion {
    char text[yprint_format_size];
    size_t length = 0;
    bool cut = false;
    // 4096 less 4 bytes for the reset and 1 for the terminator leaves 4091 for text.
    static constexpr size_t limit = yprint_format_size - reset_length - 1;

    // Keeps length at or below limit, so limit - length cannot wrap. Once the buffer is full,
    // later calls copy nothing, but expand runs on and its escapes keep their side effects, such
    // as advancing the line number.
    void append(const char *data, size_t count) {
        if (length + count > limit) {
            count = limit - length;
            cut = true;
        }
        memcpy(text + length, data, count);
        length += count;
    }
    void append(const char *data) { append(data, strlen(data)); }
};

// After a cut the text may end inside a printf conversion; drop such a tail
// so the formatted-output routine never sees a half conversion.
size_t end_of_whole_conversions(const char *text, size_t start, size_t length) {
    size_t i = start;
    while (i < length) {
        if (text[i] != '%') {
            i++;
            continue;
        }
        // j walks over flags, width, precision and length modifiers to the conversion letter. Text
        // cut at "%-8" runs out first and is dropped from its '%'; "%%" counts as whole because
        // the second '%' is not in the set.
        size_t j = i + 1;
        while (j < length && strchr("-+ #0'123456789.*hlLqjzt$", text[j]) != nullptr) j++;
        if (j >= length) return i;
        i = j + 1;
    }
    return length;
}

// Shared by both expand calls of a print, so several \k or \C escapes still cause a single wait,
// after the text is out.
struct key_waits {
    bool wanted = false;
};

// The result is itself a printf format, so whatever an escape splices in must hold no '%'; control
// sequences, digits and time units meet that. Conversions in format pass through untouched.
void expand(expansion &out, const char *format, bool &closing_reset, key_waits &waits) {
    char scratch[1000];
    for (const char *p = format; *p != '\0'; p++) {
        if (*p != '\\') {
            // Ordinary text up to the next backslash goes over in one copy.
            const char *next = strchr(p, '\\');
            size_t count = next == nullptr ? strlen(p) : static_cast<size_t>(next - p);
            out.append(p, count);
            // Leaves p on the last copied character; the loop's own p++ then lands on the
            // backslash or the terminator.
            p += count - 1;
            continue;
        }
        if (p[1] == '\0') {
            out.append(p, 1);
            continue;
        }
        switch (p[1]) {
        case 'b':
            out.append("\033[1m");
            closing_reset = true;
            break;
        case 'i':
            out.append("\033[3m");
            closing_reset = true;
            break;
        case 'u':
            out.append("\033[4m");
            closing_reset = true;
            break;
        case 'c':
            out.append("\033[2J\033[H");
            ypline_number.fetch_add(1, relaxed);
            break;
        case 'l':
            // Precision 5 pads with zeros, so 7 becomes "00007". fetch_add returns the old value,
            // hence the + 1.
            snprintf(scratch, sizeof scratch, "%.5ld", static_cast<long>(ypline_number.fetch_add(1, relaxed) + 1));
            out.append(scratch);
            break;
        case 'L':
            snprintf(scratch, sizeof scratch, "%ld", static_cast<long>(ypline_number.fetch_add(1, relaxed) + 1));
            out.append(scratch);
            break;
        case 't': yprtime.store(nsecs(), relaxed); break;
        case 'T': {
            // A start of 0 means no lap was begun and prints "0ns". The one reading in now ends
            // this lap and starts the next, so successive \T laps leave no gap.
            uint64_t now = nsecs();
            uint64_t start = yprtime.load(relaxed);
            snprintf(scratch, sizeof scratch, "%s", format_time(start == 0 ? 0 : static_cast<int64_t>(now - start)));
            out.append(scratch);
            yprtime.store(now, relaxed);
            break;
        }
        case 'k':
            ypline_number.fetch_add(1, relaxed);
            waits.wanted = true;
            break;
        case 'C':
            ypline_number.fetch_add(1, relaxed);
            waits.wanted = true;
            closing_reset = false;
            break;
        default:
            // Not an escape: the backslash stays, the next character is read
            // on its own (it may start another escape).
            out.append(p, 1);
            // Skips the p++ below that steps over an escape letter. Two backslashes and a b thus
            // give one backslash, then bold.
            continue;
        }
        p++;
    }
}

// pre_format must hold no conversions: it is joined ahead of format, and one there would take the
// caller's first argument.
void print_core(FILE *stream, const char *prefix, const char *pre_format, const char *format, va_list args) {
    expansion out;
    bool closing_reset = false;
    if (colors_disabled_by_environment()) {
        _yprint_enable_colors.store(0, relaxed);
    } else if (_yprint_enable_colors.load(relaxed) != 0 && prefix != nullptr && prefix[0] != '\0') {
        out.append(prefix);
        closing_reset = true;
    }
    size_t body = out.length;
    key_waits waits;
    if (pre_format != nullptr) expand(out, pre_format, closing_reset, waits);
    expand(out, format, closing_reset, waits);
    // Arguments whose conversions were cut off stay unread, which printf permits.
    if (out.cut) out.length = end_of_whole_conversions(out.text, body, out.length);
    if (closing_reset) {
        memcpy(out.text + out.length, reset, reset_length);
        out.length += reset_length;
    }
    out.text[out.length] = '\0';
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    vfprintf(stream, out.text, args);
#pragma GCC diagnostic pop
    fflush(stdout);
    if (waits.wanted) {
        // The wait is added to the lap start so that a later \T leaves it out: with start 100 and
        // a wait of 50, the start becomes 150.
        uint64_t before = nsecs();
        (void)getchar();
        yprtime.fetch_add(nsecs() - before, relaxed);
    }
}

}  // namespace

void yprintpf(FILE *stream, const char *prefix, const char *format, va_list args) {
    print_core(stream, prefix, nullptr, format, args);
}

// va_start and va_end must pair inside the variadic function itself, so each printer has its own
// body around yprintpf.
#define YPRINT_MEMBER(name, stream, prefix)     \
    void name(const char *format, ...) {        \
        va_list args;                           \
        va_start(args, format);                 \
        yprintpf(stream, prefix, format, args); \
        va_end(args);                           \
    }
#define YPRINT_STREAM_MEMBER(name, prefix)             \
    void name(FILE *stream, const char *format, ...) { \
        va_list args;                                  \
        va_start(args, format);                        \
        yprintpf(stream, prefix, format, args);        \
        va_end(args);                                  \
    }

YPRINT_MEMBER(yprint, stdout, "")
YPRINT_MEMBER(yprintp, stdout, "")
YPRINT_STREAM_MEMBER(yprintf, "")
YPRINT_MEMBER(yprintk, stdout, "\033[30m")
YPRINT_MEMBER(yprintr, stdout, "\033[31m")
YPRINT_MEMBER(yprintg, stdout, "\033[32m")
YPRINT_MEMBER(yprinty, stdout, "\033[33m")
YPRINT_MEMBER(yprintb, stdout, "\033[34m")
YPRINT_MEMBER(yprintm, stdout, "\033[35m")
YPRINT_MEMBER(yprintc, stdout, "\033[36m")
YPRINT_MEMBER(yprintw, stdout, "\033[37m")
YPRINT_STREAM_MEMBER(yprintkf, "\033[30m")
YPRINT_STREAM_MEMBER(yprintrf, "\033[31m")
YPRINT_STREAM_MEMBER(yprintgf, "\033[32m")
YPRINT_STREAM_MEMBER(yprintyf, "\033[33m")
YPRINT_STREAM_MEMBER(yprintbf, "\033[34m")
YPRINT_STREAM_MEMBER(yprintmf, "\033[35m")
YPRINT_STREAM_MEMBER(yprintcf, "\033[36m")
YPRINT_STREAM_MEMBER(yprintwf, "\033[37m")

void yprintl(const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_core(stdout, "", "\\l ", format, args);
    va_end(args);
}

void yprintlf(FILE *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    print_core(stream, "", "\\l ", format, args);
    va_end(args);
}

int yprint_is_color_enabled() {
    // The environment is applied first, so the answer is 0 even right after yprint_enable_colors
    // when the variable is present.
    if (colors_disabled_by_environment()) {
        _yprint_enable_colors.store(0, relaxed);
        return 0;
    }
    return _yprint_enable_colors.load(relaxed);
}

void yprint_enable_colors() { _yprint_enable_colors.store(1, relaxed); }
void yprint_disable_colors() { _yprint_enable_colors.store(0, relaxed); }
void yprint_toggle_colors() { _yprint_enable_colors.store(_yprint_enable_colors.load(relaxed) ? 0 : 1, relaxed); }

// Unlike \c, this neither moves the cursor home nor advances the line number.
void yclear() { fputs("\033[2J", stdout); }
