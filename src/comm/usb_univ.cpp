/*
 * Implements the generic USB transport over the platform USB layer and gathers its entry points in
 * usbuniv_transport. A port is allocated by usbuniv_init, filled by usbuniv_set_params and opened
 * by usbuniv_connect, which submits one bulk read into rbuf. usbuniv_waitfor collects that read's
 * completion into transferred and remaining; usbuniv_read hands those bytes out and submits the
 * next read once they are used up. stop and dev are loaded and stored atomically, so
 * usbuniv_disconnect can raise stop and wake the device from another thread while a wait or write
 * runs. Listing enumerates present devices and filters them into connection strings.
 */
#include "comm/usb_univ.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log/log.h"
#include "comm/usb_utils.h"
#include "platform/plat_event.h"

namespace {

// Applies only when a single port is waited on; with several ports each one is polled with a zero
// slice.
const int kWaitSliceMs = 100; // a stop that finds no waiter is seen within this

// The acquire load pairs with the release store in usbuniv_disconnect.
bool stopped(usbuniv_port_t *p)
{
    return __atomic_load_n(&p->stop, __ATOMIC_ACQUIRE) != 0;
}

// The acquire load pairs with the release store in usbuniv_connect, so a thread that sees the
// pointer also sees what was written before it was published.
plat_usb_dev_t *dev_of(const usbuniv_port_t *p)
{
    return __atomic_load_n(&p->dev, __ATOMIC_ACQUIRE);
}

// Marks rbuf empty and not completed before submitting, so usbuniv_read copies nothing until
// usbuniv_waitfor records the completion. On a failed submit the state stays empty and -1 is
// returned.
int start_read(usbuniv_port_t *p)
{
    p->completed = 0;
    p->remaining = p->transferred = 0;
    if (plat_usb_read_submit(dev_of(p), p->rbuf, USBUNIV_READ_SIZE) != 0) {
        log_error("USBUNIV error reading data!\n");
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

// The initialiser is positional, so its order must follow comm_transport_t's members; here waitget
// comes before waitset.
const comm_transport_t usbuniv_transport = {usbuniv_init,       usbuniv_free,    usbuniv_connect,
                                            usbuniv_disconnect, usbuniv_read,    usbuniv_write,
                                            usbuniv_waitget,    usbuniv_waitset, usbuniv_waitfor};

// On refusal id, vid and pid are left unchanged as well; the zero fill leaves every byte after the
// name defined.
int usbuniv_set_params(void *obj, int id, int vid, int pid, const char *name)
{
    usbuniv_port_t *p = (usbuniv_port_t *)obj;
    if (!p || !name || strnlen(name, USBUNIV_NAME_SIZE) >= USBUNIV_NAME_SIZE)
        return -1;
    p->id = id;
    memset(p->name, 0, sizeof p->name);
    strcpy(p->name, name);
    p->vid = vid;
    p->pid = pid;
    return 0;
}

int usbuniv_set_params_cb(void *obj, int id, const void *params)
{
    const usbuniv_params_t *up = (const usbuniv_params_t *)params;
    if (!up)
        return -1;
    return usbuniv_set_params(obj, id, up->vid, up->pid, up->name);
}

int usbuniv_init(void **handle)
{
    if (!handle)
        return -1;
    // calloc starts the port with stop 0, no device and no bytes pending.
    usbuniv_port_t *p = (usbuniv_port_t *)calloc(1, sizeof(usbuniv_port_t));
    if (!p)
        return -1;
    *handle = p;
    return 0;
}

int usbuniv_free(void **handle)
{
    if (!handle || !*handle)
        return -1;
    usbuniv_port_t *p = (usbuniv_port_t *)*handle;
    // The pending read targets p->rbuf inside the port, so the close has to come before the free.
    plat_usb_close(dev_of(p)); // cancels the outstanding read first
    free(p);
    *handle = nullptr;
    return 0;
}

int usbuniv_connect(void *obj)
{
    usbuniv_port_t *p = (usbuniv_port_t *)obj;
    if (!p)
        return -1;
    char where[96];
    // The location text is only logged; masking keeps four hex digits, e.g. vid 0x0403 gives
    // "usb:0403:...".
    snprintf(where, sizeof where, "usb:%04x:%04x:%s", p->vid & 0xFFFF, p->pid & 0xFFFF, p->name);
    log_write("USBUNIV", "USBUNIV opening device '%s' at '%s'...\n", p->name, where);
    plat_usb_dev_t *dev = nullptr;
    // An empty serial number is never opened and ends in the generic opening error below.
    int r = p->name[0] ? plat_usb_open(p->vid, p->pid, p->name, &dev) : -1;
    if (r == -3) {
        log_error("USBUNIV could not set device!\n");
        return -1;
    }
    if (r != 0) {
        log_error("USBUNIV device opening error (%s)!\n", p->name);
        return -1;
    }
    __atomic_store_n(&p->dev, dev, __ATOMIC_RELEASE);
    log_write("USBUNIV", "USBUNIV device opened.\n");
    // On failure the device stays until usbuniv_free: a concurrent
    // usbuniv_disconnect may be waking it right now.
    if (start_read(p) != 0)
        return -1;
    return 0;
}

// Does not close the device: it raises stop and wakes whatever the device layer is blocked on, so
// a waiting usbuniv_waitfor reports COMM_WAIT_STOP and a write given &p->stop can end. The device
// is closed only by usbuniv_free.
int usbuniv_disconnect(void *obj)
{
    usbuniv_port_t *p = (usbuniv_port_t *)obj;
    if (!p)
        return -1;
    __atomic_store_n(&p->stop, 1, __ATOMIC_RELEASE);
    plat_usb_wake(dev_of(p));
    return 0;
}

int usbuniv_read(void *obj, unsigned char *buf, int *len)
{
    usbuniv_port_t *p = (usbuniv_port_t *)obj;
    if (!p || !dev_of(p) || !len || !buf || *len <= 0) {
        if (len)
            *len = 0;
        return -1;
    }
    // Copies from the unread tail of the last read. Example: transferred 100, remaining 40, *len
    // 30 copies bytes 60 to 89 and leaves 10; the next call with *len 30 copies 10 bytes, leaves 0
    // and resubmits.
    int n = p->remaining < *len ? p->remaining : *len;
    if (n > 0)
        memcpy(buf, p->rbuf + (p->transferred - p->remaining), (size_t)n);
    p->remaining -= n;
    *len = n;
    // An emptied buffer (also a read that brought 0 bytes) starts the next read.
    if (p->remaining == 0 && p->completed && start_read(p) != 0)
        return -1;
    return 0;
}

int usbuniv_write(void *obj, const void *data, int count, int *written, int timeout_ms)
{
    usbuniv_port_t *p = (usbuniv_port_t *)obj;
    if (written)
        *written = 0;
    if (!p || !dev_of(p) || count <= 0 || !data)
        return -1;
    // Passing &p->stop lets a usbuniv_disconnect from another thread end a blocking write.
    int n = plat_usb_write(dev_of(p), data, count, timeout_ms, &p->stop);
    if (n < 0) {
        log_error("USBUNIV error writting data!\n");
        return -1;
    }
    if (written)
        *written = n;
    return 0;
}

int usbuniv_waitset(void *obj, int mask)
{
    usbuniv_port_t *p = (usbuniv_port_t *)obj;
    if (!p)
        return -1;
    p->wait_mask = mask;
    return 0;
}

int usbuniv_waitget(void *obj, int mask, int *value)
{
    usbuniv_port_t *p = (usbuniv_port_t *)obj;
    if (value)
        *value = 0;
    // Returns the recorded result bits selected by mask; *value is always set to 0. Example:
    // wait_result 1 and mask 1 return 1.
    return p ? (p->wait_result & mask) : 0;
}

// The first pass returns at once when any port still holds unread bytes, marking those ports with
// data and clearing the others. Otherwise rounds repeat: a stopped port reports COMM_WAIT_STOP,
// the others wait briefly for their read to complete. A round in which any port reported returns
// 0; a timeout_ms of 0 or less means no deadline, so only data or a stop ends the wait.
int usbuniv_waitfor(void **handles, int count, int timeout_ms)
{
    if (!handles || count < 1 || count > 256)
        return -1;
    int ready = 0;
    for (int i = 0; i < count; i++) {
        usbuniv_port_t *p = (usbuniv_port_t *)handles[i];
        if (!p || !dev_of(p))
            return -1;
        p->wait_result = 0;
        if (p->remaining > 0) {
            p->wait_result = COMM_WAIT_DATA;
            ready = 1;
        }
    }
    if (ready)
        return 0;
    const long long deadline = timeout_ms > 0 ? plat_now_ms() + timeout_ms : 0;
    for (;;) {
        int any = 0;
        for (int i = 0; i < count; i++) {
            usbuniv_port_t *p = (usbuniv_port_t *)handles[i];
            if (stopped(p)) {
                p->wait_result = COMM_WAIT_STOP;
                any = 1;
                continue;
            }
            // Example: one port and 30 ms left until the deadline gives a 30 ms slice; a passed
            // deadline gives 0.
            int slice = count == 1 ? kWaitSliceMs : 0;
            if (deadline) {
                long long left = deadline - plat_now_ms();
                if (left < slice)
                    slice = left > 0 ? (int)left : 0;
            }
            int n = 0;
            int r = plat_usb_read_wait(dev_of(p), slice, &n);
            if (r < 0)
                return -1; // the device is gone
            if (r == 1) {
                // Setting transferred and remaining to n makes usbuniv_read start at rbuf[0]; a
                // 0-byte completion still sets completed, so the next read call resubmits.
                p->transferred = p->remaining = n;
                p->completed = 1;
                p->wait_result |= COMM_WAIT_DATA;
                any = 1;
            }
        }
        if (any)
            return 0;
        if (deadline && plat_now_ms() >= deadline) {
            // No port reported in this round, so every port's result is replaced by the time-out.
            for (int i = 0; i < count; i++)
                ((usbuniv_port_t *)handles[i])->wait_result = COMM_WAIT_TIMEOUT;
            return 0;
        }
    }
}

int usbuniv_filter_list(const plat_usb_info_t *found, int nfound, char (*out)[COMM_CONN_STRING_SIZE], int capacity,
                        const char *desc_pattern, const char *serial_pattern, int vid_min, int vid_max, int pid_min,
                        int pid_max)
{
    int count = 0;
    for (int i = 0; found && i < nfound && count < capacity; i++) {
        const plat_usb_info_t &d = found[i];
        // A bound applies only when the minimum or maximum is non-zero. Example: vid_min 0 and
        // vid_max 0x1000 drop VID 0x2000; both 0 let any VID through.
        if ((vid_min || vid_max) && (d.vid < vid_min || d.vid > vid_max))
            continue;
        if ((pid_min || pid_max) && (d.pid < pid_min || d.pid > pid_max))
            continue;
        // The enumeration knows no descriptions: the pattern meets an empty text.
        if (!usb_pattern_match("", desc_pattern) || !usb_pattern_match(d.serial, serial_pattern))
            continue;
        // %.4x pads to four digits, e.g. PID 0x6001 as "6001"; without out the matches are only
        // counted.
        if (out)
            snprintf(out[count], COMM_CONN_STRING_SIZE, COMM_PREFIX_USBUNIV "/%s/%.4x/%.4x", d.serial, d.vid, d.pid);
        count++;
    }
    return count;
}

int usbuniv_list_devices(void *, char (*out)[COMM_CONN_STRING_SIZE], int capacity, int *count, const char *desc_pattern,
                         const char *serial_pattern, int vid_min, int vid_max, int pid_min, int pid_max)
{
    if (!count)
        return -1;
    *count = 0;
    // The 512 enumeration records are taken from the heap, not the stack.
    plat_usb_info_t *found = (plat_usb_info_t *)calloc(USBUNIV_MAX_DEVICES, sizeof *found);
    if (!found)
        return -1;
    int n = plat_usb_list(found, USBUNIV_MAX_DEVICES);
    if (n < 0) {
        free(found);
        log_error("USBUNIV could not get class info!\n");
        return -1;
    }
    *count =
        usbuniv_filter_list(found, n, out, capacity, desc_pattern, serial_pattern, vid_min, vid_max, pid_min, pid_max);
    free(found);
    return 0;
}

int usbuniv_list_devices_deprecated(void)
{
    return -1;
}

int comm_list_devices_usbuniv(void)
{
    return -1;
}

} // extern "C"
