#include "generator/run/options.h"

#include <getopt.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

enum long_only : int {
    opt_listen = 256,
    opt_duration,
    opt_journal,
    opt_no_journal,
    opt_resume,
    opt_plain,
    opt_skip_unsolvable,
    opt_no_skip_unsolvable,
    opt_evaluator,
    opt_memo_memory,
    opt_unique,
    opt_search,
    opt_rate,
    opt_isomorphs,
    opt_rate_cap,
    opt_table,
    opt_json,
    opt_seed,
    opt_color,
    opt_givens,
    opt_objective,
    opt_climb_start,
    opt_footer,
    opt_progress_interval,
};

constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"workers", required_argument, nullptr, 'w'},
    {"port", required_argument, nullptr, 'p'},
    {"listen", required_argument, nullptr, opt_listen},
    {"threshold", required_argument, nullptr, 't'},
    {"duration", required_argument, nullptr, opt_duration},
    {"journal", required_argument, nullptr, opt_journal},
    {"no-journal", no_argument, nullptr, opt_no_journal},
    {"resume", no_argument, nullptr, opt_resume},
    {"plain", no_argument, nullptr, opt_plain},
    {"quiet", no_argument, nullptr, 'q'},
    {"skip-unsolvable", no_argument, nullptr, opt_skip_unsolvable},
    {"no-skip-unsolvable", no_argument, nullptr, opt_no_skip_unsolvable},
    {"evaluator", required_argument, nullptr, opt_evaluator},
    {"memo-memory", required_argument, nullptr, opt_memo_memory},
    {"unique", no_argument, nullptr, opt_unique},
    {"search", required_argument, nullptr, opt_search},
    {"rate", no_argument, nullptr, opt_rate},
    {"isomorphs", required_argument, nullptr, opt_isomorphs},
    {"rate-cap", required_argument, nullptr, opt_rate_cap},
    {"table", no_argument, nullptr, opt_table},
    {"json", no_argument, nullptr, opt_json},
    {"seed", required_argument, nullptr, opt_seed},
    {"color", optional_argument, nullptr, opt_color},
    {"givens", required_argument, nullptr, opt_givens},
    {"objective", required_argument, nullptr, opt_objective},
    {"climb-start", required_argument, nullptr, opt_climb_start},
    {"footer", required_argument, nullptr, opt_footer},
    {"progress-interval", required_argument, nullptr, opt_progress_interval},
    {nullptr, 0, nullptr, 0},
};

// A whole decimal number in [min, max].
bool parse_unsigned(const char *text, uint64_t min, uint64_t max, uint64_t *value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long parsed = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

void complain(const char *format, const char *what) {
    fprintf(stderr, "%s: ", generator_program);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fprintf(stderr, format, what);
#pragma GCC diagnostic pop
    fprintf(stderr, "\nTry '%s --help'.\n", generator_program);
}

// An option's value as a whole number in [min, max]; anything else is
// complained about with message (holding one %s for the value).
bool number_option(const char *text, uint64_t min, uint64_t max, const char *message, uint64_t *value) {
    if (parse_unsigned(text, min, max, value)) return true;
    complain(message, text);
    return false;
}

// A text option's value, which must not be empty; an empty one is
// complained about as "empty <what>".
bool nonempty_option(const char *text, const char *what) {
    if (*text != '\0') return true;
    complain("empty %s", what);
    return false;
}

// "MIN-MAX" with 1 <= MIN <= MAX <= 80; a message for anything else.
bool givens_option(const char *text, int32_t *min, int32_t *max) {
    const char *dash = strchr(text, '-');
    uint64_t low = 0, high = 0;
    if (dash != nullptr && dash != text) {
        std::string first(text, static_cast<size_t>(dash - text));
        if (parse_unsigned(first.c_str(), 0, UINT64_MAX, &low) && parse_unsigned(dash + 1, 0, UINT64_MAX, &high)) {
            const char *why = low < 1 ? "MIN must be at least 1"
                              : high > 80 ? "MAX must be at most 80 (a grid of 81 givens is no puzzle)"
                              : low > high ? "MIN must not exceed MAX"
                                           : nullptr;
            if (why == nullptr) {
                *min = static_cast<int32_t>(low);
                *max = static_cast<int32_t>(high);
                return true;
            }
            fprintf(stderr, "%s: invalid givens '%s': %s\nTry '%s --help'.\n", generator_program, text, why,
                    generator_program);
            return false;
        }
    }
    complain("invalid givens '%s' (MIN-MAX, two whole numbers such as 6-14)", text);
    return false;
}

}  // namespace

