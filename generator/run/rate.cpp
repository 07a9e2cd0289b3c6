#include "generator/run/rate.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "generator/engine/isomorph.h"
#include "generator/engine/proper.h"
#include "generator/engine/grid.h"
#include "generator/run/journal.h"
#include "generator/run/options.h"
#include "generator/engine/solutions.h"
#include "ylib/core/ysys.h"

namespace {

// Bytes of a bad line repeated in its error line.
constexpr size_t echo_limit = 96;
// Lines read ahead per thread before a batch is rated.
constexpr size_t lines_per_thread = 64;

// text, then the number.
void append(std::string *out, const char *text, unsigned long long value) {
    *out += text;
    *out += std::to_string(value);
}

// A JSON string of text's bytes: printable ASCII as it is (quote and
// backslash escaped), every other byte as \u00XX, so any input gives valid
// JSON.
void append_escaped(std::string *out, std::string_view text) {
    *out += '"';
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            *out += '\\';
            *out += c;
        } else if (byte >= 0x20 && byte < 0x7f) {
            *out += c;
        } else {
            constexpr char hex[] = "0123456789abcdef";
            *out += "\\u00";
            *out += hex[byte >> 4];
            *out += hex[byte & 0xf];
        }
    }
    *out += '"';
}

bool error_line(std::string_view line, uint64_t number, const char *error, std::string *out) {
    append(out, "{\"line\":", number);
    *out += ",\"error\":\"";
    *out += error;
    *out += "\",\"input\":";
    append_escaped(out, line.substr(0, echo_limit));
    *out += "}\n";
    return false;
}

std::string_view trimmed(std::string_view line) {
    size_t from = line.find_first_not_of(" \t\r");
    if (from == std::string_view::npos) return {};
    size_t to = line.find_last_not_of(" \t\r");
    return line.substr(from, to - from + 1);
}

// FNV-1a of the cells, so that the isomorphs follow the puzzle, not its line.
uint64_t puzzle_hash(const grid &g) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int32_t c : g.cells) {
        h ^= static_cast<uint64_t>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

struct figure {
    uint64_t steps;
    bool capped;
};

void append_figure(std::string *out, const char *name, const figure &f) {
    *out += ",\"isomorph_";
    *out += name;
    *out += f.capped ? "_at_least\":" : "\":";
    append(out, "", f.steps);
}

}  // namespace

bool rate_line(const rate_settings &settings, std::string_view raw, uint64_t number, std::string *out) {
    out->clear();
    std::string_view line = trimmed(raw);
    if (line.empty()) return true;
    if (raw.size() > rate_line_limit) return error_line(raw, number, "line too long", out);
    grid puzzle{};
    if (line.front() == '{') {
        best_entry entry{};
        if (!journal_parse_line(line.data(), line.size(), &entry))
            return error_line(raw, number,
                              "not a journal line (a JSON object with complexity, puzzle and solution)", out);
        puzzle = entry.puzzle;
    } else if (line.size() != 81) {
        return error_line(raw, number, "not an 81-character puzzle line", out);
    } else if (!grid_from_line(line.data(), line.size(), &puzzle)) {
        return error_line(raw, number, "a cell is not '.', '0' or a digit 1-9", out);
    }
    int solutions = count_solutions(puzzle, 2);
    if (solutions == 0)
        return error_line(raw, number, yvalidate_grid(puzzle) == 0 ? "conflicting givens" : "no solution", out);

    grid solved = puzzle;
    uint64_t complexity = ysolve(solved, nullptr);
    int givens = 0;
    for (int32_t c : puzzle.cells) givens += c != 0;
    char text[82];
    grid_to_line(puzzle, text);
    append(out, "{\"line\":", number);
    *out += ",\"puzzle\":\"";
    *out += text;
    append(out, "\",\"complexity\":", complexity);
    append(out, ",\"solutions\":", static_cast<unsigned long long>(solutions));
    if (solutions == 1) *out += proper_is_minimal(puzzle) ? ",\"minimal\":true" : ",\"minimal\":false";
    append(out, ",\"givens\":", static_cast<unsigned long long>(givens));
    append(out, ",\"seed\":", settings.seed);
    if (settings.isomorphs > 0) {
        uint64_t cap = settings.cap;
        if (cap == 0) cap = std::max(rate_min_cap, complexity > UINT64_MAX / 100 ? UINT64_MAX : 100 * complexity);
        puzzle_random r = puzzle_random_seeded(settings.seed ^ puzzle_hash(puzzle));
        std::vector<figure> figures;
        figures.reserve(settings.isomorphs);
        uint64_t capped = 0;
        for (uint32_t i = 0; i < settings.isomorphs; i++) {
            grid g = isomorph_apply(isomorph_random(r), puzzle);
            std::atomic<uint64_t> steps{0};
            bool gave_up = false;
            uint64_t c = ysolve_limited(g, &steps, cap, &gave_up);
            // Every isomorph has a solution, so a solve that did not give
            // up found it and its count is exact.
            figures.push_back(gave_up ? figure{cap, true} : figure{c, false});
            capped += gave_up;
        }
        // A capped solve counts as harder than every exact one.
        std::sort(figures.begin(), figures.end(), [](const figure &a, const figure &b) {
            return a.capped != b.capped ? b.capped : a.steps < b.steps;
        });
        append(out, ",\"isomorphs\":", settings.isomorphs);
        append(out, ",\"rate_cap\":", cap);
        append_figure(out, "min", figures.front());
        append_figure(out, "median", figures[(figures.size() - 1) / 2]);
        append_figure(out, "max", figures.back());
        append(out, ",\"isomorphs_capped\":", capped);
    } else {
        *out += ",\"isomorphs\":0";
    }
    *out += "}\n";
    return true;
}

