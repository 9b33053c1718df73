/*
 * Builds and runs the program information dialog: a logo, thirteen label and read-only value rows
 * (the first also carries the Upgrade button) and a Close button. Execute refills the rows through
 * FillFields, runs the dialog modally and returns UpdateStarted. Only OnBtnUpgrade sets that flag,
 * and only when zolupdate::RunUpdate succeeds. The update reaches the user through TInfoUpdateUi,
 * which turns its progress, password prompt and messages into a progress dialog and boxes over
 * this dialog.
 */
#include "main/infopan.h"

#include "app/futils.h"
#include "app/globals.h"
#include "database/zol_database.h"
#include "devices/zol_device.h"
#include "main/startup.h"
#include "main/update_ftp_core.h"
#include "ui/dialogs.h"
#include "ui/genpic.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/versioninfo.h>

namespace {

// Indexed by the ROW_ enum below, so the order of these thirteen labels must match it. They are
// translated when the rows are built.
const char *const kRowLabels[TInfoDlg::RowCount] = {
    "SW version: ", "OS version: ", "Build date:",  "Server version:", "Database:",  "Logged user:", "Device serial:",
    "FW version:",  "WX version:",  "GCC version:", "Channels:",       "LUT chsum:", "Flags:"};

enum {
    ROW_SW,
    ROW_OS,
    ROW_BUILD,
    ROW_SERVER,
    ROW_DATABASE,
    ROW_USER,
    ROW_SERIAL,
    ROW_FW,
    ROW_WX,
    ROW_GCC,
    ROW_CHANNELS,
    ROW_LUT,
    ROW_FLAGS,
};

// The update's windows: the progress dialog, the password prompt and the
// message boxes, all over the information dialog.
class TInfoUpdateUi : public zolupdate::TUpdateUi {
public:
    TInfoUpdateUi(wxWindow *parent, wxProgressDialog &progress) : parent_(parent), progress_(progress) {}

    bool Progress(int value, const wxString &message) override
    {
        // Update returns false once the user presses Abort. The yield lets the dialog repaint and
        // take that click between the update's steps.
        const bool goOn = progress_.Update(value, message);
        if (wxTheApp)
            wxTheApp->Yield(true);
        return goOn;
    }
    wxString AskPassword() override
    {
        wxString word;
        // A cancelled prompt returns an empty string.
        if (!ZolGetPassword(_("Password"), "Enter Password", word, parent_))
            word.clear();
        return word;
    }
    void Message(const wxString &text, const wxString &caption) override
    {
        ZolMessageBox(text, caption, wxOK, parent_);
    }

private:
    wxWindow *parent_;
    wxProgressDialog &progress_;
};

} // namespace

wxBEGIN_EVENT_TABLE(TInfoDlg, wxDialog)
    EVT_BUTTON(TInfoDlg::ID_CLOSE, TInfoDlg::OnCloseButton)
    EVT_BUTTON(TInfoDlg::ID_UPGRADE, TInfoDlg::OnBtnUpgrade)
wxEND_EVENT_TABLE()

TInfoDlg::TInfoDlg(wxWindow *parent)
    : wxDialog(parent, wxID_ANY, _("Program information"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    // Loaded once per dialog. The settings decide whether Upgrade is enabled and go unchanged into
    // every request.
    UpdateSettings = zolupdate::LoadUpdateSettings();

    wxBoxSizer *main = new wxBoxSizer(wxVERTICAL);
    wxBitmap logo;
    FS.LoadBitmap(&logo, "bmp/logo.png");
    Logo = new TGenPicture(this, wxID_ANY, logo);
    main->Add(Logo, 0, wxALL, 2);

    for (int i = 0; i < RowCount; ++i) {
        wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(this, wxID_ANY, wxGetTranslation(kRowLabels[i])), 1, wxALIGN_CENTER_VERTICAL | wxLEFT,
                 8);
        // The version row splits its value area 2 to 1 between the entry and Upgrade. Other rows
        // give the entry all 3. Label 1 plus 3 makes 4 in both cases, so the value columns line
        // up.
        if (i == ROW_SW) {
            Fields[i] =
                new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(190, -1), wxTE_READONLY);
            row->Add(Fields[i], 2, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 8);
            UpgradeButton = new wxButton(this, ID_UPGRADE, _("&Upgrade"));
            row->Add(UpgradeButton, 1, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 8);
        } else {
            Fields[i] = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
            row->Add(Fields[i], 3, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 8);
        }
        main->Add(row, 0, wxEXPAND | wxALL, 2);
    }
    // Without an update server there is nothing to ask.
    UpgradeButton->Enable(UpdateSettings.Enabled());

    wxBoxSizer *last = new wxBoxSizer(wxHORIZONTAL);
    CloseButton = new wxButton(this, ID_CLOSE, _("&Close"));
    last->Add(CloseButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
    main->Add(last, 1, wxALIGN_CENTER_HORIZONTAL | wxALL, 10);

    SetSizer(main);
    Layout();
    // Shrinks the dialog to what the sizers need.
    Fit();
}

