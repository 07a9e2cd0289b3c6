// Formats arbitrary bytes as source text: the lexer must stay inside the text
// and the formatter inside its output, whatever the input. Each token must
// locate its text inside the input, in order, and the formatter must write
// every token whole: its output holds at least the bytes of the tokens that
// are not strings, and two quotes and the kept value for each string.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ylib/core/ymalloc.h"
#include "ylib/tools/ylex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = static_cast<char *>(ymalloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    const size_t length = strlen(text);
    char *formatted = ylex_format(text);
    const size_t formatted_length = strlen(formatted);
    yfree(formatted);
    // And the bare token stream, to the end token and once past it.
    ylex(text);
    ytoken_t token;
    size_t end_of_previous = 0, written_at_least = 0;
    for (size_t i = 0; i <= size + 1; i++) {
        ylex_next(&token);
        if (token.offset < end_of_previous || token.offset + token.length > length) abort();
        end_of_previous = token.offset + token.length;
        if (token.type == ytoken_eof) break;
        const size_t kept = strlen(token.value);
        if (token.type == ytoken_string) {
            written_at_least += 2 + kept;
        } else {
            if (kept > token.length || memcmp(token.value, text + token.offset, kept) != 0) abort();
            written_at_least += token.length;
        }
    }
    if (token.type != ytoken_eof || formatted_length < written_at_least) abort();
    ylex_next(&token);
    yfree(text);
    return 0;
}
