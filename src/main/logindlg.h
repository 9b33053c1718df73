// The database login dialog.
#pragma once

#include <wx/dialog.h>

class TGenPicture;
class wxButton;
class wxStaticText;
class wxTextCtrl;

class TLoginDlg : public wxDialog {
public:
    enum { ResultLogin = 1, ResultExit = 2 };

    TLoginDlg(wxWindow *parent, const wxString &userName, const wxString &password);
    ~TLoginDlg() override;

    // Runs the dialog modally; the caller reads Result, LoginUser and
    // LoginPassword afterwards.
    int Execute();
    // The remote LOGIN: takes both values as they are and ends the run.
    void ExternalLogin(const wxString &userName, const wxString &password);

    void OnLoginButton(wxCommandEvent &event);
    void OnExitButton(wxCommandEvent &event);

    wxStaticText *UserNameLabel = nullptr;
    wxStaticText *PasswordLabel = nullptr;
    wxTextCtrl *UserNameText = nullptr;
    wxTextCtrl *PasswordText = nullptr;
    wxButton *LoginButton = nullptr;
    wxButton *ExitButton = nullptr;
    TGenPicture *Picture = nullptr;
    wxString LoginUser;
    wxString LoginPassword;
    int Result = 0;
    // The last run was ended by the remote LOGIN, not at the window.
    bool Remote = false;

private:
    // Ends a running modal loop; between two runs only the values change.
    void EndRun();
    // Widens the user name entry to show the administrator's name whole.
    void FitUserName();
    void OnCloseWindow(wxCloseEvent &event);

    wxDECLARE_EVENT_TABLE();
};
