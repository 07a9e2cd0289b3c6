/*
 * Checks how a request head is read, split, looked up, logged and matched by path. The main suite
 * runs each case in both reading modes and expects the same texts, byte count and unread rest, so
 * neither mode may take bytes beyond the empty line. Data goes in at the client end of a
 * connection, yhttp_parse_request reads the other end, and the caller owns the request it returns.
 * yhttp_close releases a request with its socket, while yhttp_free_request leaves the socket alone
 * and suits kept connections and requests the parser has already closed.
 */
#include "ylib/http/yhttp_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/ylib/http/yhttp_test_support.h"
#include "tests/support/heap_guard.h"
#include "ylib/core/ymalloc.h"
#include "ylib/http/yhttp_server.h"

namespace {

using namespace yhttp_test;

// Both ways of reading a head: peeking (1) and one byte per read (0).
class yhttp_parse : public testing::TestWithParam<int> {
  protected:
    // The guard is reset last, so it counts only what the test body allocates. Each test has to
    // release its requests before TearDown checks the count.
    void SetUp() override {
        saved_mode = yhttp_opt_peek_head;
        yhttp_opt_peek_head = GetParam();
        objects.reset();
    }
    void TearDown() override {
        yhttp_opt_peek_head = saved_mode;
        objects.check();
    }

    // Writes data from the client end of a loopback pair and parses it on
    // the server end; *leftover gets what the parser left in the socket.
    yhttp_request_t *parse(const std::string &data, bool close_client, std::string *leftover) {
        int client, server;
        tcp_pair(&client, &server);
        EXPECT_TRUE(send_all(client, data));
        // Only the sending side is shut, so the parser meets end of file after the data while the
        // client can still notice the parser closing its end.
        if (close_client) shutdown(client, SHUT_WR);
        yhttp_request_t *request = yhttp_parse_request(server);
        EXPECT_EQ(request->socket, server);
        if (!request->closed) {
            // Without this, read_until_close would find no end of file after the leftover and
            // would run into its time limit.
            shutdown(client, SHUT_WR);
            *leftover = read_until_close(server, 1000);
        } else {
            // The parser closed its end: the client sees end of file.
            EXPECT_TRUE(peer_closed(client, 1000));
        }
        // Only the client end is closed here. If the request is still open, its socket now belongs
        // to the caller, who ends it with yhttp_close.
        close(client);
        return request;
    }

