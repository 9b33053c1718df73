// The SN-80 and PF-60 objects on the USB side, without hardware: the device
// list they check against, and the hot-plug notification they register at
// Init and that ends with the first Shut.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "comm/usb_utils.h"
#include "devices/device16.h"
#include "devices/device30.h"
#include "devices/device_mxx.h"
#include "instrument_fixture.h"

using namespace devtest;

namespace {

// True where neither the instruments' USB vendor nor the FTDI chip maker's
// is plugged into this machine: then nothing can be listed.
bool no_candidates_plugged()
{
    std::set<std::string> vendors;
    if (DIR *d = opendir("/sys/bus/usb/devices")) {
        while (struct dirent *e = readdir(d)) {
            std::ifstream f(std::string("/sys/bus/usb/devices/") + e->d_name + "/idVendor");
            std::string v;
            if (f >> v)
                vendors.insert(v);
        }
        closedir(d);
    }
    return !vendors.count("1781") && !vendors.count("0403");
}

} // namespace

TEST(UsbDeviceList, ListsConnectionStringsOfPluggedInstrumentsOnly)
{
    ASSERT_EQ(MXX_init(nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(zoldev::list_usb_devices(0).empty());
    EXPECT_TRUE(zoldev::list_usb_devices(-1).empty());
    auto list = zoldev::list_usb_devices(32);
    EXPECT_LE(list.size(), 32u);
    if (no_candidates_plugged()) {
        EXPECT_TRUE(list.empty());
    }
    for (const auto &s : list)
        EXPECT_TRUE(s.rfind("USBU/", 0) == 0 || s.rfind("USBF/", 0) == 0) << s;
    MXX_shut();
    EXPECT_TRUE(zoldev::list_usb_devices(32).empty()) << "library down: nothing listed";
}

TEST(UsbDeviceList, HotPlugNotificationReachesTheLastInitialisedObject)
{
    Sink sink16, sink30;
    TM16Device sn80;
    TM30Device pf60;
    ASSERT_TRUE(sn80.Setup("A0012345"));
    ASSERT_TRUE(pf60.Setup("C0012345"));
    // The main window's order: the SN-80 object first, then the PF-60.
    sn80.Init(&sink16);
    EXPECT_EQ(comm_usb_registered(), 1) << "Init registers the hot-plug callback";
    pf60.Init(&sink30);
    EXPECT_FALSE(sn80.IsOnList());
    EXPECT_FALSE(pf60.IsOnList());

    // What the notification thread does when a device arrives or leaves.
    ASSERT_EQ(comm_usb_notify(), 1);
    ASSERT_TRUE(sink30.wait_id(ZOL_EVT_DEVICE_LIST_CHANGED));
    EXPECT_EQ(sink16.count(ZOL_EVT_DEVICE_LIST_CHANGED), 0) << "one registration: the last one's";
    if (no_candidates_plugged()) {
        EXPECT_FALSE(pf60.IsOnList());
    }

    // At exit the SN-80 object is shut before the PF-60 one; the first Shut
    // ends the notification for both.
    sn80.Shut();
    EXPECT_EQ(comm_usb_registered(), 0);
    EXPECT_EQ(comm_usb_notify(), 0);
    pf60.Shut();
    process_pending();
    EXPECT_EQ(sink30.count(ZOL_EVT_DEVICE_LIST_CHANGED), 1);
    EXPECT_EQ(sink16.count(ZOL_EVT_DEVICE_LIST_CHANGED), 0);
}

TEST(UsbDeviceList, SingleObjectGetsTheNotification)
{
    Sink sink;
    TM16Device sn80;
    ASSERT_TRUE(sn80.Setup("A0012345"));
    sn80.Init(&sink);
    ASSERT_EQ(comm_usb_notify(), 1);
    ASSERT_EQ(comm_usb_notify(), 1);
    ASSERT_TRUE(sink.wait_id(ZOL_EVT_DEVICE_LIST_CHANGED, 2));
    EXPECT_FALSE(sn80.IsOnList());
    sn80.Shut();
    EXPECT_EQ(comm_usb_notify(), 0);
}
