// Server users and rights: the accounts of the Firebird server are the
// program's users. Names and passwords live on the server; the rights level
// lives in the database where only the administrator can write it (see
// user_levels.h).
#include "database/zol_database.h"

#include "database/user_levels.h"

#include <wx/intl.h>

namespace {

wxString FromUtf8(const std::string &s)
{
    return std2wx(s, &wxConvUTF8);
}
std::string ToUtf8(const wxString &s)
{
    return wx2std(s, &wxConvUTF8);
}
bool IsValidLevel(int group)
{
    return group >= 0 && group <= 2;
}

// The server account as the add and modify dialogs give it.
IBPP::User AccountRecord(const wxString &name, const wxString &firstName, const wxString &lastName,
                         const wxString &password)
{
    IBPP::User u;
    u.username = ToUtf8(name);
    u.password = ToUtf8(password);
    u.firstname = ToUtf8(firstName);
    u.lastname = ToUtf8(lastName);
    return u;
}

// The connection on which the levels are read and written: the shared one
// while somebody is logged in, else one of its own.
IBPP::Database LevelDb(TZolDatabase &db)
{
    if (db.Connection && db.Connection->Connected())
        return db.Connection;
    IBPP::Database own = db.NewDatabaseObject("UTF8", "");
    own->Connect();
    return own;
}

} // namespace

bool IsAdministratorAccount(const wxString &name)
{
    return name.CmpNoCase("SYSDBA") == 0;
}

bool TZolDatabase::IsRoot()
{
    return IsAdministratorAccount(loginName_) && IsAdministratorAccount(UserName);
}

bool TZolDatabase::GetUserInfo()
{
    // Only the server's check of the password, done by the attachment, may
    // grant a level: the administrator's name alone must not.
    if (!Connection || !Connection->Connected()) {
        Group = userlevels::kDefaultLevel;
        return false;
    }
    TLoginTry login;
    login.User = ToUtf8(UserName);
    login.Administrator = IsAdministratorAccount(UserName);
    login.Attachment = Connection;
    bool read = false;
    try {
        login.Accounts = NewServiceObject();
        read = ReadLoginAccount(login);
    } catch (const IBPP::Exception &e) {
        login.Error = e.what();
    }
    if (!login.Error.empty())
        ErrorOutput(FromUtf8(login.Error));
    if (!read) {
        // A refused login keeps no administrator level behind.
        Group = userlevels::kDefaultLevel;
        return false;
    }
    TakeAccount(login);
    return true;
}

void TZolDatabase::TakeAccount(const TLoginTry &login)
{
    Group = login.Group;
    const wxString first = FromUtf8(login.FirstName), last = FromUtf8(login.LastName);
    FullName = login.Administrator && first.empty() && last.empty() ? wxString("Administrator") : last + " " + first;
}

bool TZolDatabase::ReadLoginAccount(TLoginTry &login)
{
    login.Group = login.Administrator ? 0 : userlevels::kDefaultLevel;
    try {
        IBPP::Service svc = login.Accounts;
        svc->Connect();
        IBPP::User u;
        u.username = login.User;
        svc->GetUser(u);
        svc->Disconnect();
        // The level only from the database, where only the administrator may
        // write it; the administrator's is fixed.
        int level = login.Administrator ? 0 : userlevels::Read(login.Attachment, u.username);
        login.FirstName = u.firstname;
        login.LastName = u.lastname;
        login.Group = level;
        return true;
    } catch (const IBPP::SQLException &e) {
        if (e.EngineCode() == kEngineConnectReject || IBPP::IsLostConnectionCode(e.EngineCode()))
            throw;
        login.Error = e.what();
    } catch (const IBPP::Exception &e) {
        login.Error = e.what();
    }
    return login.Administrator;
}

