#include "main/logindlg.h"

#include "app/globals.h"
#include "app/rights.h"
#include "database/zol_database.h"
#include "devices/zol_device.h"
#include "ui/dialogs.h"
#include "ui/genpic.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

enum { ID_LOGIN = 200, ID_EXIT = 201 };

} // namespace

wxBEGIN_EVENT_TABLE(TLoginDlg, wxDialog)
    EVT_BUTTON(ID_LOGIN, TLoginDlg::OnLoginButton)
    EVT_BUTTON(ID_EXIT, TLoginDlg::OnExitButton)
    EVT_CLOSE(TLoginDlg::OnCloseWindow)
wxEND_EVENT_TABLE()

TLoginDlg::TLoginDlg(wxWindow *parent, const wxString &userName, const wxString &password)
    : wxDialog(parent, wxID_ANY, _("Database login"), wxDefaultPosition, wxDefaultSize, wxCAPTION)
{
    LoginUser = LoginShownName(userName);
    LoginPassword = password;

    wxBitmap bitmap;
    FS.LoadBitmap(&bitmap, "icons/login.png");
    Picture = new TGenPicture(this, wxID_ANY, bitmap);

    UserNameLabel = new wxStaticText(this, wxID_ANY, _("User name:"));
    UserNameText = new wxTextCtrl(this, wxID_ANY, LoginUser, wxDefaultPosition, wxSize(100, -1));
    PasswordLabel = new wxStaticText(this, wxID_ANY, _("Password:"));
    PasswordText = new wxTextCtrl(this, wxID_ANY, LoginPassword, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD);
    LoginButton = new wxButton(this, ID_LOGIN, _("&Login"));
    ExitButton = new wxButton(this, ID_EXIT, _("&Exit"));

    wxBoxSizer *outer = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *top = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer *column = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *userLine = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer *passwordLine = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer *buttons = new wxBoxSizer(wxHORIZONTAL);
    userLine->Add(UserNameLabel, 1, wxALL, 3);
    userLine->Add(UserNameText, 1, wxALL, 3);
    passwordLine->Add(PasswordLabel, 1, wxALL, 3);
    passwordLine->Add(PasswordText, 1, wxALL, 3);
    column->Add(userLine, 0, wxEXPAND | wxALL, 5);
    column->Add(passwordLine, 0, wxEXPAND | wxALL, 5);
    top->Add(Picture, 0, wxALL, 3);
    top->Add(column, 1, wxALL, 3);
    buttons->Add(LoginButton, 0, wxALIGN_CENTER | wxALL, 3);
    buttons->Add(ExitButton, 0, wxALIGN_CENTER | wxALL, 3);
    outer->Add(top, 0, wxALL, 3);
    outer->Add(buttons, 0, wxALIGN_CENTER | wxALL, 10);
    SetSizer(outer);
    outer->Layout();
    outer->Fit(this);
    LoginButton->SetDefault();
    FitUserName();
    // The entry's inner margins are known only once it is on the screen.
    Bind(wxEVT_SHOW, [this](wxShowEvent &event) {
        if (event.IsShown())
            FitUserName();
        event.Skip();
    });
}

void TLoginDlg::FitUserName()
{
    // 100 pixels is the least width: the administrator's name shows whole.
    const wxSize text = UserNameText->GetTextExtent(_("Administrator"));
    const wxSize adminName = UserNameText->GetSizeFromTextSize(text);
    // Before the entry is on the screen the toolkit leaves its inner margins
    // out: room for them is kept from the start, so that the dialog need not
    // grow while it is being shown (under a window manager it would keep its
    // first height and squeeze its buttons).
    const int margins = 2 * UserNameText->GetCharWidth() + 16;
    const int width = std::max({100, adminName.x, text.x + margins});
    if (width <= UserNameText->GetMinSize().x)
        return;
    UserNameText->SetMinSize(wxSize(width, -1));
    GetSizer()->SetSizeHints(this);
    Layout();
}

TLoginDlg::~TLoginDlg() = default;

int TLoginDlg::Execute()
{
    if (!LoginUser.empty())
        PasswordText->SetFocus();
    else
        UserNameText->SetFocus();
    return ShowModal();
}

void TLoginDlg::EndRun()
{
    if (IsModal())
        EndModal(Result);
}

void TLoginDlg::ExternalLogin(const wxString &userName, const wxString &password)
{
    LoginUser = userName;
    LoginPassword = password;
    Result = ResultLogin;
    Remote = true;
    EndRun();
}

void TLoginDlg::OnLoginButton(wxCommandEvent &)
{
    if (UserNameText->GetValue().empty()) {
        ZolMessageBox(_("User name must be entered!"), _("Error"), wxOK | wxCENTRE);
        return;
    }
    LoginUser = MapLoginAlias(UserNameText->GetValue());
    LoginPassword = PasswordText->GetValue();
    Result = ResultLogin;
    Remote = false;
    EndRun();
}

void TLoginDlg::OnExitButton(wxCommandEvent &)
{
    if (ZolMessageBox(_("Do you really want to quit?"), _("Quit"), wxYES_NO | wxICON_QUESTION, this) != wxYES)
        return;
    Result = ResultExit;
    EndRun();
}

void TLoginDlg::OnCloseWindow(wxCloseEvent &event)
{
    // The window manager's close (Escape, a close request) counts as Exit,
    // question included, so it never turns into a login with stale values.
    if (event.CanVeto()) {
        wxCommandEvent exit(wxEVT_BUTTON, ID_EXIT);
        OnExitButton(exit);
        event.Veto();
        return;
    }
    Result = ResultExit;
    EndRun();
}
