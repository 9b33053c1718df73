/*
 * Implements the serial transport whose entry points fill the `serial_transport` table.
 * `serial_set_params` only stores the line settings. `serial_connect` opens the device, builds
 * raw-mode settings from the port's current ones with `serial_make_termios`, applies them and
 * flushes, logging the state before and after. Reads take only what is already queued, and writes
 * loop with `poll()` until a deadline. `serial_waitfor` polls each port's descriptor beside its
 * stop event and reports per-port results in `wait_result` for `serial_waitget`.
 * `serial_disconnect` sets `stop_flag` and the stop event, which read, write and wait all check.
 */
#include "comm/serial.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "log/log.h"
#include "platform/plat_tty.h"

namespace {

// The acquire load pairs with the release store in `serial_disconnect`, which runs on another
// thread.
bool stop_requested(const serial_port_t *p)
{
    return __atomic_load_n(&p->stop_flag, __ATOMIC_ACQUIRE) != 0;
}

// The port state in the field names the serial log has always used.
void log_state(const char *title, const struct termios &t)
{
    // Fields are derived from termios bits, for example `PARENB|PARODD` gives Parity 1, `PARENB`
    // alone gives 2 and neither gives 0, the same codes as `serial_port_t::parity`. Fields with no
    // termios counterpart are logged as fixed values.
    const tcflag_t c = t.c_cflag, i = t.c_iflag;
    int size = (c & CSIZE) == CS5 ? 5 : (c & CSIZE) == CS6 ? 6 : (c & CSIZE) == CS7 ? 7 : 8;
    int parity = (c & PARENB) ? ((c & PARODD) ? 1 : 2) : 0;
    log_write("SERIAL", "%s", title);
    log_append("SERIAL", "    DCBlength:%d\n", 28);
    log_append("SERIAL", "    BaudRate:%d\n", plat_tty_baud(cfgetospeed(&t)));
    log_append("SERIAL", "    fBinary:%d\n", 1);
    log_append("SERIAL", "    fParity:%d\n", (i & INPCK) ? 1 : 0);
    log_append("SERIAL", "    fOutxCtsFlow:%d\n", (c & CRTSCTS) ? 1 : 0);
    log_append("SERIAL", "    fOutxDsrFlow:%d\n", 0);
    log_append("SERIAL", "    fDtrControl:%d\n", 1);
    log_append("SERIAL", "    fDsrSensitivity:%d\n", 0);
    log_append("SERIAL", "    fTXContinueOnXoff:%d\n", 1);
    log_append("SERIAL", "    fOutX:%d\n", (i & IXON) ? 1 : 0);
    log_append("SERIAL", "    fInX:%d\n", (i & IXOFF) ? 1 : 0);
    log_append("SERIAL", "    fErrorChar:%d\n", 0);
    log_append("SERIAL", "    fNull:%d\n", (i & IGNBRK) ? 1 : 0);
    log_append("SERIAL", "    fRtsControl:%d\n", (c & CRTSCTS) ? 2 : 0);
    log_append("SERIAL", "    fAbortOnError:%d\n", 1);
    log_append("SERIAL", "    fDummy2:%d\n", 0);
    log_append("SERIAL", "    wReserved:%d\n", 0);
    log_append("SERIAL", "    XonLim:%d\n", 2048);
    log_append("SERIAL", "    XoffLim:%d\n", 512);
    log_append("SERIAL", "    ByteSize:%d\n", size);
    log_append("SERIAL", "    Parity:%d\n", parity);
    log_append("SERIAL", "    StopBits:%d\n", (c & CSTOPB) ? 2 : 0);
    log_append("SERIAL", "    XonChar:%d\n", t.c_cc[VSTART]);
    log_append("SERIAL", "    XoffChar:%d\n", t.c_cc[VSTOP]);
    log_append("SERIAL", "    ErrorChar:%d\n", 0);
    log_append("SERIAL", "    EofChar:%d\n", 0);
    log_append("SERIAL", "    EvtChar:%d\n", 0);
    log_append("SERIAL", "    wReserved1:%d\n", 0);
}

// Only logs the given numbers; nothing here is applied to the device.
void log_timeouts(const char *title, int interval, int rmul, int rconst, int wmul, int wconst)
{
    log_write("SERIAL", "%s", title);
    log_append("SERIAL", "    ReadIntervalTimeout:%d\n", interval);
    log_append("SERIAL", "    ReadTotalTimeoutMultiplier:%d\n", rmul);
    log_append("SERIAL", "    ReadTotalTimeoutConstant:%d\n", rconst);
    log_append("SERIAL", "    WriteTotalTimeoutMultiplier:%d\n", wmul);
    log_append("SERIAL", "    WriteTotalTimeoutConstant:%d\n", wconst);
}

// Resets `fd` to -1 after closing, so read, write and wait reject the port and `serial_free` does
// not close the descriptor a second time.
int fail_close(serial_port_t *p, const char *fmt)
{
    log_error(fmt, p->path);
    plat_tty_close(p->fd);
    p->fd = -1;
    return -1;
}

} // namespace

