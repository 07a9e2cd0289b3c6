#pragma once
// The results journal: every new best is appended, as it is found, as one
// JSON line to a file, and --resume reads the best one back.
//
// A line, one flat object, keys in this order:
//   {"time":"2026-12-20T15:40:07Z","complexity":123456,"solutions":1,
//    "minimal":true,"givens":24,"puzzle":"5..3...","solution":"534678...","worker":7,
//    "duration_s":1.234567,"search":"random","version":"1.1.0"}
// time is RFC 3339 in UTC, complexity the full 64-bit count, puzzle and
// solution 81 characters each (rows in order, '.' for an empty cell),
// solutions the puzzle's solution count (1, or 2 meaning two or more),
// minimal (only beside "solutions":1) whether no given can be removed
// keeping one solution,
// duration_s the final attempt's run in seconds, search the search that
// found it ("random", "climb" or "proper"; a line without it reads as random). journal_line writes every
// field of the best (run/best.h) that the line shows; resumed is none of them. Lines written
// before solutions existed lack it; they still parse, with solutions 0
// (unknown), and an entry with an unknown count is written without it.
//
// Durability: journal_append issues one write(2) of the whole line on a
// descriptor opened with O_APPEND and then fsync(2), so a line that was
// announced is on disk, and concurrent appenders never interleave inside a
// line. Every appended line stands alone: before each write, and after a
// write that failed part-way (a full disk), a file that does not end in
// "\n" is mended by journal_end_line. Failures are values (false / -1 with
// errno, the write's own errno: ENOSPC for a full disk); nothing is printed
// here except journal_open's note on a mended end on standard error and
// journal_report_skips's warnings on the stream it is given.
//
// The journal is a regular file or one not yet made: journal_file_kind
// names anything else (a FIFO would block the open, a device swallow the
// lines), and journal_open and journal_read_best refuse it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "generator/engine/grid.h"
#include "generator/run/best.h"

inline constexpr size_t journal_line_size = 512;  // a line is under 300 bytes

// The 81-character exchange form of g ('.' for 0); out holds at least 82 bytes.
void grid_to_line(const grid &g, char *out);
// Reads 81 characters of '.', '0' or '1'..'9'; false for anything else.
[[nodiscard]] bool grid_from_line(const char *text, size_t length, grid *g);

// The entry's JSON line with its "\n"; returns its length (0 if it does not fit).
size_t journal_line(const best_entry &entry, char *out, size_t size);

// What stands at path when it is not a regular file ("a FIFO", "a directory",
// "a character device", ...); nullptr for a regular file, a missing one, or
// one that cannot be looked at (the open then says why).
[[nodiscard]] const char *journal_file_kind(const char *path);

// How journal_end_line left the end of the file.
enum class journal_end {
    whole,          // empty, ending in "\n", or not a regular file: nothing to do
    newline_added,  // the last line lacked its "\n": a complete entry, or longer than any line
    cut_back,       // the last line was a cut-off fragment: the file now ends after the line before it
    failed,         // the end could not be read or mended; errno says why
};
// Makes a journal that does not end in "\n" end in one. A last line that is
// a complete entry, or cannot be a torn line of ours (longer than any
// journal line, or not starting with {"), gets its "\n"; any other fragment
// is cut off, and its bytes go to *fragment (when given). A descriptor that cannot be read (opened
// write-only) is left as it is (whole).
journal_end journal_end_line(int fd, std::string *fragment);

// Opens (creating, mode 0644) for appending and mends its end
// (journal_end_line), with a note on standard error naming path and, for a
// fragment cut off, its bytes. -1 with errno on failure; EINVAL for a file
// that is not a regular one.
[[nodiscard]] int journal_open(const char *path);
// One write of the line, then fsync; false with errno when either fails
// (a part-way write is cut back first). fsync's EINVAL (a pipe or a
// character device, which have nothing to flush) is no failure.
[[nodiscard]] bool journal_append(int fd, const best_entry &entry);
// journal_append in two steps, for a caller that flushes several lines at
// once: the write (with the same cut-back), then the fsync with the same
// EINVAL rule.
[[nodiscard]] bool journal_write(int fd, const best_entry &entry);
[[nodiscard]] bool journal_flush(int fd);

// Parses one journal line (without its "\n"); false when it is not one
// complete JSON object with a complexity, a puzzle and a solution. A line
// without "givens" reads as the puzzle's count of filled cells.
[[nodiscard]] bool journal_parse_line(const char *text, size_t length, best_entry *entry);

// Why a parsed entry cannot be trusted as a run's best; none when it can.
enum class journal_fault {
    none,
    puzzle_conflict,         // two equal digits in a row, column or box of the puzzle
    solution_invalid,        // the solution is not a complete valid grid
    solution_disagrees,      // the solution does not keep every given of the puzzle
    givens_miscounted,       // "givens" is not the puzzle's count of filled cells
    complexity_unbeatable,   // 2^64-1: no later attempt could beat it
    not_unique,              // (unique) the puzzle has two or more solutions
    not_unique_as_labelled,  // (unique) labelled with one solution, counted two or more
};
// journal_fault's values, none included, for tables indexed by fault.
inline constexpr size_t journal_fault_count = static_cast<size_t>(journal_fault::not_unique_as_labelled) + 1;
// The first fault of entry; under unique the puzzle's solutions are counted
// (count_solutions), whatever its label says.
[[nodiscard]] journal_fault journal_check_entry(const best_entry &entry, bool unique);
// The fault as the end of a warning ("has ..." or "is ..."; no full stop).
const char *journal_fault_text(journal_fault fault);

// The lines a resume skipped, by reason: how many and the first line
// numbers (from 1), for one warning per reason (journal_report_skips).
inline constexpr size_t journal_skip_lines_kept = 5;
struct journal_skip_group {
    long count;
    long lines[journal_skip_lines_kept];  // the first min(count, journal_skip_lines_kept), in file order
};
struct journal_skips {
    journal_skip_group unparsed;                     // lines that are no complete journal entry
    journal_skip_group faults[journal_fault_count];  // entries that cannot be trusted, by journal_fault
    long torn;                                       // a torn last line, left to journal_open to show
};

enum class journal_read_status { found, empty, missing, unreadable, scored_differently };
// The entry with the largest figure (best_figure: the score of a best of
// the median objective, else the complexity; the first of equals) among the
// trusted ones (journal_check_entry; under unique only puzzles counted to
// one solution). Lines that do not parse, or hold an entry that cannot be
// trusted, are skipped and counted in *skipped and, by reason, in *skips
// (when given); a last line without its "\n" that does not parse and is
// shorter than a line (a torn write) is counted as torn, since
// journal_open, which follows a resume, cuts it off and shows its bytes.
// Nothing is printed. A path that is not a regular file is unreadable
// (errno EINVAL). Every trusted entry must be ranked as the run ranks
// (score_isomorphs: the median objective's K, 0 for the own complexity),
// all with one score seed: the first that is not gives scored_differently,
// with that entry in *best.
journal_read_status journal_read_best(const char *path, best_entry *best, int *skipped, bool unique = false,
                                      journal_skips *skips = nullptr, uint32_t score_isomorphs = 0);
// The skips as warnings on stream, one line per reason with its count and
// first line numbers:
//   PROGRAM: warning: PATH: 21 entries skipped (lines 1, 2, 3, 4, 5, ...):
//   each has a puzzle with two or more solutions (--unique ...)
// (one line each); ending, when not null, is added to the last line (";
// starting fresh"). Torn lines are not reported. Returns the lines written.
int journal_report_skips(FILE *stream, const char *path, const journal_skips &skips, const char *ending);
