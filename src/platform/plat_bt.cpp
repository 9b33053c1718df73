/*
 * Wraps the Linux Bluetooth stack (BlueZ sockets, HCI and SDP libraries) in plain C functions.
 * These cover availability probes, nonblocking RFCOMM connects, a serial-port channel lookup over
 * SDP, address and name formatting, and device discovery. Discovery goes through a plat_bt_inquiry
 * handle holding a raw HCI socket. plat_bt_inquiry_start sends the inquiry, and
 * plat_bt_inquiry_next is called repeatedly until it reports completion.
 * plat_bt_inquiry_remote_name may ask a found device for its name over the same socket, and
 * plat_bt_inquiry_close cancels a running inquiry and frees the handle. Event parsing works on a
 * byte buffer alone.
 */
#include "platform/plat_bt.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/rfcomm.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

struct plat_bt_inquiry {
    // Owned by the handle and closed in plat_bt_inquiry_close.
    int dd;      // raw HCI socket of the radio
    // Cleared when the completion event arrives, so close sends no cancel for a finished inquiry.
    int running; // an inquiry was started and has not completed
};

namespace {

const uint8_t kGiac[3] = {0x33, 0x8b, 0x9e}; // general inquiry access code
// With 14 bytes per response, response i starts at parameter offset 1 + 14*i.
const int kInquiryEntry = 14;                // bytes per response of the plain and RSSI results

void to_bdaddr(const uint8_t a[6], bdaddr_t *b)
{
    // Copies the six bytes in the order given; plat_bt_format_address prints a[5] first, so the
    // arrays hold the address in bdaddr_t byte order.
    memcpy(b->b, a, 6);
}

uint32_t class_of(const uint8_t *p)
{
    // Three bytes, least significant first: 0x0C, 0x02, 0x5A give 0x5A020C.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16);
}

} // namespace

