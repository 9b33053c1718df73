// The program information dialog: version, build, system, database, user,
// toolkit and compiler, and the connected instrument's identity; its Upgrade
// button fetches a newer version from the update server and starts the
// updater it brings along.
#pragma once

#include "main/update_core.h"

#include <wx/dialog.h>

class TGenPicture;
class wxButton;
class wxTextCtrl;

class TInfoDlg : public wxDialog {
public:
    enum { ID_CLOSE = 8958, ID_UPGRADE = 8959 };
    static constexpr int RowCount = 13;

    explicit TInfoDlg(wxWindow *parent);

    // Fills the rows, runs the dialog modally and tells whether the updater
    // was started.
    bool Execute();
    // Fills the thirteen rows (asks the instrument for its parameters when it
    // is connected).
    void FillFields();

    // The value texts of the rows: the program's version, the build stamp,
    // the toolkit's and the compiler's version.
    static wxString BuildStamp();
    static wxString ToolkitVersion();
    static wxString CompilerVersion();

    wxButton *UpgradeButton = nullptr;
    wxButton *CloseButton = nullptr;
    TGenPicture *Logo = nullptr;
    wxTextCtrl *Fields[RowCount] = {};
    bool UpdateStarted = false;
    zolupdate::TUpdateSettings UpdateSettings;

private:
    void OnCloseButton(wxCommandEvent &event);
    void OnBtnUpgrade(wxCommandEvent &event);

    wxDECLARE_EVENT_TABLE();
};

// Shows the information dialog over `parent`; true when an update was
// started, after which the caller closes the main window without asking.
bool ShowInfoDialog(wxWindow *parent);
