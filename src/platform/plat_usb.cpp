/*
 * Wraps libusb-1.0 for the generic USB transport. It enumerates devices that report a readable
 * serial number, opens one by vendor id, product id and serial with its chosen interface claimed,
 * runs one reusable bulk read transfer at a time, and does each write as its own transfer waited
 * on in short event slices. Each open device and each hot-plug watcher gets its own libusb
 * context, so its events are handled only by the calls given that handle. The read flags rx_busy
 * and rx_done are shared between rx_callback, which runs inside event handling, and the submit,
 * wait and close calls, and are accessed with acquire/release atomics. A kernel uevent netlink
 * socket counts USB device changes where libusb offers no hot-plug.
 */
#include "platform/plat_usb.h"

#include <errno.h>
#include <libusb-1.0/libusb.h>
#include <linux/netlink.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <string.h>
#include <time.h>

// One opened device: its private libusb context and handle, the claimed interface number, the bulk
// endpoint addresses, and the single read transfer allocated at open and reused by every
// plat_usb_read_submit.
struct plat_usb_dev {
    libusb_context *ctx;
    libusb_device_handle *h;
    int iface;
    unsigned char ep_in, ep_out;
    libusb_transfer *rx;
    int rx_busy; // a read is submitted and its callback has not run
    int rx_done; // the callback ran (libusb's "completed" flag)
    // Copied from the transfer by rx_callback; meaningful only once rx_done is seen set.
    int rx_status;
    int rx_len;
};

// A hot-plug watcher: a private context, the registration handle needed to deregister, and the
// user callback with its argument, reached through hotplug_callback's user data.
struct plat_usb_hotplug {
    libusb_context *ctx;
    libusb_hotplug_callback_handle handle;
    plat_usb_hotplug_cb cb;
    void *arg;
};

