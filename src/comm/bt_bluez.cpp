// The BlueZ side of the Bluetooth stack table: RFCOMM sockets that behave as
// the TCP transport's, and the inquiry steps over the raw HCI socket.
//
// Pairing: BlueZ hands PIN requests to the system's registered agent
// (bluetoothd's Agent1 interface), not to the program that connects. The
// PIN of the connection string is kept for the log; the device is paired
// once beforehand with the desktop's Bluetooth settings or bluetoothctl.
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "comm/bt.h"
#include "log/log.h"
#include "platform/plat_bt.h"
#include "platform/plat_socket.h"

namespace {

bool is_stopped(const bt_port_t *p)
{
    return __atomic_load_n(&p->stopped, __ATOMIC_ACQUIRE) != 0;
}

int wait_result_of(short rev)
{
    if (rev & (POLLERR | POLLNVAL))
        return COMM_WAIT_STOP;
    int res = 0;
    if (rev & (POLLIN | POLLHUP))
        res |= COMM_WAIT_DATA; // a closed link reads as 0 bytes
    if (rev & POLLOUT)
        res |= COMM_WAIT_WRITABLE;
    return res ? res : COMM_WAIT_TIMEOUT;
}

short poll_events(int mask)
{
    short ev = 0;
    if (mask & BT_WAIT_READ)
        ev |= POLLIN;
    if (mask & BT_WAIT_WRITE)
        ev |= POLLOUT;
    return ev;
}

bool copy_fitting(char *dst, size_t size, const char *src)
{
    if (!src || strnlen(src, size) >= size)
        return false;
    strcpy(dst, src);
    return true;
}

} // namespace

