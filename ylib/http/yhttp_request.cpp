#include "ylib/http/yhttp_request.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "ylib/core/yclock.h"
#include "ylib/core/ymalloc.h"
#include "ylib/core/ysys.h"
#include "ylib/http/yhttp_server.h"

namespace {

enum class head_status { complete, dropped };

char *copy_view(std::string_view text) {
    auto *copy = static_cast<char *>(ymalloc(text.size() + 1));
    if (!text.empty()) memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// The head is complete when the text up to its first zero byte ends with an
// empty line. Once a zero byte has been read the text stops growing, so such
// a head never completes.
struct head_scan {
    size_t length = 0;  // bytes read into the buffer
    bool zero_seen = false;

    // Takes one more byte; true when the head is complete with it.
    bool add(const char *buffer) {
        char byte = buffer[length++];
        if (byte == '\0') zero_seen = true;
        return !zero_seen && length >= 4 && memcmp(buffer + length - 4, "\r\n\r\n", 4) == 0;
    }
};

// Waits until fd has something to read (or has closed or failed: the read
// that follows tells) or the deadline passes; deadline 0 waits without limit.
// False when the deadline has passed.
bool wait_readable(int fd, int64_t deadline) {
    if (deadline && ysys_monotonic_ms() >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    return ysys_poll_until(&p, 1, deadline * 1000000) != 0;
}

// One receive that never waits past the deadline: a socket is asked without
// blocking and waited on with poll; anything else (a pipe, a file) is polled,
// then read. *is_socket turns false at the first ENOTSOCK. Returns what the
// receive returned; -1 with errno ETIMEDOUT when the deadline passed.
ssize_t receive(int fd, char *out, size_t count, bool peek, bool *is_socket, int64_t deadline,
                bool wait_first = false) {
    // The first byte of a head is seldom there yet (right after the accept,
    // or between two requests of a kept connection): wait before asking.
    if (wait_first && *is_socket && !wait_readable(fd, deadline)) {
        errno = ETIMEDOUT;
        return -1;
    }
    for (;;) {
        ssize_t n;
        if (*is_socket) {
            n = recv(fd, out, count, MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
            if (n < 0 && errno == ENOTSOCK) {
                *is_socket = false;
                if (peek) return -1;  // the caller goes on without peeking
                continue;
            }
        } else {
            if (!wait_readable(fd, deadline)) {
                errno = ETIMEDOUT;
                return -1;
            }
            n = read(fd, out, count);
        }
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return n;
        if (!wait_readable(fd, deadline)) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
}

// Reads exactly `count` bytes that are known to be waiting.
bool read_exactly(int fd, char *out, size_t count, bool *is_socket, int64_t deadline) {
    while (count > 0) {
        ssize_t n = receive(fd, out, count, false, is_socket, deadline);
        if (n <= 0) return false;
        out += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// Reads one head into buffer (yhttp_head_size bytes, zero-filled) without
// taking anything after its empty line from fd, by the deadline (0: none).
head_status read_head(int fd, char *buffer, size_t *length, int64_t deadline) {
    constexpr size_t limit = yhttp_head_size - 1;  // room for the terminator
    bool is_socket = true;
    // Peeking needs a socket; anything else is read one byte per call.
    head_scan scan;
    for (;;) {
        if (scan.length >= limit) return head_status::dropped;
        if (deadline && ysys_monotonic_ms() > deadline) return head_status::dropped;
        if (yhttp_opt_peek_head != 0 && is_socket) {
            ssize_t n = receive(fd, buffer + scan.length, limit - scan.length, true, &is_socket, deadline,
                                scan.length == 0);
            if (!is_socket) continue;  // a pipe or file: one byte per read
            if (n <= 0) return head_status::dropped;
            // Find how many of the waiting bytes belong to the head, then
            // take exactly those; the rest is left in the socket.
            size_t start = scan.length;
            bool complete = false;
            while (scan.length < start + static_cast<size_t>(n)) {
                if (scan.add(buffer)) {
                    complete = true;
                    break;
                }
            }
            size_t take = scan.length - start;
            memset(buffer + scan.length, 0, static_cast<size_t>(n) - take);
            if (!read_exactly(fd, buffer + start, take, &is_socket, deadline)) return head_status::dropped;
            if (complete) break;
        } else {
            ssize_t n = receive(fd, buffer + scan.length, 1, false, &is_socket, deadline, scan.length == 0);
            if (n <= 0) return head_status::dropped;
            if (scan.add(buffer)) break;
        }
    }
    *length = scan.length;
    return head_status::complete;
}

// Splits the request line at runs of spaces into method, path and version.
void split_request_line(yhttp_request_t *request, std::string_view line) {
    char **fields[] = {&request->method, &request->path, &request->version};
    size_t word = 0;
    size_t pos = 0;
    while (word < 3) {
        while (pos < line.size() && line[pos] == ' ') pos++;
        if (pos >= line.size()) break;
        size_t end = line.find(' ', pos);
        if (end == std::string_view::npos) end = line.size();
        *fields[word++] = copy_view(line.substr(pos, end - pos));
        pos = end;
    }
}

}  // namespace

void http_request_init(yhttp_request_t *request) {
    request->request_time = 0;
    request->headers = nullptr;
    request->bytes_received = 0;
    request->closed = 0;
    request->raw = nullptr;
    request->request_line = nullptr;
    request->headers_text = nullptr;
    request->method = nullptr;
    request->path = nullptr;
    request->version = nullptr;
}

yhttp_request_t *yhttp_parse_request(int fd) {
    const int timeout_ms = yhttp_opt_receive_timeout_ms;
    const int64_t deadline = timeout_ms > 0 ? ysys_monotonic_ms() + timeout_ms : 0;
    auto *request = static_cast<yhttp_request_t *>(ycalloc(1, sizeof(yhttp_request_t)));
    http_request_init(request);
    request->socket = fd;

    char buffer[yhttp_head_size] = {};
    size_t length = 0;
    if (read_head(fd, buffer, &length, deadline) != head_status::complete) {
        close(fd);
        request->closed = 1;
        return request;
    }
    std::string_view head(buffer, length);
    request->raw = copy_view(head);

    // The request line is the first run of characters other than CR and LF;
    // the header text starts two bytes after its length, counted from the
    // start of the head.
    size_t line_start = head.find_first_not_of("\r\n");
    std::string_view line;
    if (line_start != std::string_view::npos) {
        size_t line_end = head.find_first_of("\r\n", line_start);
        line = head.substr(line_start, line_end - line_start);
    }
    request->request_line = copy_view(line);
    size_t headers_start = line.size() + 2;
    if (headers_start > head.size()) headers_start = head.size();
    request->headers_text = copy_view(head.substr(headers_start));
    split_request_line(request, line);

    request->bytes_received = static_cast<int>(length);
    request->request_time = nsecs();
    request->keep_alive = 0;
    request->headers = nullptr;
    yhttp_parse_headers(request);
    for (const yhttp_header_t *h = request->headers; h; h = h->next) {
        if (strcmp(h->name, "Connection") == 0) {
            if (strcmp(h->value, "keep-alive") == 0) request->keep_alive = 1;
            break;
        }
    }
    return request;
}

yhttp_header_t *yhttp_parse_headers(yhttp_request_t *request) {
    if (!request->headers_text) return request->headers;
    std::string_view text(request->headers_text);
    size_t pos = 0;
    for (;;) {
        // The next line: a run of characters other than CR and LF.
        pos = text.find_first_not_of("\r\n", pos);
        if (pos == std::string_view::npos) break;
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end;

        // The name: the first run of characters other than ':' and ' '.
        size_t name_start = line.find_first_not_of(": ");
        if (name_start == std::string_view::npos) break;
        size_t name_end = line.find_first_of(": ", name_start);
        if (name_end == std::string_view::npos) break;      // nothing after the name
        std::string_view rest = line.substr(name_end + 1);  // its end character consumed
        if (rest.empty()) break;
        auto *header = static_cast<yhttp_header_t *>(ymalloc(sizeof(yhttp_header_t)));
        header->name = copy_view(line.substr(name_start, name_end - name_start));
        header->value = copy_view(rest.substr(1));  // the first character is dropped
        header->next = request->headers;
        request->headers = header;
        if (pos >= text.size()) break;
    }
    return request->headers;
}

const char *yhttp_header_get_string(const yhttp_request_t *request, const char *name) {
    for (const yhttp_header_t *h = request->headers; h; h = h->next) {
        if (strcmp(h->name, name) == 0) return h->value[0] ? h->value : nullptr;
    }
    return nullptr;
}

long yhttp_header_get_long(const yhttp_request_t *request, const char *name) {
    for (const yhttp_header_t *h = request->headers; h; h = h->next) {
        if (strcmp(h->name, name) == 0) return strtol(h->value, nullptr, 10);
    }
    return -1;
}

void yhttp_print_header(const yhttp_header_t *header) {
    if (!yhttp_opt_debug) return;
    yhttp_log_text name(header->name), value(header->value);
    yhttp_log_debug("Header: <%s> \"%s\"\n", name.text, value.text);
}

void yhttp_print_headers(const yhttp_header_t *header) {
    for (; header; header = header->next) yhttp_print_header(header);
}

void yhttp_print_request_line(const yhttp_request_t *request) {
    if (!yhttp_opt_info) return;
    yhttp_log_text method(request->method), path(request->path), version(request->version);
    yhttp_log_info("%s %s %s\n", method.text, path.text, version.text);
}

void yhttp_print_request(const yhttp_request_t *request) {
    yhttp_print_request_line(request);
    if (yhttp_opt_debug) yhttp_print_headers(request->headers);
}

void yhttp_free_header(yhttp_header_t *header) {
    while (header) {
        yhttp_header_t *next = header->next;
        yfree(header->name);
        yfree(header->value);
        yfree(header);
        header = next;
    }
}

void yhttp_yhttp_free_headers(yhttp_request_t *request) {
    yhttp_free_header(request->headers);
    request->headers = nullptr;
}

void yhttp_free_request(yhttp_request_t *request) {
    if (request->raw) {
        ysys_release(request->raw);
        ysys_release(request->request_line);
        ysys_release(request->headers_text);
        ysys_release(request->method);
        ysys_release(request->path);
        ysys_release(request->version);
        yhttp_yhttp_free_headers(request);
    }
    yfree(request);
}

void yhttp_close(yhttp_request_t *request) {
    if (!request) return;
    if (!request->closed) {
        close(request->socket);
        request->closed = 1;
    }
    yhttp_free_request(request);
}

bool yhttp_path_is(const char *path, std::string_view expected) {
    return path != nullptr && std::string_view(path) == expected;
}

bool yhttp_path_is(const yhttp_request_t *request, std::string_view expected) {
    return yhttp_path_is(request->path, expected);
}

bool yhttp_path_begins(const char *path, std::string_view prefix) {
    return path != nullptr && std::string_view(path).starts_with(prefix);
}

bool yhttp_path_begins(const yhttp_request_t *request, std::string_view prefix) {
    return yhttp_path_begins(request->path, prefix);
}
