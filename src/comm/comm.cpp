// The connection table and its reader threads.
//
// Every slot owns its locks and conditions for as long as the library is
// initialised: a requester whose connection ended between its wait and its
// unhook, or a closer racing the reader thread's teardown, only ever touches
// live objects. Slot identity is re-checked (id field) under the slot lock.
#include "comm/comm.h"

#include <atomic>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "comm/bt.h"
#include "log/log.h"
#include "comm/net.h"
#include "comm/net_broadcast.h"
#include "comm/serial.h"
#include "comm/threads.h"
#include "comm/usb_ftdi.h"
#include "comm/usb_univ.h"
#include "comm/usb_utils.h"
#include "comm/utils.h"
#include "platform/plat_event.h"

namespace {

// One entry of the connection table. A connection with id n lives in slot n % COMM_MAX_CONN, so
// ids that differ by COMM_MAX_CONN share a slot. A slot's locks and condition variables are
// created in comm_init and destroyed only in comm_shut, never per connection. Lock order, where
// two are held: conn_list_lock before slot_lock, write_lock before slot_lock, request_lock before
// hook_lock, and hook_lock is taken inside rsp_cond only by comm_wait_response.
struct comm_conn_t {
    // 0 marks a free slot; otherwise it holds the id of the connection that owns the slot.
    // Lock-free reads are only hints and are checked again under slot_lock or write_lock.
    std::atomic<int> id{0};
    // COMM_STATE_CONNECTING from add_connection, COMM_STATE_CONNECTED once the transport connects,
    // and COMM_STATE_NONE from finish() or teardown.
    std::atomic<int> state{0};
    // While valid, the slot cannot be taken again even after id is 0, because add_connection also
    // requires !reader.valid. Whoever copies the record out and zeroes it is the only one who
    // joins it.
    thread_t reader{};      // slot_lock; taken (and joined) by one party
    mutex_t write_lock{};   // writers; teardown frees the transport under it
    mutex_t request_lock{}; // one outstanding request
    mutex_t hook_lock{};    // response buffers
    mutex_t slot_lock{};    // id/state changes, transport stop vs. free, reader record
    condvar_t rsp_cond{};   // pending flags, rsp_ended_id
    condvar_t conn_cond{};  // connected flag, conn_ended_id
    // Three response buffers that the requester supplies in comm_hook_response, matched by key in
    // comm_fill_rsp_buff.
    void *rsp_buf[3]{};
    int rsp_cap[3]{};
    // The full length the filler reported, which can exceed rsp_cap when the copy was cut short.
    int rsp_len[3]{};
    // 1 while a requester waits for that buffer. It goes to 0 when the buffer is filled, when the
    // connection ends, or on unhook.
    int rsp_pending[3]{};
    int rsp_key[3]{};
    int hook_id = 0;       // the id the current hook was made for (hook_lock)
    thread_t hook_owner{}; // the thread holding the request lock (hook_lock)
    int rsp_ended_id = 0;  // id whose end woke the requester (rsp_cond)
    int connected = 0;     // conn_cond
    int conn_ended_id = 0; // conn_cond
    void *user = nullptr;
    comm_event_proc_t proc = nullptr;
    void *handle = nullptr;
    // Read buffer owned by the slot, at least 1 byte long, freed at teardown.
    unsigned char *rbuf = nullptr;
    int rbuf_size = 0;
    // Passed to waitfor on every loop turn; a wait that runs out raises COMM_EVENT_IDLE.
    int wait_timeout = 0;
    // Set by comm_disconnect and checked by the reader after the CONNECTED event and after each
    // loop turn.
    std::atomic<int> stop{0};
    // Copy of the transport's function table, so the caller's table need not outlive the
    // connection.
    comm_transport_t ops{};
};

std::atomic<int> initialized{0};
int max_conn = 0;
comm_conn_t *conn_list = nullptr;
mutex_t conn_list_lock;
// Next id to try; comm_init sets it to 1, and it never becomes 0 because it wraps from INT32_MAX
// to 1.
int last_id = 0;
int net_initialized = 0;
int bt_initialized = 0;
net_broadcast_reg_t net_broadcast_event_reg_rec;
usb_event_reg_t *usb_event_reg_rec = nullptr;

// Maps an id to its table index: for example, id COMM_MAX_CONN + 3 lands in slot 3.
int slot_of(int id)
{
    return id % COMM_MAX_CONN;
}

// The slot of id, or null when the library is down or id is not positive.
comm_conn_t *slot_for(int id)
{
    // Only the index is computed here; whether the slot still belongs to id is left to the caller.
    if (!initialized.load() || id <= 0 || !conn_list)
        return nullptr;
    return &conn_list[slot_of(id)];
}

// Nonzero as soon as any one of the three flags is 0, whether from a filled buffer, an ended
// connection or an unhook, so one answer is enough to wake the requester.
int any_pending_clear(const comm_conn_t &s)
{
    return s.rsp_pending[0] == 0 || s.rsp_pending[1] == 0 || s.rsp_pending[2] == 0;
}

// Clamped to 0..INT32_MAX: with a deadline of 1000 and a current time of 1200 the result is 0, and
// the caller treats that as timed out.
int remaining_ms(long long deadline)
{
    long long left = deadline - plat_now_ms();
    return left > 0 ? (int)(left > INT32_MAX ? INT32_MAX : left) : 0;
}

// Teardown of a slot on its reader thread: the requester and the waiters of
// the connected condition were woken before; the transport is told to stop so
// that a writer blocked in it lets go of the write lock.
void del_connection(comm_conn_t &s, int id)
{
    // Called before the write lock is taken. A writer blocked inside ops.write holds that lock,
    // and the stop is what makes it return.
    if (s.ops.disconnect && s.handle)
        s.ops.disconnect(s.handle);
    // Same order as release_unstarted and with_ftdi's single lock, so comm_write and the FTDI
    // calls never see a freed handle.
    mutex_lock(&s.write_lock);
    mutex_lock(&s.slot_lock);
    // The slot is torn down only if it still belongs to this id, so a slot already released or
    // handed to a new connection is left alone.
    if (s.id.load() == id) {
        log_write("COMM", "%d:Comm connection closed(id=%d,ind=%d)\n", id, id, slot_of(id));
        if (s.ops.free)
            s.ops.free(&s.handle);
        s.handle = nullptr;
        free(s.rbuf);
        s.rbuf = nullptr;
        s.rbuf_size = 0;
        s.proc = nullptr;
        s.user = nullptr;
        // reader stays valid here, so the slot is not reused until reap_free_slots or a closer
        // joins this thread.
        s.state.store(COMM_STATE_NONE);
        s.id.store(0);
    }
    mutex_unlock(&s.slot_lock);
    mutex_unlock(&s.write_lock);
}

void *comm_thread_proc(void *arg)
{
    // The id travels in the pointer argument; it is the only thing this thread knows on entry.
    const int id = (int)(intptr_t)arg;
    comm_conn_t &s = conn_list[slot_of(id)];
    const int ind = slot_of(id);
    thread_proc_start();
    log_write("COMM", "%d:Comm thread started (id=%d,ind=%d).\n", id, id, ind);

    // Only this thread changes these until its teardown: no lock needed.
    void *h = s.handle;
    comm_event_proc_t proc = s.proc;
    void *user = s.user;
    const comm_transport_t ops = s.ops;
    // A nonzero return from the procedure ends the read loop at the data, idle and connected
    // events.
    auto deliver = [&](int ev, unsigned char *data, int len) { return proc ? proc(id, ev, data, len, user) : 0; };

    // The procedure may free its object at events 2 and 3: the table walk
    // stops reporting it before then.
    auto finish = [&] {
        // Under slot_lock, so comm_get_data never hands out user after this point.
        mutex_lock(&s.slot_lock);
        s.state.store(COMM_STATE_NONE);
        s.user = nullptr;
        mutex_unlock(&s.slot_lock);
    };
    // A failed connect delivers only COMM_EVENT_CONN_ERROR and no DISCONNECTED event.
    if (ops.connect(h) != 0) {
        finish();
        deliver(COMM_EVENT_CONN_ERROR, nullptr, 0);
    } else {
        s.state.store(COMM_STATE_CONNECTED);
        // A nonzero answer to CONNECTED, or a stop requested meanwhile, skips the loop and goes
        // straight to the disconnect event.
        if (deliver(COMM_EVENT_CONNECTED, nullptr, 0) == 0 && !s.stop.load()) {
            for (;;) {
                // Set again on each turn because the transport keeps one mask per handle.
                ops.waitset(h, COMM_WAIT_DATA);
                void *hs[1] = {h};
                // A nonzero result (a failed wait or a stopped port) ends the connection.
                if (ops.waitfor(hs, 1, s.wait_timeout) != 0)
                    break;
                if (ops.waitget(h, COMM_WAIT_DATA, nullptr)) {
                    int n = s.rbuf_size;
                    // A data event without data means the peer is gone.
                    if (ops.read(h, s.rbuf, &n) != 0 || n <= 0)
                        break;
                    if (deliver(COMM_EVENT_DATA, s.rbuf, n) != 0)
                        break;
                } else if (ops.waitget(h, COMM_WAIT_TIMEOUT, nullptr)) {
                    log_write("COMM", "%d:Thread timeout(id=%d,ind=%d).\n", id, id, ind);
                    if (deliver(COMM_EVENT_IDLE, nullptr, 0) != 0)
                        break;
                } else if (ops.waitget(h, COMM_WAIT_STOP, nullptr)) {
                    break;
                }
                if (s.stop.load())
                    break;
            }
        }
        finish();
        deliver(COMM_EVENT_DISCONNECTED, nullptr, 0);
    }

    // Wake a requester (-3) and the waiters for identification (-3).
    mutex_lock(&s.hook_lock);
    // Lengths are zeroed only when the hook is this connection's. The woken requester then finds
    // no data and reports COMM_RSP_ENDED rather than stale lengths.
    if (s.hook_id == id)
        s.rsp_len[0] = s.rsp_len[1] = s.rsp_len[2] = 0;
    mutex_unlock(&s.hook_lock);
    condvar_lock(&s.rsp_cond);
    // Clearing all three flags makes any_pending_clear true. rsp_ended_id is what tells
    // comm_wait_response that the end, not an answer, woke it.
    s.rsp_pending[0] = s.rsp_pending[1] = s.rsp_pending[2] = 0;
    s.rsp_ended_id = id;
    condvar_broadcast(&s.rsp_cond);
    condvar_unlock(&s.rsp_cond);
    condvar_lock(&s.conn_cond);
    s.connected = 0;
    // comm_wait_connected returns COMM_RSP_ENDED on this, and a second closer in comm_disconnect
    // stops waiting on it.
    s.conn_ended_id = id;
    condvar_broadcast(&s.conn_cond);
    condvar_unlock(&s.conn_cond);

    // Runs after all wake-ups, so waiters leave before the transport is freed.
    del_connection(s, id);
    log_write("COMM", "%d:Comm thread is going to finish(id=%d,ind=%d).\n", id, id, ind);
    return nullptr;
}

// Joins the finished reader threads of free slots. A thread is never joined
// by itself; the threads found here have torn their slot down already and
// only return, so the wait is short and takes no lock of ours.
void reap_free_slots(const thread_t &self)
{
    for (int i = 0; i < max_conn; i++) {
        comm_conn_t &s = conn_list[i];
        thread_t t{};
        mutex_lock(&s.slot_lock);
        // Only finished threads of free slots are taken. The current thread is skipped because it
        // cannot join itself.
        if (s.id.load() == 0 && s.reader.valid && !thread_is_equal(&s.reader, &self)) {
            t = s.reader;
            memset(&s.reader, 0, sizeof s.reader);
        }
        mutex_unlock(&s.slot_lock);
        // When nothing was taken, t keeps its zeroed record.
        thread_join(&t);
    }
}

// Takes a slot; returns its index with *id set, or -1 when none is free.
int add_connection(int *id, const comm_transport_t *ops, comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms,
                   void *user)
{
    // Serialises slot allocation, so two connects cannot pick the same free slot.
    mutex_lock(&conn_list_lock);
    thread_t self = thread_self();
    reap_free_slots(self);
    // Round-robin from last_id, at most max_conn tries, so a recently freed slot tends to be
    // reused last.
    int k = last_id, found = -1;
    for (int tries = 0; tries < max_conn; tries++) {
        comm_conn_t &s = conn_list[slot_of(k)];
        mutex_lock(&s.slot_lock);
        // Both conditions are needed: id 0 alone may still have an unjoined reader thread.
        bool free_slot = s.id.load() == 0 && !s.reader.valid;
        mutex_unlock(&s.slot_lock);
        if (free_slot) {
            found = k;
            break;
        }
        // Wraps to 1 rather than 0 so every id stays positive, since slot_for rejects id <= 0.
        k = (k == INT32_MAX) ? 1 : k + 1;
    }
    if (found < 0) {
        mutex_unlock(&conn_list_lock);
        return -1;
    }
    // A non-positive size still gets a 1-byte buffer, matching rbuf_size below.
    unsigned char *rbuf = (unsigned char *)calloc((size_t)(read_buf_size > 0 ? read_buf_size : 1), 1);
    if (!rbuf) {
        mutex_unlock(&conn_list_lock);
        return -1;
    }
    // For example, found = 7 makes the next search start at 8.
    last_id = (found == INT32_MAX) ? 1 : found + 1;
    comm_conn_t &s = conn_list[slot_of(found)];

    mutex_lock(&s.hook_lock);
    // The old requester's buffers stay in place until it calls comm_unhook_response, which clears
    // them itself.
    if (s.hook_id == 0) { // a requester of the slot's previous connection may still hold its hook
        memset(s.rsp_buf, 0, sizeof s.rsp_buf);
        memset(s.rsp_cap, 0, sizeof s.rsp_cap);
        memset(s.rsp_len, 0, sizeof s.rsp_len);
        memset(s.rsp_key, 0, sizeof s.rsp_key);
    }
    mutex_unlock(&s.hook_lock);
    condvar_lock(&s.conn_cond);
    s.connected = 0;
    condvar_unlock(&s.conn_cond);

    mutex_lock(&s.slot_lock);
    s.proc = proc;
    s.user = user;
    s.rbuf = rbuf;
    s.rbuf_size = read_buf_size > 0 ? read_buf_size : 1;
    s.wait_timeout = wait_timeout_ms;
    s.ops = *ops;
    s.stop.store(0);
    s.handle = nullptr;
    // init runs under slot_lock with id still 0, so no one else uses the handle yet.
    int r = s.ops.init(&s.handle);
    if (r != 0) {
        free(s.rbuf);
        s.rbuf = nullptr;
        mutex_unlock(&s.slot_lock);
        mutex_unlock(&conn_list_lock);
        return -1;
    }
    // State is set before id, so anyone who sees the new id also sees COMM_STATE_CONNECTING.
    s.state.store(COMM_STATE_CONNECTING);
    s.id.store(found);
    mutex_unlock(&s.slot_lock);

    *id = found;
    log_write("COMM", "%d:Comm new connection added(id=%d,ind=%d)\n", found, found, slot_of(found));
    mutex_unlock(&conn_list_lock);
    // Returns the slot index; callers only test it for < 0 and take the id from *id.
    return slot_of(found);
}

// Releases a slot whose reader thread never started.
void release_unstarted(comm_conn_t &s, int id)
{
    // Same teardown as del_connection, except that proc and user are not touched; the reader
    // record is not valid here because thread_create failed.
    mutex_lock(&s.write_lock);
    mutex_lock(&s.slot_lock);
    if (s.id.load() == id) {
        if (s.ops.free)
            s.ops.free(&s.handle);
        s.handle = nullptr;
        free(s.rbuf);
        s.rbuf = nullptr;
        s.state.store(COMM_STATE_NONE);
        s.id.store(0);
    }
    mutex_unlock(&s.slot_lock);
    mutex_unlock(&s.write_lock);
}

// Ids and texts that do not fit the transport's fields are refused here,
// before a slot is taken, never cut into another id.
bool fits(const char *text, size_t size)
{
    // With size 18, a 17-character text fits and an 18-character one is refused, which leaves room
    // for the terminator.
    return text && strnlen(text, size) < size;
}

int refuse(const char *what)
{
    log_write("COMM", "Comm %s does not fit\n", what);
    log_write("COMM", "Comm connect failed\n");
    return -1;
}

// Adapts the generic set_params signature to the Bluetooth stack's own entry, unpacking
// bt_params_t.
int bt_set_params_cb(void *obj, int id, const void *params)
{
    const bt_params_t *bp = (const bt_params_t *)params;
    if (!bp || !bt_stack.set_params)
        return -1;
    return bt_stack.set_params(obj, id, bp->address, bp->channel, bp->pin, bp->timeout_ms);
}

// Runs fn on the open FTDI transport of a connection, under its write lock
// (the teardown frees the transport only under it).
template <class Fn>
int with_ftdi(int id, Fn fn)
{
    comm_conn_t *s = slot_for(id);
    if (!s)
        return -1;
    mutex_lock(&s->write_lock);
    int r = -1;
    // The transport is identified by its init function, because the handle's type is opaque here.
    if (s->id.load() == id && s->state.load() == COMM_STATE_CONNECTED && s->handle &&
        s->ops.init == usbftdi_transport.init)
        r = fn(s->handle);
    mutex_unlock(&s->write_lock);
    return r;
}

} // namespace

