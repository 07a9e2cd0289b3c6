#include "ylib/http/yhttp_handlers.h"

#include <fcntl.h>
#include <getopt.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ylib/core/yprint.h"
#include "ylib/http/yhttp_server.h"

int counter = 100000000;
int yhttp_opt_port = 8080;
char yhttp_opt_host[1024] = "0.0.0.0";
int yhttp_opt_buffered = 0;
int _yhttp_file_openat2 = 1;
int yhttp_opt_files_for_all_only = 1;

namespace {

constexpr size_t file_chunk_size = 1024;

// The file a request path names: the path without its leading '.' and '/'
// characters; null when it names none (empty, "..", or a leading component
// that is a dot-name such as ".git", whose dot the skip ate).
const char *file_path_of(const char *path) {
    const char *rest = path;
    while (*rest == '.' || *rest == '/') rest++;
    if (!*rest || strstr(rest, "..")) return nullptr;
    if (rest > path && rest[-1] == '.') return nullptr;
    return rest;
}

// True when a component of path begins with '.': dot-files and
// dot-directories are never served.
bool has_dot_component(const char *path) {
    if (path[0] == '.') return true;
    return strstr(path, "/.") != nullptr;
}

// After an answer: a body or a pipelined request may still be unread.
void close_connection(yhttp_request_t *request) {
    yhttp_close_lingering(request->socket);
    request->closed = 1;
}

// Walks path one component at a time from the working directory, refusing
// symbolic links, "..", and absolute paths; for kernels without openat2.
int open_beneath_walk(const char *path, int flags) {
    if (path[0] == '/') return -1;
    int dir = AT_FDCWD;
    const char *p = path;
    for (;;) {
        const char *slash = strchr(p, '/');
        size_t length = slash ? static_cast<size_t>(slash - p) : strlen(p);
        char component[NAME_MAX + 1];
        if (length > NAME_MAX) {
            if (dir != AT_FDCWD) close(dir);
            return -1;
        }
        memcpy(component, p, length);
        component[length] = '\0';
        if (strcmp(component, "..") == 0) {
            if (dir != AT_FDCWD) close(dir);
            return -1;
        }
        if (!slash) {
            if (length == 0) {
                if (dir != AT_FDCWD) close(dir);
                return -1;
            }
            int fd = openat(dir, component, flags | O_NOFOLLOW);
            if (dir != AT_FDCWD) close(dir);
            return fd;
        }
        if (length > 0 && strcmp(component, ".") != 0) {
            int next = openat(dir, component, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dir != AT_FDCWD) close(dir);
            if (next < 0) return -1;
            dir = next;
        }
        p = slash + 1;
    }
}

// Opens path with flags, confined below the working directory: symbolic
// links and ".." may not lead out of it.
int open_beneath(const char *path, int flags) {
    if (!_yhttp_file_openat2) return open_beneath_walk(path, flags);
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno != ENOSYS && errno != EPERM) return -1;
    return open_beneath_walk(path, flags);
}

// Opens path for reading, confined below the working directory; opening
// never waits (a FIFO without a writer opens at once).
int open_file_beneath(const char *path) { return open_beneath(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }

// True when other users may pass every folder on path's way below the
// working directory (the world-execute bit on each, as the confined open
// resolves it); the working directory itself is the server's choice.
bool folders_open_to_others(const char *path) {
    char prefix[PATH_MAX];
    size_t length = strlen(path);
    if (length >= sizeof prefix) return false;
    for (size_t i = 0; i < length; i++) {
        if (path[i] != '/' || i == 0 || path[i - 1] == '/') continue;
        memcpy(prefix, path, i);
        prefix[i] = '\0';
        int dir = open_beneath(prefix, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return false;
        struct stat info {};
        bool passable = fstat(dir, &info) == 0 && (info.st_mode & S_IXOTH) != 0;
        close(dir);
        if (!passable) return false;
    }
    return true;
}

}  // namespace

int yhttp_calculate_number_char_count(uint32_t value) {
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        digits++;
    }
    return digits;
}

int yhttp_file_response(yhttp_request_t *request, const char *path) {
    if (!path || !*path || has_dot_component(path)) return 0;
    int fd = open_file_beneath(path);
    if (fd < 0) return 0;
    struct stat info {};
    // Directories, FIFOs and devices are declined, and so are files other
    // users could not read: the server reads with its own rights.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (yhttp_opt_files_for_all_only && ((info.st_mode & S_IROTH) == 0 || !folders_open_to_others(path)))) {
        close(fd);
        return 0;
    }
    // Regular files never block; back to plain reads.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const long size = static_cast<long>(info.st_size);

    char content_type[100] = "";
    const char *extension = strchr(path, '.');
    if (extension && strstr(".h,.c,.html", extension))
        snprintf(content_type, sizeof content_type, "Content-Type: %s\r\n", "text/html");
    char header[1024];
    snprintf(header, sizeof header, "HTTP/1.1 200 OK\r\n%sContent-Length:%ld\r\n\r\n", content_type, size);
    const bool head_only = request->method && strcmp(request->method, "HEAD") == 0;
    if (yhttp_send_drain(request->socket, header, 0) == 0) {
        yhttp_log_text shown(path);
        yhttp_log_error("Error sending file: %s\n", shown.text);
    } else if (!head_only) {  // a HEAD answer ends with its header
        // Never more than the announced length, and only bytes actually read:
        // a file that shrank ends the body early, one that grew is cut.
        long remaining = size;
        char chunk[file_chunk_size];
        while (remaining > 0) {
            size_t want = remaining < static_cast<long>(sizeof chunk) ? static_cast<size_t>(remaining) : sizeof chunk;
            ssize_t n = read(fd, chunk, want);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            remaining -= n;
            if (yhttp_send_drain(request->socket, chunk, static_cast<uint64_t>(n)) == 0) {
                // The peer is gone or stalled; later chunks could only leave a
                // hole in the body, so the transfer ends here.
                yhttp_log_text shown(path);
                yhttp_log_error("Error sending file during chunking: %s\n", shown.text);
                break;
            }
        }
    }
    close_connection(request);
    close(fd);
    return 1;
}

