// Socket calls of the network transport over POSIX sockets: stack start and
// stop (nothing to start on Linux, kept for the call pattern), non-blocking
// TCP connect with the pending-error check, send and receive that never raise
// SIGPIPE, and the IPv4 interface list for discovery broadcasts.
#pragma once

#include <poll.h>
#include <stdint.h>

#include "platform/plat_event.h"

#ifdef __cplusplus
extern "C" {
#endif

int plat_net_startup(void);
int plat_net_cleanup(void);

/* Parses a dotted IPv4 address (no name resolution). 0 ok, -1 otherwise.
   *addr is in network order. */
int plat_parse_ipv4(const char *text, uint32_t *addr);

/* A non-blocking TCP socket, or -1. */
int plat_tcp_socket(void);
/* Starts a connect: 0 connected at once, 1 in progress, -1 failed (errno). */
int plat_tcp_connect_start(int fd, uint32_t addr, int port);
/* The socket's pending error (SO_ERROR): 0 when none. A refused
   non-blocking connect shows up here while the socket polls writable. */
int plat_socket_error(int fd);

/* One send without blocking: count sent, 0 would block, -1 failure. */
int plat_send(int fd, const void *data, int count);
/* One receive without blocking: count, 0 peer closed, -1 failure or nothing
   available (errno EAGAIN). */
int plat_recv(int fd, void *buf, int cap);
void plat_socket_close(int fd);

/* The read call of a stream transport: at most *len bytes into buf, *len set
   to the count. 0 ok; -1 (with *len 0) on bad arguments, a closed peer or a
   failure. */
int plat_stream_read(int fd, void *buf, int *len);
/* The write call of a stream transport: waits until fd is writable (at most
   timeout_ms, 0 or less without limit; `stop` ends the wait), then sends once.
   *written (when given) gets the count sent. 0 ok, also for count 0; -1 on a
   bad socket or arguments, a failed wait or send. */
int plat_stream_write(int fd, const plat_event_t *stop, const void *data, int count, int *written, int timeout_ms);
/* The disconnect call of a stream transport, from any thread: marks it
   stopped, sets the stop event and shuts the socket down. The descriptor is
   closed only by the transport's free call: a concurrent user may still hold
   it, and it must not be reused meanwhile. */
void plat_stream_stop(int *stopped, plat_event_t *stop, int *sock);
/* poll() over nfds entries until one is ready or timeout_ms has passed (0 or
   less polls once), resumed after signals: poll's result, -1 on failure. */
int plat_poll_deadline(struct pollfd *fds, int nfds, int timeout_ms);

typedef struct {
    char name[32];
    uint32_t addr;    /* network order */
    uint32_t netmask; /* network order */
    int loopback;
} plat_ipv4_iface_t;

/* Fills up to max IPv4 interfaces that are up; returns the count or -1. */
int plat_ipv4_interfaces(plat_ipv4_iface_t *out, int max);

#ifdef __cplusplus
}
#endif
