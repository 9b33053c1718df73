// The protocols' device listings, the USB hot-plug registration made at
// start-up and ended at shut-down, and the Bluetooth discovery entries, all
// at the boundary to the communication library and without hardware.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "comm/bt.h"
#include "comm/comm.h"
#include "comm/usb_utils.h"
#include "platform/plat_bt.h"
#include "protocol/VKL_comm.h"
#include "protocol/mxx_comm.h"

namespace {

using ConnStrings = std::vector<char[MXX_CONN_STRING_SIZE]>;

// USB vendor ids of the devices plugged into this machine.
std::set<std::string> plugged_vendors()
{
    std::set<std::string> out;
    DIR *d = opendir("/sys/bus/usb/devices");
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        std::ifstream f(std::string("/sys/bus/usb/devices/") + e->d_name + "/idVendor");
        std::string v;
        if (f >> v)
            out.insert(v);
    }
    closedir(d);
    return out;
}

// Where neither the instruments' vendor nor the FTDI chip maker's is
// plugged in, nothing may be listed.
bool no_candidates_plugged()
{
    auto v = plugged_vendors();
    return !v.count("1781") && !v.count("0403");
}

struct Owner {
    std::atomic<int> calls{0};
};

void list_changed(void *owner)
{
    static_cast<Owner *>(owner)->calls++;
}

// Every test leaves the library down, as it found it.
class DeviceLists : public ::testing::Test {
protected:
    void TearDown() override
    {
        MXX_shut();
        EXPECT_EQ(comm_usb_registered(), 0);
    }
};

} // namespace

// Before any MXX_init both listings return -1, and each resets the count. The count is set to 7
// first so that the reset to 0 can be seen.
TEST_F(DeviceLists, InstrumentListingWithoutTheLibraryFails)
{
    // Four slots are allocated, so a listing that wrongly wrote would still stay inside the
    // vector.
    ConnStrings out(4);
    int count = 7;
    EXPECT_EQ(MXX_list_usb_devices(out.data(), 4, &count), -1);
    EXPECT_EQ(count, 0);
    count = 7;
    EXPECT_EQ(VKL_list_devices(out.data(), 4, &count), -1);
    EXPECT_EQ(count, 0);
}

TEST_F(DeviceLists, InstrumentListingGivesUsbStringsOnly)
{
    ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
    // Each capacity gets one extra slot holding "guard". A listing that wrote a string past the
    // capacity it was given would overwrite that marker, which the last check in the loop reads
    // back.
    for (int capacity : {1, 2, 32}) {
        ConnStrings out(size_t(capacity) + 1);
        strcpy(out[size_t(capacity)], "guard");
        int count = -1;
        EXPECT_EQ(MXX_list_usb_devices(out.data(), capacity, &count), 0) << capacity;
        ASSERT_GE(count, 0);
        ASSERT_LE(count, capacity);
        // Real hardware may be attached, so an empty result is demanded only when sysfs shows
        // neither vendor id. If sysfs cannot be read at all, the set is empty and an empty listing
        // is demanded too.
        if (no_candidates_plugged()) {
            EXPECT_EQ(count, 0) << "nothing plugged in, nothing listed";
        }
        for (int i = 0; i < count; i++) {
            std::string s = out[size_t(i)];
            // rfind(prefix, 0) == 0 is a starts-with test. Each entry must be a USBU/ or USBF/
            // string that carries the 1781 vendor field.
            EXPECT_TRUE(s.rfind("USBU/", 0) == 0 || s.rfind("USBF/", 0) == 0) << s;
            EXPECT_NE(s.find("/1781/"), std::string::npos) << s;
        }
        EXPECT_STREQ(out[size_t(capacity)], "guard") << "written beyond the capacity";
    }
}

