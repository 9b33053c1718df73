/*
 * Connects the instrument protocol to the generic comm layer. MXX_connect allocates a
 * per-connection object that the reader thread receives with every event through MXX_event_proc;
 * that function registers it, probes until the test callback accepts a frame, feeds incoming bytes
 * to the parser and frees the object when the connection ends. Each parsed frame goes to on_frame,
 * which collects broadcast answers into a shared list, calls the async handlers and files the
 * frame with the comm layer. MXX_send_cmd builds a frame, hooks reply, error and busy buffers,
 * writes it and repeats on busy answers up to the connection's number of tries. A slot registry
 * and two mutexes guard what the reader thread shares with callers: connection objects, handler
 * tables, the broadcast list and the Bluetooth PIN.
 */
#include "protocol/mxx_comm.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#include "comm/bt.h"
#include "comm/comm.h"
#include "log/log.h"
#include "comm/usb_ftdi.h"
#include "comm/usb_univ.h"
#include "comm/usb_utils.h"

namespace {

// The protocol objects are freed by the reader thread when the connection
// ends, while the GUI thread may still ask for a connection's number of tries
// or register handlers. Every access from outside the reader thread goes
// through this registry under its lock, so nobody reads a freed object.
std::mutex g_reg_lock;
// Slots are indexed by id modulo 256, so ids 1 and 257 share a slot; the id stored in the object
// tells them apart.
MXX_conn *g_reg[256];

// This mutex guards the broadcast list and also the Bluetooth PIN.
std::mutex g_list_lock;
MXX_broadcast_list_t g_message_list;

MXX_wait_cb g_wait_cb = nullptr;
// The PIN is four digits plus a terminator; only MXX_set_bt_pin replaces it.
char g_bt_pin[5] = "1234";

// Each waiting send reserves one reply buffer the size of a whole frame, plus two 1024-byte
// buffers for error and busy answers.
const int kReplyCapacity = MXX_FRAME_BUFFER_SIZE;
const int kErrorCapacity = 1024;

void reg_add(int id, MXX_conn *c)
{
    std::lock_guard<std::mutex> lk(g_reg_lock);
    c->id = id;
    // A later connection whose id maps to the same slot replaces the earlier one in it.
    g_reg[(unsigned)id % 256] = c;
}

void reg_remove(int id, MXX_conn *c)
{
    std::lock_guard<std::mutex> lk(g_reg_lock);
    MXX_conn *&slot = g_reg[(unsigned)id % 256];
    // The slot is cleared only while it still holds this object, so freeing an old connection
    // never unregisters a newer one that took the slot.
    if (slot == c)
        slot = nullptr;
}

// Caller holds g_reg_lock.
MXX_conn *reg_find(int id)
{
    // Ids of 0 and below are never looked up. The id check rejects a different connection that
    // shares the slot.
    if (id <= 0)
        return nullptr;
    MXX_conn *c = g_reg[(unsigned)id % 256];
    return (c && c->id == id) ? c : nullptr;
}

void broadcast_add(const MXX_frame *f)
{
    int n = MXX_frame_payload_length(f);
    // An answer too short to hold a whole entry is dropped.
    if (n < (int)sizeof(MXX_broadcast_entry))
        return;
    MXX_broadcast_entry e;
    memcpy(&e, MXX_frame_payload(f), sizeof e);
    std::lock_guard<std::mutex> lk(g_list_lock);
    // Instruments are told apart by their key, so a second answer from one already listed changes
    // nothing.
    for (int i = 0; i < g_message_list.count; i++)
        if (memcmp(g_message_list.entries[i].key, e.key, sizeof e.key) == 0)
            return;
    if (g_message_list.count >= 20)
        return; // a full list keeps the instruments it has
    g_message_list.entries[g_message_list.count++] = e;
}

// Passed through the parser as its user pointer; id 0 marks a datagram parsed with a throwaway
// object.
struct dispatch_ctx {
    int id;
    MXX_conn *conn;
};

void on_frame(const MXX_frame *cf, int frame_length, void *user)
{
    dispatch_ctx *ctx = (dispatch_ctx *)user;
    MXX_conn *c = ctx->conn;
    MXX_frame *f = const_cast<MXX_frame *>(cf);
    // Broadcast answers go into the shared list and are handled no further, on connections as well
    // as for datagrams.
    if (f->command == MXX_CMD_BROADCAST_ANSWER) {
        broadcast_add(f);
        return;
    }
    if (ctx->id <= 0)
        return; // a datagram: only broadcast answers count
    // Until the connection is identified, each frame is offered to the test callback with the
    // current probe counter. A failed test may still change type.
    if (!c->identified && c->test) {
        int type = c->type;
        if (c->test(ctx->id, f, &type, c->probe_counter)) {
            c->type = type;
            c->identified = 1;
            if (c->on_connected)
                c->on_connected(ctx->id, c, type, c->owner);
            // The idle path also calls comm_signal_connected, when probing gives up.
            comm_signal_connected(ctx->id);
        } else {
            c->type = type;
        }
    }
    MXX_async_handler handler = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_reg_lock);
        int regular = c->handler_count;
        // The last handler slot doubles as the catch-all slot. It counts as catch-all only while
        // fewer than MXX_MAX_HANDLERS regular entries exist and it holds MXX_CATCH_ALL with a
        // handler.
        bool catch_all = regular == MXX_MAX_HANDLERS ? false
                                                     : c->handlers[MXX_MAX_HANDLERS - 1].command == MXX_CATCH_ALL &&
                                                           c->handlers[MXX_MAX_HANDLERS - 1].handler;
        // The first regular entry for the command wins; the catch-all is used only when none
        // matches.
        for (int i = 0; i < regular; i++) {
            if (c->handlers[i].command == f->command && c->handlers[i].handler) {
                handler = c->handlers[i].handler;
                break;
            }
        }
        if (!handler && catch_all)
            handler = c->handlers[MXX_MAX_HANDLERS - 1].handler;
    }
    // The handler runs after the lock is released, so it may call functions that take g_reg_lock,
    // such as MXX_hook_async_event.
    if (handler)
        handler(ctx->id, c, f, c->owner);
    // Every frame that is not a broadcast answer is also filed with the comm layer, whether or not
    // a handler took it, so a send hooked on that command can receive it.
    comm_fill_rsp_buff(ctx->id, f->command, (unsigned char *)f, frame_length);
}

