// Formats arbitrary bytes as source text: the lexer must stay inside the text
// and the formatter inside its output, whatever the input.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ylib/core/ymalloc.h"
#include "ylib/tools/ylex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char *text = static_cast<char *>(ymalloc(size + 1));
    memcpy(text, data, size);
    text[size] = '\0';
    char *formatted = ylex_format(text);
    yfree(formatted);
    // And the bare token stream, to the end token and once past it.
    ylex(text);
    ytoken_t token;
    for (size_t i = 0; i <= size + 1; i++) {
        ylex_next(&token);
        if (token.type == ytoken_eof) break;
    }
    ylex_next(&token);
    yfree(text);
    return 0;
}
