// State bits, status cells and the 1000 ms tick.
#include "main/main_state.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// ComputeState packs its three flags into one int: the first argument sets the value 1, the second
// 2 and the third 4, so all three give 7 and none gives 0.
TEST(MainState, StateBits)
{
    EXPECT_EQ(ComputeState(false, false, false), 0);
    EXPECT_EQ(ComputeState(true, false, false), 1);
    EXPECT_EQ(ComputeState(false, true, false), 2);
    EXPECT_EQ(ComputeState(false, false, true), 4);
    EXPECT_EQ(ComputeState(true, true, true), 7);
}

// Deviceless mode overrides the state: with state 7 and state 0 alike, both cells show the NoDev
// icon and neither is red. Otherwise state 7 gives a connected device and a valid gain setup, 3
// keeps the device but shows the gain as timed out, and 2 shows both cells failing; Red marks each
// failing cell.
TEST(MainState, CellTexts)
{
    struct {
        const char *name;
        bool deviceless;
        int state;
        TStatusIcon devIcon;
        const char *devText;
        bool devRed;
        TStatusIcon gainIcon;
        const char *gainText;
        bool gainRed;
    } cases[] = {
        {"deviceless", true, 7, TStatusIcon::NoDev, "Deviceless mode.", false, TStatusIcon::NoDev, "No gain setup.",
         false},
        {"deviceless, nothing", true, 0, TStatusIcon::NoDev, "Deviceless mode.", false, TStatusIcon::NoDev,
         "No gain setup.", false},
        {"connected, gain valid", false, 7, TStatusIcon::DevConn, "Connected device #4711", false, TStatusIcon::GainOk,
         "Gain setup ok.", false},
        {"connected, gain expired", false, 3, TStatusIcon::DevConn, "Connected device #4711", false,
         TStatusIcon::GainTimeout, "Gain setup timeout!", true},
        {"disconnected", false, 2, TStatusIcon::DevDisconn, "Device not connected!", true, TStatusIcon::GainTimeout,
         "Gain setup timeout!", true},
    };
    for (const auto &c : cases) {
        // The serial passed in appears in the connected text after "#", as in "Connected device
        // #4711".
        TStatusCell dev = DeviceCell(c.deviceless, c.state, "4711");
        EXPECT_EQ(dev.Icon, c.devIcon) << c.name;
        EXPECT_EQ(dev.Text, c.devText) << c.name;
        EXPECT_EQ(dev.Red, c.devRed) << c.name;
        TStatusCell gain = GainCell(c.deviceless, c.state);
        EXPECT_EQ(gain.Icon, c.gainIcon) << c.name;
        EXPECT_EQ(gain.Text, c.gainText) << c.name;
        EXPECT_EQ(gain.Red, c.gainRed) << c.name;
    }

    // With the STATE_DATABASE bit set, the text joins server and path with a colon, and an empty
    // server leaves the path alone. Without that bit the cell is disconnected and red whatever
    // names are given, and the other bits make no difference.
    TStatusCell db = DatabaseCell(STATE_DATABASE, "labserver", "/data/zolvex.fdb");
    EXPECT_EQ(db.Icon, TStatusIcon::DbConn);
    EXPECT_EQ(db.Text, "Connected database labserver:/data/zolvex.fdb");
    EXPECT_FALSE(db.Red);
    db = DatabaseCell(STATE_DATABASE | STATE_DEVICE, "", "/data/zolvex.fdb");
    EXPECT_EQ(db.Text, "Connected database /data/zolvex.fdb");
    db = DatabaseCell(STATE_DEVICE | STATE_GAIN, "labserver", "/data/zolvex.fdb");
    EXPECT_EQ(db.Icon, TStatusIcon::DbDisconn);
    EXPECT_EQ(db.Text, "Database disconnected!");
    EXPECT_TRUE(db.Red);

    // Pages follow the database bit alone: device and gain together do not enable them.
    EXPECT_TRUE(PagesEnabled(STATE_DATABASE));
    EXPECT_FALSE(PagesEnabled(STATE_DEVICE | STATE_GAIN));
}

