#include "generator/run/rate.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "generator/engine/grid.h"
#include "generator/engine/proper.h"
#include "generator/engine/solutions.h"
#include "generator/run/journal.h"
#include "generator/run/options.h"
#include "ylib/core/ysys.h"
#include "ylib/core/ytempc.h"
#include "ylib/core/yutf8.h"

namespace {

// Bytes of a bad line repeated in its error line.
constexpr size_t echo_limit = 96;

// text, then the number.
void append(std::string *out, const char *text, unsigned long long value) {
    *out += text;
    *out += std::to_string(value);
}

// The bytes of the character at text[0]: its sequence, or 1 for a byte
// that starts none.
size_t character_bytes(std::string_view text) {
    size_t length = yutf8_sequence(reinterpret_cast<const unsigned char *>(text.data()), text.size());
    return length == 0 ? 1 : length;
}

size_t characters(std::string_view text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size(); at += character_bytes(text.substr(at))) count++;
    return count;
}

// A JSON string of text: valid UTF-8 as it is (quote and backslash
// escaped, control characters as \u00XX), each byte that starts no valid
// sequence as \ufffd, so any input gives valid JSON.
void append_escaped(std::string *out, std::string_view text) {
    *out += '"';
    for (size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        size_t length = yutf8_sequence(reinterpret_cast<const unsigned char *>(text.data() + at), text.size() - at);
        if (length == 0) {
            *out += "\\ufffd";
            at++;
            continue;
        }
        if (byte == '"' || byte == '\\') {
            *out += '\\';
            *out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7f) {
            constexpr char hex[] = "0123456789abcdef";
            *out += "\\u00";
            *out += hex[byte >> 4];
            *out += hex[byte & 0xf];
        } else {
            out->append(text.data() + at, length);
        }
        at += length;
    }
    *out += '"';
}

// The first echo_limit bytes of line at most, cut between characters.
std::string_view echo_of(std::string_view line) {
    size_t at = 0;
    while (at < line.size()) {
        size_t next = at + character_bytes(line.substr(at));
        if (next > echo_limit) break;
        at = next;
    }
    return line.substr(0, at);
}

std::string_view trimmed(std::string_view line) {
    size_t from = line.find_first_not_of(" \t\r");
    if (from == std::string_view::npos) return {};
    size_t to = line.find_last_not_of(" \t\r");
    return line.substr(from, to - from + 1);
}

// What a line came to: an error, or the figures of its puzzle.
struct rated_line {
    uint64_t number;
    std::string error;  // empty when rated
    std::string_view echo;
    grid puzzle;
    uint64_t complexity;
    int solutions;
    bool minimal;
    int givens;
    uint64_t cap;
    rating_score score;
};

// The puzzle of a line that is not a journal line: 81 characters, each '.'
// or '0' to '9'. An error text otherwise.
std::string puzzle_from_text(std::string_view line, grid *puzzle) {
    if (characters(line) != 81) return "not an 81-character puzzle line";
    size_t cell = 0;
    for (size_t at = 0; at < line.size(); cell++) {
        size_t length = character_bytes(line.substr(at));
        char c = line[at];
        if (length != 1 || !(c == '.' || (c >= '0' && c <= '9')))
            return "a cell is not '.', '0' or a digit 1-9 (cell " + std::to_string(cell + 1) + ")";
        at += length;
    }
    if (!grid_from_line(line.data(), line.size(), puzzle)) return "a cell is not '.', '0' or a digit 1-9";
    return {};
}

// Rates one line; false for a blank line.
bool rate_parsed(const rate_settings &settings, std::string_view raw, uint64_t number, memo_table *table,
                 rated_line *r) {
    r->number = number;
    r->echo = echo_of(raw);
    // A line cut at the limit is refused before anything else: its blank
    // start says nothing about the rest.
    if (raw.size() > rate_line_limit) {
        r->error = "line too long";
        return true;
    }
    std::string_view line = trimmed(raw);
    if (line.empty()) return false;
    grid puzzle{};
    if (line.front() == '{') {
        best_entry entry{};
        if (!journal_parse_line(line.data(), line.size(), &entry)) {
            r->error = "not a journal line (a JSON object with complexity, puzzle and solution)";
            return true;
        }
        puzzle = entry.puzzle;
    } else {
        r->error = puzzle_from_text(line, &puzzle);
        if (!r->error.empty()) return true;
    }
    r->solutions = count_solutions(puzzle, 2);
    if (r->solutions == 0) {
        r->error = yvalidate_grid(puzzle) == 0 ? "conflicting givens" : "no solution";
        return true;
    }
    rating_evaluator evaluator{settings.evaluator, table};
    evaluator.stop = settings.stop;
    grid solved = puzzle;
    bool gave_up = false;
    r->puzzle = puzzle;
    r->complexity = rating_count(evaluator, solved, UINT64_MAX, &gave_up);
    r->minimal = r->solutions == 1 && proper_is_minimal(puzzle);
    r->givens = 0;
    for (int32_t c : puzzle.cells) r->givens += c != 0;
    r->cap = settings.cap != 0 ? settings.cap : rating_default_cap(r->complexity);
    r->score = rating_score_isomorphs(evaluator, puzzle, rating_request{settings.isomorphs, r->cap, settings.seed});
    return true;
}

