#pragma once
// A real run inside the test process: generate_games_with with real workers
// and the status server on an ephemeral loopback port, ticking every
// tick_ms, with standard input on /dev/null (the footer's position query
// gets no answer) and standard output (the announced bests) in a file. Plus
// small clients: one GET over a raw socket, and a shell command run with a
// time limit whose output is captured.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "generator/terminal/footer.h"
#include "generator/supervisor.h"
#include "tests/ylib/http/yhttp_test_support.h"
#include "ylib/http/yhttp_server.h"

// A worker has no clean-up for cancellation: a run's end cancels workers in
// the middle of an attempt, and their working grids stay allocated.
extern "C" [[gnu::weak]] const char *__lsan_default_suppressions() { return "leak:grid_with_minimal_complexity\n"; }

namespace live {

inline std::atomic<bool> stopping{false};
inline std::atomic<int> tick_us{100000};

inline void sleep_tick() {
    if (!stopping.load()) usleep(static_cast<useconds_t>(tick_us.load()));
}

struct run {
    int listen_fd = -1;
    int port = -1;
    uint32_t count = 0;
    thread_data *workers = nullptr;
    std::thread supervisor;
    int saved_stdout = -1;

    // ticks: how many ticks the run may take at most (it ends earlier on stop()).
    void start(uint32_t worker_count, int tick_ms, uint32_t ticks, const char *stdout_file) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        close(null);
        if (stdout_file != nullptr) {
            fflush(stdout);
            saved_stdout = dup(1);
            int out = open(stdout_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            dup2(out, 1);
            close(out);
        }
        snprintf(footer_prefix, sizeof footer_prefix, "Cores: 1 - Threads: %u - ", worker_count);
        listen_fd = yhttp_listen("127.0.0.1", 0, 64);
        ASSERT_GE(listen_fd, 0);
        port = yhttp_bound_port(listen_fd);
        count = worker_count;
        workers = new thread_data[worker_count == 0 ? 1 : worker_count];
        tick_us = tick_ms * 1000;
        srand(static_cast<unsigned>(time(nullptr)));
        supervisor = std::thread([this, ticks] {
            generate_options options{.worker_count = count,
                                     .tick_count = ticks,
                                     .initial_threshold = 1,
                                     .serve = true,
                                     .listen_fd = listen_fd,
                                     .port = port,
                                     .sleep_tick = sleep_tick,
                                     .workers = workers,
                                     .server_logging = 0};
            generate_games_with(&options);
        });
    }

    // Stops answering: the listener is shut down; the server closes its
    // connections and its thread ends.
    void stop_server() { yhttp_stop_server(listen_fd); }

    void stop() {
        stop_server();
        stopping = true;
        if (supervisor.joinable()) supervisor.join();
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 2;
        for (uint32_t i = 0; i < count; i++) {
            if (!workers[i].thread_running) continue;
            if (pthread_timedjoin_np(workers[i].thread, nullptr, &deadline) != 0) pthread_detach(workers[i].thread);
        }
        if (saved_stdout >= 0) {
            fflush(stdout);
            dup2(saved_stdout, 1);
            close(saved_stdout);
            saved_stdout = -1;
        }
        // The records stay allocated: a detached worker may still finish an attempt.
    }
};

struct answer {
    std::string head;
    std::string body;
};

// GET path over one connection that is closed afterwards.
inline answer get(int port, const std::string &path) {
    answer a;
    int fd = yhttp_test::connect_to(port);
    if (fd < 0) return a;
    yhttp_test::send_all(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    std::string text = yhttp_test::read_until_close(fd, 5000);
    close(fd);
    size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) return a;
    a.head = text.substr(0, end + 2);
    a.body = text.substr(end + 4);
    return a;
}

struct command_result {
    int status;          // exit status, -1 when it did not exit normally
    std::string output;  // standard output and error
};

// Runs a shell command, killed after seconds; captures its output.
inline command_result shell(const std::string &command, int seconds = 60) {
    std::string line = "timeout -k 2 " + std::to_string(seconds) + " bash -c '" + command + "' 2>&1";
    fflush(stdout);
    FILE *pipe = popen(line.c_str(), "r");
    command_result result{-1, ""};
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string source_path(const std::string &relative) {
    return std::string(YTEST_SOURCE_DIR) + "/" + relative;
}
inline std::string binary_path(const std::string &relative) {
    return std::string(YTEST_BINARY_DIR) + "/" + relative;
}

}  // namespace live
