// The main window's view of the outside world as plain decisions: the state
// bits, the texts and icons of the three status cells, the 1000 ms tick
// (temperature cadence and connection retries), the choice of the
// instrument object and the routing of spectra. The window feeds them from
// Device, DB, Options and Operation and shows the results.
#pragma once

#include <wx/string.h>

// State bits.
enum {
    STATE_DEVICE = 1,   // the selected instrument is connected
    STATE_DATABASE = 2, // the database is connected
    STATE_GAIN = 4,     // the last gain setup is still valid
};

int ComputeState(bool deviceConnected, bool databaseConnected, bool gainSetupValid);

// The status icons of the window, by the bitmap members they name.
enum class TStatusIcon { NoDev, DevConn, DevDisconn, DbConn, DbDisconn, GainOk, GainTimeout };

struct TStatusCell {
    TStatusIcon Icon = TStatusIcon::NoDev;
    wxString Text;    // translated
    bool Red = false; // else black
};

// deviceless: Device is DeviceNone.
TStatusCell DeviceCell(bool deviceless, int state, const wxString &serial);
// The toolbar and the page area are enabled exactly when the database bit is set.
TStatusCell DatabaseCell(int state, const wxString &serverName, const wxString &databasePath);
TStatusCell GainCell(bool deviceless, int state);
inline bool PagesEnabled(int state)
{
    return (state & STATE_DATABASE) != 0;
}

// Counters of the tick.
struct TTickState {
    int Seconds = 0;
    int LastConnectTry = -1024; // the first attempt is allowed at once
    int TempReadCounter = 0;
    // InitTimer: the temperature counter keeps running.
    void Restart()
    {
        Seconds = 0;
        LastConnectTry = -1024;
    }
};

// What one tick reads and does on the window, in the tick's order.
class TTickHost {
public:
    virtual ~TTickHost() = default;
    virtual void WriteTime() = 0;
    virtual int Operation() = 0;      // 0 idle
    virtual int TempReadPeriod() = 0; // the option, in ticks
    virtual bool CheckGainSetup(bool reload, bool readTemperature) = 0;
    virtual void RefreshState(bool gainSetupValid) = 0; // SetState, SetVisualState
    virtual bool DeviceIsOnList() = 0;
    virtual bool DeviceIsDisconnected() = 0;
    virtual void ConnectDevice() = 0;
};

// Step 2 of the tick: counts it and tells whether the temperature is read now
// (instrument idle and more than TempReadPeriod ticks since the last read).
bool TickTemperature(TTickState &tick, int operation, int tempReadPeriod);
// Steps 5-6: counts the tick and tells whether a connection attempt is due
// (present, disconnected, and at least 11 ticks since the last attempt);
// a due attempt is recorded.
bool TickConnect(TTickState &tick, bool onList, bool disconnected);
// One whole tick; returns the new gain-setup validity.
bool MainTick(TTickState &tick, TTickHost &host);

// ConnectDevice's choice by the option DeviceType.
enum class TDeviceSlot { None, M16, VK740, M30, Keep };
struct TDeviceChoice {
    TDeviceSlot Slot = TDeviceSlot::Keep;
    wxString SetupId; // for Setup (empty for None and Keep)
    // The "MAIN" log line, argument already in; write it with "%s", never as
    // a format. Empty for Keep.
    wxString LogLine;
};
TDeviceChoice ChooseDevice(int deviceType, const wxString &m16Serial, const wxString &devicePort,
                           const wxString &m30Serial);

// For tests only: an environment variable holding a transport connection
// string (e.g. TCP to a simulated instrument) that the chosen packet-protocol
// instrument opens instead of its USB connection. Never set it in a
// laboratory; the instrument is then not the one the options name.
constexpr const char *kTestDeviceConnEnv = "ZOL_TEST_DEVICE_CONN";

// Whether the test override applies to that slot: set, not empty, and the
// slot one of the packet-protocol instruments (the VK-740 names its port in
// the options already).
bool UseTestDeviceConnection(TDeviceSlot slot, const char *value);

// The page a spectrum event goes to, by Operation.
enum class TSpectrumTarget { Drop, GainSetup, Calibrate, Measure };
TSpectrumTarget SpectrumTarget(int operation);
