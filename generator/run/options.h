#pragma once
// The command line of sudoku-generator. generator_options is one plain
// record with the defaults written beside each field; options_parse fills it
// from argv (getopt_long, GNU style) and says what main should do next.
// Nothing here prints except options_parse and options_check_memory (one
// error line and the hint "Try 'sudoku-generator --help'." on standard
// error) and options_usage.
//
// Defaults reproduce the program without arguments: 4 x processors - 1
// workers (the processors the process may use: ysys_processors),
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
// Workers per usable processor in the default count (which is one fewer).
inline constexpr long generator_workers_per_core = 4;
// Isomorphs rated per puzzle by --rate unless --isomorphs says otherwise,
// and the most --isomorphs accepts.
inline constexpr uint32_t generator_default_isomorphs = 16;
inline constexpr uint64_t generator_max_isomorphs = 100000;
// The search --unique uses unless --search is given: the draw of proper
// puzzles (--search proper) had the higher median best in 10-minute runs,
// 322,135,645 against 229,788,644 for the climb (bench/unique_bench.sh, three
// runs each, one core per run); true would make it the climb.
inline constexpr bool generator_unique_climbs = false;
// --workers accepts 1 to this many.
inline constexpr uint64_t generator_max_workers = 65536;
// The largest seed: 2^53-1, so that every JSON reader (a browser's too)
// reads the seed in /api/status exactly.
inline constexpr uint64_t generator_max_seed = (uint64_t{1} << 53) - 1;

// The default worker count for `cores` usable processors: 4 x cores - 1.
constexpr uint32_t generator_default_workers(long cores) {
    return static_cast<uint32_t>(generator_workers_per_core * cores - 1);
}

// --table, --json: how --rate writes its lines (automatic: a table on a
// terminal, JSON lines otherwise).
enum class rate_output_format { automatic, json, table };
// --footer: the order of the footer's fields (generator/terminal/footer.h).
enum class footer_choice { progress, classic };
// Seconds between progress lines on an output without a footer, unless
// --progress-interval says otherwise.
inline constexpr uint32_t generator_default_progress_interval = 60;

// --color: whether colour is written.
enum class color_when { automatic, always, never };

struct generator_options {
    uint32_t workers = 0;                               // 0: generator_default_workers(ysys_processors())
    uint16_t port = generator_default_port;             // 0: no status server
    const char *listen = "127.0.0.1";                   // address the status server binds
    uint64_t threshold = generator_default_threshold;   // initial threshold and first best
    uint64_t duration_ticks = generator_default_ticks;  // one-second ticks
    bool duration_set = false;                          // --duration given: the footer shows the time left
    const char *journal = generator_default_journal;    // points into argv or a literal
    bool journal_enabled = true;                        // --no-journal clears it
    bool resume = false;                                // start from the journal's best
    bool plain = false;                                 // no colour, no screen clears, no footer
    bool quiet = false;                                 // only errors and the closing summary
    color_when color = color_when::automatic;           // --color=auto|always|never
    footer_choice footer = footer_choice::progress;     // --footer=progress|classic
    uint32_t progress_interval = generator_default_progress_interval;  // --progress-interval; 0: none
    bool no_color = false;                              // derived: no colour sequences (options_output_style)
    bool plain_output = false;                          // derived: no screen clears and no footer either
    bool skip_unsolvable = true;                        // no counting solve for grids without a solution
    bool unique = false;                                // only puzzles with exactly one solution are bests
    bool climb = false;                                 // --search climb: workers climb instead of drawing afresh
    bool proper = false;         // --search proper: every attempt a minimal one-solution puzzle
    bool search_chosen = false;  // --search given (else --unique picks its own default)
    // --givens MIN-MAX: how many givens the seeded searches (random, and
    // the climb's fresh grids) draw for each grid.
    // --objective median: bests ranked by the median of --isomorphs K
    // isomorphs (generator/search/objective.h); false: by the own complexity.
    bool objective_median = false;
    // --climb-start proper: the climb restarts from minimal one-solution
    // puzzles (as the proper search builds them) instead of seeded grids.
    bool climb_proper_starts = false;
    int32_t min_givens = 1;
    int32_t max_givens = 30;
    bool givens_given = false;
    // --rate [FILE]: rate puzzles instead of searching (generator/run/rate.h).
    bool rate = false;
    const char *rate_file = nullptr;                   // null or "-": standard input
    uint32_t isomorphs = generator_default_isomorphs;  // --isomorphs K
    uint64_t rate_cap = 0;                             // --rate-cap N; 0: the default bound
    rate_output_format rate_output = rate_output_format::automatic;  // --table, --json (the last one wins)
    uint64_t seed = 0;        // the run's random seed: --seed N, else options_fresh_seed() (main fills it)
    bool seed_given = false;  // --seed was given: a reproducible run

