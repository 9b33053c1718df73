// The "Measuring devices" page's rules without windows: units and ports
// offered, status lines with their Apply states, and what Apply stores.
#include <gtest/gtest.h>

#include "settings/devices_rules.h"

using namespace devsettings;

// Every row here passes connected = true, so Apply depends only on whether the choice differs from
// the stored options. For example, SN-80 with unit 2001 against a stored SN-80/2001 gives false,
// while unit 2002 gives true. An SN-80 unit against a stored "no device" also gives true. A
// port-based VK-740 with no port selected gives false.
TEST(SettingsDevices, StatusAndApplyTable)
{
    TDeviceOptions stored;
    stored.DeviceType = kSN80;
    stored.M16Serial = "2001";
    stored.M30Serial = "C77";
    stored.DevicePort = "/dev/ttyS0";
    // The "none" options keep the stored serials and port and differ only in the model. Cases
    // against them therefore test the model comparison alone.
    TDeviceOptions none = stored;
    none.DeviceType = kNoDevice;

    struct Case {
        const char *what;
        int model;
        bool selected;
        const char *selection;
        const TDeviceOptions *opts;
        const char *text;
        bool apply;
    } cases[] = {
        {"no device while SN-80 is stored", kNoDevice, false, "", &stored, "No device selected.", true},
        {"no device already stored", kNoDevice, true, "x", &none, "No device selected.", false},
        {"SN-80 without a unit", kSN80, false, "", &stored, "No device selected.", true},
        {"SN-80 without a unit, none stored", kSN80, false, "", &none, "No device selected.", false},
        {"SN-80 the stored unit", kSN80, true, "2001", &stored, "Device:2001", false},
        {"SN-80 another unit", kSN80, true, "2002", &stored, "Device:2002", true},
        {"SN-80 the unit, other model stored", kSN80, true, "2001", &none, "Device:2001", true},
        {"PF-60 without a unit", kPF60, false, "", &stored, "No device selected.", true},
        {"PF-60 the stored unit, SN-80 stored", kPF60, true, "C77", &stored, "Device:C77", true},
        {"VK-740 the stored port, other model", kVK740, true, "/dev/ttyS0", &stored, "Device port:/dev/ttyS0", true},
        {"VK-740 no port at all", kVK740, false, "", &stored, "No device selected.", false},
    };
    for (const Case &c : cases) {
        // The Text shows the selected unit ("Device:") or port ("Device port:"), or "No device
        // selected." when nothing is selected.
        TSideStatus s = GammaStatus(c.model, c.selected, c.selection, *c.opts, true);
        EXPECT_TRUE(s.Known) << c.what;
        EXPECT_EQ(s.Text, c.text) << c.what;
        EXPECT_EQ(s.Apply, c.apply) << c.what;
    }
    TDeviceOptions vk = stored;
    vk.DeviceType = kVK740;
    // VK-740 with the stored port while VK-740 is stored is unchanged, so there is nothing to
    // apply.
    EXPECT_FALSE(GammaStatus(kVK740, true, "/dev/ttyS0", vk, true).Apply);
    // A model number outside the known constants gives Known false.
    EXPECT_FALSE(GammaStatus(7, true, "x", stored, true).Known);
}

// The unchanged choice of an instrument that is not connected can be applied
// again (that connects it); without a unit there is nothing to connect.
TEST(SettingsDevices, ApplyReconnectsAnUnchangedChoiceThatIsNotConnected)
{
    // Each option set stores its model together with a unit or port. The selected cases below
    // therefore repeat the stored choice, and the connected flag decides Apply.
    TDeviceOptions sn80;
    sn80.DeviceType = kSN80;
    sn80.M16Serial = "2001";
    TDeviceOptions pf60 = sn80;
    pf60.DeviceType = kPF60;
    pf60.M30Serial = "C77";
    TDeviceOptions vk = sn80;
    vk.DeviceType = kVK740;
    vk.DevicePort = "/dev/ttyS0";
    TDeviceOptions none;
    struct Case {
        int model;
        bool selected;
        const char *selection;
        const TDeviceOptions *opts;
        bool connected, apply;
    } cases[] = {
        {kSN80, true, "2001", &sn80, true, false},     {kSN80, true, "2001", &sn80, false, true},
        {kPF60, true, "C77", &pf60, true, false},      {kPF60, true, "C77", &pf60, false, true},
        {kVK740, true, "/dev/ttyS0", &vk, false, true}, {kVK740, false, "", &vk, false, false},
        {kSN80, false, "", &none, false, false},       {kNoDevice, false, "", &none, false, false},
    };
    // With the same unit, SN-80 and PF-60 give false when connected and true when not. VK-740 with
    // its stored port and not connected gives true. With nothing selected the result is false even
    // when not connected.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.selection) + " model " + std::to_string(c.model));
        EXPECT_EQ(GammaStatus(c.model, c.selected, c.selection, *c.opts, c.connected).Apply, c.apply);
    }
}

