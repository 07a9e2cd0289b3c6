#pragma once
// The toolkit's request handlers and its stand-alone static file server.
//
// Handler contract (yhttp_handler in yhttp_request.h): nonzero means the
// handler answered (a complete response on request->socket), 0 that the
// request is not its own and nothing was sent. A handler that closes the
// connection sets request->closed. A chain calls its members in order and
// stops at the first that answers.
//
// The file handler serves regular files below the working directory only: the
// path's leading '.' and '/' are skipped, a path with ".." or with any
// component that begins with '.' ("/sub/.env", "/.git/config") is declined
// like a missing file, and the open is confined below the working directory
// (no escape through symbolic links) and never blocks on a FIFO or device;
// directories, FIFOs and devices are declined. The server reads with its own
// rights, so it serves only what any local user could read: a file without
// the world-read bit, or below a folder (under the working directory)
// without the world-execute bit, is declined like a missing one. The body is at most the size
// announced in the header; a file that shrinks meanwhile, or a send that
// fails (the peer gone or too slow), ends the transfer early. The connection
// is closed in any case, lingering (yhttp_close_lingering) so that unread
// input does not cut the answer off; every built-in that closes does so.
//
// Log lines that show a request's path, method, version or headers show
// them through yhttp_log_text (control bytes as escapes).
//
// The handlers keep no state except `counter`, a plain int for one serving
// thread; the others may run in several serving threads at once.

#include <cstdint>

#include "ylib/http/yhttp_request.h"

extern int counter;                // hit counter of the counter page; initially 100000000
extern int yhttp_opt_port;         // yhttp_main -p; initially 8080
extern char yhttp_opt_host[1024];  // yhttp_main -h; initially "0.0.0.0"
extern int yhttp_opt_buffered;     // yhttp_main -b; initially 0
// 1 (initially): confined opens use openat2 where the kernel has it; 0: they
// walk the path one component at a time without following symbolic links.
extern int _yhttp_file_openat2;
// 1 (initially): the file handler serves only files that other users could
// read, below folders they could pass (see above); 0: every file the
// process itself can read.
extern int yhttp_opt_files_for_all_only;

// Sends the file the path names (leading '.' and '/' skipped, no "..", no
// dot-names).
// Closes the connection when it answered.
int yhttp_file_request_handler(yhttp_request_t *request);
// Sends the file at path (relative to the working directory, confined below
// it) as a complete response and closes the connection; 1 when the file was
// opened, 0 when the path is empty, has a component beginning with '.', or
// names no regular file that other users could read.
int yhttp_file_response(yhttp_request_t *request, const char *path);
// "HTTP/1.1 404 Document not found" with an empty body; closes. Always 1.
int yhttp_error_404_handler(yhttp_request_t *request);
// Paths beginning with "/counter": counter += 1 and sent as the body; closes.
int yhttp_counter_request_handler(yhttp_request_t *request);
// Path exactly "/": "Ok!"; closes.
int yhttp_root_request_handler(yhttp_request_t *request);
// Counter, root, file or 404, with log lines; always returns 0.
int yhttp_default_request_handler(yhttp_request_t *request);
// Number of decimal digits of value (1 for 0 to 9).
int yhttp_calculate_number_char_count(uint32_t value);

// The stand-alone server: options "p:drh:bewi" (see the usage line
// "Usage: %s [-p port] [-h host] [-b]"), then yhttp_serve with the default
// handler. Returns 1 on a usage error (also for a host of 1024 characters or
// more, and a port that is not a number from 1 to 65535); otherwise never
// returns.
int yhttp_main(int argc, char **argv);