    int saved_mode = 1;
    ytest::heap_guard objects;
};

using header_list = std::vector<std::pair<std::string, std::string>>;

// Keeps the list's own order, newest header first, so a comparison also covers the order and any
// repeated names.
header_list headers_of(const yhttp_request_t *request) {
    header_list out;
    for (const yhttp_header_t *h = request->headers; h; h = h->next) out.emplace_back(h->name, h->value);
    return out;
}

// A std::string must not be built from a null pointer. The marker also keeps a missing text apart
// from an empty one.
std::string or_null(const char *text) { return text ? text : "(null)"; }

struct parse_case {
    const char *name;
    std::string data;
    const char *method, *path, *version;
    header_list headers;  // in list order: the last header of the request first
    // Becomes 1 only when the last Connection header of the request is exactly "keep-alive";
    // another case of letters gives 0.
    int keep_alive;
    std::string leftover;  // what must still be unread in the socket
};

// A header name ends at a colon or a space, and the value starts two bytes on, normally after ":
// ". So "Host:  x" keeps one space, "Connection:keep-alive" gives "eep-alive", and "Foo bar" gives
// the name "Foo" with the value "ar". A line without a value ends the list, and the headers before
// it stay.
TEST_P(yhttp_parse, heads_are_split_into_request_line_and_headers) {
    // clang-format off
    const std::vector<parse_case> cases = {
        {"keep-alive", "GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\n\r\n", "GET", "/",
         "HTTP/1.1", {{"Connection", "keep-alive"}, {"Host", "a"}}, 1, ""},
        {"keep-alive in another case", "GET / HTTP/1.1\r\nConnection: Keep-Alive\r\n\r\n", "GET",
         "/", "HTTP/1.1", {{"Connection", "Keep-Alive"}}, 0, ""},
        {"no space after the colon", "GET / HTTP/1.1\r\nConnection:keep-alive\r\n\r\n", "GET", "/",
         "HTTP/1.1", {{"Connection", "eep-alive"}}, 0, ""},
        {"two Connection headers: the later decides (keep)",
         "GET / HTTP/1.1\r\nConnection: close\r\nConnection: keep-alive\r\n\r\n", "GET", "/",
         "HTTP/1.1", {{"Connection", "keep-alive"}, {"Connection", "close"}}, 1, ""},
        {"two Connection headers: the later decides (close)",
         "GET / HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", "GET", "/",
         "HTTP/1.1", {{"Connection", "close"}, {"Connection", "keep-alive"}}, 0, ""},
        {"no header lines", "GET / HTTP/1.0\r\n\r\n", "GET", "/", "HTTP/1.0", {}, 0, ""},
        {"extra words", "GET /x HTTP/1.1 more words\r\n\r\n", "GET", "/x", "HTTP/1.1", {}, 0, ""},
        {"runs of spaces", "  GET   /a?b=c  HTTP/1.1\r\n\r\n", "GET", "/a?b=c", "HTTP/1.1", {}, 0,
         ""},
        {"no version", "GET /\r\n\r\n", "GET", "/", nullptr, {}, 0, ""},
        {"no path", "GET\r\n\r\n", "GET", nullptr, nullptr, {}, 0, ""},
        {"only line ends", "\r\n\r\n", nullptr, nullptr, nullptr, {}, 0, ""},
        {"empty value", "GET / HTTP/1.1\r\nX-Empty: \r\n\r\n", "GET", "/", "HTTP/1.1",
         {{"X-Empty", ""}}, 0, ""},
        {"two spaces keep one", "GET / HTTP/1.1\r\nHost:  x\r\n\r\n", "GET", "/", "HTTP/1.1",
         {{"Host", " x"}}, 0, ""},
        {"a bare word ends the list", "GET / HTTP/1.1\r\nA: 1\r\nFoo\r\nB: 2\r\n\r\n", "GET", "/",
         "HTTP/1.1", {{"A", "1"}}, 0, ""},
        {"a name and colon only ends the list", "GET / HTTP/1.1\r\nA: 1\r\nFoo:\r\nB: 2\r\n\r\n",
         "GET", "/", "HTTP/1.1", {{"A", "1"}}, 0, ""},
        {"no colon", "GET / HTTP/1.1\r\nFoo bar\r\n\r\n", "GET", "/", "HTTP/1.1", {{"Foo", "ar"}},
         0, ""},
        {"leading colons and spaces before a name", "GET / HTTP/1.1\r\n: :Name: v\r\n\r\n", "GET",
         "/", "HTTP/1.1", {{"Name", "v"}}, 0, ""},
        {"body stays unread", "POST /p HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "POST", "/p",
         "HTTP/1.1", {{"Content-Length", "5"}}, 0, "hello"},
        {"next pipelined request stays unread",
         "GET /1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", "GET", "/1",
         "HTTP/1.1", {{"Connection", "keep-alive"}}, 1, "GET /2 HTTP/1.1\r\n\r\n"},
        {"bare LF line ends: header text starts two bytes on",
         "GET / HTTP/1.1\nHost: x\r\n\r\n", "GET", "/", "HTTP/1.1", {{"ost", "x"}}, 0, ""},
        {"head after a leading empty line", "\r\nGET / HTTP/1.1\r\nA: b\r\n\r\n", "GET", "/",
         "HTTP/1.1", {{"A", "b"}}, 0, ""},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string leftover;
        // The client stays open, so the parser has to recognise the end of the head by its empty
        // line and not by end of file.
        yhttp_request_t *request = parse(c.data, false, &leftover);
        // A dropped request has no texts, so comparing further would only add noise.
        ASSERT_EQ(request->closed, 0);
        EXPECT_EQ(or_null(request->method), or_null(c.method));
        EXPECT_EQ(or_null(request->path), or_null(c.path));
        EXPECT_EQ(or_null(request->version), or_null(c.version));
        EXPECT_EQ(headers_of(request), c.headers);
        EXPECT_EQ(request->keep_alive, c.keep_alive);
        EXPECT_EQ(leftover, c.leftover);
        // What was sent less what is still unread is what the parser took. The POST case sends 44
        // bytes and leaves the 5 of "hello", so 39 must be reported as received.
        size_t head = c.data.size() - c.leftover.size();
        EXPECT_EQ(request->bytes_received, static_cast<int>(head));
        // raw keeps the head as it arrived, final empty line included, although method, path and
        // headers have been split out of it.
        EXPECT_EQ(std::string(request->raw), c.data.substr(0, head));
        EXPECT_NE(request->request_time, 0u);
        yhttp_close(request);
    }
}

TEST_P(yhttp_parse, dropped_connections_carry_no_texts) {
    struct drop_case {
        const char *name;
        std::string data;
    };
    // The case with the zero byte passes its length, 25, because the string would otherwise end at
    // that byte. The long head adds up as 5 bytes of "GET /", 8087 letters and 4 bytes of line
    // ends, 8096 in all, the smallest size that is refused. The last case never has an empty line,
    // so its size alone must end it.
    const std::vector<drop_case> cases = {
        {"peer closes after half a head", "GET / HTTP/1.1\r\nHost: a\r\n"},
        {"peer closes at once", ""},
        {"zero byte hides the empty line", std::string("GET / HTTP/1.1\r\nA: \0b\r\n\r\n", 25)},
        {"head of 8096 bytes", "GET /" + std::string(8096 - 5 - 4, 'a') + "\r\n\r\n"},
        {"long head that never ends", "GET /" + std::string(20000, 'a')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string leftover;
        yhttp_request_t *request = parse(c.data, true, &leftover);
        // Closed and without texts go together: a caller that sees closed set must not expect a
        // method, path or headers.
        EXPECT_EQ(request->closed, 1);
        EXPECT_EQ(request->raw, nullptr);
        EXPECT_EQ(request->method, nullptr);
        EXPECT_EQ(request->headers, nullptr);
        yhttp_close(request);  // must not close the descriptor again
    }
}

// The other side of the limit in the test before: 8095 bytes is the largest head accepted. The
// text behind it shows that a head of full size still takes nothing that follows.
TEST_P(yhttp_parse, head_of_8095_bytes_still_fits) {
    std::string data = "GET /" + std::string(8095 - 5 - 4, 'a') + "\r\n\r\n";
    ASSERT_EQ(data.size(), 8095u);
    std::string leftover;
    yhttp_request_t *request = parse(data + "rest", false, &leftover);
    ASSERT_EQ(request->closed, 0);
    EXPECT_EQ(request->bytes_received, 8095);
    // Taking off "GET " and the four bytes of line ends leaves 8087: the slash and 8086 letters.
    EXPECT_EQ(strlen(request->path), 8095u - 4 - 4);
    EXPECT_EQ(leftover, "rest");
    yhttp_close(request);
}

TEST_P(yhttp_parse, keep_alive_heads_follow_each_other_on_one_connection) {
    int client, server;
    tcp_pair(&client, &server);
    std::string data;
    for (int i = 0; i < 5; i++) data += "GET /" + std::to_string(i) + " HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    // All five heads lie in the socket before the first parse, so a parser that read too far would
    // damage the next request.
    send_all(client, data);
    for (int i = 0; i < 5; i++) {
        yhttp_request_t *request = yhttp_parse_request(server);
        ASSERT_EQ(request->closed, 0);
        EXPECT_EQ(std::string(request->path), "/" + std::to_string(i));
        EXPECT_EQ(request->keep_alive, 1);
        // Releases the request but leaves the connection open for the next round; yhttp_close
        // would end it here.
        yhttp_free_request(request);
    }
    close(client);
    // With the data used up and the client gone, a further parse reports a closed request instead
    // of waiting.
    yhttp_request_t *last = yhttp_parse_request(server);
    EXPECT_EQ(last->closed, 1);
    yhttp_free_request(last);
}

// The client sends half a request line and stays connected, so nothing but the timeout can end the
// parse.
TEST_P(yhttp_parse, a_silent_peer_ends_after_the_receive_timeout) {
    int saved = yhttp_opt_receive_timeout_ms;
    yhttp_opt_receive_timeout_ms = 200;
    int client, server;
    tcp_pair(&client, &server);
    // 200000 microseconds, the same 200 ms as the setting above, placed on the socket itself.
    timeval tv{0, 200000};
    setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    send_all(client, "GET / HT");
    yhttp_request_t *request = yhttp_parse_request(server);
    EXPECT_EQ(request->closed, 1);
    EXPECT_TRUE(peer_closed(client, 1000));
    yhttp_free_request(request);
    close(client);
    yhttp_opt_receive_timeout_ms = saved;
}

// The bound holds on descriptors without a receive timeout of their own: a
// socketpair and a pipe that hold half a head and stay open. A writer that
// closes after 3 s ends a parser that ignores the bound, so the test ends
// either way.
TEST_P(yhttp_parse, a_partial_head_ends_within_the_bound_without_a_receive_timeout) {
    int saved = yhttp_opt_receive_timeout_ms;
    yhttp_opt_receive_timeout_ms = 200;
    for (bool use_pipe : {false, true}) {
        SCOPED_TRACE(use_pipe ? "pipe" : "socketpair");
        int fds[2];
        if (use_pipe) {
            ASSERT_EQ(pipe(fds), 0);
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        }
        ASSERT_EQ(write(fds[1], "GET / HTTP/1.1\r\nHost: a", 24), 24);
        std::thread closer([&] {
            pollfd p{fds[1], 0, 0};
            (void)poll(&p, 1, 3000);  // returns early only when fds[0] closes (socketpair)
            // On a pipe this call fails without effect, and the close after it ends the stream.
            shutdown(fds[1], SHUT_WR);
            close(fds[1]);
        });
        auto start = std::chrono::steady_clock::now();
        yhttp_request_t *request = yhttp_parse_request(fds[0]);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(request->closed, 1);
        // The limit lies between the 200 ms bound and the 3 s after which the writer closes, so it
        // tells which of the two ended the parser.
        EXPECT_LT(took, std::chrono::milliseconds(1500));
        yhttp_free_request(request);
        // The thread uses fds by reference, so it has to finish before the array goes out of
        // scope.
        closer.join();
    }
    yhttp_opt_receive_timeout_ms = saved;
}

INSTANTIATE_TEST_SUITE_P(modes, yhttp_parse, testing::Values(1, 0), [](const testing::TestParamInfo<int> &param_info) {
    return param_info.param ? std::string("peek") : std::string("bytewise");
});

// A pipe cannot be peeked at, so the head has to be taken in single bytes whatever the mode
// setting says. A block read would swallow part of the body, which could not be put back.
TEST(yhttp_parse_pipe, a_pipe_is_read_byte_by_byte) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string data = "GET /p HTTP/1.1\r\nA: b\r\n\r\nBODY";
    ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // With the writer gone, a parser that misses the empty line meets end of file and does not
    // hang.
    close(fds[1]);
    yhttp_request_t *request = yhttp_parse_request(fds[0]);
    ASSERT_EQ(request->closed, 0);
    EXPECT_STREQ(request->path, "/p");
    char rest[16] = {};
    EXPECT_EQ(read(fds[0], rest, sizeof rest), 4);
    EXPECT_STREQ(rest, "BODY");
    yhttp_close(request);
}

// Builds a request from header lines alone, without a connection. Its two texts are separate
// allocations released with the request. The socket stays 0, which is a real descriptor, so
// callers use yhttp_free_request and not yhttp_close.
yhttp_request_t *with_headers(const char *text) {
    auto *request = static_cast<yhttp_request_t *>(ycalloc(1, sizeof(yhttp_request_t)));
    request->headers_text = ystrdup(text);
    request->raw = ystrdup(text);
    yhttp_parse_headers(request);
    return request;
}

// The newest header stands first in the list, so for a repeated name the last one sent is found.
// An empty value reads as null, just like a missing header.
TEST(yhttp_header, lookups_take_the_first_name_match) {
    ytest::heap_guard objects;
    yhttp_request_t *request =
        with_headers("Len: 12\r\nNum:  -7x\r\nX-Empty: value\r\nX-Empty: \r\nWord: abc\r\n\r\n");
    EXPECT_EQ(yhttp_header_get_string(request, "Len"), std::string("12"));
    EXPECT_EQ(yhttp_header_get_string(request, "len"), nullptr);      // case-sensitive
    EXPECT_EQ(yhttp_header_get_string(request, "X-Empty"), nullptr);  // the newer one is empty
    EXPECT_EQ(yhttp_header_get_string(request, "Missing"), nullptr);
    EXPECT_EQ(yhttp_header_get_long(request, "Len"), 12);
    // The value is " -7x": the space in front is skipped and the number ends at the x.
    EXPECT_EQ(yhttp_header_get_long(request, "Num"), -7);
    // Text that is no number gives 0, while -1 stands for a missing header. A header whose value
    // is "-1" therefore looks the same as none.
    EXPECT_EQ(yhttp_header_get_long(request, "Word"), 0);
    EXPECT_EQ(yhttp_header_get_long(request, "Missing"), -1);
    // Frees only the header list. The request stays usable, and lookups behave as if no header had
    // been sent.
    yhttp_yhttp_free_headers(request);
    EXPECT_EQ(request->headers, nullptr);
    EXPECT_EQ(yhttp_header_get_long(request, "Len"), -1);
    yhttp_free_request(request);
    objects.check();
}

// The three kept fields are set to values other than zero, and so are some that must be cleared,
// so a field treated the wrong way shows up in either direction.
TEST(yhttp_header, init_keeps_socket_keep_alive_and_context) {
    yhttp_request_t request{};
    int marker = 0;
    request.socket = 42;
    request.keep_alive = 1;
    request.context = &marker;
    request.closed = 1;
    request.bytes_received = 9;
    request.request_time = 5;
    http_request_init(&request);
    EXPECT_EQ(request.socket, 42);
    EXPECT_EQ(request.keep_alive, 1);
    EXPECT_EQ(request.context, &marker);
    EXPECT_EQ(request.closed, 0);
    EXPECT_EQ(request.bytes_received, 0);
    EXPECT_EQ(request.request_time, 0u);
    EXPECT_EQ(request.raw, nullptr);
    yhttp_close(nullptr);  // nothing
}

TEST(yhttp_header, print_lines_go_through_the_levels) {
    yhttp_request_t *request = with_headers("Host: a\r\n\r\n");
    // yhttp_free_request releases these texts, so they have to be allocated copies and not
    // literals.
    request->method = ystrdup("GET");
    request->path = ystrdup("/x");
    request->version = ystrdup("HTTP/1.1");
    int saved_debug = yhttp_opt_debug;
    yhttp_opt_debug = 1;
    testing::internal::CaptureStdout();
    yhttp_print_request(request);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" INFO  GET /x HTTP/1.1\n\033[0m"), std::string::npos) << out;
    EXPECT_NE(out.find(" DEBUG Header: <Host> \"a\"\n\033[0m"), std::string::npos) << out;
    // Printing the same request again shows that the debug switch alone decides about the header
    // lines.
    yhttp_opt_debug = 0;
    testing::internal::CaptureStdout();
    yhttp_print_request(request);
    fflush(stdout);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("DEBUG"), std::string::npos) << out;
    yhttp_opt_debug = saved_debug;
    yhttp_free_request(request);
}

