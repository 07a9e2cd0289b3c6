#include "generator/run/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "generator/engine/solutions.h"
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
    auto found = static_cast<time_t>(entry.found);
    gmtime_r(&found, &utc);
    char when[32];
    strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    char solutions[48] = "";
    if (entry.solutions == 1)
        snprintf(solutions, sizeof solutions, "\"solutions\":1,\"minimal\":%s,", entry.minimal ? "true" : "false");
    else if (entry.solutions > 0)
        snprintf(solutions, sizeof solutions, "\"solutions\":%d,", entry.solutions);
    // Under the median objective the score beside the complexity.
    char scored[128] = "";
    if (entry.score_isomorphs != 0)
        snprintf(scored, sizeof scored,
                 "\"objective\":\"median\",\"score\":%llu,\"score_isomorphs\":%u,\"score_seed\":%llu,",
                 static_cast<unsigned long long>(entry.score), static_cast<unsigned>(entry.score_isomorphs),
                 static_cast<unsigned long long>(entry.score_seed));
    char puzzle[82], solution[82];
    grid_to_line(entry.puzzle, puzzle);
    grid_to_line(entry.solution, solution);
    int n = snprintf(out, size,
                     "{\"time\":\"%s\",\"complexity\":%llu,%s%s\"givens\":%d,\"puzzle\":\"%s\",\"solution\":\"%s\","
                     "\"worker\":%d,\"duration_s\":%.6f,\"search\":\"%s\",\"version\":\"%s\"}\n",
                     when, static_cast<unsigned long long>(entry.complexity), scored, solutions, entry.givens, puzzle,
                     solution, entry.worker, static_cast<double>(entry.duration_ns) / 1e9,
                     entry.climb    ? "climb"
                     : entry.proper ? "proper"
                                    : "random",
                     generator_version);
    if (n < 0 || static_cast<size_t>(n) >= size) return 0;
    return static_cast<size_t>(n);
}

namespace {

const char *kind_of(mode_t mode) {
    if (S_ISREG(mode)) return nullptr;
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// pread until size bytes or the end; the count read, -1 with errno.
ssize_t read_at(int fd, char *out, size_t size, off_t at) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, out + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// write until every byte is out; the count written (short only when the
// last write failed, with its errno).
size_t write_all(int fd, const char *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;  // a write that makes no progress on a regular file
            break;
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// The bytes as C text for a message: printable ASCII as it is, the rest
// as \n, \t, \" or \xHH.
std::string escaped(const std::string &bytes) {
    std::string out;
    char hex[8];
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (u >= 0x20 && u < 0x7f) {
            out.push_back(c);
        } else {
            snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out;
}

}  // namespace

const char *journal_file_kind(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0) return nullptr;
    return kind_of(st.st_mode);
}

journal_end journal_end_line(int fd, std::string *fragment) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return journal_end::failed;
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return journal_end::whole;
    // A journal line is shorter than journal_line_size with its "\n", so a
    // torn one of ours lies entirely within the last journal_line_size bytes.
    char tail[journal_line_size];
    size_t span = st.st_size < static_cast<off_t>(sizeof tail) ? static_cast<size_t>(st.st_size) : sizeof tail;
    off_t from = st.st_size - static_cast<off_t>(span);
    ssize_t got = read_at(fd, tail, span, from);
    if (got < 0) return errno == EBADF ? journal_end::whole : journal_end::failed;  // write-only: cannot tell
    if (static_cast<size_t>(got) != span) {
        errno = EIO;  // the file shrank under us
        return journal_end::failed;
    }
    if (tail[span - 1] == '\n') return journal_end::whole;
    size_t start = span;
    while (start > 0 && tail[start - 1] != '\n') start--;
    // Only what could be the start of a line of ours is cut: a fragment of
    // some other text is kept (and read as a line that is no entry).
    bool ours = span - start >= 2 && tail[start] == '{' && tail[start + 1] == '"' && !(start == 0 && from > 0);
    best_entry entry{};
    if (!ours || journal_parse_line(tail + start, span - start, &entry)) {
        if (write_all(fd, "\n", 1) != 1) return journal_end::failed;
        return journal_end::newline_added;
    }
    if (fragment != nullptr) fragment->assign(tail + start, span - start);
    int result;
    do result = ftruncate(fd, from + static_cast<off_t>(start));
    while (result != 0 && errno == EINTR);
    return result == 0 ? journal_end::cut_back : journal_end::failed;
}

int journal_open(const char *path) {
    // O_NONBLOCK: a FIFO must not block the open; the descriptor is then
    // refused as not a regular file. Read access lets the end be checked.
    int fd = open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0 && errno == EACCES) fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = errno;
        close(fd);
        errno = S_ISREG(st.st_mode) || st.st_mode == 0 ? error : EINVAL;
        return -1;
    }
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string fragment;
    switch (journal_end_line(fd, &fragment)) {
    case journal_end::whole: break;
    case journal_end::newline_added:
        fprintf(stderr, "%s: note: the journal %s did not end with a line end; one was added\n", generator_program,
                path);
        break;
    case journal_end::cut_back:
        fprintf(stderr,
                "%s: warning: the journal %s ended in a cut-off line; it was cut back to its last whole line "
                "(the %zu bytes removed: \"%s\")\n",
                generator_program, path, fragment.size(), escaped(fragment).c_str());
        break;
    case journal_end::failed: {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    }
    return fd;
}