extern "C" {

int plat_bt_stack_available(void)
{
    // The socket only probes whether the kernel offers RFCOMM and is closed at once.
    int fd = socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

int plat_bt_adapter_available(void)
{
    // hci_get_route(nullptr) gives a local adapter's id, or a negative value when there is none.
    return hci_get_route(nullptr) >= 0 ? 1 : 0;
}

int plat_bt_rfcomm_socket(void)
{
    // Nonblocking, so plat_bt_rfcomm_connect_start returns before the link is up.
    return socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
}

int plat_bt_rfcomm_connect_start(int fd, const uint8_t addr[6], int channel)
{
    // RFCOMM channels run from 1 to 30; anything else is refused with EINVAL before the socket is
    // used.
    if (fd < 0 || !addr || channel < 1 || channel > 30) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_rc sa;
    memset(&sa, 0, sizeof sa);
    sa.rc_family = AF_BLUETOOTH;
    to_bdaddr(addr, &sa.rc_bdaddr);
    sa.rc_channel = (uint8_t)channel;
    if (connect(fd, (sockaddr *)&sa, sizeof sa) == 0)
        return 0;
    // 0 means connected at once, 1 means the connect is under way on the nonblocking socket, and
    // -1 is a failure with errno set.
    return (errno == EINPROGRESS || errno == EAGAIN) ? 1 : -1;
}

int plat_bt_sdp_serial_channel(const uint8_t addr[6], int *channel)
{
    if (!addr || !channel)
        return -1;
    *channel = 0;
    bdaddr_t any, target;
    memset(&any, 0, sizeof any);
    to_bdaddr(addr, &target);
    sdp_session_t *s = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
    if (!s)
        return -1;
    uuid_t spp;
    sdp_uuid16_create(&spp, SERIAL_PORT_SVCLASS_ID);
    sdp_list_t *search = sdp_list_append(nullptr, &spp);
    // The full attribute range, so every attribute comes back, the protocol descriptor list
    // included.
    uint32_t range = 0x0000ffff;
    sdp_list_t *attrs = sdp_list_append(nullptr, &range);
    sdp_list_t *found = nullptr;
    int result = -1;
    if (sdp_service_search_attr_req(s, search, SDP_ATTR_REQ_RANGE, attrs, &found) == 0) {
        // Stops at the first record naming an RFCOMM port above 0; without one, the result stays
        // -1 and *channel 0.
        for (sdp_list_t *r = found; r && result != 0; r = r->next) {
            sdp_record_t *rec = (sdp_record_t *)r->data;
            sdp_list_t *protos = nullptr;
            if (sdp_get_access_protos(rec, &protos) == 0) {
                int ch = sdp_get_proto_port(protos, RFCOMM_UUID);
                if (ch > 0) {
                    *channel = ch;
                    result = 0;
                }
                // The access-protocol list is a list of lists, so each inner list is freed before
                // the outer one.
                for (sdp_list_t *p = protos; p; p = p->next)
                    sdp_list_free((sdp_list_t *)p->data, nullptr);
                sdp_list_free(protos, nullptr);
            }
        }
        // Every returned record is freed, including those after the match.
        for (sdp_list_t *r = found; r; r = r->next)
            sdp_record_free((sdp_record_t *)r->data);
        sdp_list_free(found, nullptr);
    }
    sdp_list_free(search, nullptr);
    sdp_list_free(attrs, nullptr);
    sdp_close(s);
    return result;
}

void plat_bt_format_address(const uint8_t a[6], char *out, int size)
{
    if (!out || size <= 0)
        return;
    // Bytes 01 02 03 04 05 06 print as "06:05:04:03:02:01".
    snprintf(out, (size_t)size, "%02X:%02X:%02X:%02X:%02X:%02X", a[5], a[4], a[3], a[2], a[1], a[0]);
}

int plat_bt_eir_name(const uint8_t *eir, int len, char *out, int size)
{
    if (!out || size <= 0)
        return 0;
    out[0] = 0;
    int i = 0;
    // EIR data is a run of fields, each led by a length byte covering the type byte and the data.
    // A zero length or a field running past len ends the search.
    while (eir && i < len) {
        int field = eir[i];
        if (field == 0 || i + 1 + field > len)
            break;
        int type = eir[i + 1];
        if (type == 0x08 || type == 0x09) { // shortened or complete local name
            // The name is the field's data cut to size-1 characters: a field of length 5 and type
            // 0x09 holds a 4-byte name.
            int n = field - 1;
            if (n > size - 1)
                n = size - 1;
            memcpy(out, eir + i + 2, (size_t)n);
            out[n] = 0;
            out[strnlen(out, (size_t)n)] = 0;
            return 1;
        }
        i += 1 + field;
    }
    return 0;
}

int plat_bt_parse_inquiry_event(const uint8_t *pkt, int len, plat_bt_found_t *out, int max, int *complete)
{
    if (complete)
        *complete = 0;
    // pkt[0] is the packet type, pkt[1] the event code and pkt[2] the parameter length. A buffer
    // shorter than the stated length gives -1.
    if (!pkt || len < 3 || pkt[0] != HCI_EVENT_PKT || pkt[2] + 3 > len)
        return -1;
    const int code = pkt[1], plen = pkt[2];
    const uint8_t *p = pkt + 3;
    // Completion returns 0 with *complete set; results return the number written; any other event
    // returns 0.
    if (code == EVT_INQUIRY_COMPLETE) {
        if (complete)
            *complete = 1;
        return 0;
    }
    int count = 0;
    if (code == EVT_INQUIRY_RESULT || code == EVT_INQUIRY_RESULT_WITH_RSSI) {
        if (plen < 1)
            return -1;
        int n = p[0];
        // The stated count must fit the parameters: 3 responses need 1 + 42 bytes.
        if (1 + n * kInquiryEntry > plen)
            return -1;
        // Class of device: after address and two (RSSI form) or three mode bytes.
        const int class_at = code == EVT_INQUIRY_RESULT ? 9 : 8;
        // At most max entries are written, and any further responses in the packet are dropped. A
        // null out writes none.
        for (int i = 0; i < n && count < max && out; i++) {
            const uint8_t *e = p + 1 + i * kInquiryEntry;
            memset(&out[count], 0, sizeof out[count]);
            memcpy(out[count].addr, e, 6);
            out[count].dev_class = class_of(e + class_at);
            count++;
        }
        return count;
    }
    if (code == EVT_EXTENDED_INQUIRY_RESULT) {
        // One response: address, two mode bytes, class, clock offset, RSSI, data.
        if (plen < 1 + 14 || p[0] < 1)
            return -1;
        if (max < 1 || !out)
            return 0;
        const uint8_t *e = p + 1;
        memset(&out[0], 0, sizeof out[0]);
        memcpy(out[0].addr, e, 6);
        out[0].dev_class = class_of(e + 8);
        // Without a name field, name stays empty because the entry was zeroed.
        plat_bt_eir_name(e + 14, plen - 15, out[0].name, sizeof out[0].name);
        return 1;
    }
    return 0; // another event: nothing of ours
}

int plat_bt_inquiry_start(plat_bt_inquiry_t **out, int length)
{
    if (!out)
        return -1;
    *out = nullptr;
    int dev = hci_get_route(nullptr);
    if (dev < 0)
        return -1;
    int dd = hci_open_dev(dev);
    if (dd < 0)
        return -1;
    hci_filter f;
    hci_filter_clear(&f);
    hci_filter_set_ptype(HCI_EVENT_PKT, &f);
    hci_filter_set_event(EVT_INQUIRY_RESULT, &f);
    hci_filter_set_event(EVT_INQUIRY_RESULT_WITH_RSSI, &f);
    hci_filter_set_event(EVT_EXTENDED_INQUIRY_RESULT, &f);
    hci_filter_set_event(EVT_INQUIRY_COMPLETE, &f);
    inquiry_cp cp;
    memset(&cp, 0, sizeof cp);
    memcpy(cp.lap, kGiac, 3);
    // A length outside 1..0x30 falls back to 10, so 0 and 60 both give 10.
    cp.length = (uint8_t)(length > 0 && length <= 0x30 ? length : 10);
    cp.num_rsp = 0;
    // The filter passes only the four inquiry events, so reads deliver only what
    // plat_bt_parse_inquiry_event handles.
    if (setsockopt(dd, SOL_HCI, HCI_FILTER, &f, sizeof f) < 0 ||
        hci_send_cmd(dd, OGF_LINK_CTL, OCF_INQUIRY, INQUIRY_CP_SIZE, &cp) < 0) {
        hci_close_dev(dd);
        return -1;
    }
    plat_bt_inquiry_t *q = (plat_bt_inquiry_t *)calloc(1, sizeof *q);
    if (!q) {
        // The inquiry was already sent, so it is cancelled before the socket closes.
        hci_send_cmd(dd, OGF_LINK_CTL, OCF_INQUIRY_CANCEL, 0, nullptr);
        hci_close_dev(dd);
        return -1;
    }
    q->dd = dd;
    q->running = 1;
    *out = q;
    return 0;
}

int plat_bt_inquiry_next(plat_bt_inquiry_t *q, const plat_event_t *cancel, plat_bt_found_t *out, int max, int *complete)
{
    if (complete)
        *complete = 0;
    if (!q)
        return -1;
    // Reads events until one yields devices or completion; events yielding none are read and
    // skipped.
    for (;;) {
        // The inquiry length bounds the whole wait; the radio reports its end.
        short rev = 0;
        // Each wait allows 60000 ms. A timeout, a cancel (any result but 1) or an error state on
        // the socket ends with -1.
        int r = plat_wait_fd(q->dd, POLLIN, cancel, 60000, &rev);
        if (r != 1 || (rev & (POLLERR | POLLHUP | POLLNVAL)))
            return -1;
        uint8_t buf[HCI_MAX_EVENT_SIZE + 1];
        ssize_t n = read(q->dd, buf, sizeof buf);
        if (n < 0) {
            // Interrupted or empty reads go back to waiting.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return -1;
        }
        int c = 0;
        int k = plat_bt_parse_inquiry_event(buf, (int)n, out, max, &c);
        // Completion is checked before results and returns 0 with *complete set.
        if (c) {
            q->running = 0;
            if (complete)
                *complete = 1;
            return 0;
        }
        if (k > 0)
            return k;
    }
}

int plat_bt_inquiry_remote_name(plat_bt_inquiry_t *q, const uint8_t addr[6], char *out, int size, int timeout_ms)
{
    if (!q || !addr || !out || size <= 0)
        return -1;
    out[0] = 0;
    char name[248 + 1] = {0};
    bdaddr_t b;
    to_bdaddr(addr, &b);
    // Uses the inquiry's HCI socket, so a started handle is needed; the buffer holds up to 248
    // name bytes plus a terminator.
    if (hci_read_remote_name(q->dd, &b, (int)sizeof name - 1, name, timeout_ms) < 0)
        return -1;
    // The name is cut to size-1 bytes and terminated.
    size_t n = strnlen(name, sizeof name - 1);
    if (n > (size_t)size - 1)
        n = (size_t)size - 1;
    memcpy(out, name, n);
    out[n] = 0;
    return 0;
}

void plat_bt_inquiry_close(plat_bt_inquiry_t *q)
{
    if (!q)
        return;
    // Only an inquiry that has not completed is cancelled.
    if (q->running)
        hci_send_cmd(q->dd, OGF_LINK_CTL, OCF_INQUIRY_CANCEL, 0, nullptr);
    hci_close_dev(q->dd);
    free(q);
}

} // extern "C"