void append_figure(std::string *out, const char *name, const rating_figure &f) {
    *out += ",\"isomorph_";
    *out += name;
    *out += f.at_least ? "_at_least\":" : "\":";
    append(out, "", f.steps);
}

void format_json(const rate_settings &settings, const rated_line &r, std::string *out) {
    append(out, "{\"line\":", r.number);
    if (!r.error.empty()) {
        *out += ",\"error\":\"";
        *out += r.error;
        *out += "\",\"input\":";
        append_escaped(out, r.echo);
        *out += "}\n";
        return;
    }
    char text[82];
    grid_to_line(r.puzzle, text);
    *out += ",\"puzzle\":\"";
    *out += text;
    append(out, "\",\"complexity\":", r.complexity);
    append(out, ",\"solutions\":", static_cast<unsigned long long>(r.solutions));
    if (r.solutions == 1) *out += r.minimal ? ",\"minimal\":true" : ",\"minimal\":false";
    append(out, ",\"givens\":", static_cast<unsigned long long>(r.givens));
    append(out, ",\"seed\":", settings.seed);
    if (settings.isomorphs > 0) {
        append(out, ",\"isomorphs\":", settings.isomorphs);
        append(out, ",\"rate_cap\":", r.cap);
        append_figure(out, "min", r.score.min);
        append_figure(out, "median", r.score.median);
        append_figure(out, "max", r.score.max);
        append(out, ",\"isomorphs_capped\":", r.score.capped);
    } else {
        *out += ",\"isomorphs\":0";
    }
    *out += "}\n";
}

// The table's columns: their widths and titles. A number wider than its
// column widens its row only.
constexpr int line_width = 7, givens_width = 6, steps_width = 19, solutions_width = 9, minimal_width = 7;
constexpr int figure_width = 21;  // a mark and a grouped count

// value grouped ("49.281.360").
std::string grouped(uint64_t value) {
    if (value > static_cast<uint64_t>(INT64_MAX)) return std::to_string(value);
    char text[yformat_number_size];
    return yformat_number_into(static_cast<int64_t>(value), text);
}

// text right-aligned in width columns (counted in characters).
void append_right(std::string *out, std::string_view text, int width) {
    for (size_t n = characters(text); static_cast<int>(n) < width; n++) *out += ' ';
    *out += text;
}

void append_table_figure(std::string *out, const rating_figure &f) {
    *out += ' ';
    append_right(out, (f.at_least ? "≥" : "") + grouped(f.steps), figure_width);
}

void format_table(const rate_settings &settings, const rated_line &r, std::string *out) {
    append_right(out, std::to_string(r.number), line_width);
    if (!r.error.empty()) {
        *out += "  error: ";
        *out += r.error;
        *out += ": ";
        // Escaped as in JSON, so no control character reaches the terminal.
        append_escaped(out, r.echo);
        *out += '\n';
        return;
    }
    *out += ' ';
    append_right(out, std::to_string(r.givens), givens_width);
    *out += ' ';
    append_right(out, grouped(r.complexity), steps_width);
    *out += ' ';
    append_right(out, r.solutions == 1 ? "1" : "2+", solutions_width);
    *out += ' ';
    append_right(out, r.solutions != 1 ? "-" : r.minimal ? "yes" : "no", minimal_width);
    if (settings.isomorphs > 0) {
        append_table_figure(out, r.score.min);
        append_table_figure(out, r.score.median);
        append_table_figure(out, r.score.max);
        *out += ' ';
        append_right(out, std::to_string(r.score.capped), 6);
    }
    *out += '\n';
}

}  // namespace

