/*
 * Implements the Users page: a four-column account list and New, Edit and Delete buttons, all
 * bound in the constructor. DisplayUsersList rebuilds Logins alongside the rows, so each row's
 * item data is its 1-based index into Logins and not a database ID. Each dialog handler writes
 * through the usersettings functions inside SettingsGuard, shows a box on failure and then refills
 * the list, which puts the selection back on the first row.
 */
#include "settings/users_page.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include <memory>

#include "database/zol_database.h"
#include "settings/settings_errors.h"
#include "settings/users_repo.h"
#include "ui/dialogs.h"
#include "ui/gendlg.h"

using namespace usersettings;

namespace {

const int kNameLength = 128;
const wxSize kFormSize(330, -1);
const char *const kUserBitmap = "icons/user.png";

} // namespace

TUsersPage::TUsersPage(wxWindow *parent) : TSettingsPage(parent)
{
    auto *sizer = new wxBoxSizer(wxVERTICAL);
    AddPageTitle(sizer, _("Users list"));
    auto *row = new wxBoxSizer(wxHORIZONTAL);
    // The widths are registered under "TabUserList" and also under "USERS", and widths stored
    // under "USERS" win.
    Users.Create(this, ID_USER_LIST,
                 {{_("Login"), 105}, {_("First name"), 80}, {_("Last name"), 80}, {_("Clearence"), 105}}, "TabUserList",
                 wxSize(400, 300));
    row->Add(Users.Ctrl(), 1, wxEXPAND | wxALL, 5);
    auto *buttons = new wxBoxSizer(wxVERTICAL);
    NewButton = new wxButton(this, ID_USER_NEW, _("New user"));
    EditButton = new wxButton(this, ID_USER_EDIT, _("Edit user"));
    DeleteButton = new wxButton(this, ID_USER_DELETE, _("Delete user"));
    for (wxButton *b : {NewButton, EditButton, DeleteButton})
        buttons->Add(b, 0, wxEXPAND | wxALL, 5);
    row->Add(buttons, 0);
    sizer->Add(row, 1, wxEXPAND);
    SetSizer(sizer);
    Users.AlsoRemember("USERS");

    Bind(wxEVT_LIST_ITEM_SELECTED, &TUsersPage::OnUserSelect, this, ID_USER_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &TUsersPage::OnUserActivate, this, ID_USER_LIST);
    Bind(wxEVT_BUTTON, &TUsersPage::OnUserNew, this, ID_USER_NEW);
    Bind(wxEVT_BUTTON, &TUsersPage::OnUserEdit, this, ID_USER_EDIT);
    Bind(wxEVT_BUTTON, &TUsersPage::OnUserDelete, this, ID_USER_DELETE);
}

void TUsersPage::DisplayUsersList(bool busyNotice)
{
    std::unique_ptr<TZolBusyNotice> notice;
    if (busyNotice)
        notice = std::make_unique<TZolBusyNotice>(_("Retrieving users from database..."), true);
    Users.BeginFill();
    // Logins is cleared together with the rows, so that index and item data stay in step.
    Logins.clear();
    bool ok = false;
    SettingsGuard(TFailureReport::Quiet, "user list", [&] {
        // ok is set only by ReadAccounts; if that call does not return, ok stays false and EndFill
        // selects no row.
        for (const TAccount &a : ReadAccounts(DB, &ok)) {
            Logins.push_back(a.Login);
            // The ID is the row's 1-based position, e.g. 1 and 2 for two accounts. It is always
            // positive, so it counts as a selected record.
            Users.AddRow(long(Logins.size()), {ShownLogin(a.Login), a.FirstName, a.LastName, LevelText(a.Group)});
        }
    });
    // A refill always starts at the first row.
    Users.SetSelectedId(settingslist::kNoRecord);
    // With the remembered ID cleared, a successful EndFill selects row 0, and the settled callback
    // sets the buttons from that row.
    Users.EndFill(ok, [this] { SetButtons(); });
}

wxString TUsersPage::GetSelectedUser() const
{
    long id = Users.ReadSelection();
    // Maps the 1-based item data back into Logins; kNoRecord or an out-of-range ID yields an empty
    // login.
    return id >= 1 && size_t(id) <= Logins.size() ? Logins[id - 1] : wxString();
}

void TUsersPage::SetButtons()
{
    wxString login = GetSelectedUser();
    // Edit needs any selected login; Delete additionally refuses the administrator through
    // CanDelete.
    SetButtonState(EditButton, !login.empty());
    SetButtonState(DeleteButton, CanDelete(login));
}

void TUsersPage::OnUserSelect(wxListEvent &)
{
    if (Users.Filling())
        return;
    Users.TakeSelection();
    SetButtons();
}

void TUsersPage::OnUserActivate(wxListEvent &)
{
    // Double-click or Enter runs the Edit handler with a dummy event, whose argument that handler
    // ignores.
    wxCommandEvent none;
    OnUserEdit(none);
}