wxString TInfoDlg::BuildStamp()
{
    // The date and time at which this source file was compiled, not the whole program.
    return wxString(__DATE__) + "," + __TIME__;
}

wxString TInfoDlg::ToolkitVersion()
{
    const wxVersionInfo info = wxGetLibraryVersionInfo();
    wxString text = wxString::Format("%s %d.%d", info.GetName(), info.GetMajor(), info.GetMinor());
    // The micro number is shown only when it is not zero: 3.2.0 shows "3.2", while 3.2.4 shows
    // "3.2.4".
    if (info.GetMicro() != 0)
        text += wxString::Format(".%d", info.GetMicro());
    return text.Trim(true);
}

wxString TInfoDlg::CompilerVersion()
{
    // The compiler's own version string macro.
    return __VERSION__;
}

void TInfoDlg::FillFields()
{
    // Cleared first because AppendText adds to what a row already holds.
    for (wxTextCtrl *field : Fields)
        field->Clear();
    UpdateStarted = false;
    Fields[ROW_SW]->AppendText(zolupdate::kProgramVersion);
    Fields[ROW_OS]->AppendText(wxGetOsDescription());
    Fields[ROW_BUILD]->AppendText(BuildStamp());
    Fields[ROW_SERVER]->AppendText(DB.GetServerVersion());
    Fields[ROW_DATABASE]->AppendText(DB.DatabaseName);
    // The root user is shown as "Administrator" instead of its account name.
    Fields[ROW_USER]->AppendText(DB.IsRoot() ? _("Administrator") : DB.UserName);
    Fields[ROW_WX]->AppendText(ToolkitVersion());
    Fields[ROW_GCC]->AppendText(CompilerVersion());
    // ReadParams runs first so that the rows below show the instrument's current values. Without a
    // connected instrument, the five instrument rows show "-".
    if (Device && Device->IsConnected()) {
        Device->ReadParams();
        Fields[ROW_SERIAL]->AppendText(Device->GetSerial());
        Fields[ROW_FW]->AppendText(Device->GetFWVersion());
        Fields[ROW_CHANNELS]->AppendText(wxString::Format("%d", Device->GetNumChannels()));
        Fields[ROW_LUT]->AppendText(wxString::Format("%d", Device->GetLUTChsum()));
        // At least two hex digits: flags 5 show as "0x05".
        Fields[ROW_FLAGS]->AppendText(wxString::Format("0x%.2x", Device->GetFlags()));
    } else {
        for (int row : {ROW_SERIAL, ROW_FW, ROW_CHANNELS, ROW_LUT, ROW_FLAGS})
            Fields[row]->AppendText(_("-"));
    }
}

bool TInfoDlg::Execute()
{
    FillFields();
    Layout();
    Centre(wxBOTH);
    // Returns once either button handler has closed the dialog.
    ShowModal();
    return UpdateStarted;
}

void TInfoDlg::OnCloseButton(wxCommandEvent &)
{
    Close(true);
}

void TInfoDlg::OnBtnUpgrade(wxCommandEvent &)
{
    // The range is 0 to 100. The yield paints the dialog before the first, possibly slow, update
    // step.
    wxProgressDialog progress(_("Software upgrade"), _("Looking for new version..."), 100, this,
                              wxPD_CAN_ABORT | wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH);
    if (wxTheApp)
        wxTheApp->Yield(true);

    zolupdate::TUpdateRequest request;
    request.settings = UpdateSettings;
    request.lockPath = std::string(ZolMutexPath().utf8_str());
    // An empty argv[0] is used when there is no application object or no arguments.
    const wxString argv0 = wxTheApp && wxTheApp->argc > 0 ? wxTheApp->argv[0] : wxString();
    request.appDir = std::string(wxFindAppPath(argv0, wxGetCwd(), "AppDir").utf8_str());

    TInfoUpdateUi ui(this, progress);
    // On success the dialog closes and Execute reports the started update. On failure the dialog
    // stays open.
    if (zolupdate::RunUpdate(request, ui)) {
        UpdateStarted = true;
        Close();
    }
}

bool ShowInfoDialog(wxWindow *parent)
{
    TInfoDlg dialog(parent);
    return dialog.Execute();
}