// Capacity 0, a negative capacity and a null array all return -1 and zero the count. A null count
// pointer only returns -1, because there is nothing to reset.
TEST_F(DeviceLists, InstrumentListingRefusesBadArguments)
{
    ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
    ConnStrings out(2);
    int count = 7;
    EXPECT_EQ(MXX_list_usb_devices(out.data(), 0, &count), -1);
    EXPECT_EQ(count, 0);
    count = 7;
    EXPECT_EQ(MXX_list_usb_devices(out.data(), -3, &count), -1);
    EXPECT_EQ(count, 0);
    count = 7;
    EXPECT_EQ(MXX_list_usb_devices(nullptr, 2, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(MXX_list_usb_devices(out.data(), 2, nullptr), -1);
}

// The legacy listing has its own init and shut. Its entries must all begin with "USBF/1" and carry
// the 0403/6001 pair. Its refusals match those of MXX_list_usb_devices.
TEST_F(DeviceLists, LegacyInstrumentListingGivesFtdiStringsOnly)
{
    ASSERT_EQ(VKL_init(), 0);
    ConnStrings out(9);
    strcpy(out[8], "guard");
    int count = -1;
    EXPECT_EQ(VKL_list_devices(out.data(), 8, &count), 0);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 8);
    if (no_candidates_plugged()) {
        EXPECT_EQ(count, 0);
    }
    for (int i = 0; i < count; i++) {
        std::string s = out[size_t(i)];
        EXPECT_EQ(s.rfind("USBF/1", 0), 0u) << s;
        EXPECT_NE(s.find("/0403/6001"), std::string::npos) << s;
    }
    EXPECT_STREQ(out[8], "guard");
    count = 7;
    EXPECT_EQ(VKL_list_devices(out.data(), 0, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VKL_list_devices(nullptr, 8, &count), -1);
    EXPECT_EQ(VKL_list_devices(out.data(), 8, nullptr), -1);
    // VKL_shut runs here, and TearDown then runs MXX_shut on top of it.
    VKL_shut();
}

// The registration holds one callback at a time. The owners' call counts show that each
// comm_usb_notify returning 1 reaches only the owner registered at that moment.
TEST_F(DeviceLists, InitRegistersTheListChangedCallback)
{
    Owner sn80, pf60;
    ASSERT_EQ(MXX_init(nullptr, list_changed, &sn80), 0);
    EXPECT_EQ(comm_usb_registered(), 1);
    // Notify returns 1 and raises sn80 from 0 to 1, so it invoked the one registered callback
    // once.
    EXPECT_EQ(comm_usb_notify(), 1);
    EXPECT_EQ(sn80.calls.load(), 1);
    // The second instrument class initialises after the first: its callback
    // takes the one registration over.
    ASSERT_EQ(MXX_init(nullptr, list_changed, &pf60), 0);
    // With pf60 now registered, the notify from the second init plus these two bring pf60 to 2 and
    // leave sn80 at 1.
    EXPECT_EQ(comm_usb_notify(), 1);
    EXPECT_EQ(comm_usb_notify(), 1);
    EXPECT_EQ(sn80.calls.load(), 1);
    EXPECT_EQ(pf60.calls.load(), 2);
    // Initialising without a callback leaves the registration as it is.
    ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(comm_usb_registered(), 1);
    EXPECT_EQ(comm_usb_notify(), 1);
    EXPECT_EQ(pf60.calls.load(), 3);

    // After shutting down, notify returns 0 and reaches no owner.
    EXPECT_EQ(MXX_shut(), 0);
    EXPECT_EQ(comm_usb_registered(), 0);
    EXPECT_EQ(comm_usb_notify(), 0);
    EXPECT_EQ(pf60.calls.load(), 3) << "no call after shutting down";

    // Started again, the library registers anew.
    ASSERT_EQ(MXX_init(nullptr, list_changed, &sn80), 0);
    // A re-registration after shutting down works like the first one: sn80 goes from 1 to 2.
    EXPECT_EQ(comm_usb_registered(), 1);
    EXPECT_EQ(comm_usb_notify(), 1);
    EXPECT_EQ(sn80.calls.load(), 2);
}

// Passing a null callback to a fresh library registers nothing. Notify then returns 0.
TEST_F(DeviceLists, InitWithoutCallbackStartsNoNotification)
{
    ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(comm_usb_registered(), 0);
    EXPECT_EQ(comm_usb_notify(), 0);
}

TEST_F(DeviceLists, LegacyShutEndsTheNotificationOfEveryone)
{
    // The VK-740 object is shut first at exit, and the library is one.
    Owner pf60;
    ASSERT_EQ(MXX_init(nullptr, list_changed, &pf60), 0);
    ASSERT_EQ(VKL_init(), 0);
    // MXX_init registered pf60, and VKL_init leaves the count at 1.
    EXPECT_EQ(comm_usb_registered(), 1);
    EXPECT_EQ(VKL_shut(), 0);
    EXPECT_EQ(comm_usb_registered(), 0);
    EXPECT_EQ(comm_usb_notify(), 0);
    // pf60 was never notified, so its count stays 0.
    EXPECT_EQ(pf60.calls.load(), 0);
    // The other objects' shut-down afterwards is harmless.
    EXPECT_EQ(MXX_shut(), 0);
    // comm_usb_register needs the library running and returns -1 once it is down.
    EXPECT_EQ(comm_usb_register(list_changed, &pf60), -1) << "the library is down";
}

TEST_F(DeviceLists, DeregisteringAloneStopsTheCallsButKeepsTheLibrary)
{
    Owner o;
    ASSERT_EQ(MXX_init(nullptr, list_changed, &o), 0);
    // Deregistering without shutting down leaves the library running. Listings still succeed, but
    // notify reaches nobody.
    ASSERT_EQ(comm_usb_deregister(), 0);
    EXPECT_EQ(comm_usb_registered(), 0);
    EXPECT_EQ(comm_usb_notify(), 0);
    ConnStrings out(2);
    int count = -1;
    EXPECT_EQ(MXX_list_usb_devices(out.data(), 2, &count), 0) << "the library still runs";
    EXPECT_EQ(o.calls.load(), 0);
}

// ---- Bluetooth discovery -------------------------------------------------------

namespace {

// Inquiry steps standing in for the radio: two devices in range, one of them
// of the instruments' class of device.
int fake_init(bt_inquiry_t *)
{
    return 0;
}
int fake_start(bt_inquiry_t *)
{
    return 0;
}
// The first entry's class differs from the instrument's. Progress is reported once with the flag
// 1, only if add accepted the instrument, and then once more with 0.
int fake_loop(bt_inquiry_t *rec)
{
    rec->add(rec, "00:11:22:33:44:66", 0x5A020C, "Phone", 0);
    if (rec->add(rec, "00:11:22:33:44:55", 0xFFE050, "SN80 12", 0) >= 0 && rec->progress)
        rec->progress(rec->results, rec->count, 1, rec->user);
    if (rec->progress)
        rec->progress(rec->results, rec->count, 0, rec->user);
    return 0;
}
int fake_shut(bt_inquiry_t *)
{
    return 0;
}
int fake_cancel(bt_inquiry_t *)
{
    return 0;
}

// The fields are atomic so that the count can be read after the discovery whatever thread ran the
// callback.
struct Progress {
    std::atomic<int> calls{0}, last_count{-1};
};
void on_progress(const bt_result_t *, int count, int, void *user)
{
    auto *p = static_cast<Progress *>(user);
    p->calls++;
    p->last_count = count;
}

} // namespace

// This test is the opposite of the next one. With no Bluetooth sockets, discovery returns -1,
// cancel still returns 0, and the progress callback never runs.
TEST_F(DeviceLists, BluetoothDiscoveryWithoutAStack)
{
    if (plat_bt_stack_available())
        GTEST_SKIP() << "this kernel has Bluetooth sockets";
    ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(MXX_bt_is_available(), 0);
    Progress p;
    EXPECT_EQ(MXX_comm_bt_discover(on_progress, &p), -1);
    EXPECT_EQ(MXX_comm_bt_discover_cancel(nullptr, nullptr), 0);
    EXPECT_EQ(p.calls.load(), 0);
}

TEST_F(DeviceLists, BluetoothDiscoveryListsTheInstrumentsClassOnly)
{
    ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
    if (!plat_bt_stack_available())
        GTEST_SKIP() << "no Bluetooth sockets in this kernel: the stack does not start";
    EXPECT_EQ(MXX_bt_is_available(), comm_bt_is_available());
    // The radio's inquiry steps are swapped for the stand-in for this test.
    bt_stack_t saved = bt_stack;
    bt_stack.inquiry_init = fake_init;
    bt_stack.inquiry_start = fake_start;
    bt_stack.inquiry_loop = fake_loop;
    bt_stack.inquiry_shut = fake_shut;
    bt_stack.inquiry_cancel = fake_cancel;
    Progress p;
    int r = MXX_comm_bt_discover(on_progress, &p);
    // The output is given room for the maximum number of results the stack can return.
    ConnStrings out(BT_MAX_RESULTS);
    int count = -1;
    int w = MXX_comm_bt_discover_wait(out.data(), &count);
    bt_stack = saved;
    ASSERT_EQ(r, 0);
    ASSERT_EQ(w, 0);
    // Only one of the two added devices survives, namely the one with the instrument's class.
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(out[0], "BLTH/00:11:22:33:44:55/1/1234/60000/16769104/SN80 12");
    // Two calls arrive, and the last one carries count 1. This means add accepted the instrument
    // entry and the results held one entry at the end.
    EXPECT_EQ(p.calls.load(), 2);
    EXPECT_EQ(p.last_count.load(), 1);
    // Cancel after the discovery has finished returns 0.
    EXPECT_EQ(MXX_comm_bt_discover_cancel(nullptr, nullptr), 0) << "nothing running";
}