void TUsersPage::OnUserNew(wxCommandEvent &)
{
    TAccount account;
    wxString password;
    int choice = 0;
    TGenericDialog dlg(this, _("Add a new user"), _("Add user"), _("Cancel"), kFormSize, kUserBitmap);
    TGenericPanel *p = dlg.Panel;
    p->AddString(_("Login name"), &account.Login, wxString(), kNameLength,
                 DLG_ALNUM_ONLY | DLG_NO_DIGITS | DLG_NOT_EMPTY | DLG_NO_SPACES);
    p->AddString(_("First name"), &account.FirstName, wxString(), kNameLength, DLG_NOT_EMPTY);
    p->AddString(_("Last name"), &account.LastName, wxString(), kNameLength, DLG_NOT_EMPTY);
    p->AddString(_("Password"), &password, wxString(), kNameLength,
                 DLG_ALNUM_ONLY | DLG_NOT_EMPTY | DLG_NO_SPACES | DLG_HIDDEN);
    p->AddChoiceInt(_("Clearence"), ClearanceChoices(), &choice, 0, 0);
    // After the reserved-login message, the dialog is shown again until the login is accepted or
    // the dialog is cancelled.
    for (;;) {
        if (!dlg.Execute())
            return;
        if (!IsReservedLogin(account.Login))
            break;
        ZolMessageBox(_("Reserved login name!"), _("Error"), wxOK | wxICON_INFORMATION);
    }
    // ChoiceToLevel gives 0 when no entry is chosen. A new account then gets level 1, because
    // AddAccount refuses any level other than 1 or 2.
    account.Group = ChoiceToLevel(choice);
    if (account.Group == 0)
        account.Group = 1;
    {
        TZolBusyNotice notice(_("Adding user to database..."));
        bool added = false;
        SettingsGuard(TFailureReport::Quiet, "add user", [&] { added = AddAccount(DB, account, password); });
        if (!added)
            SettingsErrorBox(_("The user could not be added."), this);
    }
    // The list is refilled even after a failed add, so that it shows what the server now returns.
    DisplayUsersList(false);
}

void TUsersPage::OnUserEdit(wxCommandEvent &)
{
    wxString login = GetSelectedUser();
    if (login.empty())
        return;
    // The administrator is read as "SYSDBA" whatever the case of its login, and its clearance
    // choice holds only "Administrator", disabled.
    bool admin = IsAdministratorLogin(login);
    TAccount account;
    account.Login = admin ? wxString("SYSDBA") : login;
    wxString unused;
    int group = 0;
    SettingsGuard(TFailureReport::Quiet, "read user",
                  [&] { DB.GetUser(account.Login, &account.FirstName, &account.LastName, &unused, &group); });
    // The server hands out no password: empty keeps the old one.
    wxString password;
    wxString shown = ShownLogin(login);
    // A level other than 1 or 2 maps to -1, so no clearance entry is preselected.
    int choice = admin ? 0 : LevelToChoice(group);
    wxArrayString choices;
    if (admin)
        choices.Add(AdministratorText());
    else
        choices = ClearanceChoices();
    TGenericDialog dlg(this, _("Modify user"), _("Modify user"), _("Cancel"), kFormSize, kUserBitmap);
    TGenericPanel *p = dlg.Panel;
    p->AddString(_("Login name"), &shown, wxString(), kNameLength, DLG_NOT_EMPTY | DLG_DISABLED);
    p->AddString(_("First name"), &account.FirstName, wxString(), kNameLength, DLG_NOT_EMPTY);
    p->AddString(_("Last name"), &account.LastName, wxString(), kNameLength, DLG_NOT_EMPTY);
    p->AddString(_("Password"), &password, wxString(), kNameLength, DLG_ALNUM_ONLY | DLG_NO_SPACES | DLG_HIDDEN);
    p->AddChoiceInt(_("Clearence"), choices, &choice, 0, admin ? DLG_DISABLED : 0);
    if (!dlg.Execute())
        return;
    {
        TZolBusyNotice notice(_("Modifying user in database..."), true);
        account.Group = admin ? 0 : ChoiceToLevel(choice);
        bool modified = false;
        SettingsGuard(TFailureReport::Quiet, "modify user", [&] { modified = ModifyAccount(DB, account, password); });
        if (!modified)
            SettingsErrorBox(_("The user could not be modified."), this);
    }
    DisplayUsersList(false);
}

void TUsersPage::OnUserDelete(wxCommandEvent &)
{
    wxString login = GetSelectedUser();
    // Repeats the button's rule, so an empty selection or the administrator does nothing.
    if (!CanDelete(login))
        return;
    if (!ConfirmDelete(this, _("Delete user"), _("Do you really want to delete user from database?")))
        return;
    {
        TZolBusyNotice notice(_("Deleting user from database..."), true);
        bool deleted = false;
        SettingsGuard(TFailureReport::Quiet, "delete user", [&] { deleted = DeleteAccount(DB, login); });
        if (!deleted)
            SettingsErrorBox(_("The user could not be deleted."), this);
    }
    DisplayUsersList(false);
}

TSettingsPage *CreateUsersPage(wxWindow *parent)
{
    return new TUsersPage(parent);
}