namespace {

const int kSliceMs = 100;    // longest single event wait while a stop may come
const int kCloseSlices = 50; // a cancelled transfer completes well within this

// Monotonic milliseconds, so write deadlines do not move with wall-clock changes.
long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Splits milliseconds into a timeval: 1250 ms gives 1 s and 250000 µs. Every caller passes a value
// clamped to 0 or more.
timeval tv_of(int ms)
{
    timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

// Acquire/release access for the flags shared with libusb callbacks, which run on whichever thread
// is handling events.
int load(const int *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

void store(int *p, int v)
{
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}

// Reads the serial string into a scratch buffer; false when the device
// cannot be opened, has none, or it does not fit our field.
bool read_serial(libusb_device *dev, const libusb_device_descriptor &d, char *out)
{
    // Index 0 means the descriptor names no serial string.
    if (d.iSerialNumber == 0)
        return false;
    libusb_device_handle *h = nullptr;
    if (libusb_open(dev, &h) != 0)
        return false;
    unsigned char s[256] = {0};
    // Reading a string descriptor needs an open handle; it is closed again at once whatever the
    // result.
    int n = libusb_get_string_descriptor_ascii(h, d.iSerialNumber, s, sizeof s);
    libusb_close(h);
    // n excludes the terminator, so with a 64-byte field 63 characters are accepted and 64
    // rejected.
    if (n <= 0 || n >= PLAT_USB_SERIAL_SIZE)
        return false;
    memcpy(out, s, (size_t)n);
    out[n] = 0;
    return strlen(out) == (size_t)n; // an embedded zero would name another id
}

void LIBUSB_CALL rx_callback(libusb_transfer *t)
{
    // Length and status are written before the flags are released, and rx_busy is cleared before
    // rx_done is set, so any caller that sees rx_done set also sees the status, the length and
    // rx_busy cleared.
    plat_usb_dev_t *d = (plat_usb_dev_t *)t->user_data;
    d->rx_status = t->status;
    d->rx_len = t->actual_length;
    store(&d->rx_busy, 0);
    store(&d->rx_done, 1);
}

void LIBUSB_CALL tx_callback(libusb_transfer *t)
{
    // user_data is the done flag on plat_usb_write's stack; setting it ends that call's wait loop.
    store((int *)t->user_data, 1);
}

// Handles events until *done or the slices run out.
void drain(libusb_context *ctx, int *done)
{
    // At most kCloseSlices waits of kSliceMs each, about 5 s in all; passing done lets each wait
    // return as soon as the callback sets it.
    for (int i = 0; i < kCloseSlices && !load(done); i++) {
        timeval tv = tv_of(kSliceMs);
        libusb_handle_events_timeout_completed(ctx, &tv, done);
    }
}

// Runs for every arrival and removal, with no device filter, and passes on only the user's
// argument.
int LIBUSB_CALL hotplug_callback(libusb_context *, libusb_device *, libusb_hotplug_event, void *user)
{
    plat_usb_hotplug_t *h = (plat_usb_hotplug_t *)user;
    if (h->cb)
        h->cb(h->arg);
    return 0; // stay registered
}

} // namespace

extern "C" {

int plat_usb_list(plat_usb_info_t *out, int max)
{
    // max of 0 with a null out is accepted and yields a count of 0.
    if (max < 0 || (max > 0 && !out))
        return -1;
    libusb_context *ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return 0; // no USB on this system
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0) {
        libusb_exit(ctx);
        return -1;
    }
    int count = 0;
    // Stops once max entries are filled; later devices are not examined.
    for (ssize_t i = 0; i < n && count < max; i++) {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(list[i], &d) != 0)
            continue;
        plat_usb_info_t info;
        memset(&info, 0, sizeof info);
        // Devices without a readable serial that fits are skipped and not counted.
        if (!read_serial(list[i], d, info.serial))
            continue;
        info.vid = d.idVendor;
        info.pid = d.idProduct;
        info.rev = d.bcdDevice;
        out[count++] = info;
    }
    // The list's device references are dropped before the context they belong to is ended.
    libusb_free_device_list(list, 1);
    libusb_exit(ctx);
    return count;
}

// An entry of -1 (an interface without alternate settings) can come back as the first number;
// plat_usb_open treats any negative result as no interface.
int plat_usb_pick_interface(const int *numbers, int n)
{
    if (!numbers || n <= 0)
        return -1;
    for (int i = 0; i < n; i++)
        if (numbers[i] == PLAT_USB_INSTRUMENT_IFACE)
            return PLAT_USB_INSTRUMENT_IFACE;
    return numbers[0];
}

void plat_usb_pick_endpoints(const unsigned char *addresses, const unsigned char *attributes, int n,
                             unsigned char *bulk_in, unsigned char *bulk_out)
{
    // Address bit 7 marks IN endpoints and attribute bits 0-1 give the transfer type, so interrupt
    // and isochronous endpoints are skipped; only the first of each direction is kept.
    unsigned char in = 0, out = 0;
    for (int i = 0; addresses && attributes && i < n; i++) {
        if ((attributes[i] & 3) != LIBUSB_TRANSFER_TYPE_BULK)
            continue;
        if (addresses[i] & 0x80) {
            if (!in)
                in = addresses[i];
        } else if (!out) {
            out = addresses[i];
        }
    }
    if (bulk_in)
        *bulk_in = in;
    if (bulk_out)
        *bulk_out = out;
}

int plat_usb_open(int vid, int pid, const char *serial, plat_usb_dev_t **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    // An empty serial could never match, since read_serial rejects devices whose serial is empty.
    if (!serial || !*serial)
        return -1;
    libusb_context *ctx = nullptr;
    if (libusb_init(&ctx) != 0)
        return -1;
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device *found = nullptr;
    // The match gets its own reference so it outlives the freed list; that reference is dropped
    // after the open attempt.
    for (ssize_t i = 0; i < n && !found; i++) {
        libusb_device_descriptor d;
        char s[PLAT_USB_SERIAL_SIZE];
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vid && d.idProduct == pid &&
            read_serial(list[i], d, s) && strcmp(s, serial) == 0)
            found = libusb_ref_device(list[i]);
    }
    // A negative n means no list was allocated, so there is nothing to free.
    if (n >= 0)
        libusb_free_device_list(list, 1);
    if (!found) {
        libusb_exit(ctx);
        return -1;
    }