wxString TZolDatabase::GetServerVersion()
{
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
                               ArrayOfInt *groups)
{
    try {
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        std::vector<IBPP::User> list;
        svc->GetUsers(list);
        std::map<std::string, int> levels = userlevels::ReadAll(LevelDb(*this));
        users->Clear();
        firstNames->Clear();
        lastNames->Clear();
        groups->Clear();
        for (const IBPP::User &u : list) {
            wxString name = FromUtf8(u.username);
            int level = userlevels::kDefaultLevel;
            if (IsAdministratorAccount(name)) {
                level = 0;
            } else {
                auto it = levels.find(userlevels::Key(u.username));
                if (it != levels.end())
                    level = it->second;
            }
            users->Add(name);
            firstNames->Add(FromUtf8(u.firstname));
            lastNames->Add(FromUtf8(u.lastname));
            groups->Add(level);
        }
        return true;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(FromUtf8(e.what()));
        return false;
    }
}

bool TZolDatabase::GetUser(const wxString &name, wxString *firstName, wxString *lastName, wxString *password,
                           int *group)
{
    // The server keeps only a verifier of the password: nothing is handed out.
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
        int level = IsAdministratorAccount(name) ? 0 : userlevels::Read(LevelDb(*this), u.username);
        *firstName = FromUtf8(u.firstname);
        *lastName = FromUtf8(u.lastname);
        *group = level;
        return true;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(FromUtf8(e.what()));
        return false;
    }
}

bool TZolDatabase::AddUser(const wxString &name, const wxString &firstName, const wxString &lastName,
                           const wxString &password, int group)
{
    if (!IsValidLevel(group)) {
        ErrorOutput(_("Invalid rights level."));
        return false;
    }
    try {
        IBPP::User u = AccountRecord(name, firstName, lastName, password);
        u.userid = 0;
        u.groupid = (uint32_t)group; // informative only; the level below is the one that counts
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        if (u.username.empty())
            throw IBPP::LogicException("Service::AddUser", "Username required.");
        // The level store first, so that an account that may not set levels changes nothing.
        IBPP::Database db;
        if (!IsAdministratorAccount(name)) {
            db = LevelDb(*this);
            userlevels::EnsureTable(db);
        }
        svc->AddUser(u);
        if (db) {
            try {
                IBPP::Transaction tr = IBPP::TransactionFactory(db);
                tr->Start();
                userlevels::Write(db, tr, u.username, group);
                tr->Commit();
            } catch (const IBPP::Exception &) {
                // No account without its level.
                try {
                    svc->RemoveUser(u.username);
                } catch (const IBPP::Exception &) {
                }
                throw;
            }
        }
        return true;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(FromUtf8(e.what()));
        return false;
    }
}

bool TZolDatabase::ModifyUser(const wxString &name, const wxString &firstName, const wxString &lastName,
                              const wxString &password, int group)
{
    // Group 0 ("no level chosen" for an ordinary account) leaves the level as it is.
    if (!IsValidLevel(group)) {
        ErrorOutput(_("Invalid rights level."));
        return false;
    }
    try {
        IBPP::User u = AccountRecord(name, firstName, lastName, password);
        bool root = IsAdministratorAccount(name);
        u.groupid = root ? 0 : (uint32_t)group;
        if (u.username.empty())
            throw IBPP::LogicException("Service::ModifyUser", "Username required.");
        IBPP::Database db;
        IBPP::Transaction tr;
        if (!root && group > 0) {
            db = LevelDb(*this);
            userlevels::EnsureTable(db);
            tr = IBPP::TransactionFactory(db);
            tr->Start();
            userlevels::Write(db, tr, u.username, group);
        }
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        svc->ModifyUser(u);
        if (tr)
            tr->Commit(); // the level changes only with the account
        return true;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(FromUtf8(e.what()));
        return false;
    }
}

bool TZolDatabase::DeleteUser(const wxString &name)
{
    try {
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        std::string user = ToUtf8(name);
        svc->RemoveUser(user);
        if (!IsAdministratorAccount(name))
            userlevels::Remove(LevelDb(*this), user);
        return true;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(FromUtf8(e.what()));
        return false;
    }
}
