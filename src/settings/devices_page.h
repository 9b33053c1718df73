// "Measuring devices": the gamma spectrometer (model and unit or port) and
// the balance (driver and serial port) the program uses. Apply of the
// spectrometer stores the choice in Options and connects that instrument;
// Apply of the balance only stores it (the weighing dialog opens it).
#pragma once

#include <vector>

#include "settings/settings_page.h"

class wxButton;
class wxComboBox;
class wxListBox;
class wxStaticText;
class wxCommandEvent;

enum {
    ID_DEV_APPLY_GAMMA = 101,
    ID_DEV_APPLY_SCALES = 102,
    ID_DEV_GAMMA_SERIAL = 104,
    ID_DEV_SCALES_DEVICE = 105,
    ID_DEV_GAMMA_DEVICE = 106,
    ID_DEV_SCALES_PORT = 107,
};

class TDevicesPage : public TSettingsPage {
public:
    explicit TDevicesPage(wxWindow *parent);

    // Units, drivers and status, in this order.
    void RefreshPage() override;
    // Refills the list of units or ports for the model in the type choice.
    void DisplayDeviceList();
    // Refills the driver list from "<application directory>/scalesdrv" and
    // the port choice from the system's serial ports.
    void DisplayScalesList();
    // Both status lines and both Apply buttons.
    void DisplayDevicesStatus();

    void OnApplyGamma(wxCommandEvent &event);
    void OnApplyScales(wxCommandEvent &event);
    void OnCBoxGammaDevice(wxCommandEvent &event);
    void OnStatusChanged(wxCommandEvent &event);

    wxComboBox *GammaDevice = nullptr; // model choice (106)
    wxListBox *GammaSerial = nullptr;  // units or ports (104)
    wxStaticText *GammaStatus = nullptr;
    wxButton *ApplyGamma = nullptr;    // 101
    wxComboBox *ScalesPort = nullptr;  // 107
    wxListBox *ScalesDevice = nullptr; // drivers (105), row 0 "No scales"
    wxStaticText *ScalesStatus = nullptr;
    wxButton *ApplyScales = nullptr; // 102
    // File names of the listed drivers; entry i belongs to row i + 1.
    std::vector<wxString> DriverFiles;

private:
    wxWindow *MakeGammaPanel(wxWindow *parent);
    wxWindow *MakeScalesPanel(wxWindow *parent);
    // The system's serial ports plus the stored one when it is missing.
    void FillPortChoice(wxComboBox *box, const wxString &stored);
};

TSettingsPage *CreateDevicesPage(wxWindow *parent);
