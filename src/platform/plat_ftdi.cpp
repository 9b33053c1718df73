#include "platform/plat_ftdi.h"

#include <libftdi1/ftdi.h>
#include <libusb-1.0/libusb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct plat_ftdi {
    struct ftdi_context *ctx;
};

namespace {

// Generous scratch size: a string that fills it is certainly too long for
// our buffers, and one that does not can be measured.
const int kScratch = 256;
const int kReadPollMs = 100;   // bounds one read when the chip sends nothing at all
const int kWriteSliceMs = 250; // a stop is seen within this while a write waits

long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

bool id_wanted(const libusb_device_descriptor &d, const plat_usb_id_t *ids, int nids)
{
    if (d.idVendor == PLAT_FTDI_VID)
        return true;
    for (int i = 0; ids && i < nids; i++)
        if (ids[i].vid != 0 && d.idVendor == ids[i].vid && d.idProduct == ids[i].pid)
            return true;
    return false;
}

bool copy_fitting(char *dst, const char *src)
{
    size_t n = strnlen(src, kScratch);
    if (n >= PLAT_FTDI_TEXT_SIZE)
        return false;
    memcpy(dst, src, n + 1);
    return true;
}

// Walks the wanted devices; fn returns true to stop. Returns the device list
// result: 0 walked (or no bus), -1 list failure.
template <class Fn>
int walk(struct ftdi_context *ctx, const plat_usb_id_t *ids, int nids, Fn fn)
{
    libusb_device **list = nullptr;
    ssize_t n = libusb_get_device_list(ctx->usb_ctx, &list);
    if (n < 0)
        return -1;
    for (ssize_t i = 0; i < n; i++) {
        libusb_device_descriptor d;
        if (libusb_get_device_descriptor(list[i], &d) != 0 || !id_wanted(d, ids, nids))
            continue;
        plat_ftdi_info_t info;
        memset(&info, 0, sizeof info);
        info.vid = d.idVendor;
        info.pid = d.idProduct;
        char desc[kScratch] = {0}, serial[kScratch] = {0};
        if (ftdi_usb_get_strings(ctx, list[i], nullptr, 0, desc, kScratch, serial, kScratch) < 0)
            continue;
        // The serial number names the device: one too long is left out. The
        // description only shows: it is cut to its field.
        if (!copy_fitting(info.serial, serial))
            continue;
        size_t dn = strnlen(desc, sizeof info.description - 1);
        memcpy(info.description, desc, dn);
        info.description[dn] = 0;
        if (fn(list[i], info))
            break;
    }
    libusb_free_device_list(list, 1);
    return 0;
}

} // namespace