extern "C" {

// Positional initialisation: the entries must stay in the order of `comm_transport_t`'s members.
const comm_transport_t serial_transport = {serial_init,  serial_free,    serial_connect, serial_disconnect, serial_read,
                                           serial_write, serial_waitget, serial_waitset, serial_waitfor};

int serial_make_termios(const struct termios *cur, int baud, int data_bits, int stop_bits, int parity, int flow,
                        struct termios *out)
{
    if (!cur || !out)
        return -1;
    // Works on a copy of `cur`, so bits that neither `cfmakeraw` nor the code below touch keep the
    // port's values; `*out` is written only on success.
    struct termios t = *cur;
    speed_t speed = plat_tty_speed(baud);
    if (speed == 0 || data_bits < 5 || data_bits > 8)
        return -1;
    tcflag_t size = data_bits == 5 ? CS5 : data_bits == 6 ? CS6 : data_bits == 7 ? CS7 : CS8;
    // `cfmakeraw` also clears `PARENB` and sets `CS8`. That is why the fall-back parity branch
    // copies the bits back from `cur`, and why the byte size is set again afterwards.
    cfmakeraw(&t);
    // `CLOCAL` ignores the modem control lines and `CREAD` turns the receiver on.
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~(PARENB | PARODD);
    t.c_iflag &= ~(INPCK | ISTRIP);
    if (parity == 1) {
        t.c_cflag |= PARENB | PARODD;
        t.c_iflag |= INPCK;
    } else if (parity == 2) {
        t.c_cflag |= PARENB;
        t.c_iflag |= INPCK;
    } else if (parity != 0) {
        t.c_cflag |= cur->c_cflag & (PARENB | PARODD);
        t.c_iflag |= cur->c_iflag & INPCK;
    }
    if (flow)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    // A stop-bit value outside 0..2 leaves `CSTOPB` as copied from `cur`.
    if (stop_bits == 0 || stop_bits == 1)
        t.c_cflag &= ~CSTOPB;
    else if (stop_bits == 2)
        t.c_cflag |= CSTOPB;
    t.c_cflag = (t.c_cflag & ~CSIZE) | size;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VSTART] = 17;
    t.c_cc[VSTOP] = 19;
    // With `VMIN` and `VTIME` at 0, `read()` returns at once with whatever is queued, possibly
    // nothing, which is what `serial_read` expects.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
        return -1;
    *out = t;
    return 0;
}

// Stores settings only; they take effect at the next `serial_connect`. The buffer is zeroed first
// because `strncpy` does not terminate a path that fills its limit, and the last bytes stay zero.
int serial_set_params(void *obj, int id, const char *path, int baud, int data_bits, int stop_bits, int parity, int flow)
{
    serial_port_t *p = (serial_port_t *)obj;
    if (!p)
        return -1;
    p->id = id;
    memset(p->path, 0, sizeof p->path);
    if (path)
        strncpy(p->path, path, SERIAL_PATH_SIZE - 2); // at most 254 characters
    p->baud = baud;
    p->data_bits = data_bits;
    p->stop_bits = stop_bits;
    p->parity = parity;
    p->flow = flow;
    return 0;
}

// Adapter from a `serial_params_t` block; a null `obj` is rejected by `serial_set_params`.
int serial_set_params_cb(void *obj, int id, const void *params)
{
    const serial_params_t *sp = (const serial_params_t *)params;
    if (!sp)
        return -1;
    return serial_set_params(obj, id, sp->path, sp->baud, sp->data_bits, sp->stop_bits, sp->parity, sp->flow);
}