extern "C" {

int comm_init(void)
{
    // A second call while initialised does nothing and reports success.
    if (initialized.load())
        return 0;
    conn_list = new comm_conn_t[COMM_MAX_CONN];
    for (int i = 0; i < COMM_MAX_CONN; i++) {
        comm_conn_t &s = conn_list[i];
        if (mutex_init(&s.write_lock) || mutex_init(&s.request_lock) || mutex_init(&s.hook_lock) ||
            mutex_init(&s.slot_lock) || condvar_init(&s.rsp_cond) || condvar_init(&s.conn_cond)) {
            log_error("Comm init failed\n");
            return -1;
        }
    }
    mutex_init(&conn_list_lock);
    max_conn = COMM_MAX_CONN;
    last_id = 1;
    // A failed network or Bluetooth start does not fail comm_init. Only the matching connect calls
    // are refused later.
    net_initialized = net_init_stack() == 0;
    bt_initialized = bt_comm_start() == 0;
    usb_event_reg_rec = usb_event_reg_create();
    // Set last, so slot_for and the public calls see a fully built table.
    initialized.store(1);
    return 0;
}

int comm_shut(void)
{
    if (!initialized.load())
        return 0;
    // Broadcast callbacks are removed before connections close.
    comm_net_broadcast_deregister();
    comm_disconnect_all();
    // Neither the hot-plug thread nor the inquiry thread outlives the library.
    usb_event_reg_destroy(usb_event_reg_rec);
    usb_event_reg_rec = nullptr;
    bt_comm_stop();
    // Cleared before the locks are destroyed, so later slot_for calls return null instead of
    // touching dead locks.
    initialized.store(0);
    for (int i = 0; i < COMM_MAX_CONN; i++) {
        comm_conn_t &s = conn_list[i];
        mutex_destroy(&s.write_lock);
        mutex_destroy(&s.request_lock);
        mutex_destroy(&s.hook_lock);
        mutex_destroy(&s.slot_lock);
        condvar_destroy(&s.rsp_cond);
        condvar_destroy(&s.conn_cond);
    }
    mutex_destroy(&conn_list_lock);
    delete[] conn_list;
    conn_list = nullptr;
    max_conn = 0;
    last_id = 0;
    if (net_initialized)
        net_shut_stack();
    net_initialized = bt_initialized = 0;
    return 0;
}

int comm_connect_transport(int *id, const comm_transport_t *ops, comm_set_params_t set_params, const void *params,
                           comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms, void *user)
{
    // Every transport operation is required, because the reader thread and teardown call them
    // without null checks, apart from free.
    if (!initialized.load() || !id || !ops || !ops->init || !ops->free || !ops->connect || !ops->disconnect ||
        !ops->read || !ops->write || !ops->waitget || !ops->waitset || !ops->waitfor)
        return -1;
    int new_id = 0;
    if (add_connection(&new_id, ops, proc, read_buf_size, wait_timeout_ms, user) < 0)
        return -1;
    comm_conn_t &s = conn_list[slot_of(new_id)];
    // Runs before the reader thread exists, so nothing else touches the handle yet.
    if (set_params)
        set_params(s.handle, new_id, params);
    mutex_lock(&s.slot_lock);
    // Created under slot_lock, so reap_free_slots and comm_disconnect never see a half-written
    // reader record.
    int r = thread_create(&s.reader, comm_thread_proc, (void *)(intptr_t)new_id, 0);
    mutex_unlock(&s.slot_lock);
    if (r != 0) {
        // No thread will ever run del_connection for this id, so the slot is released here.
        release_unstarted(s, new_id);
        return -1;
    }
    *id = new_id;
    return 0;
}

int comm_connect(int *id, const char *conn_string, comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms,
                 void *user)
{
    if (!initialized.load() || !id || !conn_string)
        return -1;
    comm_conn_params_t p;
    if (comm_parse_conn_string(conn_string, &p) != 0)
        return -1;
    // An unknown transport kind is refused with -1.
    switch (p.transport) {
    case COMM_TR_USBUNIV:
        return comm_connect_usbuniv(id, p.vid, p.pid, p.name, proc, read_buf_size, wait_timeout_ms, user);
    case COMM_TR_FTDI:
        // The ids the string may carry only widen where the serial number is looked for.
        if (p.vid && p.pid)
            usbftdi_add_device_ids(p.vid, p.pid);
        return comm_connect_ftdi(id, p.name, proc, read_buf_size, wait_timeout_ms, user);
    case COMM_TR_FTDI_SERIAL:
        return comm_connect_ftdi_serial(id, p.name, p.baud, p.data_bits, p.stop_bits, p.parity, p.flow, proc,
                                        read_buf_size, wait_timeout_ms, user);
    case COMM_TR_SERIAL:
        return comm_connect_serial(id, p.path, p.baud, p.data_bits, p.stop_bits, p.parity, p.flow, proc, read_buf_size,
                                   wait_timeout_ms, user);
    case COMM_TR_BT:
        return comm_connect_bt(id, p.name, p.channel, p.pin, p.timeout_ms, proc, read_buf_size, wait_timeout_ms, user);
    case COMM_TR_NET:
        return comm_connect_net(id, p.name, p.port, p.timeout_ms, proc, read_buf_size, wait_timeout_ms, user);
    default: return -1;
    }
}

int comm_connect_usbuniv(int *id, int vid, int pid, const char *dev_name, comm_event_proc_t proc, int read_buf_size,
                         int wait_timeout_ms, void *user)
{
    if (!initialized.load() || !dev_name)
        return -1;
    // Checked before a slot is taken, so an overlong name never costs a slot or a thread.
    if (!fits(dev_name, USBUNIV_NAME_SIZE))
        return refuse("USB device name");
    usbuniv_params_t p;
    memset(&p, 0, sizeof p);
    strcpy(p.name, dev_name);
    p.vid = vid;
    p.pid = pid;
    return comm_connect_transport(id, &usbuniv_transport, usbuniv_set_params_cb, &p, proc, read_buf_size,
                                  wait_timeout_ms, user);
}

int comm_connect_ftdi(int *id, const char *serial_number, comm_event_proc_t proc, int read_buf_size,
                      int wait_timeout_ms, void *user)
{
    // Device defaults: the chip's line settings are left as they are.
    return comm_connect_ftdi_serial(id, serial_number, 0, 0, 0, 0, 0, proc, read_buf_size, wait_timeout_ms, user);
}

int comm_connect_ftdi_serial(int *id, const char *serial_number, int baud, int data_bits, int stop_bits, int parity,
                             int flow, comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms, void *user)
{
    if (!initialized.load() || !serial_number)
        return -1;
    if (!fits(serial_number, USBFTDI_SERIAL_SIZE))
        return refuse("FTDI serial number");
    usbftdi_params_t p;
    memset(&p, 0, sizeof p);
    strcpy(p.serial, serial_number);
    p.baud = baud;
    p.data_bits = data_bits;
    p.stop_bits = stop_bits;
    p.parity = parity;
    p.flow = flow;
    return comm_connect_transport(id, &usbftdi_transport, usbftdi_set_params_cb, &p, proc, read_buf_size,
                                  wait_timeout_ms, user);
}

int comm_connect_bt(int *id, const char *address, int channel, const char *pin, int connect_timeout_ms,
                    comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms, void *user)
{
    // Refused when the Bluetooth stack failed to start in comm_init.
    if (!initialized.load() || !address || !bt_comm_started())
        return -1;
    // A null PIN is treated as the empty string, both here and in the copy below.
    if (!fits(address, BT_ADDRESS_SIZE) || !fits(pin ? pin : "", BT_PIN_SIZE))
        return refuse("Bluetooth address or PIN");
    bt_params_t p;
    memset(&p, 0, sizeof p);
    strcpy(p.address, address);
    strcpy(p.pin, pin ? pin : "");
    p.channel = channel;
    p.timeout_ms = connect_timeout_ms;
    return comm_connect_transport(id, &bt_stack.ops, bt_set_params_cb, &p, proc, read_buf_size, wait_timeout_ms, user);
}

int comm_connect_serial(int *id, const char *port_path, int baud, int data_bits, int stop_bits, int parity, int flow,
                        comm_event_proc_t proc, int read_buf_size, int wait_timeout_ms, void *user)
{
    // Unlike the other connects, an overlong path is cut to sizeof p.path - 1 characters rather
    // than refused; the memset keeps it terminated.
    if (!port_path)
        return -1;
    serial_params_t p;
    memset(&p, 0, sizeof p);
    strncpy(p.path, port_path, sizeof p.path - 1);
    p.baud = baud;
    p.data_bits = data_bits;
    p.stop_bits = stop_bits;
    p.parity = parity;
    p.flow = flow;
    return comm_connect_transport(id, &serial_transport, serial_set_params_cb, &p, proc, read_buf_size, wait_timeout_ms,
                                  user);
}

int comm_connect_net(int *id, const char *host, int port, int connect_timeout_ms, comm_event_proc_t proc,
                     int read_buf_size, int wait_timeout_ms, void *user)
{
    // Refused when the network stack failed to start. Before comm_init, comm_connect_transport
    // refuses instead.
    if (!host || (!net_initialized && initialized.load()))
        return -1;
    net_params_t p;
    memset(&p, 0, sizeof p);
    strncpy(p.host, host, sizeof p.host - 1);
    p.port = port;
    p.timeout_ms = connect_timeout_ms;
    return comm_connect_transport(id, &net_transport, net_set_params_cb, &p, proc, read_buf_size, wait_timeout_ms,
                                  user);
}

int comm_disconnect(int id)
{
    if (!initialized.load())
        return -1;
    comm_conn_t *s = slot_for(id);
    if (!s)
        return 0;
    thread_t self = thread_self();
    thread_t t{};
    mutex_lock(&s->slot_lock);
    if (s->id.load() != id) {
        mutex_unlock(&s->slot_lock);
        return 0;
    }
    // A slot already in COMM_STATE_NONE, because its reader is finishing, needs no second stop.
    if (s->state.load() != COMM_STATE_NONE) {
        s->stop.store(1);
        if (s->handle)
            s->ops.disconnect(s->handle);
    }
    // The reader thread is waited for (its last event delivered) unless this
    // is that very thread: it then ends at its next check of the stop flag.
    bool own_thread = s->reader.valid && thread_is_equal(&s->reader, &self);
    // Taking the record makes this caller the one that joins. A second caller finds reader invalid
    // and waits on conn_cond instead.
    if (s->reader.valid && !own_thread) {
        t = s->reader;
        memset(&s->reader, 0, sizeof s->reader);
    }
    mutex_unlock(&s->slot_lock);
    if (t.valid) {
        thread_join(&t);
    } else if (!own_thread) {
        // Another closer is joining the thread: wait for the same end.
        condvar_lock(&s->conn_cond);
        // Re-checked every 50 ms; the wait also ends if the slot has moved to another id.
        while (s->id.load() == id && s->conn_ended_id != id)
            condvar_timedwait(&s->conn_cond, 50);
        condvar_unlock(&s->conn_cond);
    }
    return 0;
}

int comm_disconnect_all(void)
{
    if (!initialized.load())
        return -1;
    // The ids are read without a lock; comm_disconnect checks each one again under slot_lock.
    for (int i = 0; i < max_conn; i++) {
        int id = conn_list[i].id.load();
        if (id > 0)
            comm_disconnect(id);
    }
    thread_t self = thread_self();
    // The second pass also joins readers of connections that ended on their own and were not yet
    // reaped.
    for (int i = 0; i < max_conn; i++) {
        comm_conn_t &s = conn_list[i];
        thread_t t{};
        mutex_lock(&s.slot_lock);
        if (s.reader.valid && !thread_is_equal(&s.reader, &self)) {
            t = s.reader;
            memset(&s.reader, 0, sizeof s.reader);
        }
        mutex_unlock(&s.slot_lock);
        thread_join(&t);
    }
    return 0;
}

int comm_write(int id, const void *data, int count, int *written, int timeout_ms)
{
    if (written)
        *written = 0;
    comm_conn_t *s = slot_for(id);
    if (!s)
        return -1;
    mutex_lock(&s->write_lock);
    if (s->id.load() != id) {
        mutex_unlock(&s->write_lock);
        return -1;
    }
    // A connection that is not connected, or an empty write, reports success with nothing written.
    if (s->state.load() != COMM_STATE_CONNECTED || count == 0) {
        mutex_unlock(&s->write_lock);
        return 0;
    }
    if (!data || count < 0) {
        mutex_unlock(&s->write_lock);
        return -1;
    }
    // The teardown frees the transport only under the write lock.
    const unsigned char *p = (const unsigned char *)data;
    int done = 0, r = 0;
    // Repeats partial writes until all count bytes are out or a call fails; *written keeps the
    // running total.
    while (done < count) {
        int n = 0;
        r = s->ops.write(s->handle, p + done, count - done, &n, timeout_ms);
        if (r < 0)
            break;
        // Also refuses a transport that claims more bytes than were asked for, which would push
        // done past count.
        if (n <= 0 || n > count - done) {
            // A write that made no progress (timed out, would block) would
            // otherwise be retried for ever.
            r = -1;
            break;
        }
        done += n;
        if (written)
            *written += n;
    }
    mutex_unlock(&s->write_lock);
    return r;
}

int comm_hook_response(int id, int key0, void *buf0, int cap0, int key1, void *buf1, int cap1, int key2, void *buf2,
                       int cap2)
{
    comm_conn_t *s = slot_for(id);
    // Checked without a lock. A connection that ends right after still wakes the requester through
    // rsp_ended_id.
    if (!s || s->id.load() != id || s->state.load() != COMM_STATE_CONNECTED)
        return -1;
    // Held until comm_unhook_response, so a second requester on the same slot blocks here until
    // the first one unhooks.
    mutex_lock(&s->request_lock);
    mutex_lock(&s->hook_lock);
    s->hook_id = id;
    s->hook_owner = thread_self();
    void *bufs[3] = {buf0, buf1, buf2};
    int caps[3] = {cap0, cap1, cap2};
    int keys[3] = {key0, key1, key2};
    for (int i = 0; i < 3; i++) {
        s->rsp_buf[i] = bufs[i];
        // A negative capacity becomes 0, and comm_fill_rsp_buff never matches such a buffer.
        s->rsp_cap[i] = caps[i] > 0 ? caps[i] : 0;
        s->rsp_key[i] = keys[i];
        s->rsp_len[i] = 0;
    }
    mutex_unlock(&s->hook_lock);
    condvar_lock(&s->rsp_cond);
    // Armed after the buffers are set. A response that arrives before this cannot be matched yet,
    // because fill checks hook_id under hook_lock.
    s->rsp_pending[0] = s->rsp_pending[1] = s->rsp_pending[2] = 1;
    condvar_unlock(&s->rsp_cond);
    return 0;
}

int comm_wait_response(int id, int *len0, int *len1, int *len2, int timeout_ms)
{
    if (len0)
        *len0 = 0;
    if (len1)
        *len1 = 0;
    if (len2)
        *len2 = 0;
    comm_conn_t *s = slot_for(id);
    if (!s || s->id.load() != id || s->state.load() != COMM_STATE_CONNECTED)
        return -1;
    // A timeout of 0 or less gives a deadline of now: one check, then COMM_RSP_TIMEOUT.
    const long long deadline = plat_now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    int result;
    condvar_lock(&s->rsp_cond);
    for (;;) {
        if (any_pending_clear(*s)) {
            int lens[3];
            mutex_lock(&s->hook_lock);
            for (int i = 0; i < 3; i++) {
                // Lengths are taken only from a hook made for this id, so buffers left by an
                // earlier connection of the slot read as empty.
                lens[i] = s->hook_id == id ? s->rsp_len[i] : 0;
                s->rsp_len[i] = 0;
            }
            mutex_unlock(&s->hook_lock);
            // Re-armed, so the next call waits for new answers.
            s->rsp_pending[0] = s->rsp_pending[1] = s->rsp_pending[2] = 1;
            // All zero means the end or an unhook cleared the flags. Control then reaches the end
            // check instead of returning success.
            if (lens[0] || lens[1] || lens[2]) {
                if (len0)
                    *len0 = lens[0];
                if (len1)
                    *len1 = lens[1];
                if (len2)
                    *len2 = lens[2];
                result = 0;
                break;
            }
        }
        // Checked before the deadline, so an ended connection reports COMM_RSP_ENDED even when
        // time remains.
        if (s->rsp_ended_id == id || s->id.load() != id) {
            s->rsp_pending[0] = s->rsp_pending[1] = s->rsp_pending[2] = 1;
            result = COMM_RSP_ENDED;
            break;
        }
        int left = remaining_ms(deadline);
        if (left <= 0) {
            result = COMM_RSP_TIMEOUT;
            break;
        }
        condvar_timedwait(&s->rsp_cond, left);
    }
    condvar_unlock(&s->rsp_cond);
    return result;
}

int comm_unhook_response(int id)
{
    // Also when the connection ended (or its slot was taken again) in
    // between: the request lock belongs to the caller until it unhooks.
    comm_conn_t *s = slot_for(id);
    if (!s)
        return -1;
    thread_t self = thread_self();
    mutex_lock(&s->hook_lock);
    // Only the thread that hooked may unhook. Any other caller gets -1 and the request lock stays
    // held.
    if (s->hook_id != id || !thread_is_equal(&s->hook_owner, &self)) {
        mutex_unlock(&s->hook_lock);
        return -1;
    }
    memset(s->rsp_buf, 0, sizeof s->rsp_buf);
    memset(s->rsp_cap, 0, sizeof s->rsp_cap);
    memset(s->rsp_len, 0, sizeof s->rsp_len);
    memset(s->rsp_key, 0, sizeof s->rsp_key);
    s->hook_id = 0;
    memset(&s->hook_owner, 0, sizeof s->hook_owner);
    mutex_unlock(&s->hook_lock);
    condvar_lock(&s->rsp_cond);
    // Wakes no one, but leaves the flags clear for the slot's next state.
    s->rsp_pending[0] = s->rsp_pending[1] = s->rsp_pending[2] = 0;
    condvar_unlock(&s->rsp_cond);
    mutex_unlock(&s->request_lock);
    return 0;
}

int comm_fill_rsp_buff(int id, int key, const void *data, int len)
{
    comm_conn_t *s = slot_for(id);
    if (!s || s->id.load() != id || len < 0 || (len > 0 && !data))
        return -1;
    int hit = -1;
    mutex_lock(&s->hook_lock);
    if (s->hook_id == id) {
        for (int i = 0; i < 3; i++) {
            // The first buffer with a matching key wins. A key shared by two buffers never reaches
            // the second one.
            if (s->rsp_buf[i] && s->rsp_cap[i] > 0 && s->rsp_key[i] == key) {
                // Copies at most the capacity but records the full length: with capacity 16 and
                // len 20, 16 bytes are copied and rsp_len is 20.
                int n = len < s->rsp_cap[i] ? len : s->rsp_cap[i];
                if (n > 0)
                    memcpy(s->rsp_buf[i], data, (size_t)n);
                s->rsp_len[i] = len;
                hit = i;
                break;
            }
        }
    }
    mutex_unlock(&s->hook_lock);
    if (hit < 0)
        return -1;
    condvar_lock(&s->rsp_cond);
    s->rsp_pending[hit] = 0;
    // Signal rather than broadcast, because only the one requester that holds request_lock waits
    // on responses.
    condvar_signal(&s->rsp_cond);
    condvar_unlock(&s->rsp_cond);
    return 0;
}

int comm_signal_connected(int id)
{
    comm_conn_t *s = slot_for(id);
    if (!s || s->id.load() != id)
        return -1;
    condvar_lock(&s->conn_cond);
    // The flag stays set until the reader thread ends or add_connection reuses the slot, so later
    // waiters return at once.
    s->connected = 1;
    condvar_broadcast(&s->conn_cond);
    condvar_unlock(&s->conn_cond);
    return 0;
}

int comm_wait_connected(int id, int timeout_ms)
{
    comm_conn_t *s = slot_for(id);
    if (!s || s->id.load() != id)
        return -1;
    const long long deadline = plat_now_ms() + (timeout_ms > 0 ? timeout_ms : 0);
    int result;
    condvar_lock(&s->conn_cond);
    for (;;) {
        // The id is checked too, so a flag left set by a slot's next connection is not read as
        // this id's.
        if (s->connected && s->id.load() == id) {
            result = 0;
            break;
        }
        if (s->conn_ended_id == id || s->id.load() != id) {
            result = COMM_RSP_ENDED;
            break;
        }
        int left = remaining_ms(deadline);
        if (left <= 0) {
            result = COMM_CONNECTED_TIMEOUT;
            break;
        }
        condvar_timedwait(&s->conn_cond, left);
    }
    condvar_unlock(&s->conn_cond);
    return result;
}

int comm_get_state(int id)
{
    if (!initialized.load())
        return -1;
    comm_conn_t *s = slot_for(id);
    if (!s)
        return 0;
    mutex_lock(&s->slot_lock);
    // 0 when the slot now belongs to another id or is free.
    int st = s->id.load() == id ? s->state.load() : 0;
    mutex_unlock(&s->slot_lock);
    return st;
}

int comm_data_cntr_init(int *cursor)
{
    if (cursor)
        *cursor = 0;
    return 0;
}

// Walks the table by index. It returns 1 for every slot, including free ones with id 0, and 0 once
// the cursor passes max_conn.
int comm_get_data(int *cursor, int *id, void **user)
{
    if (!initialized.load() || !cursor || *cursor < 0 || *cursor >= max_conn)
        return 0;
    comm_conn_t &s = conn_list[*cursor];
    mutex_lock(&s.slot_lock);
    if (id)
        *id = s.id.load();
    // Read under slot_lock, which finish() also takes, so a user already released by a finishing
    // reader is reported as null.
    if (user)
        *user = s.user;
    mutex_unlock(&s.slot_lock);
    (*cursor)++;
    return 1;
}

int comm_net_broadcast_send(const void *data, int len, int ignored, int port)
{
    return net_broadcast_send(data, len, ignored, port);
}

int comm_net_broadcast_register(comm_broadcast_cb_t cb, void *user)
{
    return net_broadcast_register(&net_broadcast_event_reg_rec, cb, user);
}

int comm_net_broadcast_deregister(void)
{
    return net_broadcast_deregister(&net_broadcast_event_reg_rec);
}

// Reports only whether the library is initialised.
int comm_listen_net(void)
{
    return initialized.load() ? 0 : -1;
}

int comm_list_devices_ftdi(char (*desc_out)[USBFTDI_DESC_SIZE], char (*cs_out)[COMM_CONN_STRING_SIZE], int capacity,
                           int *count, const char *desc_pattern, const char *serial_pattern, int vid, int pid)
{
    if (!initialized.load())
        return -1;
    return usbftdi_list_devices(desc_out, cs_out, capacity, count, desc_pattern, serial_pattern, vid, pid);
}

int comm_list_devices_usb(void *ignored, char (*out)[COMM_CONN_STRING_SIZE], int capacity, int *count,
                          const char *desc_pattern, const char *serial_pattern, int vid_min, int vid_max, int pid_min,
                          int pid_max)
{
    if (!initialized.load())
        return -1;
    return usbuniv_list_devices(ignored, out, capacity, count, desc_pattern, serial_pattern, vid_min, vid_max, pid_min,
                                pid_max);
}

int comm_ftdi_read_eeprom(int id, unsigned char *buf, int length)
{
    // Runs under the connection's write lock through with_ftdi; -1 when the connection is not an
    // open connection of that transport.
    return with_ftdi(id, [&](void *h) { return usbftdi_read_eeprom(h, buf, length); });
}

int comm_ftdi_write_eeprom(int id, const unsigned char *buf, int length)
{
    return with_ftdi(id, [&](void *h) { return usbftdi_write_eeprom(h, buf, length); });
}

int comm_usb_register(usb_event_cb_t cb, void *owner)
{
    if (!initialized.load())
        return -1;
    // Fails with -1 before comm_init or after comm_shut, when no registration record exists.
    return usb_register(usb_event_reg_rec, cb, owner);
}

int comm_usb_deregister(void)
{
    if (!initialized.load())
        return -1;
    return usb_deregister(usb_event_reg_rec);
}

int comm_usb_registered(void)
{
    if (!initialized.load())
        return 0;
    return usb_registered(usb_event_reg_rec);
}

int comm_usb_notify(void)
{
    if (!initialized.load())
        return 0;
    return usb_notify(usb_event_reg_rec);
}

} // extern "C"
