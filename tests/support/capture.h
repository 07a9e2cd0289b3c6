#pragma once
// Capturing what code writes to a standard stream. captured_output sends
// descriptor 1 or 2 to a temporary file while body runs (in this process:
// printf, puts and write(2) alike) and returns the bytes; the descriptor is
// restored afterwards. run_in_child runs body in a forked child with its
// standard output on a pipe and returns the child's wait status with what it
// printed; a body that returns ends the child with status 99. Neither is
// thread-safe: other threads writing to the stream meanwhile are captured.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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
};

inline child_result run_in_child(const std::function<void()> &body) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        body();
        _exit(99);
    }
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {status, text};
}

}  // namespace ytest