// The window as the tick sees it: an instrument that is present and stays
// disconnected (a VK-740 whose port does not answer), or none at all.
class TTickRecorder : public TTickHost {
public:
    // The defaults describe an instrument on the list that never connects, an idle operation, a
    // 600-tick temperature period and a valid gain setup; each test changes only what it needs.
    bool OnList = true;
    bool Disconnected = true;
    // Zero counts as idle; the tests use 3 as a running operation.
    int Op = 0;
    int Period = 600;
    bool Valid = true;

    int Tick = 0; // counted by WriteTime, the tick's first step
    // Each entry is the tick number, taken from Tick, at which MainTick asked for a connection or
    // a temperature read.
    std::vector<int> Connects, TemperatureReads;
    std::vector<bool> Refreshed;

    void WriteTime() override { ++Tick; }
    int Operation() override { return Op; }
    int TempReadPeriod() override { return Period; }
    // The tick never asks for a reload, so a true reload fails the test. A read is recorded
    // against the current tick, and the returned validity is what MainTick hands to RefreshState
    // and returns.
    bool CheckGainSetup(bool reload, bool readTemperature) override
    {
        EXPECT_FALSE(reload);
        if (readTemperature)
            TemperatureReads.push_back(Tick);
        return Valid;
    }
    void RefreshState(bool gainSetupValid) override { Refreshed.push_back(gainSetupValid); }
    bool DeviceIsOnList() override { return OnList; }
    bool DeviceIsDisconnected() override { return Disconnected; }
    void ConnectDevice() override { Connects.push_back(Tick); }
};

// The same state and host are used across calls, so tick numbers keep counting from one RunTicks
// to the next.
void RunTicks(TTickState &tick, TTickRecorder &host, int count)
{
    for (int i = 0; i < count; ++i)
        MainTick(tick, host);
}

// A disconnected instrument is tried on the first tick and then every 11 ticks: 1, 12, 23, 34.
// Seconds counts every tick, LastConnectTry holds the tick of the latest attempt, and RefreshState
// runs once per tick whether or not a connection is tried.
TEST(MainState, ConnectionRetriedEvery11Ticks)
{
    TTickState tick;
    TTickRecorder host;
    RunTicks(tick, host, 34);
    EXPECT_EQ(host.Connects, (std::vector<int>{1, 12, 23, 34}));
    EXPECT_EQ(tick.Seconds, 34);
    EXPECT_EQ(tick.LastConnectTry, 34);
    EXPECT_EQ(host.Refreshed.size(), 34u);
}

// No attempt is made while the device reports itself not disconnected, nor while it is not on the
// list.
TEST(MainState, NoRetryWhileConnectedConnectingOrAbsent)
{
    struct {
        const char *name;
        bool onList, disconnected;
    } cases[] = {
        {"connected or connecting", true, false},
        {"not present (deviceless)", false, true},
    };
    for (const auto &c : cases) {
        TTickState tick;
        TTickRecorder host;
        host.OnList = c.onList;
        host.Disconnected = c.disconnected;
        RunTicks(tick, host, 30);
        EXPECT_TRUE(host.Connects.empty()) << c.name;
    }

    // Lost at tick 5 after a connection: retried at once, then every 11 ticks.
    TTickState tick;
    TTickRecorder host;
    // After four connected ticks the loss shows at tick 5. The first attempt comes at once and the
    // next 11 ticks later at 16, which falls within the 12 ticks run.
    host.Disconnected = false;
    RunTicks(tick, host, 4);
    host.Disconnected = true;
    RunTicks(tick, host, 12);
    EXPECT_EQ(host.Connects, (std::vector<int>{5, 16}));

    // InitTimer allows an attempt at once again.
    tick.Restart();
    // After Restart the very next tick, 17, tries again, although only one tick has passed since
    // 16.
    RunTicks(tick, host, 1);
    EXPECT_EQ(host.Connects.back(), 17);
}

