// The database administration dialog of the administration mode: the server
// and the database administrator's password, the server and database tests,
// creating (with the default data), opening and deleting a database, and
// storing the chosen server and database for the next start.
//
// The password is typed for each run. It is handed to DB for the length of
// one step only and forgotten when the dialog closes; it is never stored,
// logged or shown.
#pragma once

#include "main/admin_core.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/string.h>

#include <chrono>
#include <functional>

class TGenericDialog;
class TZolDatabase;
class TGenPicture;
class wxButton;
class wxComboBox;
class wxStaticText;
class wxTextCtrl;

class TAdminDialog : public wxDialog {
public:
    // Window ids of the dialog's controls and of the forms' "Select" buttons.
    enum {
        ID_CLOSE = 100,
        ID_OK = 101,
        ID_CONNECT = 102,
        ID_DISCONNECT = 103,
        ID_CREATE = 104,
        ID_OPEN = 105,
        ID_DROP = 106,
        ID_SERVER = 107,
        ID_PASSWORD = 108,
        ID_CREATE_SELECT = 109,
        ID_OPEN_SELECT = 110,
    };

    explicit TAdminDialog(wxWindow *parent);
    ~TAdminDialog() override;

    wxButton *OkButton = nullptr;
    wxButton *CloseButton = nullptr;
    wxButton *ConnectButton = nullptr;
    wxButton *DisconnectButton = nullptr;
    wxButton *CreateButton = nullptr;
    wxButton *OpenButton = nullptr;
    wxButton *DropButton = nullptr;
    TGenPicture *ServerPicture = nullptr;
    TGenPicture *DatabasePicture = nullptr;
    wxBitmap OkBitmap, NookBitmap, Ok2Bitmap, OkNo2Bitmap;
    wxStaticText *ServerText = nullptr;
    wxStaticText *DatabaseText = nullptr;
    wxComboBox *ServerField = nullptr;
    wxTextCtrl *PasswordField = nullptr;
    int ServerState = 0;   // 0 untested, 1 passed, 2 failed
    int DatabaseState = 0; // the same
    wxString ServerName;   // empty: this computer
    wxString DatabaseName;
    wxString LocalText; // the translated "Local computer"

private:
    bool IsLocalHost() const;
    wxString GetServerNameStr() const;
    wxString GetDatabaseNameStr() const;
    void GetParams();
    void SetState();

    // Runs `step` on a copy of DB's parameters as a call the dialog waits
    // for, drawing itself meanwhile; reports the kit's messages of a step
    // that returned. Its code, or DB_ERR_SERVER when it was given up.
    int RunStep(std::function<int(TZolDatabase &)> step, zoladmin::TStepEnd *end);
    // Shows how a step ended: the code's message when `showError`; a step
    // given up after it began to write always says that the database may be
    // incomplete. Nothing once the program is ending.
    void TellStep(int code, zoladmin::TStepEnd end, bool showError);
    void TestServer(bool showError);
    void TestDatabase(bool showError);
    void DropDatabase(bool showError);
    bool CreateDatabase(bool showError);
    void InsertTemplates();
    // The create or open form over the database path; true when confirmed.
    bool RunPathForm(const wxString &title, const wxString &okLabel, int selectId);
    void SelectPath(wxCommandEvent &event, const wxString &title, long style);
    // Forgets the password, in the dialog and in DB.
    void DropPassword();

    void OnCloseDlg(wxCloseEvent &event);
    void OnClose(wxCommandEvent &event);
    void OnOk(wxCommandEvent &event);
    void OnConnect(wxCommandEvent &event);
    void OnDisconnect(wxCommandEvent &event);
    void OnCreate(wxCommandEvent &event);
    void OnOpen(wxCommandEvent &event);
    void OnDrop(wxCommandEvent &event);
    void OnParamsChange(wxCommandEvent &event);
    void OnBtnCreateSel(wxCommandEvent &event);
    void OnBtnOpenSel(wxCommandEvent &event);

    // The password typed in the field; only GetParams fills it.
    wxString Password;
    // A step that only attaches is given up after AttachLimit; one that
    // writes once the server has not answered for SilenceLimit.
    std::chrono::seconds AttachLimit, SilenceLimit;
    // The create or open form while it runs, and its "Select" button: a
    // click queued to this dialog counts only while that form is open.
    TGenericDialog *ActiveForm = nullptr;
    wxObject *ActiveSelect = nullptr;

    wxDECLARE_EVENT_TABLE();
};
