/*
 * Implements the USB FTDI transport: ports are chosen by serial number, among the vendor and
 * product ids in a process-wide extra-id table guarded by `ids_lock` and copied before each open
 * or listing. `usbftdi_connect` opens, purges and configures the chip, then publishes `dev`
 * atomically; read, write and wait refuse a port whose `dev` is null. `usbftdi_waitfor` polls by
 * reading into the port's `rx` buffer, which `usbftdi_read` drains before reading the chip again.
 * Disconnect only sets the stop flag. The file also lists devices through pattern filters and
 * reads and writes the EEPROM image with checksum verification.
 */
#include "comm/usb_ftdi.h"

#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log/log.h"
#include "comm/usb_utils.h"
#include "platform/plat_event.h"

namespace {

std::mutex ids_lock;
plat_usb_id_t extra_ids[USBFTDI_MAX_IDS];
int n_extra_ids = 0;

// Copies under the lock so the USB calls that follow run without holding it; only the first
// returned-count entries are meaningful.
int snapshot_ids(plat_usb_id_t *out)
{
    std::lock_guard<std::mutex> lk(ids_lock);
    memcpy(out, extra_ids, sizeof extra_ids);
    return n_extra_ids;
}

bool stopped(const usbftdi_port_t *p)
{
    return __atomic_load_n(&p->stop, __ATOMIC_ACQUIRE) != 0;
}

// The acquire load pairs with the release store in `usbftdi_connect`, so a thread that sees `dev`
// also sees the buffer reset done before it.
plat_ftdi_t *dev_of(const usbftdi_port_t *p)
{
    return __atomic_load_n(&p->dev, __ATOMIC_ACQUIRE);
}

// One step of the opening after the device is open: a failure closes it.
int fail_open(usbftdi_port_t *p, plat_ftdi_t *dev, const char *fmt)
{
    log_error(fmt, p->serial);
    plat_ftdi_close(dev);
    return -1;
}

} // namespace

