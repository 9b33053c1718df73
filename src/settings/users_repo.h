// Display-free part of the "Users" page: the server accounts as the page
// lists and edits them, over the account operations of the database object.
// Rows are identified by their login; only the login "SYSDBA" is the
// administrator (shown as "Administrator", level 0, never deleted).
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

#include <vector>

class TZolDatabase;

namespace usersettings {

struct TAccount {
    wxString Login;
    wxString FirstName;
    wxString LastName;
    int Group = 0; // rights level: 0 administrator, 1 power user, 2 user
};

// The translated "Administrator".
wxString AdministratorText();
// The server's administrator account "SYSDBA" (any case).
bool IsAdministratorLogin(const wxString &login);
// First column of a row: "Administrator" for SYSDBA, else the login.
wxString ShownLogin(const wxString &login);
// Clearance column: "Administrator", "Power user", "User", or empty.
wxString LevelText(int group);
// Logins a new account may not take: "SYSDBA", the translated
// "Administrator" and "root", any case.
bool IsReservedLogin(const wxString &login);
// Whether the Delete button may act on the account.
bool CanDelete(const wxString &login);

// The clearance choice of the dialogs holds "Power user" and "User".
wxArrayString ClearanceChoices();
// Entry of a level in that choice; -1 (none chosen) for any other level.
int LevelToChoice(int group);
// Level of a chosen entry; 0 ("keep the level") when none is chosen.
int ChoiceToLevel(int choice);

// The server's accounts in the server's order; ok false when the list could
// not be read (the reason is in the error log).
std::vector<TAccount> ReadAccounts(TZolDatabase &db, bool *ok = nullptr);
// Adds an account with a level of 1 or 2; false on failure (error log).
bool AddAccount(TZolDatabase &db, const TAccount &account, const wxString &password);
// Changes names, level and, when `password` is not empty, the password. The
// administrator keeps level 0. When the administrator's password was changed
// and the server accepted it, `db` uses it for its later connections.
bool ModifyAccount(TZolDatabase &db, const TAccount &account, const wxString &password);
// Removes the account; the administrator is refused (false).
bool DeleteAccount(TZolDatabase &db, const wxString &login);

} // namespace usersettings