std::string rate_header(const rate_settings &settings) {
    if (settings.format != rate_format::table) return {};
    std::string out = "Seed " + std::to_string(settings.seed) + " - ";
    if (settings.isomorphs == 0) {
        out += "no isomorphs\n";
    } else {
        out += std::to_string(settings.isomorphs) + " isomorphs per puzzle, each solve capped at ";
        out += settings.cap != 0 ? grouped(settings.cap) + " steps"
                                 : "100 x the puzzle's complexity (at least " + grouped(rate_min_cap) + " steps)";
        out += "; ≥: a lower bound (the solve reached the cap)\n";
    }
    append_right(&out, "line", line_width);
    out += ' ';
    append_right(&out, "givens", givens_width);
    out += ' ';
    append_right(&out, "complexity", steps_width);
    out += ' ';
    append_right(&out, "solutions", solutions_width);
    out += ' ';
    append_right(&out, "minimal", minimal_width);
    if (settings.isomorphs > 0) {
        for (const char *title : {"isomorph min", "isomorph median", "isomorph max"}) {
            out += ' ';
            append_right(&out, title, figure_width);
        }
        out += ' ';
        append_right(&out, "capped", 6);
    }
    out += '\n';
    return out;
}

bool rate_line(const rate_settings &settings, std::string_view raw, uint64_t number, std::string *out,
               memo_table *table) {
    out->clear();
    memo_table *own = nullptr;
    if (settings.evaluator == solver_evaluator::memo && table == nullptr) {
        memo_settings memo;
        if (settings.memo_bytes != 0) memo.max_bytes = settings.memo_bytes;
        table = own = memo_create(memo);
    }
    rated_line r{};
    if (rate_parsed(settings, raw, number, table, &r)) {
        if (settings.format == rate_format::table)
            format_table(settings, r, out);
        else
            format_json(settings, r, out);
    }
    if (own != nullptr) memo_destroy(own);
    return r.error.empty();
}


namespace {

// A line in flight: read, then rated, then written and dropped.
struct rate_item {
    uint64_t number;
    std::string line;  // emptied once rated
    size_t cost;       // its share of the read-ahead
    std::string result;
    bool rated;
    bool done;
};

// What the reader, the rating threads and the writer share; all of it
// under mutex.
struct rate_pipe {
    const rate_settings *settings;
    uint32_t max_helpers;  // rating threads besides the writer
    uint64_t memo_bytes;
    FILE *in;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<rate_item> items;  // from the oldest line not yet written, in input order
    uint64_t first = 0;           // the index of items.front() among all lines
    uint64_t claimed = 0;         // the index of the next line no thread has taken
    size_t in_flight = 0;         // the items' costs
    bool ended = false;           // the reader has pushed its last line
    bool stop = false;            // a write failed: no more reading or rating
    int read_error = 0;
    uint32_t idle = 0;           // helpers waiting for a line
    bool writer_rating = false;  // the writer is rating a line
    std::vector<pthread_t> helpers;
};

// A rating thread's memo table, made when its first line is rated (a
// stream of bad lines needs none) and released with the thread.
struct rate_table {
    const rate_pipe *pipe;
    memo_table *table = nullptr;
    explicit rate_table(const rate_pipe &p) : pipe(&p) {}
    memo_table *get() {
        if (table == nullptr && pipe->settings->evaluator == solver_evaluator::memo) {
            memo_settings memo;
            memo.max_bytes = pipe->memo_bytes;
            table = memo_create(memo);
        }
        return table;
    }
    ~rate_table() { memo_destroy(table); }
    rate_table(const rate_table &) = delete;
    rate_table &operator=(const rate_table &) = delete;
};

bool unclaimed(const rate_pipe &p) { return p.claimed < p.first + p.items.size(); }

// Takes the next line, rates it without the lock and marks it done; the
// lock is held on entry and on return.
void rate_next(rate_pipe &p, std::unique_lock<std::mutex> &hold, rate_table &table) {
    // References into a deque stay valid while other items come and go at
    // its ends; this one is not dropped before it is done.
    rate_item &item = p.items[p.claimed - p.first];
    p.claimed++;
    hold.unlock();
    std::string result;
    bool rated = rate_line(*p.settings, item.line, item.number, &result, table.get());
    hold.lock();
    item.result = std::move(result);
    item.rated = rated;
    item.done = true;
    std::string().swap(item.line);
    p.changed.notify_all();
}

void *rate_thread(void *arg) {
    auto &p = *static_cast<rate_pipe *>(arg);
    rate_table table(p);
    std::unique_lock<std::mutex> hold(p.mutex);
    for (;;) {
        p.idle++;
        p.changed.wait(hold, [&p] { return p.stop || unclaimed(p) || p.ended; });
        p.idle--;
        if (p.stop || !unclaimed(p)) break;
        rate_next(p, hold, table);
    }
    return nullptr;
}

// Reads at most size bytes of in into buffer; from a descriptor it waits
// in pieces, so that a stop is seen. 0 at the end of the input, at a stop
// or on an error (then *error is set).
size_t read_some(rate_pipe &p, char *buffer, size_t size, int *error) {
    int fd = fileno(p.in);
    if (fd < 0) {
        errno = 0;
        size_t n = fread(buffer, 1, size, p.in);
        if (n == 0 && ferror(p.in)) *error = errno != 0 ? errno : EIO;
        return n;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(p.mutex);
            if (p.stop) return 0;
        }
        pollfd ready{fd, POLLIN, 0};
        int polled = poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) {
            *error = errno;
            return 0;
        }
        if (polled <= 0) continue;
        ssize_t n = read(fd, buffer, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR || errno == EAGAIN) continue;
        *error = errno;
        return 0;
    }
}