    // Stays -2 unless the interface is claimed; becomes -3 when claimed but a bulk direction is
    // missing.
    int result = -2;
    libusb_device_handle *h = nullptr;
    libusb_config_descriptor *cfg = nullptr;
    int iface = -1;
    unsigned char ep_in = 0, ep_out = 0;
    if (libusb_open(found, &h) == 0 && libusb_get_active_config_descriptor(found, &cfg) == 0) {
        int nums[32];
        // At most 32 interfaces are considered; nums[i] stays aligned with cfg->interface[i] so
        // the chosen number can be found again below.
        int k = cfg->bNumInterfaces < 32 ? cfg->bNumInterfaces : 32;
        for (int i = 0; i < k; i++)
            nums[i] = cfg->interface[i].num_altsetting > 0 ? cfg->interface[i].altsetting[0].bInterfaceNumber : -1;
        iface = plat_usb_pick_interface(nums, k);
        // Endpoints come from alternate setting 0 of the interface carrying the chosen number;
        // should several carry it, the last pick stands.
        for (int i = 0; i < k && iface >= 0; i++) {
            if (nums[i] != iface)
                continue;
            const libusb_interface_descriptor &alt = cfg->interface[i].altsetting[0];
            unsigned char addr[32], attr[32];
            int ne = alt.bNumEndpoints < 32 ? alt.bNumEndpoints : 32;
            for (int e = 0; e < ne; e++) {
                addr[e] = alt.endpoint[e].bEndpointAddress;
                attr[e] = alt.endpoint[e].bmAttributes;
            }
            plat_usb_pick_endpoints(addr, attr, ne, &ep_in, &ep_out);
        }
        // Freed before claiming; only the copied numbers are used from here on.
        libusb_free_config_descriptor(cfg);
        if (iface >= 0) {
            // Lets libusb detach a bound kernel driver on claim and reattach it on release.
            libusb_set_auto_detach_kernel_driver(h, 1);
            if (libusb_claim_interface(h, iface) == 0)
                result = (ep_in && ep_out) ? 0 : -3;
            else
                iface = -1;
        }
    }
    // The open handle keeps its own reference, so this one is dropped on every path.
    libusb_unref_device(found);
    plat_usb_dev_t *d = nullptr;
    libusb_transfer *rx = nullptr;
    if (result == 0) {
        d = (plat_usb_dev_t *)calloc(1, sizeof *d);
        rx = libusb_alloc_transfer(0);
        if (!d || !rx)
            result = -2;
    }
    // Failure unwinds in reverse order: record and transfer, claim, handle, then the context
    // created above.
    if (result != 0) {
        free(d);
        if (rx)
            libusb_free_transfer(rx);
        if (h) {
            if (iface >= 0)
                libusb_release_interface(h, iface);
            libusb_close(h);
        }
        libusb_exit(ctx);
        return result;
    }
    d->ctx = ctx;
    d->h = h;
    d->iface = iface;
    d->ep_in = ep_in;
    d->ep_out = ep_out;
    d->rx = rx;
    *out = d;
    return 0;
}

void plat_usb_close(plat_usb_dev_t *d)
{
    if (!d)
        return;
    // A pending read is cancelled and its callback awaited before the handle and context are
    // released.
    if (load(&d->rx_busy)) {
        libusb_cancel_transfer(d->rx);
        drain(d->ctx, &d->rx_done);
    }
    // A transfer that never completed must not be freed under libusb.
    if (!load(&d->rx_busy))
        libusb_free_transfer(d->rx);
    libusb_release_interface(d->h, d->iface);
    libusb_close(d->h);
    libusb_exit(d->ctx);
    free(d);
}

