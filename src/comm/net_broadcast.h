// Instrument discovery over UDP: a sender that broadcasts one datagram to
// the /24 network of each given interface, and a listener thread that hands
// every datagram received on its port to a callback.
#pragma once

#include <stdint.h>

#include "comm/comm.h"
#include "comm/threads.h"
#include "platform/plat_event.h"
#include "platform/plat_socket.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NET_BROADCAST_PORT         4455
#define NET_BROADCAST_MAX_DATAGRAM 65535
#define NET_BROADCAST_NETMASK      0xFFFFFF00u /* every network is taken as a /24 */

typedef struct {
    thread_t thread;
    int running; /* accessed atomically */
    comm_broadcast_cb_t cb;
    void *user;
    plat_event_t quit; /* stands in for the quit message */
    int port;
    int sock;
} net_broadcast_reg_t;

/* One datagram with SO_BROADCAST to addr (network order) and port. 0. */
int broadcast_send(const void *data, int len, uint32_t addr, int port);

/* Sends to x.y.z.255 of every given interface, each broadcast address once,
   in the given order. Returns the number of datagrams sent. */
int net_broadcast_send_ifaces(const void *data, int len, const plat_ipv4_iface_t *ifaces, int count, int port);

/* The same over every IPv4 interface that is up. 0. */
int net_broadcast_send(const void *data, int len, int ignored, int port);

/* Starts the listener on NET_BROADCAST_PORT (or the given port). 0, or -1
   when it is already running or cannot start. */
int net_broadcast_register(net_broadcast_reg_t *rec, comm_broadcast_cb_t cb, void *user);
int net_broadcast_register_port(net_broadcast_reg_t *rec, comm_broadcast_cb_t cb, void *user, int port);
int net_broadcast_deregister(net_broadcast_reg_t *rec);

#ifdef __cplusplus
}
#endif
