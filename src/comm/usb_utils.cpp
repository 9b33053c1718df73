/*
 * Holds the helpers shared by the USB transports: the listing pattern match, the FTDI EEPROM
 * checksum and the hot-plug registration. A registration record keeps callback and owner under
 * cb_lock and the thread's lifetime under life. usb_register stores the callback and, when no
 * thread runs, creates the stop event, opens hot-plug events or else a kernel uevent descriptor,
 * and starts the thread. The thread calls usb_notify per change until stop is set; usb_deregister
 * sets stop, wakes and joins the thread, then closes what registration opened.
 */
#include "comm/usb_utils.h"

#include <atomic>
#include <mutex>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "log/log.h"
#include "comm/threads.h"
#include "platform/plat_event.h"
#include "platform/plat_usb.h"

// The callback runs while cb_lock is held, so replacing or clearing it waits for a running
// callback to return.
struct usb_event_reg {
    std::mutex life;    // register / deregister
    std::mutex cb_lock; // callback and owner against the thread's calls
    usb_event_cb_t cb = nullptr;
    void *owner = nullptr;
    thread_t thread{};
    std::atomic<int> stop{0};
    plat_event_t stop_event{-1, -1};
    plat_usb_hotplug_t *hotplug = nullptr; // set before the thread starts, closed after it ended
    int uevent_fd = -1;                    // the kernel's events where libusb has no hot-plug
};

namespace {

const int kRunSliceMs = 200; // bounds how long a lost wake-up delays the stop

void on_hotplug(void *arg)
{
    usb_notify((usb_event_reg_t *)arg);
}

// The mode is chosen on every pass: hot-plug events are run in 200 ms slices and arrive through
// on_hotplug; a failed run waits one slice on the stop event so the loop does not spin. A uevent
// descriptor is waited on together with the stop event, each drained change notifying once. With
// neither, the thread only waits to be stopped.
void *usb_reg_thread_proc(void *arg)
{
    usb_event_reg_t *rec = (usb_event_reg_t *)arg;
    thread_proc_start();
    log_write("USB", "USB notification thread started\n");
    while (!rec->stop.load()) {
        if (rec->hotplug) {
            if (plat_usb_hotplug_run(rec->hotplug, kRunSliceMs) != 0)
                plat_wait_fd(-1, 0, &rec->stop_event, kRunSliceMs, nullptr);
        } else if (rec->uevent_fd >= 0) {
            short rev = 0;
            int r = plat_wait_fd(rec->uevent_fd, POLLIN, &rec->stop_event, -1, &rev);
            if (r == 1) {
                int changes = plat_uevent_drain(rec->uevent_fd);
                for (int i = 0; i < changes; i++)
                    usb_notify(rec);
            } else if (r < 0) {
                // After an error on the uevent descriptor it is not polled again; the thread waits
                // only for the stop event.
                plat_wait_fd(-1, 0, &rec->stop_event, -1, nullptr);
            }
        } else {
            plat_wait_fd(-1, 0, &rec->stop_event, -1, nullptr);
        }
    }
    log_write("USB", "USB notification thread finished\n");
    return nullptr;
}

} // namespace

extern "C" {

int usb_pattern_match(const char *text, const char *pattern)
{
    if (!pattern || !*pattern)
        return 1;
    if (!text)
        text = "";
    // Example: text "AB12" with pattern "A?1" matches; text "A" with pattern "AB" also matches, as
    // only one character is compared.
    for (size_t i = 0; text[i] && pattern[i]; i++)
        if (pattern[i] != '?' && pattern[i] != text[i])
            return 0;
    return 1;
}

unsigned short ftdi_eeprom_checksum(const unsigned short *words, int nwords)
{
    // Example: a single zero word gives 0xAAAA, rotated left to 0x5555; null words return 0xAAAA.
    unsigned short v = 0xAAAA;
    for (int i = 0; words && i < nwords; i++) {
        v ^= words[i];
        v = (unsigned short)((v << 1) | (v >> 15));
    }
    return v;
}

usb_event_reg_t *usb_event_reg_create(void)
{
    return new usb_event_reg();
}

void usb_event_reg_destroy(usb_event_reg_t *rec)
{
    if (!rec)
        return;
    // Stopping the thread first keeps it from reading the record after the delete.
    usb_deregister(rec);
    delete rec;
}

int usb_register(usb_event_reg_t *rec, usb_event_cb_t cb, void *owner)
{
    if (!rec)
        return -1;
    std::lock_guard<std::mutex> life(rec->life);
    {
        // One registration per process: the last one's callback takes effect.
        std::lock_guard<std::mutex> lk(rec->cb_lock);
        rec->cb = cb;
        rec->owner = owner;
    }
    // A second registration only swaps the callback; the thread keeps its existing mode.
    if (rec->thread.valid)
        return 0;
    if (plat_event_create(&rec->stop_event) != 0)
        return -1;
    rec->stop.store(0);
    // The thread selects its mode from hotplug, so it is cleared whenever opening fails. When
    // neither source opens, the thread still starts and usb_hotplug_live reports 0.
    if (plat_usb_hotplug_open(&rec->hotplug, on_hotplug, rec) != 0) {
        rec->hotplug = nullptr;
        rec->uevent_fd = plat_uevent_open();
        if (rec->uevent_fd < 0)
            log_write("USB", "USB hot-plug events not available; device list changes are not reported\n");
    }
    if (thread_create(&rec->thread, usb_reg_thread_proc, rec, 0) != 0) {
        plat_usb_hotplug_close(rec->hotplug);
        rec->hotplug = nullptr;
        if (rec->uevent_fd >= 0)
            close(rec->uevent_fd);
        rec->uevent_fd = -1;
        plat_event_close(&rec->stop_event);
        // Zeroing the thread record leaves valid false, so a later usb_register tries again from
        // the start.
        memset(&rec->thread, 0, sizeof rec->thread);
        return -1;
    }
    return 0;
}

int usb_deregister(usb_event_reg_t *rec)
{
    if (!rec)
        return 0;
    std::lock_guard<std::mutex> life(rec->life);
    if (rec->thread.valid) {
        // Flag, event and hot-plug wake cover each of the thread's three waits; the handles are
        // closed only after the join, as the thread uses them until it ends.
        rec->stop.store(1);
        plat_event_set(&rec->stop_event);
        plat_usb_hotplug_wake(rec->hotplug);
        thread_join(&rec->thread);
        plat_usb_hotplug_close(rec->hotplug);
        rec->hotplug = nullptr;
        if (rec->uevent_fd >= 0)
            close(rec->uevent_fd);
        rec->uevent_fd = -1;
        plat_event_close(&rec->stop_event);
    }
    // Cleared also when no thread ran, so usb_notify calls nothing afterwards.
    std::lock_guard<std::mutex> lk(rec->cb_lock);
    rec->cb = nullptr;
    rec->owner = nullptr;
    return 0;
}

int usb_registered(usb_event_reg_t *rec)
{
    if (!rec)
        return 0;
    std::lock_guard<std::mutex> life(rec->life);
    return rec->thread.valid ? 1 : 0;
}

int usb_hotplug_live(usb_event_reg_t *rec)
{
    if (!rec)
        return 0;
    std::lock_guard<std::mutex> life(rec->life);
    return (rec->hotplug || rec->uevent_fd >= 0) ? 1 : 0;
}

int usb_notify(usb_event_reg_t *rec)
{
    if (!rec)
        return 0;
    std::lock_guard<std::mutex> lk(rec->cb_lock);
    if (!rec->cb)
        return 0;
    rec->cb(rec->owner);
    return 1;
}

} // extern "C"
