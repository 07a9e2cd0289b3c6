#pragma once
// Rating: how hard a puzzle is for this program's solver, and how much of
// that is the puzzle and how much the solver's cell and digit order. For
// each puzzle (from this program or elsewhere) one JSON line:
//   {"line":3,"puzzle":"..4.1...","complexity":49281360,"solutions":1,
//    "minimal":true,"givens":17,"seed":7,"isomorphs":16,
//    "rate_cap":4928136000,"isomorph_min":9812,"isomorph_median":418771,
//    "isomorph_max_at_least":4928136000,"isomorphs_capped":1}
// line is the input line (from 1); complexity the counting solver's exact
// step count (ysolve, unbounded); solutions 1, or 2 for two or more;
// minimal only beside one solution (no given can be removed keeping it);
// givens the filled cells. Then K random isomorphs of the puzzle
// (generator/engine/isomorph.h: the same puzzle for a person, another walk
// for the solver) are solved, each bounded by rate_cap steps, and their
// complexities shown as min, median (the lower middle one) and max. A
// figure whose isomorph reached the cap is a lower bound and its key ends
// in "_at_least" (isomorph_max_at_least): a complexity is never shown as
// exact when it is not. isomorphs_capped counts the isomorphs that
// reached the cap. With K = 0 the isomorph members are left out.
//
// Reproducible: the isomorphs of a puzzle are drawn from a generator
// seeded by the seed and the puzzle's 81 cells, so the same seed rates the
// same puzzle the same way whatever its place in the input or the number
// of threads.
//
// Input: 81-character lines ('.' or '0' for an empty cell, '1'..'9'),
// surrounding blanks and a carriage return allowed, or journal lines (a
// JSON object; its "puzzle" is rated). Blank lines are skipped. Any other
// line, and a puzzle without a solution (conflicting givens or none at
// all), gets {"line":N,"error":"...","input":"..."} (input cut to 96
// bytes, escaped) and the run goes on.
//
// Threads: rate_stream rates up to `workers` lines at once and writes the
// lines in input order. Failure: values; nothing is printed here except
// the JSON lines on out.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

struct rate_settings {
    uint32_t isomorphs = 16;  // K
    uint64_t cap = 0;         // steps per isomorph; 0: 100 x the puzzle's complexity, at least rate_min_cap
    uint64_t seed = 0;
    uint32_t workers = 1;  // threads rating at once
};

inline constexpr uint64_t rate_min_cap = 1000000;
// Input lines longer than this are refused (and read no further).
inline constexpr size_t rate_line_limit = 65536;

// The JSON line (with its "\n") for input line number `number` into out.
// True when the line was rated; false for an error line. A blank line gives
// true and an empty out.
bool rate_line(const rate_settings &settings, std::string_view line, uint64_t number, std::string *out);

struct rate_totals {
    uint64_t rated;
    uint64_t failed;  // error lines
    bool read_error;  // in could not be read to its end
};
// Rates every line of in, writing to out in input order.
rate_totals rate_stream(const rate_settings &settings, FILE *in, FILE *out);

struct generator_options;
// sudoku-generator --rate: rates options.rate_file (null or "-": standard
// input) to standard output with the options' isomorphs, cap and seed (a
// seed from the clock when none was given) on options.workers threads (0:
// one per processor the process may use, ysys_processors). Returns the
// exit status: 0 when every line was rated, 1 when a line was not or the
// file could not be read (with a message on standard error).
[[nodiscard]] int rate_command(const generator_options &options);