// `calloc` zeroes every field, so `fd` is set to -1 explicitly because 0 is a valid descriptor.
// The stop event must exist before `serial_disconnect` or `serial_waitfor` can use it.
int serial_init(void **handle)
{
    if (!handle)
        return -1;
    serial_port_t *p = (serial_port_t *)calloc(1, sizeof(serial_port_t));
    if (!p)
        return -1;
    p->fd = -1;
    if (plat_event_create(&p->stop) != 0) {
        free(p);
        return -1;
    }
    *handle = p;
    return 0;
}

// A null or already-cleared handle returns 0, and `*handle` is nulled so that a second call does
// nothing.
int serial_free(void **handle)
{
    if (!handle || !*handle)
        return 0;
    serial_port_t *p = (serial_port_t *)*handle;
    if (p->fd >= 0)
        plat_tty_close(p->fd);
    plat_event_close(&p->stop);
    free(p);
    *handle = nullptr;
    return 0;
}

int serial_connect(void *obj)
{
    serial_port_t *p = (serial_port_t *)obj;
    if (!p)
        return -1;
    p->fd = plat_tty_open(p->path);
    if (p->fd < 0) {
        log_error("Could not open device '%s'!\n", p->path);
        return -1;
    }
    log_write("SERIAL", "Serial port %s opened.", p->path);
    // This log line is continued by the parity and flow text below and ends with the newline
    // appended after DTR is set.
    log_append("SERIAL", "Params: baud rate=%d,data bits=%d,stop bits=%d,", p->baud, p->data_bits, p->stop_bits);

    struct termios t;
    if (tcgetattr(p->fd, &t) != 0)
        return fail_close(p, "Error getting comm state for device '%s'!\n");
    log_state("Current comm state:\n", t);

    // Keeps the state read from the device so the new settings start from it, while `t` is about
    // to be overwritten.
    const struct termios old = t;
    if (p->parity == 1)
        log_append("SERIAL", "odd parity,");
    else if (p->parity == 2)
        log_append("SERIAL", "even parity,");
    else if (p->parity == 0)
        log_append("SERIAL", "none parity,");
    log_append("SERIAL", p->flow ? "RTS/CTS flow control" : "no flow control");
    // On failure `serial_make_termios` leaves `t` unchanged, so "New comm state" then logs the
    // current state before the connection fails.
    int built = serial_make_termios(&old, p->baud, p->data_bits, p->stop_bits, p->parity, p->flow, &t);
    log_state("New comm state:\n", t);
    if (built != 0 || tcsetattr(p->fd, TCSANOW, &t) != 0)
        return fail_close(p, "Error setting comm state for device '%s'!\n");
    plat_tty_set_dtr(p->fd); // devices without modem lines refuse it
    log_append("SERIAL", "\n");

    // Reads take what waits in the queue; every write is bounded.
    log_timeouts("Current comm timeouts:\n", 0, 0, 0, 0, 0);
    // These timeouts are logged only: `SERIAL_WRITE_TIMEOUT_MS` is enforced in `serial_write`, and
    // the read behaviour comes from `VMIN`/`VTIME` being 0.
    log_timeouts("New comm timeouts:\n", SERIAL_READ_INTERVAL_MS, 0, 0, 0, SERIAL_WRITE_TIMEOUT_MS);
    // Discards whatever was queued on the line before this connection.
    if (plat_tty_flush(p->fd) != 0)
        return fail_close(p, "Could not open device '%s'!\n");
    log_write("SERIAL", "Comm port connected.\n");
    return 0;
}

// Does not close the descriptor. The flag is stored before the event is set, so a thread woken
// from `poll()` by the event already sees the flag.
int serial_disconnect(void *obj)
{
    serial_port_t *p = (serial_port_t *)obj;
    if (!p)
        return -1;
    __atomic_store_n(&p->stop_flag, 1, __ATOMIC_RELEASE);
    plat_event_set(&p->stop);
    return 0;
}

// Never blocks: returns 0 with `*len` 0 when nothing is queued, and -1 once a stop was requested
// or on error. For example, 10 bytes waiting with `*len` 64 reads 10, and 100 waiting reads 64.
int serial_read(void *obj, unsigned char *buf, int *len)
{
    serial_port_t *p = (serial_port_t *)obj;
    if (!p || p->fd < 0 || !len || !buf || *len <= 0)
        return -1;
    if (stop_requested(p)) {
        *len = 0;
        return -1;
    }
    int waiting = plat_tty_in_waiting(p->fd);
    if (waiting < 0) {
        log_error("Error reading data from ftdi usb port!\n");
        *len = 0;
        return -1;
    }
    if (waiting == 0) {
        *len = 0;
        return 0;
    }
    int want = waiting < *len ? waiting : *len;
    ssize_t r;
    // Retries when a signal interrupts the read.
    do {
        r = read(p->fd, buf, (size_t)want);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        // `EAGAIN` is reported as an empty read, not as an error.
        if (errno == EAGAIN) {
            *len = 0;
            return 0;
        }
        log_error("Error reading data from ftdi usb port!\n");
        *len = 0;
        return -1;
    }
    *len = (int)r;
    return 0;
}

