#pragma once
// The command line of sudoku-generator. generator_options is one plain
// record with the defaults written beside each field; options_parse fills it
// from argv (getopt_long, GNU style) and says what main should do next.
// Nothing here prints except options_parse (one error line and the hint
// "Try 'sudoku-generator --help'." on standard error) and options_usage.
//
// Defaults reproduce the program without arguments: 4 x cores - 1 workers,
// port 9999 on 127.0.0.1 (all interfaces only when asked for with --listen
// 0.0.0.0), threshold 1, 13371337 one-second ticks, the journal
// sudoku-results.jsonl in the working directory. Port 0 runs no status
// server.

#include <cstdint>
#include <cstdio>

#include "generator/engine/memo.h"

inline constexpr const char *generator_version = "1.1.0";
inline constexpr const char *generator_program = "sudoku-generator";
inline constexpr const char *generator_default_journal = "sudoku-results.jsonl";
inline constexpr uint64_t generator_default_ticks = 13371337;
inline constexpr uint16_t generator_default_port = 9999;
// The initial threshold: a worker finishes at an attempt whose complexity
// reaches it, so 1 lets every solvable attempt through.
inline constexpr uint64_t generator_default_threshold = 1;
// Workers per online processor in the default count (which is one fewer).
inline constexpr long generator_workers_per_core = 4;
// --workers accepts 1 to this many.
inline constexpr uint64_t generator_max_workers = 65536;

// The default worker count for `cores` online processors: 4 x cores - 1.
constexpr uint32_t generator_default_workers(long cores) {
    return static_cast<uint32_t>(generator_workers_per_core * cores - 1);
}

struct generator_options {
    uint32_t workers = 0;                               // 0: generator_default_workers(online processors)
    uint16_t port = generator_default_port;             // 0: no status server
    const char *listen = "127.0.0.1";                   // address the status server binds
    uint64_t threshold = generator_default_threshold;   // initial threshold and first best
    uint64_t duration_ticks = generator_default_ticks;  // one-second ticks
    const char *journal = generator_default_journal;    // points into argv or a literal
    bool journal_enabled = true;                        // --no-journal clears it
    bool resume = false;                                // start from the journal's best
    bool plain = false;                                 // no colour, no screen clears, no footer
    bool quiet = false;                                 // only errors and the closing summary
    bool no_color = false;                              // NO_COLOR in the environment, or plain
    bool skip_unsolvable = true;                        // no counting solve for grids without a solution
    bool unique = false;                                // only puzzles with exactly one solution are bests
    bool climb = false;                                 // --search climb: workers climb instead of drawing afresh

    // How each grid's complexity is counted, and each worker's memo table
    // bound in MiB (0: memo_default_bytes).
    solver_evaluator evaluator = solver_evaluator::memo;
    uint64_t memo_mib = 0;
};

enum class options_result { run, help, version, error };

// Parses argv into options (which holds the defaults on entry). On error
// prints the reason and the hint to standard error.
[[nodiscard]] options_result options_parse(generator_options *options, int argc, char **argv);
// Usage with every option and its default.
void options_usage(FILE *stream);
// "1.5h", "90", "20s", "2d" as seconds; false for anything else or zero.
[[nodiscard]] bool options_parse_duration(const char *text, uint64_t *seconds);
