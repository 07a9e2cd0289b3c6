// The status endpoints over real loopback HTTP: a server on an ephemeral
// port serves prepared worker records, raw sockets send the requests, and
// python3's json module checks the documents.

#include "generator/web/status.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "generator/search/global_lock.h"
#include "generator/terminal/footer.h"
#include "generator/web/routes.h"
#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "tests/generator/live_run.h"
#include "tests/generator/terminal_capture.h"
#include "tests/support/grids.h"
#include "ylib/http/yhttp_server.h"

namespace {

using ytest::digit_ramp;

thread_data workers[2];
run_statistics statistics{};
serve_listener_arguments listener{-1, &statistics, 1};
pthread_t server;
int port = 0;

class status : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (int i = 0; i < 2; i++) thread_data_init(&workers[i], i, 800);
        workers[0].complexity = 500;
        workers[0].solved_count = 3;
        workers[0].steps = 1000;
        workers[0].steps_total = 1233567;
        workers[0].result_initial_count = 17;
        workers[0].start = nsecs() - 2000000;
        workers[0].finish = 1500;
        workers[0].puzzle = digit_ramp(1, 7);
        workers[0].solution = digit_ramp(2, 7);
        workers[1].complexity = (uint64_t{1} << 32) + 5;  // shown in full
        workers[1].solved_count = 7;
        workers[1].steps_total = 5000000000;
        workers[1].result_initial_count = 30;
        statistics.workers = workers;
        statistics.worker_count = 2;
        statistics.port = 0;
        statistics.best.duration_ns = 1500;
        statistics.best.puzzle = digit_ramp(3, 7);
        statistics.best.solution = digit_ramp(4, 7);
        strcpy(statistics.start, "2024-05-01 12:00:00");

        listener.listen_fd = yhttp_listen("127.0.0.1", 0, 16);
        ASSERT_GE(listener.listen_fd, 0);
        port = yhttp_bound_port(listener.listen_fd);
        ASSERT_GT(port, 0);
        ASSERT_EQ(pthread_create(&server, nullptr, serve_listener_thread, &listener), 0);
    }
    static void TearDownTestSuite() {
        yhttp_stop_server(listener.listen_fd);
        pthread_join(server, nullptr);
        close(listener.listen_fd);
    }
};

int connect_to_server() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string read_to_end(int fd) {
    std::string text;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    return text;
}