// Returns 0 with `*written` short of `count` when the deadline passes, and -1 on error, stop or
// hang-up. The limit is `timeout_ms` only within 1..2499; 0, negative or 5000 give 2500, while 300
// gives 300.
int serial_write(void *obj, const void *data, int count, int *written, int timeout_ms)
{
    serial_port_t *p = (serial_port_t *)obj;
    if (written)
        *written = 0;
    if (!p || !data || count <= 0 || p->fd < 0)
        return -1;
    int limit = (timeout_ms > 0 && timeout_ms < SERIAL_WRITE_TIMEOUT_MS) ? timeout_ms : SERIAL_WRITE_TIMEOUT_MS;
    long long deadline = plat_now_ms() + limit;
    const unsigned char *b = (const unsigned char *)data;
    int done = 0;
    while (done < count) {
        ssize_t r = write(p->fd, b + done, (size_t)(count - done));
        if (r > 0) {
            done += (int)r;
            // Marks that a transmit-empty check is due in `serial_waitfor`.
            __atomic_store_n(&p->tx_pending, 1, __ATOMIC_RELEASE);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && errno != EAGAIN) {
            log_error("Error reading data from ftdi usb port!\n");
            return -1;
        }
        // Reached on `EAGAIN` or a zero-byte write: waits for the descriptor to become writable,
        // or for the stop event, within the time left.
        long long left = deadline - plat_now_ms();
        if (left <= 0)
            break; // reported with the count so far
        short rev = 0;
        // Result handling: 2 or negative ends with -1, 0 ends the loop with the count so far, and
        // 1 with an error or hang-up flag ends with -1.
        int w = plat_wait_fd(p->fd, POLLOUT, &p->stop, (int)left, &rev);
        if (w == 2 || w < 0)
            return -1;
        if (w == 1 && (rev & (POLLERR | POLLHUP | POLLNVAL)))
            return -1;
        if (w == 0)
            break;
    }
    if (written)
        *written = done;
    return 0;
}

// The mask is read by `serial_waitfor`: `COMM_WAIT_DATA` adds `POLLIN` and `COMM_WAIT_TXEMPTY`
// turns on the transmit-queue check.
int serial_waitset(void *obj, int mask)
{
    serial_port_t *p = (serial_port_t *)obj;
    if (!p)
        return -1;
    p->wait_mask = mask;
    return 0;
}

// Returns the bits of the last `serial_waitfor` result selected by `mask`; `*value` is always set
// to 0, and a null port gives 0.
int serial_waitget(void *obj, int mask, int *value)
{
    serial_port_t *p = (serial_port_t *)obj;
    if (value)
        *value = 0;
    if (!p)
        return 0;
    return p->wait_result & mask;
}