// Hands a line over, waiting while the read-ahead is full; false at a
// stop. A helper is started while lines wait and none is idle.
bool push_line(rate_pipe &p, uint64_t number, std::string &line) {
    std::unique_lock<std::mutex> hold(p.mutex);
    size_t cost = line.size() + rate_item_cost;
    p.changed.wait(hold, [&] { return p.stop || p.items.empty() || p.in_flight + cost <= rate_read_ahead; });
    if (p.stop) return false;
    p.items.push_back(rate_item{number, std::move(line), cost, {}, false, false});
    p.in_flight += cost;
    // The writer rates the oldest line itself when no helper has taken it,
    // so a helper that cannot start only leaves its share to the others.
    uint64_t waiting = p.first + p.items.size() - p.claimed;
    // The writer takes the oldest line when it is free and nobody has it.
    uint64_t takers = p.idle + (!p.writer_rating && p.claimed == p.first ? 1 : 0);
    if (waiting > takers && p.helpers.size() < p.max_helpers) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, rate_thread, &p) == 0) p.helpers.push_back(thread);
    }
    p.changed.notify_all();
    line.clear();
    return true;
}

// The reader: every line of in (without its "\n"; at most rate_line_limit
// + 1 bytes kept, the rest read and dropped), blank lines skipped, a
// byte-order mark at the start dropped.
void *read_thread(void *arg) {
    auto &p = *static_cast<rate_pipe *>(arg);
    std::vector<char> buffer(65536);
    std::string line;
    uint64_t number = 0;
    bool open_line = false;  // bytes of a line read and not yet ended
    int error = 0;
    auto end_line = [&]() {
        number++;
        open_line = false;
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        if (line.size() <= rate_line_limit && trimmed(line).empty()) {
            line.clear();
            return true;
        }
        return push_line(p, number, line);
    };
    bool going = true;
    while (going) {
        size_t n = read_some(p, buffer.data(), buffer.size(), &error);
        if (n == 0) break;
        for (size_t at = 0; at < n && going;) {
            const auto *end = static_cast<const char *>(memchr(buffer.data() + at, '\n', n - at));
            size_t to = end != nullptr ? static_cast<size_t>(end - buffer.data()) : n;
            size_t room = line.size() <= rate_line_limit ? rate_line_limit + 1 - line.size() : 0;
            line.append(buffer.data() + at, std::min(room, to - at));
            open_line = true;
            at = to;
            if (end != nullptr) {
                going = end_line();
                at++;
            }
        }
    }
    if (going && open_line) (void)end_line();
    std::lock_guard<std::mutex> hold(p.mutex);
    p.read_error = error;
    p.ended = true;
    p.changed.notify_all();
    return nullptr;
}

[[nodiscard]] bool write_text(FILE *out, const std::string &text, int *error) {
    errno = 0;
    if (fwrite(text.data(), 1, text.size(), out) == text.size() && fflush(out) == 0) return true;
    *error = errno != 0 ? errno : EIO;
    return false;
}

}  // namespace

