#pragma once
// HTTP request heads: reading one head from a connected descriptor and
// turning it into a request record, the header lookups, logging of a request
// and release.
//
// yhttp_parse_request reads only the head: nothing after the empty line is
// taken from the descriptor, so a body or the next pipelined request stays
// unread. A head is at most 8095 bytes; a longer one, a peer that closes, a
// failed read or a head that takes longer than yhttp_opt_receive_timeout_ms
// ends as a dropped connection: the descriptor is closed, `closed` is 1 and
// the record carries no texts and no headers. The time bound holds on any
// descriptor, with or without a receive timeout of its own: every read is
// preceded by a wait for readability (poll) against the head's deadline.
//
// Header lines follow the toolkit's simple rule: the name is the first run of
// characters other than ':' and ' '; the value is the rest of the line after
// the character that ended the name, with its first character dropped
// ("Host: example" gives "example", "Host:example" gives "xample"). Names and
// values compare byte for byte, case-sensitively. The list holds the headers
// newest first.
//
// Ownership: a record and everything it points to (texts, header nodes) come
// from the tracked allocator and are released by yhttp_free_request or
// yhttp_close; `context` is not owned. A record belongs to one thread.

#include <cstdint>
#include <string_view>


struct yhttp_header_t {
    char *name;            // owned
    char *value;           // owned; may be ""
    yhttp_header_t *next;  // the header that arrived before this one, or null
};

struct yhttp_request_t {
    int socket;                // connection the head was read from
    int closed;                // 1: the connection is closed (dropped, or closed by a handler)
    unsigned char keep_alive;  // 1: the last "Connection" header was exactly "keep-alive"
    uint64_t request_time;     // nsecs() taken while the head was parsed
    char *raw;                 // owned; the whole head up to the empty line inclusive
    char *request_line;        // owned; first line of the head (nothing reads it)
    char *headers_text;        // owned; the head after the request line and its line end
    char *method;              // owned or null; first word of the request line
    char *path;                // owned or null; second word (the target as sent)
    char *version;             // owned or null; third word
    void *context;             // not owned; the pointer the server was started with
    int bytes_received;        // bytes of the head
    yhttp_header_t *headers;   // owned list, newest first; null when none
};

// A request handler answers a request on its socket and returns nonzero, or
// returns 0 without sending anything when the request is not its own. One
// that closes the connection sets `closed`. It never releases the record.
using yhttp_handler = int (*)(yhttp_request_t *request);

inline constexpr int yhttp_head_size = 8096;  // head buffer, terminator included

// Reads and parses one head from fd. Never null; `closed` is 1 (and fd has
// been closed) when no complete head could be read.
[[nodiscard]] yhttp_request_t *yhttp_parse_request(int fd);
// Parses request->headers_text into request->headers (prepending to it);
// returns the first node, null when there is none.
yhttp_header_t *yhttp_parse_headers(yhttp_request_t *request);
// Zeroes request_time, headers, bytes_received, closed and the six texts
// raw..version; socket, keep_alive and context are left as they are. Does not
// release anything.
void http_request_init(yhttp_request_t *request);

// Value of the first header named exactly `name`; null when there is none or
// when that header's value is empty (the search stops at the first match).
const char *yhttp_header_get_string(const yhttp_request_t *request, const char *name);
// strtol(value, 10) of the first header named `name`; -1 when there is none.
long yhttp_header_get_long(const yhttp_request_t *request, const char *name);

// Log lines at the server's levels (see yhttp_server.h).
void yhttp_print_header(const yhttp_header_t *header);          // debug: Header: <name> "value"
void yhttp_print_headers(const yhttp_header_t *header);         // each node in list order
void yhttp_print_request_line(const yhttp_request_t *request);  // info: method path version
void yhttp_print_request(const yhttp_request_t *request);       // the line, then headers when debugging

// Releases this node and every node after it.
void yhttp_free_header(yhttp_header_t *header);
// Releases the record's header list and sets `headers` to null.
void yhttp_yhttp_free_headers(yhttp_request_t *request);
// Releases the record and its texts and headers; does not touch the socket.
void yhttp_free_request(yhttp_request_t *request);
// Null: nothing. Otherwise closes the socket unless `closed`, then releases
// the record as yhttp_free_request does.
void yhttp_close(yhttp_request_t *request);

// Request paths (the target as sent, query included) compared byte for byte.
// A missing path (a dropped request's null) matches nothing.
// True when path is exactly `expected`.
[[nodiscard]] bool yhttp_path_is(const char *path, std::string_view expected);
[[nodiscard]] bool yhttp_path_is(const yhttp_request_t *request, std::string_view expected);
// True when path begins with `prefix` ("/emptyish" begins with "/empty").
[[nodiscard]] bool yhttp_path_begins(const char *path, std::string_view prefix);
[[nodiscard]] bool yhttp_path_begins(const yhttp_request_t *request, std::string_view prefix);
