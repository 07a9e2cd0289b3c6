#pragma once
// nsock: a single-threaded TCP multiplexer. It listens on one port, accepts
// connections and, for every connection that becomes readable, either calls
// the data callback or, when the connection has upstreams, forwards what it
// sent to each upstream and optionally relays one reply of the first upstream
// back to it. With no callback at all, nsock() echoes every byte it reads.
//
// State: everything is process-wide (one listening socket, tables indexed by
// descriptor number, three callbacks) and belongs to the one thread that runs
// nsock() or nsock_select(); callbacks run in that thread, inside the pass.
// Nothing here takes a lock. A forwarding step with relay_reply waits (and
// the whole loop with it) until the upstream answers.
//
// Bounds: no peer holds the loop for long. A write to a socket that takes
// nothing for nsock_send_timeout_ms fails (the descriptor is closed, as any
// failed write), and an upstream that sends no reply within
// nsock_reply_timeout_ms is treated as one that sent nothing. When accepting
// fails because the process has run out of descriptors (EMFILE, ENFILE) the
// listening socket rests for a short while (ynet_accept_pause_ms) while the
// connections go on being served; "Accept failed" is printed at most once
// per second.
//
// Upstreams: an upstream belongs to the connection whose list holds it. When
// it is closed or unregistered, its entries in every list become
// nsock_upstream_gone (-1), so a later connection given the same number by
// the kernel never receives another connection's data, and a connection whose
// every upstream has gone is still closed on its next data.
//
// Capacity: the tables have room for descriptors 0 .. capacity-1 (2048 unless
// nsock_init chose otherwise). A connection accepted or connected on a larger
// descriptor is closed at once; nsock_create refuses one. No table is ever
// indexed with a negative descriptor or one at or above the capacity.
// Descriptor 0 cannot be registered (0 marks a free entry): a connection
// accepted on it (only possible with standard input closed) is closed too.
//
// Readiness waits use poll (ppoll), not select, so descriptors at or above
// FD_SETSIZE (1024) take part like any other: "readable" is what select would
// report (data, end of stream or a pending error), "exceptional" is urgent
// data. A wait interrupted by a signal is repeated (with the time left), not
// taken as readiness.
//
// Ownership: blocks returned by nsock_read and nsock_read_all come from
// ymalloc and are released by the caller with yfree. The readable list
// returned by nsock_select belongs to the multiplexer and is replaced by the
// next pass. Records (nsock_t) belong to the multiplexer; they live for the
// process and are reused when a descriptor number comes back.
//
// Failure: listening failures print "Socket failed", "setsockopt failed",
// "Bind failed" or "Listen failed" with the system's error text and end the
// process with status 1. Everything else reports through its result (0 or
// null) and closes the connection concerned where that is said below.

#include <cstddef>
#include <cstdint>

struct nsock_t {
    int fd;                       // the descriptor the record belongs to
    int *upstreams;               // owned (ymalloc); null when empty; closed ones are nsock_upstream_gone
    unsigned char active;         // set by create/connect/accept; cleared when a pass finds it idle, and by
                                  // close (a hint only: closing never depends on it)
    unsigned char relay_reply;    // relay one reply of the first upstream back after forwarding
    unsigned int upstream_count;  // entries in upstreams
    int kind;                     // nsock_kind_connection or nsock_kind_upstream (any value nsock_create was given)
};

inline constexpr int nsock_kind_connection = 2;
inline constexpr int nsock_kind_upstream = 3;
inline constexpr int nsock_default_capacity = 2048;
inline constexpr int nsock_listen_backlog = 8096;
inline constexpr size_t nsock_chunk_size = 4096;
inline constexpr int nsock_upstream_gone = -1;  // list entry of an upstream that was closed
inline constexpr int nsock_default_timeout_ms = 500;

using nsock_callback = void (*)(int fd);

// Registration table: entry d holds d while d is registered, else 0; the
// entry at index capacity holds -1 and ends every scan. Null before nsock_init.
extern int *nsock_socks;
extern void **nsock_data;          // one user pointer per descriptor (capacity entries)
extern nsock_t **nsocks;           // records by descriptor; null where never created
extern unsigned int nsocks_count;  // entries in nsocks
// Result of the last pass: entry i is i when descriptor i was found readable
// and dispatched, else 0; the entry after the highest descriptor holds -1.
extern int *nsock_readable;
extern int nsock_server_fd;      // the listening socket (0 when none)
extern int nsock_max_socket_fd;  // highest descriptor of the current pass
extern nsock_callback nsock_on_connect;
extern nsock_callback nsock_on_data;
extern nsock_callback nsock_on_close;
// Address nsock_listen binds to, in host byte order: all interfaces
// (INADDR_ANY, 0) unless set before listening (e.g. INADDR_LOOPBACK).
extern uint32_t nsock_listen_address;
// How long a socket write waits for the peer to take more bytes, and how long
// a relay waits for the upstream's reply; 0 or negative: without limit.
extern int nsock_send_timeout_ms;
extern int nsock_reply_timeout_ms;

