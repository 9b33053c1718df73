/*
 * Wraps POSIX sockets for the network transport. Sockets are non-blocking from creation, so
 * connect returns at once; the caller waits for writability and then reads plat_socket_error to
 * learn the outcome. plat_stream_write waits through plat_wait_fd and then sends once.
 * plat_stream_stop may run on another thread: it wakes that wait by setting the stop event and
 * shutting the socket down. Addresses stay in network order throughout.
 */
#include "platform/plat_socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {

int plat_net_startup(void)
{
    return 0;
}

int plat_net_cleanup(void)
{
    return 0;
}

int plat_parse_ipv4(const char *text, uint32_t *addr)
{
    if (!text || !addr)
        return -1;
    struct in_addr a;
    // inet_pton takes only dotted decimal here, so a host name fails.
    if (inet_pton(AF_INET, text, &a) != 1)
        return -1;
    *addr = a.s_addr;
    return 0;
}

int plat_tcp_socket(void)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Requests are small frames answered one at a time: don't hold them back.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int plat_tcp_connect_start(int fd, uint32_t addr, int port)
{
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons((uint16_t)port);
    if (connect(fd, (struct sockaddr *)&sa, sizeof sa) == 0)
        return 0;
    // EINTR is treated as in progress because the kernel carries on with the connect, which then
    // completes like EINPROGRESS.
    if (errno == EINPROGRESS || errno == EINTR)
        return 1;
    return -1;
}

int plat_socket_error(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno ? errno : -1;
    return err;
}

int plat_send(int fd, const void *data, int count)
{
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE instead of SIGPIPE. The count may be short
        // of count, and the remainder is left to the caller.
        ssize_t r = send(fd, data, (size_t)count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0)
            return (int)r;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        return -1;
    }
}

int plat_recv(int fd, void *buf, int cap)
{
    for (;;) {
        // An empty socket gives -1 with EAGAIN, distinct from 0 for an orderly close.
        ssize_t r = recv(fd, buf, (size_t)cap, MSG_DONTWAIT);
        if (r >= 0)
            return (int)r;
        if (errno == EINTR)
            continue;
        return -1;
    }
}

void plat_socket_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

int plat_ipv4_interfaces(plat_ipv4_iface_t *out, int max)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return -1;
    int n = 0;
    // Entries that are down or not IPv4 are skipped. The walk stops once max entries are filled,
    // so later interfaces are neither written nor counted.
    for (struct ifaddrs *i = list; i && n < max; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP))
            continue;
        plat_ipv4_iface_t &o = out[n++];
        memset(&o, 0, sizeof o);
        // Copies at most 31 bytes; the memset above supplies the terminator.
        strncpy(o.name, i->ifa_name ? i->ifa_name : "", sizeof o.name - 1);
        o.addr = ((struct sockaddr_in *)i->ifa_addr)->sin_addr.s_addr;
        o.netmask = i->ifa_netmask ? ((struct sockaddr_in *)i->ifa_netmask)->sin_addr.s_addr : 0;
        o.loopback = (i->ifa_flags & IFF_LOOPBACK) ? 1 : 0;
    }
    freeifaddrs(list);
    return n;
}

int plat_stream_read(int fd, void *buf, int *len)
{
    if (!buf || !len || fd < 0 || *len <= 0) {
        if (len)
            *len = 0;
        return -1;
    }
    int n = plat_recv(fd, buf, *len);
    // Nothing queued (EAGAIN) reports -1 here, the same as a closed peer.
    if (n <= 0) {
        *len = 0;
        return -1; // the peer closed the connection, or an error
    }
    *len = n;
    return 0;
}

int plat_stream_write(int fd, const plat_event_t *stop, const void *data, int count, int *written, int timeout_ms)
{
    if (written)
        *written = 0;
    if (fd < 0)
        return -1;
    if (count == 0)
        return 0;
    if (!data || count < 0)
        return -1;
    // Writers keep their own wait state: the reader thread owns the wait mask.
    short rev = 0;
    int r = plat_wait_fd(fd, POLLOUT, stop, timeout_ms > 0 ? timeout_ms : -1, &rev);
    // A stop (2), a timeout (0) or an error leaves r other than 1. POLLERR or POLLNVAL mean the
    // socket failed even when POLLOUT is also set.
    if (r != 1 || (rev & (POLLERR | POLLNVAL)) || !(rev & POLLOUT))
        return -1;
    int n = plat_send(fd, data, count);
    if (n < 0)
        return -1;
    if (written)
        *written = n;
    return 0;
}

void plat_stream_stop(int *stopped, plat_event_t *stop, int *sock)
{
    // The flag is stored with release order before the event and the shutdown, so a thread woken
    // by either sees stopped as 1.
    __atomic_store_n(stopped, 1, __ATOMIC_RELEASE);
    plat_event_set(stop);
    int s = __atomic_load_n(sock, __ATOMIC_ACQUIRE);
    // The socket is shut down, not closed, so the descriptor number stays valid and cannot be
    // reused while another thread holds it.
    if (s >= 0)
        shutdown(s, SHUT_RDWR);
}

int plat_poll_deadline(struct pollfd *fds, int nfds, int timeout_ms)
{
    // A timeout of 0 or less makes the deadline now, so poll runs once with 0 ms. After EINTR the
    // time left is computed again.
    long long deadline = plat_now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    int r;
    for (;;) {
        long long left = deadline - plat_now_ms();
        r = poll(fds, (nfds_t)nfds, left > 0 ? (int)left : 0);
        if (r >= 0 || errno != EINTR)
            break;
    }
    return r;
}

} // extern "C"
