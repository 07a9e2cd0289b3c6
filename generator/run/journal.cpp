#include "generator/run/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "generator/run/options.h"

void grid_to_line(const grid &g, char *out) {
    for (int i = 0; i < 81; i++) {
        int32_t v = g.cells[i];
        out[i] = v >= 1 && v <= 9 ? static_cast<char>('0' + v) : '.';
    }
    out[81] = '\0';
}

bool grid_from_line(const char *text, size_t length, grid *g) {
    if (length != 81) return false;
    grid parsed{};
    for (int i = 0; i < 81; i++) {
        char c = text[i];
        if (c == '.' || c == '0')
            parsed.cells[i] = 0;
        else if (c >= '1' && c <= '9')
            parsed.cells[i] = c - '0';
        else
            return false;
    }
    *g = parsed;
    return true;
}

size_t journal_line(const best_entry &entry, char *out, size_t size) {
    tm utc{};
    gmtime_r(&entry.found, &utc);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char solutions[48] = "";
    if (entry.solutions == 1)
        snprintf(solutions, sizeof solutions, "\"solutions\":1,\"minimal\":%s,", entry.minimal ? "true" : "false");
    else if (entry.solutions > 0)
        snprintf(solutions, sizeof solutions, "\"solutions\":%d,", entry.solutions);
    char puzzle[82], solution[82];
    grid_to_line(entry.puzzle, puzzle);
    grid_to_line(entry.solution, solution);
    int n = snprintf(out, size,
                     "{\"time\":\"%s\",\"complexity\":%llu,%s\"givens\":%d,\"puzzle\":\"%s\",\"solution\":\"%s\","
                     "\"worker\":%d,\"duration_s\":%.6f,\"search\":\"%s\",\"version\":\"%s\"}\n",
                     when, static_cast<unsigned long long>(entry.complexity), solutions, entry.givens, puzzle,
                     solution, entry.worker, static_cast<double>(entry.duration_ns) / 1e9,
                     entry.climb    ? "climb"
                     : entry.proper ? "proper"
                                    : "random",
                     generator_version);
    if (n < 0 || static_cast<size_t>(n) >= size) return 0;
    return static_cast<size_t>(n);
}

int journal_open(const char *path) { return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644); }

bool journal_append(int fd, const best_entry &entry) {
    char line[journal_line_size];
    size_t length = journal_line(entry, line, sizeof line);
    if (length == 0) {
        errno = EOVERFLOW;
        return false;
    }
    ssize_t written;
    do written = write(fd, line, length);
    while (written < 0 && errno == EINTR);
    if (written != static_cast<ssize_t>(length)) {
        if (written >= 0) errno = EIO;  // a short write to a regular file: the disk is full
        return false;
    }
    return fsync(fd) == 0;
}

namespace {

// A strict reader of one flat JSON object whose values are strings (without
// escapes other than \" \\ \/) and numbers.
struct line_reader {
    std::string_view text;
    size_t at = 0;

    void skip_space() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) at++;
    }
    bool take(char c) {
        skip_space();
        if (at < text.size() && text[at] == c) {
            at++;
            return true;
        }
        return false;
    }
    bool string(std::string *out) {
        if (!take('"')) return false;
        out->clear();
        while (at < text.size()) {
            char c = text[at++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (at >= text.size()) return false;
                char e = text[at++];
                if (e != '"' && e != '\\' && e != '/') return false;
                c = e;
            }
            out->push_back(c);
        }
        return false;
    }
    // The literal true or false.
    bool boolean(bool *out) {
        skip_space();
        for (bool v : {true, false}) {
            std::string_view word = v ? "true" : "false";
            if (text.substr(at, word.size()) == word) {
                at += word.size();
                *out = v;
                return true;
            }
        }
        return false;
    }
    // A JSON number; its text goes to out.
    bool number(std::string *out) {
        skip_space();
        size_t from = at;
        if (at < text.size() && text[at] == '-') at++;
        size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++;
        if (at == digits) return false;
        if (at < text.size() && text[at] == '.') {
            size_t fraction = ++at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++;
            if (at == fraction) return false;
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            at++;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) at++;
            size_t exponent = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') at++;
            if (at == exponent) return false;
        }
        out->assign(text.substr(from, at - from));
        return true;
    }
};

bool to_unsigned(const std::string &text, uint64_t *value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long parsed = strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = parsed;
    return true;
}

