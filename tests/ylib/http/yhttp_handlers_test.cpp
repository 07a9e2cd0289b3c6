#include "ylib/http/yhttp_handlers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/ylib/http/yhttp_test_support.h"
#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"
#include "ylib/http/yhttp_server.h"

namespace {

using namespace yhttp_test;

// The file handler, then the toolkit's 404 answer.
int file_chain(yhttp_request_t *request) {
    // The order matters: the file handler returns 0 only with nothing sent and the socket still
    // open, so the 404 handler can still answer. A result of 1 stops the chain, because the
    // request is closed by then.
    return yhttp_file_request_handler(request) || yhttp_error_404_handler(request);
}

// The stream is a temporary, so the content is flushed and the file closed before the function
// returns. An existing file is replaced.
void write_file(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Each run of 26 letters is shifted by one against the run before: byte 0 is 'a', byte 1 is 'h',
// byte 26 is 'b'. The text repeats only after 676 bytes, which does not divide 1024, so a chunk
// sent twice, skipped or swapped changes the result: byte 1024 is 'f', not 'a'.
std::string pattern(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; i++) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return text;
}

// Returns header and body as one text (-i), or an empty string when curl cannot connect, since -s
// silences it and its exit status is dropped. --path-as-is sends "/../" and "/./" unchanged; curl
// would otherwise resolve them before the server saw them. The path lands inside single quotes in
// a shell command, so it must not contain one.
std::string curl(int port, const std::string &path) {
    std::string command = "curl -s -i --max-time 10 --path-as-is 'http://127.0.0.1:" + std::to_string(port) + path +
                          "'";
    FILE *pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A served directory "www" inside a scratch directory that also holds a
// secret file outside it; the process works in "www" while a test runs.
class yhttp_files : public testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        char scratch_template[] = "/tmp/yhttp_files_XXXXXX";
        scratch = mkdtemp(scratch_template);
        www = scratch + "/www";
        write_file(scratch + "/secret.txt", "secret");
        // Below www; with the dot-names, and the names their dots would be
        // stripped to.
        for (const char *folder : {"", "/sub", "/.git", "/git"}) mkdir((www + folder).c_str(), 0755);
        // clang-format off
        const std::pair<const char *, std::string> files[] = {
            {"/index.html", "<p>hi</p>"},
            {"/style.css", "p{}"},
            {"/README", "read me"},
            {"/notes.txt", "notes"},
            {"/sub/deep.c", "int x;"},
            {"/data.bin", pattern(2500)},
            {"/.git/config", "git secret"},
            {"/git/config", "not the dot-directory"},
            {"/.env", "env secret"},
            {"/env", "not the dot-file"},
            {"/sub/.env", "env secret"},
        };
        // clang-format on
        for (const auto &[name, content] : files) write_file(www + name, content);
        // Modes set outright, whatever the umask: what other users may read.
        for (const char *folder : {"", "/sub", "/.git", "/git"}) chmod((www + folder).c_str(), 0755);
        for (const auto &file : files) chmod((www + file.first).c_str(), 0644);
        struct private_case {
            const char *folder;  // made first with its mode, when not null
            mode_t folder_mode;
            const char *file;
            mode_t file_mode;
        };
        const private_case modes[] = {
            {nullptr, 0, "/private.txt", 0600},  // the owner's only
            {nullptr, 0, "/group.txt", 0640},    // the group's too, not the world's
            {nullptr, 0, "/world.txt", 0604},    // anyone's
            {"/closed", 0700, "/closed/inside.txt", 0644},
            {"/closed_to_others", 0750, "/closed_to_others/inside.txt", 0644},
            {"/passable", 0711, "/passable/inside.txt", 0644},  // listing is not needed
            {"/passable/closed", 0700, "/passable/closed/deep.txt", 0644},
        };
        for (const auto &m : modes) {
            if (m.folder != nullptr) {
                mkdir((www + m.folder).c_str(), 0700);
                chmod((www + m.folder).c_str(), m.folder_mode);
            }
            write_file(www + m.file, "mode");
            chmod((www + m.file).c_str(), m.file_mode);
        }
        symlink("../secret.txt", (www + "/escape.txt").c_str());
        symlink("/etc/passwd", (www + "/passwd").c_str());
        symlink("..", (www + "/up").c_str());
        symlink("notes.txt", (www + "/inside.txt").c_str());
        mkfifo((www + "/fifo").c_str(), 0644);
        mknod((www + "/fifo2").c_str(), S_IFIFO | 0644, 0);
        getcwd(saved_cwd, sizeof saved_cwd);
        ASSERT_EQ(chdir(www.c_str()), 0);
        saved_openat2 = _yhttp_file_openat2;
        _yhttp_file_openat2 = GetParam();
        saved_info = yhttp_opt_info;
        yhttp_opt_info = 0;
    }
    void TearDown() override {
        _yhttp_file_openat2 = saved_openat2;
        yhttp_opt_info = saved_info;
        ASSERT_EQ(chdir(saved_cwd), 0);
        std::string command = "rm -rf '" + scratch + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string scratch, www;
    char saved_cwd[4096] = {};
    int saved_openat2 = 1, saved_info = 1;
};

// Refused and missing names get this same answer, so a client cannot tell a hidden file from an
// absent one.
constexpr const char *not_found = "HTTP/1.1 404 Document not found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

TEST_P(yhttp_files, curl_gets_files_below_the_working_directory_and_404_otherwise) {
    test_server server(file_chain);
    struct file_case {
        const char *path;
        std::string want;
    };
    // clang-format off
    const std::vector<file_case> cases = {
        {"/index.html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length:9\r\n\r\n<p>hi</p>"},
        {"/style.css", "HTTP/1.1 200 OK\r\nContent-Length:3\r\n\r\np{}"},
        {"/README", "HTTP/1.1 200 OK\r\nContent-Length:7\r\n\r\nread me"},
        {"/../notes.txt", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nnotes"},
        {"/./notes.txt", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nnotes"},
        {"/sub/deep.c", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length:6\r\n\r\nint x;"},
        {"/data.bin", "HTTP/1.1 200 OK\r\nContent-Length:2500\r\n\r\n" + pattern(2500)},
        {"/a/../b", not_found},
        {"/sub/../notes.txt", not_found},
        {"/", not_found},
        {"/missing", not_found},
        {"/sub", not_found},          // a directory
        {"/fifo", not_found},         // never blocks
        {"/escape.txt", not_found},   // a link out of the tree
        {"/passwd", not_found},       // an absolute link
        {"/up/secret.txt", not_found},
        {"//etc/passwd", not_found},  // leading slashes are skipped
        {"/sub/.env", not_found},     // dot-names are never served
        {"/.env", not_found},
        {"/.git/config", not_found},
        {"/..env", not_found},
        {"/sub/./deep.c", not_found},
        {"/env", "HTTP/1.1 200 OK\r\nContent-Length:16\r\n\r\nnot the dot-file"},
        {"/.././notes.txt", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nnotes"},
        // Only what other users could read: the world-read bit on the file,
        // the world-execute bit on every folder on its way.
        {"/private.txt", not_found},
        {"/group.txt", not_found},
        {"/world.txt", "HTTP/1.1 200 OK\r\nContent-Length:4\r\n\r\nmode"},
        {"/closed/inside.txt", not_found},
        {"/closed_to_others/inside.txt", not_found},
        {"/passable/inside.txt", "HTTP/1.1 200 OK\r\nContent-Length:4\r\n\r\nmode"},
        {"/passable//inside.txt", "HTTP/1.1 200 OK\r\nContent-Length:4\r\n\r\nmode"},
        {"/passable/closed/deep.txt", not_found},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(curl(server.port, c.path), c.want);
    }
    // HEAD: the header of the file's answer only.
    EXPECT_EQ(answer_to(server.port, "HEAD /data.bin HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length:2500\r\n\r\n");
    // A link that stays inside is followed by openat2 and refused by the walk.
    std::string inside = curl(server.port, "/inside.txt");
    if (GetParam()) {
        EXPECT_EQ(inside, "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nnotes");
    } else {
        EXPECT_EQ(inside, not_found);
    }
    // Switched off (while no server runs), the file handler serves what the
    // process itself can read.
    server.stop();
    yhttp_opt_files_for_all_only = 0;
    {
        test_server own(file_chain);
        EXPECT_EQ(curl(own.port, "/private.txt"), "HTTP/1.1 200 OK\r\nContent-Length:4\r\n\r\nmode");
        EXPECT_EQ(curl(own.port, "/closed/inside.txt"), "HTTP/1.1 200 OK\r\nContent-Length:4\r\n\r\nmode");
    }
    yhttp_opt_files_for_all_only = 1;
}

// Calls yhttp_file_response directly, without the handler that strips the start of a path, so the
// function itself has to refuse these names. Declining means three things together: result 0,
// request still open, and not one byte sent. Only then can the caller send another answer on the
// same socket.
TEST_P(yhttp_files, file_response_is_confined_for_every_caller) {
    ytest::heap_guard objects;
    const char *declined[] = {"",      "../secret.txt", "/etc/passwd", "sub/../../secret.txt", "escape.txt", "sub",
                              "fifo2", ".env",          "sub/.env",    ".git/config"};
    for (const char *path : declined) {
        SCOPED_TRACE(path);
        int client, server_end;
        tcp_pair(&client, &server_end);
        yhttp_request_t request{};
        request.socket = server_end;
        EXPECT_EQ(yhttp_file_response(&request, path), 0);
        EXPECT_EQ(request.closed, 0);
        // Catches a header sent before the name was found to be unusable; a later 404 would then
        // follow a 200.
        EXPECT_EQ(drain_nonblocking(client), "");
        close(client);
        // A declined request leaves its socket with the caller, so the test closes both ends.
        close(server_end);
    }
    objects.check();
}

// A packet socket keeps every send apart: the header, then the file in
// chunks of 1024 bytes with the remainder last.
TEST_P(yhttp_files, a_file_goes_out_as_the_header_and_1024_byte_chunks) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    yhttp_request_t request{};
    request.socket = fds[0];
    EXPECT_EQ(yhttp_file_response(&request, "data.bin"), 1);
    EXPECT_EQ(request.closed, 1);  // fds[0] was closed by the response
    std::vector<std::string> packets;
    char buffer[4096];
    ssize_t n;
    // The response has finished, so all packets are queued and no waiting is needed. The closed
    // far end makes recv return 0 after the last one. The buffer exceeds 1024 bytes because a
    // packet that does not fit would lose its tail.
    while ((n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        packets.emplace_back(buffer, static_cast<size_t>(n));
    close(fds[1]);
    const std::string content = pattern(2500);
    // 2500 bytes make 1024 + 1024 + 452, so three packets follow the header.
    const std::vector<std::string> want = {"HTTP/1.1 200 OK\r\nContent-Length:2500\r\n\r\n", content.substr(0, 1024),
                                           content.substr(1024, 1024), content.substr(2048)};
    EXPECT_EQ(packets, want);
}

INSTANTIATE_TEST_SUITE_P(opens, yhttp_files, testing::Values(1, 0), [](const testing::TestParamInfo<int> &param_info) {
    return param_info.param ? std::string("openat2") : std::string("walk");
});

// Starts a file transfer of a large file to a client that does not read yet,
// lets change() alter the file once the header has arrived, then reads all.
std::string transfer_while_changing(const std::string &path, const std::function<void()> &change) {
    test_server server(file_chain);
    // The small receive window stalls the server early in the body. With ordinary buffers much
    // more of the file could be on its way before change() runs.
    int fd = connect_small_window(server.port, 4096);
    EXPECT_GE(fd, 0);
    send_all(fd, "GET /" + path + " HTTP/1.1\r\n\r\n");
    // poll only waits for the first bytes and leaves them in the socket, so the later read still
    // gets the whole answer.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 5000), 1);  // the header is out: the size is measured
    change();
    std::string out = read_until_close(fd, 5000);
    close(fd);
    return out;
}

// Holds one 8 MiB file that a test changes while it is being sent. The file is addressed by its
// bare name, so the tests depend on the working directory set here.
class yhttp_changing_file : public testing::Test {
  protected:
    void SetUp() override {
        char scratch_template[] = "/tmp/yhttp_change_XXXXXX";
        dir = mkdtemp(scratch_template);
        getcwd(saved_cwd, sizeof saved_cwd);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        content = pattern(8 << 20);
        write_file("big.bin", content);
        // Mutes the error level, as a transfer that is cut short on purpose is expected here.
        yhttp_opt_error = 0;
    }
    void TearDown() override {
        yhttp_opt_error = 1;
        ASSERT_EQ(chdir(saved_cwd), 0);
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string dir, content;
    char saved_cwd[4096] = {};
};

// Must agree with the size written in SetUp: 8 << 20 is 8388608.
const std::string big_header = "HTTP/1.1 200 OK\r\nContent-Length:8388608\r\n\r\n";

// The body may well be longer than the 1000 bytes left in the file, since chunks read before the
// truncation have already gone out. What counts is that it is shorter than announced and a true
// beginning of the old content, with no filler added to reach the length.
TEST_F(yhttp_changing_file, a_shrinking_file_ends_the_body_early_with_bytes_read) {
    std::string out = transfer_while_changing("big.bin", [] { truncate("big.bin", 1000); });
    // rfind with position 0 tests for a prefix. It has to be an ASSERT, because substr below
    // throws when the answer is shorter than the header.
    ASSERT_EQ(out.rfind(big_header, 0), 0u);
    std::string body = out.substr(big_header.size());
    EXPECT_LT(body.size(), content.size());
    EXPECT_EQ(body, content.substr(0, body.size()));
}

// The pattern holds only the letters a to z, so a single appended '#' in the body would break the
// comparison.
TEST_F(yhttp_changing_file, a_growing_file_is_cut_at_the_announced_length) {
    std::string out = transfer_while_changing("big.bin", [] {
        std::ofstream("big.bin", std::ios::binary | std::ios::app) << std::string(1 << 20, '#');
    });
    ASSERT_EQ(out.rfind(big_header, 0), 0u);
    EXPECT_EQ(out.substr(big_header.size()), content);
}

TEST(yhttp_handlers, fixed_answers) {
    int saved = yhttp_opt_info;
    yhttp_opt_info = 0;
    struct answer_case {
        yhttp_handler handler;
        const char *path;
        // Both the return value and the expected closed flag: 1 when the handler answered, 0 when
        // it declined and must have sent nothing.
        int result;
        std::string want;
    };
    // The root handler wants exactly "/", so a query makes it decline. "/count" is shorter than
    // the counter's prefix. For the file handler "/" and "/./" leave no name once the start is
    // skipped.
    const answer_case cases[] = {
        {yhttp_root_request_handler, "/", 1, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nOk!"},
        {yhttp_root_request_handler, "/?x", 0, ""},
        {yhttp_error_404_handler, "/x", 1, not_found},
        {yhttp_counter_request_handler, "/count", 0, ""},
        {yhttp_file_request_handler, "/", 0, ""},
        {yhttp_file_request_handler, "/./", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        int client, server_end;
        tcp_pair(&client, &server_end);
        yhttp_request_t request{};
        request.socket = server_end;
        // The path is a literal and the request lives on the stack, so the handlers may neither
        // write to the path nor free it.
        request.path = const_cast<char *>(c.path);
        EXPECT_EQ(c.handler(&request), c.result);
        EXPECT_EQ(request.closed, c.result);  // every built-in closes when it answers
        // After a decline nobody else closes this end, and the read below would wait out its full
        // second instead of seeing end of file.
        if (!request.closed) close(server_end);
        EXPECT_EQ(read_until_close(client, 1000), c.want);
        close(client);
    }
    yhttp_opt_info = saved;
}

TEST(yhttp_handlers, number_char_count) {
    struct count_case {
        uint32_t value;
        int digits;
    };
    // The values sit on both sides of a power of ten, where an error by one would show. Zero still
    // takes one digit, and 4294967295 is the largest uint32_t.
    constexpr count_case cases[] = {{0, 1}, {9, 1}, {10, 2}, {99, 2}, {100, 3}, {100000001, 9}, {4294967295u, 10}};
    for (const auto &c : cases) EXPECT_EQ(yhttp_calculate_number_char_count(c.value), c.digits) << c.value;
}

// The default handler on a parsed request: which member answers, the log
// lines it writes, and its result (always 0: every member closed already).
TEST(yhttp_handlers, default_handler_answers_logs_and_returns_0) {
    char scratch_template[] = "/tmp/yhttp_default_XXXXXX";
    std::string dir = mkdtemp(scratch_template);
    write_file(dir + "/hello.html", "hello");
    char saved_cwd[4096] = {};
    ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const int saved_debug = yhttp_opt_debug, saved_logging = yhttp_opt_request_logging;
    const int saved_info = yhttp_opt_info, saved_warn = yhttp_opt_warn;
    yhttp_opt_info = yhttp_opt_warn = 1;
    const int saved_counter = counter;  // later tests expect a fresh counter
    // The handler counts up first and then answers, so it reports one more than the present value.
    // The expected Content-Length of 9 holds while the counter has nine digits.
    const std::string next_count = std::to_string(counter + 1);
    struct default_case {
        const char *path;
        // Either switch brings the request line into the log, but only debug adds the header
        // lines. With both 0 just the answering handler's own line appears.
        int debug, request_logging;
        std::string answer;
        std::vector<std::string> lines;  // in order; each ends with the reset
        std::vector<std::string> absent;
    };
    // clang-format off
    const std::vector<default_case> cases = {
        {"/counterx", 0, 0,
         "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n" + next_count,
         {"\033[32m", " INFO  Counter handler found for: /counterx\n\033[0m"}, {"GET /counterx"}},
        {"/", 0, 1, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nOk!",
         {" INFO  GET / HTTP/1.1\n\033[0m", " INFO  Root handler found for: /\n\033[0m"},
         {"DEBUG"}},
        {"/./hello.html", 1, 0,
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length:5\r\n\r\nhello",
         {" INFO  GET /./hello.html HTTP/1.1\n\033[0m", "\033[33m",
          " DEBUG Header: <Host> \"a\"\n\033[0m", " INFO  File /./hello.html sent\n\033[0m"},
         {}},
        {"/a/../hello.html", 0, 0, not_found,
         {"\033[34m", " WARN  Error 404 for: /a/../hello.html\n\033[0m"}, {"INFO"}},
        {"/missing", 0, 0, not_found, {" WARN  Error 404 for: /missing\n\033[0m"}, {}},
        // Control bytes from the peer are shown as escapes, in every line.
        {"/\x1b]0;owned\x07\x1b[2J", 1, 0, not_found,
         {" INFO  GET /\\x1b]0;owned\\x07\\x1b[2J HTTP/1.1\n\033[0m",
          " WARN  Error 404 for: /\\x1b]0;owned\\x07\\x1b[2J\n\033[0m"},
         {"\x07", "\x1b[2J", "\x1b]"}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        int client, server_end;
        tcp_pair(&client, &server_end);
        // The request comes from the real parser and not from a struct filled by hand, so its
        // texts are allocated and yhttp_free_request can release them.
        send_all(client, std::string("GET ") + c.path + " HTTP/1.1\r\nHost: a\r\n\r\n");
        yhttp_request_t *request = yhttp_parse_request(server_end);
        ASSERT_EQ(request->closed, 0);
        yhttp_opt_debug = c.debug;
        yhttp_opt_request_logging = c.request_logging;
        testing::internal::CaptureStdout();
        EXPECT_EQ(yhttp_default_request_handler(request), 0);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        yhttp_opt_debug = saved_debug;
        yhttp_opt_request_logging = saved_logging;
        EXPECT_EQ(request->closed, 1);
        EXPECT_EQ(read_until_close(client, 1000), c.answer);
        // The search resumes behind each line found, which enforces the order. A missing line
        // leaves the position alone, so the lines after it are still checked.
        size_t at = 0;
        for (const auto &line : c.lines) {
            size_t found = out.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << " in " << out;
            if (found != std::string::npos) at = found + line.size();
        }
        for (const auto &text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << out;
        // The handler already closed the socket, so only the memory is left to release.
        yhttp_free_request(request);
        close(client);
    }
    yhttp_opt_info = saved_info;
    yhttp_opt_warn = saved_warn;
    counter = saved_counter;
    ASSERT_EQ(chdir(saved_cwd), 0);
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

// The strings are taken by value, which gives writable argument texts that live until yhttp_main
// returns. As for a real main, a null pointer ends argv and is not counted. Accepted options lead
// to serving, so a caller in the test process itself must pass something that is refused.
int main_of(std::vector<std::string> args) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return yhttp_main(static_cast<int>(args.size()), argv.data());
}

TEST(yhttp_main, options_act_in_order_and_bad_ones_print_the_usage) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(main_of({"yhttp", "-x"}), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Usage: yhttp [-p port] [-h host] [-b]\n"),
              std::string::npos);
    testing::internal::CaptureStdout();
    // Each level option sets all the levels anew, so the last one wins: -e after -i leaves only
    // errors on. The closing -x makes yhttp_main return instead of serving.
    EXPECT_EQ(main_of({"yhttp", "-i", "-e", "-x"}), 1);
    // The text is not needed, but the capture must end here: only one may be open at a time.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(yhttp_opt_error, 1);
    EXPECT_EQ(yhttp_opt_warn, 0);
    EXPECT_EQ(yhttp_opt_info, 0);
    testing::internal::CaptureStdout();
    // Options in front of the bad one keep their effect although the run ends with the usage,
    // which is how the settings can be read here.
    EXPECT_EQ(main_of({"yhttp", "-e", "-w", "-p", "1234", "-h", "127.0.0.2", "-x"}), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(yhttp_opt_warn, 1);
    EXPECT_EQ(yhttp_opt_info, 0);
    EXPECT_EQ(yhttp_opt_port, 1234);
    EXPECT_STREQ(yhttp_opt_host, "127.0.0.2");
    // A host that would not fit its 1024-byte setting is refused, unchanged.
    testing::internal::CaptureStdout();
    // 1024 characters need 1025 bytes with the closing zero. The host from the run before must
    // survive.
    EXPECT_EQ(main_of({"yhttp", "-h", std::string(1024, '1'), "-p", "1"}), 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Usage: "), std::string::npos);
    EXPECT_STREQ(yhttp_opt_host, "127.0.0.2");
    // The settings outlive main_of, and later tests in this process read them.
    yhttp_opt_info = yhttp_opt_warn = yhttp_opt_error = 1;
    yhttp_opt_port = 8080;
    strcpy(yhttp_opt_host, "0.0.0.0");
}

// A port that is no number from 1 to 65535 is a usage error, not a port
// wrapped to 16 bits. Each run is a child with an alarm, so one that starts
// serving ends too.
TEST(yhttp_main, ports_outside_1_to_65535_print_the_usage) {
    // Cut to 16 bits, 65536 would become 0, 70000 would become 4464 and -1 would become 65535.
    // "80x" starts with a valid number, so the whole text has to be checked.
    for (const char *port : {"0", "65536", "70000", "-1", "abc", "80x", ""}) {
        SCOPED_TRACE(port);
        child_result r = run_in_child([port] {
            // A child that starts serving is killed by the signal, so it does not count as exited
            // and the first assertion reports it.
            alarm(3);
            _exit(main_of({"yhttp", "-h", "127.0.0.1", "-p", port}));
        });
        ASSERT_TRUE(WIFEXITED(r.status)) << "it served";
        EXPECT_EQ(WEXITSTATUS(r.status), 1);
        EXPECT_EQ(r.out, "Usage: yhttp [-p port] [-h host] [-b]\n");
    }
}

// What yhttp_main prints before it serves, in a child whose port is taken:
// the option lines, the start line, then the bind failure and status 1.
TEST(yhttp_main, prints_the_option_lines_and_the_start_line) {
    // Port 0 lets the system choose a free port. The listener stays open until the child has
    // ended, so the child's bind is sure to fail.
    int taken = yhttp_listen("127.0.0.1", 0, 4);
    int port = yhttp_bound_port(taken);
    child_result r = run_in_child([port] {
        main_of({"yhttp", "-d", "-r", "-b", "-h", "127.0.0.1", "-p", std::to_string(port)});
        // Reached only if yhttp_main returns. The expected status is 1, so the bind failure has to
        // end the process from within.
        _exit(3);
    });
    int status = r.status;
    const std::string &text = r.out;
    close(taken);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string lines[] = {"Debug enabled\n", "Request logging enabled\n",
                                 "Logging is buffered. Output may be incomplete.\n",
                                 "Starting server on: 127.0.0.1:" + std::to_string(port) + "\n", "Binding error\n"};
    size_t at = 0;
    for (const auto &line : lines) {
        size_t found = text.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in " << text;
        if (found != std::string::npos) at = found + line.size();
    }
}

// yhttp_main serving for real in a child process, driven by curl.
TEST(yhttp_main, serves_counter_root_files_and_404_one_request_per_connection) {
    char scratch_template[] = "/tmp/yhttp_main_XXXXXX";
    std::string dir = mkdtemp(scratch_template);
    write_file(dir + "/hello.html", "hello");
    int port = free_port();
    // The child changes its own directory and output, and the test process keeps both. Status 2
    // means the directory could not be entered, 3 that yhttp_main returned.
    child server = start_child([&dir, port](int, int) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        if (chdir(dir.c_str()) != 0) return 2;
        main_of({"yhttp", "-r", "-h", "127.0.0.1", "-p", std::to_string(port)});
        return 3;
    });
    // Wait until it listens.
    std::string first;
    // Tries up to 200 times with 10 ms between failures. A refused connection never reaches the
    // handler, so the first answer that arrives also carries the first count.
    for (int i = 0; i < 200 && first.empty(); i++) {
        first = curl(port, "/counter");
        if (first.empty()) usleep(10000);
    }
    EXPECT_EQ(first, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n100000001");
    // The counter handler matches by prefix, and its count carries on from one connection to the
    // next.
    EXPECT_EQ(curl(port, "/counterfoo"),
              "HTTP/1.1 200 OK\r\nContent-Length: 9\r\nConnection: close\r\n\r\n100000002");
    EXPECT_EQ(curl(port, "/"), "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nOk!");
    EXPECT_EQ(curl(port, "/hello.html"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length:5\r\n\r\nhello");
    EXPECT_EQ(curl(port, "/nothing"), not_found);
    // Keep-alive asked for: still one request per connection.
    EXPECT_EQ(answer_to(port, "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET / HTTP/1.1\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nOk!");
    // The server works inside the directory, so it is stopped before the directory goes.
    stop_child(server, SIGTERM);
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
}

}  // namespace
