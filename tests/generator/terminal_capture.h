#pragma once
// Test helpers for code that writes to the terminal or to standard output:
// run_in_terminal runs a body in a child process on a real pseudo-terminal
// and plays the terminal (answers the cursor position query); stdio_capture
// redirects this process's standard input, output and error to files.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "generator/terminal/footer.h"

struct terminal_run {
    std::string output;  // every byte the child wrote to the terminal
    int status;          // the child's exit code, or -1 when it did not exit normally
    int queries;         // position queries seen
};

// Runs body in a child process whose standard input, output and error are a
// new pseudo-terminal of rows x columns that is its controlling terminal.
// The parent answers each "\033[6n" with reply (none when reply is empty).
// body's result is the child's exit code.
inline terminal_run run_in_terminal(unsigned short rows, unsigned short columns, const std::string &reply,
                                    const std::function<int()> &body) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    int master = -1;
    pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child == 0) {
        strcpy(footer_prefix, "Cores: 8 - Threads: 31 - ");
        _exit(body());
    }
    terminal_run run{"", -1, 0};
    if (child < 0) return run;
    size_t answered_to = 0;
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0) break;  // a hung child fails the comparisons
        char chunk[4096];
        ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) break;  // EIO once the child has closed the terminal
        run.output.append(chunk, static_cast<size_t>(got));
        size_t at;
        while ((at = run.output.find("\033[6n", answered_to)) != std::string::npos) {
            answered_to = at + 4;
            run.queries++;
            if (!reply.empty()) (void)!write(master, reply.data(), reply.size());
        }
    }
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    close(master);
    return run;
}


// Standard input from /dev/null, standard output and error into temporary
// files, until stop() (or destruction) restores them.
struct stdio_capture {
    int saved[3] = {-1, -1, -1};
    FILE *files[2] = {nullptr, nullptr};

    stdio_capture() {
        fflush(stdout);
        fflush(stderr);
        for (int fd = 0; fd < 3; fd++) saved[fd] = dup(fd);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        close(null);
        for (int i = 0; i < 2; i++) {
            files[i] = tmpfile();
            dup2(fileno(files[i]), i + 1);
        }
    }
    // Restores the descriptors; returns {stdout text, stderr text}.
    std::pair<std::string, std::string> stop() {
        std::pair<std::string, std::string> texts;
        if (saved[0] < 0) return texts;
        fflush(stdout);
        fflush(stderr);
        for (int fd = 0; fd < 3; fd++) {
            dup2(saved[fd], fd);
            close(saved[fd]);
            saved[fd] = -1;
        }
        std::string *out[2] = {&texts.first, &texts.second};
        for (int i = 0; i < 2; i++) {
            rewind(files[i]);
            char chunk[4096];
            size_t got;
            while ((got = fread(chunk, 1, sizeof chunk, files[i])) > 0) out[i]->append(chunk, got);
            fclose(files[i]);
        }
        return texts;
    }
    ~stdio_capture() { stop(); }
    stdio_capture(const stdio_capture &) = delete;
    stdio_capture &operator=(const stdio_capture &) = delete;
};
