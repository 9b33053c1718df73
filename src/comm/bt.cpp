/*
 * Selects the Bluetooth stack functions and runs device discovery for the comm library. A mutex
 * guards three things: the lazily started stack, one module-wide inquiry record, and whether its
 * thread still needs joining. comm_bt_discover starts a thread that runs the stack's inquiry steps
 * in order and reports devices through add_result. comm_bt_discover_wait joins that thread and
 * turns the results into connection strings, and cancel stops it early. bt_comm_stop cancels any
 * running inquiry before shutting the stack, so the table's functions are never cleared under the
 * thread.
 */
#include "comm/bt.h"

#include <mutex>
#include <stdio.h>
#include <string.h>

#include "log/log.h"

// Zeroed by bt_shut_stack, so the null checks before its calls also cover a stack that was shut.
bt_stack_t bt_stack;

namespace {

std::mutex stack_lock; // stack state and the discovery record's life
int stack_started = 0;
bt_inquiry_t inquiry_rec;
// Set after a thread has started and cleared once it is joined, so each thread is joined once
// through these entries.
int inquiry_running = 0; // a thread of inquiry_rec is to be joined (stack_lock)

void *inquiry_thread_proc(void *arg)
{
    bt_inquiry_t *rec = (bt_inquiry_t *)arg;
    thread_proc_start();
    // Init, start and loop run in order while each returns 0. Shut runs whenever it is set, even
    // when an earlier step failed.
    int r = rec->init ? rec->init(rec) : 0;
    if (r == 0 && rec->start)
        r = rec->start(rec);
    if (r == 0 && rec->loop)
        rec->loop(rec);
    if (rec->shut)
        rec->shut(rec);
    return nullptr;
}

bool started_locked()
{
    // A failed start leaves stack_started at 0, so the next entry tries to start the stack again.
    if (!stack_started)
        stack_started = bt_init_stack() == 0;
    return stack_started != 0;
}

void join_discovery_locked()
{
    if (inquiry_running) {
        // Cancelling also joins the thread, so the record is idle when this returns.
        bt_discover_cancel(&inquiry_rec);
        inquiry_running = 0;
    }
}

} // namespace