rate_totals rate_stream(const rate_settings &settings, FILE *in, FILE *out) {
    rate_totals totals{0, 0, 0, 0, 0};
    std::string header = rate_header(settings);
    if (!header.empty() && !write_text(out, header, &totals.write_error)) return totals;
    // A failed write ends the ratings in flight too: their lines would not
    // be written.
    std::atomic<bool> abandon{false};
    rate_settings own = settings;
    own.stop = &abandon;
    rate_pipe p;
    p.settings = &own;
    uint32_t threads = std::min(std::max(settings.workers, 1u), ysys_processors());
    p.max_helpers = threads - 1;
    p.memo_bytes = settings.memo_bytes != 0 ? settings.memo_bytes : memo_default_bytes(static_cast<int32_t>(threads));
    p.in = in;
    pthread_t reader;
    int started = pthread_create(&reader, nullptr, read_thread, &p);
    if (started != 0) {
        totals.read_error = started;
        return totals;
    }
    // The writer: each line as soon as it and those before it are done;
    // it rates the oldest line itself when no helper has taken it.
    rate_table table(p);
    bool rated_here = false;
    std::unique_lock<std::mutex> hold(p.mutex);
    for (;;) {
        p.changed.wait(hold,
                       [&p] { return p.items.empty() ? p.ended : p.items.front().done || p.claimed == p.first; });
        if (p.items.empty()) break;
        if (!p.items.front().done) {
            p.writer_rating = rated_here = true;
            rate_next(p, hold, table);
            p.writer_rating = false;
            continue;
        }
        rate_item item = std::move(p.items.front());
        p.items.pop_front();
        p.first++;
        p.in_flight -= item.cost;
        p.changed.notify_all();
        hold.unlock();
        bool written = write_text(out, item.result, &totals.write_error);
        hold.lock();
        if (!written) {
            abandon.store(true, std::memory_order_relaxed);
            p.stop = true;
            p.changed.notify_all();
            break;
        }
        if (item.rated)
            totals.rated++;
        else
            totals.failed++;
    }
    hold.unlock();
    pthread_join(reader, nullptr);
    // The reader has ended: no helper is started any more.
    for (pthread_t thread : p.helpers) pthread_join(thread, nullptr);
    totals.read_error = p.read_error;
    totals.threads = static_cast<uint32_t>(p.helpers.size()) + (rated_here ? 1 : 0);
    return totals;
}

int rate_command(const generator_options &options, bool output_closed) {
    if (output_closed) {
        fprintf(stderr, "%s: cannot write standard output (%s)\n", generator_program, strerror(EBADF));
        return 1;
    }
    rate_settings settings;
    settings.isomorphs = options.isomorphs;
    settings.cap = options.rate_cap;
    // A fresh seed otherwise, within the range --seed takes, so that the
    // seed each line shows can be given back.
    settings.seed = options.seed_given ? options.seed : options_fresh_seed();
    uint32_t processors = ysys_processors();
    settings.workers = options.workers != 0 ? std::min(options.workers, processors) : processors;
    settings.evaluator = options.evaluator;
    settings.memo_bytes = options.memo_mib << 20;
    settings.format = options.rate_output == rate_output_format::table  ? rate_format::table
                      : options.rate_output == rate_output_format::json ? rate_format::json
                      : isatty(1) != 0                                  ? rate_format::table
                                                                        : rate_format::json;
    bool from_stdin = options.rate_file == nullptr || strcmp(options.rate_file, "-") == 0;
    FILE *in = from_stdin ? stdin : fopen(options.rate_file, "re");
    if (in == nullptr) {
        fprintf(stderr, "%s: cannot read %s: %s\n", generator_program, options.rate_file, strerror(errno));
        return 1;
    }
    rate_totals totals = rate_stream(settings, in, stdout);
    if (!from_stdin) fclose(in);
    // The reader gone ends the command as SIGPIPE would, without a word.
    if (totals.write_error == EPIPE) return 141;
    if (totals.write_error != 0) {
        fprintf(stderr, "%s: cannot write standard output (%s)\n", generator_program, strerror(totals.write_error));
        return 1;
    }
    if (totals.read_error != 0)
        fprintf(stderr, "%s: cannot read %s to its end (%s)\n", generator_program,
                from_stdin ? "standard input" : options.rate_file, strerror(totals.read_error));
    return totals.failed == 0 && totals.read_error == 0 ? 0 : 1;
}