bool parse_time(const std::string &text, time_t *when) {
    tm utc{};
    const char *end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (end == nullptr || *end != '\0') return false;
    *when = timegm(&utc);
    return true;
}

}  // namespace

bool journal_parse_line(const char *text, size_t length, best_entry *entry) {
    line_reader in{std::string_view(text, length)};
    best_entry parsed{};
    bool has_complexity = false, has_puzzle = false, has_solution = false;
    if (!in.take('{')) return false;
    std::string key, value;
    if (!in.take('}')) {
        do {
            if (!in.string(&key) || !in.take(':')) return false;
            in.skip_space();
            bool quoted = in.at < in.text.size() && in.text[in.at] == '"';
            bool truth = false;
            bool literal = !quoted && in.boolean(&truth);
            if (!literal && (quoted ? !in.string(&value) : !in.number(&value))) return false;
            if (literal) {
                // Only minimal holds a truth value (a later version's key may too).
                if (key == "minimal")
                    parsed.minimal = truth;
                else if (key == "complexity" || key == "puzzle" || key == "solution" || key == "givens" ||
                         key == "solutions" || key == "worker" || key == "duration_s" || key == "time" ||
                         key == "search")
                    return false;
                continue;  // to the loop's condition: the next member
            }
            uint64_t number = 0;
            if (key == "complexity") {
                if (quoted || !to_unsigned(value, &parsed.complexity)) return false;
                has_complexity = true;
            } else if (key == "puzzle") {
                if (!quoted || !grid_from_line(value.data(), value.size(), &parsed.puzzle)) return false;
                has_puzzle = true;
            } else if (key == "solution") {
                if (!quoted || !grid_from_line(value.data(), value.size(), &parsed.solution)) return false;
                has_solution = true;
            } else if (key == "givens") {
                if (quoted || !to_unsigned(value, &number) || number > 81) return false;
                parsed.givens = static_cast<int32_t>(number);
            } else if (key == "solutions") {
                // 1, or 2 for "two or more"; a larger count is two or more too.
                if (quoted || !to_unsigned(value, &number) || number == 0) return false;
                parsed.solutions = number == 1 ? 1 : 2;
            } else if (key == "minimal") {
                return false;  // not true or false
            } else if (key == "worker") {
                if (quoted || !to_unsigned(value, &number) || number > INT32_MAX) return false;
                parsed.worker = static_cast<int32_t>(number);
            } else if (key == "duration_s") {
                double seconds = quoted ? -1 : strtod(value.c_str(), nullptr);
                if (!(seconds >= 0 && seconds < 1e9)) return false;
                parsed.duration_ns = static_cast<uint64_t>(seconds * 1e9 + 0.5);
            } else if (key == "time") {
                if (!quoted || !parse_time(value, &parsed.found)) return false;
            } else if (key == "search") {
                if (!quoted || (value != "random" && value != "climb" && value != "proper")) return false;
                parsed.climb = value == "climb";
                parsed.proper = value == "proper";
            }
            // Other keys (the version, fields of later versions) are kept out.
        } while (in.take(','));
        if (!in.take('}')) return false;
    }
    in.skip_space();
    if (in.at != in.text.size()) return false;
    if (!has_complexity || !has_puzzle || !has_solution) return false;
    *entry = parsed;
    return true;
}

journal_read_status journal_read_best(const char *path, best_entry *best, int *skipped) {
    *skipped = 0;
    FILE *file = fopen(path, "re");
    if (file == nullptr) return errno == ENOENT ? journal_read_status::missing : journal_read_status::unreadable;
    bool found = false;
    std::string line;
    long number = 0;
    int c;
    bool at_end = false;
    while (!at_end) {
        line.clear();
        while ((c = getc(file)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        at_end = c == EOF;
        if (at_end && line.empty()) break;
        number++;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank lines are not entries
        best_entry entry{};
        if (!journal_parse_line(line.data(), line.size(), &entry)) {
            fprintf(stderr, "%s: warning: %s:%ld is not a complete journal entry; skipped\n", generator_program,
                    path, number);
            (*skipped)++;
            continue;
        }
        if (!found || entry.complexity > best->complexity) *best = entry;
        found = true;
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) return journal_read_status::unreadable;
    return found ? journal_read_status::found : journal_read_status::empty;
}