extern "C" {

int bt_init_stack(void)
{
    if (bt_bz_init_stack() != 0)
        return -1;
    bt_stack.set_params = bt_bz_set_params;
    bt_stack.ops = {bt_bz_init,  bt_bz_free,    bt_bz_connect, bt_bz_disconnect, bt_bz_read,
                    bt_bz_write, bt_bz_waitget, bt_bz_waitset, bt_bz_waitfor};
    bt_stack.adapter_available = bt_bz_adapter_available;
    bt_stack.shut_stack = bt_bz_shut_stack;
    bt_stack.inquiry_init = bt_bz_inquiry_init;
    bt_stack.inquiry_start = bt_bz_inquiry_start;
    bt_stack.inquiry_loop = bt_bz_inquiry_loop;
    bt_stack.inquiry_shut = bt_bz_inquiry_shut;
    bt_stack.inquiry_cancel = bt_bz_inquiry_cancel;
    return 0;
}

int bt_shut_stack(void)
{
    int r = bt_stack.shut_stack ? bt_stack.shut_stack() : 0;
    // Clearing the table makes later calls see no functions instead of those of a stack that is
    // shut.
    memset(&bt_stack, 0, sizeof bt_stack);
    return r;
}

int bt_parse_address(const char *text, unsigned char out[6])
{
    if (!text || !out)
        return -1;
    unsigned long long v = 0;
    int digits = 0;
    // For "00:11:22:33:44:55", the separators are skipped and v becomes 0x001122334455. The loop
    // below then writes out[0]=0x55 up to out[5]=0x00.
    for (const char *c = text; *c; c++) {
        int d;
        if (*c >= '0' && *c <= '9')
            d = *c - '0';
        else if (*c >= 'a' && *c <= 'f')
            d = *c - 'a' + 10;
        else if (*c >= 'A' && *c <= 'F')
            d = *c - 'A' + 10;
        else
            continue; // separators
        if (++digits > 12)
            return -1; // a longer text would name another device
        v = (v << 4) | (unsigned)d;
    }
    if (digits != 12)
        return -1;
    for (int i = 0; i < 6; i++)
        out[i] = (unsigned char)(v >> (8 * i));
    return 0;
}

int add_result(bt_inquiry_t *rec, const char *address, int dev_class, const char *name, int value)
{
    if (!rec || !address || strnlen(address, BT_RESULT_ADDRESS_SIZE) >= BT_RESULT_ADDRESS_SIZE)
        return -1;
    int idx = -1;
    // Unmatched addresses leave idx at -1, and only those face the class filter below.
    for (int i = 0; i < rec->count; i++) // the last one found counts
        if (strcmp(rec->results[i].address, address) == 0)
            idx = i;
    if (idx < 0) {
        // A new device needs a nonzero class, and with a filter set it needs exactly that class.
        if (dev_class == 0 || (rec->class_filter != 0 && dev_class != rec->class_filter))
            return -1;
        if (rec->count >= BT_MAX_RESULTS)
            return -1; // further devices in range are left out
        idx = rec->count++;
        memset(&rec->results[idx], 0, sizeof rec->results[idx]);
        rec->results[idx].dev_class = dev_class;
    } else if (dev_class != 0) {
        rec->results[idx].dev_class = dev_class;
    }
    bt_result_t &r = rec->results[idx];
    snprintf(r.address, sizeof r.address, "%s", address);
    if (name)
        snprintf(r.name, sizeof r.name, "%s", name);
    r.value = value;
    return idx;
}

int bt_result_conn_string(const bt_result_t *r, char *out)
{
    if (!r || !out)
        return -1;
    char name[BT_RESULT_NAME_SIZE];
    // A copy is edited, so the stored result keeps its "/" characters.
    snprintf(name, sizeof name, "%s", r->name[0] ? r->name : "Unknown");
    for (char *c = name; *c; c++)
        if (*c == '/')
            *c = '_';
    // "%.4s" uses at most the first 4 characters of the PIN.
    int n = snprintf(out, COMM_CONN_STRING_SIZE, "%s/%s/%d/%.4s/%d/%d/%s", COMM_PREFIX_BT, r->address,
                     BT_DEFAULT_CHANNEL, BT_DEFAULT_PIN, BT_DEFAULT_TIMEOUT_MS, r->dev_class, name);
    // Truncation returns -1, so an incomplete string never counts as a result.
    return (n > 0 && n < COMM_CONN_STRING_SIZE) ? 0 : -1;
}

int bt_discover(bt_inquiry_t *rec, int class_filter, bt_progress_cb_t progress, bt_inquiry_step_t init,
                bt_inquiry_step_t start, bt_inquiry_step_t loop, bt_inquiry_step_t shut, bt_inquiry_step_t cancel,
                void *user)
{
    if (!rec)
        return -1;
    // The whole record is cleared first, which also resets count and the cancel flag from any
    // earlier run.
    memset(rec, 0, sizeof *rec);
    // Marked as unset before creation, so a record whose event was never created does not hold
    // descriptor 0.
    rec->cancel_event.fd = rec->cancel_event.wfd = -1;
    rec->class_filter = class_filter;
    rec->progress = progress;
    rec->add = add_result;
    rec->init = init;
    rec->start = start;
    rec->loop = loop;
    rec->shut = shut;
    rec->cancel_step = cancel;
    rec->user = user;
    if (plat_event_create(&rec->cancel_event) != 0)
        return -1;
    if (thread_create(&rec->thread, inquiry_thread_proc, rec, 0) != 0) {
        // Without a thread nothing would ever close the event, so it is closed here.
        plat_event_close(&rec->cancel_event);
        return -1;
    }
    return 0;
}

int bt_discover_cancel(bt_inquiry_t *rec)
{
    if (!rec)
        return -1;
    // The flag is set before the stack's cancel step runs, so a loop woken by that step already
    // sees it.
    __atomic_store_n(&rec->cancel, 1, __ATOMIC_RELEASE);
    if (rec->cancel_step)
        rec->cancel_step(rec);
    // Returns only after the inquiry thread has ended.
    return bt_discover_wait(rec);
}

int bt_discover_wait(bt_inquiry_t *rec)
{
    if (!rec)
        return -1;
    if (rec->thread.valid) {
        thread_join(&rec->thread);
        // The event is closed only after the join, so the loop never waits on a closed event.
        plat_event_close(&rec->cancel_event);
    }
    return 0;
}

int bt_comm_start(void)
{
    std::lock_guard<std::mutex> lk(stack_lock);
    return started_locked() ? 0 : -1;
}

void bt_comm_stop(void)
{
    std::lock_guard<std::mutex> lk(stack_lock);
    // Joins first, because the running inquiry calls stack functions that bt_shut_stack removes.
    join_discovery_locked(); // the inquiry thread never outlives the library
    if (stack_started)
        bt_shut_stack();
    stack_started = 0;
}

int bt_comm_started(void)
{
    std::lock_guard<std::mutex> lk(stack_lock);
    return stack_started;
}

int comm_bt_is_available(void)
{
    std::lock_guard<std::mutex> lk(stack_lock);
    if (!started_locked())
        return 0;
    return bt_stack.adapter_available ? bt_stack.adapter_available() : 0;
}

int comm_bt_discover(bt_progress_cb_t progress, int class_filter, void *user)
{
    std::lock_guard<std::mutex> lk(stack_lock);
    if (!started_locked())
        return -1;
    join_discovery_locked(); // a new discovery replaces a running one
    if (bt_discover(&inquiry_rec, class_filter, progress, bt_stack.inquiry_init, bt_stack.inquiry_start,
                    bt_stack.inquiry_loop, bt_stack.inquiry_shut, bt_stack.inquiry_cancel, user) != 0)
        return -1;
    inquiry_running = 1;
    return 0;
}

int comm_bt_discover_cancel(void *, void *)
{
    std::lock_guard<std::mutex> lk(stack_lock);
    // The stack is brought up first if needed, and 0 is returned whether or not an inquiry was
    // running.
    if (!started_locked())
        return 0;
    if (inquiry_running) {
        bt_discover_cancel(&inquiry_rec);
        inquiry_running = 0;
    }
    return 0;
}

int comm_bt_discover_wait_n(char (*out)[COMM_CONN_STRING_SIZE], int capacity, int *count)
{
    if (count)
        *count = 0;
    if (!out || !count || capacity <= 0)
        return -1;
    // Zero results then leave an empty first string.
    out[0][0] = 0;
    // The lock is held while joining, so other entries block until the inquiry thread ends.
    std::lock_guard<std::mutex> lk(stack_lock);
    if (bt_discover_wait(&inquiry_rec) != 0)
        return -1;
    inquiry_running = 0;
    int n = 0;
    // Results whose string would not fit are skipped, so count can be lower than the number of
    // devices found.
    for (int i = 0; i < inquiry_rec.count && n < capacity; i++)
        if (bt_result_conn_string(&inquiry_rec.results[i], out[n]) == 0)
            n++;
    *count = n;
    return 0;
}

int comm_bt_discover_wait(char (*out)[COMM_CONN_STRING_SIZE], int *count)
{
    // The capacity is the full result table.
    return comm_bt_discover_wait_n(out, BT_MAX_RESULTS, count);
}

int comm_bt_discover_wait_deprecated(bt_result_entry_t *out, int *count)
{
    if (count)
        *count = 0;
    if (!out || !count)
        return -1;
    std::lock_guard<std::mutex> lk(stack_lock);
    if (bt_discover_wait(&inquiry_rec) != 0)
        return -1;
    inquiry_running = 0;
    // Every result found is copied, one entry per result.
    for (int i = 0; i < inquiry_rec.count; i++) {
        const bt_result_t &r = inquiry_rec.results[i];
        memset(&out[i], 0, sizeof out[i]);
        memcpy(out[i].address, r.address, sizeof out[i].address);
        snprintf(out[i].name, sizeof out[i].name, "%s", r.name[0] ? r.name : "Unknown");
        out[i].dev_class = r.dev_class;
    }
    *count = inquiry_rec.count;
    return 0;
}

} // extern "C"
