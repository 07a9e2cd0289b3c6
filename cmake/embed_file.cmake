# cmake -DINPUT=FILE -DOUTPUT=SOURCE -DNAME=SYMBOL -P embed_file.cmake
# Writes a C++ source that defines `const char SYMBOL[]` (the file's bytes
# and a terminating zero) and `const size_t SYMBOL_length` (the bytes, the
# zero not counted).
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR length "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}.tmp "// Written at build time from ${INPUT}; edit that file instead.\n"
  "#include <cstddef>\n\n"
  "extern const char ${NAME}[];\n"
  "extern const size_t ${NAME}_length;\n"
  "const char ${NAME}[] = {\n    ${bytes}'\\0'};\n"
  "const size_t ${NAME}_length = ${length};\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
