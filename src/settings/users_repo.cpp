/*
 * Implements the account rules over TZolDatabase. It covers the login and level texts of the list,
 * the mapping between levels 1 and 2 and the dialog's choice entries, and the read, add, modify
 * and delete wrappers that check these rules before calling the database.
 */
#include "settings/users_repo.h"

#include <wx/arrstr.h>
#include <wx/intl.h>

#include "database/zol_database.h"

namespace usersettings {

wxString AdministratorText()
{
    return _("Administrator");
}

bool IsAdministratorLogin(const wxString &login)
{
    return IsAdministratorAccount(login);
}

wxString ShownLogin(const wxString &login)
{
    return IsAdministratorLogin(login) ? AdministratorText() : login;
}

wxString LevelText(int group)
{
    switch (group) {
    case 0: return AdministratorText();
    case 1: return _("Power user");
    case 2: return _("User");
    }
    return wxString();
}

bool IsReservedLogin(const wxString &login)
{
    // The comparison ignores case and includes the translated word, so the name shown for SYSDBA
    // can never be taken as a new login.
    return login.CmpNoCase("SYSDBA") == 0 || login.CmpNoCase(AdministratorText()) == 0 || login.CmpNoCase("root") == 0;
}

bool CanDelete(const wxString &login)
{
    return !login.empty() && !IsAdministratorLogin(login);
}

wxArrayString ClearanceChoices()
{
    wxArrayString a;
    a.Add(_("Power user"));
    a.Add(_("User"));
    return a;
}

int LevelToChoice(int group)
{
    // Level 1 maps to entry 0 and level 2 to entry 1; ChoiceToLevel reverses this for entries 0
    // and 1.
    return group == 1 || group == 2 ? group - 1 : -1;
}

int ChoiceToLevel(int choice)
{
    return choice == 0 || choice == 1 ? choice + 1 : 0;
}

std::vector<TAccount> ReadAccounts(TZolDatabase &db, bool *ok)
{
    wxArrayString logins, first, last;
    ArrayOfInt groups;
    bool read = db.GetUserList(&logins, &first, &last, &groups);
    std::vector<TAccount> out;
    if (read)
        for (size_t i = 0; i < logins.size(); i++) {
            TAccount a;
            a.Login = logins[i];
            // When the server's name or level arrays are shorter than the login list, the missing
            // names become empty and the missing levels -1, which LevelText shows as empty.
            a.FirstName = i < first.size() ? first[i] : wxString();
            a.LastName = i < last.size() ? last[i] : wxString();
            a.Group = i < groups.size() ? groups[i] : -1;
            out.push_back(a);
        }
    if (ok)
        *ok = read;
    return out;
}

bool AddAccount(TZolDatabase &db, const TAccount &account, const wxString &password)
{
    if (IsReservedLogin(account.Login) || (account.Group != 1 && account.Group != 2))
        return false;
    return db.AddUser(account.Login, account.FirstName, account.LastName, password, account.Group);
}

bool ModifyAccount(TZolDatabase &db, const TAccount &account, const wxString &password)
{
    bool admin = IsAdministratorLogin(account.Login);
    // The administrator is always sent as "SYSDBA" with level 0, whatever login case or level the
    // caller passed.
    wxString login = admin ? wxString("SYSDBA") : account.Login;
    int group = admin ? 0 : account.Group;
    bool ok = db.ModifyUser(login, account.FirstName, account.LastName, password, group);
    if (ok && admin && !password.empty())
        db.Password = password;
    return ok;
}

bool DeleteAccount(TZolDatabase &db, const wxString &login)
{
    // Checked here as well as on the page, so a direct call with an empty or administrator login
    // also returns false without reaching the database.
    if (!CanDelete(login))
        return false;
    return db.DeleteUser(login);
}

} // namespace usersettings
