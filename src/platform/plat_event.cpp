/*
 * Implements the manual stop event on an eventfd, or on a non-blocking pipe where eventfd fails,
 * plus a poll-based wait that watches one descriptor and the event together. The event must be
 * created before set, reset or is_set are used. Setting it makes fd readable until a reset drains
 * it, so any number of pollers see it without consuming it. plat_wait_fd polls both descriptors
 * against a deadline taken from plat_now_ms.
 */
#include "platform/plat_event.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

extern "C" {

int plat_event_create(plat_event_t *ev)
{
    if (!ev)
        return -1;
    ev->fd = ev->wfd = -1;
    // With an eventfd both ends are one descriptor; close and set tell the two kinds apart by
    // comparing fd with wfd.
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd >= 0) {
        ev->fd = ev->wfd = fd;
        return 0;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    ev->fd = p[0];
    ev->wfd = p[1];
    return 0;
}

void plat_event_close(plat_event_t *ev)
{
    if (!ev)
        return;
    if (ev->wfd >= 0 && ev->wfd != ev->fd)
        close(ev->wfd);
    if (ev->fd >= 0)
        close(ev->fd);
    ev->fd = ev->wfd = -1;
}

int plat_event_set(plat_event_t *ev)
{
    if (!ev || ev->wfd < 0)
        return -1;
    // An eventfd takes only 8-byte writes. EAGAIN means the counter or pipe is already full, which
    // still leaves the event set, so it counts as success.
    if (ev->wfd == ev->fd) {
        uint64_t one = 1;
        ssize_t r = write(ev->wfd, &one, sizeof one);
        return (r == (ssize_t)sizeof one || errno == EAGAIN) ? 0 : -1;
    }
    char c = 1;
    ssize_t r = write(ev->wfd, &c, 1);
    return (r == 1 || errno == EAGAIN) ? 0 : -1;
}

int plat_event_reset(plat_event_t *ev)
{
    if (!ev || ev->fd < 0)
        return -1;
    char buf[64];
    // Reads until the non-blocking descriptor is empty. One 8-byte eventfd read zeroes its
    // counter, while a pipe may hold one byte per set.
    while (read(ev->fd, buf, ev->fd == ev->wfd ? 8 : sizeof buf) > 0) {}
    return 0;
}

int plat_event_is_set(const plat_event_t *ev)
{
    if (!ev || ev->fd < 0)
        return 0;
    struct pollfd p = {ev->fd, POLLIN, 0};
    // A zero timeout only looks and reads nothing, so the event stays set.
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

long long plat_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int plat_wait_fd(int fd, short events, const plat_event_t *stop, int timeout_ms, short *revents)
{
    struct pollfd p[2];
    int n = 0, fd_idx = -1, stop_idx = -1;
    if (fd >= 0) {
        fd_idx = n;
        p[n++] = {fd, events, 0};
    }
    if (stop && stop->fd >= 0) {
        stop_idx = n;
        p[n++] = {stop->fd, POLLIN, 0};
    }
    if (revents)
        *revents = 0;
    // Example: timeout_ms 500 at time 10000 gives a deadline of 10500; after an EINTR at 10200,
    // poll gets the 300 ms that are left.
    long long deadline = timeout_ms >= 0 ? plat_now_ms() + timeout_ms : 0;
    for (;;) {
        int t = -1;
        if (timeout_ms >= 0) {
            long long left = deadline - plat_now_ms();
            t = left > 0 ? (int)left : 0;
        }
        int r = poll(p, (nfds_t)n, t);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            return 0;
        // The stop event is checked first, so when both are ready the caller gets 2, not 1.
        if (stop_idx >= 0 && (p[stop_idx].revents & POLLIN))
            return 2;
        if (fd_idx >= 0 && p[fd_idx].revents) {
            if (revents)
                *revents = p[fd_idx].revents;
            return 1;
        }
    }
}

} // extern "C"
