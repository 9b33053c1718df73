// Server users and rights: the accounts of the Firebird server are the
// program's users; an account's group id is the user's rights level.
#include "database/zol_database.h"

#include <wx/intl.h>

namespace {

wxString FromUtf8(const std::string &s) { return std2wx(s, &wxConvUTF8); }
std::string ToUtf8(const wxString &s) { return wx2std(s, &wxConvUTF8); }

} // namespace

bool TZolDatabase::IsRoot() { return UserName.CmpNoCase("SYSDBA") == 0; }

bool TZolDatabase::GetUserInfo() {
    wxString first, last, password;
    if (IsRoot()) {
        Group = 0;
        FullName = "Administrator";
        if (GetUser(UserName, &first, &last, &password, &Group) && (!first.empty() || !last.empty()))
            FullName = last + " " + first;
        return true;
    }
    if (!GetUser(UserName, &first, &last, &password, &Group)) return false;
    FullName = last + " " + first;
    return true;
}

wxString TZolDatabase::GetServerVersion() {
    wxString result = _("N/A");
    try {
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        std::string version;
        svc->GetVersion(version);
        result = FromUtf8(version);
        svc->Disconnect();
    } catch (const IBPP::Exception &) {
    }
    return result;
}

bool TZolDatabase::GetUserList(wxArrayString *users, wxArrayString *firstNames, wxArrayString *lastNames,
                               ArrayOfInt *groups) {
    try {
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        std::vector<IBPP::User> list;
        svc->GetUsers(list);
        users->Clear();
        firstNames->Clear();
        lastNames->Clear();
        groups->Clear();
        for (const IBPP::User &u : list) {
            users->Add(FromUtf8(u.username));
            firstNames->Add(FromUtf8(u.firstname));
            lastNames->Add(FromUtf8(u.lastname));
            groups->Add((int)u.groupid);
        }
        return true;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(FromUtf8(e.what()));
        return false;
    }
}

bool TZolDatabase::GetUser(const wxString &name, wxString *firstName, wxString *lastName, wxString *password,
                           int *group) {
    password->clear();
    firstName->clear();
    lastName->clear();
    *group = 0;
    try {
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        IBPP::User u;
        u.username = ToUtf8(name);
        svc->GetUser(u);
        *password = FromUtf8(u.password);
        *firstName = FromUtf8(u.firstname);
        *lastName = FromUtf8(u.lastname);
        *group = (int)u.groupid;
        return true;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(FromUtf8(e.what()));
        return false;
    }
}

bool TZolDatabase::AddUser(const wxString &name, const wxString &firstName, const wxString &lastName,
                           const wxString &password, int group) {
    try {
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        IBPP::User u;
        u.username = ToUtf8(name);
        u.password = ToUtf8(password);
        u.firstname = ToUtf8(firstName);
        u.lastname = ToUtf8(lastName);
        u.userid = 0;
        u.groupid = (uint32_t)group;
        svc->AddUser(u);
        return true;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(FromUtf8(e.what()));
        return false;
    }
}

bool TZolDatabase::ModifyUser(const wxString &name, const wxString &firstName, const wxString &lastName,
                              const wxString &password, int group) {
    try {
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        IBPP::User u;
        u.username = ToUtf8(name);
        u.password = ToUtf8(password);
        u.firstname = ToUtf8(firstName);
        u.lastname = ToUtf8(lastName);
        u.groupid = (uint32_t)group;
        svc->ModifyUser(u);
        return true;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(FromUtf8(e.what()));
        return false;
    }
}

bool TZolDatabase::DeleteUser(const wxString &name) {
    try {
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        svc->RemoveUser(ToUtf8(name));
        return true;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(FromUtf8(e.what()));
        return false;
    }
}