// Creates the tables (if needed) with capacity 2048, listens on port, stores
// the callbacks and runs passes for ever. With all three callbacks null each
// pass ends by echoing one byte of every readable connection.
[[noreturn]] void nsock(int port, nsock_callback on_connect, nsock_callback on_data, nsock_callback on_close);

// Creates the tables with room for descriptors 0 .. capacity-1 when they do
// not exist yet; otherwise does nothing. A capacity below 1 is taken as 2048.
void nsock_init(int capacity);
// Releases the registration table, the data table and the readable list and
// sets nsock_server_fd and nsock_max_socket_fd to 0. Descriptors (the
// listening socket too) stay open; records stay and are reset when their
// descriptor number is registered again.
void nsock_free();
// The table capacity (0 before nsock_init).
int nsock_capacity();

// Listens on nsock_listen_address (port 0: an ephemeral port) with address reuse
// and a backlog of 8096; sets nsock_server_fd. Ends the process on failure.
void nsock_listen(int port);
// Connects to the first address of host:port that accepts and registers the
// connection (kind 2, active, no upstreams). Returns the descriptor, or 0 when
// nothing could be connected or the descriptor does not fit the tables.
[[nodiscard]] int nsock_connect(const char *host, int port);
// Registers an open descriptor with the given kind and marks it active.
// Null for descriptors below 1 or at/above the capacity.
nsock_t *nsock_create(int fd, int kind);
// The record of a registered descriptor (created on first use); null when fd
// is not registered. Never creates a record for an unregistered descriptor.
[[nodiscard]] nsock_t *nsock_get(int fd);
// When both are registered: marks upstream as kind 3, appends it to fd's
// upstream list and sets fd's relay_reply to relay. Returns 1 when added.
int nsock_add_upstream(int fd, int upstream, int relay);
[[nodiscard]] void *nsock_get_data(int fd);  // null outside the tables
void nsock_set_data(int fd, void *data);     // ignored outside the tables

// One read of up to size bytes into a new zero-terminated block (size + 1
// bytes). Null when fd is not registered or size < 1 (nothing closed), or
// when the read yields nothing (end of stream or error): fd is closed then.
[[nodiscard]] char *nsock_read(int fd, int size);
// Reads until exactly size bytes have arrived and returns them in a new
// zero-terminated block; null and closed as nsock_read when a read yields
// nothing before that.
[[nodiscard]] char *nsock_read_all(int fd, int size);
// Writes all length bytes and returns length; 0 when fd is not registered or
// length < 1; a failed write (a socket that takes nothing for
// nsock_send_timeout_ms included) closes fd and returns 0. Never raises SIGPIPE.
int nsock_write_all(int fd, const void *data, int length);
// Calls the close callback (once, and only for a registered descriptor: each
// connection's end is reported exactly once), unregisters fd,
// closes its registered upstreams too (recursively), empties its upstream
// list and closes the descriptor. A negative fd is ignored.
void nsock_close(int fd);

// One pass with a timeout in microseconds (0 or negative: no limit). Returns
// the readable list, or null when the wait timed out or failed ("Select
// error\n"). Callbacks must not run a pass themselves.
int *nsock_select(int64_t timeout_us);
// Dispatch of one readable descriptor: forwarding for a connection with
// upstreams, draining for an upstream (then the data callback), the data
// callback for any other.
void nsock_on_before_data(int fd);
// One forwarding step: reads up to chunk_size bytes from fd and writes them to
// each registered upstream; with relay_reply, relays one read (at most 4096
// bytes) of the first upstream that received them. Returns the number of
// upstreams reached. When the read yields nothing, or a relayed reply cannot
// be read (in nsock_reply_timeout_ms) or delivered, fd is closed and the
// result is 0; a step whose
// upstreams are all gone returns 0 with fd still open (dispatch closes it).
int nsock_execute_upstream(int fd, size_t chunk_size);
