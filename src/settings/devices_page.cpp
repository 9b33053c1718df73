/*
 * Builds the Measuring devices page: two side-by-side panels, one for the gamma spectrometer and
 * one for the balance, each with a list, a status line and an Apply button. The lists come from
 * what the system reports: the chosen model's USB units, the serial ports and the scales driver
 * files. The devsettings rules decide what is offered, shown and stored; this page only moves data
 * between the controls, Options and the global Device. Every control change ends in
 * DisplayDevicesStatus. The spectrometer's Apply also disconnects the current instrument, switches
 * Device and connects the new one.
 */
#include "settings/devices_page.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <memory>

#include "app/futils.h"
#include "app/options.h"
#include "comm/serial.h"
#include "devices/device16.h"
#include "devices/device30.h"
#include "devices/device740.h"
#include "devices/scales_driver.h"
#include "log/valid_text.h"
#include "settings/devices_rules.h"

using namespace devsettings;

namespace {

// Caps on the number of driver files and serial ports read; entries beyond them are dropped.
const int kMaxDrivers = 255;
const int kMaxPorts = 256;

// Asks the serial layer for up to kMaxPorts connection strings in a zero-filled heap buffer. Each
// reported string becomes a wxString after its bytes are made valid UTF-8. The returned count is
// also clamped to kMaxPorts.
std::vector<wxString> SystemPorts()
{
    std::unique_ptr<char[][COMM_CONN_STRING_SIZE]> buf(new char[kMaxPorts][COMM_CONN_STRING_SIZE]());
    int n = serial_list_ports(buf.get(), kMaxPorts);
    std::vector<wxString> out;
    for (int i = 0; i < n && i < kMaxPorts; i++)
        out.push_back(wxString::FromUTF8(ToValidUtf8(buf[i])));
    return out;
}

// Returns the selected row's text and sets *has to true. With no selection it returns an empty
// string and sets *has to false.
wxString ListSelection(wxListBox *list, bool *has)
{
    int sel = list->GetSelection();
    *has = sel != wxNOT_FOUND;
    return *has ? list->GetString(sel) : wxString();
}

// Returns the USB instrument object for SN-80 and PF-60. Every other model, including no device
// and the serial VK-740, has no unit list and gets null.
TMxxDevice *UsbDevice(int model)
{
    return model == kSN80   ? static_cast<TMxxDevice *>(&DeviceM16)
           : model == kPF60 ? static_cast<TMxxDevice *>(&DeviceM30)
                            : nullptr;
}

} // namespace

// Stretch spacers on every side keep the two panels centred as the page resizes. The lists and the
// port choice only trigger a status refresh; only the model choice also refills the unit list.
TDevicesPage::TDevicesPage(wxWindow *parent) : TSettingsPage(parent)
{
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer(1);
    row->Add(MakeGammaPanel(this), 1, wxEXPAND);
    row->Add(MakeScalesPanel(this), 1, wxEXPAND);
    row->AddStretchSpacer(1);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddStretchSpacer(1);
    sizer->Add(row, 0, wxEXPAND);
    sizer->AddStretchSpacer(1);
    SetSizer(sizer);

    Bind(wxEVT_BUTTON, &TDevicesPage::OnApplyGamma, this, ID_DEV_APPLY_GAMMA);
    Bind(wxEVT_BUTTON, &TDevicesPage::OnApplyScales, this, ID_DEV_APPLY_SCALES);
    Bind(wxEVT_LISTBOX, &TDevicesPage::OnStatusChanged, this, ID_DEV_GAMMA_SERIAL);
    Bind(wxEVT_LISTBOX, &TDevicesPage::OnStatusChanged, this, ID_DEV_SCALES_DEVICE);
    Bind(wxEVT_COMBOBOX, &TDevicesPage::OnCBoxGammaDevice, this, ID_DEV_GAMMA_DEVICE);
    Bind(wxEVT_COMBOBOX, &TDevicesPage::OnStatusChanged, this, ID_DEV_SCALES_PORT);
    Layout();
}

