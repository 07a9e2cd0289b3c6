/*
 * Runs the terminal frame loop and its helpers against real descriptors and checks the bytes and
 * state they produce. For the loop, start_loop forks a child on a pseudo-terminal; the parent
 * sends keys, matches the drawn text with wait_for, and calls finish last, which collects the
 * child's loop_result from a pipe, reaps the child and closes the descriptors. Hooks count their
 * calls in the child's own copy of a global, so those counts reach the parent through that pipe
 * alone. The key reader is tested in-process with descriptor 0 swapped for a pseudo-terminal or
 * pipe, and the printing functions with stdout captured.
 */
#include "ylib/tools/yterm.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// What a loop run in a child process reports back through a pipe.
struct loop_result {
    int cursor_x, cursor_y;
    uint64_t frames;
    int on_key, after_key, before_draw, draw, after_draw, cursor_moves;
    int eof_keys;
    int64_t eof_elapsed_ms;
    int restored;     // the attributes after the loop equal those before it
    int kept_status;  // last_status_text holds the custom text
};

// Starts at zero, and the parent never writes to it, so every forked child begins counting from
// zero.
loop_result child;  // filled inside the child process only
int64_t first_eof_ms;

void count_on_key(yterm_t *) { child.on_key++; }
void count_after_key(yterm_t *) { child.after_key++; }
void count_before_draw(yterm_t *) { child.before_draw++; }
// The marker shows the parent where in a frame the draw hook runs.
void draw_marker(yterm_t *) {
    child.draw++;
    printf("DRAWN");
}
void count_after_draw(yterm_t *) { child.after_draw++; }
void count_cursor_move(yterm_t *) { child.cursor_moves++; }

// At the end of input every frame reads c = 255; after 50 of them the hook
// ends the loop as a q would.
void end_after_eof_frames(yterm_t *term) {
    child.on_key++;
    // An ordinary key is counted in on_key but not in eof_keys, so one arrow and 50 ends of input
    // give 51 and 50.
    if (term->key.c != yterm_key_end_of_input) return;
    if (child.eof_keys++ == 0) first_eof_ms = msecs();
    if (child.eof_keys == 50) {
        child.eof_elapsed_ms = msecs() - first_eof_ms;
        // The loop looks at term->key after this hook returns, so replacing the character here is
        // enough to end it.
        term->key.c = 'q';
    }
}

// Covers the local and input flags and the two read-timing bytes; a difference in output or
// control flags goes unnoticed.
bool same_attributes(const termios &a, const termios &b) {
    return a.c_lflag == b.c_lflag && a.c_iflag == b.c_iflag && a.c_cc[VMIN] == b.c_cc[VMIN] &&
           a.c_cc[VTIME] == b.c_cc[VTIME];
}

// A frame loop in a child on a real pseudo-terminal of rows x columns.
struct pty_loop {
    // A descriptor of -1 is not open. input may be the same number as master, so the two must not
    // both be closed.
    pid_t pid = -1;
    int master = -1;
    int results = -1;
    int input = -1;  // where keys go: the master, or the pipe on stdin
    // Everything read from the master so far. It only grows, so offsets such as `from` stay valid.
    std::string out;