extern "C" {

int plat_ftdi_list(const plat_usb_id_t *ids, int nids, plat_ftdi_info_t *out, int max)
{
    if (max < 0 || (max > 0 && !out))
        return -1;
    struct ftdi_context *ctx = ftdi_new();
    if (!ctx)
        return 0; // no USB: nothing to list
    int count = 0;
    int r = walk(ctx, ids, nids, [&](libusb_device *, const plat_ftdi_info_t &info) {
        if (count >= max)
            return true;
        out[count++] = info;
        return false;
    });
    ftdi_free(ctx);
    return r < 0 ? -1 : count;
}

int plat_ftdi_open(const char *serial, const plat_usb_id_t *ids, int nids, plat_ftdi_t **out)
{
    if (!out)
        return -1;
    *out = nullptr;
    if (!serial || !*serial)
        return -1;
    struct ftdi_context *ctx = ftdi_new();
    if (!ctx)
        return -1;
    int opened = -1;
    walk(ctx, ids, nids, [&](libusb_device *dev, const plat_ftdi_info_t &info) {
        if (strcmp(info.serial, serial) != 0)
            return false;
        opened = ftdi_usb_open_dev(ctx, dev);
        return true;
    });
    if (opened != 0) {
        ftdi_free(ctx);
        return -1;
    }
    ctx->usb_read_timeout = kReadPollMs;
    plat_ftdi_t *d = (plat_ftdi_t *)calloc(1, sizeof *d);
    if (!d) {
        ftdi_usb_close(ctx);
        ftdi_free(ctx);
        return -1;
    }
    d->ctx = ctx;
    *out = d;
    return 0;
}

void plat_ftdi_close(plat_ftdi_t *dev)
{
    if (!dev)
        return;
    ftdi_usb_close(dev->ctx);
    ftdi_free(dev->ctx);
    free(dev);
}

int plat_ftdi_purge(plat_ftdi_t *dev)
{
    return dev && ftdi_tcioflush(dev->ctx) == 0 ? 0 : -1;
}

int plat_ftdi_set_baud(plat_ftdi_t *dev, int baud)
{
    return dev && baud > 0 && ftdi_set_baudrate(dev->ctx, baud) == 0 ? 0 : -1;
}

int plat_ftdi_set_line(plat_ftdi_t *dev, int bits, int stop, int parity)
{
    if (!dev || bits < 5 || bits > 8)
        return -1;
    // libftdi names only 7 and 8 bits, the chip takes the number as it is.
    enum ftdi_stopbits_type sb = stop == 1 ? STOP_BIT_15 : stop == 2 ? STOP_BIT_2 : STOP_BIT_1;
    enum ftdi_parity_type pa = parity == 1 ? ODD : parity == 2 ? EVEN : NONE;
    return ftdi_set_line_property(dev->ctx, (enum ftdi_bits_type)bits, sb, pa) == 0 ? 0 : -1;
}

int plat_ftdi_set_flow(plat_ftdi_t *dev, int rtscts)
{
    return dev && ftdi_setflowctrl(dev->ctx, rtscts ? SIO_RTS_CTS_HS : SIO_DISABLE_FLOW_CTRL) == 0 ? 0 : -1;
}

int plat_ftdi_read(plat_ftdi_t *dev, unsigned char *buf, int cap)
{
    if (!dev || !buf || cap <= 0)
        return -1;
    int n = ftdi_read_data(dev->ctx, buf, cap);
    return n < 0 ? -1 : n;
}

int plat_ftdi_write(plat_ftdi_t *dev, const void *data, int count, int timeout_ms, const int *stop)
{
    if (!dev || !data || count <= 0)
        return -1;
    // libftdi's own write hides how much went out when it times out, and
    // cannot be stopped: the chunks go out here in short waits instead.
    struct ftdi_context *c = dev->ctx;
    const unsigned char *p = (const unsigned char *)data;
    const long long deadline = timeout_ms > 0 ? now_ms() + timeout_ms : 0;
    const int chunk = c->writebuffer_chunksize > 0 ? (int)c->writebuffer_chunksize : 4096;
    int done = 0;
    while (done < count) {
        if (stop && __atomic_load_n(stop, __ATOMIC_ACQUIRE))
            break;
        int slice = kWriteSliceMs;
        if (deadline) {
            long long left = deadline - now_ms();
            if (left <= 0)
                break;
            if (left < slice)
                slice = (int)left;
        }
        int n = count - done < chunk ? count - done : chunk;
        int sent = 0;
        int r = libusb_bulk_transfer(c->usb_dev, (unsigned char)c->in_ep, (unsigned char *)p + done, n, &sent, slice);
        if (sent > 0)
            done += sent;
        if (r != 0 && r != LIBUSB_ERROR_TIMEOUT)
            return done > 0 ? done : -1;
    }
    return done;
}

int plat_ftdi_eeprom_read_word(plat_ftdi_t *dev, int index, unsigned short *value)
{
    if (!dev || !value || index < 0)
        return -1;
    return ftdi_read_eeprom_location(dev->ctx, index, value) == 0 ? 0 : -1;
}

int plat_ftdi_eeprom_write_word(plat_ftdi_t *dev, int index, unsigned short value)
{
    if (!dev || index < 0)
        return -1;
    return ftdi_write_eeprom_location(dev->ctx, index, value) == 0 ? 0 : -1;
}

int plat_ftdi_eeprom_erase(plat_ftdi_t *dev)
{
    return dev && ftdi_erase_eeprom(dev->ctx) == 0 ? 0 : -1;
}

} // extern "C"
