#pragma once
// Rating: how hard a puzzle is for this program's solver, and how much of
// that is the puzzle and how much the solver's cell and digit order. For
// each puzzle (from this program or elsewhere) one JSON line:
//   {"line":3,"puzzle":"..4.1...","complexity":49281360,"solutions":1,
//    "minimal":true,"givens":17,"seed":7,"isomorphs":16,
//    "rate_cap":4928136000,"isomorph_min":9812,"isomorph_median":418771,
//    "isomorph_max_at_least":4928136000,"isomorphs_capped":1}
// line is the input line (from 1); complexity the counting solver's exact
// step count (unbounded), counted by the settings' evaluator (the memo by
// default, or the walk: the same count); solutions 1, or 2 for two or
// more; minimal only beside one solution (no given can be removed keeping
// it); givens the filled cells. Then K random isomorphs of the puzzle are
// counted by the same evaluator, each bounded by rate_cap steps
// (generator/engine/rating.h), and shown as min, median (the lower middle
// one) and max. A figure whose isomorph reached the cap is a lower bound
// and its key ends in "_at_least" (isomorph_max_at_least): a complexity is
// never shown as exact when it is not. isomorphs_capped counts the
// isomorphs that reached the cap. With K = 0 the isomorph members are left
// out.
//
// The table format (rate_format::table) shows the same figures for a
// person: a header naming the seed and the cap, then one aligned row per
// line with grouped numbers ("49.281.360"), a lower bound marked with a
// leading "≥".
//
// Reproducible: the isomorphs of a puzzle are drawn from a generator
// seeded by the seed and the puzzle's 81 cells, so the same seed rates the
// same puzzle the same way whatever its place in the input, the number of
// threads or the evaluator.
//
// Input: lines of 81 characters ('.' or '0' for an empty cell, '1'..'9'),
// surrounding blanks and a carriage return allowed, or journal lines (a
// JSON object; its "puzzle" is rated); a UTF-8 byte-order mark at the start
// of the input is skipped. Blank lines are skipped. Any other line, and a
// puzzle without a solution (conflicting givens or none at all), gets
// {"line":N,"error":"...","input":"..."} and the run goes on. Lengths and
// positions are counted in characters (UTF-8 sequences; a byte that starts
// no valid sequence is one character). The echo holds the line's first 96
// bytes at most, cut between characters; valid UTF-8 is kept as it is,
// control characters are escaped (\u00XX) and every byte that starts no
// valid sequence becomes \ufffd, so the line is always valid JSON. A line
// longer than rate_line_limit bytes is always an error line ("line too
// long"), whatever it starts with.
//
// Threads and memory: rate_stream reads ahead on a thread of its own, at
// most rate_read_ahead bytes of lines in flight (a line costs its bytes
// and rate_item_cost for its record and result), rates on up to
// min(workers, ysys_processors()) threads, started only while there are
// more lines waiting than idle threads, each with its own memo table, and
// writes each line as soon as it and every line before it are rated, in
// input order. The first write that fails stops everything: nothing more
// is written, the ratings in flight end at their next publishing point
// (rate_settings::stop) and are dropped, the reading stops. Failure:
// values; nothing is printed here except the lines on out.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "generator/engine/memo.h"
#include "generator/engine/rating.h"

enum class rate_format { json, table };

struct rate_settings {
    uint32_t isomorphs = 16;  // K
    uint64_t cap = 0;         // steps per isomorph; 0: 100 x the puzzle's complexity, at least rate_min_cap
    uint64_t seed = 0;
    uint32_t workers = 1;  // threads rating at once (at most ysys_processors())
    solver_evaluator evaluator = solver_evaluator::memo;
    uint64_t memo_bytes = 0;  // each thread's table bound; 0: memo_default_bytes(threads)
    rate_format format = rate_format::json;
    // Set: every solve of a rating ends once it reads true here (read where
    // the solver publishes its counter); a rating so ended is incomplete
    // and not to be written. rate_stream sets its own at a failed write.
    const std::atomic<bool> *stop = nullptr;
};

inline constexpr uint64_t rate_min_cap = rating_min_cap;
// Input lines longer than this are refused (and read no further).
inline constexpr size_t rate_line_limit = 65536;
// The bound of the lines read ahead, in bytes.
inline constexpr size_t rate_read_ahead = 4u << 20;
inline constexpr size_t rate_item_cost = 1024;

// The output line (with its "\n") for input line number `number` into
// out, in the settings' format. True when the line was rated; false for an
// error line. A blank line gives true and an empty out. table: the
// caller's memo table (used by one thread at a time) when the evaluator is
// the memo; null: one is made for the call.
bool rate_line(const rate_settings &settings, std::string_view line, uint64_t number, std::string *out,
               memo_table *table = nullptr);
// The table format's header lines (with their "\n"s); "" for JSON.
[[nodiscard]] std::string rate_header(const rate_settings &settings);

struct rate_totals {
    uint64_t rated;
    uint64_t failed;   // error lines
    int read_error;    // errno of the read that failed (in not read to its end), or 0
    int write_error;   // errno of the write that failed (EPIPE: the reader has gone), or 0
    uint32_t threads;  // rating threads started
};
// Rates every line of in, writing to out in input order (the header
// first), until the input ends or a write fails.
rate_totals rate_stream(const rate_settings &settings, FILE *in, FILE *out);

struct generator_options;
// sudoku-generator --rate: rates options.rate_file (null or "-": standard
// input) to standard output with the options' isomorphs, cap, seed (a seed
// from the clock when none was given), evaluator and memo bound on
// options.workers threads (0: one per processor the process may use), as
// a table when options.rate_table says so. output_closed: standard output
// was closed when the program started (nothing can be written). Returns
// the exit status: 0 when every line was rated; 141 when standard
// output's reader has gone (as SIGPIPE would end the process); 1 when a
// line was not rated, the file could not be read, or another write failed
// (with a message on standard error).
[[nodiscard]] int rate_command(const generator_options &options, bool output_closed);
