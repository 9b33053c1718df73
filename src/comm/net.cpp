/*
 * Implements the TCP transport's nine operations over a non-blocking client socket, plus the
 * parameter setter in the form comm_connect_transport takes. net_init makes the port object and
 * its stop event, net_set_params fills in host, port and connect time-out, and net_connect opens
 * the socket and waits up to that time-out for it to become writable. Waits go through net_waitset
 * to choose read or write interest, then net_waitfor or wait_one to poll the socket beside the
 * stop event, then net_waitget to read back the COMM_WAIT bits stored in wait_result.
 * net_disconnect, which may run on another thread, hands the stopped flag, stop event and socket
 * to plat_stream_stop.
 */
#include "comm/net.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "log/log.h"
#include "platform/plat_socket.h"

namespace {

// Read with acquire ordering because the flag can change on another thread during net_disconnect.
bool is_stopped(const net_port_t *p)
{
    return __atomic_load_n(&p->stopped, __ATOMIC_ACQUIRE) != 0;
}

// Waits on one socket by its wait mask; sets wait_result. 0, or -1 when the
// wait failed or the object was stopped.
int wait_one(net_port_t *p, int timeout_ms)
{
    short ev = 0;
    if (p->wait_mask & NET_WAIT_READ)
        ev |= POLLIN;
    if (p->wait_mask & NET_WAIT_WRITE)
        ev |= POLLOUT;
    short rev = 0;
    // plat_wait_fd watches the socket and the stop event together; a negative result or 2 ends the
    // wait as -1, 0 means the time-out passed, and anything else leaves the returned events in
    // rev.
    int r = plat_wait_fd(p->sock, ev, &p->stop, timeout_ms, &rev);
    if (r < 0 || r == 2)
        return -1;
    if (r == 0) {
        p->wait_result = COMM_WAIT_TIMEOUT;
        return 0;
    }
    int res = 0;
    // Error or invalid-descriptor events override everything: the result is COMM_WAIT_STOP alone.
    // Otherwise POLLIN with POLLOUT gives COMM_WAIT_DATA|COMM_WAIT_WRITABLE (3), and no bit of
    // interest is reported as COMM_WAIT_TIMEOUT.
    if (rev & (POLLERR | POLLNVAL)) {
        res = COMM_WAIT_STOP;
    } else {
        if (rev & (POLLIN | POLLHUP))
            res |= COMM_WAIT_DATA; // a closed peer reads as 0 bytes
        if (rev & POLLOUT)
            res |= COMM_WAIT_WRITABLE;
        if (!res)
            res = COMM_WAIT_TIMEOUT;
    }
    p->wait_result = res;
    return 0;
}

} // namespace

