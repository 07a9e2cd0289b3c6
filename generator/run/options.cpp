#include "generator/run/options.h"

#include <getopt.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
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

constexpr size_t long_option_count = sizeof long_options / sizeof long_options[0] - 1;

// Which runs an option applies to: the search, the rating (--rate) or
// both. An option not named here applies to the search only; names of
// options this build does not have are harmless. A rating's option with an
// `also` applies to the search too when that option is given (the
// isomorphs of a search that ranks its puzzles by them).
enum class option_scope { search, rate, both };
struct option_scope_entry {
    const char *name;
    option_scope scope;
    const char *also = nullptr;
};
constexpr option_scope_entry option_scopes[] = {
    {"help", option_scope::both},
    {"version", option_scope::both},
    {"workers", option_scope::both},
    {"seed", option_scope::both},
    {"evaluator", option_scope::both},    // the rating's solver too
    {"memo-memory", option_scope::both},  // and the bound of its tables
    {"rate", option_scope::rate},
    {"isomorphs", option_scope::rate, "objective"},
    {"rate-cap", option_scope::rate},
    {"table", option_scope::rate},
    {"json", option_scope::rate},
};

const option_scope_entry *scope_entry(const char *name) {
    for (const auto &entry : option_scopes)
        if (strcmp(entry.name, name) == 0) return &entry;
    return nullptr;
}

option_scope scope_of(const char *name) {
    const option_scope_entry *entry = scope_entry(name);
    return entry != nullptr ? entry->scope : option_scope::search;
}

// The long_options index of what getopt_long returned (c, and the index it
// set for a long option); -1 when none.
int option_index(int c, int long_index) {
    if (long_index >= 0) return long_index;
    for (size_t i = 0; i < long_option_count; i++)
        if (long_options[i].val == c) return static_cast<int>(i);
    return -1;
}

// "--a", "--a and --b", "--a, --b and --c" of the options at the indexes,
// and last (when given) one more item such as "a FILE".
std::string option_list(const int *indexes, size_t count, const char *last = nullptr) {
    std::string text;
    size_t items = count + (last != nullptr);
    for (size_t i = 0; i < items; i++) {
        if (i > 0) text += i + 1 == items ? " and " : ", ";
        if (i < count) {
            text += "--";
            text += long_options[indexes[i]].name;
        } else {
            text += last;
        }
    }
    return text;
}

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

[[gnu::format(printf, 1, 2)]] void complain_line(const char *format, ...) {
    fprintf(stderr, "%s: ", generator_program);
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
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
// a fault when text does not start with a digit, the whole part is 2^32 or
// more, or it has more than nine decimals.
duration_fault parse_decimal(const char **text, uint64_t *scaled, uint64_t *scale) {
    const char *p = *text;
    if (*p < '0' || *p > '9') return duration_fault::no_number;
    uint64_t value = 0, power = 1;
    for (; *p >= '0' && *p <= '9'; p++) {
        value = value * 10 + static_cast<uint64_t>(*p - '0');
        if (value > UINT32_MAX) return duration_fault::too_long;
    }
    if (*p == '.') {
        p++;
        if (*p < '0' || *p > '9') return duration_fault::no_number;
        for (; *p >= '0' && *p <= '9'; p++) {
            if (power == 1000000000) return duration_fault::too_many_decimals;
            value = value * 10 + static_cast<uint64_t>(*p - '0');
            power *= 10;
        }
    }
    *text = p;
    *scaled = value;
    *scale = power;
    return duration_fault::none;
}

}  // namespace

duration_fault options_read_duration(const char *text, uint64_t *seconds) {
    if (text == nullptr || *text == '\0') return duration_fault::no_number;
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
        duration_fault number = parse_decimal(&p, &scaled, &scale);
        if (number != duration_fault::none) return number;
        uint64_t unit = 0;
        if (*p == '\0' && first) {
            unit = 1;  // a bare number: seconds
        } else {
            if (*p == '\0') return duration_fault::unit_missing;
            size_t k = 0;
            while (k < unit_count && units[k].letter != *p) k++;
            if (k == unit_count) return duration_fault::unknown_unit;
            if (k < next_unit) return duration_fault::unit_out_of_order;
            unit = units[k].seconds;
            next_unit = k + 1;
            p++;
        }
        // The whole part is below 2^32, so each product stays in range.
        if (scaled / scale > UINT32_MAX / unit) return duration_fault::too_long;
        uint64_t whole = scaled / scale * unit;
        uint64_t fraction = scaled % scale * unit;                             // < 10^9 * 86400 < 2^47
        if (fraction % scale != 0) return duration_fault::fraction_of_second;  // not a whole number of seconds
        total += whole + fraction / scale;
        if (total > UINT32_MAX) return duration_fault::too_long;  // ticks are counted in 32 bits by the supervisor
        first = false;
    }
    if (total == 0) return duration_fault::zero;
    *seconds = total;
    return duration_fault::none;
}

