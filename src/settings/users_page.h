// "Users": the database server's accounts with their names and rights level;
// adds, modifies and deletes accounts through the database object. Each row
// keeps its login: only the login "SYSDBA" is the administrator, whatever
// another account is called.
#pragma once

#include <vector>

#include "settings/settings_list.h"
#include "settings/settings_page.h"

class wxButton;
class wxCommandEvent;
class wxListEvent;

enum {
    ID_USER_LIST = 130,
    ID_USER_NEW = 131,
    ID_USER_EDIT = 132,
    ID_USER_DELETE = 133,
};

class TUsersPage : public TSettingsPage {
public:
    explicit TUsersPage(wxWindow *parent);

    // Refills with the busy notice.
    void RefreshPage() override { DisplayUsersList(true); }
    // Refills the list from the server and selects the first row.
    void DisplayUsersList(bool busyNotice);
    // Login of the selected row; empty when none.
    wxString GetSelectedUser() const;

    void OnUserSelect(wxListEvent &event);
    void OnUserActivate(wxListEvent &event);
    void OnUserNew(wxCommandEvent &event);
    void OnUserEdit(wxCommandEvent &event);
    void OnUserDelete(wxCommandEvent &event);

    TSettingsList Users;
    wxButton *NewButton = nullptr;
    wxButton *EditButton = nullptr;
    wxButton *DeleteButton = nullptr;

private:
    void SetButtons();
    // Logins of the rows; row i has the item data i + 1.
    std::vector<wxString> Logins;
};

TSettingsPage *CreateUsersPage(wxWindow *parent);
