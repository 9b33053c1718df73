/*
 * Holds the main window's decisions as plain functions fed with values or a TTickHost. These cover
 * the state bits, the status cells derived from them, the tick's counters, the instrument slot and
 * the page for spectra. MainTick fixes one tick's order: clock, temperature decision, gain check,
 * state refresh, then presence and a due connection attempt.
 */
#include "main/main_state.h"

#include <wx/intl.h>

// For example, a connected device and database with an invalid gain setup give 1 | 2 = 3.
int ComputeState(bool deviceConnected, bool databaseConnected, bool gainSetupValid)
{
    int state = 0;
    if (gainSetupValid)
        state |= STATE_GAIN;
    if (databaseConnected)
        state |= STATE_DATABASE;
    if (deviceConnected)
        state |= STATE_DEVICE;
    return state;
}

TStatusCell DeviceCell(bool deviceless, int state, const wxString &serial)
{
    // Deviceless mode wins over the state bits.
    if (deviceless)
        return {TStatusIcon::NoDev, _("Deviceless mode."), false};
    if (state & STATE_DEVICE)
        return {TStatusIcon::DevConn, _("Connected device #") + serial, false};
    return {TStatusIcon::DevDisconn, _("Device not connected!"), true};
}

TStatusCell DatabaseCell(int state, const wxString &serverName, const wxString &databasePath)
{
    if (!(state & STATE_DATABASE))
        return {TStatusIcon::DbDisconn, _("Database disconnected!"), true};
    // With no server name only the path shows; otherwise the cell reads "server:path".
    wxString where = serverName.empty() ? databasePath : serverName + ":" + databasePath;
    return {TStatusIcon::DbConn, _("Connected database ") + where, false};
}

TStatusCell GainCell(bool deviceless, int state)
{
    if (deviceless)
        return {TStatusIcon::NoDev, _("No gain setup."), false};
    if (state & STATE_GAIN)
        return {TStatusIcon::GainOk, _("Gain setup ok."), false};
    return {TStatusIcon::GainTimeout, _("Gain setup timeout!"), true};
}

bool TickTemperature(TTickState &tick, int operation, int tempReadPeriod)
{
    // The counter also grows while an operation runs. With a period of 5, the read is due on the
    // first idle tick once it exceeds 5, and it then restarts at 0.
    ++tick.TempReadCounter;
    if (operation != 0 || tick.TempReadCounter <= tempReadPeriod)
        return false;
    tick.TempReadCounter = 0;
    return true;
}

bool TickConnect(TTickState &tick, bool onList, bool disconnected)
{
    // LastConnectTry 3 makes the next attempt due at Seconds 14, which is 11 ticks later. The
    // initial -1024 lets the first one through at once.
    ++tick.Seconds;
    if (!onList || !disconnected || tick.Seconds <= tick.LastConnectTry + 10)
        return false;
    tick.LastConnectTry = tick.Seconds;
    return true;
}

bool MainTick(TTickState &tick, TTickHost &host)
{
    host.WriteTime();
    bool readTemperature = TickTemperature(tick, host.Operation(), host.TempReadPeriod());
    bool valid = host.CheckGainSetup(false, readTemperature);
    host.RefreshState(valid);
    // The instrument is asked after the gain check, which may have talked to it.
    bool onList = host.DeviceIsOnList();
    // Disconnection is asked only of an instrument on the list.
    bool disconnected = onList && host.DeviceIsDisconnected();
    if (TickConnect(tick, onList, disconnected))
        host.ConnectDevice();
    return valid;
}

TDeviceChoice ChooseDevice(int deviceType, const wxString &m16Serial, const wxString &devicePort,
                           const wxString &m30Serial)
{
    // Any type other than 0 to 3 yields Keep with an empty log line, leaving the current
    // instrument in place.
    switch (deviceType) {
    case 0: return {TDeviceSlot::None, wxString(), "Device type: none\n"};
    case 1: return {TDeviceSlot::M16, m16Serial, "Device type: M16, serial:" + m16Serial + "\n"};
    case 2: return {TDeviceSlot::VK740, devicePort, "Device type: VK740, port:" + devicePort + "\n"};
    case 3: return {TDeviceSlot::M30, m30Serial, "Device type: M30, port:" + m30Serial + "\n"};
    default: return {};
    }
}

bool UseTestDeviceConnection(TDeviceSlot slot, const char *value)
{
    // A null or empty value never applies.
    return value && *value && (slot == TDeviceSlot::M16 || slot == TDeviceSlot::M30);
}

TSpectrumTarget SpectrumTarget(int operation)
{
    // Operation 0 (idle) and any unknown code drop the spectrum.
    switch (operation) {
    case 1: return TSpectrumTarget::GainSetup;
    case 2: return TSpectrumTarget::Calibrate;
    case 3: return TSpectrumTarget::Measure;
    default: return TSpectrumTarget::Drop;
    }
}