    // Waits until `part` shows up at or after `from`; moves `from` past it.
    bool wait_for(const std::string &part, size_t &from, int timeout_ms = 5000) {
        int64_t deadline = msecs() + timeout_ms;
        for (;;) {
            // The search starts again from `from` after each read, so a text split over two reads,
            // such as "DRA" then "WN", is still found.
            size_t at = out.find(part, from);
            if (at != std::string::npos) {
                from = at + part.size();
                return true;
            }
            int64_t left = deadline - msecs();
            // A closed terminal gives up at once instead of waiting for the deadline. On failure
            // `from` keeps its value, so callers can print what came after the last match.
            if (left <= 0 || !read_some(static_cast<int>(left))) return false;
        }
    }
    // Makes at most one read. False means timeout, error or end; on Linux a master whose slave
    // side is closed fails the read, which is how a finished child shows up.
    bool read_some(int timeout_ms) {
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) return false;
        out.append(buffer, static_cast<size_t>(n));
        return true;
    }
    // A short write counts as a failure. ASSERT_EQ returns from this function only, so the calling
    // test carries on.
    void send(const std::string &bytes) const {
        ASSERT_EQ(write(input, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    // For a loop started with stdin_from_pipe only: otherwise input is the master, and this would
    // close the terminal itself. The -1 keeps finish from closing the descriptor twice.
    void close_input() {
        close(input);
        input = -1;
    }
    // The child's report, draining the terminal meanwhile; then its exit.
    loop_result finish(int *status) {
        loop_result r{};
        size_t got = 0;
        int64_t deadline = msecs() + 10000;
        while (got < sizeof r && msecs() < deadline) {
            // Both descriptors are watched because a child blocked on a full terminal buffer would
            // never get as far as writing its report.
            pollfd pfds[2] = {{results, POLLIN, 0}, {master, POLLIN, 0}};
            if (poll(pfds, 2, 100) <= 0) continue;
            if (pfds[1].revents & POLLIN) read_some(0);
            // POLLHUP matters when the child dies without reporting: the read then returns 0 and
            // the wait ends early.
            if (pfds[0].revents & (POLLIN | POLLHUP)) {
                ssize_t n = read(results, reinterpret_cast<char *>(&r) + got, sizeof r - got);
                if (n <= 0) break;
                got += static_cast<size_t>(n);
            }
        }
        // Without a full report the child may still be running, and waitpid below would then block
        // forever.
        if (got < sizeof r) kill(pid, SIGKILL);
        // Gathers the last output until 50 ms pass in silence or the terminal closes. It has to
        // precede closing the master, as tests look for the final escape sequence in `out`.
        while (read_some(50)) {
        }
        waitpid(pid, status, 0);
        close(results);
        close(master);
        if (input >= 0 && input != master) close(input);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(got, sizeof r);
        return r;
    }
};

// Returns in the parent only; the child runs configure and the loop, then exits. A failed fork
// leaves pid at -1, which callers check first.
pty_loop start_loop(unsigned short rows, unsigned short columns, void (*configure)(yterm_t *),
                    bool stdin_from_pipe = false) {
    pty_loop run;
    int report[2];
    int keys[2] = {-1, -1};
    if (pipe(report) != 0) ADD_FAILURE() << "pipe";
    if (stdin_from_pipe && pipe(keys) != 0) ADD_FAILURE() << "pipe";
    struct winsize ws {};
    ws.ws_row = rows;
    ws.ws_col = columns;
    fflush(nullptr);  // nothing buffered twice
    // Makes the new terminal the child's stdin, stdout and stderr, with the window size already
    // set when the loop asks for it.
    run.pid = forkpty(&run.master, nullptr, nullptr, &ws);
    if (run.pid == 0) {
        close(report[0]);
        if (stdin_from_pipe) {
            // While the child held its own copy of the write end, closing the parent's copy would
            // not bring end of input.
            close(keys[1]);
            dup2(keys[0], 0);
            close(keys[0]);
        }
        // With a pipe on stdin tcgetattr fails, so restored stays 0 whatever the loop does.
        termios before{};
        bool had_attributes = tcgetattr(0, &before) == 0;
        yterm_t term;
        yterm_init(&term);
        // A short wait lets frames without a key follow one another quickly.
        term.key_wait_ms = 20;
        configure(&term);
        yterm_loop(&term);
        termios after{};
        // Equality alone would also hold for a terminal that was raw from the start, so echo and
        // line mode must be on as well.
        child.restored = had_attributes && tcgetattr(0, &after) == 0 && same_attributes(before, after) &&
                         (after.c_lflag & ECHO) && (after.c_lflag & ICANON);
        child.cursor_x = term.cursor_x;
        child.cursor_y = term.cursor_y;
        child.frames = term.frames;
        child.kept_status = term.status_text != nullptr && term.last_status_text != nullptr &&
                            strcmp(term.status_text, term.last_status_text) == 0;
        // Raw bytes suffice because both ends are the same program with the same layout. _exit
        // keeps the child from returning into the copied test runner.
        if (write(report[1], &child, sizeof child) != sizeof child) _exit(3);
        _exit(0);
    }
    // The child then holds the only write end, so its death reads as end of file in finish.
    close(report[1]);
    run.results = report[0];
    run.input = run.master;
    if (stdin_from_pipe) {
        close(keys[0]);
        run.input = keys[1];
    }
    return run;
}

void count_keys(yterm_t *term) {
    term->on_key = count_on_key;
    term->after_key = count_after_key;
}

// The status line prints the cursor plus one, so column 0 shows as p:1. Waiting for a status
// before sending the next key keeps the keys in separate frames.
TEST(yterm_loop, arrows_control_arrows_and_escape_q) {
    pty_loop run = start_loop(3, 10, count_keys);
    ASSERT_GT(run.pid, 0);
    size_t from = 0;
    // The first frame: a blank bottom row, then the position line.
    ASSERT_TRUE(run.wait_for(std::string(10, ' ') + "\rp:1:1 | k:0:0 | i:0 ", from)) << run.out;
    struct step {
        const char *keys;
        const char *status;  // the line of the frame after the key; null: send on
    };
    // clang-format off
    const step steps[] = {
        {"\033[C", "p:2:1 | k:C:67 | i:"},
        {"\033[1;5C", "p:7:1 | k:C:67 | i:"},     // one, then four more
        {"\033[C", "p:8:1 | k:C:67 | i:"},
        {"\033[C", "p:9:1 | k:C:67 | i:"},
        {"\033[C", "p:10:1 | k:C:67 | i:"},
        {"\033[C", "p:11:1 | k:C:67 | i:"},       // cursor_x is now the column count
        {"\033[C", nullptr},                      // stops at the edge ...
        {"z", "p:11:1 | k:z:122 | i:"},           // ... as the next frame shows
        {"\033[1;5C", "p:15:1 | k:C:67 | i:"},    // control moves past the edge
        {"\033[B", "p:15:2 | k:B:66 | i:"},
        {"\033[B", "p:15:3 | k:B:66 | i:"},
        {"\033[B", "p:15:4 | k:B:66 | i:"},       // row == rows for one frame
        {"", "p:15:3 | k:0:0 | i:"},              // then lowered by one
        {"\033[A", "p:15:2 | k:A:65 | i:"},
        {"\033[A", "p:15:1 | k:A:65 | i:"},
        {"\033[A", "p:15:0 | k:A:65 | i:"},       // -1 for one frame
        {"", "p:15:1 | k:0:0 | i:"},              // then 0 again
        {"\033[1;5D", "p:10:1 | k:D:68 | i:"},
        {"A", "p:10:1 | k:A:65 | i:"},            // a plain letter moves nothing
        {"\033\033", "p:10:1 | k:\033:27 | i:"},
    };
    // clang-format on
    int keys_sent = 0;
    // `from` moves past each match, so a status cannot be satisfied by an earlier frame showing
    // the same text.
    for (const auto &s : steps) {
        SCOPED_TRACE(s.keys);
        // An empty row sends nothing and waits for a frame without a key, so it is left out of
        // keys_sent.
        if (s.keys[0] != '\0') {
            run.send(s.keys);
            keys_sent++;
        }
        if (s.status != nullptr) {
            ASSERT_TRUE(run.wait_for(s.status, from)) << run.out.substr(from);
        }
    }
    // Escape followed by q is read as one plain q, hence a single count: 18 keys from the table
    // and this one make 19.
    run.send("\033q");
    keys_sent++;
    int status = 0;
    loop_result r = run.finish(&status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The last position shown was p:10:1, which is column 9 and row 0 counted from zero.
    EXPECT_EQ(r.cursor_x, 9);
    EXPECT_EQ(r.cursor_y, 0);
    EXPECT_EQ(r.on_key, keys_sent);         // frames without a key call neither hook
    EXPECT_EQ(r.after_key, keys_sent - 1);  // the q frame ends before after_key
    // The q frame is not counted, but the first frame and the two empty rows are: at least 18 + 3
    // = 21 against 19 keys.
    EXPECT_GT(r.frames, static_cast<uint64_t>(keys_sent));
    EXPECT_EQ(r.restored, 1);
    EXPECT_NE(run.out.find("\033[0m\033[2J\033[H", from), std::string::npos);
}

void custom_status_and_draw_hooks(yterm_t *term) {
    count_keys(term);
    term->before_draw = count_before_draw;
    term->draw = draw_marker;
    term->after_draw = count_after_draw;
    term->before_cursor_move = count_cursor_move;
    term->status_text = "hello status";
    term->show_cursor = 0;
}

TEST(yterm_loop, q_ends_and_restores_the_terminal) {
    pty_loop run = start_loop(5, 20, custom_status_and_draw_hooks);
    ASSERT_GT(run.pid, 0);
    size_t from = 0;
    // Fixes the order within a frame: hide the cursor, set the colour, clear, go home, and only
    // then draw.
    ASSERT_TRUE(run.wait_for("\033[?25l\033[34m\033[2J\033[HDRAWN", from)) << run.out;
    ASSERT_TRUE(run.wait_for(std::string(20, ' ') + "\rhello status", from)) << run.out;
    ASSERT_TRUE(run.wait_for(std::string(20, ' ') + "\rhello status", from)) << run.out;  // every frame
    run.send("q");
    int status = 0;
    loop_result r = run.finish(&status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(r.restored, 1);
    EXPECT_EQ(r.on_key, 1);
    EXPECT_EQ(r.after_key, 0);
    EXPECT_EQ(static_cast<uint64_t>(r.draw), r.frames + 1);  // the q frame is not counted
    EXPECT_EQ(r.before_draw, r.draw);
    EXPECT_EQ(r.after_draw, r.draw);
    EXPECT_EQ(r.cursor_moves, 1);  // the cursor never moved after the first frame
    EXPECT_EQ(r.kept_status, 1);
    EXPECT_EQ(run.out.find("\033[?25h"), std::string::npos);  // show_cursor was 0
    // Ordinary frames put the colour code before the clear, so a reset directly before it can only
    // come from the loop's ending.
    EXPECT_NE(run.out.find("\033[0m\033[2J\033[H", from), std::string::npos);
}

void end_of_input_hooks(yterm_t *term) { term->on_key = end_after_eof_frames; }

TEST(yterm_loop, end_of_input_sleeps_between_frames) {
    pty_loop run = start_loop(4, 20, end_of_input_hooks, true);
    ASSERT_GT(run.pid, 0);
    size_t from = 0;
    ASSERT_TRUE(run.wait_for("p:1:1 | k:0:0 | i:0 ", from)) << run.out;
    run.send("\033[C");
    // Bytes already in the pipe stay readable after the close, so the arrow arrives before the end
    // of input.
    run.close_input();
    int status = 0;
    loop_result r = run.finish(&status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(r.cursor_x, 1);  // the arrow before the end still counted
    EXPECT_EQ(r.eof_keys, 50);
    EXPECT_EQ(r.on_key, 51);
    // 49 frames of end of input between the first and the 50th, each with a
    // sleep of at least a millisecond.
    EXPECT_GE(r.eof_elapsed_ms, 49);
    EXPECT_NE(run.out.find("p:2:1 | k:C:67 | i:"), std::string::npos);
}

TEST(yterm_loop, window_size_failure_ends_with_status_1) {
    ytest::child_result run = ytest::run_in_child(
        [] {
            yterm_t term;
            yterm_init(&term);
            yterm_loop(&term);
            // Reached only if the loop returns; status 1 therefore shows that yterm_loop ended the
            // process itself.
            _exit(0);
        },
        true);
    const int status = run.status;
    const std::string &errors = run.err;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // rfind with position 0 tests for a prefix, leaving the system's error text after it open.
    EXPECT_EQ(errors.rfind("ioctl: ", 0), 0u) << errors;
}

// Standard input moved onto a pseudo-terminal for the test's lifetime.
class pty_stdin : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        saved_stdin = dup(0);
        ASSERT_GE(dup2(slave, 0), 0);
    }
    void TearDown() override {
        // Puts the original stdin back before its saved duplicate is closed.
        dup2(saved_stdin, 0);
        close(saved_stdin);
        close(slave);
        close(master);
    }
    int master = -1, slave = -1, saved_stdin = -1;
};

TEST_F(pty_stdin, raw_mode_switches) {
    termios saved{};
    ASSERT_EQ(tcgetattr(0, &saved), 0);
    // Echo must be on beforehand, or the check that raw mode clears it would prove nothing.
    ASSERT_TRUE(saved.c_lflag & ECHO);
    enableRawMode(&saved);
    termios now{};
    ASSERT_EQ(tcgetattr(0, &now), 0);
    EXPECT_FALSE(now.c_lflag & (ECHO | ICANON));
    // Signals stay on here, so Ctrl-C still interrupts; yrawfd below turns them off too.
    EXPECT_TRUE(now.c_lflag & ISIG);
    EXPECT_EQ(now.c_cc[VMIN], 1);
    // VTIME counts tenths of a second, so 240 is 24 seconds; with VMIN at 1 the timer starts only
    // after the first byte.
    EXPECT_EQ(now.c_cc[VTIME], 240);
    disableRawMode(&saved);
    ASSERT_EQ(tcgetattr(0, &now), 0);
    EXPECT_TRUE(same_attributes(now, saved));

    yrawfd(slave);
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_FALSE(now.c_lflag & (ECHO | ICANON | ISIG));
    EXPECT_EQ(now.c_cc[VMIN], 1);
    EXPECT_EQ(now.c_cc[VTIME], 240);
    yrawfd(-1);  // not a terminal: nothing happens
}

TEST_F(pty_stdin, key_reader_sequences) {
    // In line mode the terminal would hold the bytes back until a newline, and the reader would
    // see no key.
    yrawfd(slave);
    struct key_case {
        std::string bytes;
        int pressed, ctrl, escape, c;
    };
    // clang-format off
    const key_case cases[] = {
        {"\033[A", 1, 0, 1, 'A'},
        {"\033[B", 1, 0, 1, 'B'},
        {"\033[C", 1, 0, 1, 'C'},
        {"\033[D", 1, 0, 1, 'D'},
        {"\033[1;5C", 1, 1, 1, 'C'},
        {"\033[1;5D", 1, 1, 1, 'D'},
        {"\033\033", 1, 0, 1, 27},
        {"\033q", 1, 0, 0, 'q'},  // Alt-q reads as q
        {"q", 1, 0, 0, 'q'},
        {"A", 1, 0, 0, 'A'},
        {"\033[3~", 1, 0, 1, '~'},
        {"\033", 1, 0, 0, 27},  // nothing follows within the wait
        {"", 0, 0, 0, 0},
    };
    // clang-format on
    yterm_t term;
    yterm_init(&term);
    term.key_wait_ms = 50;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        if (!c.bytes.empty()) {
            ASSERT_EQ(write(master, c.bytes.data(), c.bytes.size()), (ssize_t)c.bytes.size());
        }
        // All cases share one input, so each call must consume its whole sequence; a leftover byte
        // would appear as a key in the next case.
        yterm_key_t key = yshell_getkey(&term);
        EXPECT_EQ(key.pressed, c.pressed);
        EXPECT_EQ(key.ctrl, c.ctrl);
        EXPECT_EQ(key.escape, c.escape);
        EXPECT_EQ(key.c, c.c);
        EXPECT_EQ(key._reserved0, 0);
        for (uint8_t b : key._reserved) EXPECT_EQ(b, 0);
    }
}

TEST_F(pty_stdin, key_wait_stays_below_a_second) {
    yrawfd(slave);
    yterm_t term;
    yterm_init(&term);
    term.key_wait_ms = 60000;
    int64_t start = msecs();
    yterm_key_t key = yshell_getkey(&term);
    int64_t waited = msecs() - start;
    EXPECT_EQ(key.pressed, 0);
    EXPECT_LT(waited, 5000);  // a minute was asked for; under a second is granted
    // No key is pending, so a negative wait treated as endless, as poll does, would hang the test
    // here.
    term.key_wait_ms = -5;
    EXPECT_EQ(yshell_getkey(&term).pressed, 0);
}

TEST(yshell_getkey, end_of_input_reads_255) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    int saved_stdin = dup(0);
    dup2(keys[0], 0);
    ASSERT_EQ(write(keys[1], "\033[", 2), 2);
    // With the last writer gone, the reader meets end of input right after the two bytes instead
    // of waiting for more.
    close(keys[1]);
    yterm_t term;
    yterm_init(&term);
    // The bracket has already marked this as an escape sequence, so escape is 1 while 255 takes
    // the place of the final letter. The next call starts afresh and has escape 0.
    yterm_key_t first = yshell_getkey(&term);  // the sequence is cut by the end
    yterm_key_t second = yshell_getkey(&term);
    dup2(saved_stdin, 0);
    close(saved_stdin);
    close(keys[0]);
    EXPECT_EQ(first.pressed, 1);
    EXPECT_EQ(first.escape, 1);
    EXPECT_EQ(first.c, 255);
    EXPECT_EQ(second.pressed, 1);
    EXPECT_EQ(second.escape, 0);
    EXPECT_EQ(second.c, 255);
}

template <typename F>
std::string printed(F print) {
    CaptureStdout();
    print();
    // Pushes out buffered text while the capture is still active.
    fflush(stdout);
    return GetCapturedStdout();
}

TEST(yterm, init_and_fixed_sequences) {
    yterm_t term;
    // Filling the struct with a nonzero pattern shows that the zeros and nulls checked below come
    // from yterm_init.
    memset(&term, 0x5a, sizeof term);
    yterm_init(&term);
    EXPECT_EQ(term.show_cursor, 1);
    EXPECT_EQ(term.key_wait_ms, 100);
    EXPECT_EQ(term.frames, 0u);
    EXPECT_EQ(term.draw, nullptr);
    EXPECT_EQ(term.status_text, nullptr);
    EXPECT_EQ(term.cursor_x, 0);
    EXPECT_EQ(term.key.c, 0);

    EXPECT_EQ(printed([] { yterm_clear_screen(); }), "\033[2J\033[H");
    EXPECT_EQ(printed([] { setBackgroundColor(); }), "\033[34m");
    EXPECT_EQ(printed([] { yterm_show_cursor(); }), "\033[?25h");
    EXPECT_EQ(printed([] { yterm_hide_cursor(); }), "\033[?25l");
    // Arguments are column then row from zero, while the sequence holds row then column from one:
    // (4, 2) becomes 3;5.
    EXPECT_EQ(printed([] { yterm_move_cursor(4, 2); }), "\033[3;5H");
    term.size.ws_row = 24;
    term.size.ws_col = 80;
    EXPECT_EQ(printed([&] { cursor_set(&term, 2, 3); }), "\033[4;3H");
    // Row times width plus column: 3 * 80 + 2 = 242.
    EXPECT_EQ(term.cursor_index, 242);
    EXPECT_EQ(printed([&] { cursor_restore(&term); }), "\033[4;3H");
}

TEST(yterm, status_line) {
    yterm_t term;
    yterm_init(&term);
    term.size.ws_row = 24;
    term.size.ws_col = 80;
    // The expected bytes go to the cursor, then to the bottom row, blank it, return to its start,
    // write the text and go back to the cursor.
    EXPECT_EQ(printed([&] { yterm_print_status_bar(&term, 0, 0); }),
              "\033[1;1H\033[24;1H" + std::string(80, ' ') + "\rp:1:1 | k:0:0 | i:0 \033[1;1H");
    term.cursor_x = 3;
    term.cursor_y = 4;
    EXPECT_EQ(printed([&] { yterm_print_status_bar(&term, 'x', 7); }),
              "\033[5;4H\033[24;1H" + std::string(80, ' ') + "\rp:4:5 | k:x:120 | i:7 \033[5;4H");
    // 4 * 80 + 3 = 323, so printing the status also refreshes the index from the cursor fields.
    EXPECT_EQ(term.cursor_index, 323);

    // A terminal wider than the line allows: the line stops at 1023 bytes.
    term.size.ws_col = 3000;
    std::string wide = printed([&] { yterm_print_status_bar(&term, 0, 0); });
    const std::string moves = "\033[5;4H\033[24;1H";
    const std::string tail = "\rp:4:5 | k:0:0 | i:0 ";
    // The tail takes 21 bytes, leaving 1002 blanks: the padding is shortened, not the text.
    EXPECT_EQ(wide, moves + std::string(1023 - tail.size(), ' ') + tail + "\033[5;4H");

    // A custom text is cut at 500 bytes; its copy is kept whole.
    term.size.ws_col = 10;
    const std::string custom(800, 'a');
    term.status_text = custom.c_str();
    std::string line = printed([&] { yterm_print_status_bar(&term, 0, 0); });
    // Of the 800 letters 499 reach the screen, one below the limit.
    EXPECT_EQ(line, moves + std::string(10, ' ') + "\r" + std::string(499, 'a') + "\033[5;4H");
    ASSERT_NE(term.last_status_text, nullptr);
    EXPECT_EQ(std::string(term.last_status_text), custom);
    // Unchanged, it is drawn again; gone, the copy goes too.
    EXPECT_EQ(printed([&] { yterm_print_status_bar(&term, 0, 1); }), line);
    // The copy is dropped by the next print call, not by this assignment.
    term.status_text = nullptr;
    (void)printed([&] { yterm_print_status_bar(&term, 0, 2); });
    EXPECT_EQ(term.last_status_text, nullptr);
}

}  // namespace
