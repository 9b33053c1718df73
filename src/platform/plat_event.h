// A manual event that wakes poll()-based waits: an eventfd (a pipe where
// eventfd is missing) whose read end is readable while the event is set.
// Stands in for the stop events the transports wait on beside their device.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    int fd;  /* readable while set; -1 when not created */
    int wfd; /* write end (same as fd for an eventfd) */
} plat_event_t;

int plat_event_create(plat_event_t *ev);
void plat_event_close(plat_event_t *ev);
int plat_event_set(plat_event_t *ev);
int plat_event_reset(plat_event_t *ev);
int plat_event_is_set(const plat_event_t *ev);

/* Waits up to timeout_ms (below 0: no limit) for `events` on fd (fd may be
   -1 to wait only for the stop event) or for the stop event. Restarts after
   signals with the remaining time.
   Result: 1 fd ready (*revents set), 0 timed out, 2 stop event set, -1 error. */
int plat_wait_fd(int fd, short events, const plat_event_t *stop, int timeout_ms, short *revents);

/* Milliseconds of a monotonic clock. */
long long plat_now_ms(void);

#ifdef __cplusplus
}
#endif