wxWindow *TDevicesPage::MakeGammaPanel(wxWindow *parent)
{
    auto *panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxRAISED_BORDER | wxTAB_TRAVERSAL);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(NewPageTitle(panel, _("Gamma measuring device")), 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 5);
    wxArrayString models;
    for (int m = 0; m < kModelCount; m++)
        models.Add(ModelName(m));
    GammaDevice = new wxComboBox(panel, ID_DEV_GAMMA_DEVICE, wxString(), wxDefaultPosition, wxDefaultSize, models,
                                 wxCB_READONLY | wxCB_DROPDOWN);
    // A stored type outside the model range leaves the choice with no selection.
    if (Options.DeviceType >= 0 && Options.DeviceType < kModelCount)
        GammaDevice->SetSelection(Options.DeviceType);
    auto *line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(new wxStaticText(panel, wxID_ANY, _("Device type:")), 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 5);
    line->Add(GammaDevice, 0, wxALIGN_CENTRE_VERTICAL);
    sizer->Add(line, 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 5);
    GammaSerial =
        new wxListBox(panel, ID_DEV_GAMMA_SERIAL, wxDefaultPosition, wxSize(-1, 200), 0, nullptr, wxLB_SINGLE);
    sizer->Add(GammaSerial, 0, wxALL | wxEXPAND, 5);
    // The label keeps its size when its text changes; DisplayDevicesStatus calls Layout after
    // setting it.
    GammaStatus = new wxStaticText(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                   wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    sizer->Add(GammaStatus, 0, wxALL | wxEXPAND, 5);
    ApplyGamma = new wxButton(panel, ID_DEV_APPLY_GAMMA, _("Apply"));
    sizer->Add(ApplyGamma, 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 5);
    panel->SetSizer(sizer);
    return panel;
}

wxWindow *TDevicesPage::MakeScalesPanel(wxWindow *parent)
{
    auto *panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxRAISED_BORDER | wxTAB_TRAVERSAL);
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(NewPageTitle(panel, _("Scales")), 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 5);
    ScalesPort = new wxComboBox(panel, ID_DEV_SCALES_PORT, wxString(), wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                wxCB_READONLY | wxCB_DROPDOWN);
    FillPortChoice(ScalesPort, Options.ScalesPort);
    auto *line = new wxBoxSizer(wxHORIZONTAL);
    line->Add(new wxStaticText(panel, wxID_ANY, _("Scales COM port:")), 0, wxALIGN_CENTRE_VERTICAL | wxRIGHT, 5);
    line->Add(ScalesPort, 0, wxALIGN_CENTRE_VERTICAL);
    sizer->Add(line, 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 5);
    ScalesDevice =
        new wxListBox(panel, ID_DEV_SCALES_DEVICE, wxDefaultPosition, wxSize(-1, 200), 0, nullptr, wxLB_SINGLE);
    sizer->Add(ScalesDevice, 0, wxALL | wxEXPAND, 5);
    ScalesStatus = new wxStaticText(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                    wxALIGN_CENTRE_HORIZONTAL | wxST_NO_AUTORESIZE);
    sizer->Add(ScalesStatus, 0, wxALL | wxEXPAND, 5);
    ApplyScales = new wxButton(panel, ID_DEV_APPLY_SCALES, _("Apply"));
    sizer->Add(ApplyScales, 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 5);
    panel->SetSizer(sizer);
    return panel;
}

// Fills the choice with PortList's rows but, unlike PortList, does not fall back to the first
// port: with no stored port, or one not found, the text is emptied. Example: ports COM1, COM3 and
// stored COM5 give rows COM1, COM3, COM5 with COM5 selected. Stored empty gives COM1, COM3 and
// empty text.
void TDevicesPage::FillPortChoice(wxComboBox *box, const wxString &stored)
{
    TUnitList ports = PortList(SystemPorts(), stored);
    box->Clear();
    for (const wxString &p : ports.Rows)
        box->Append(p);
    // The choice shows the stored port only; nothing when none is stored.
    int row = box->FindString(stored, true);
    if (!stored.empty() && row != wxNOT_FOUND)
        box->SetSelection(row);
    else
        box->SetValue(wxString());
}

void TDevicesPage::RefreshPage()
{
    DisplayDeviceList();
    DisplayScalesList();
    DisplayDevicesStatus();
}

// For SN-80 or PF-60 it lists the driver's units that carry the model's prefix and selects the
// stored serial. The stored serial is added when the global Device is that model's object and is
// connected. For VK-740 it lists serial ports and selects the stored one, otherwise the first. Any
// other model leaves the list empty.
void TDevicesPage::DisplayDeviceList()
{
    GammaSerial->Clear();
    int model = GammaDevice->GetSelection();
    TUnitList list;
    if (TMxxDevice *dev = UsbDevice(model)) {
        std::vector<wxString> units = UnitIdentifications(dev->ListDevices(), model);
        const wxString &stored = model == kSN80 ? Options.M16Serial : Options.M30Serial;
        list = UnitList(units, stored, Device == dev && Device->IsConnected());
    } else if (model == kVK740) {
        list = PortList(SystemPorts(), Options.DevicePort);
    }
    for (const wxString &row : list.Rows)
        GammaSerial->Append(row);
    if (list.Selected >= 0)
        GammaSerial->SetSelection(list.Selected);
}

