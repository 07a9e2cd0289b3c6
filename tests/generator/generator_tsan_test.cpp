// The whole generator for 20 ticks with 4 real workers and the status server
// on an ephemeral port, while a client polls the three status documents.
// Built and run under ThreadSanitizer: any data race fails the run.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "generator/terminal/footer.h"
#include "generator/supervisor.h"
#include "ylib/http/yhttp_server.h"

namespace {

std::atomic<bool> polling{true};
// Good answers for each document, under the same index as in paths.
std::atomic<int> answers[3];
std::atomic<int> bad_answers{0};
// A plain int is enough: it is written before the client thread is created, and thread creation
// orders that write before the client's reads.
int port = 0;

const char *const paths[3] = {"/", "/json/processes", "/json/statistics"};

// Reads until the server closes the connection, so the answer holds headers and body together. A
// failed connection gives an empty string, which the caller counts as a bad answer.
std::string fetch(const char *path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        (void)!write(fd, request.data(), request.size());
        char chunk[65536];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0) answer.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    return answer;
}

void *poll_endpoints(void *) {
    while (polling) {
        for (int i = 0; i < 3; i++) {
            std::string answer = fetch(paths[i]);
            size_t end = answer.find("\r\n\r\n");
            size_t length_at = answer.find("Content-Length:");
            if (end == std::string::npos || length_at == std::string::npos) {
                bad_answers++;
                continue;
            }
            // Both "Content-Length:" and "HTTP/1.1 200 OK" are 15 characters long. The body starts
            // 4 bytes after the position of the blank line, so an answer cut short does not match
            // its announced length.
            unsigned long length = strtoul(answer.c_str() + length_at + 15, nullptr, 10);
            if (answer.compare(0, 15, "HTTP/1.1 200 OK") != 0 || length != answer.size() - end - 4)
                bad_answers++;
            else
                answers[i]++;
        }
        usleep(20000);
    }
    return nullptr;
}

TEST(generator_tsan, twenty_ticks_with_four_workers_and_a_polling_client) {
    int null = open("/dev/null", O_RDONLY);  // no terminal to query
    dup2(null, 0);
    close(null);
    strcpy(footer_prefix, "Cores: 1 - Threads: 4 - ");

    int listen_fd = yhttp_listen("127.0.0.1", 0, 64);
    ASSERT_GE(listen_fd, 0);
    port = yhttp_bound_port(listen_fd);
    srand(static_cast<unsigned>(time(nullptr)));

    pthread_t client;
    ASSERT_EQ(pthread_create(&client, nullptr, poll_endpoints, nullptr), 0);
    static thread_data workers[4];
    generate_options options{.worker_count = 4,
                             .tick_count = 20,
                             .initial_threshold = 1,
                             .serve = true,
                             .listen_fd = listen_fd,
                             .port = port,
                             .workers = workers,
                             .server_logging = 1};
    generate_games_with(&options);
    polling = false;
    pthread_join(client, nullptr);
    yhttp_stop_server(listen_fd);

    for (int i = 0; i < 3; i++) EXPECT_GT(answers[i].load(), 10) << paths[i];
    EXPECT_EQ(bad_answers.load(), 0);
    EXPECT_GT(serve_arguments.best.duration_ns, 0u) << "a best was announced";

    // The workers were asked to stop; wait a little for each, leave the rest
    // (a long solve ends at its next attempt) detached.
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 2;
    for (auto &w : workers) {
        if (!w.thread_running) continue;
        if (pthread_timedjoin_np(w.thread, nullptr, &deadline) != 0) pthread_detach(w.thread);
    }
}

}  // namespace