// Refused while a read is pending, because the single transfer object is reused.
int plat_usb_read_submit(plat_usb_dev_t *d, unsigned char *buf, int len)
{
    if (!d || !buf || len <= 0 || load(&d->rx_busy))
        return -1;
    // Cleared before submitting so an earlier completion is not taken for this read; the transfer
    // timeout 0 lets the read wait indefinitely for data.
    store(&d->rx_done, 0);
    libusb_fill_bulk_transfer(d->rx, d->h, d->ep_in, buf, len, rx_callback, d, 0);
    // Set before submitting, because the callback may clear it on an event-handling thread as soon
    // as the transfer is queued.
    store(&d->rx_busy, 1);
    if (libusb_submit_transfer(d->rx) != 0) {
        store(&d->rx_busy, 0);
        return -1;
    }
    return 0;
}

int plat_usb_read_wait(plat_usb_dev_t *d, int timeout_ms, int *n)
{
    if (n)
        *n = 0;
    if (!d)
        return -1;
    // A completion already seen is reported again without handling events.
    if (!load(&d->rx_done)) {
        timeval tv = tv_of(timeout_ms > 0 ? timeout_ms : 0);
        int r = libusb_handle_events_timeout_completed(d->ctx, &tv, &d->rx_done);
        // An interruption, as from plat_usb_wake, is no failure; other errors count only if the
        // read did not finish meanwhile.
        if (r != 0 && r != LIBUSB_ERROR_INTERRUPTED && !load(&d->rx_done))
            return -1;
        if (!load(&d->rx_done))
            return load(&d->rx_busy) ? 0 : -1;
    }
    // Any status other than completed, including a cancel or a removed device, gives -1.
    if (d->rx_status != LIBUSB_TRANSFER_COMPLETED)
        return -1;
    if (n)
        *n = d->rx_len;
    return 1;
}

void plat_usb_wake(plat_usb_dev_t *d)
{
    // Interrupts event handling in this device's context only.
    if (d)
        libusb_interrupt_event_handler(d->ctx);
}

int plat_usb_write(plat_usb_dev_t *d, const void *data, int count, int timeout_ms, const int *stop)
{
    if (!d || !data || count <= 0)
        return -1;
    libusb_transfer *t = libusb_alloc_transfer(0);
    if (!t)
        return -1;
    // The transfer carries no libusb timeout; the deadline and stop flag below bound the wait
    // instead.
    int done = 0;
    libusb_fill_bulk_transfer(t, d->h, d->ep_out, (unsigned char *)data, count, tx_callback, &done, 0);
    if (libusb_submit_transfer(t) != 0) {
        libusb_free_transfer(t);
        return -1;
    }
    // deadline 0 means no limit. With 250 ms the loop waits slices of 100, 100 and then 50 ms.
    const long long deadline = timeout_ms > 0 ? now_ms() + timeout_ms : 0;
    while (!load(&done)) {
        // On stop or deadline the transfer is cancelled and its callback awaited, so the partial
        // length can still be read.
        if ((stop && load(stop)) || (deadline && now_ms() >= deadline)) {
            libusb_cancel_transfer(t);
            drain(d->ctx, &done);
            break;
        }
        int slice = kSliceMs;
        // A deadline already reached still gets a 1 ms slice; the next pass then cancels.
        if (deadline && deadline - now_ms() < slice)
            slice = (int)(deadline - now_ms()) > 0 ? (int)(deadline - now_ms()) : 1;
        timeval tv = tv_of(slice);
        libusb_handle_events_timeout_completed(d->ctx, &tv, &done);
    }
    if (!load(&done))
        return -1; // still owned by libusb: leaked rather than freed under it
    int status = t->status, sent = t->actual_length;
    libusb_free_transfer(t);
    // Cancelled and timed-out writes report the bytes that went out, possibly 0.
    if (status == LIBUSB_TRANSFER_COMPLETED || status == LIBUSB_TRANSFER_CANCELLED ||
        status == LIBUSB_TRANSFER_TIMED_OUT)
        return sent;
    return -1;
}

