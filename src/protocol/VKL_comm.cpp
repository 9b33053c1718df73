/*
 * Implements the instrument's command layer on top of the comm transport. Connections are opened
 * through comm with VKL_event_proc as event handler and a VKL_conn record as its context. Each
 * command is a one-byte code with optional payload, sent either without waiting or through
 * exchange, which hooks reply buffers, writes, waits and hands the buffers to VKL_Test_Response.
 * The records in g_conns are shared between the GUI calls and the reader thread's events under
 * g_lock, and are freed only from the GUI side once ended. Parameter records end in a checksum
 * over the preceding bytes, default records are built locally, and VKL_energy_calib derives new
 * gain and offset from measured peak positions.
 */
#include "protocol/VKL_comm.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "comm/comm.h"
#include "log/log.h"
#include "comm/usb_ftdi.h"
#include "comm/usb_utils.h"
#include "protocol/VKL_frame.h"
#include "protocol/VKL_internal.h"

namespace {

using namespace vkl_detail;

// The records live until the next VKL_connect or VKL_shut: the GUI thread
// looks them up by id (start of a measurement, identification state) while
// the reader thread may be ending, so a record is only freed once its reader
// delivered its last event, and only by the GUI side.
std::mutex g_lock;
// Every record created by VKL_connect and not yet freed, looked up by connection id.
std::vector<VKL_conn *> g_conns;

const int kHookCapacity = VKL_RX_BUFFER_SIZE; // no filed reply is longer than the receive buffer

// Little-endian writers: wr_u16(p, 0x1234) stores 34 then 12, and wr_f32 stores the float's bit
// pattern low byte first.
void wr_u16(unsigned char *p, unsigned v)
{
    p[0] = (unsigned char)(v & 0xFF);
    p[1] = (unsigned char)((v >> 8) & 0xFF);
}
void wr_f32(unsigned char *p, float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(u >> (8 * i));
}

// Caller holds g_lock.
VKL_conn *find_locked(int id)
{
    // Ids are positive, so 0 or less never matches.
    if (id <= 0)
        return nullptr;
    for (VKL_conn *c : g_conns)
        if (c->id == id)
            return c;
    return nullptr;
}

// Frees only records whose reader has set ended, so a record still receiving events keeps its
// address; VKL_connect calls it with g_lock held.
void free_ended_locked()
{
    std::vector<VKL_conn *> keep;
    for (VKL_conn *c : g_conns) {
        if (ld(&c->ended))
            free(c);
        else
            keep.push_back(c);
    }
    g_conns.swap(keep);
}

// The written count is discarded; callers see only comm_write's result.
int write_bytes(int id, const unsigned char *data, int count)
{
    int written = 0;
    return comm_write(id, data, count, &written, VKL_WRITE_TIMEOUT_MS);
}

// One request: hook the reply buffers, send, wait (once, or until the
// evaluation says done), releasing them after each wait before they are
// read. Returns the evaluation's result or the write error; the reply (when
// it fits `capacity`) lands in `out`.
struct Request {
    // Three reply buffers, one per hooked key: b0 for the request's key, b1 and b2 for
    // VKL_KEY_UNUSED1 and VKL_KEY_UNUSED2. exchange allocates one per request on the heap.
    unsigned char b0[kHookCapacity];
    unsigned char b1[kHookCapacity];
    unsigned char b2[kHookCapacity];
};

// write_failed tells callers that the result came from the write, so they pass it on unchanged;
// out_length is set to 0 when the reply is larger than capacity.
int exchange(int id, int key, const unsigned char *cmd, int cmd_len, int wait_ms, unsigned char *out, int capacity,
             int *out_length, bool *write_failed)
{
    if (write_failed)
        *write_failed = false;
    if (out_length)
        *out_length = 0;
    Request *rq = new Request;
    // Hooking registers the same three buffers each time; it runs before the write and again after
    // each partial reply.
    auto hook = [&] {
        return comm_hook_response(id, key, rq->b0, kHookCapacity, VKL_KEY_UNUSED1, rq->b1, kHookCapacity,
                                  VKL_KEY_UNUSED2, rq->b2, kHookCapacity) == 0;
    };
    // A hook failure is logged as an echo timeout and nothing is written.
    if (!hook()) {
        delete rq;
        log_write("ERROR", "%d:COMMAND ECHO TIMEOUT (id=%d)\n", id, id);
        return -1;
    }
    int r = write_bytes(id, cmd, cmd_len);
    // On a write error the hook is removed before the buffers are deleted, so nothing is filed
    // into freed memory.
    if (r < 0) {
        comm_unhook_response(id);
        delete rq;
        if (write_failed)
            *write_failed = true;
        return r;
    }
    int done = 0;
    int result = -1;
    for (;;) {
        int l0 = 0, l1 = 0, l2 = 0;
        int w = comm_wait_response(id, &l0, &l1, &l2, wait_ms);
        // Unhooked before the buffers are read: a later reply of the same
        // key, filed by the reader thread, must never land in a buffer while
        // it is read here.
        comm_unhook_response(id);
        int cap = capacity;
        // cap goes in as the capacity and comes back as the reply length: a 500-byte reply with
        // capacity 100 returns cap 500 with nothing copied, so out_length becomes 0.
        result = VKL_Test_Response(id, w, rq->b0, l0, rq->b1, l1, rq->b2, l2, out, &cap, &done);
        if (result == 0 && out_length)
            *out_length = cap <= capacity ? cap : 0;
        // done is 1 after a failed wait or a reply on the first two keys.
        if (done)
            break;
        // Only the third key came: the reply itself is still awaited.
        if (!hook()) {
            result = -1;
            break;
        }
    }
    delete rq;
    return result;
}

// Default images ---------------------------------------------------------

void put_text(unsigned char *rec, int off, const char *s, int max)
{
    // Copies at most max characters and no terminator; the record's zero fill pads shorter texts.
    size_t n = strlen(s);
    if ((int)n > max)
        n = (size_t)max;
    memcpy(rec + off, s, n);
}

// Builds a full default record, the ZOL set when zol is true and the 3V03 set otherwise, in a
// zeroed buffer, ending with its checksum so the record verifies.
void fill_defaults(unsigned char *rec, bool zol)
{
    memset(rec, 0, VKL_PARAM_SIZE);
    put_text(rec, VKL_PARAM_FW_VERSION, zol ? "4V3L" : "3V03", 4);
    put_text(rec, VKL_PARAM_SERIAL, zol ? "1710" : "9999", 4);
    wr_u16(rec + VKL_PARAM_RESOLUTION, 70);
    wr_u16(rec + VKL_PARAM_GAIN, 255);
    wr_u16(rec + VKL_PARAM_CHANNELS, zol ? 512 : 256);
    wr_u16(rec + VKL_PARAM_CS137_CHANNEL, zol ? 110 : 55);
    wr_f32(rec + VKL_PARAM_CALIB_C0, 1.023f);
    wr_f32(rec + VKL_PARAM_CALIB_C1, 0.1664f);
    wr_f32(rec + VKL_PARAM_CALIB_C2, -3.374e-06f);
    put_text(rec, VKL_PARAM_DATE, "31-12-99 23:59:59", 17);
    put_text(rec, VKL_PARAM_LABEL, zol ? "CsK ThCo" : "CsK Thxx", 8);
    // The fourth reference pair is filled only in the ZOL set; the 3V03 set leaves it zero.
    const unsigned energies[4] = {662, 1460, 2615, zol ? 1173u : 0u};
    const unsigned zol_ch[4] = {110, 236, 414, 196};
    const unsigned v3_ch[4] = {110, 236, 412, 0};
    for (int i = 0; i < 4; i++) {
        wr_u16(rec + VKL_PARAM_REF_ENERGIES + 2 * i, energies[i]);
        wr_u16(rec + VKL_PARAM_REF_CHANNELS + 2 * i, zol ? zol_ch[i] : v3_ch[i]);
    }
    put_text(rec, VKL_PARAM_TEXT2, "VK740 DFLT", 10);
    // Done last, after every other field is written.
    VKL_param_set_chsum(rec);
}

} // namespace

