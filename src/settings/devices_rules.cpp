/*
 * Holds the decisions of the Measuring devices page apart from its controls. They cover the model
 * names and copying the device fields between TZolOptions and TDeviceOptions. They also cover
 * filtering the units and ports offered, each side's status text and Apply state, and what Apply
 * writes. Each function works only on its arguments: the page copies Options with FromOptions,
 * passes the copy through these rules and writes it back with ToOptions.
 */
#include "settings/devices_rules.h"

#include <wx/intl.h>

#include "app/options.h"
#include "comm/comm.h"
#include "log/valid_text.h"

namespace devsettings {

// Model indices outside the enum give an empty name.
wxString ModelName(int model)
{
    switch (model) {
    case kNoDevice: return _("No device");
    case kSN80: return _("SN-80");
    case kVK740: return _("VK-740");
    case kPF60: return _("PF-60");
    }
    return wxString();
}

TDeviceOptions FromOptions(const TZolOptions &o)
{
    TDeviceOptions d;
    d.DeviceType = o.DeviceType;
    d.M16Serial = o.M16Serial;
    d.M30Serial = o.M30Serial;
    d.DevicePort = o.DevicePort;
    d.ScalesDriver = o.ScalesDriver;
    d.ScalesPort = o.ScalesPort;
    return d;
}

void ToOptions(const TDeviceOptions &d, TZolOptions &o)
{
    o.DeviceType = d.DeviceType;
    o.M16Serial = d.M16Serial;
    o.M30Serial = d.M30Serial;
    o.DevicePort = d.DevicePort;
    o.ScalesDriver = d.ScalesDriver;
    o.ScalesPort = d.ScalesPort;
}

// Models other than SN-80 and PF-60 get an empty list. Each connection string's identification is
// read into a fixed buffer, made valid UTF-8 and kept only when it starts with the model's prefix.
// For example, 2A17 is kept for SN-80 and C003 is not.
std::vector<wxString> UnitIdentifications(const std::vector<std::string> &connStrings, int model)
{
    std::vector<wxString> out;
    const char *prefix = model == kSN80 ? "2" : model == kPF60 ? "C" : nullptr;
    if (!prefix)
        return out;
    for (const std::string &cs : connStrings) {
        char id[COMM_CONN_STRING_SIZE];
        comm_get_devid_string(cs.c_str(), id);
        wxString ident = wxString::FromUTF8(ToValidUtf8(id)); // the instrument's own bytes
        if (ident.StartsWith(prefix))
            out.push_back(ident);
    }
    return out;
}

// Selects the first non-empty unit equal to stored. Example: units A, B with stored C give rows A,
// B and no selection. If that model is connected, they give rows A, B, C with row 2 selected
// instead.
TUnitList UnitList(const std::vector<wxString> &units, const wxString &stored, bool modelConnected)
{
    TUnitList l;
    l.Rows = units;
    for (size_t i = 0; i < units.size(); i++)
        if (!units[i].empty() && units[i] == stored) {
            l.Selected = int(i);
            break;
        }
    if (l.Selected < 0 && modelConnected && !stored.empty()) {
        l.Rows.push_back(stored);
        l.Selected = int(l.Rows.size()) - 1;
    }
    return l;
}

// Unlike UnitList, the last matching port wins, and an empty stored value can match an empty port.
// Example: ports P1, P2 with stored empty give row 0 selected.
TUnitList PortList(const std::vector<wxString> &systemPorts, const wxString &stored)
{
    TUnitList l;
    l.Rows = systemPorts;
    for (size_t i = 0; i < l.Rows.size(); i++)
        if (l.Rows[i] == stored)
            l.Selected = int(i);
    if (l.Selected < 0 && !stored.empty()) {
        l.Rows.push_back(stored);
        l.Selected = int(l.Rows.size()) - 1;
    }
    if (l.Selected < 0 && !l.Rows.empty())
        l.Selected = 0;
    return l;
}

// For SN-80 and PF-60, Apply is enabled when the selection differs from the model's stored serial,
// when the stored type differs, or when the instrument is not connected. With no selection it is
// enabled only if a device other than none is stored. Example: SN-80 selected with 2A17, stored
// and connected, gives Apply false.
TSideStatus GammaStatus(int model, bool hasSelection, const wxString &selection, const TDeviceOptions &stored,
                        bool storedConnected)
{
    TSideStatus s;
    switch (model) {
    case kNoDevice:
        s.Text = _("No device selected.");
        s.Apply = stored.DeviceType != kNoDevice;
        break;
    case kSN80:
    case kPF60:
        if (!hasSelection) {
            s.Text = _("No device selected.");
            s.Apply = stored.DeviceType != kNoDevice;
        } else {
            s.Text = _("Device:") + selection;
            const wxString &serial = model == kSN80 ? stored.M16Serial : stored.M30Serial;
            s.Apply = selection != serial || stored.DeviceType != model || !storedConnected;
        }
        break;
    case kVK740:
        // No port at all: nothing that could be applied.
        if (!hasSelection) {
            s.Text = _("No device selected.");
            s.Apply = false;
        } else {
            s.Text = _("Device port:") + selection;
            s.Apply = selection != stored.DevicePort || stored.DeviceType != kVK740 || !storedConnected;
        }
        break;
    default: s.Known = false;
    }
    return s;
}

// A driver row of 0 or -1 counts as No scales and is a change only when a driver is stored.
// Example: stored port COM1 with driver a.scl, then No scales chosen on COM1, gives Apply true.
// With no ports at all, Apply is false.
TSideStatus ScalesStatus(int driverRow, const wxString &driverName, const wxString &driverFile, const wxString &port,
                         bool anyPort, const TDeviceOptions &stored)
{
    TSideStatus s;
    bool changed;
    if (driverRow <= 0) {
        s.Text = _("No scales selected.");
        changed = !stored.ScalesDriver.empty();
    } else {
        s.Text = _("Scales:") + driverName;
        changed = driverFile != stored.ScalesDriver;
    }
    s.Apply = anyPort && (port != stored.ScalesPort || changed);
    return s;
}

// Choosing no device clears only the SN-80 serial; the PF-60 serial and the VK-740 port are kept.
// A VK-740 without a selection keeps its stored port, while the USB models store an empty serial.
void ApplyGamma(int model, bool hasSelection, const wxString &selection, TDeviceOptions &d)
{
    switch (model) {
    case kNoDevice:
        d.DeviceType = kNoDevice;
        d.M16Serial.clear();
        break;
    case kSN80:
        d.DeviceType = kSN80;
        d.M16Serial = hasSelection ? selection : wxString();
        break;
    case kPF60:
        d.DeviceType = kPF60;
        d.M30Serial = hasSelection ? selection : wxString();
        break;
    case kVK740:
        d.DeviceType = kVK740;
        if (hasSelection)
            d.DevicePort = selection;
        break;
    default: break;
    }
}

// Row 0 or -1 stores an empty driver whatever file is passed; the port is stored as given.
void ApplyScales(int driverRow, const wxString &driverFile, const wxString &port, TDeviceOptions &d)
{
    d.ScalesPort = port;
    d.ScalesDriver = driverRow <= 0 ? wxString() : driverFile;
}

} // namespace devsettings