int plat_usb_hotplug_open(plat_usb_hotplug_t **out, plat_usb_hotplug_cb cb, void *arg)
{
    if (!out)
        return -1;
    *out = nullptr;
    // Checked before anything is allocated; -1 here lets the caller fall back to plat_uevent_open.
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        return -1;
    plat_usb_hotplug_t *h = (plat_usb_hotplug_t *)calloc(1, sizeof *h);
    if (!h)
        return -1;
    h->cb = cb;
    h->arg = arg;
    if (libusb_init(&h->ctx) != 0) {
        free(h);
        return -1;
    }
    int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    // Matches any vendor, product and class; flags 0 means devices already present are not
    // reported at registration.
    if (libusb_hotplug_register_callback(h->ctx, (libusb_hotplug_event)events, (libusb_hotplug_flag)0,
                                         LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         hotplug_callback, h, &h->handle) != LIBUSB_SUCCESS) {
        libusb_exit(h->ctx);
        free(h);
        return -1;
    }
    *out = h;
    return 0;
}

int plat_usb_hotplug_run(plat_usb_hotplug_t *h, int timeout_ms)
{
    if (!h)
        return -1;
    timeval tv = tv_of(timeout_ms > 0 ? timeout_ms : 0);
    // Callbacks run from inside this call; with no completion flag it returns after handling
    // events, at the timeout, or on wake.
    return libusb_handle_events_timeout_completed(h->ctx, &tv, nullptr) == 0 ? 0 : -1;
}

void plat_usb_hotplug_wake(plat_usb_hotplug_t *h)
{
    if (h)
        libusb_interrupt_event_handler(h->ctx);
}

void plat_usb_hotplug_close(plat_usb_hotplug_t *h)
{
    if (!h)
        return;
    // Deregistered before the context it belongs to is ended.
    libusb_hotplug_deregister_callback(h->ctx, h->handle);
    libusb_exit(h->ctx);
    free(h);
}

int plat_uevent_open(void)
{
    // Non-blocking so plat_uevent_drain can read until the queue is empty.
    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (fd < 0)
        return -1;
    sockaddr_nl sa;
    memset(&sa, 0, sizeof sa);
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = 1; // the kernel's own events
    if (bind(fd, (sockaddr *)&sa, sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The first field is the action@path header; later fields are compared over their full length, so
// SUBSYSTEM=usb_x or DEVTYPE=usb_interface do not match.
int plat_uevent_is_usb_change(const char *msg, int len)
{
    if (!msg || len <= 0)
        return 0;
    bool action = false, usb = false, device = false;
    int i = 0;
    while (i < len) {
        const char *f = msg + i;
        int n = (int)strnlen(f, (size_t)(len - i));
        if (i == 0)
            action = (n > 4 && strncmp(f, "add@", 4) == 0) || (n > 7 && strncmp(f, "remove@", 7) == 0);
        else if (n == 13 && strncmp(f, "SUBSYSTEM=usb", 13) == 0)
            usb = true;
        else if (n == 18 && strncmp(f, "DEVTYPE=usb_device", 18) == 0)
            device = true;
        // Skips the field and its zero; a last field without a zero ends the loop because i then
        // passes len.
        i += n + 1;
    }
    return action && usb && device ? 1 : 0;
}

int plat_uevent_drain(int fd)
{
    if (fd < 0)
        return -1;
    int changes = 0;
    char buf[8192];
    // Each datagram is one event; reading continues until the socket has nothing more.
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0)
            return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? changes : -1;
        changes += plat_uevent_is_usb_change(buf, (int)n);
    }
}

} // extern "C"