bool options_parse_duration(const char *text, uint64_t *seconds) {
    return options_read_duration(text, seconds) == duration_fault::none;
}

const char *options_duration_fault_text(duration_fault fault) {
    switch (fault) {
    case duration_fault::none: return "a valid duration";
    case duration_fault::no_number: return "seconds, or numbers with d, h, m, s: 90s, 1h30m, 1.5h";
    case duration_fault::unknown_unit: return "the units are d, h, m and s: 90s, 1h30m, 1.5h";
    case duration_fault::unit_out_of_order: return "units go from the largest down, each at most once: d, h, m, s";
    case duration_fault::unit_missing: return "a number after a unit needs a unit too, as in 1h30m";
    case duration_fault::too_many_decimals: return "at most nine decimals";
    case duration_fault::fraction_of_second: return "not a whole number of seconds";
    case duration_fault::too_long: return "at most 4294967295 seconds, 49710d6h28m15s";
    case duration_fault::zero: return "a run lasts at least one second";
    }
    return "not a duration";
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

namespace {

// Options given that do not apply to the run chosen are refused, each
// named: under --rate the search's, without it the rating's.
bool scope_check(const bool *given, bool rate) {
    int misplaced[long_option_count];
    size_t count = 0;
    auto was_given = [given](const char *name) {
        for (size_t i = 0; i < long_option_count; i++)
            if (given[i] && strcmp(long_options[i].name, name) == 0) return true;
        return false;
    };
    for (size_t i = 0; i < long_option_count; i++) {
        if (!given[i]) continue;
        const option_scope_entry *entry = scope_entry(long_options[i].name);
        option_scope scope = entry != nullptr ? entry->scope : option_scope::search;
        if (!rate && scope == option_scope::rate && entry->also != nullptr && was_given(entry->also)) continue;
        if (rate ? scope == option_scope::search : scope == option_scope::rate)
            misplaced[count++] = static_cast<int>(i);
    }
    if (count == 0) return true;
    std::string names = option_list(misplaced, count);
    if (!rate) {
        complain_line("%s %s only to --rate", names.c_str(), count == 1 ? "applies" : "apply");
        return false;
    }
    // What a rating takes, from the table.
    int takes[long_option_count];
    size_t taken = 0;
    for (size_t i = 0; i < long_option_count; i++) {
        const char *name = long_options[i].name;
        if (scope_of(name) != option_scope::search && strcmp(name, "help") != 0 && strcmp(name, "version") != 0 &&
            strcmp(name, "rate") != 0)
            takes[taken++] = static_cast<int>(i);
    }
    complain_line("%s %s not apply to --rate (a rating takes %s)", names.c_str(), count == 1 ? "does" : "do",
                  option_list(takes, taken, "a FILE").c_str());
    return false;
}

}  // namespace

options_result options_parse(generator_options *options, int argc, char **argv) {
    optind = 1;
    opterr = 0;
    bool given[long_option_count] = {};
    for (;;) {
        int previous = optind;
        int long_index = -1;
        int c = getopt_long(argc, argv, ":hVw:p:t:q", long_options, &long_index);
        if (c == -1) break;
        if (int index = option_index(c, long_index); index >= 0) given[index] = true;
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
            if (duration_fault fault = options_read_duration(optarg, &value); fault != duration_fault::none) {
                complain_line("invalid duration '%s' (%s)", optarg, options_duration_fault_text(fault));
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
    if (!scope_check(given, options->rate)) return options_result::error;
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

bool options_check_memory(const generator_options &options, uint32_t workers, uint64_t machine_bytes) {
    if (options.evaluator != solver_evaluator::memo || options.memo_mib == 0 || machine_bytes == 0) return true;
    uint64_t machine_mib = machine_bytes >> 20;
    uint64_t count = workers < 1 ? 1 : workers;
    // memo_mib is at most 2^20 and count 2^32: the product fits.
    if (options.memo_mib * count <= machine_mib) return true;
    double gib = static_cast<double>(machine_bytes) / static_cast<double>(uint64_t{1} << 30);
    uint64_t each = machine_mib / count;
    if (each == 0) {
        complain_line("--memo-memory %llu MiB x %llu workers is more than this machine's physical memory (%.1f GiB); "
                      "run fewer --workers or --evaluator walk",
                      static_cast<unsigned long long>(options.memo_mib), static_cast<unsigned long long>(count), gib);
    } else {
        complain_line("--memo-memory %llu MiB x %llu workers is more than this machine's physical memory (%.1f GiB); "
                      "at most %llu MiB each",
                      static_cast<unsigned long long>(options.memo_mib), static_cast<unsigned long long>(count),
                      gib, static_cast<unsigned long long>(each));
    }
    return false;
}

void options_usage(FILE *stream) {
    fprintf(stream,
            "Usage: %s [OPTION]...\n"
            "  or:  %s --rate [--isomorphs K] [--rate-cap N] [--seed N]\n"
            "                        [--table|--json] [FILE]\n"
            "Searches, on every processor it may use, for Sudoku puzzles that are hard for\n"
            "its own counting solver; each new hardest puzzle is shown and appended to a\n"
            "journal. --rate rates puzzles instead; the options of the one are refused\n"
            "with the other (--workers, --seed, --evaluator and --memo-memory serve both).\n"
            "\n"
            "  -w, --workers N     worker threads (default: 4 x processors - 1, counting the\n"
            "                      processors this process may run on: its affinity mask\n"
            "                      and cgroup CPU quota, as taskset or a container set them)\n"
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
            "      --resume        start from the best result in the journal, announced as\n"
            "                      \"Resumed from FILE: best found TIME\" (entries that\n"
            "                      are not valid puzzles and solutions are skipped, with\n"
            "                      one warning per reason naming the first lines; with\n"
            "                      --unique, puzzles counted to have two or more solutions\n"
            "                      too)\n"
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
            "                      most 256 MiB each); MIB x workers above the physical\n"
            "                      memory is refused at start; a worker that cannot have\n"
            "                      its table takes a smaller one (or walks), said once\n"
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
            "                      givens of each seeded grid (the random search, the\n"
            "                      climb's grids), 1 <= MIN <= MAX <= 80 (default: 1-30;\n"
            "                      not with --search proper)\n"
            "      --objective OBJ own: a best is the puzzle with the highest complexity of\n"
            "                      its own; median: with --unique, the highest median of\n"
            "                      the complexities of --isomorphs K random isomorphs, as\n"
            "                      --rate --seed S rates them (the run's seed; default: own)\n"
            "      --climb-start S seeded: the climb starts from seeded grids (made unique\n"
            "                      with --unique); proper: from minimal one-solution\n"
            "                      puzzles built as --search proper builds them\n"
            "                      (default: seeded)\n"
            "      --rate          rate the puzzles of FILE (or standard input) instead, on\n"
            "                      --workers threads (default: one per processor):\n"
            "                      81-character lines ('.' or '0' empty) or journal lines;\n"
            "                      one JSON line each with its complexity, solution count,\n"
            "                      minimality and the complexities of random isomorphs\n"
            "      --isomorphs K   isomorphs rated per puzzle (default: %u; with --rate),\n"
            "                      and scored per candidate by --objective median\n"
            "      --rate-cap N    steps an isomorph's solve may take before it is shown\n"
            "                      as a lower bound (default: 100 x the puzzle's own\n"
            "                      complexity, at least 1000000; with --rate)\n"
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
            "output's reader has gone). The start line names the status page and the journal.\n"
            "The closing summary adds the best's puzzle line, for a proper best its isomorph\n"
            "median (as --rate --seed S gives it), the count of new bests and the seed.\n",
            generator_program, generator_program, static_cast<unsigned>(generator_default_port),
            static_cast<unsigned long long>(generator_default_threshold),
            static_cast<unsigned long long>(generator_default_ticks), generator_default_journal,
            static_cast<unsigned>(generator_default_progress_interval),
            static_cast<unsigned>(generator_default_isomorphs));
}