namespace {

// splitmix64's finaliser: every input bit reaches every output bit.
uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

uint64_t options_fresh_seed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t seed = mix(static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec));
    seed = mix(seed ^ static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull);
    uint64_t entropy = 0;
    if (getrandom(&entropy, sizeof entropy, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof entropy))
        seed = mix(seed ^ entropy);
    return seed & generator_max_seed;
}

unsigned options_srand_seed(uint64_t seed) { return static_cast<unsigned>(seed ^ seed >> 32); }

namespace {

// One "<number>[.<decimals>]" at text, as the number times 10^decimals;
// false when text does not start with a digit, the whole part is 2^32 or
// more, or it has more than nine decimals.
bool parse_decimal(const char **text, uint64_t *scaled, uint64_t *scale) {
    const char *p = *text;
    if (*p < '0' || *p > '9') return false;
    uint64_t value = 0, power = 1;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return false;
    }
    if (*p == '.') {
        p++;
        if (*p < '0' || *p > '9') return false;
        for (; *p >= '0' && *p <= '9'; p++) {
            if (power == 1000000000) return false;  // more than nine decimals
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            power *= 10;
        }
    }
    *text = p;
    *scaled = value;
    *scale = power;
    return true;
}

}  // namespace

bool options_parse_duration(const char *text, uint64_t *seconds) {
    if (text == nullptr) return false;
    struct unit_entry {
        char letter;
        uint64_t seconds;
    };
    constexpr unit_entry units[] = {{'d', 86400}, {'h', 3600}, {'m', 60}, {'s', 1}};
    constexpr size_t unit_count = sizeof units / sizeof units[0];
    const char *p = text;
    size_t next_unit = 0;  // units must come in the table's order
    uint64_t total = 0;
    bool first = true;
    while (*p != '\0') {
        uint64_t scaled = 0, scale = 1;
        if (!parse_decimal(&p, &scaled, &scale)) return false;
        uint64_t unit = 0;
        if (*p == '\0' && first) {
            unit = 1;  // a bare number: seconds
        } else {
            size_t k = next_unit;
            while (k < unit_count && units[k].letter != *p) k++;
            if (k == unit_count) return false;
            unit = units[k].seconds;
            next_unit = k + 1;
            p++;
        }
        // The whole part is below 2^32, so each product stays in range.
        if (scaled / scale > UINT32_MAX / unit) return false;
        uint64_t whole = scaled / scale * unit;
        uint64_t fraction = scaled % scale * unit;  // < 10^9 * 86400 < 2^47
        if (fraction % scale != 0) return false;    // not a whole number of seconds
        total += whole + fraction / scale;
        if (total > UINT32_MAX) return false;  // ticks are counted in 32 bits by the supervisor
        first = false;
    }
    if (first || total == 0) return false;
    *seconds = total;
    return true;
}

output_style options_output_style(const generator_options &options, bool stdout_is_terminal,
                                  const char *no_color_env) {
    if (options.plain) return output_style{false, false};
    switch (options.color) {
    case color_when::always: return output_style{true, true};
    case color_when::never: return output_style{false, stdout_is_terminal};
    case color_when::automatic: break;
    }
    bool no_color = no_color_env != nullptr && *no_color_env != '\0';
    return output_style{stdout_is_terminal && !no_color, stdout_is_terminal};
}