bool journal_append(int fd, const best_entry &entry) { return journal_write(fd, entry) && journal_flush(fd); }

bool journal_flush(int fd) {
    return fsync(fd) == 0 || errno == EINVAL;  // EINVAL: a pipe or device, nothing to flush
}

bool journal_write(int fd, const best_entry &entry) {
    char line[journal_line_size];
    size_t length = journal_line(entry, line, sizeof line);
    if (length == 0) {
        errno = EOVERFLOW;
        return false;
    }
    // Another writer, or an earlier failure whose cut did not succeed, may
    // have left a fragment: the line must not be glued to it.
    if (journal_end_line(fd, nullptr) == journal_end::failed) return false;
    size_t written = write_all(fd, line, length);
    if (written != length) {
        int error = errno;
        if (written > 0) (void)journal_end_line(fd, nullptr);  // cut the torn line back out
        errno = error;
        return false;
    }
    return true;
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
    bool has_complexity = false, has_puzzle = false, has_solution = false, has_givens = false;
    bool median = false, has_score = false, has_isomorphs = false, has_seed = false;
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
                         key == "search" || key == "objective" || key == "score" || key == "score_isomorphs" ||
                         key == "score_seed")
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
                has_givens = true;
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
                time_t when = 0;
                if (!quoted || !parse_time(value, &when)) return false;
                parsed.found = static_cast<double>(when);
            } else if (key == "objective") {
                if (!quoted || (value != "own" && value != "median")) return false;
                median = value == "median";
            } else if (key == "score") {
                if (quoted || !to_unsigned(value, &parsed.score)) return false;
                has_score = true;
            } else if (key == "score_isomorphs") {
                if (quoted || !to_unsigned(value, &number) || number == 0 || number > UINT32_MAX) return false;
                parsed.score_isomorphs = static_cast<uint32_t>(number);
                has_isomorphs = true;
            } else if (key == "score_seed") {
                if (quoted || !to_unsigned(value, &parsed.score_seed)) return false;
                has_seed = true;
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
    // A median line names its score and K; the score's members mean
    // nothing without it.
    if (median ? !(has_score && has_isomorphs && has_seed) : (has_score || has_isomorphs || has_seed))
        return false;
    if (!has_givens)
        for (int32_t cell : parsed.puzzle.cells) parsed.givens += cell != 0;
    *entry = parsed;
    return true;
}

namespace {

// True when no digit 1..9 stands twice in a row, column or box of g (and
// every cell holds 0..9); complete also asks for no empty cell.
bool conflict_free(const grid &g, bool complete) {
    uint32_t rows[9] = {}, columns[9] = {}, boxes[9] = {};
    for (int i = 0; i < 81; i++) {
        int32_t v = g.cells[i];
        if (v == 0 && !complete) continue;
        if (v < 1 || v > 9) return false;
        uint32_t bit = 1u << v;
        int r = i / 9, c = i % 9, b = r / 3 * 3 + c / 3;
        if ((rows[r] | columns[c] | boxes[b]) & bit) return false;
        rows[r] |= bit;
        columns[c] |= bit;
        boxes[b] |= bit;
    }
    return true;
}

}  // namespace

journal_fault journal_check_entry(const best_entry &entry, bool unique) {
    if (!conflict_free(entry.puzzle, false)) return journal_fault::puzzle_conflict;
    if (!conflict_free(entry.solution, true)) return journal_fault::solution_invalid;
    int32_t givens = 0;
    for (int i = 0; i < 81; i++) {
        if (entry.puzzle.cells[i] == 0) continue;
        givens++;
        if (entry.puzzle.cells[i] != entry.solution.cells[i]) return journal_fault::solution_disagrees;
    }
    if (givens != entry.givens) return journal_fault::givens_miscounted;
    if (entry.complexity == UINT64_MAX) return journal_fault::complexity_unbeatable;
    if (unique && count_solutions(entry.puzzle, 2) != 1)
        return entry.solutions == 1 ? journal_fault::not_unique_as_labelled : journal_fault::not_unique;
    return journal_fault::none;
}

