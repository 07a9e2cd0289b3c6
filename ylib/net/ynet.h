#pragma once
// ynet: a TCP server built on records. A server record owns a listening
// socket and a list of connection records; each net_socket_select waits until
// the listening socket or a connection is readable, accepts at most one new
// connection, runs the connection callbacks and returns the readable
// connections. Reading, writing, waiting and closing keep process-wide
// connection statistics and call a connection's close callback when it ends.
//
// Threads: meant for one thread. Statistics are relaxed atomics (momentary
// values for other readers); the receive buffer, the lookup table and the
// server records are shared without locks.
//
// Readiness waits use poll (ppoll), so descriptors at or above FD_SETSIZE
// (1024) are served like any other; "readable" is what select would report
// (data, end of stream or a pending error). A wait interrupted by a signal is
// repeated, not taken as readiness.
//
// Ownership: server records, their member list and the connection records
// come from ymalloc and belong to the caller, who releases them with
// ynet_server_free. A select result belongs to the caller
// (ynet_select_result_free). The text net_socket_read returns is a static
// buffer of 1,048,576 bytes valid until the next receive of any connection.
//
// Failure: messages go to standard error as "message: system error text"
// ("Buffer too big. Maximum is 1024*1024.\n" alone: no system call failed);
// operations return their failure value. Only a receive of more than
// 1024 * 1024 bytes ends the process (status 1).
//
// No peer holds the server: a send that makes no progress for
// ynet_send_timeout_ms (the peer does not read) fails like any failed send,
// and the connection ends through the normal close (callback once, statistics,
// descriptor released). A failed accept does not stop a select: the readable
// connections are still returned. When the process has run out of
// descriptors (EMFILE, ENFILE) the listening socket rests for
// ynet_accept_pause_ms while the connections go on being served, and
// "Accept failed\n" is printed at most once per second.

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

struct net_socket_t;
using net_socket_callback = void (*)(net_socket_t *connection);

inline constexpr size_t net_socket_name_size = 50;
inline constexpr size_t net_socket_buffer_size = 1024 * 1024;
// Lookup table by descriptor (get_net_socket_by_fd, net_socket_name).
inline constexpr int net_socket_table_size = 50000;

struct net_socket_t {
    int fd;                           // -1 once closed: the record is then free for reuse
    char name[net_socket_name_size];  // "fd:%.4d:ip:%12s:port:%.6d"
    int64_t bytes_received;           // size of the last successful receive
    unsigned char connected;          // 1 while the connection is open
    net_socket_callback on_read;      // copied from the server
    net_socket_callback on_close;     // called when the connection ends
    net_socket_callback on_connect;   // copied from the server
};

struct ynet_server_t {
    int socket;              // the listening socket; -1 when it could not be set up
    net_socket_t **members;  // owned, with the records; closed ones wait for reuse
    unsigned int count;      // entries in members
    int port;
    int backlog;
    int max_fd;  // highest descriptor of the last wait; -1 initially
    net_socket_callback on_connect;
    net_socket_callback on_close;
    net_socket_callback on_read;
};

struct ynet_select_result_t {
    int server_socket;
    net_socket_t **ready;  // owned array; the records belong to the server
    unsigned int count;
};

extern std::atomic<int64_t> sockets_total;              // connections accepted
extern std::atomic<int64_t> sockets_connected;          // open now
extern std::atomic<int64_t> sockets_disconnected;       // closes
extern std::atomic<int64_t> sockets_errors;             // failed sends and receives
extern std::atomic<int64_t> sockets_concurrent_record;  // highest sockets_connected
extern std::atomic<int> net_socket_max_fd;              // highest descriptor accepted
// Address net_socket_bind binds to, in host byte order: all interfaces
// (INADDR_ANY, 0) unless set before (e.g. INADDR_LOOPBACK).
extern uint32_t ynet_bind_address;
// How long net_socket_write waits for a peer to take more bytes before the
// send counts as failed; 0 or negative: without limit.
inline constexpr int ynet_default_send_timeout_ms = 500;
extern int ynet_send_timeout_ms;
// How long accepting rests after the process ran out of descriptors.
inline constexpr int64_t ynet_accept_pause_ms = 50;

// Ignores SIGPIPE for the process, creates the listening socket, binds it to
// ynet_bind_address on port (0: an ephemeral one) and listens. The record is
// returned in every case; its socket is -1 when setup failed:
// - "Socket failed.\n" or "Setsockopt failed.\n": nothing bound or listened;
// - "Bind failed": the socket is closed and there is no listen at all (no
//   "Listen failed" follows: the closed number may already belong to another
//   descriptor of the process);
// - "Listen failed": the socket is closed.
[[nodiscard]] ynet_server_t *net_socket_serve(int port, int backlog);
[[nodiscard]] ynet_server_t *ynet_server_new(int socket, int port, int backlog);
// Closes the listening socket and every open connection (statistics kept,
// close callbacks called) and releases the server, its list and its records.
void ynet_server_free(ynet_server_t *server);
// Appends connection to the server, copies the three callbacks into it and
// sets connected.
void ynet_server_add_socket(ynet_server_t *server, net_socket_t *connection);

