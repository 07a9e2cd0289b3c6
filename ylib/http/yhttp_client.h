#pragma once
// A minimal HTTP/1.1 GET client: connects to an IPv4 address, sends one fixed
// request head (Host "localhost:8000", "Connection: close") and takes what a
// single receive of up to 1 MiB delivers as the response (kept with its
// terminator, so at most 1 MiB - 1 bytes). It never receives twice.
// Connecting and the receive each wait at most yhttp_client_timeout_ms; a
// server that accepts and stays silent (or stalls before its first byte)
// makes the exchange fail, and yhttp_client_get gives up at once on such a
// server instead of trying again.
//
// Ownership: records from yhttp_create_request are released with
// yhttp_free_client_request; yhttp_client_get hands its body out in a ytempc
// slot. yhttp_client_get may be called from several threads (its final copy
// is serialised by yhttp_c_mutex); a record belongs to one thread.

#include <pthread.h>

struct yhttp_client_request_t {
    char *host;              // owned; dotted-quad IPv4 address
    int port;                // low 16 bits used
    char *path;              // owned; request target
    unsigned char answered;  // 1 once yhttp_client_get got an answer
    char *request;           // owned; the complete request head
    char *response;          // owned or null; what the receive delivered
};

extern pthread_mutex_t yhttp_c_mutex;
extern bool yhttp_c_mutex_initialized;
// Exchanges yhttp_client_get tries before it gives up (initially 100000).
extern int _yhttp_client_attempts;
// Bound of a connect and of the receive, in milliseconds (initially 5000;
// 0: none).
extern int yhttp_client_timeout_ms;

inline constexpr int yhttp_client_head_size = 4096;
inline constexpr int yhttp_client_response_size = 1048576;

// A new record with the head built; null when the head with this path does
// not fit 4096 bytes (or host or path is null).
[[nodiscard]] yhttp_client_request_t *yhttp_create_request(const char *host, int port, const char *path);
// One exchange; the number of bytes received, 0 or less on failure.
int yhttp_execute_request(yhttp_client_request_t *request);
// Releases the response and clears `response` and `answered`.
void yhttp_reset_request(yhttp_client_request_t *request);
void yhttp_free_client_request(yhttp_client_request_t *request);
// Up to 100000 exchanges until one receives something (a timed-out one ends
// the attempts); the body (after the
// first empty line, or the whole response) in a ytempc slot, or null after
// "Maxium reconnects exceeded for %s:%d\n" on standard error (or when the
// path does not fit).
const char *yhttp_client_get(const char *host, int port, const char *path);
// request_count exchanges, one after another, in batches of worker_count.
void yhttp_client_bench(int worker_count, int request_count, const char *host, int port, const char *path);
