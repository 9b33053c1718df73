// What the window kit needs of the application core: pictures from the
// resource archive, the two view options that carry over between spectrum
// views and runs, and the folder last chosen in a file dialog. The program
// installs its implementation at start-up (over Options, FS and
// SelectedDirectory); the default one loads no pictures and keeps the values
// in memory, which is what window tests start from.
#pragma once

#include <wx/string.h>

class wxBitmap;

class TZolUiServices {
public:
    virtual ~TZolUiServices() = default;
    // Loads an entry of the resource archive ("icons/log.png") into bmp; false
    // (bmp unchanged) when the entry is missing or cannot be decoded.
    virtual bool LoadBitmap(wxBitmap &bmp, const wxString &name) { return false; }
    // Options LogScale and AxisEnergy.
    virtual bool LogScale() const { return mLogScale; }
    virtual void SetLogScale(bool on) { mLogScale = on; }
    virtual bool AxisEnergy() const { return mAxisEnergy; }
    virtual void SetAxisEnergy(bool on) { mAxisEnergy = on; }
    // The folder last chosen in a file dialog.
    virtual wxString SelectedDirectory() const { return mSelectedDirectory; }
    virtual void SetSelectedDirectory(const wxString &dir) { mSelectedDirectory = dir; }

private:
    bool mLogScale = false;
    bool mAxisEnergy = true;
    wxString mSelectedDirectory;
};

// The services in use; never null. Set(nullptr) restores the default.
TZolUiServices &UIServices();
void SetUIServices(TZolUiServices *services);