options_result options_parse(generator_options *options, int argc, char **argv) {
    optind = 1;
    opterr = 0;
    for (;;) {
        int previous = optind;
        int c = getopt_long(argc, argv, ":hVw:p:t:q", long_options, nullptr);
        if (c == -1) break;
        uint64_t value = 0;
        switch (c) {
        case 'h': return options_result::help;
        case 'V': return options_result::version;
        case 'w':
            if (!number_option(optarg, 1, generator_max_workers,
                               "invalid worker count '%s' (a whole number from 1 to 65536)", &value))
                return options_result::error;
            options->workers = static_cast<uint32_t>(value);
            break;
        case 'p':
            if (!number_option(optarg, 0, UINT16_MAX, "invalid port '%s' (0 to 65535; 0 runs no status server)",
                               &value))
                return options_result::error;
            options->port = static_cast<uint16_t>(value);
            break;
        case opt_listen:
            if (!nonempty_option(optarg, "listen address")) return options_result::error;
            options->listen = optarg;
            break;
        case 't':
            if (!number_option(optarg, 1, UINT64_MAX, "invalid threshold '%s' (a whole number of at least 1)", &value))
                return options_result::error;
            options->threshold = value;
            break;
        case opt_duration:
            if (!options_parse_duration(optarg, &value)) {
                complain("invalid duration '%s' (seconds, or numbers with d, h, m, s: 90s, 1h30m, 1.5h)", optarg);
                return options_result::error;
            }
            options->duration_ticks = value;
            options->duration_set = true;
            break;
        case opt_journal:
            if (!nonempty_option(optarg, "journal file name")) return options_result::error;
            options->journal = optarg;
            options->journal_enabled = true;
            break;
        case opt_no_journal: options->journal_enabled = false; break;
        case opt_resume: options->resume = true; break;
        case opt_plain: options->plain = true; break;
        case 'q': options->quiet = true; break;
        case opt_skip_unsolvable: options->skip_unsolvable = true; break;
        case opt_no_skip_unsolvable: options->skip_unsolvable = false; break;
        case opt_evaluator:
            if (strcmp(optarg, "walk") == 0) {
                options->evaluator = solver_evaluator::walk;
            } else if (strcmp(optarg, "memo") == 0) {
                options->evaluator = solver_evaluator::memo;
            } else {
                complain("invalid evaluator '%s' (walk or memo)", optarg);
                return options_result::error;
            }
            break;
        case opt_memo_memory:
            if (!number_option(optarg, 1, 1u << 20,
                               "invalid memo memory '%s' (MiB, a whole number from 1 to 1048576)", &value))
                return options_result::error;
            options->memo_mib = value;
            break;
        case opt_unique: options->unique = true; break;
        case opt_search:
            options->climb = strcmp(optarg, "climb") == 0;
            options->proper = strcmp(optarg, "proper") == 0;
            if (!options->climb && !options->proper && strcmp(optarg, "random") != 0) {
                complain("invalid search '%s' (random, climb or proper)", optarg);
                return options_result::error;
            }
            options->search_chosen = true;
            break;
        case opt_rate: options->rate = true; break;
        case opt_isomorphs:
            if (!number_option(optarg, 0, generator_max_isomorphs,
                               "invalid isomorph count '%s' (a whole number from 0 to 100000)", &value))
                return options_result::error;
            options->isomorphs = static_cast<uint32_t>(value);
            break;
        case opt_rate_cap:
            if (!number_option(optarg, 1, UINT64_MAX, "invalid rate cap '%s' (a whole number of steps, at least 1)",
                               &value))
                return options_result::error;
            options->rate_cap = value;
            break;
        case opt_table: options->rate_output = rate_output_format::table; break;
        case opt_json: options->rate_output = rate_output_format::json; break;
        case opt_seed:
            if (!number_option(optarg, 0, generator_max_seed,
                               "invalid seed '%s' (a whole number from 0 to 9007199254740991)", &value))
                return options_result::error;
            options->seed = value;
            options->seed_given = true;
            break;
        case opt_color:
            // GNU style: --color alone means always; the words of ls are taken too.
            if (optarg == nullptr || strcmp(optarg, "always") == 0 || strcmp(optarg, "yes") == 0 ||
                strcmp(optarg, "force") == 0) {
                options->color = color_when::always;
            } else if (strcmp(optarg, "never") == 0 || strcmp(optarg, "no") == 0 || strcmp(optarg, "none") == 0) {
                options->color = color_when::never;
            } else if (strcmp(optarg, "auto") == 0 || strcmp(optarg, "tty") == 0 || strcmp(optarg, "if-tty") == 0) {
                options->color = color_when::automatic;
            } else {
                complain("invalid --color '%s' (auto, always or never)", optarg);
                return options_result::error;
            }
            break;
        case opt_givens:
            if (!givens_option(optarg, &options->min_givens, &options->max_givens)) return options_result::error;
            options->givens_given = true;
            break;
        case opt_objective:
            if (strcmp(optarg, "median") == 0 || strcmp(optarg, "own") == 0) {
                options->objective_median = strcmp(optarg, "median") == 0;
            } else {
                complain("invalid objective '%s' (own or median)", optarg);
                return options_result::error;
            }
            break;
        case opt_climb_start:
            if (strcmp(optarg, "proper") == 0 || strcmp(optarg, "seeded") == 0) {
                options->climb_proper_starts = strcmp(optarg, "proper") == 0;
            } else {
                complain("invalid climb start '%s' (seeded or proper)", optarg);
                return options_result::error;
            }
            break;
        case opt_footer:
            if (strcmp(optarg, "progress") == 0) {
                options->footer = footer_choice::progress;
            } else if (strcmp(optarg, "classic") == 0) {
                options->footer = footer_choice::classic;
            } else {
                complain("invalid --footer '%s' (progress or classic)", optarg);
                return options_result::error;
            }
            break;
        case opt_progress_interval:
            if (strcmp(optarg, "0") == 0) {
                options->progress_interval = 0;
            } else if (options_parse_duration(optarg, &value)) {
                options->progress_interval = static_cast<uint32_t>(value);
            } else {
                complain("invalid progress interval '%s' (seconds, 0 for none, or numbers with d, h, m, s: 30s, 5m)",
                         optarg);
                return options_result::error;
            }
            break;
        case ':': complain("option '%s' needs a value", argv[previous]); return options_result::error;
        default: complain("unknown option '%s'", argv[previous]); return options_result::error;
        }
    }
    // --rate takes one file operand.
    if (options->rate && optind < argc) options->rate_file = argv[optind++];
    if (optind < argc) {
        complain("unexpected argument '%s'", argv[optind]);
        return options_result::error;
    }
    if (options->unique && !options->search_chosen) {
        options->climb = generator_unique_climbs;
        options->proper = !generator_unique_climbs;
    }
    if (options->givens_given && options->proper) {
        complain("%s--givens is for the seeded searches (random, climb); proper puzzles keep what they need",
                 "");
        return options_result::error;
    }
    if (options->climb_proper_starts && !options->climb) {
        complain("%s--climb-start is for the climb: add --search climb", "");
        return options_result::error;
    }
    if (options->objective_median && !options->rate) {
        const char *why = !options->unique ? "--objective median ranks proper puzzles: add --unique"
                          : !options->proper && !options->climb
                              ? "--objective median works with the proper search and the climb, not --search random"
                          : options->isomorphs == 0 ? "--objective median needs --isomorphs K of at least 1"
                                                    : nullptr;
        if (why != nullptr) {
            complain("%s", why);
            return options_result::error;
        }
    }
    if (options->resume && !options->journal_enabled) {
        complain("%s--resume needs the journal; drop --no-journal", "");
        return options_result::error;
    }
    output_style style = options_output_style(*options, isatty(1) != 0, getenv("NO_COLOR"));
    options->no_color = !style.color;
    options->plain_output = !style.terminal;
    return options_result::run;
}