void free_conn(int id, MXX_conn *c)
{
    // The object is unregistered under the lock before it is freed, so later lookups find nothing
    // instead of freed memory.
    reg_remove(id, c);
    free(c);
}

} // namespace

extern "C" {

int MXX_init(MXX_wait_cb wait_cb, MXX_list_changed_cb list_changed, void *owner)
{
    // When comm_init fails, the wait callback is left unchanged.
    if (comm_init() != 0)
        return -1;
    g_wait_cb = wait_cb;
    // Without a callback there is nothing to notify: no thread is started,
    // and a registration made by someone else keeps its callback.
    if (!list_changed)
        return 0;
    return comm_usb_register(list_changed, owner);
}

int MXX_shut(void)
{
    comm_usb_deregister();
    comm_shut();
    // After shutdown, MXX_idle_wait returns 0 without calling anything.
    g_wait_cb = nullptr;
    return 0;
}

int MXX_idle_wait(void *p, int value, int a, int b)
{
    if (!g_wait_cb)
        return 0;
    // Only the low 16 bits of value are passed on.
    return g_wait_cb(p, value & 0xFFFF, a, b);
}

int MXX_connect(const char *conn_string, int *id, MXX_connected_cb on_connected, MXX_conn_error_cb on_conn_error,
                MXX_disconnected_cb on_disconnected, MXX_probe_fn probe, MXX_test_fn test, void *owner)
{
    // Empty connection strings are refused as well as null ones.
    if (!conn_string || !*conn_string || !id)
        return -1;
    MXX_conn *c = (MXX_conn *)calloc(1, sizeof(MXX_conn));
    if (!c)
        return -1;
    // A connection starts with one try per command.
    c->num_tries = 1;
    c->owner = owner;
    c->on_connected = on_connected;
    c->on_conn_error = on_conn_error;
    c->on_disconnected = on_disconnected;
    c->probe = probe;
    c->test = test;
    // The object is registered by the reader thread at its first event, so it
    // can never be registered after that thread has freed it.
    if (comm_connect(id, conn_string, MXX_event_proc, MXX_READ_BUFFER_SIZE, MXX_IDLE_TIMEOUT_MS, c) != 0) {
        free(c);
        return -1;
    }
    return 0;
}

int MXX_disconnect(int id)
{
    return comm_disconnect(id);
}

int MXX_wait_connected(int id, int timeout_ms)
{
    return comm_wait_connected(id, timeout_ms);
}

int MXX_get_conn_state_id(int id)
{
    return comm_get_state(id);
}

int MXX_set_cmd_num_try(int id, int num_tries)
{
    std::lock_guard<std::mutex> lk(g_reg_lock);
    MXX_conn *c = reg_find(id);
    if (c)
        c->num_tries = num_tries;
    // An unknown id is ignored and still returns 0.
    return 0;
}

int MXX_get_cmd_num_try(int id)
{
    std::lock_guard<std::mutex> lk(g_reg_lock);
    MXX_conn *c = reg_find(id);
    // An unknown or finished connection reports one try.
    return c ? c->num_tries : 1;
}

int MXX_hook_async_event(int id, int command, MXX_async_handler handler)
{
    std::lock_guard<std::mutex> lk(g_reg_lock);
    MXX_conn *c = reg_find(id);
    // A connection that is not registered yet quietly returns success.
    if (!c)
        return 0;
    uint16_t cmd = (uint16_t)command;
    MXX_handler_entry &last = c->handlers[MXX_MAX_HANDLERS - 1];
    // The catch-all lives in the last slot and can be set only while that slot holds no regular
    // entry. Setting it again replaces the previous handler.
    if (cmd == MXX_CATCH_ALL) {
        if (c->handler_count >= MXX_MAX_HANDLERS)
            return -1; // the last slot holds a regular entry
        last.command = MXX_CATCH_ALL;
        last.handler = handler;
        return 0;
    }
    // The same command and handler pair is stored once. The same command with another handler adds
    // an entry, but dispatch uses only the first.
    for (int i = 0; i < c->handler_count; i++)
        if (c->handlers[i].command == cmd && c->handlers[i].handler == handler)
            return 0;
    bool catch_all_set = last.command == MXX_CATCH_ALL && last.handler;
    // With a catch-all in place, regular entries may fill all but the last slot; without one, they
    // may fill all MXX_MAX_HANDLERS slots.
    int limit = catch_all_set ? MXX_MAX_HANDLERS - 1 : MXX_MAX_HANDLERS;
    if (c->handler_count >= limit)
        return -1;
    c->handlers[c->handler_count].command = cmd;
    c->handlers[c->handler_count].handler = handler;
    c->handler_count++;
    return 0;
}

int MXX_send_cmd(int id, int command, int parameter, const void *payload, int payload_length, void *reply,
                 int reply_capacity, int *reply_length, int *reply_parameter, int *reply_status, int timeout_ms,
                 int wait)
{
    if (payload_length < 0 || payload_length > MXX_MAX_PAYLOAD || (payload_length > 0 && !payload))
        return MXX_RES_BAD_ARGS;
    int tries = MXX_get_cmd_num_try(id);
    std::vector<unsigned char> frame((size_t)payload_length + MXX_FRAME_OVERHEAD);
    // A zero parameter is replaced by the timeout, so commands without a unit carry their timeout
    // in the header field.
    int frame_length = MXX_build_frame(frame.data(), (int)frame.size(), command, parameter ? parameter : timeout_ms, 0,
                                       payload, payload_length);
    if (frame_length < 0)
        return MXX_RES_BAD_ARGS;

    std::vector<unsigned char> rsp, err, busy;
    // The buffers exist only when waiting; a send that does not wait allocates none.
    if (wait) {
        rsp.resize(kReplyCapacity);
        err.resize(kErrorCapacity);
        busy.resize(kErrorCapacity);
    }
    if (tries <= 0) {
        // Nothing can be sent; that is no success.
        return MXX_RES_BAD_ARGS;
    }
    int result = MXX_RES_TIMEOUT;
    for (int attempt = 1;; attempt++) {
        // Each attempt hooks its own buffers and unhooks them before they are
        // read: a repeated answer filed by the reader thread must never land
        // in a buffer while this thread reads it.
        if (wait)
            comm_hook_response(id, (uint16_t)(command + MXX_REPLY_OFFSET), rsp.data(), kReplyCapacity, MXX_CMD_ERROR,
                               err.data(), kErrorCapacity, MXX_CMD_BUSY, busy.data(), kErrorCapacity);
        int w = comm_write(id, frame.data(), frame_length, nullptr, timeout_ms);
        // Without wait, the result of the first write is returned directly, with no retries and no
        // hooks.
        if (!wait)
            return w;
        if (w < 0) {
            comm_unhook_response(id);
            result = w;
            break;
        }
        int l0 = 0, l1 = 0, l2 = 0;
        comm_wait_response(id, &l0, &l1, &l2, timeout_ms);
        comm_unhook_response(id);
        const unsigned char *hdr = nullptr;
        int len = 0;
        // A reply is preferred over an error answer, and an error answer over a busy one,
        // whichever lengths came back.
        if (l0 > 0) {
            hdr = rsp.data();
            len = l0;
        } else if (l1 > 0) {
            hdr = err.data();
            len = l1;
        } else if (l2 > 0) {
            hdr = busy.data();
            len = l2;
        }
        // No answer, or one shorter than a frame's overhead, counts as a timeout and is not
        // repeated.
        if (!hdr || len < MXX_FRAME_OVERHEAD) {
            result = MXX_RES_TIMEOUT;
            break;
        }
        // Byte 10 of the header is the status and bytes 8-9 hold the parameter. Both outputs are
        // written for error and busy answers too, before the result is known.
        int status = hdr[10];
        if (reply_parameter)
            *reply_parameter = MXX_get_u16(hdr + 8);
        if (reply_status)
            *reply_status = status;
        if (l0 > 0) {
            if (status != 0) {
                result = MXX_RES_INSTRUMENT_ERROR;
                break;
            }
            // A frame longer than the hooked buffer could not have been held whole.
            if (len > kReplyCapacity) {
                result = MXX_RES_REPLY_TOO_LARGE;
                break;
            }
            // The payload size is the frame length minus the overhead. An empty payload succeeds
            // without touching reply.
            int n = len - MXX_FRAME_OVERHEAD;
            if (reply && n > 0) {
                if (n > reply_capacity) {
                    // Dropped: the caller's outputs would be meaningless.
                    result = MXX_RES_REPLY_TOO_LARGE;
                    break;
                }
                memcpy(reply, hdr + MXX_HEADER_SIZE, (size_t)n);
            }
            // reply_length receives the full payload size even when reply is null.
            if (reply_length)
                *reply_length = n;
            result = MXX_RES_OK;
            break;
        }
        // An error answer always fails, whatever its status.
        if (l1 > 0) {
            result = MXX_RES_INSTRUMENT_ERROR;
            break;
        }
        if (status != 0) {
            result = MXX_RES_INSTRUMENT_ERROR;
            break;
        }
        // Only a busy answer with status 0 repeats the send, until attempt reaches tries. With
        // tries 3, the third busy answer returns MXX_RES_BUSY.
        if (attempt >= tries) {
            result = MXX_RES_BUSY;
            break;
        }
    }
    return result;
}

int MXX_event_proc(int id, int event, unsigned char *bytes, int length, void *object)
{
    MXX_conn *c = (MXX_conn *)object;
    if (!c)
        return 0;
    // Only the low byte of event selects the case.
    switch (event & 0xFF) {
    case COMM_EVENT_CONNECTED:
        // Registration happens here on the reader thread, and then the first probe goes out; a
        // failing probe returns -1 to the comm layer.
        reg_add(id, c);
        if (c->probe && c->probe(id, c->probe_counter, nullptr, 0) != 0)
            return -1;
        return 0;
    case COMM_EVENT_CONN_ERROR:
        if (c->on_conn_error)
            c->on_conn_error(id, c, c->owner);
        // Error and disconnect both notify the owner and then unregister and free the object, so c
        // must not be used after either case.
        free_conn(id, c);
        return 0;
    case COMM_EVENT_DISCONNECTED:
        if (c->on_disconnected)
            c->on_disconnected(id, c, c->owner);
        free_conn(id, c);
        return 0;
    case COMM_EVENT_IDLE:
        // Once the connection is identified, an idle tick only resets the parser.
        if (c->identified) {
            MXX_parser_reset(&c->parser);
            return 0;
        }
        // An unidentified connection is probed once per idle tick. When probe_counter exceeds
        // MXX_MAX_PROBE_TICKS, comm_signal_connected is called and -1 is returned.
        if (c->probe_counter > MXX_MAX_PROBE_TICKS) {
            comm_signal_connected(id);
            return -1;
        }
        if (c->probe && c->probe(id, c->probe_counter, nullptr, 0) != 0)
            return -1;
        c->probe_counter++;
        return 0;
    case COMM_EVENT_DATA: {
        dispatch_ctx ctx = {id, c};
        MXX_parse_bytes(&c->parser, bytes, length, on_frame, &ctx);
        return 0;
    }
    default: return 0;
    }
}

int MXX_broadcast_event_proc(unsigned char *bytes, int length, void *)
{
    // Each datagram gets a fresh zeroed object, so its parser starts empty. With id 0, on_frame
    // keeps only broadcast answers.
    MXX_conn *c = (MXX_conn *)calloc(1, sizeof(MXX_conn));
    if (!c)
        return 0;
    dispatch_ctx ctx = {0, c};
    MXX_parse_bytes(&c->parser, bytes, length, on_frame, &ctx);
    free(c);
    return 0;
}

int MXX_net_broadcast_reset_list(void)
{
    std::lock_guard<std::mutex> lk(g_list_lock);
    // Zeroing the list also sets its count back to 0.
    memset(&g_message_list, 0, sizeof g_message_list);
    return 0;
}

int MXX_broadcast_list(MXX_broadcast_list_t *out)
{
    if (!out)
        return -1;
    // The caller receives a copy taken under the lock, so it can read the copy without holding the
    // lock.
    std::lock_guard<std::mutex> lk(g_list_lock);
    *out = g_message_list;
    return 0;
}

int MXX_send_broadcast_net_message(void *ignored, int port)
{
    unsigned char frame[MXX_FRAME_OVERHEAD];
    // A frame with no payload is built and broadcast to port.
    int n = MXX_build_frame(frame, sizeof frame, MXX_CMD_BROADCAST_REQUEST, 3000, 0, nullptr, 0);
    return comm_net_broadcast_send(frame, n, 0, port);
}

int MXX_net_broadcast_register(MXX_broadcast_cb cb, void *user)
{
    // The list is emptied before listening starts, so it holds only answers that arrive after
    // registration.
    MXX_net_broadcast_reset_list();
    return comm_net_broadcast_register(cb, user);
}

int MXX_net_broadcast_deregister(void)
{
    return comm_net_broadcast_deregister();
}

int MXX_list_usb_devices(char (*out)[MXX_CONN_STRING_SIZE], int capacity, int *count)
{
    if (count)
        *count = 0;
    if (!out || !count || capacity <= 0)
        return -1;
    int n = 0;
    // Devices on the universal driver fill out first; FTDI devices are appended into the slots
    // left over.
    int ret = comm_list_devices_usb(nullptr, out, capacity, &n, "", "", MXX_USB_VID, MXX_USB_VID, MXX_USB_PID_UNIV,
                                    MXX_USB_PID_UNIV_LAST);
    printf("ret:%d\n", ret); // deliberate: the program's console trace of the USB listing
    if (ret != 0 || n < 0)
        n = 0; // the FTDI instruments are still listed
    // A reported count above capacity is cut to capacity, which leaves no room for FTDI devices.
    if (n > capacity)
        n = capacity;
    if (n < capacity) {
        int nftdi = 0;
        if (comm_list_devices_ftdi(nullptr, out + n, capacity - n, &nftdi, "", "", MXX_USB_VID, MXX_USB_PID_FTDI) ==
                0 &&
            nftdi > 0)
            n += nftdi < capacity - n ? nftdi : capacity - n;
    }
    *count = n;
    // The result is that of the universal listing; an FTDI failure only leaves those devices out.
    return ret;
}

int MXX_bt_is_available(void)
{
    return comm_bt_is_available();
}

int MXX_comm_bt_discover(MXX_bt_progress_cb progress, void *user)
{
    return comm_bt_discover(progress, MXX_BT_DEVICE_CLASS, user);
}

int MXX_comm_bt_discover_cancel(void *ignored, void *value)
{
    return comm_bt_discover_cancel(ignored, value);
}

int MXX_comm_bt_discover_wait(char (*out)[MXX_CONN_STRING_SIZE], int *count)
{
    return comm_bt_discover_wait(out, count);
}

int MXX_make_usb_conn_string(char *buffer, const char *prefix, const char *device_id)
{
    if (!prefix)
        return -1;
    int pid;
    // USBF and USBS both map to the FTDI product id and USBU to the universal one; any other
    // prefix returns -1.
    if (strcmp(prefix, "USBF") == 0 || strcmp(prefix, "USBS") == 0)
        pid = MXX_USB_PID_FTDI;
    else if (strcmp(prefix, "USBU") == 0)
        pid = MXX_USB_PID_UNIV;
    else
        return -1;
    return comm_make_conn_string_usb(buffer, prefix, device_id, MXX_USB_VID, pid);
}

int MXX_set_bt_pin(const char *pin)
{
    if (!pin || strlen(pin) != 4)
        return -1;
    for (int i = 0; i < 4; i++)
        if (pin[i] < '0' || pin[i] > '9')
            return -1;
    // The PIN shares the broadcast list's mutex. The five bytes copied include the terminator.
    std::lock_guard<std::mutex> lk(g_list_lock);
    memcpy(g_bt_pin, pin, 5);
    return 0;
}

int MXX_make_bt_conn_string(char *buffer, const char *address, const char *name)
{
    char pin[5];
    {
        std::lock_guard<std::mutex> lk(g_list_lock);
        // The PIN is copied under the lock so that a concurrent MXX_set_bt_pin cannot change it
        // mid-read.
        memcpy(pin, g_bt_pin, 5);
    }
    return comm_make_conn_string_bt(buffer, address, name, MXX_BT_DEVICE_CLASS, 1, pin, 60000);
}

int MXX_make_serial_conn_string(char *buffer, int port_number)
{
    return comm_make_conn_string_serial(buffer, port_number, 115200, 8, 1, 0, 0);
}

int MXX_make_serial_path_conn_string(char *buffer, const char *path)
{
    return comm_make_conn_string_serial_path(buffer, path, 115200, 8, 1, 0, 0);
}

int MXX_make_net_conn_string(char *buffer, const char *host, int port)
{
    return comm_make_conn_string_net(buffer, host, (uint16_t)port, 1000);
}

int MCH_send_msg(int id, const void *message)
{
    if (!message)
        return MXX_RES_BAD_ARGS;
    uint32_t l = MXX_get_u32(message);
    // The message starts with its own int32 length, and those 4 bytes count toward the payload: a
    // length of 100 sends 104 bytes, and any length above 4092 sends 4096.
    uint32_t n = l > 4096 - 4 ? 4096 : l + 4;
    return MXX_send_cmd(id, MCH_CMD_MESSAGE, 0, message, (int)n, nullptr, 0, nullptr, nullptr, nullptr, 1000, 0);
}

int MVD_probe(int id)
{
    return MXX_send_cmd(id, MVD_CMD_PROBE, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, 1000, 0);
}

int MVD_test_probe(int id, MXX_frame *frame, int *type)
{
    if (type)
        *type = 255;
    // type is always reported as 255. The frame matches only as a probe answer of length 5 whose
    // first payload word is 1.
    return frame && frame->command == MVD_CMD_PROBE_ANSWER && frame->length == 5 &&
           MXX_get_u32(MXX_frame_payload(frame)) == 1;
}

} // extern "C"