extern "C" {

const comm_transport_t net_transport = {net_init,  net_free,    net_connect, net_disconnect, net_read,
                                        net_write, net_waitget, net_waitset, net_waitfor};

int net_init_stack(void)
{
    return plat_net_startup();
}

int net_shut_stack(void)
{
    return plat_net_cleanup();
}

// Zero-fills first and copies at most NET_HOST_SIZE-1 (255) characters, so host stays terminated
// even when truncated; a null host leaves it empty.
int net_set_params(void *obj, int id, const char *host, int port, int timeout_ms)
{
    net_port_t *p = (net_port_t *)obj;
    if (!p)
        return -1;
    p->id = id;
    memset(p->host, 0, sizeof p->host);
    if (host)
        strncpy(p->host, host, sizeof p->host - 1);
    p->port = port;
    p->timeout_ms = timeout_ms;
    return 0;
}

// Unpacks a net_params_t; a null params pointer fails with -1 before the object is touched.
int net_set_params_cb(void *obj, int id, const void *params)
{
    const net_params_t *np = (const net_params_t *)params;
    if (!np)
        return -1;
    return net_set_params(obj, id, np->host, np->port, np->timeout_ms);
}

int net_init(void **handle)
{
    if (!handle)
        return -1;
    // calloc leaves wait_mask, wait_result and stopped at 0; sock is set to -1 by hand because 0
    // is a valid descriptor.
    net_port_t *p = (net_port_t *)calloc(1, sizeof(net_port_t));
    if (!p)
        return -1;
    p->sock = -1;
    if (plat_event_create(&p->stop) != 0) {
        free(p);
        return -1;
    }
    *handle = p;
    return 0;
}

int net_free(void **handle)
{
    // A null handle or object counts as success. Closes a socket left by a failed net_connect as
    // well as a connected one, and clears *handle so a second call does nothing.
    if (!handle || !*handle)
        return 0;
    net_port_t *p = (net_port_t *)*handle;
    if (p->sock >= 0)
        plat_socket_close(p->sock);
    plat_event_close(&p->stop);
    free(p);
    *handle = nullptr;
    return 0;
}

int net_connect(void *obj)
{
    net_port_t *p = (net_port_t *)obj;
    if (!p)
        return -1;
    uint32_t addr = 0;
    // A port outside 1..65535, or a host plat_parse_ipv4 rejects, fails with EINVAL logged before
    // any socket exists.
    if (plat_parse_ipv4(p->host, &addr) != 0 || p->port <= 0 || p->port > 65535) {
        // Only dotted IPv4 addresses are taken; names are not resolved.
        log_error("Net socket connection error '%s': %s\n", p->host, strerror(EINVAL));
        return -1;
    }
    // Stored with release ordering so a net_disconnect on another thread sees the new descriptor
    // and can stop it mid-connect.
    __atomic_store_n(&p->sock, plat_tcp_socket(), __ATOMIC_RELEASE);
    if (p->sock < 0) {
        log_error("Net socket connection error '%s': %s\n", p->host, strerror(errno));
        return -1;
    }
    log_write("NET", "Net socket connection in progress to host '%s'...\n", p->host);
    // 0 is an immediate connect, 1 a connect still in progress, and other values a failure
    // reported through errno.
    int r = plat_tcp_connect_start(p->sock, addr, p->port);
    if (r == 0) {
        log_write("NET", "Net socket connected to host '%s'.\n", p->host);
        return 0;
    }
    if (r == 1) {
        p->wait_mask = NET_WAIT_WRITE;
        // The wait is skipped when a stop already came; otherwise the connect time-out from
        // net_set_params bounds it.
        int w = is_stopped(p) ? -1 : wait_one(p, p->timeout_ms);
        // A refused connect polls writable too: the pending error decides.
        if (w == 0 && !(p->wait_result & (COMM_WAIT_TIMEOUT | COMM_WAIT_STOP)) && plat_socket_error(p->sock) == 0) {
            // Clearing the mask leaves read and write interest to the next net_waitset.
            p->wait_mask = 0;
            log_write("NET", "Net socket connected to host '%s'.\n", p->host);
            return 0;
        }
        log_error("Net socket connection timeout '%s'!", p->host);
    } else {
        log_error("Net socket connection error '%s': %s\n", p->host, strerror(errno));
    }
    // The socket stays until net_free: a concurrent net_disconnect may be
    // shutting it down right now, and its descriptor must not be reused.
    return -1;
}

int net_disconnect(void *obj)
{
    net_port_t *p = (net_port_t *)obj;
    if (!p)
        return -1;
    plat_stream_stop(&p->stopped, &p->stop, &p->sock);
    return 0;
}

int net_read(void *obj, unsigned char *buf, int *len)
{
    net_port_t *p = (net_port_t *)obj;
    return plat_stream_read(p ? p->sock : -1, buf, len);
}

int net_write(void *obj, const void *data, int count, int *written, int timeout_ms)
{
    net_port_t *p = (net_port_t *)obj;
    if (!p) {
        if (written)
            *written = 0;
        return -1;
    }
    return plat_stream_write(p->sock, &p->stop, data, count, written, timeout_ms);
}

int net_waitset(void *obj, int mask)
{
    net_port_t *p = (net_port_t *)obj;
    if (!p)
        return -1;
    p->wait_mask = mask;
    return 0;
}

int net_waitget(void *obj, int mask, int *value)
{
    net_port_t *p = (net_port_t *)obj;
    if (value)
        *value = 0;
    if (!p)
        return 0;
    // Only the bits asked for come back: a stored 3 with mask COMM_WAIT_DATA gives 1. *value is
    // always zeroed, and a null object reports nothing.
    return p->wait_result & mask;
}

int net_waitfor(void **handles, int count, int timeout_ms)
{
    // Each handle takes two pollfd slots, socket then stop event, so 64 handles fill the 128
    // entries. Any null, unconnected or stopped handle fails the whole call before polling.
    if (!handles || count <= 0 || count > 64)
        return -1;
    struct pollfd fds[128];
    for (int i = 0; i < count; i++) {
        net_port_t *p = (net_port_t *)handles[i];
        if (!p || p->sock < 0 || is_stopped(p))
            return -1;
        short ev = 0;
        if (p->wait_mask & NET_WAIT_READ)
            ev |= POLLIN;
        if (p->wait_mask & NET_WAIT_WRITE)
            ev |= POLLOUT;
        fds[2 * i] = {p->sock, ev, 0};
        fds[2 * i + 1] = {p->stop.fd, POLLIN, 0};
    }
    int r = plat_poll_deadline(fds, 2 * count, timeout_ms);
    if (r < 0)
        return -1;
    for (int i = 0; i < count; i++) {
        net_port_t *p = (net_port_t *)handles[i];
        // Handles are scanned in order, so a stop on handle i returns before later handles get
        // their wait_result, while earlier ones are already updated.
        if (fds[2 * i + 1].revents & POLLIN)
            return -1; // stopped: the connection ends
        short rev = fds[2 * i].revents;
        int res = 0;
        if (rev & (POLLERR | POLLNVAL)) {
            res = COMM_WAIT_STOP;
        } else {
            if (rev & (POLLIN | POLLHUP))
                res |= COMM_WAIT_DATA;
            if (rev & POLLOUT)
                res |= COMM_WAIT_WRITABLE;
            if (!res)
                res = COMM_WAIT_TIMEOUT;
        }
        p->wait_result = res;
    }
    return 0;
}

} // extern "C"