// An IPv4 stream socket with address reuse, non-blocking; 0 on failure.
[[nodiscard]] int net_socket_init();
int net_set_non_blocking(int fd);                 // 1, or 0 after "fcntl"
int net_socket_bind(int socket, int port);        // 1, or 0 after "Bind failed" (socket closed)
int net_socket_listen(int socket, int backlog);   // 1, or 0 after "Listen failed" (socket closed)
[[nodiscard]] int net_socket_accept(int socket);  // new descriptor or -1
// Connects to the first address of host:port that accepts; descriptor or -1.
[[nodiscard]] int net_socket_connect(const char *host, int port);
// Fills name with "fd:%.4d:ip:%12s:port:%.6d".
void net_socket_format_name(char (&name)[net_socket_name_size], int fd, const char *ip, int port);

// Waits without limit and dispatches (at most one accept, then on_read of
// every readable member). A new result, or null when no member was readable
// or the wait failed.
[[nodiscard]] ynet_select_result_t *net_socket_select(ynet_server_t *server);
// One receive of up to size bytes (at most 1,048,575) into the static buffer,
// zero-terminated. Peer closed: the connection ends and "" is returned.
// Receive error: the connection ends, null. A closed or null connection gives
// null; size < 1 gives "" without receiving. size > 1024 * 1024 prints
// "Buffer too big. Maximum is 1024*1024.\n" and ends the process with status 1.
char *net_socket_read(net_socket_t *connection, int64_t size);
// Sends until all length bytes are out; returns the number sent. A failed send
// (also one that waited ynet_send_timeout_ms for room in vain) counts in
// sockets_errors and ends the connection. Never raises SIGPIPE.
int64_t net_socket_write(net_socket_t *connection, const void *data, size_t length);
// Waits without limit until the connection is readable: the connection, or
// null (null record, closed record, or failed wait, which ends it).
net_socket_t *net_socket_wait(net_socket_t *connection);
// Ends the connection once: connected 0, on_close, statistics, close, fd -1.
void net_socket_close(net_socket_t *connection);
// For a positive descriptor: statistics and close ("Error closing socket.\n").
void _net_socket_close(int fd);

[[nodiscard]] ynet_select_result_t *ynet_new_socket_select_result(int server_socket);
void ynet_select_result_add(ynet_select_result_t *result, net_socket_t *connection);
void ynet_select_result_free(ynet_select_result_t *result);

// In the first length bytes, every byte below 32 or above 126 other than 0
// becomes '.'; then text[length] = 0 (text needs length + 1 bytes). Nothing
// for a null or empty text or a length of 0.
void ynet_safe_str(char *text, size_t length);

// Lookup of the open connections that servers accepted, by descriptor: entry
// fd points at the server's record while that connection is open (entered at
// accept, removed when it ends or its server is freed). Allocated on the first
// accept; descriptors at or above net_socket_table_size are not entered.
extern net_socket_t **sockets;
// Lookups over the first net_socket_max_fd + 1 entries; null when none.
[[nodiscard]] net_socket_t *get_net_socket_by_fd(int fd);
[[nodiscard]] const char *net_socket_name(int fd);

// Shared with the multiplexer (nsock), which runs on the same sockets.
// An accept failed with error: prints "message: error text" unless a failure
// was printed less than a second ago; EMFILE and ENFILE start a rest of
// ynet_accept_pause_ms for every listening socket of the process.
void _ynet_accept_failed(const char *message, int error);
// Nanoseconds left of the rest (0: accept now).
[[nodiscard]] int64_t _ynet_accept_pause_ns();
// Waits for readiness of the n entries of fds (timeout_ns 0: without limit),
// repeating interrupted waits. The entry at listener_slot (-1: none) holds
// listener, which is left out while accepting rests. poll's count, 0 when
// the time is up, or -1.
int _ynet_wait(pollfd *fds, nfds_t n, int listener_slot, int listener, int64_t timeout_ns);
// One send (MSG_NOSIGNAL) that waits at most timeout_ms (0 or negative:
// without limit) for room: the count sent, 0, or -1 with errno (ETIMEDOUT
// when the peer took nothing in time).
ssize_t _ynet_send_bounded(int fd, const void *data, size_t length, int timeout_ms);