// Looks for *.scl drivers in scalesdrv under the application directory, found from argv[0] and the
// working directory. Row 0, No scales, is selected unless a driver's file equals the stored
// driver; then that driver's row i + 1 is selected. DriverFiles is rebuilt so entry i matches row
// i + 1, and the port choice is refilled too.
void TDevicesPage::DisplayScalesList()
{
    // Without an application object or arguments, an empty argv0 is passed on.
    wxString argv0 = wxTheApp && wxTheApp->argc > 0 ? wxString(wxTheApp->argv[0]) : wxString();
    wxString dir = wxFindAppPath(argv0, wxGetCwd(), "AppDir") + "/scalesdrv";
    std::vector<wxString> names(kMaxDrivers), files(kMaxDrivers);
    int count = 0;
    ScalesLoadList(dir, "*.scl", names.data(), files.data(), kMaxDrivers, &count);
    ScalesDevice->Clear();
    DriverFiles.clear();
    ScalesDevice->Append(_("No scales"));
    ScalesDevice->SetSelection(0);
    for (int i = 0; i < count && i < kMaxDrivers; i++) {
        ScalesDevice->Append(names[i]);
        DriverFiles.push_back(files[i]);
        if (files[i] == Options.ScalesDriver)
            ScalesDevice->SetSelection(i + 1);
    }
    FillPortChoice(ScalesPort, Options.ScalesPort);
}

// Rebuilds both status lines from the stored options and the current choices. For a gamma model
// the rules do not know, the line stays as it was and Apply is disabled.
void TDevicesPage::DisplayDevicesStatus()
{
    TDeviceOptions stored = FromOptions(Options);
    bool has;
    wxString selection = ListSelection(GammaSerial, &has);
    TSideStatus gamma =
        devsettings::GammaStatus(GammaDevice->GetSelection(), has, selection, stored, Device->IsConnected());
    if (gamma.Known)
        GammaStatus->SetLabel(gamma.Text);
    ApplyGamma->Enable(gamma.Known && gamma.Apply);

    int row = ScalesDevice->GetSelection();
    wxString name, file;
    // Only a row with a matching DriverFiles entry counts as a driver. Row -1 (no selection) stays
    // -1, and any other row falls back to 0, No scales.
    if (row > 0 && size_t(row - 1) < DriverFiles.size()) {
        name = ScalesDevice->GetString(row);
        file = DriverFiles[row - 1];
    } else {
        row = row > 0 ? 0 : row;
    }
    TSideStatus scales =
        devsettings::ScalesStatus(row, name, file, ScalesPort->GetValue(), ScalesPort->GetCount() > 0, stored);
    ScalesStatus->SetLabel(scales.Text);
    ApplyScales->Enable(scales.Apply);
    // Re-fits the status labels, which do not resize themselves.
    Layout();
}

// Disconnects the current instrument, then stores the new choice through ApplyGamma and ToOptions.
// It then points Device at the chosen model's object, sets it up with the stored serial or port,
// and connects it. For an unknown model Device stays as it was and Connect is still called on it.
void TDevicesPage::OnApplyGamma(wxCommandEvent &)
{
    Device->Disconnect();
    int model = GammaDevice->GetSelection();
    bool has;
    wxString selection = ListSelection(GammaSerial, &has);
    TDeviceOptions d = FromOptions(Options);
    devsettings::ApplyGamma(model, has, selection, d);
    ToOptions(d, Options);
    switch (model) {
    case kNoDevice: Device = &DeviceNone; break;
    case kSN80:
        Device = &DeviceM16;
        Device->Setup(Options.M16Serial);
        break;
    case kPF60:
        Device = &DeviceM30;
        Device->Setup(Options.M30Serial);
        break;
    case kVK740:
        Device = &DeviceVK740;
        Device->Setup(Options.DevicePort);
        break;
    default: break;
    }
    Device->Connect(true);
    DisplayDevicesStatus();
}

void TDevicesPage::OnApplyScales(wxCommandEvent &)
{
    int row = ScalesDevice->GetSelection();
    // A selection without a driver file, including No scales, stores an empty driver. The port
    // text is stored as shown.
    wxString file = row > 0 && size_t(row - 1) < DriverFiles.size() ? DriverFiles[row - 1] : wxString();
    TDeviceOptions d = FromOptions(Options);
    devsettings::ApplyScales(file.empty() ? 0 : row, file, ScalesPort->GetValue(), d);
    ToOptions(d, Options);
    DisplayDevicesStatus();
}

// A new model needs a new unit list before its status can be judged.
void TDevicesPage::OnCBoxGammaDevice(wxCommandEvent &)
{
    DisplayDeviceList();
    DisplayDevicesStatus();
}

void TDevicesPage::OnStatusChanged(wxCommandEvent &)
{
    DisplayDevicesStatus();
}

TSettingsPage *CreateDevicesPage(wxWindow *parent)
{
    return new TDevicesPage(parent);
}