    // How each grid's complexity is counted, and each worker's memo table
    // bound in MiB (0: memo_default_bytes).
    solver_evaluator evaluator = solver_evaluator::memo;
    uint64_t memo_mib = 0;
};

enum class options_result { run, help, version, error };

// Parses argv into options (which holds the defaults on entry). On error
// prints the reason and the hint to standard error.
[[nodiscard]] options_result options_parse(generator_options *options, int argc, char **argv);
// How the run writes to standard output, from the options, whether standard
// output is a terminal and the value of NO_COLOR (null when unset):
//   color     colour sequences (grid cells, the toolkit's coloured prefixes)
//             and the server's log lines: always with --color=always, never
//             with --color=never; with auto only on a terminal and when
//             NO_COLOR is unset or empty;
//   terminal  screen clears and the footer: on a terminal, or with
//             --color=always (which thus gives a terminal's bytes on a pipe).
// --plain turns both off whatever --color says.
struct output_style {
    bool color;
    bool terminal;
};
[[nodiscard]] output_style options_output_style(const generator_options &options, bool stdout_is_terminal,
                                                const char *no_color_env);
// Whether the memo tables of the run fit the machine: false (with one error
// line and the hint on standard error) when --memo-memory MiB x workers is
// more than machine_bytes, the physical memory (ysys_physical_memory; 0:
// unknown, no check). The message names the largest bound that fits. The
// default bound (a quarter of the memory shared) always fits; the walk
// needs no table.
[[nodiscard]] bool options_check_memory(const generator_options &options, uint32_t workers, uint64_t machine_bytes);
// Usage with every option and its default.
void options_usage(FILE *stream);
// A seed that differs between runs, even ones started together: the
// clock in nanoseconds, the process id and eight bytes from getrandom(2)
// (the clock and the pid alone when getrandom fails), mixed; at most
// generator_max_seed.
[[nodiscard]] uint64_t options_fresh_seed();
// The seed of the standard library's generator (srand) for a run's seed.
[[nodiscard]] unsigned options_srand_seed(uint64_t seed);
// Why a --duration text is refused; none for a valid one.
enum class duration_fault {
    none,
    no_number,           // empty, or no number where one is needed ("h", "1.h", "1h ")
    unknown_unit,        // a letter other than d, h, m, s ("5x")
    unit_out_of_order,   // a unit after a smaller one or twice ("30m1h", "1h1h")
    unit_missing,        // a number without a unit after another unit ("1h30")
    too_many_decimals,   // more than nine decimals
    fraction_of_second,  // not a whole number of seconds ("1.5s", "1.5")
    too_long,            // more than 2^32 - 1 seconds ("99999d")
    zero,                // no time at all ("0", "0h0m")
};
// A run time as whole seconds: a bare number of seconds ("90"), or one or
// more numbers each with a unit, the units in the order d, h, m, s and each
// at most once ("90s", "1h30m", "1d12h", "1.5h", "2.5m"). A number may have
// decimals when the total is still a whole number of seconds. The first
// fault found for anything else, for zero and for more than 2^32 - 1
// seconds (*seconds is then left as it was).
[[nodiscard]] duration_fault options_read_duration(const char *text, uint64_t *seconds);
// options_read_duration's verdict as a truth value.
[[nodiscard]] bool options_parse_duration(const char *text, uint64_t *seconds);
// The fault as the reason in a message (no full stop): "not a whole number
// of seconds".
[[nodiscard]] const char *options_duration_fault_text(duration_fault fault);