extern "C" {

uint16_t VKL_param_chsum(const unsigned char *record)
{
    // Computed by VKL_xor_words over the first VKL_PARAM_CHSUM / 2 two-byte words, exactly the
    // bytes before the checksum field, so the stored checksum never feeds into itself.
    return VKL_xor_words(record, VKL_PARAM_CHSUM / 2);
}

void VKL_param_set_chsum(unsigned char *record)
{
    // Stored low byte first at VKL_PARAM_CHSUM; the record needs at least VKL_PARAM_CHSUM + 2
    // bytes.
    wr_u16(record + VKL_PARAM_CHSUM, VKL_param_chsum(record));
}

int VKL_init(void)
{
    return comm_init() == 0 ? 0 : -1;
}

// Every record is freed whatever its ended flag, after comm_shut has run.
int VKL_shut(void)
{
    // The library is shared: its hot-plug notification ends with it.
    comm_usb_deregister();
    comm_shut();
    std::lock_guard<std::mutex> lk(g_lock);
    for (VKL_conn *c : g_conns)
        free(c);
    g_conns.clear();
    return 0;
}

int VKL_connect(const char *port, int *id, int flow, VKL_conn_cb connected, VKL_conn_cb conn_error,
                VKL_conn_cb disconnected, VKL_spectrum_cb spectrum, void *user)
{
    if (!port || !*port || !id)
        return -1;
    // calloc leaves every other field zero, including identified and ended.
    VKL_conn *c = (VKL_conn *)calloc(1, sizeof(VKL_conn));
    if (!c)
        return -1;
    c->user = user;
    c->on_connected = connected;
    c->on_conn_error = conn_error;
    c->on_disconnected = disconnected;
    c->on_spectrum = spectrum;
    log_write("VKL", "Opening device %s\n", port);
    // Held from the cleanup of ended records through the insertion of the new one, so a lookup
    // never sees the id before its record is listed.
    std::lock_guard<std::mutex> lk(g_lock);
    free_ended_locked();
    int new_id = 0;
    if (comm_connect_serial(&new_id, port, VKL_BAUD, VKL_DATA_BITS, VKL_STOP_BITS, VKL_PARITY, flow, VKL_event_proc,
                            VKL_READ_BUFFER_SIZE, VKL_READER_WAIT_MS, c) != 0) {
        // On failure the record was never listed, so it is freed here directly.
        free(c);
        return -1;
    }
    c->id = new_id;
    g_conns.push_back(c);
    *id = new_id;
    log_write("VKL", "Opening device %s in progress...\n", port);
    return 0;
}

int VKL_disconnect(int id)
{
    return comm_disconnect(id);
}

int VKL_get_conn_state_id(int id)
{
    return comm_get_state(id);
}

VKL_conn *VKL_get_conn_data(int id)
{
    std::lock_guard<std::mutex> lk(g_lock);
    return find_locked(id);
}

// Both must hold: the transport is connected and the record's identified flag is set; a connected
// line that never answered reports 0.
int VKL_is_connected(int id)
{
    if (comm_get_state(id) != COMM_STATE_CONNECTED)
        return 0;
    std::lock_guard<std::mutex> lk(g_lock);
    VKL_conn *c = find_locked(id);
    return c ? ld(&c->identified) : 0;
}

int VKL_is_disconnected(int id)
{
    // Only state 0 counts as disconnected; every other state reports 0.
    return comm_get_state(id) == 0 ? 1 : 0;
}

int VKL_list_devices(char (*out)[128], int capacity, int *count)
{
    // The instrument's USB-serial adapter: the chip maker's ids, a "VKL"
    // description and a serial number starting with "1".
    if (count)
        *count = 0;
    if (!out || !count || capacity <= 0)
        return -1;
    return comm_list_devices_ftdi(nullptr, out, capacity, count, VKL_USB_DESCRIPTION, VKL_USB_SERIAL, VKL_USB_VID,
                                  VKL_USB_PID);
}

// Only out[0] depends on type; the payload follows it, so out needs length + 1 bytes, and
// Set_Gain's two-byte payload gives 3.
int VKL_make_command(unsigned char *out, int type, const unsigned char *payload, int length)
{
    if (!out || length < 0 || (length > 0 && !payload))
        return VKL_RES_BAD_ARGS;
    switch (type) {
    case VKL_KEY_TEST_COM: out[0] = VKL_CMD_TEST_COM; break;
    case VKL_KEY_START: out[0] = VKL_CMD_START; break;
    case VKL_KEY_SET_GAIN: out[0] = VKL_CMD_SET_GAIN; break;
    case VKL_KEY_MENU: out[0] = VKL_CMD_MENU; break;
    case VKL_KEY_START_STATUS: out[0] = VKL_CMD_GET_START_STATUS; break;
    case VKL_KEY_STOP: out[0] = VKL_CMD_STOP; break;
    case VKL_KEY_GET_PARAM: out[0] = VKL_CMD_GET_PARAM; break;
    case VKL_KEY_SET_PARAM: out[0] = VKL_CMD_SET_PARAM; break;
    case VKL_KEY_SET_PARAM_DATA: out[0] = VKL_CMD_SET_PARAM_DATA; break;
    default: break;
    }
    if (length > 0)
        memcpy(out + 1, payload, (size_t)length);
    return length + 1;
}

// The first non-empty buffer in key order is taken: a reply on the request's key or on the first
// unused key ends the request, one on the second unused key sets done to 0 so exchange waits
// again. With all three empty, 0 is returned, no bytes are copied and done keeps its value.
int VKL_Test_Response(int id, int wait_result, const unsigned char *buf0, int len0, const unsigned char *buf1, int len1,
                      const unsigned char *buf2, int len2, unsigned char *out, int *out_length, int *done)
{
    // Any failed wait ends the request with -1.
    if (wait_result != 0) {
        if (done)
            *done = 1;
        log_write("ERROR", "%d:COMMAND ECHO TIMEOUT (id=%d)\n", id, id);
        return -1;
    }
    log_write("VKL", "%d:Command Response OK (id=%d)\n", id, id);
    log_write("VKL", "%d:TestResp: %d %d %d (id=%d)\n", len0, len1, len2, id, id);
    const unsigned char *buf = nullptr;
    int len = 0;
    if (len0) {
        buf = buf0;
        len = len0;
        if (done)
            *done = 1;
        log_write("VKL", "%d:OK (id=%d)\n", id, id);
    } else if (len1) {
        buf = buf1;
        len = len1;
        if (done)
            *done = 1;
    } else if (len2) {
        buf = buf2;
        len = len2;
        if (done)
            *done = 0;
    }
    if (len > 0 && buf && out && out_length && len <= *out_length) {
        memcpy(out, buf, (size_t)len);
        *out_length = len;
    } else if (out_length && len > 0) {
        *out_length = len; // did not fit: the caller sees a length above its capacity
    }
    return 0;
}

int VKL_Test_COM(int id, unsigned char *reply, int capacity, int wait)
{
    unsigned char cmd[1];
    int n = VKL_make_command(cmd, VKL_KEY_TEST_COM, nullptr, 0);
    log_write("VKL", "%d:Writing Test COM (id=%d)\n", id, id);
    log_write("VKL", "%d:Command=%d, len=%d (id=%d)\n", id, cmd[0], n, id);
    // Without wait only the byte is written and the write's result returned; the connected event
    // uses this form.
    if (!wait)
        return write_bytes(id, cmd, n);
    unsigned char buf[16] = {0};
    int len = 0;
    bool wf = false;
    int r = exchange(id, VKL_KEY_TEST_COM, cmd, n, VKL_WAIT_TEST_COM_MS, buf, (int)sizeof buf, &len, &wf);
    // A reply longer than 16 bytes comes back with len 0, so nothing is copied below.
    if (wf || r != 0)
        return r;
    log_write("VKL", "%d:COM Echo %02hX %c\n len %d (id=%d)\n", id, (unsigned short)buf[0], buf[0], len, id);
    // reply receives the bytes only if they fit capacity; 0 is returned either way.
    if (reply && len > 0 && len <= capacity)
        memcpy(reply, buf, (size_t)len);
    return 0;
}

int VKL_Menu(int id, int wait)
{
    unsigned char cmd[1];
    int n = VKL_make_command(cmd, VKL_KEY_MENU, nullptr, 0);
    log_write("VKL", "%d:Writing Menu (id=%d)\n", id, id);
    if (!wait)
        return write_bytes(id, cmd, n);
    char buf[101] = {0};
    int len = 0;
    bool wf = false;
    // Capacity 100 keeps buf[100] free for the terminator added below.
    int r = exchange(id, VKL_KEY_MENU, cmd, n, VKL_WAIT_MENU_MS, (unsigned char *)buf, 100, &len, &wf);
    if (wf)
        return r;
    if (r != 0)
        return -1;
    buf[len >= 0 && len <= 100 ? len : 0] = 0;
    // Only this exact six-byte echo counts as success.
    if (len == 6 && memcmp(buf, "ZZZZT1", 6) == 0) {
        log_write("VKL", "%d:Menu Echo %s, len=%d (id=%d)\n", id, buf, len, id);
        return 0;
    }
    log_write("VKL", "%d:ERROR Echo %s, len=%d (id=%d)\n", id, buf, len, id);
    return -1;
}

int VKL_Set_Gain(int id, int gain, int wait)
{
    // The gain goes low byte first: 300 gives payload bytes 44 and 1.
    unsigned char pl[2] = {(unsigned char)(gain & 0xFF), (unsigned char)((gain >> 8) & 0xFF)};
    unsigned char cmd[3];
    int n = VKL_make_command(cmd, VKL_KEY_SET_GAIN, pl, 2);
    log_write("VKL", "%d:Writing Gain (id=%d)\n", id, id);
    log_write("VKL", "%d:frame_out=cmd_newGain %d %d %d\n", id, cmd[0], cmd[1], cmd[2]);
    int r;
    if (!wait) {
        r = write_bytes(id, cmd, n);
    } else {
        // The instrument does not acknowledge a gain: the wait ends with its time-out.
        if (comm_hook_response(id, VKL_KEY_SET_GAIN, nullptr, 0, VKL_KEY_UNUSED1, nullptr, 0, VKL_KEY_UNUSED2, nullptr,
                               0) != 0)
            return -1;
        r = write_bytes(id, cmd, n);
        if (r >= 0) {
            int l0, l1, l2;
            // The wait's result is returned as is, so the expected time-out becomes the return
            // value.
            r = comm_wait_response(id, &l0, &l1, &l2, VKL_WAIT_SET_GAIN_MS);
            if (r != 0)
                log_write("ERROR", "%d:COMMAND ECHO TIMEOUT (id=%d)\n", id, id);
        }
        comm_unhook_response(id);
    }
    log_write("VKL", "%d:New Gain=%4d END\n", id, gain);
    return r;
}

int VKL_Get_Param(int id, unsigned char *record, int wait)
{
    unsigned char cmd[1];
    int n = VKL_make_command(cmd, VKL_KEY_GET_PARAM, nullptr, 0);
    log_write("VKL", "%d:O Parameters (id=%d)\n", id, id);
    log_write("VKL", "%d:cmd=%02hX (id=%d)\n", id, (unsigned short)cmd[0], id);
    // 400 bytes; a longer reply is reported with length 0 and then fails the size check.
    unsigned char buf[400];
    int len = 0;
    bool wf = false;
    int r = exchange(id, VKL_KEY_GET_PARAM, cmd, n, VKL_WAIT_PARAM_MS, buf, (int)sizeof buf, &len, &wf);
    log_write("VKL", "%d:ret from comm_write=%d (id=%d)\n", id, wf ? r : 0, id);
    if (wf)
        return r;
    log_write("VKL", "%d:ret from Test_Response=%d, cmd resp %d (id=%d)\n", id, r, len, id);
    if (r != 0)
        return -1;
    // Anything but a full record is rejected, so a short or oversized reply never reaches record.
    if (len != VKL_PARAM_SIZE)
        return -1;
    // Without wait the record is still requested and checked, but not copied out.
    if (wait && record)
        memcpy(record, buf, VKL_PARAM_SIZE);
    return 0;
}

int VKL_Set_Param_CMD(int id, const unsigned char *record, int wait)
{
    (void)record;
    unsigned char cmd[1];
    int n = VKL_make_command(cmd, VKL_KEY_SET_PARAM, nullptr, 0);
    log_write("VKL", "%d:Writing New Param CMD (id=%d)\n", id, id);
    log_write("VKL", "%d:cmd=%02hX len=%d (id=%d)\n", id, (unsigned short)cmd[0], VKL_PARAM_SIZE + 1, id);
    char buf[401] = {0};
    int len = 0;
    bool wf = false;
    int r = exchange(id, VKL_KEY_SET_PARAM, cmd, n, VKL_WAIT_PARAM_MS, (unsigned char *)buf, 400, &len, &wf);
    if (wf)
        return r;
    if (r != 0)
        return -1;
    if (wait) {
        // Terminated at len so the echo can be logged as text; a length outside 0 to 400 logs as
        // empty.
        buf[len >= 0 && len <= 400 ? len : 0] = 0;
        log_write("VKL", "%d:Echo from VK-740 len=%d, data=%s\n", id, len, buf);
    }
    return 0;
}

int VKL_Set_Param_Data(int id, const unsigned char *record, int wait)
{
    if (!record)
        return VKL_RES_BAD_ARGS;
    unsigned char cmd[1 + VKL_PARAM_SIZE];
    VKL_make_command(cmd, VKL_KEY_SET_PARAM_DATA, record, VKL_PARAM_SIZE);
    log_write("VKL", "%d:Writing New Param Data (id=%d)\n", id, id);
    log_write("VKL", "%d:cmd=%02hX len=%d (id=%d)\n", id, (unsigned short)cmd[0], VKL_PARAM_SIZE + 1, id);
    char buf[401] = {0};
    int len = 0;
    bool wf = false;
    // The command byte 32 only names the request; the record goes alone.
    int r = exchange(id, VKL_KEY_SET_PARAM_DATA, cmd + 1, VKL_PARAM_SIZE, VKL_WAIT_PARAM_MS, (unsigned char *)buf, 400,
                     &len, &wf);
    if (wf)
        return r;
    if (r != 0)
        return -1;
    if (!wait)
        return 0;
    buf[len >= 0 && len <= 400 ? len : 0] = 0;
    log_write("VKL", "%d:Echo from VK-740 len=%d, data=%s\n", id, len, buf);
    // The status is the twelfth byte, so a shorter echo cannot be judged.
    if (len < 12) {
        // An acknowledgement without its status bytes says nothing about the write.
        log_write("VKL", "%d:Actual Parameters to VK-740 no status\n", id);
        return -1;
    }
    // '1' gives -1, '2' gives -2, '0' success; any other status byte is also taken as success.
    switch (buf[11]) {
    case '1': log_write("VKL", "%d:Actual Parameters to VK-740 CHSUM ERROR\n", id); return -1;
    case '2': log_write("VKL", "%d:Actual Parameters to VK-740 SHORT DATA\n", id); return -2;
    case '0': {
        log_write("VKL", "%d:Actual Parameters to VK-740 sent OK\n", id);
        // The instrument never acknowledges a gain, so waiting for one would
        // only turn a good write into a time-out: the gain is sent and the
        // write's own result stands.
        int g = rd_i16(record + VKL_PARAM_GAIN);
        int gr = VKL_Set_Gain(id, g, 0);
        // Only a failed write of the gain changes the result.
        return gr < 0 ? gr : 0;
    }
    default: return 0;
    }
}

int VKL_Set_Param(int id, const unsigned char *record, int wait)
{
    (void)wait;
    if (!record)
        return VKL_RES_BAD_ARGS;
    // The announcement always waits for its echo; this function's wait argument is ignored.
    int r = VKL_Set_Param_CMD(id, record, 1);
    log_write("VKL", "%d:Return from VKL_Set_Param_CMD=%d (id=%d)\n", id, r, id);
    if (r < 0) {
        log_write("VKL", "%d:Command Set Parameters FAILED (id=%d)\n", id, id);
        return r;
    }
    r = VKL_Set_Param_Data(id, record, 1);
    log_write("VKL", "%d:Return from VKL_Set_Param_Data=%d (id=%d)\n", id, r, id);
    // The data step's result is returned unchanged; only the log text depends on its value.
    if (r >= 0)
        log_write("VKL", "%d:Save Parameters OK - END (id=%d)\n", id, id);
    else if (r == -1)
        log_write("VKL", "%d:Save Parameters CHSUM ERROR (id=%d)\n", id, id);
    else if (r == -2)
        log_write("VKL", "%d:Save Parameters SHORT DATA (id=%d)\n", id, id);
    else
        log_write("VKL", "%d:Save Parameters ERROR=%d (id=%d)\n", id, r, id);
    return r;
}

int VKL_Start_Meas(int id, int preset, int wait)
{
    {
        // Reset under g_lock before the command is written, so both are in place before any reply
        // can arrive.
        std::lock_guard<std::mutex> lk(g_lock);
        VKL_conn *c = find_locked(id);
        if (!c)
            return VKL_RES_NO_CONN;
        st(&c->counter, 0);
        st(&c->preset, preset);
    }
    unsigned char cmd[1];
    int n = VKL_make_command(cmd, VKL_KEY_START, nullptr, 0);
    log_write("VKL", "%d:Writing Start (id=%d)\n", id, id);
    log_write("VKL", "%d:Command=%d, len=%d (id=%d)\n", id, cmd[0], n, id);
    if (!wait)
        return write_bytes(id, cmd, n);
    char buf[101] = {0};
    int len = 0;
    bool wf = false;
    int r = exchange(id, VKL_KEY_START, cmd, n, VKL_WAIT_START_MS, (unsigned char *)buf, 100, &len, &wf);
    // Any negative result, from the write or the exchange, is returned directly.
    if (r < 0)
        return r;
    buf[len >= 0 && len <= 100 ? len : 0] = 0;
    if (len == 6 && memcmp(buf, "ZZZZJM", 6) == 0) {
        log_write("VKL", "%d:Start Echo %s, len=%d OK (id=%d)\n", id, buf, len, id);
        return 0;
    }
    log_write("VKL", "%d:Start Echo %s, len=%d ERROR (id=%d)\n", id, buf, len, id);
    return -1;
}

int VKL_Stop_Meas(int id, int wait)
{
    unsigned char cmd[1];
    int n = VKL_make_command(cmd, VKL_KEY_STOP, nullptr, 0);
    log_write("VKL", "%d:Writing Stop (id=%d)\n", id, id);
    log_write("VKL", "%d:Command=%d, len=%d (id=%d)\n", id, cmd[0], n, id);
    // Without wait the Stop byte is followed by a Menu byte, also sent without waiting.
    if (!wait) {
        int r = write_bytes(id, cmd, n);
        if (r < 0)
            return r;
        log_write("VKL", "%d:Stop End0 (id=%d)\n", id, id);
        return VKL_Menu(id, 0);
    }
    char buf[101] = {0};
    int len = 0;
    bool wf = false;
    int r = exchange(id, VKL_KEY_STOP, cmd, n, VKL_WAIT_STOP_MS, (unsigned char *)buf, 100, &len, &wf);
    if (wf)
        return r;
    if (r == 0) {
        buf[len >= 0 && len <= 100 ? len : 0] = 0;
        log_write("VKL", "%d:Echo %s, len=%d (id=%d)\n", id, buf, len, id);
        log_write("VKL", "%d:Stop End1 (id=%d)\n", id, id);
    }
    // With wait the Menu request follows even when the Stop echo failed, and its result is
    // returned.
    return VKL_Menu(id, 1);
}

int VKL_Get_Start_STATUS(int id, unsigned char *reply, int *length, int wait)
{
    unsigned char cmd[1];
    int n = VKL_make_command(cmd, VKL_KEY_START_STATUS, nullptr, 0);
    log_write("VKL", "%d:Writing Get startSTATUS (id=%d)\n", id, id);
    if (!wait)
        return write_bytes(id, cmd, n);
    char buf[101] = {0};
    int len = 0;
    bool wf = false;
    int r = exchange(id, VKL_KEY_START_STATUS, cmd, n, VKL_WAIT_START_STATUS_MS, (unsigned char *)buf, 100, &len, &wf);
    if (wf)
        return r;
    // Byte 6 is logged as the status, so at least seven bytes are needed; len is at most 100 here
    // because a longer reply comes back as 0.
    if (r != 0 || len < 7) {
        log_write("VKL", "%d:startSTATUS read ERROR (id=%d)\n", id, id);
        return -1;
    }
    buf[len] = 0;
    log_write("VKL", "%d:startSTATUS=0x%02X %d, bufin=%s, len=%d (id=%d)\n", id, (unsigned char)buf[6],
              (unsigned char)buf[6], buf, len, id);
    if (reply && length) {
        // The reply must fit *length; on success *length is replaced with the reply's length.
        if (len > *length)
            return -1;
        memcpy(reply, buf, (size_t)len);
        *length = len;
    }
    return 0;
}

int VKL_Get_Defaults_ZOL(int id, unsigned char *record)
{
    if (!record)
        return VKL_RES_BAD_ARGS;
    fill_defaults(record, true);
    log_write("VKL", "%d:defaultZOL.chsum=0x%04X \n", id, rd_u16(record + VKL_PARAM_CHSUM));
    return 0;
}

int VKL_Get_Defaults_3V03(int id, unsigned char *record)
{
    if (!record)
        return VKL_RES_BAD_ARGS;
    fill_defaults(record, false);
    log_write("VKL", "%d:default3V03.chsum=0x%04X \n", id, rd_u16(record + VKL_PARAM_CHSUM));
    return 0;
}

// channels is unused. The new gain scales the current one by nominal over found: gain 156, nominal
// 662, found 800 gives (156 + 244) × 662 / 800 − 244 = 87, so the gain becomes 87 with result 0.
// Below 1 it clamps to VKL_GAIN_MIN with -1, above 510 to VKL_GAIN_MAX with -2.
int VKL_energy_calib(int id, float nominal, float nominal2, float found, float found2, int channels, int *offset,
                     int *gain)
{
    (void)channels;
    // A peak position that is not a positive number gives no gain at all.
    if (!offset || !gain || !(found > 0.0f) || !isfinite(found) || !isfinite(nominal) || !isfinite(nominal2) ||
        !isfinite(found2))
        return VKL_RES_BAD_ARGS;
    int g = *gain;
    int o = *offset;
    float e = (float)(((double)g + 244.0) * (double)nominal / (double)found - 244.0);
    int result;
    int new_gain;
    float new_true;
    if (e < 1.0f) {
        new_gain = VKL_GAIN_MIN;
        result = -1;
        new_true = 0.49f;
    } else if (e > 510.0f) {
        new_gain = VKL_GAIN_MAX;
        result = -2;
        new_true = 1.508f;
    } else {
        new_gain = (int)(e + 0.5f);
        result = 0;
        new_true = (e - 256.0f) / 500.0f + 1.0f;
    }
    // old_true and new_true are only logged.
    float old_true = ((float)g - 256.0f) / 500.0f + 1.0f;
    // The second peak counts only when nominal2 and found2 are both non-zero; then the offset
    // moves by (nominal2 − found2 × nominal / found) × 17.79, with +0.5 before truncation toward
    // zero. Otherwise the offset is kept.
    float m = nominal2 != 0.0f ? found2 : 0.0f;
    float shifted = m != 0.0f ? (nominal2 - m * nominal / found) * 17.79f + (float)o + 0.5f : (float)o + 0.5f;
    // An offset beyond int cannot be a setting: nothing is changed.
    if (!(shifted > -2.0e9f && shifted < 2.0e9f))
        return VKL_RES_BAD_ARGS;
    int new_offset = (int)shifted;
    *gain = new_gain;
    log_write("VKL", "%d:true_gain: OLD=%6.3f, NEW=%6.3f\n", id, old_true, new_true);
    log_write("VKL", "%d:f1=%7.2f f2=%7.2f ppE2=%6.3f\n", id, m / (old_true / new_true), m * nominal / found, nominal2);
    log_write("VKL", "%d:OLD: gain=%3.0f, offset=%3.0f\n", id, (double)g, (double)o);
    log_write("VKL", "%d:NEW: gain=%3d, offset=%3d\n", id, new_gain, new_offset);
    *offset = new_offset;
    return result;
}

int VKL_event_proc(int id, int event, unsigned char *bytes, int count, void *record)
{
    VKL_conn *c = (VKL_conn *)record;
    // Only the low 16 bits select the event; higher bits are ignored.
    switch (event & 0xFFFF) {
    case COMM_EVENT_CONNECTED:
        log_write("VKL", "%d:Spectrometer connected(id=%d)\n", id, id);
        // Only a Test COM byte is written, without waiting; on_connected is not called here.
        VKL_Test_COM(id, nullptr, 0, 0);
        return 0;
    case COMM_EVENT_CONN_ERROR:
        log_write("VKL", "%d:Spectrometer connection error(id=%d)!\n", id, id);
        if (c && c->on_conn_error)
            c->on_conn_error(id, c->user);
        // ended is set after the user callback returns, so VKL_connect's cleanup cannot free the
        // record while the callback still uses it.
        if (c)
            st(&c->ended, 1);
        return 0;
    case COMM_EVENT_DISCONNECTED:
        log_write("VKL", "%d:Spectrometer disconnected(id=%d)\n", id, id);
        if (c && c->on_disconnected)
            c->on_disconnected(id, c->user);
        if (c)
            st(&c->ended, 1);
        return 0;
    case COMM_EVENT_IDLE:
        // Without an answer to the Test COM sent on opening, the line has no instrument.
        return c && ld(&c->identified) ? 0 : -1;
    case COMM_EVENT_DATA: {
        if (!c || !bytes || count <= 0)
            return 0;
        log_write("VKL", "%d:Recv data:", id);
        // Logs in chunks of 256 bytes so hex, three characters per byte plus terminator, never
        // overflows: 600 bytes log as 256, 256 and 88.
        char hex[3 * 256 + 1];
        for (int i = 0; i < count; i += 256) {
            int m = count - i < 256 ? count - i : 256;
            for (int k = 0; k < m; k++) {
                static const char digits[] = "0123456789abcdef";
                hex[3 * k] = digits[bytes[i + k] >> 4];
                hex[3 * k + 1] = digits[bytes[i + k] & 15];
                hex[3 * k + 2] = ' ';
            }
            hex[3 * m] = 0;
            log_append("VKL", "%s", hex);
        }
        log_append("VKL", "\n");
        // The bytes go to VKL_receive after logging; the event always returns 0.
        VKL_receive(c, id, bytes, count);
        return 0;
    }
    default: return 0;
    }
}

} // extern "C"
