#pragma once
// Capturing what code writes to a standard stream. captured_output sends
// descriptor 1 or 2 to a temporary file while body runs (in this process:
// printf, puts and write(2) alike) and returns the bytes; the descriptor is
// restored afterwards. run_in_child runs body in a forked child with its
// standard output and error on pipes (and, when asked, standard input from
// /dev/null) and returns the child's wait status with what it wrote to
// each; a body that returns ends the child with status 99. Neither is
// thread-safe: other threads writing to the stream meanwhile are captured.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

namespace ytest {

template <typename F>
std::string captured_output(int fd, F body) {
    fflush(stdout);
    fflush(stderr);
    FILE *sink = tmpfile();
    EXPECT_NE(sink, nullptr);
    if (!sink) return "";
    int saved = dup(fd);
    dup2(fileno(sink), fd);
    body();
    fflush(stdout);
    fflush(stderr);
    dup2(saved, fd);
    close(saved);
    std::string text;
    rewind(sink);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, sink)) > 0) text.append(chunk, n);
    fclose(sink);
    return text;
}

template <typename F>
std::string captured_stdout(F body) {
    return captured_output(STDOUT_FILENO, body);
}

template <typename F>
std::string captured_stderr(F body) {
    return captured_output(STDERR_FILENO, body);
}

struct child_result {
    int status;       // as waitpid gives it
    std::string out;  // everything the child wrote to standard output
    std::string err;  // and to standard error
};

inline child_result run_in_child(const std::function<void()> &body, bool stdin_from_null = false) {
    int out[2], err[2];
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (stdin_from_null) {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, STDIN_FILENO);
        }
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        body();
        _exit(99);
    }
    close(out[1]);
    close(err[1]);
    child_result result{0, "", ""};
    pollfd reads[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *texts[2] = {&result.out, &result.err};
    char buffer[4096];
    while (reads[0].fd >= 0 || reads[1].fd >= 0) {
        if (poll(reads, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (reads[i].fd < 0 || !reads[i].revents) continue;
            ssize_t n = read(reads[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(reads[i].fd);
                reads[i].fd = -1;
            }
        }
    }
    for (const pollfd &r : reads)
        if (r.fd >= 0) close(r.fd);
    waitpid(pid, &result.status, 0);
    return result;
}

}  // namespace ytest
