#include "generator/options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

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
    opt_search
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
    {nullptr, 0, nullptr, 0},
};

// A whole decimal number in [min, max].
bool parse_unsigned(const char *text, uint64_t min, uint64_t max, uint64_t *value) {
    // strtoull itself would skip leading spaces and accept a sign, turning "-1" into a huge value,
    // so the first character must already be a digit.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    // strtoull sets errno on overflow but never clears it. The return value alone cannot tell,
    // since the largest 64-bit number is also a legal threshold.
    errno = 0;
    char *end = nullptr;
    unsigned long long parsed = strtoull(text, &end, 10);
    // Text left over, as in "12x", fails here. On failure *value keeps its old content.
    if (errno != 0 || *end != '\0' || parsed < min || parsed > max) return false;
    *value = parsed;
    return true;
}

// The format is not a literal here, so the compiler cannot check it: each caller must pass a
// string with exactly one %s.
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
    // Dereferenced without a null test: the options that come here are declared required_argument,
    // so getopt_long has set optarg.
    if (*text != '\0') return true;
    complain("empty %s", what);
    return false;
}

}  // namespace

// Reads digits and then at most one unit letter. *seconds is written only on success.
bool options_parse_duration(const char *text, uint64_t *seconds) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long count = strtoull(text, &end, 10);
    if (errno != 0) return false;
    uint64_t unit = 1;
    // For "2d", end stops at the d and unit becomes 86400, giving 172800; for a bare "90", unit
    // stays 1.
    if (*end != '\0') {
        switch (*end) {
        case 's': unit = 1; break;
        case 'm': unit = 60; break;
        case 'h': unit = 3600; break;
        case 'd': unit = 86400; break;
        default: return false;
        }
        // One letter must end the text, so "1h30m" is refused.
        if (end[1] != '\0') return false;
    }
    // Ticks are counted in 32 bits by the supervisor.
    if (count == 0 || count > UINT32_MAX / unit) return false;
    *seconds = count * unit;
    return true;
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
                complain("invalid duration '%s' (seconds, or a number with s, m, h or d)", optarg);
                return options_result::error;
            }
            options->duration_ticks = value;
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
            if (strcmp(optarg, "random") == 0) {
                options->climb = false;
            } else if (strcmp(optarg, "climb") == 0) {
                options->climb = true;
            } else {
                complain("invalid search '%s' (random or climb)", optarg);
                return options_result::error;
            }
            break;
        case ':': complain("option '%s' needs a value", argv[previous]); return options_result::error;
        default: complain("unknown option '%s'", argv[previous]); return options_result::error;
        }
    }
    if (optind < argc) {
        complain("unexpected argument '%s'", argv[optind]);
        return options_result::error;
    }
    if (options->resume && !options->journal_enabled) {
        complain("%s--resume needs the journal; drop --no-journal", "");
        return options_result::error;
    }
    const char *no_color = getenv("NO_COLOR");
    options->no_color = options->plain || (no_color != nullptr && *no_color != '\0');
    return options_result::run;
}

void options_usage(FILE *stream) {
    fprintf(stream,
            "Usage: %s [OPTION]...\n"
            "Searches, on every processor, for Sudoku puzzles that are hard for its own\n"
            "counting solver; each new hardest puzzle is shown and appended to a journal.\n"
            "\n"
            "  -w, --workers N     worker threads (default: 4 x online processors - 1)\n"
            "  -p, --port N        status server port (default: %u; 0: no server)\n"
            "      --listen ADDR   status server address (default: 127.0.0.1;\n"
            "                      0.0.0.0 serves the working directory to the network)\n"
            "  -t, --threshold N   initial complexity threshold (default: %llu)\n"
            "      --duration D    run time in seconds, or with s, m, h or d\n"
            "                      (default: %llu s, a little under 155 days)\n"
            "      --journal FILE  results journal (default: %s)\n"
            "      --no-journal    keep no journal\n"
            "      --resume        start from the best result in the journal\n"
            "      --plain         no colour, no screen clears, no footer (for logs)\n"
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
            "                      (default: off)\n"
            "      --search MODE   random: every attempt a freshly seeded grid; climb: each\n"
            "                      worker changes its puzzle a little and keeps changes\n"
            "                      that are at least as hard (default: random)\n"
            "  -h, --help          show this help and exit\n"
            "  -V, --version       show the version and exit\n"
            "\n"
            "NO_COLOR in the environment turns colour off. Ctrl-C stops cleanly.\n",
            generator_program, static_cast<unsigned>(generator_default_port),
            static_cast<unsigned long long>(generator_default_threshold),
            static_cast<unsigned long long>(generator_default_ticks), generator_default_journal);
}