int yhttp_file_request_handler(yhttp_request_t *request) {
    if (!request->path) return 0;
    const char *path = file_path_of(request->path);
    return path ? yhttp_file_response(request, path) : 0;
}

int yhttp_error_404_handler(yhttp_request_t *request) {
    yhttp_send_drain(request->socket,
                     "HTTP/1.1 404 Document not found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", 0);
    close_connection(request);
    return 1;
}

int yhttp_counter_request_handler(yhttp_request_t *request) {
    if (!yhttp_path_begins(request, "/counter")) return 0;
    counter += 1;
    char response[1024];
    snprintf(response, sizeof response, "HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%d",
             yhttp_calculate_number_char_count(static_cast<uint32_t>(counter)), counter);
    yhttp_send_drain(request->socket, response, 0);
    close_connection(request);
    return 1;
}

int yhttp_root_request_handler(yhttp_request_t *request) {
    if (!yhttp_path_is(request, "/")) return 0;
    yhttp_send_drain(request->socket, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nOk!", 0);
    close_connection(request);
    return 1;
}

int yhttp_default_request_handler(yhttp_request_t *request) {
    const char *path = request->path ? request->path : "";
    yhttp_log_text shown(path);  // the path as the log shows it
    if (yhttp_opt_debug || yhttp_opt_request_logging) {
        yhttp_log_text method(request->method), version(request->version);
        yhttp_log_info("%s %s %s\n", method.text, shown.text, version.text);
        if (yhttp_opt_debug) yhttp_print_headers(request->headers);
    }
    if (yhttp_counter_request_handler(request)) {
        yhttp_log_info("Counter handler found for: %s\n", shown.text);
        return 0;
    }
    if (yhttp_root_request_handler(request)) {
        yhttp_log_info("Root handler found for: %s\n", shown.text);
        return 0;
    }
    const char *file = file_path_of(path);
    if (file && yhttp_file_response(request, file)) {
        yhttp_log_info("File %s sent\n", shown.text);
        return 0;
    }
    yhttp_error_404_handler(request);
    yhttp_log_warn("Error 404 for: %s\n", shown.text);
    return 0;
}

int yhttp_main(int argc, char **argv) {
    static char stdout_buffer[8192];
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    const char *program = argc > 0 && argv[0] ? argv[0] : "yhttp";
    optind = 0;  // a full rescan, also when called more than once
    int option;
    while ((option = getopt(argc, argv, "p:drh:bewi")) != -1) {
        switch (option) {
        case 'p': {
            char *end = nullptr;
            errno = 0;
            long port = strtol(optarg, &end, 10);
            if (errno != 0 || end == optarg || *end != '\0' || port < 1 || port > 65535) {
                yprint("Usage: %s [-p port] [-h host] [-b]\n", program);
                return 1;
            }
            yhttp_opt_port = static_cast<int>(port);
            break;
        }
        case 'h':
            if (strlen(optarg) >= sizeof yhttp_opt_host) {  // would not fit: refused
                yprint("Usage: %s [-p port] [-h host] [-b]\n", program);
                return 1;
            }
            strcpy(yhttp_opt_host, optarg);
            break;
        case 'd':
            yprint("Debug enabled\n");
            yhttp_opt_debug = yhttp_opt_info = yhttp_opt_warn = yhttp_opt_error = 1;
            break;
        case 'r':
            yprint("Request logging enabled\n");
            yhttp_opt_request_logging = 1;
            break;
        case 'b':
            yhttp_opt_buffered = 1;
            yprint("Logging is buffered. Output may be incomplete.\n");
            break;
        case 'e':
            yhttp_opt_error = 1;
            yhttp_opt_warn = 0;
            yhttp_opt_info = 0;
            break;
        case 'w':
            yhttp_opt_warn = 1;
            yhttp_opt_error = 1;
            yhttp_opt_info = 0;
            break;
        case 'i': yhttp_opt_info = yhttp_opt_warn = yhttp_opt_error = 1; break;
        default: yprint("Usage: %s [-p port] [-h host] [-b]\n", program); return 1;
        }
    }
    yprint("Starting server on: %s:%d\n", yhttp_opt_host, yhttp_opt_port);
    if (yhttp_opt_buffered) setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    yhttp_serve(yhttp_opt_host, static_cast<uint16_t>(yhttp_opt_port), 1024, yhttp_opt_request_logging,
                yhttp_opt_debug, yhttp_default_request_handler, nullptr);
}
