// Display-free rules of the "Measuring devices" page: the units and ports
// offered, the status lines and Apply states, and what Apply stores.
#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

class TZolOptions;

namespace devsettings {

// Entries of the type choice; the index is the stored DeviceType.
enum TGammaModel { kNoDevice = 0, kSN80 = 1, kVK740 = 2, kPF60 = 3, kModelCount = 4 };

// The type choice's entries (translated), in index order.
wxString ModelName(int model);

// The device options that the page reads and writes.
struct TDeviceOptions {
    int DeviceType = 0;
    wxString M16Serial, M30Serial, DevicePort, ScalesDriver, ScalesPort;
};
TDeviceOptions FromOptions(const TZolOptions &options);
void ToOptions(const TDeviceOptions &device, TZolOptions &options);

// Identifications of the listed connection strings that belong to the model
// (SN-80 serials begin with "2", PF-60 ones with "C"), in listed order.
std::vector<wxString> UnitIdentifications(const std::vector<std::string> &connStrings, int model);

// The unit list of a USB model and its selected row (-1 for none): the listed
// units with the stored one selected; when the stored unit is not listed but
// that model's instrument is connected, the stored unit is appended and
// selected (a non-empty one only).
struct TUnitList {
    std::vector<wxString> Rows;
    int Selected = -1;
};
TUnitList UnitList(const std::vector<wxString> &units, const wxString &stored, bool modelConnected);

// Serial ports offered: the system's ports, then the stored one when it is
// not among them (a pseudo-terminal, an unplugged adapter). Row of the stored
// port, else the first row, else -1 (no port at all).
TUnitList PortList(const std::vector<wxString> &systemPorts, const wxString &stored);

// One side's status line and whether its Apply button is enabled.
struct TSideStatus {
    bool Known = true; // false: a choice the page does not know; line unchanged
    wxString Text;
    bool Apply = false;
};

// Spectrometer side: the model chosen and the list's selected text.
// `storedConnected`: the stored instrument is connected now. Apply is enabled
// for a changed choice, and also for an unchanged one whose instrument is not
// connected, so that Apply connects it again.
TSideStatus GammaStatus(int model, bool hasSelection, const wxString &selection, const TDeviceOptions &stored,
                        bool storedConnected);
// Balance side: driverRow is the driver list's selected row (0 "No scales",
// -1 none; row i > 0 is driver i-1 with that name and file); port the port
// choice's text; anyPort whether the port choice has entries at all.
TSideStatus ScalesStatus(int driverRow, const wxString &driverName, const wxString &driverFile, const wxString &port,
                         bool anyPort, const TDeviceOptions &stored);

// The options after Apply of the spectrometer side. Unknown models change
// nothing.
void ApplyGamma(int model, bool hasSelection, const wxString &selection, TDeviceOptions &device);
// The options after Apply of the balance side.
void ApplyScales(int driverRow, const wxString &driverFile, const wxString &port, TDeviceOptions &device);

} // namespace devsettings