TEST(SettingsDevices, ScalesStatusTable)
{
    TDeviceOptions stored;
    stored.ScalesDriver = "lab.scl";
    stored.ScalesPort = "/dev/ttyUSB0";
    // ScalesStatus takes the driver's list row, name, file and port, whether any port exists, and
    // the stored options. Rows 0 and -1 both mean no driver, and against a stored driver that is a
    // change to apply. Changing only the port (ttyUSB0 to ttyS1) also applies.
    struct Case {
        int row;
        const char *name, *file, *port;
        bool anyPort;
        const char *text;
        bool apply;
    } cases[] = {
        {1, "Lab", "lab.scl", "/dev/ttyUSB0", true, "Scales:Lab", false}, // unchanged
        {1, "Lab", "lab.scl", "/dev/ttyS1", true, "Scales:Lab", true},    // port changed
        {2, "Other", "other.scl", "/dev/ttyUSB0", true, "Scales:Other", true},
        {0, "", "", "/dev/ttyUSB0", true, "No scales selected.", true}, // driver cleared
        {-1, "", "", "/dev/ttyUSB0", true, "No scales selected.", true},
        {2, "Other", "other.scl", "", false, "Scales:Other", false}, // no port at all
    };
    for (const Case &c : cases) {
        TSideStatus s = ScalesStatus(c.row, c.name, c.file, c.port, c.anyPort, stored);
        EXPECT_EQ(s.Text, c.text) << c.row << c.port;
        EXPECT_EQ(s.Apply, c.apply) << c.row << c.port;
    }
    TDeviceOptions empty;
    // Nothing chosen and nothing stored: there is nothing to apply.
    EXPECT_FALSE(ScalesStatus(0, "", "", "", true, empty).Apply);
}

TEST(SettingsDevices, ApplyStoresTheChoice)
{
    TDeviceOptions d;
    d.DeviceType = kPF60;
    d.M16Serial = "2001";
    d.M30Serial = "C77";
    d.DevicePort = "/dev/ttyS0";

    TDeviceOptions a = d;
    // ApplyGamma edits the options passed to it. The PF-60 unit and the port are kept for a later
    // choice of those models.
    ApplyGamma(kNoDevice, false, "", a); // clears only the SN-80 unit
    EXPECT_EQ(a.DeviceType, kNoDevice);
    EXPECT_EQ(a.M16Serial, "");
    EXPECT_EQ(a.M30Serial, "C77");
    EXPECT_EQ(a.DevicePort, "/dev/ttyS0");

    a = d;
    ApplyGamma(kSN80, false, "", a); // no unit: an empty identification
    EXPECT_EQ(a.DeviceType, kSN80);
    EXPECT_EQ(a.M16Serial, "");
    a = d;
    ApplyGamma(kPF60, true, "C88", a);
    EXPECT_EQ(a.M30Serial, "C88");
    a = d;
    ApplyGamma(kVK740, false, "", a); // keeps the port
    EXPECT_EQ(a.DeviceType, kVK740);
    EXPECT_EQ(a.DevicePort, "/dev/ttyS0");
    // A selected port replaces the kept one.
    ApplyGamma(kVK740, true, "/dev/pts/7", a);
    EXPECT_EQ(a.DevicePort, "/dev/pts/7");
    a = d;
    // An unknown model number leaves the options untouched, so DeviceType stays PF-60.
    ApplyGamma(9, true, "x", a);
    EXPECT_EQ(a.DeviceType, kPF60);

    // Row 0 clears the driver but still stores the port. A positive row stores the driver file.
    ApplyScales(0, "x.scl", "/dev/ttyS3", a);
    EXPECT_EQ(a.ScalesDriver, "");
    EXPECT_EQ(a.ScalesPort, "/dev/ttyS3");
    ApplyScales(3, "x.scl", "/dev/ttyS3", a);
    EXPECT_EQ(a.ScalesDriver, "x.scl");
}

TEST(SettingsDevices, UnitsAndPortsOffered)
{
    // The expectations show entries tagged USBF giving SN-80 units and USBU giving PF-60 units, in
    // list order. X9 is not offered, and VK-740 gets no units from this list.
    std::vector<std::string> listed = {"USBU/C100/1781/0c45", "USBF/2001/1781/0c44", "USBF/X9/1781/0c44",
                                       "USBF/2002/1781/0c44"};
    EXPECT_EQ(UnitIdentifications(listed, kSN80), (std::vector<wxString>{"2001", "2002"}));
    EXPECT_EQ(UnitIdentifications(listed, kPF60), (std::vector<wxString>{"C100"}));
    EXPECT_TRUE(UnitIdentifications(listed, kVK740).empty());
    // A unit's identification comes from the instrument: bytes beyond
    // U+10FFFF become replacement characters, not characters the toolkit
    // cannot encode.
    auto odd = UnitIdentifications({"USBF/2\xF4\x90\x80\x80/1781/0c44"}, kSN80);
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0], wxString::FromUTF8("2\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"));

    // The stored identification selects its row: 2002 is row 1.
    TUnitList u = UnitList({"2001", "2002"}, "2002", false);
    EXPECT_EQ(u.Selected, 1);
    u = UnitList({"2001"}, "2009", false); // not attached, not connected: not offered
    EXPECT_EQ(u.Rows.size(), 1u);
    EXPECT_EQ(u.Selected, -1);
    u = UnitList({}, "C5", true); // connected but not listed: the stored unit
    ASSERT_EQ(u.Rows.size(), 1u);
    EXPECT_EQ(u.Rows[0], "C5");
    EXPECT_EQ(u.Selected, 0);
    // With no listed unit and no stored one, nothing is offered even when connected.
    EXPECT_TRUE(UnitList({}, "", true).Rows.empty());

    // PortList selects the stored port's row.
    TUnitList p = PortList({"/dev/ttyS0", "/dev/ttyS1"}, "/dev/ttyS1");
    EXPECT_EQ(p.Selected, 1);
    p = PortList({"/dev/ttyS0"}, "/dev/pts/4"); // a pseudo-terminal: appended, selected
    EXPECT_EQ(p.Rows, (std::vector<wxString>{"/dev/ttyS0", "/dev/pts/4"}));
    EXPECT_EQ(p.Selected, 1);
    // With no stored port the first row is selected. An empty list gives no rows and a selection
    // of -1.
    p = PortList({"/dev/ttyS0"}, "");
    EXPECT_EQ(p.Selected, 0);
    p = PortList({}, "");
    EXPECT_TRUE(p.Rows.empty());
    EXPECT_EQ(p.Selected, -1);
}