// Returns only 0 or -1; each port's outcome is left in its `wait_result`. A `timeout_ms` of 0 or
// below waits without limit.
int serial_waitfor(void **handles, int count, int timeout_ms)
{
    if (!handles || count < 1 || count > 255)
        return -1;
    for (int i = 0; i < count; i++) {
        serial_port_t *p = (serial_port_t *)handles[i];
        if (!p || p->fd < 0)
            return -1;
    }
    // Two entries per port: even indices hold the device and odd indices hold its stop event.
    struct pollfd *fds = (struct pollfd *)calloc((size_t)count * 2, sizeof(struct pollfd));
    if (!fds)
        return -1;
    const long long deadline = timeout_ms > 0 ? plat_now_ms() + timeout_ms : 0;
    int result = 0;
    for (;;) {
        bool want_tx = false;
        for (int i = 0; i < count; i++) {
            serial_port_t *p = (serial_port_t *)handles[i];
            // Even with no events requested, `poll()` still reports `POLLHUP`, `POLLERR` and
            // `POLLNVAL` for the device, so a vanished device still ends the wait.
            short ev = (p->wait_mask & COMM_WAIT_DATA) ? POLLIN : 0;
            fds[2 * i] = {p->fd, ev, 0};
            fds[2 * i + 1] = {p->stop.fd, POLLIN, 0};
            p->comm_events = 0;
            // Transmit-empty is reported once per burst of writes: `tx_pending` is cleared when
            // the queue is seen empty, and set again only by `serial_write`.
            if ((p->wait_mask & COMM_WAIT_TXEMPTY) && __atomic_load_n(&p->tx_pending, __ATOMIC_ACQUIRE)) {
                if (plat_tty_out_waiting(p->fd) == 0) {
                    __atomic_store_n(&p->tx_pending, 0, __ATOMIC_RELEASE);
                    p->comm_events |= COMM_WAIT_TXEMPTY;
                } else {
                    want_tx = true;
                }
            }
        }
        bool any_event = false;
        for (int i = 0; i < count; i++)
            any_event |= ((serial_port_t *)handles[i])->comm_events != 0;
        // -1 makes `poll()` wait without limit; past the deadline `t` is 0, so `poll()` returns at
        // once.
        int t = -1;
        if (timeout_ms > 0) {
            long long left = deadline - plat_now_ms();
            t = left > 0 ? (int)left : 0;
        }
        // The transmit queue has no readiness event of its own: look again soon.
        if (want_tx && (t < 0 || t > SERIAL_READ_INTERVAL_MS))
            t = SERIAL_READ_INTERVAL_MS;
        int r = 0;
        // When a port already has a transmit-empty event, the wait is skipped; `revents` stay 0
        // because the entries were rebuilt above, and `r` stays 0.
        if (!any_event) {
            r = poll(fds, (nfds_t)count * 2, t);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                log_error("Error reading status from ftdi usb port!\n");
                result = -1;
                break;
            }
        }
        bool spurious = true, timed_out_all = true;
        for (int i = 0; i < count; i++) {
            serial_port_t *p = (serial_port_t *)handles[i];
            short rev = fds[2 * i].revents;
            int res;
            // A stop request or a vanished device takes precedence over data and transmit-empty.
            if (stop_requested(p) || (fds[2 * i + 1].revents & POLLIN) || (rev & (POLLHUP | POLLERR | POLLNVAL))) {
                res = COMM_WAIT_STOP; // stop requested or the device is gone
            } else if (rev & POLLIN) {
                // A readable port with bytes queued reports data, together with transmit-empty
                // when both hold.
                p->comm_events |= COMM_WAIT_DATA;
                int waiting = plat_tty_in_waiting(p->fd);
                if (waiting > 0)
                    res = COMM_WAIT_DATA | (p->comm_events & COMM_WAIT_TXEMPTY);
                else
                    res = (p->comm_events & COMM_WAIT_TXEMPTY) ? COMM_WAIT_TXEMPTY : COMM_WAIT_TIMEOUT;
                if (waiting > 0 || (p->comm_events & COMM_WAIT_TXEMPTY))
                    spurious = false;
            } else if (p->comm_events & COMM_WAIT_TXEMPTY) {
                res = COMM_WAIT_TXEMPTY;
            } else {
                res = COMM_WAIT_TIMEOUT;
            }
            if (res != COMM_WAIT_TIMEOUT)
                timed_out_all = false;
            if (res == COMM_WAIT_STOP || res == COMM_WAIT_TXEMPTY)
                spurious = false;
            // A port with no readiness that timed out in a poll returning 0 is a real time-out,
            // not a spurious wake.
            if (!(rev & POLLIN) && res == COMM_WAIT_TIMEOUT && r == 0)
                spurious = false;
            p->wait_result = res;
        }
        // A readable port without a byte waiting reports nothing: wait again,
        // while time remains; the transmit-queue check alone also waits again.
        bool time_left = timeout_ms <= 0 || plat_now_ms() < deadline;
        // For example, with `timeout_ms` 100 and a non-empty transmit queue, each poll is capped
        // at 10 ms; every round then times out, so the loop runs again until the queue drains or
        // the 100 ms pass.
        if ((spurious && r > 0 && time_left) || (timed_out_all && want_tx && time_left))
            continue;
        break;
    }
    free(fds);
    return result;
}

// The two-dimensional array is passed as a flat buffer with an entry stride of
// `COMM_CONN_STRING_SIZE` bytes.
int serial_list_ports(char (*out)[COMM_CONN_STRING_SIZE], int max)
{
    if (!out || max <= 0)
        return 0;
    return plat_tty_list(&out[0][0], COMM_CONN_STRING_SIZE, max);
}

} // extern "C"