extern "C" {

int bt_bz_init_stack(void)
{
    // As the system's stack does: an RFCOMM socket must be creatable.
    return plat_bt_stack_available() ? 0 : -1;
}

int bt_bz_shut_stack(void)
{
    return 0;
}

int bt_bz_adapter_available(void)
{
    return plat_bt_adapter_available();
}

int bt_bz_set_params(void *obj, int id, const char *address, int channel, const char *pin, int timeout_ms)
{
    bt_port_t *p = (bt_port_t *)obj;
    if (!p)
        return -1;
    char a[BT_ADDRESS_SIZE] = {0}, k[BT_PIN_SIZE] = {0};
    // Address and PIN longer than their fields are refused, not cut.
    if (!copy_fitting(a, sizeof a, address) || !copy_fitting(k, sizeof k, pin ? pin : ""))
        return -1;
    p->id = id;
    memcpy(p->address, a, sizeof a);
    memcpy(p->pin, k, sizeof k);
    p->channel = channel;
    p->timeout_ms = timeout_ms;
    return 0;
}

int bt_bz_init(void **handle)
{
    if (!handle)
        return -1;
    bt_port_t *p = (bt_port_t *)calloc(1, sizeof(bt_port_t));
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

int bt_bz_free(void **handle)
{
    if (!handle || !*handle)
        return 0;
    bt_port_t *p = (bt_port_t *)*handle;
    if (p->sock >= 0)
        plat_socket_close(p->sock);
    plat_event_close(&p->stop);
    free(p);
    *handle = nullptr;
    return 0;
}

int bt_bz_connect(void *obj)
{
    bt_port_t *p = (bt_port_t *)obj;
    if (!p)
        return -1;
    unsigned char addr[6];
    if (bt_parse_address(p->address, addr) != 0) {
        log_error("NetBT socket connection error '%s': %s\n", p->address, strerror(EINVAL));
        return -1;
    }
    int channel = p->channel;
    if (channel == 0 && plat_bt_sdp_serial_channel(addr, &channel) != 0) {
        // Channel 0: the serial-port service's channel is asked for.
        log_error("NetBT socket connection error '%s': %s\n", p->address, "no serial port service");
        return -1;
    }
    int s = plat_bt_rfcomm_socket();
    if (s < 0) {
        log_error("NetBT socket connection error '%s': %s\n", p->address, strerror(errno));
        return -1;
    }
    __atomic_store_n(&p->sock, s, __ATOMIC_RELEASE);
    log_write("BT", "NetBT socket connection in progress to Bluetooth device '%s'...\n", p->address);
    int r = plat_bt_rfcomm_connect_start(s, addr, channel);
    if (r == 0) {
        log_write("BT", "NetBT socket connected to Bluetooth device '%s'.\n", p->address);
        return 0;
    }
    if (r == 1) {
        short rev = 0;
        int w = is_stopped(p) ? -1 : plat_wait_fd(s, POLLOUT, &p->stop, p->timeout_ms > 0 ? p->timeout_ms : -1, &rev);
        if (w == 1 && !(rev & (POLLERR | POLLNVAL)) && plat_socket_error(s) == 0) {
            p->wait_mask = 0;
            log_write("BT", "NetBT socket connected to Bluetooth device '%s'.\n", p->address);
            return 0;
        }
        log_error("NetBT socket connection timeout '%s'!", p->address);
    } else {
        log_error("NetBT socket connection error '%s': %s\n", p->address, strerror(errno));
    }
    // A refused pairing shows up here: it is done beforehand through the
    // system's Bluetooth agent.
    log_write("BT", "NetBT device '%s' must be paired (PIN from the connection string) and trusted first.\n",
              p->address);
    // The socket stays until bt_bz_free: a concurrent disconnect may use it.
    return -1;
}

int bt_bz_disconnect(void *obj)
{
    bt_port_t *p = (bt_port_t *)obj;
    if (!p)
        return -1;
    plat_stream_stop(&p->stopped, &p->stop, &p->sock);
    return 0;
}

int bt_bz_read(void *obj, unsigned char *buf, int *len)
{
    bt_port_t *p = (bt_port_t *)obj;
    return plat_stream_read(p ? p->sock : -1, buf, len);
}

int bt_bz_write(void *obj, const void *data, int count, int *written, int timeout_ms)
{
    bt_port_t *p = (bt_port_t *)obj;
    if (!p) {
        if (written)
            *written = 0;
        return -1;
    }
    return plat_stream_write(p->sock, &p->stop, data, count, written, timeout_ms);
}

int bt_bz_waitset(void *obj, int mask)
{
    bt_port_t *p = (bt_port_t *)obj;
    if (!p)
        return -1;
    p->wait_mask = mask;
    return 0;
}

int bt_bz_waitget(void *obj, int mask, int *value)
{
    bt_port_t *p = (bt_port_t *)obj;
    if (value)
        *value = 0;
    return p ? (p->wait_result & mask) : 0;
}

int bt_bz_waitfor(void **handles, int count, int timeout_ms)
{
    if (!handles || count <= 0 || count > 64)
        return -1;
    struct pollfd fds[128];
    for (int i = 0; i < count; i++) {
        bt_port_t *p = (bt_port_t *)handles[i];
        if (!p || p->sock < 0 || is_stopped(p))
            return -1;
        fds[2 * i] = {p->sock, poll_events(p->wait_mask), 0};
        fds[2 * i + 1] = {p->stop.fd, POLLIN, 0};
    }
    // A time-out of 0 polls once, as for TCP.
    int r = plat_poll_deadline(fds, 2 * count, timeout_ms);
    if (r < 0)
        return -1;
    for (int i = 0; i < count; i++) {
        if (fds[2 * i + 1].revents & POLLIN)
            return -1; // stopped: the connection ends
        ((bt_port_t *)handles[i])->wait_result = wait_result_of(fds[2 * i].revents);
    }
    return 0;
}

int bt_bz_inquiry_init(bt_inquiry_t *rec)
{
    if (!rec)
        return -1;
    rec->lookup = nullptr;
    return 0;
}

int bt_bz_inquiry_start(bt_inquiry_t *rec)
{
    if (!rec)
        return -1;
    plat_bt_inquiry_t *q = nullptr;
    if (plat_bt_inquiry_start(&q, BT_INQUIRY_LENGTH) != 0)
        return -1;
    rec->lookup = q;
    return 0;
}

int bt_bz_inquiry_loop(bt_inquiry_t *rec)
{
    if (!rec || !rec->lookup)
        return -1;
    plat_bt_inquiry_t *q = (plat_bt_inquiry_t *)rec->lookup;
    auto cancelled = [&] { return __atomic_load_n(&rec->cancel, __ATOMIC_ACQUIRE) != 0; };
    plat_bt_found_t found[32];
    for (;;) {
        int complete = 0;
        int k = plat_bt_inquiry_next(q, &rec->cancel_event, found, 32, &complete);
        if (k < 0 || complete)
            break;
        for (int i = 0; i < k; i++) {
            char addr[BT_RESULT_ADDRESS_SIZE];
            plat_bt_format_address(found[i].addr, addr, sizeof addr);
            if (rec->add(rec, addr, (int)found[i].dev_class, found[i].name[0] ? found[i].name : nullptr, 0) >= 0 &&
                rec->progress)
                rec->progress(rec->results, rec->count, 1, rec->user);
        }
    }
    // Names of the devices that sent none with the inquiry, after it ended.
    for (int i = 0; i < rec->count && !cancelled(); i++) {
        if (rec->results[i].name[0])
            continue;
        unsigned char a[6];
        char name[BT_RESULT_NAME_SIZE];
        if (bt_parse_address(rec->results[i].address, a) == 0 &&
            plat_bt_inquiry_remote_name(q, a, name, sizeof name, BT_NAME_TIMEOUT_MS) == 0 && name[0]) {
            rec->add(rec, rec->results[i].address, 0, name, 0);
            if (rec->progress)
                rec->progress(rec->results, rec->count, 1, rec->user);
        }
    }
    if (rec->progress)
        rec->progress(rec->results, rec->count, 0, rec->user);
    return 0;
}

int bt_bz_inquiry_cancel(bt_inquiry_t *rec)
{
    if (!rec)
        return -1;
    // Only wakes the loop; the inquiry is ended and closed on its own thread.
    plat_event_set(&rec->cancel_event);
    return 0;
}

int bt_bz_inquiry_shut(bt_inquiry_t *rec)
{
    if (!rec || !rec->lookup)
        return -1;
    plat_bt_inquiry_close((plat_bt_inquiry_t *)rec->lookup);
    rec->lookup = nullptr;
    return 0;
}

} // extern "C"
