// Journal lines come from a file anyone may have edited or torn: the line
// parser must refuse or accept every input without overrunning it, and an
// accepted entry must write back a line that parses to the same entry, and
// the checks a resume makes (the solution count included) must judge both
// alike.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "generator/run/journal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    best_entry entry{};
    if (!journal_parse_line(reinterpret_cast<const char *>(data), size, &entry)) return 0;
    char line[journal_line_size];
    size_t length = journal_line(entry, line, sizeof line);
    if (length == 0) __builtin_trap();
    best_entry again{};
    if (!journal_parse_line(line, length - 1, &again) || again.complexity != entry.complexity ||
        again.solutions != entry.solutions || (entry.solutions == 1 && again.minimal != entry.minimal) ||
        again.proper != entry.proper || memcmp(&again.puzzle, &entry.puzzle, sizeof(grid)) != 0)
        __builtin_trap();
    if (journal_check_entry(entry, true) != journal_check_entry(again, true)) __builtin_trap();
    return 0;
}