namespace {

struct batch {
    const rate_settings *settings;
    std::vector<std::string> lines;
    std::vector<uint64_t> numbers;
    std::vector<std::string> results;
    std::vector<char> rated;
    std::atomic<size_t> next{0};
};

void rate_some(batch &b) {
    for (size_t i; (i = b.next.fetch_add(1)) < b.lines.size();)
        b.rated[i] = rate_line(*b.settings, b.lines[i], b.numbers[i], &b.results[i]);
}

void *rate_thread(void *arg) {
    rate_some(*static_cast<batch *>(arg));
    return nullptr;
}

// One line of in without its "\n" into line (at most rate_line_limit + 1
// bytes kept, the rest read and dropped). False at the end of the input.
bool read_line(FILE *in, std::string *line) {
    line->clear();
    int c;
    bool any = false;
    while ((c = getc(in)) != EOF) {
        any = true;
        if (c == '\n') return true;
        if (line->size() <= rate_line_limit) line->push_back(static_cast<char>(c));
    }
    return any;
}

}  // namespace

rate_totals rate_stream(const rate_settings &settings, FILE *in, FILE *out) {
    rate_totals totals{0, 0, false};
    uint32_t workers = std::max(settings.workers, 1u);
    size_t batch_size = lines_per_thread * workers;
    uint64_t number = 0;
    bool more = true;
    std::string line;
    while (more) {
        batch b;
        b.settings = &settings;
        while (b.lines.size() < batch_size && (more = read_line(in, &line))) {
            number++;
            if (trimmed(line).empty()) continue;
            b.lines.push_back(line);
            b.numbers.push_back(number);
        }
        if (b.lines.empty()) break;
        b.results.resize(b.lines.size());
        b.rated.resize(b.lines.size());
        std::vector<pthread_t> threads;
        uint32_t helpers = static_cast<uint32_t>(std::min<size_t>(workers, b.lines.size())) - 1;
        for (uint32_t t = 0; t < helpers; t++) {
            pthread_t thread;
            // A thread that cannot start leaves its share to the others.
            if (pthread_create(&thread, nullptr, rate_thread, &b) == 0) threads.push_back(thread);
        }
        rate_some(b);
        for (pthread_t thread : threads) pthread_join(thread, nullptr);
        for (size_t i = 0; i < b.lines.size(); i++) {
            fwrite(b.results[i].data(), 1, b.results[i].size(), out);
            if (b.rated[i])
                totals.rated++;
            else
                totals.failed++;
        }
        fflush(out);
    }
    totals.read_error = ferror(in) != 0;
    return totals;
}

int rate_command(const generator_options &options) {
    rate_settings settings;
    settings.isomorphs = options.isomorphs;
    settings.cap = options.rate_cap;
    // A fresh seed otherwise, within the range --seed takes, so that the
    // seed each line shows can be given back.
    settings.seed = options.seed_given ? options.seed : options_fresh_seed();
    settings.workers = options.workers != 0 ? options.workers : ysys_processors();
    bool from_stdin = options.rate_file == nullptr || strcmp(options.rate_file, "-") == 0;
    FILE *in = from_stdin ? stdin : fopen(options.rate_file, "re");
    if (in == nullptr) {
        fprintf(stderr, "%s: cannot read %s: %s\n", generator_program, options.rate_file, strerror(errno));
        return 1;
    }
    rate_totals totals = rate_stream(settings, in, stdout);
    if (totals.read_error)
        fprintf(stderr, "%s: cannot read %s to its end\n", generator_program,
                from_stdin ? "standard input" : options.rate_file);
    if (!from_stdin) fclose(in);
    return totals.failed == 0 && !totals.read_error ? 0 : 1;
}