void options_usage(FILE *stream) {
    fprintf(stream,
            "Usage: %s [OPTION]...\n"
            "  or:  %s --rate [--isomorphs K] [--rate-cap N] [--seed N]\n"
            "                        [--table|--json] [FILE]\n"
            "Searches, on every processor, for Sudoku puzzles that are hard for its own\n"
            "counting solver; each new hardest puzzle is shown and appended to a journal.\n"
            "\n"
            "  -w, --workers N     worker threads (default: 4 x online processors - 1)\n"
            "  -p, --port N        status server port (default: %u; 0: no server)\n"
            "      --listen ADDR   status server address (default: 127.0.0.1;\n"
            "                      0.0.0.0 serves the working directory to the network)\n"
            "  -t, --threshold N   initial complexity threshold (default: %llu)\n"
            "      --duration D    run time: seconds, or numbers with d, h, m, s such as\n"
            "                      90s, 1h30m, 1.5h, 2d (default: %llu s, a little\n"
            "                      under 155 days)\n"
            "      --journal FILE  results journal (default: %s;\n"
            "                      a regular file: a FIFO, folder or device is refused)\n"
            "      --no-journal    keep no journal\n"
            "      --resume        start from the best result in the journal (entries that\n"
            "                      are not valid puzzles and solutions are skipped with a\n"
            "                      warning; with --unique, puzzles counted to have two or\n"
            "                      more solutions too)\n"
            "      --plain         no colour, no screen clears, no footer (for logs)\n"
            "      --color[=WHEN]  colour and screen clears: auto (default) only when\n"
            "                      standard output is a terminal and NO_COLOR is unset;\n"
            "                      always (also into a pipe or file, as version 1.1.0\n"
            "                      did; --color alone means always); never\n"
            "      --footer=LAYOUT progress (default): the footer line leads with the best,\n"
            "                      steps and attempts per second, time left and skipped\n"
            "                      total, then elapsed time, cores, threads and the lock\n"
            "                      trace; a narrow terminal drops fields from the right;\n"
            "                      classic: the footer of version 1.1.0\n"
            "      --progress-interval=SECONDS\n"
            "                      when standard output has no footer (a pipe, a file,\n"
            "                      --plain), a progress line this often: UTC time,\n"
            "                      elapsed, best, steps/s, attempts (default: %u; 0: none)\n"
            "  -q, --quiet         print only errors and the closing summary\n"
            "      --skip-unsolvable\n"
            "                      check each grid with the exact solution counter and\n"
            "                      skip the counting solve of one without a solution\n"
            "                      (counted as a skipped attempt; default: on)\n"
            "      --no-skip-unsolvable\n"
            "                      counting-solve every grid, with or without a solution\n"
            "      --evaluator E   walk: count every solver call by making it; memo: the\n"
            "                      same exact count, with the calls below a failed call\n"
            "                      looked up in a table when they come up again\n"
            "                      (default: memo)\n"
            "      --memo-memory MIB\n"
            "                      bound of each worker's memo table (default: a quarter\n"
            "                      of the machine's memory shared by the workers, at\n"
            "                      most 256 MiB each)\n"
            "      --unique        only puzzles with exactly one solution count as a best\n"
            "                      (default: off); its search is proper unless --search\n"
            "                      says otherwise: proper had the higher median best in\n"
            "                      10-minute runs (random, the seeded grids, finds few)\n"
            "      --search MODE   random: every attempt a freshly seeded grid; climb: each\n"
            "                      worker changes its puzzle a little and keeps changes\n"
            "                      that are at least as hard; proper: every attempt a\n"
            "                      minimal one-solution puzzle from a random complete\n"
            "                      grid (default: random; with --unique: proper)\n"
            "      --givens MIN-MAX\n"
            "                      givens of each seeded grid (random search, the climb's\n"
            "                      fresh grids), 1 <= MIN <= MAX <= 80 (default: 1-30;\n"
            "                      not with --search proper)\n"
            "      --objective OBJ own: a best is the puzzle with the highest complexity of\n"
            "                      its own; median: with --unique, the highest median of\n"
            "                      the complexities of --isomorphs K random isomorphs, as\n"
            "                      --rate --seed S rates them (the run's seed; default: own)\n"
            "      --climb-start S seeded: the climb starts from seeded grids (made unique\n"
            "                      with --unique); proper: from minimal one-solution\n"
            "                      puzzles built as --search proper builds them\n"
            "                      (default: seeded)\n"
            "      --rate          rate the puzzles of FILE (or standard input) instead:\n"
            "                      81-character lines ('.' or '0' empty) or journal lines;\n"
            "                      one JSON line each with its complexity, solution count,\n"
            "                      minimality and the complexities of random isomorphs\n"
            "      --isomorphs K   isomorphs rated per puzzle, and scored per candidate by\n"
            "                      --objective median (default: %u)\n"
            "      --rate-cap N    steps an isomorph's solve may take before it is shown\n"
            "                      as a lower bound (default: 100 x the puzzle's own\n"
            "                      complexity, at least 1000000)\n"
            "      --table         --rate writes an aligned table for a person (the\n"
            "                      default when standard output is a terminal)\n"
            "      --json          --rate writes JSON lines (the default on a pipe or\n"
            "                      file)\n"
            "      --seed N        seed of the random choices (0 to 2^53-1), for a\n"
            "                      reproducible run with --workers 1 and the isomorphs of\n"
            "                      --rate (default: a fresh seed from the clock, the\n"
            "                      process id and the kernel; shown at start, in\n"
            "                      /api/status and in each --rate line)\n"
            "  -h, --help          show this help and exit\n"
            "  -V, --version       show the version and exit\n"
            "\n"
            "NO_COLOR in the environment turns colour off (unless --color=always).\n"
            "Ctrl-C stops cleanly (exit status 130; 143 for SIGTERM, 141 when standard\n"
            "output's reader has gone). The start line names the status page and the journal.\n",
            generator_program, generator_program, static_cast<unsigned>(generator_default_port),
            static_cast<unsigned long long>(generator_default_threshold),
            static_cast<unsigned long long>(generator_default_ticks), generator_default_journal,
            static_cast<unsigned>(generator_default_progress_interval),
            static_cast<unsigned>(generator_default_isomorphs));
}