const char *journal_fault_text(journal_fault fault) {
    switch (fault) {
    case journal_fault::none: return "is a trusted entry";
    case journal_fault::puzzle_conflict: return "has a puzzle with the same digit twice in a row, column or box";
    case journal_fault::solution_invalid: return "has a solution that is not a complete valid grid";
    case journal_fault::solution_disagrees: return "has a solution that does not keep every given of its puzzle";
    case journal_fault::givens_miscounted: return "has a givens count that is not its puzzle's";
    case journal_fault::complexity_unbeatable:
        return "has the complexity 18446744073709551615, which no attempt can beat";
    case journal_fault::not_unique:
        return "has a puzzle with two or more solutions (--unique takes one-solution puzzles only)";
    case journal_fault::not_unique_as_labelled:
        return "is labelled with one solution but its puzzle has two or more (--unique takes one-solution puzzles only)";
    }
    return "cannot be trusted";
}

namespace {

void skip_line(journal_skip_group *group, long number) {
    if (group->count < static_cast<long>(journal_skip_lines_kept)) group->lines[group->count] = number;
    group->count++;
}

}  // namespace

journal_read_status journal_read_best(const char *path, best_entry *best, int *skipped, bool unique,
                                      journal_skips *skips, uint32_t score_isomorphs) {
    *skipped = 0;
    journal_skips own{};
    if (skips == nullptr) skips = &own;
    *skips = journal_skips{};
    // O_NONBLOCK: a FIFO must not block the open; it is refused below.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? journal_read_status::missing : journal_read_status::unreadable;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int error = errno;
        close(fd);
        errno = S_ISREG(st.st_mode) || st.st_mode == 0 ? error : EINVAL;
        return journal_read_status::unreadable;
    }
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) {
        int error = errno;
        close(fd);
        errno = error;
        return journal_read_status::unreadable;
    }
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
            (*skipped)++;
            // A torn last line: journal_open cuts it off and shows its bytes.
            if (at_end && line.size() < journal_line_size)
                skips->torn++;
            else
                skip_line(&skips->unparsed, number);
            continue;
        }
        journal_fault fault = journal_check_entry(entry, unique);
        if (fault != journal_fault::none) {
            skip_line(&skips->faults[static_cast<size_t>(fault)], number);
            (*skipped)++;
            continue;
        }
        // Bests of another objective, K or seed cannot be compared.
        if (entry.score_isomorphs != score_isomorphs || (found && entry.score_seed != best->score_seed)) {
            *best = entry;
            fclose(file);
            return journal_read_status::scored_differently;
        }
        if (!found || best_figure(entry) > best_figure(*best)) *best = entry;
        found = true;
    }
    bool failed = ferror(file) != 0;
    fclose(file);
    if (failed) return journal_read_status::unreadable;
    return found ? journal_read_status::found : journal_read_status::empty;
}

int journal_report_skips(FILE *stream, const char *path, const journal_skips &skips, const char *ending) {
    struct reason {
        const journal_skip_group *group;
        const char *what;  // "entry" or "line"
        const char *why;   // after "each " or "it "
    };
    reason reasons[1 + journal_fault_count];
    size_t count = 0;
    if (skips.unparsed.count > 0) reasons[count++] = {&skips.unparsed, "line", "is not a complete journal entry"};
    for (size_t i = 1; i < journal_fault_count; i++)
        if (skips.faults[i].count > 0)
            reasons[count++] = {&skips.faults[i], "entry", journal_fault_text(static_cast<journal_fault>(i))};
    for (size_t r = 0; r < count; r++) {
        const journal_skip_group &g = *reasons[r].group;
        std::string lines;
        long shown = g.count < static_cast<long>(journal_skip_lines_kept)
                         ? g.count
                         : static_cast<long>(journal_skip_lines_kept);
        for (long i = 0; i < shown; i++) lines += (i > 0 ? ", " : "") + std::to_string(g.lines[i]);
        if (g.count > shown) lines += ", ...";
        bool one = g.count == 1;
        bool entry = strcmp(reasons[r].what, "entry") == 0;
        fprintf(stream, "%s: warning: %s: %ld %s skipped (%s %s): %s %s%s\n", generator_program, path, g.count,
                one     ? reasons[r].what
                : entry ? "entries"
                        : "lines",
                one ? "line" : "lines", lines.c_str(), one ? "it" : "each", reasons[r].why,
                r + 1 == count && ending != nullptr ? ending : "");
    }
    return static_cast<int>(count);
}
