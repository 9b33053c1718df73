/*
 * Parses and builds connection strings: "/"-separated fields led by a four-character transport
 * prefix. comm_parse_conn_string copies the input into a bounded buffer, splits it, picks the
 * transport by comparing the first four characters with each prefix and fills comm_conn_params_t,
 * logging and returning -1 for an unknown or malformed device. The builders write fields in the
 * order the parser reads them and refuse output longer than COMM_CONN_STRING_MAX.
 * comm_set_conn_string_bt rewrites fields of a Bluetooth string in place, and
 * comm_get_devid_string extracts the device id.
 */
#include "comm/utils.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "comm/comm.h"
#include "log/log.h"

namespace {

// Splitting stops at this count; any further "/" stays inside the sixteenth field.
const int kMaxFields = 16;

// f points into this struct's own buf, so the fields are valid only while it lives.
struct fields_t {
    char buf[COMM_CONN_STRING_SIZE];
    const char *f[kMaxFields];
    int n = 0;
};

// Splits buf in place at "/"; empty fields do not count.
void split_fields(char *s, fields_t &fl)
{
    char *p = s;
    // Separators are overwritten with terminators. Example: "USBF//AB/" gives the two fields
    // "USBF" and "AB".
    while (*p && fl.n < kMaxFields) {
        while (*p == '/')
            p++;
        if (!*p)
            break;
        fl.f[fl.n++] = p;
        while (*p && *p != '/')
            p++;
        if (*p)
            *p++ = 0;
    }
}

// A whole field as a decimal int.
bool parse_int(const char *s, int *out)
{
    if (!s || !*s)
        return false;
    errno = 0;
    char *end = nullptr;
    // The whole field must be consumed: "12a" and "" fail, "-5" gives -5.
    long v = strtol(s, &end, 10);
    if (end == s || *end || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    *out = (int)v;
    return true;
}

bool parse_hex(const char *s, int *out)
{
    if (!s || !*s)
        return false;
    errno = 0;
    char *end = nullptr;
    // Example: "0403" gives 1027; values above 0x7FFFFFFF come out negative through the unsigned
    // cast.
    unsigned long v = strtoul(s, &end, 16);
    if (end == s || *end || errno == ERANGE || v > 0xFFFFFFFFul)
        return false;
    *out = (int)(unsigned)v;
    return true;
}

bool copy_limited(char *dst, const char *src, size_t max)
{
    // max counts characters without the terminator, so dst must hold max + 1 bytes; a length equal
    // to max is accepted.
    if (!src || strlen(src) > max)
        return false;
    strcpy(dst, src);
    return true;
}

// The five line-setting fields starting at f[i].
bool parse_line(const fields_t &fl, int i, comm_conn_params_t *p)
{
    // Fields are baud, data bits, stop bits, parity and flow; parsing stops at the first bad one,
    // leaving earlier fields stored.
    if (fl.n < i + 5)
        return false;
    return parse_int(fl.f[i], &p->baud) && parse_int(fl.f[i + 1], &p->data_bits) &&
           parse_int(fl.f[i + 2], &p->stop_bits) && parse_int(fl.f[i + 3], &p->parity) &&
           parse_int(fl.f[i + 4], &p->flow);
}

int unknown_device(const char *s)
{
    log_write("COMM", "Comm unknown device: %s\n", s);
    log_write("COMM", "Comm connect failed\n");
    return -1;
}

} // namespace

extern "C" {

int comm_com_port_path(unsigned n, char *out, int size)
{
    if (!out || size <= 0 || n == 0)
        return -1;
    // COM numbers start at 1: n 1 gives "/dev/ttyS0"; 0 is refused.
    int w = snprintf(out, (size_t)size, "/dev/ttyS%u", n - 1);
    return (w > 0 && w < size) ? 0 : -1;
}

int comm_parse_conn_string(const char *s, comm_conn_params_t *p)
{
    if (!s || !p)
        return -1;
    // Fields that the chosen transport does not fill are left at zero.
    memset(p, 0, sizeof *p);
    fields_t fl;
    // Input longer than COMM_CONN_STRING_MAX is cut, then parsed.
    strncpy(fl.buf, s, COMM_CONN_STRING_MAX);
    fl.buf[COMM_CONN_STRING_MAX] = 0;
    char whole[COMM_CONN_STRING_SIZE];
    // Splitting writes terminators into fl.buf, so this intact copy serves the prefix tests, the
    // "(" search and the log.
    strcpy(whole, fl.buf);
    split_fields(fl.buf, fl);
    if (fl.n == 0)
        return -1;

    if (strncmp(whole, COMM_PREFIX_USBUNIV, 4) == 0) {
        // Example: "USBU/ABC/0403/6001" gives name "ABC", vid 0x403 and pid 0x6001; a zero VID or
        // PID is refused.
        if (fl.n < 4 || !copy_limited(p->name, fl.f[1], COMM_DEVNAME_MAX) || !parse_hex(fl.f[2], &p->vid) ||
            !parse_hex(fl.f[3], &p->pid) || p->vid == 0 || p->pid == 0)
            return unknown_device(whole);
        p->transport = COMM_TR_USBUNIV;
        return 0;
    }
    if (strncmp(whole, COMM_PREFIX_FTDI, 4) == 0) {
        // Further fields (VID and PID from the builder) are not looked at.
        if (fl.n < 2 || !copy_limited(p->name, fl.f[1], COMM_DEVNAME_MAX))
            return unknown_device(whole);
        if (fl.n >= 4 && (!parse_hex(fl.f[2], &p->vid) || !parse_hex(fl.f[3], &p->pid)))
            p->vid = p->pid = 0; // only a hint of where to look; never refused
        p->transport = COMM_TR_FTDI;
        return 0;
    }
    if (strncmp(whole, COMM_PREFIX_FTDI_SERIAL, 4) == 0) {
        if (fl.n < 2 || !copy_limited(p->name, fl.f[1], COMM_DEVNAME_MAX))
            return unknown_device(whole);
        // A bad line setting returns -1 without logging the device.
        if (!parse_line(fl, 2, p))
            return -1;
        p->transport = COMM_TR_FTDI_SERIAL;
        return 0;
    }
    if (strncmp(whole, COMM_PREFIX_SERIAL, 4) == 0) {
        if (fl.n < 2)
            return unknown_device(whole);
        const char *port = fl.f[1];
        int next = 2;
        if (strncmp(port, "COM", 3) == 0) {
            const char *num = port + 3;
            if (*num < '0' || *num > '9')
                return unknown_device(whole);
            char *end = nullptr;
            // A digit must follow "COM", so "COM+3" is refused. Example: "COM3" gives
            // "/dev/ttyS2", and "COM65537" wraps to 1, giving "/dev/ttyS0".
            unsigned long v = strtoul(num, &end, 10);
            if (*end)
                return unknown_device(whole);
            // The port number is taken as a 16-bit value.
            if (comm_com_port_path((uint16_t)v, p->path, sizeof p->path) != 0)
                return unknown_device(whole);
        } else if (port[0] == '(') {
            // Searched in the intact copy because the split cut the path at each "/". Example:
            // "(/dev/ttyUSB0)/9600/8/1/0/0" gives path "/dev/ttyUSB0" and the five line fields
            // after ")".
            const char *open = strchr(whole, '(');
            const char *close = open ? strchr(open + 1, ')') : nullptr;
            if (!close)
                return unknown_device(whole);
            size_t len = (size_t)(close - open - 1);
            if (len == 0 || len > COMM_PATH_MAX)
                return unknown_device(whole);
            memcpy(p->path, open + 1, len);
            p->path[len] = 0;
            // The path may hold "/": count the fields again after ")".
            fields_t rest;
            strcpy(rest.buf, close + 1);
            split_fields(rest.buf, rest);
            if (!parse_line(rest, 0, p))
                return unknown_device(whole);
            p->transport = COMM_TR_SERIAL;
            return 0;
        } else {
            return unknown_device(whole);
        }
        if (!parse_line(fl, next, p))
            return unknown_device(whole);
        p->transport = COMM_TR_SERIAL;
        return 0;
    }
    if (strncmp(whole, COMM_PREFIX_BT, 4) == 0) {
        // Fields are address, channel, PIN and time-out; the device class and name after them are
        // not read.
        if (fl.n < 5 || !copy_limited(p->name, fl.f[1], COMM_BTADDR_MAX) || !parse_int(fl.f[2], &p->channel) ||
            !parse_int(fl.f[4], &p->timeout_ms))
            return unknown_device(whole);
        strcpy(p->pin, fl.f[3]);
        p->transport = COMM_TR_BT;
        return 0;
    }
    if (strncmp(whole, COMM_PREFIX_NET, 4) == 0) {
        // An over-long host logs only the failure, and missing port or time-out fields return -1
        // without a log.
        if (fl.n < 2 || !copy_limited(p->name, fl.f[1], COMM_HOST_MAX)) {
            log_write("COMM", "Comm connect failed\n");
            return -1;
        }
        if (fl.n < 4 || !parse_int(fl.f[2], &p->port) || !parse_int(fl.f[3], &p->timeout_ms))
            return -1;
        p->transport = COMM_TR_NET;
        return 0;
    }
    return unknown_device(whole);
}

int comm_make_conn_string_usb(char *buf, const char *prefix, const char *dev_id, int vid, int pid)
{
    if (!buf || !prefix || !dev_id)
        return -1;
    // Only the USBU and FTDI prefixes are accepted; an over-long result empties buf.
    if (strcmp(prefix, COMM_PREFIX_USBUNIV) != 0 && strcmp(prefix, COMM_PREFIX_FTDI) != 0)
        return -1;
    int n = snprintf(buf, COMM_CONN_STRING_SIZE, "%s/%s/%.4x/%.4x", prefix, dev_id, (unsigned)vid, (unsigned)pid);
    if (n < 0 || n > COMM_CONN_STRING_MAX) {
        buf[0] = 0;
        return -1;
    }
    return 0;
}

int comm_make_conn_string_ftdi_serial(char *buf, const char *serial_number, int baud, int data_bits, int stop_bits,
                                      int parity, int flow)
{
    if (!buf || !serial_number)
        return -1;
    int n = snprintf(buf, COMM_CONN_STRING_SIZE, COMM_PREFIX_FTDI_SERIAL "/%s/%d/%d/%d/%d/%d", serial_number, baud,
                     data_bits, stop_bits, parity, flow);
    if (n < 0 || n > COMM_CONN_STRING_MAX) {
        buf[0] = 0;
        return -1;
    }
    return 0;
}

int comm_make_conn_string_serial(char *buf, int port_number, int baud, int data_bits, int stop_bits, int parity,
                                 int flow)
{
    if (!buf)
        return -1;
    // The port number is cut to 16 bits as the parser does: -1 gives "COM65535".
    snprintf(buf, COMM_CONN_STRING_SIZE, COMM_PREFIX_SERIAL "/COM%d/%d/%d/%d/%d/%d", (int)(uint16_t)port_number, baud,
             data_bits, stop_bits, parity, flow);
    return 0;
}

int comm_make_conn_string_serial_path(char *buf, const char *path, int baud, int data_bits, int stop_bits, int parity,
                                      int flow)
{
    if (!buf || !path || strlen(path) > COMM_BUILD_PATH_MAX)
        return -1;
    int n = snprintf(buf, COMM_CONN_STRING_SIZE, COMM_PREFIX_SERIAL "/(%s)/%d/%d/%d/%d/%d", path, baud, data_bits,
                     stop_bits, parity, flow);
    if (n < 0 || n > COMM_CONN_STRING_MAX) {
        buf[0] = 0;
        return -1;
    }
    return 0;
}

int comm_make_conn_string_net(char *buf, const char *host, int port, int timeout_ms)
{
    if (!buf || !host || strlen(host) > COMM_HOST_MAX)
        return -1;
    // The port is cut to 16 bits: 70000 gives 4464. On overflow the whole buffer is zeroed.
    int n = snprintf(buf, COMM_CONN_STRING_SIZE, COMM_PREFIX_NET "/%s/%d/%d", host, (int)(uint16_t)port, timeout_ms);
    if (n < 0 || n > COMM_CONN_STRING_MAX) {
        memset(buf, 0, COMM_CONN_STRING_SIZE);
        return -1;
    }
    return 0;
}

int comm_make_conn_string_bt(char *buf, const char *address, const char *name, int dev_class, int channel,
                             const char *pin, int timeout_ms)
{
    if (!buf || !address || !name || !pin)
        return -1;
    // At most four PIN characters are written; an empty name is written as "Unknown", which
    // comm_get_devid_string takes as no name.
    int n = snprintf(buf, COMM_CONN_STRING_SIZE, COMM_PREFIX_BT "/%s/%d/%.4s/%d/%d/%s", address, channel, pin,
                     timeout_ms, dev_class, *name ? name : "Unknown");
    if (n < 0 || n > COMM_CONN_STRING_MAX) {
        buf[0] = 0;
        return -1;
    }
    return 0;
}

int comm_set_conn_string_bt(char *cs, int channel, const char *pin, int timeout_ms)
{
    if (!cs || !pin)
        return -1;
    fields_t fl;
    strncpy(fl.buf, cs, COMM_CONN_STRING_MAX);
    fl.buf[COMM_CONN_STRING_MAX] = 0;
    split_fields(fl.buf, fl);
    // prefix, address, channel, PIN, time-out, device class, name
    if (fl.n < 7)
        return -1;
    char out[COMM_CONN_STRING_SIZE];
    // Address, device class and name are kept, channel, PIN and time-out replaced. A name holding
    // "/" counts as several fields, and only its first part is kept; cs is written only when the
    // result fits.
    int n = snprintf(out, sizeof out, "%s/%s/%d/%.4s/%d/%s/%s", fl.f[0], fl.f[1], channel, pin, timeout_ms, fl.f[5],
                     fl.f[6]);
    if (n < 0 || n > COMM_CONN_STRING_MAX)
        return -1;
    memcpy(cs, out, (size_t)n + 1);
    return 0;
}

int comm_get_devid_string(const char *cs, char *out)
{
    if (!out)
        return -1;
    // out must hold COMM_CONN_STRING_SIZE bytes; it is cleared even when -1 is returned.
    memset(out, 0, COMM_CONN_STRING_SIZE);
    if (!cs || !strchr(cs, '/'))
        return -1;
    // Fields of the whole string (an over-long id must be seen as such).
    std::vector<std::string> f;
    for (const char *p = cs; *p;) {
        while (*p == '/')
            p++;
        if (!*p)
            break;
        const char *e = strchr(p, '/');
        size_t n = e ? (size_t)(e - p) : strlen(p);
        f.emplace_back(p, n);
        p += n;
    }
    std::string id;
    // A Bluetooth string yields its name, the last field, unless that is "Unknown", which falls
    // through to field 1, the address.
    if (strncmp(cs, COMM_PREFIX_BT, 4) == 0 && f.size() >= 2 && f.back() != "Unknown") {
        id = f.back();
    } else if (f.size() >= 2) {
        id = f[1];
        // A parenthesised serial path is taken whole between the first "(" and the next ")", so
        // "/" inside it is kept.
        if (id[0] == '(') {
            const char *open = strchr(cs, '(');
            const char *close = strchr(open + 1, ')');
            if (!close)
                return -1;
            id.assign(open + 1, (size_t)(close - open - 1));
        }
    } else {
        return -1;
    }
    if (id.size() > COMM_CONN_STRING_MAX)
        return -1;
    memcpy(out, id.data(), id.size());
    return 0;
}

} // extern "C"
