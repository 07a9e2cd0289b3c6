// Feeds arbitrary bytes to yhttp_parse_request through a socketpair, once
// peeking at the socket and once reading byte by byte, and checks that both
// give the same heads, leave the same bytes unread and release everything.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ylib/core/ymalloc.h"
#include "ylib/http/yhttp_request.h"
#include "ylib/http/yhttp_server.h"

namespace {

std::string text(const char *t) { return t ? std::string(t) : std::string("\x01null"); }

std::string describe(const yhttp_request_t *r) {
    if (r->closed) return "dropped";
    std::string out = text(r->raw) + '\x02' + text(r->method) + '\x02' + text(r->path) + '\x02' + text(r->version) +
                      '\x02' + std::to_string(r->keep_alive) + '\x02' + std::to_string(r->bytes_received);
    for (const yhttp_header_t *h = r->headers; h; h = h->next) {
        out += '\x03' + text(h->name) + '\x04' + text(h->value);
        // The lookups walk the same list.
        (void)yhttp_header_get_string(r, h->name);
        (void)yhttp_header_get_long(r, h->name);
    }
    return out;
}

// Parses every head of data the way the server loop does; returns the heads
// and what stayed unread after the last one.
std::string run(const uint8_t *data, size_t size, int peek) {
    yhttp_opt_peek_head = peek;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
    size_t sent = 0;
    while (sent < size) {  // the inputs are far smaller than the socket buffer
        ssize_t n = send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) abort();
        sent += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
    std::string trace;
    for (;;) {
        yhttp_request_t *request = yhttp_parse_request(fds[0]);
        trace += describe(request) + '\x05';
        if (request->closed) {
            yhttp_free_request(request);
            break;
        }
        if (!request->path) {  // the server refuses such a head
            char rest[16384];
            ssize_t n = recv(fds[0], rest, sizeof rest, MSG_DONTWAIT);
            if (n > 0) trace.append(rest, static_cast<size_t>(n));
            yhttp_close(request);
            break;
        }
        yhttp_free_request(request);
    }
    close(fds[1]);
    return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int64_t objects = ymalloc_count.load();
    std::string peeked = run(data, size, 1);
    std::string bytewise = run(data, size, 0);
    if (peeked != bytewise) abort();
    if (ymalloc_count.load() != objects) abort();
    return 0;
}