// Texts from the peer reach the log with control bytes as escapes: a path or
// header that retitles or clears a terminal shows up as harmless text.
TEST(yhttp_print, peer_texts_are_logged_with_control_bytes_escaped) {
    // Bytes below 0x20 and the byte 0x7f are written as \x and two hex digits, so a tab becomes
    // \x09. Everything else passes unchanged, including the two bytes of an accented letter, the
    // percent sign and the backslash itself.
    struct log_case {
        std::string head, want;
    };
    // clang-format off
    const log_case cases[] = {
        {"GET /\x1b]0;owned\x07 HTTP/1.1\r\n\r\n", " INFO  GET /\\x1b]0;owned\\x07 HTTP/1.1\n\033[0m"},
        {"GET /\x1b[2J\x1b[H HTTP/1.1\r\n\r\n", " INFO  GET /\\x1b[2J\\x1b[H HTTP/1.1\n\033[0m"},
        {"G\x7f\x01T /tab\there HTTP/1.1\x1b\r\n\r\n",
         " INFO  G\\x7f\\x01T /tab\\x09here HTTP/1.1\\x1b\n\033[0m"},
        {"GET /caf\xc3\xa9/~%41\\ HTTP/1.1\r\n\r\n", " INFO  GET /caf\xc3\xa9/~%41\\ HTTP/1.1\n\033[0m"},
        {"GET / HTTP/1.1\r\nX-Evil: \x1b[31mred\x1b[0m\r\nX\x1b: \x07\r\n\r\n",
         " DEBUG Header: <X\\x1b> \"\\x07\"\n\033[0m"},
        {"GET / HTTP/1.1\r\nX-Evil: \x1b[31mred\x1b[0m\r\n\r\n",
         " DEBUG Header: <X-Evil> \"\\x1b[31mred\\x1b[0m\"\n\033[0m"},
    };
    // clang-format on
    int saved_info = yhttp_opt_info, saved_debug = yhttp_opt_debug;
    // Header lines appear only at the debug level, so both levels must be on for the cases that
    // look for them.
    yhttp_opt_info = yhttp_opt_debug = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        int reader, writer;
        feed_pair(c.head, true, &reader, &writer);
        yhttp_request_t *request = yhttp_parse_request(reader);
        ASSERT_EQ(request->closed, 0);
        testing::internal::CaptureStdout();
        yhttp_print_request(request);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.want), std::string::npos) << out;
        for (char byte : out) {  // only the log's own colour escapes remain
            if (byte == '\033') continue;
            EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 && byte != '\n') << out;
            EXPECT_NE(byte, '\x7f') << out;
        }
        // Each log line opens with a colour escape and ends with the reset, which makes two escape
        // bytes per line end. One let through from the peer would upset this count.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\033'), 2 * std::count(out.begin(), out.end(), '\n'));
        yhttp_close(request);
        close(writer);
    }
    yhttp_opt_info = saved_info;
    yhttp_opt_debug = saved_debug;
}

}  // namespace

