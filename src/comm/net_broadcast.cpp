/*
 * Sends UDP broadcast datagrams on each local IPv4 interface and runs a listener thread per
 * registration record that hands every received datagram to a callback. Registration binds a
 * broadcast-enabled socket to the port, creates a quit event and starts listener_proc with the
 * record. Deregistration clears running, sets quit, joins the thread and only then closes the
 * event and socket. The record's running flag, quit event and socket are shared between the
 * registering thread and the listener.
 */
#include "comm/net_broadcast.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log/log.h"

namespace {

// Polls the socket and the quit event with no time-out, so only a datagram, the quit event or a
// poll error wakes it. If the buffer cannot be allocated the loop never runs and the thread ends
// at once.
void *listener_proc(void *arg)
{
    net_broadcast_reg_t *rec = (net_broadcast_reg_t *)arg;
    unsigned char *buf = (unsigned char *)malloc(NET_BROADCAST_MAX_DATAGRAM);
    log_write("NET_BROADCAST", "Net broadcast thread is running.\n");
    while (buf && __atomic_load_n(&rec->running, __ATOMIC_ACQUIRE)) {
        struct pollfd p[2] = {{rec->sock, POLLIN, 0}, {rec->quit.fd, POLLIN, 0}};
        int r = poll(p, 2, -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            log_write("NET_BROADCAST", "NET BROADCAST select failed!\n");
            break;
        }
        // Quit is checked before data, so a pending datagram is dropped once deregistration has
        // begun.
        if (p[1].revents & POLLIN)
            break;
        if (p[0].revents & POLLIN) {
            // MSG_DONTWAIT keeps a wakeup with nothing to read from blocking; EAGAIN and EINTR are
            // retried silently, other errors are logged and retried too.
            ssize_t n = recvfrom(rec->sock, buf, NET_BROADCAST_MAX_DATAGRAM, MSG_DONTWAIT, nullptr, nullptr);
            if (n < 0) {
                if (errno != EAGAIN && errno != EINTR)
                    log_error("recvfrom error\n");
                continue;
            }
            // The buffer is reused for the next datagram, so the callback must copy anything it
            // keeps; it runs on this thread and holds off the next receive until it returns.
            if (rec->cb)
                rec->cb(buf, (int)n, rec->user);
        }
    }
    free(buf);
    // Cleared here too so running also drops when the loop ends on its own, such as after a poll
    // failure.
    __atomic_store_n(&rec->running, 0, __ATOMIC_RELEASE);
    log_write("NET_BROADCAST", "Net broadcast thread is going to shut down.\n");
    return nullptr;
}

} // namespace

extern "C" {

// addr is in network byte order and goes into sin_addr unchanged; only the port is converted.
// Always returns 0: null data, negative len, a socket failure and a failed sendto all end
// silently, and a failed SO_BROADCAST is only logged before the send is tried anyway.
int broadcast_send(const void *data, int len, uint32_t addr, int port)
{
    if (!data || len < 0)
        return 0;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        log_error("Socket Error");
        return 0;
    }
    int one = 1;
    if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        log_error("Setsockopt - SOL_SOCKET");
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons((uint16_t)port);
    sendto(s, data, (size_t)len, MSG_DONTROUTE | MSG_NOSIGNAL, (struct sockaddr *)&sa, sizeof sa);
    close(s);
    return 0;
}

int net_broadcast_send_ifaces(const void *data, int len, const plat_ipv4_iface_t *ifaces, int count, int port)
{
    if (!ifaces || count <= 0)
        return 0;
    uint32_t *done = (uint32_t *)calloc((size_t)count, sizeof(uint32_t));
    if (!done)
        return 0;
    int n = 0;
    for (int i = 0; i < count; i++) {
        uint32_t bcast = ifaces[i].addr | htonl(~NET_BROADCAST_NETMASK);
        bool seen = false;
        for (int j = 0; j < n; j++)
            seen |= done[j] == bcast;
        if (seen)
            continue;
        done[n++] = bcast;
        broadcast_send(data, len, bcast, port);
    }
    free(done);
    return n;
}

int net_broadcast_send(const void *data, int len, int ignored, int port)
{
    (void)ignored;
    // At most 64 interfaces are taken; the count sent to is discarded and 0 is returned either
    // way.
    plat_ipv4_iface_t ifaces[64];
    int n = plat_ipv4_interfaces(ifaces, 64);
    if (n > 0)
        net_broadcast_send_ifaces(data, len, ifaces, n, port);
    return 0;
}

int net_broadcast_register_port(net_broadcast_reg_t *rec, comm_broadcast_cb_t cb, void *user, int port)
{
    // A record whose thread is still valid is refused, so one record holds at most one listener.
    if (!rec || rec->thread.valid)
        return -1;
    rec->cb = cb;
    rec->user = user;
    rec->port = port;
    rec->sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (rec->sock < 0) {
        log_error("error - WSASocket - %d\n", -1);
        return -1;
    }
    int one = 1;
    if (setsockopt(rec->sock, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        log_error("Setsockopt - SOL_SOCKET - %s", strerror(errno));
    // Lets this socket share the port with other sockets that set the same option; its failure is
    // not checked.
    setsockopt(rec->sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons((uint16_t)port);
    if (bind(rec->sock, (struct sockaddr *)&sa, sizeof sa) != 0) {
        log_error("error bind - %s\n", strerror(errno));
        close(rec->sock);
        rec->sock = -1;
        return -1;
    }
    if (plat_event_create(&rec->quit) != 0) {
        close(rec->sock);
        rec->sock = -1;
        return -1;
    }
    // Set before the thread starts so its first loop test sees 1; each failing step undoes, in
    // reverse order, what was made before it.
    __atomic_store_n(&rec->running, 1, __ATOMIC_RELEASE);
    if (thread_create(&rec->thread, listener_proc, rec, 0) != 0) {
        __atomic_store_n(&rec->running, 0, __ATOMIC_RELEASE);
        plat_event_close(&rec->quit);
        close(rec->sock);
        rec->sock = -1;
        return -1;
    }
    return 0;
}

int net_broadcast_register(net_broadcast_reg_t *rec, comm_broadcast_cb_t cb, void *user)
{
    return net_broadcast_register_port(rec, cb, user, NET_BROADCAST_PORT);
}

int net_broadcast_deregister(net_broadcast_reg_t *rec)
{
    if (!rec || !rec->thread.valid)
        return 0;
    // Clearing running and then setting quit wakes the blocked poll; the join comes before closing
    // quit and the socket so the thread never polls a closed descriptor. A record with no valid
    // thread returns 0 untouched.
    __atomic_store_n(&rec->running, 0, __ATOMIC_RELEASE);
    plat_event_set(&rec->quit);
    thread_join(&rec->thread);
    plat_event_close(&rec->quit);
    close(rec->sock);
    rec->sock = -1;
    rec->cb = nullptr;
    rec->user = nullptr;
    return 0;
}

} // extern "C"