// Reads exactly count bytes (or until the peer closes).
std::string read_exactly(int fd, size_t count) {
    std::string text;
    char chunk[4096];
    while (text.size() < count) {
        ssize_t got = read(fd, chunk, std::min(sizeof chunk, count - text.size()));
        if (got <= 0) break;
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

std::string get(const std::string &path) {
    int fd = connect_to_server();
    if (fd < 0) return "";
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
    std::string answer = read_to_end(fd);
    close(fd);
    return answer;
}

struct response {
    std::string head, body;
    long content_length = -1;
};

response split(const std::string &answer) {
    response r;
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    r.head = answer.substr(0, end + 4);
    r.body = answer.substr(end + 4);
    std::smatch m;
    if (std::regex_search(r.head, m, std::regex("Content-Length: ?(\\d+)\r\n"))) r.content_length = std::stol(m[1]);
    return r;
}

// The document's keys in order, as python3's json module reads them: the
// object's keys, or those of each element of an array; "invalid" when it
// does not parse.
std::string python_keys(const std::string &document) {
    char path[] = "/tmp/status_test_XXXXXX";
    int fd = mkstemp(path);
    (void)!write(fd, document.data(), document.size());
    close(fd);
    std::string command = std::string("python3 -c 'import json,sys\n"
                                      "d=json.load(open(sys.argv[1]))\n"
                                      "for o in (d if isinstance(d, list) else [d]): print(\",\".join(o))' ") +
                          path + " 2>/dev/null || echo invalid";
    FILE *p = popen(command.c_str(), "r");
    std::string out = read_to_end(fileno(p));
    pclose(p);
    unlink(path);
    return out;
}

const char not_found[] = "HTTP/1.1 404 Document not found\r\nContent-Length:3\r\nConnection:close\r\n\r\n404";

std::string grid_text(const grid &g) { return grid_to_string(g); }
// The grid text as a JSON string value carries it: line ends as a backslash and n.
std::string escaped(const grid &g) { return std::regex_replace(grid_text(g), std::regex("\n"), "\\n"); }

TEST_F(status, the_page_shows_worker_lines_totals_and_the_hardest_puzzle) {
    int64_t locks = global_m_lock_count;
    response r = split(get("/"));
    EXPECT_EQ(global_m_lock_count - locks, 1);
    EXPECT_EQ(r.head, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.body.size()) +
                          "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.content_length, static_cast<long>(r.body.size()));
    // Steps per puzzle: (1.234.567 + 5.000.000.000) / (10 + 2).
    std::string want =
        "<html><meta http-equiv=\"refresh\" content=\"5\"><head><body "
        "style=\"background-color:black;color:white;\"><pre>"
        "id:0\tcomplexity: 500\t total solved: 3 \tsteps total: 1.234.567\tsteps current: 1.000\tinitc: 17\ttime: T\n"
        "id:1\tcomplexity: 4294967301\t total solved: 7 \tsteps total: 5.000.000.000\tsteps current: 0\tinitc: 30\t"
        "time: T\n"
        "Started: 2024-05-01 12:00:00\n\nSteps total: 5.001.234.567\nSolved total: 10\nSteps per puzzle: "
        "416.769.547\nLongest running: T\nGeneration time hardest puzzle: 1.50µs\n\nHardest puzzle:\n" +
        grid_text(digit_ramp(3, 7)) + "\nSolution:\n" + grid_text(digit_ramp(4, 7)) + "\n</pre></body></html>";
    std::string body = std::regex_replace(r.body, std::regex("(time: |running: )[0-9.]+(ns|µs|ms|s|m|h)"), "$1T");
    EXPECT_EQ(body, want);
}

TEST_F(status, the_page_with_no_workers_starts_with_started) {
    // A record of its own: the server's sampler reads the served record's
    // worker count without the lock, as it may, since it never changes.
    run_statistics empty = statistics;
    empty.worker_count = 0;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    yhttp_request_t request{};
    request.socket = pair[0];
    request.context = &empty;
    request.path = const_cast<char *>("/");
    ASSERT_EQ(request_handler_root(&request), 1);
    close(pair[0]);
    response r = split(read_to_end(pair[1]));
    close(pair[1]);
    EXPECT_NE(r.body.find("<pre>Started: 2024-05-01 12:00:00\n\nSteps total: 0\nSolved total: 0\nSteps per "
                          "puzzle: 0\nLongest running: 0ns\n"),
              std::string::npos)
        << r.body;
    EXPECT_EQ(r.content_length, static_cast<long>(r.body.size()));
}

TEST_F(status, paths_go_to_their_handler_in_chain_order) {
    std::string empty = "HTTP/1.1 200 OK\r\nContent-Length:171\r\nConnection: close\r\n\r\n" + grid_text(grid{});
    struct path_case {
        const char *path;
        std::string want;  // whole answer, or "" for the workers document
    };
    // clang-format off
    const path_case cases[] = {
        {"/?x=1", not_found},      {"/empty", empty},           {"/emptyish", empty},
        {"/emp", not_found},       {"/nothing-here", not_found}, {"/json/process", not_found},
        {"/json/processes", ""},   {"/json/processes/anything", ""},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string answer = get(c.path);
        response r = split(answer);
        EXPECT_EQ(r.content_length, static_cast<long>(r.body.size()));
        if (!c.want.empty()) {
            EXPECT_EQ(answer, c.want);
        } else {
            EXPECT_EQ(r.head, "HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(r.body.size()) +
                                  "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(r.body.substr(0, 8), "[{\"id\":0");
        }
    }
}

TEST_F(status, a_readable_file_below_the_working_directory_is_served_before_the_404) {
    const char *name = "status_test_served.txt";
    std::ofstream(name) << "hello";
    std::string answer = get(std::string("/") + name);
    unlink(name);
    EXPECT_EQ(split(answer).body, "hello");
}

TEST_F(status, keep_alive_goes_on_after_a_404) {
    int fd = connect_to_server();
    ASSERT_GE(fd, 0);
    std::string first = "GET /nothing-here HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    (void)!write(fd, first.data(), first.size());
    EXPECT_EQ(read_exactly(fd, sizeof not_found - 1), not_found);
    std::string second = "GET /empty HTTP/1.1\r\n\r\n";
    (void)!write(fd, second.data(), second.size());
    response r = split(read_to_end(fd));
    EXPECT_EQ(r.body, grid_text(grid{}));
    close(fd);
}

TEST_F(status, the_workers_document_is_json_with_its_keys_in_order) {
    int64_t locks = global_m_lock_count;
    response r = split(get("/json/processes"));
    EXPECT_EQ(global_m_lock_count - locks, 1);
    std::string keys =
        "id,solved_count,steps_total,steps,result_initial_count,start,finish,duration,puzzle,solution\n";
    EXPECT_EQ(python_keys(r.body), keys + keys);
    EXPECT_EQ(r.body.find(",]"), std::string::npos);
    std::string masked = std::regex_replace(r.body, std::regex("\"(start|duration)\":\"[^\"]*\""), "\"$1\":\"T\"");
    // The second worker has completed no attempt of its own: zero grids, no finish.
    EXPECT_EQ(masked, "[{\"id\":0,\"solved_count\":3,\"steps_total\":\"1.234.567\",\"steps\":\"1.000\","
                      "\"result_initial_count\":\"17\",\"start\":\"T\",\"finish\":\"1.50µs\",\"duration\":\"T\","
                      "\"puzzle\":\"" +
                          escaped(digit_ramp(1, 7)) + "\",\"solution\":\"" + escaped(digit_ramp(2, 7)) +
                          "\"},"
                          "{\"id\":1,\"solved_count\":7,\"steps_total\":\"5.000.000.000\",\"steps\":\"0\","
                          "\"result_initial_count\":\"30\",\"start\":\"T\",\"finish\":\"0ns\",\"duration\":\"T\","
                          "\"puzzle\":\"" +
                          escaped(grid{}) + "\",\"solution\":\"" + escaped(grid{}) + "\"}]");
}

TEST_F(status, the_statistics_document_is_json_with_its_keys_in_order) {
    int64_t locks = global_m_lock_count;
    std::string answer = get("/json/statistics/");
    response r = split(answer);
    EXPECT_EQ(global_m_lock_count - locks, 1);
    EXPECT_EQ(r.head, "HTTP/1.1 200 OK\r\nContent-Length:" + std::to_string(r.body.size()) +
                          "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(python_keys(r.body),
              "start,steps_total,solved_total,steps_per_puzzle,longest_running,time_winner,puzzle_winner,"
              "solution_winner\n");
    std::string body = std::regex_replace(r.body, std::regex("\"longest_running\":\"[^\"]*\""),
                                          "\"longest_running\":\"T\"");
    EXPECT_EQ(body, "{\"start\":\"2024-05-01 12:00:00\",\"steps_total\":\"5.001.234.567\",\"solved_total\":\"10\","
                    "\"steps_per_puzzle\":\"416.769.547\",\"longest_running\":\"T\",\"time_winner\":\"1.50µs\","
                    "\"puzzle_winner\":\"" +
                        escaped(digit_ramp(3, 7)) + "\",\"solution_winner\":\"" + escaped(digit_ramp(4, 7)) + "\"}");
}

TEST(status_builders, no_workers_give_an_empty_array_and_zero_totals) {
    char *text = thread_data_to_json(nullptr, 0);
    EXPECT_STREQ(text, "[]");
    yfree(text);
    uint64_t steps = 1, solved = 1, longest = 1;
    get_totals(nullptr, 0, &steps, &solved, &longest);
    EXPECT_EQ(steps + solved + longest, 0u);
    EXPECT_EQ(steps_per_puzzle(100, 0, 3), 0u);
    EXPECT_EQ(steps_per_puzzle(100, 7, 3), 10u);
}

// A start stamped after the reader's clock reading counts as no time passed.
TEST(status_builders, a_start_ahead_of_the_clock_shows_no_time) {
    thread_data record;
    thread_data_init(&record, 0, 1);
    record.start = nsecs() + 1000000000000ull;
    uint64_t steps = 0, solved = 0, longest = 1;
    get_totals(&record, 1, &steps, &solved, &longest);
    EXPECT_EQ(longest, 0u);
    EXPECT_TRUE(std::string(thread_data_to_string(&record)).ends_with("\ttime: 0ns"));
    char *text = thread_data_to_json(&record, 1);
    EXPECT_NE(std::string(text).find("\"duration\":\"0ns\""), std::string::npos) << text;
    yfree(text);
}

TEST(status_builders, worker_lines_are_cut_at_their_buffer_never_overrun) {
    constexpr uint32_t count = 12000;  // lines of about 100 bytes: more than the 1 MiB buffer holds
    auto *many = static_cast<thread_data *>(ycalloc(count, sizeof(thread_data)));
    for (uint32_t i = 0; i < count; i++) thread_data_init(&many[i], static_cast<int32_t>(i), 1);
    const char *lines = runner_status_to_string(many, count);
    EXPECT_EQ(strlen(lines), status_lines_size - 1);
    EXPECT_EQ(std::string(lines, 5), "id:0\t");
    yfree(many);
}

// Handlers called directly on a socket pair under a real pseudo-terminal, so
// that the footer's messages can be read back.
TEST(status_traces, only_the_page_writes_lock_traces_and_a_missed_path_takes_no_lock) {
    int64_t base = global_m_lock_count;  // the child starts from here
    terminal_run run = run_in_terminal(30, 120, "\033[7;3R", [base] {
        footer_show_lock_traces();
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 10;
        yhttp_request_t request{};
        request.socket = pair[0];
        request.context = &statistics;
        request.path = const_cast<char *>("/?x=1");
        if (request_handler_root(&request) != 0 || global_m_lock_count != base) return 11;
        request.path = const_cast<char *>("/");
        if (request_handler_root(&request) != 1 || global_m_lock_count != base + 1) return 12;
        char head[16] = {};
        if (read(pair[1], head, 15) != 15 || strcmp(head, "HTTP/1.1 200 OK") != 0) return 13;
        request.path = const_cast<char *>("/empty");
        if (request_handler_empty(&request) != 1 || global_m_lock_count != base + 1) return 14;
        request.path = const_cast<char *>("/nothing-here");
        if (request_handler_404(&request) != 1 || global_m_lock_count != base + 1) return 15;
        request.path = const_cast<char *>("/json/statistics");
        if (request_handler_json_statistics(&request) != 1 || global_m_lock_count != base + 2) return 16;
        if (request.closed != 1) return 17;
        return 0;
    });
    EXPECT_EQ(run.status, 0) << run.output;
    std::regex redraw(
        R"(\x1b\[6n\x1b\[30;0H\r[0-9.]+(ns|µs|ms|s) - Cores: 8 - Threads: 31 - ([^ ]*( \(\d+\))?) *\x1b\[7;3H)");
    std::vector<std::string> messages;
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), redraw); it != std::sregex_iterator();
         ++it)
        messages.push_back((*it)[2].str());
    std::string count = std::to_string(base + 1);
    std::vector<std::string> want = {"l:request_handler_root:271 (" + count + ")",
                                     "u:request_handler_root:271 (" + count + ")"};
    EXPECT_EQ(messages, want) << run.output;
    EXPECT_EQ(run.queries, 2);
}

// A client asks for the workers document during a real run and never reads
// it; the connection's buffers are made small, so the answer stalls in its
// send. Meanwhile the workers keep publishing their attempts, and nobody
// waits at the global lock for longer than a render takes.
TEST(status_stall, a_client_that_never_reads_holds_no_lock) {
    int saved_timeout = yhttp_opt_receive_timeout_ms;
    int saved_slack = yhttp_opt_answer_slack_ms;
    yhttp_opt_receive_timeout_ms = 8000;  // the stall outlasts the test's window
    yhttp_opt_answer_slack_ms = 8000;
    live::run run;
    run.start(20, 100, 600, "/dev/null");  // a document of about 11 kB, twice what the buffers hold
    int one = 1;
    ASSERT_EQ(setsockopt(run.listen_fd, SOL_SOCKET, SO_SNDBUF, &one, sizeof one), 0);  // inherited by connections
    auto attempts = [&run] {
        uint64_t n = 0;
        for (uint32_t i = 0; i < run.count; i++) n += static_cast<uint64_t>(run.workers[i].solved_count.load());
        return n;
    };
    usleep(300000);  // the workers are under way

    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVBUF, &one, sizeof one), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(run.port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const std::string request = "GET /json/processes HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    usleep(300000);  // the answer is in its send

    // Two seconds at least; longer, up to four, while the workers have not
    // yet published two attempts each (a slow build on few cores).
    uint64_t attempts_before = attempts();
    auto window_start = std::chrono::steady_clock::now();
    auto window_over = [&] {
        auto open = std::chrono::steady_clock::now() - window_start;
        return open >= std::chrono::milliseconds(4000) ||
               (open >= std::chrono::milliseconds(2000) && attempts() > attempts_before + 2 * run.count);
    };
    std::chrono::nanoseconds longest{0};
    while (!window_over()) {
        auto begin = std::chrono::steady_clock::now();
        global_lock_acquire();
        auto waited = std::chrono::steady_clock::now() - begin;
        global_lock_release();
        if (waited > longest) longest = waited;
        usleep(1000);
    }
    uint64_t attempts_after = attempts();

    // Still stalled: only part of the answer has arrived, the connection is open.
    std::string arrived;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(client, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
        arrived.append(buffer, static_cast<size_t>(n));
    response head = split(arrived);
    bool still_open = n != 0;
    close(client);
    run.stop();
    yhttp_opt_receive_timeout_ms = saved_timeout;
    yhttp_opt_answer_slack_ms = saved_slack;
    printf("longest wait at the global lock: %.3f ms; attempts published meanwhile: %llu; answer arrived: %zu bytes\n",
           std::chrono::duration<double, std::milli>(longest).count(),
           static_cast<unsigned long long>(attempts_after - attempts_before), arrived.size());

    EXPECT_LT(longest, std::chrono::milliseconds(250));
    EXPECT_GT(attempts_after, attempts_before + 2 * run.count) << "the workers were held at their lock";
    // The stall itself depends on the answer outgrowing the socket buffers;
    // a short answer that fits in them is sent whole and proves nothing.
    bool whole = head.content_length >= 0 &&
                 arrived.size() >= head.head.size() + static_cast<size_t>(head.content_length);
    if (whole || !still_open) GTEST_SKIP() << "the answer fit in the socket buffers: no stall to hold the lock";
}

}  // namespace