extern "C" {

const comm_transport_t usbftdi_transport = {usbftdi_init,       usbftdi_free,    usbftdi_connect,
                                            usbftdi_disconnect, usbftdi_read,    usbftdi_write,
                                            usbftdi_waitget,    usbftdi_waitset, usbftdi_waitfor};

// For example, data bits 4 or 9 give 8, stop bits 2 give `USBFTDI_STOP_15`, 3 give
// `USBFTDI_STOP_2` and anything else gives `USBFTDI_STOP_1`. Parity other than 1 or 2 gives 0, and
// only `flow` exactly 1 turns on RTS/CTS.
void usbftdi_line_values(int data_bits, int stop_bits, int parity, int flow, int *bits, int *stop, int *par,
                         int *rtscts)
{
    if (bits)
        *bits = (data_bits >= 5 && data_bits <= 7) ? data_bits : 8;
    if (stop)
        *stop = stop_bits == 2 ? USBFTDI_STOP_15 : stop_bits == 3 ? USBFTDI_STOP_2 : USBFTDI_STOP_1;
    if (par)
        *par = (parity == 1 || parity == 2) ? parity : 0;
    if (rtscts)
        *rtscts = flow == 1 ? 1 : 0;
}

int usbftdi_add_device_ids(int vid, int pid)
{
    // Ids must lie in 1..0xFFFF. A pair already present returns 0, and a full table returns -1.
    if (vid <= 0 || vid > 0xFFFF || pid <= 0 || pid > 0xFFFF)
        return -1;
    if (vid == PLAT_FTDI_VID)
        return 0; // searched anyway
    std::lock_guard<std::mutex> lk(ids_lock);
    for (int i = 0; i < n_extra_ids; i++)
        if (extra_ids[i].vid == vid && extra_ids[i].pid == pid)
            return 0;
    if (n_extra_ids >= USBFTDI_MAX_IDS)
        return -1;
    extra_ids[n_extra_ids].vid = vid;
    extra_ids[n_extra_ids].pid = pid;
    n_extra_ids++;
    return 0;
}

int usbftdi_set_params(void *obj, int id, const char *serial, int baud, int data_bits, int stop_bits, int parity,
                       int flow)
{
    usbftdi_port_t *p = (usbftdi_port_t *)obj;
    // A serial number that does not fit with its terminator is refused, which keeps the `strcpy`
    // below within the buffer.
    if (!p || !serial || strnlen(serial, USBFTDI_SERIAL_SIZE) >= USBFTDI_SERIAL_SIZE)
        return -1;
    p->id = id;
    memset(p->serial, 0, sizeof p->serial);
    strcpy(p->serial, serial);
    p->baud = baud;
    p->data_bits = data_bits;
    p->stop_bits = stop_bits;
    p->parity = parity;
    p->flow = flow;
    return 0;
}

int usbftdi_set_params_cb(void *obj, int id, const void *params)
{
    const usbftdi_params_t *fp = (const usbftdi_params_t *)params;
    if (!fp)
        return -1;
    return usbftdi_set_params(obj, id, fp->serial, fp->baud, fp->data_bits, fp->stop_bits, fp->parity, fp->flow);
}

int usbftdi_init(void **handle)
{
    if (!handle)
        return -1;
    // Zeroed: no device, stop flag clear, receive buffer empty.
    usbftdi_port_t *p = (usbftdi_port_t *)calloc(1, sizeof(usbftdi_port_t));
    if (!p)
        return -1;
    *handle = p;
    return 0;
}

int usbftdi_free(void **handle)
{
    if (!handle || !*handle)
        return 0;
    usbftdi_port_t *p = (usbftdi_port_t *)*handle;
    plat_ftdi_close(dev_of(p));
    free(p);
    *handle = nullptr;
    return 0;
}

int usbftdi_connect(void *obj)
{
    usbftdi_port_t *p = (usbftdi_port_t *)obj;
    if (!p)
        return -1;
    plat_usb_id_t ids[USBFTDI_MAX_IDS];
    int nids = snapshot_ids(ids);
    plat_ftdi_t *dev = nullptr;
    // An empty serial number is refused before any USB access.
    if (!p->serial[0] || plat_ftdi_open(p->serial, ids, nids, &dev) != 0) {
        log_error("Could not open device '%s'!", p->serial);
        return -1;
    }
    if (plat_ftdi_purge(dev) != 0)
        return fail_open(p, dev, "Could not purge buffers '%s'!");
    // A baud of 0 leaves the chip's line settings as they are.
    if (p->baud != 0) {
        int bits, stop, par, rtscts;
        usbftdi_line_values(p->data_bits, p->stop_bits, p->parity, p->flow, &bits, &stop, &par, &rtscts);
        if (plat_ftdi_set_baud(dev, p->baud) != 0)
            return fail_open(p, dev, "Could not set baud rate '%s'!");
        if (plat_ftdi_set_line(dev, bits, stop, par) != 0)
            return fail_open(p, dev, "Could not set data characteristics '%s'!");
        if (plat_ftdi_set_flow(dev, rtscts) != 0)
            return fail_open(p, dev, "Could not set flow control '%s'!");
    }
    // Drops bytes buffered during an earlier connection before the device becomes visible to other
    // threads.
    p->rx_len = p->rx_pos = 0;
    __atomic_store_n(&p->dev, dev, __ATOMIC_RELEASE);
    return 0;
}

// The device stays open until `usbftdi_free`. `usbftdi_waitfor` turns the flag into
// `COMM_WAIT_STOP`, and `usbftdi_write` receives a pointer to it.
int usbftdi_disconnect(void *obj)
{
    usbftdi_port_t *p = (usbftdi_port_t *)obj;
    if (!p)
        return -1;
    // The reader's poll of the chip returns within its interval and sees it.
    __atomic_store_n(&p->stop, 1, __ATOMIC_RELEASE);
    return 0;
}

// Bytes left by `usbftdi_waitfor` come first. For example, with `rx_len` 100, `rx_pos` 30 and
// `*len` 50, 50 bytes are copied and `rx_pos` becomes 80; the next call copies 20 and resets both
// to 0.
int usbftdi_read(void *obj, unsigned char *buf, int *len)
{
    usbftdi_port_t *p = (usbftdi_port_t *)obj;
    if (!p || !len || !buf || *len <= 0 || !dev_of(p)) {
        if (len)
            *len = 0;
        return -1;
    }
    int avail = p->rx_len - p->rx_pos;
    if (avail > 0) {
        int n = avail < *len ? avail : *len;
        memcpy(buf, p->rx + p->rx_pos, (size_t)n);
        p->rx_pos += n;
        if (p->rx_pos == p->rx_len)
            p->rx_len = p->rx_pos = 0;
        *len = n;
        return 0;
    }
    // Only when nothing is buffered does it read the chip directly; `n` may be 0.
    int n = plat_ftdi_read(dev_of(p), buf, *len);
    if (n < 0) {
        *len = 0;
        log_error("Error reading data from ftdi usb port!\n");
        return -1;
    }
    *len = n;
    return 0;
}

int usbftdi_write(void *obj, const void *data, int count, int *written, int timeout_ms)
{
    usbftdi_port_t *p = (usbftdi_port_t *)obj;
    if (written)
        *written = 0;
    if (!p || !data || count <= 0 || !dev_of(p))
        return -1;
    // `*written` may end up below `count`, and a negative result from the chip is the only
    // failure.
    int n = plat_ftdi_write(dev_of(p), data, count, timeout_ms, &p->stop);
    if (n < 0) {
        log_error("Error writing data to ftdi usb port!\n");
        return -1;
    }
    if (written)
        *written = n;
    return 0;
}

int usbftdi_waitset(void *obj, int mask)
{
    usbftdi_port_t *p = (usbftdi_port_t *)obj;
    if (!p)
        return -1;
    p->wait_mask = mask;
    return 0;
}

// Returns the bits of the last `usbftdi_waitfor` result selected by `mask`; `*value` is always 0.
int usbftdi_waitget(void *obj, int mask, int *value)
{
    usbftdi_port_t *p = (usbftdi_port_t *)obj;
    if (value)
        *value = 0;
    return p ? (p->wait_result & mask) : 0;
}

// Loops, reading from each chip, until some port has data or a stop, or until the deadline; 0 or
// below means no deadline. Ports with nothing keep `wait_result` 0 unless the time-out marks them
// all. The call returns -1 only for bad arguments or a failed read.
int usbftdi_waitfor(void **handles, int count, int timeout_ms)
{
    if (!handles || count < 1 || count > 255)
        return -1;
    for (int i = 0; i < count; i++) {
        usbftdi_port_t *p = (usbftdi_port_t *)handles[i];
        if (!p || !dev_of(p))
            return -1;
        p->wait_result = 0;
    }
    const long long deadline = timeout_ms > 0 ? plat_now_ms() + timeout_ms : 0;
    for (;;) {
        int any = 0;
        for (int i = 0; i < count; i++) {
            usbftdi_port_t *p = (usbftdi_port_t *)handles[i];
            if (stopped(p)) {
                p->wait_result = COMM_WAIT_STOP;
                any = 1;
                continue;
            }
            // Refills only a drained buffer, so bytes not yet taken by `usbftdi_read` are never
            // overwritten.
            if (p->rx_len == p->rx_pos) {
                // Each poll returns within the chip's latency or the poll interval.
                int n = plat_ftdi_read(dev_of(p), p->rx, (int)sizeof p->rx);
                if (n < 0)
                    return -1; // the device is gone
                p->rx_len = n;
                p->rx_pos = 0;
            }
            if (p->rx_len > p->rx_pos) {
                p->wait_result = COMM_WAIT_DATA;
                any = 1;
            }
        }
        if (any)
            return 0;
        if (deadline && plat_now_ms() >= deadline) {
            for (int i = 0; i < count; i++)
                ((usbftdi_port_t *)handles[i])->wait_result = COMM_WAIT_TIMEOUT;
            return 0;
        }
    }
}

// Entries with an empty description are skipped, both patterns must match, and at most `capacity`
// results are written. Either output may be null. With vid 0x1234 and pid 0x5678 the string ends
// in `/<serial>/1234/5678`.
int usbftdi_filter_list(const plat_ftdi_info_t *found, int nfound, char (*desc_out)[USBFTDI_DESC_SIZE],
                        char (*cs_out)[COMM_CONN_STRING_SIZE], int capacity, const char *desc_pattern,
                        const char *serial_pattern, int vid, int pid)
{
    int count = 0;
    for (int i = 0; found && i < nfound && count < capacity; i++) {
        const plat_ftdi_info_t &d = found[i];
        if (!d.description[0])
            continue;
        if (!usb_pattern_match(d.description, desc_pattern) || !usb_pattern_match(d.serial, serial_pattern))
            continue;
        if (desc_out)
            snprintf(desc_out[count], USBFTDI_DESC_SIZE, "%s", d.description);
        if (cs_out)
            snprintf(cs_out[count], COMM_CONN_STRING_SIZE, COMM_PREFIX_FTDI "/%s/%.4x/%.4x", d.serial, vid, pid);
        count++;
    }
    return count;
}

// The ids are registered first and the result is ignored, so invalid ids just go unused. Returns 0
// with `*count` set, or -1 when the scratch array or the listing fails.
int usbftdi_list_devices(char (*desc_out)[USBFTDI_DESC_SIZE], char (*cs_out)[COMM_CONN_STRING_SIZE], int capacity,
                         int *count, const char *desc_pattern, const char *serial_pattern, int vid, int pid)
{
    if (!count)
        return -1;
    *count = 0;
    if (capacity <= 0)
        return 0;
    usbftdi_add_device_ids(vid, pid);
    plat_usb_id_t ids[USBFTDI_MAX_IDS];
    int nids = snapshot_ids(ids);
    plat_ftdi_info_t *found = (plat_ftdi_info_t *)calloc((size_t)capacity, sizeof *found);
    if (!found)
        return -1;
    int n = plat_ftdi_list(ids, nids, found, capacity);
    if (n < 0) {
        free(found);
        return -1;
    }
    *count = usbftdi_filter_list(found, n, desc_out, cs_out, capacity, desc_pattern, serial_pattern, vid, pid);
    free(found);
    return 0;
}

int ftdi_eeprom_check(const unsigned char *buf, int length)
{
    if (!buf || length < FTDI_EEPROM_BYTES)
        return 0; // not the whole image: nothing to test against
    unsigned short words[FTDI_EEPROM_WORDS];
    // Words are little-endian: bytes 0x34 then 0x12 give 0x1234.
    for (int i = 0; i < FTDI_EEPROM_WORDS; i++)
        words[i] = (unsigned short)(buf[2 * i] | (buf[2 * i + 1] << 8));
    unsigned short calc = ftdi_eeprom_checksum(words, FTDI_EEPROM_CHECKSUM_WORD);
    log_write("FTDI", "Calc chsum = 0x%.4x, eeprom checksum = 0x%.4x\n", calc, words[FTDI_EEPROM_CHECKSUM_WORD]);
    if (calc != words[FTDI_EEPROM_CHECKSUM_WORD]) {
        log_error("FTDI EEPROM checksum error!\n");
        return -1;
    }
    return 0;
}

// Reads whole words up to the image size, e.g. `length` 7 reads 3 words into 6 bytes. The checksum
// is only checked when the whole image was read.
int usbftdi_read_eeprom(void *obj, unsigned char *buf, int length)
{
    usbftdi_port_t *p = (usbftdi_port_t *)obj;
    if (!p || !buf || length < 2 || !dev_of(p))
        return -1;
    int words = (length < FTDI_EEPROM_BYTES ? length : FTDI_EEPROM_BYTES) / 2;
    for (int i = 0; i < words; i++) {
        unsigned short w = 0;
        if (plat_ftdi_eeprom_read_word(dev_of(p), i, &w) != 0) {
            log_error("FTDI could not read EEPROM data!\n");
            return -1;
        }
        buf[2 * i] = (unsigned char)(w & 0xFF);
        buf[2 * i + 1] = (unsigned char)(w >> 8);
    }
    return ftdi_eeprom_check(buf, length);
}

int usbftdi_write_eeprom(void *obj, const unsigned char *buf, int length)
{
    usbftdi_port_t *p = (usbftdi_port_t *)obj;
    if (!p || !buf || !dev_of(p))
        return -1;
    // The image must be complete; bytes beyond `FTDI_EEPROM_BYTES` are ignored.
    if (length < FTDI_EEPROM_BYTES) {
        // The erase clears every word: a part image would lose the rest.
        log_error("FTDI could not write EEPROM data!\n");
        return -1;
    }
    plat_ftdi_eeprom_erase(dev_of(p)); // some chips have nothing to erase
    for (int i = 0; i < FTDI_EEPROM_WORDS; i++) {
        unsigned short w = (unsigned short)(buf[2 * i] | (buf[2 * i + 1] << 8));
        // Stops at the first failing word; the words before it are already written.
        if (plat_ftdi_eeprom_write_word(dev_of(p), i, w) != 0) {
            log_error("FTDI could not write EEPROM data!\n");
            return -1;
        }
    }
    return 0;
}

} // extern "C"