// With a period of 600, the first read comes at tick 601 and the next at 1202, which is 601 ticks
// later. While Op is non-zero no read happens, even past the period. The first idle tick, 701,
// reads, and the next read follows 601 ticks later at 1302.
TEST(MainState, TemperatureReadWhileIdleOnly)
{
    TTickState tick;
    TTickRecorder host;
    RunTicks(tick, host, 1202);
    EXPECT_EQ(host.TemperatureReads, (std::vector<int>{601, 1202}));

    // A running operation defers the read to its first idle tick.
    TTickState busyTick;
    TTickRecorder busy;
    busy.Op = 3;
    RunTicks(busyTick, busy, 700);
    EXPECT_TRUE(busy.TemperatureReads.empty());
    busy.Op = 0;
    RunTicks(busyTick, busy, 1);
    EXPECT_EQ(busy.TemperatureReads, (std::vector<int>{701}));
    RunTicks(busyTick, busy, 601);
    EXPECT_EQ(busy.TemperatureReads, (std::vector<int>{701, 1302}));
}

// MainTick returns the validity that CheckGainSetup gave in the same tick and passes that same
// value to RefreshState.
TEST(MainState, TickHandsOnGainValidity)
{
    TTickState tick;
    TTickRecorder host;
    host.Valid = false;
    EXPECT_FALSE(MainTick(tick, host));
    host.Valid = true;
    EXPECT_TRUE(MainTick(tick, host));
    EXPECT_EQ(host.Refreshed, (std::vector<bool>{false, true}));
}

// Types 0 to 3 select None, M16, VK740 and M30. M16 takes the first id, VK740 the second and M30
// the third, and each chosen type logs one line naming it. Any other type, here 7, -1 and 4, gives
// Keep with no id and no log line.
TEST(MainState, DeviceChoice)
{
    struct {
        int type;
        TDeviceSlot slot;
        const char *setup;
        const char *log;
    } cases[] = {
        {0, TDeviceSlot::None, "", "Device type: none\n"},
        {1, TDeviceSlot::M16, "SN80-17", "Device type: M16, serial:SN80-17\n"},
        {2, TDeviceSlot::VK740, "/dev/ttyUSB0", "Device type: VK740, port:/dev/ttyUSB0\n"},
        {3, TDeviceSlot::M30, "PF60-9", "Device type: M30, port:PF60-9\n"},
        {7, TDeviceSlot::Keep, "", ""},
        {-1, TDeviceSlot::Keep, "", ""},
        {4, TDeviceSlot::Keep, "", ""},
    };
    for (const auto &c : cases) {
        TDeviceChoice d = ChooseDevice(c.type, "SN80-17", "/dev/ttyUSB0", "PF60-9");
        EXPECT_EQ(d.Slot, c.slot) << c.type;
        EXPECT_EQ(d.SetupId, c.setup) << c.type;
        EXPECT_EQ(d.LogLine, c.log) << c.type;
    }
}

// Only M16 and M30 take the test connection, and only with a non-empty value; an empty or null
// value, and every other slot, give false.
TEST(MainState, TestDeviceConnectionOnlyForPacketInstruments)
{
    struct {
        TDeviceSlot slot;
        const char *value;
        bool use;
    } cases[] = {
        {TDeviceSlot::M16, "NETW/127.0.0.1/4000/300", true},
        {TDeviceSlot::M30, "NETW/127.0.0.1/4000/300", true},
        {TDeviceSlot::M16, "", false},
        {TDeviceSlot::M16, nullptr, false},
        {TDeviceSlot::VK740, "x", false},
        {TDeviceSlot::None, "x", false},
        {TDeviceSlot::Keep, "x", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UseTestDeviceConnection(c.slot, c.value), c.use) << int(c.slot) << (c.value ? c.value : "(unset)");
}

// Only 1 to 3 route a spectrum; 0, 4 and negative values are dropped.
TEST(MainState, SpectrumRouting)
{
    EXPECT_EQ(SpectrumTarget(0), TSpectrumTarget::Drop);
    EXPECT_EQ(SpectrumTarget(1), TSpectrumTarget::GainSetup);
    EXPECT_EQ(SpectrumTarget(2), TSpectrumTarget::Calibrate);
    EXPECT_EQ(SpectrumTarget(3), TSpectrumTarget::Measure);
    EXPECT_EQ(SpectrumTarget(4), TSpectrumTarget::Drop);
    EXPECT_EQ(SpectrumTarget(-1), TSpectrumTarget::Drop);
}

} // namespace
