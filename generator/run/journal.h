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
// field; a field is one line there and one in best_entry. Lines written
// before solutions existed lack it; they still parse, with solutions 0
// (unknown), and an entry with an unknown count is written without it.
//
// Durability: journal_append issues one write(2) of the whole line on a
// descriptor opened with O_APPEND and then fsync(2), so a line that was
// announced is on disk, and concurrent appenders never interleave inside a
// line. Failures are values (false / -1 with errno); nothing is printed
// here except journal_read_best's warnings, one per skipped line, on
// standard error.

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "generator/engine/grid.h"

// One new best, as the supervisor saw it when it announced it.
struct best_entry {
    time_t found;         // wall clock, seconds since the epoch
    uint64_t complexity;  // the solver's full step count
    int32_t givens;       // cells seeded
    grid puzzle;
    grid solution;
    int32_t worker;        // index of the worker record
    uint64_t duration_ns;  // the final attempt, from just before its solve to the finish
    int32_t solutions;     // of the puzzle: 1, or 2 for two or more; 0 unknown
    bool climb;            // found by the climbing search ("search":"climb"), else "random"
    bool minimal;          // with one solution: no given can be removed keeping it
    bool proper;           // found by the draw of proper puzzles ("search":"proper")
};

inline constexpr size_t journal_line_size = 512;  // a line is under 300 bytes

// The 81-character exchange form of g ('.' for 0); out holds at least 82 bytes.
void grid_to_line(const grid &g, char *out);
// Reads 81 characters of '.', '0' or '1'..'9'; false for anything else.
[[nodiscard]] bool grid_from_line(const char *text, size_t length, grid *g);

// The entry's JSON line with its "\n"; returns its length (0 if it does not fit).
size_t journal_line(const best_entry &entry, char *out, size_t size);
// Opens (creating, mode 0644) for appending; -1 with errno on failure.
[[nodiscard]] int journal_open(const char *path);
// One write of the line, then fsync; false with errno when either fails.
[[nodiscard]] bool journal_append(int fd, const best_entry &entry);

// Parses one journal line (without its "\n"); false when it is not one
// complete JSON object with a complexity, a puzzle and a solution.
[[nodiscard]] bool journal_parse_line(const char *text, size_t length, best_entry *entry);

enum class journal_read_status { found, empty, missing, unreadable };
// The entry with the largest complexity (the first of equals). Lines that do
// not parse are skipped with one warning each, naming the file and line.
journal_read_status journal_read_best(const char *path, best_entry *best, int *skipped);