// The query counts as part of the path, so "/?x=1" is not "/" but begins with it. A prefix may end
// in the middle of a word: "/emptyish" begins with "/empty". A null path matches nothing, not even
// an empty text, whereas an empty path does match an empty text.
TEST(yhttp_path, exact_and_prefix_matches_compare_whole_bytes) {
    struct path_case {
        const char *path;      // null: a request without a path
        const char *expected;  // compared with both helpers
        bool is;
        bool begins;
    };
    const path_case cases[] = {
        {"/", "/", true, true},
        {"/?x=1", "/", false, true},
        {"/empty", "/empty", true, true},
        {"/emptyish", "/empty", false, true},
        {"/emp", "/empty", false, false},
        {"/Empty", "/empty", false, false},
        {"/json/processes/anything", "/json/processes", false, true},
        {"/json/process", "/json/processes", false, false},
        {"", "", true, true},
        {"/x", "", false, true},
        {nullptr, "", false, false},
        {nullptr, "/", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.path != nullptr ? c.path : "(null)") + " ~ " + c.expected);
        // The helpers accept either a plain path or a request, and both forms must agree in each
        // case.
        yhttp_request_t request{};
        request.path = const_cast<char *>(c.path);
        EXPECT_EQ(yhttp_path_is(c.path, c.expected), c.is);
        EXPECT_EQ(yhttp_path_is(&request, c.expected), c.is);
        EXPECT_EQ(yhttp_path_begins(c.path, c.expected), c.begins);
        EXPECT_EQ(yhttp_path_begins(&request, c.expected), c.begins);
    }
    // A prefix counts in full, a zero byte in it included: the path ends
    // before it, so it does not begin with the prefix.
    EXPECT_FALSE(yhttp_path_begins("/a", std::string_view("/a\0b", 4)));
}
