// The database object: connection life cycle, server tests, creating and
// dropping a database, error codes and text conversions.
#include "database/zol_database.h"

#include "database/db_call.h"
#include "database/db_services.h"
#include "database/db_work.h"
#include "database/user_levels.h"
#include "log/log.h"
#include "log/valid_text.h"

#include <wx/intl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

TZolDatabase DB;

namespace {

constexpr const char *kAdministrator = "SYSDBA";
constexpr int kEngineNetworkError = 335544721;
constexpr size_t kBlobChunk = 32000;

// A server as the client kit takes it: a host name or address (IPv6 in
// brackets) optionally followed by "/" and a port or service name. Anything
// else (":" or blanks in particular) could change the connection string.
bool IsValidServer(const std::string &s)
{
    if (s.empty() || s.size() > 255)
        return false;
    size_t i = 0;
    if (s[0] == '[') {
        size_t close = s.find(']');
        if (close == std::string::npos || close < 2)
            return false;
        for (size_t k = 1; k < close; k++)
            if (!std::isxdigit((unsigned char)s[k]) && s[k] != ':' && s[k] != '.')
                return false;
        i = close + 1;
    } else {
        while (i < s.size() && (std::isalnum((unsigned char)s[i]) || s[i] == '.' || s[i] == '-' || s[i] == '_'))
            i++;
        if (i == 0)
            return false;
    }
    if (i == s.size())
        return true;
    if (s[i] != '/' || i + 1 == s.size())
        return false;
    for (size_t k = i + 1; k < s.size(); k++)
        if (!std::isalnum((unsigned char)s[k]) && s[k] != '_' && s[k] != '-')
            return false;
    return true;
}

// A generator name spliced into SQL must be a plain identifier.
bool IsPlainIdentifier(const std::string &s)
{
    if (s.empty() || s.size() > 63 || !std::isalpha((unsigned char)s[0]))
        return false;
    for (char c : s)
        if (!std::isalnum((unsigned char)c) && c != '_' && c != '$')
            return false;
    return true;
}

std::string CurrentConv(const wxString &s)
{
    return wx2std(s, wxConvCurrent);
}

wxString Utf8Message(const IBPP::Exception &e)
{
    return std2wx(e.what(), &wxConvUTF8);
}

} // namespace

// ----------------------------------------------------------------- conversions

std::string wx2std(const wxString &text, wxMBConv *conv)
{
    // No character that the encoder would assert on reaches it.
    if (text.empty() || !IsValidWideText(text.wc_str(), text.length()))
        return std::string();
    wxMBConv &c = conv ? *conv : static_cast<wxMBConv &>(wxConvUTF8);
    wxCharBuffer buf = text.mb_str(c);
    if (!buf.data())
        return std::string();
    return std::string(buf.data()); // up to the first NUL
}

wxString std2wx(const std::string &bytes, wxMBConv *conv)
{
    if (bytes.empty())
        return wxString();
    wxMBConv &c = conv ? *conv : static_cast<wxMBConv &>(wxConvUTF8);
    wxString text(bytes.c_str(), c); // empty when the bytes do not convert
    return IsValidWideText(text.wc_str(), text.length()) ? text : wxString();
}

// ----------------------------------------------------------------- error codes

int DBGetErrorCode(int engineCode)
{
    switch (engineCode) {
    case 335544721: return DB_ERR_SERVER;
    case 335544510: return DB_ERR_DELETE;
    case 335544472: return DB_ERR_PASSWORD;
    case 335544323: return DB_ERR_NOT_DATABASE;
    case 335544344: return DB_ERR_IO;
    default: return DB_ERR_CONNECT;
    }
}

int DBGetErrorCodeStr(const char *message)
{
    if (!message)
        return DB_ERR_CONNECT;
    // The kit's messages are English whatever language the program shows, so
    // the untranslated text is the one to look for.
    wxString text = std2wx(message, &wxConvUTF8);
    return text.Find("Unspecified user password.") != wxNOT_FOUND ? DB_ERR_NO_PASSWORD : DB_ERR_CONNECT;
}

int DBMapException(const IBPP::Exception &e)
{
    if (auto *sql = dynamic_cast<const IBPP::SQLException *>(&e))
        return DBGetErrorCode(sql->EngineCode());
    return DBGetErrorCodeStr(e.what());
}

const char *DBGetErrorMessage(int code)
{
    switch (code) {
    case DB_OK: return "";
    case DB_ERR_SERVER: return wxTRANSLATE("Could not reach server!");
    case DB_ERR_PASSWORD: return wxTRANSLATE("Incorrect password!");
    case DB_ERR_OPEN: return wxTRANSLATE("Could not open database!");
    case DB_ERR_DELETE: return wxTRANSLATE("Could not delete database!");
    case DB_ERR_VERSION: return wxTRANSLATE("Incorrect database version!");
    case DB_ERR_NO_PASSWORD: return wxTRANSLATE("Password not specified!");
    case DB_ERR_IO: return wxTRANSLATE("Database I/O error!");
    case DB_ERR_NOT_DATABASE: return wxTRANSLATE("Could not open database!");
    case DB_ERR_NEEDS_UPDATE: return wxTRANSLATE("Database needs to be updated. Please log in as a Administrator!");
    default: return wxTRANSLATE("Could not connect to database!");
    }
}

// ----------------------------------------------------------------- the object

TZolDatabase::TZolDatabase() : UserName(kAdministrator), FullName(kAdministrator), Group(userlevels::kDefaultLevel) {}

void TZolDatabase::EndLogin()
{
    Group = userlevels::kDefaultLevel;
    loginName_.clear();
}

TZolDatabase::~TZolDatabase()
{
    // Releasing the last handle closes the connection.
    Connection.clear();
}

std::string TZolDatabase::ConnectServer() const
{
    std::string server = CurrentConv(ServerName);
    // "Local computer" is the server on this host over loopback: opening the
    // file directly would go through the embedded engine, which does not check
    // the password.
    bool blank = true;
    for (char c : server)
        if (!std::isspace((unsigned char)c))
            blank = false;
    if (blank)
        return "127.0.0.1";
    if (!IsValidServer(server))
        throw IBPP::SQLException("TZolDatabase", "Invalid server name.", -902, kEngineNetworkError);
    return server;
}

IBPP::Database TZolDatabase::NewDatabaseObject(const std::string &charset, const std::string &createParams)
{
    IBPP::Database db = IBPP::DatabaseFactory(ConnectServer(), CurrentConv(DatabaseName), CurrentConv(UserName),
                                              CurrentConv(Password), "", charset, createParams);
    if (work_)
        work_->Track(db);
    return db;
}

IBPP::Service TZolDatabase::NewServiceObject()
{
    return IBPP::ServiceFactory(ConnectServer(), CurrentConv(UserName), CurrentConv(Password));
}

std::shared_ptr<TZolDatabase> TZolDatabase::ForWork(std::shared_ptr<TDbWork> work) const
{
    auto db = std::make_shared<TZolDatabase>();
    db->ServerName = ServerName;
    db->DatabaseName = DatabaseName;
    db->UserName = UserName;
    db->Password = Password;
    db->archivePath_ = DBServices().ResourceArchivePath();
    db->locale_ = DBServices().LocaleOption();
    db->work_ = std::move(work);
    return db;
}

wxString TZolDatabase::ResourceArchivePath() const
{
    return work_ ? archivePath_ : DBServices().ResourceArchivePath();
}

wxString TZolDatabase::LocaleOption() const
{
    return work_ ? locale_ : DBServices().LocaleOption();
}

void TZolDatabase::EndIfGivenUp(IBPP::Database db)
{
    if (!work_ || !work_->GivenUp())
        return;
    db->Abort();
    throw IBPP::LogicException("TZolDatabase", "The step was given up.");
}

void TZolDatabase::NoteWriting()
{
    if (work_)
        work_->NoteWriting();
}

int TZolDatabase::ConnectDatabase()
{
    TDbBusyInfo busy(_("Connecting to database, please wait..."));
    std::shared_ptr<TLoginTry> login = BeginLogin(0);
    RunLogin(*login);
    if (login->Code == DB_OK && login->NeedsUpgrade)
        UpgradeLogin(*login);
    return FinishLogin(*login);
}

namespace {

// A database made before the grant gets it at the administrator's login; one
// that cannot take it now leaves the login as it is.
void GrantEndAttachment(IBPP::Database db)
{
    try {
        EnsureEndAttachmentGrant(db);
    } catch (const IBPP::Exception &e) {
        log_error("Granting the end of own attachments: %s\n", e.what());
    }
}

} // namespace

std::shared_ptr<TLoginTry> TZolDatabase::BeginLogin(int timeoutSeconds)
{
    // A new login ends the one before, whatever its outcome.
    EndLogin();
    if (Connection) {
        // Detached only while usable: one lost or aborted is let go, as a
        // call abandoned on it may still hold it.
        bool detached = false;
        if (Connection->Connected()) {
            try {
                Connection->Disconnect();
                detached = true;
            } catch (const IBPP::Exception &) {
                // The old handle is released below.
            }
        }
        if (!detached)
            NoteStale();
        Connection.clear();
    }
    AttachmentId = 0;
    auto login = std::make_shared<TLoginTry>();
    login->User = wx2std(UserName, &wxConvUTF8);
    login->Administrator = IsAdministratorAccount(UserName);
    try {
        login->Server = ConnectServer();
        login->Attachment = NewDatabaseObject("UTF8", "");
        login->Attachment->SetConnectTimeout(timeoutSeconds);
        login->Accounts = NewServiceObject();
        login->Accounts->SetConnectTimeout(timeoutSeconds);
    } catch (const IBPP::Exception &e) {
        login->Code = DBMapException(e);
        login->Attachment.clear();
        login->Accounts.clear();
    }
    return login;
}

void TZolDatabase::RunLogin(TLoginTry &login)
{
    if (!login.Attachment)
        return;
    IBPP::Database db = login.Attachment;
    try {
        db->Connect();
        // An abort that came during the connect found nothing to abort.
        if (login.GivenUp) {
            db->Abort();
            return;
        }
        if (ReadSchemaVersion(db) != DB_VERSION_CURRENT) {
            if (!login.Administrator) {
                db->Disconnect();
                login.Code = DB_ERR_NEEDS_UPDATE;
                return;
            }
            login.NeedsUpgrade = true;
        } else if (login.Administrator) {
            GrantEndAttachment(db);
        }
        if (login.GivenUp)
            return;
        login.AttachmentId = ReadAttachmentId(db);
        if (!ReadLoginAccount(login)) {
            db->Disconnect();
            login.Code = DB_ERR_VERSION;
            return;
        }
        login.Code = DB_OK;
    } catch (const IBPP::Exception &e) {
        login.Code = DBMapException(e);
        auto *sql = dynamic_cast<const IBPP::SQLException *>(&e);
        // The client library reports a connect that ran out of time as a
        // rejected connection.
        if (sql && sql->EngineCode() == kEngineConnectReject) {
            login.Code = DB_ERR_SERVER;
            login.Unanswered = true;
        }
        // A refused login leaves no open connection behind; a silent server
        // would hold a detach, so the attachment is aborted instead.
        try {
            if (login.Unanswered || login.GivenUp)
                db->Abort();
            else
                db->Disconnect();
        } catch (const IBPP::Exception &) {
        }
    }
}

void TZolDatabase::GiveUpLogin(TLoginTry &login)
{
    login.GivenUp = true;
    if (login.Attachment)
        login.Attachment->Abort();
}

void TZolDatabase::UpgradeLogin(TLoginTry &login)
{
    if (login.Code != DB_OK || !login.NeedsUpgrade)
        return;
    try {
        if (UpgradeDB(login.Attachment)) {
            login.NeedsUpgrade = false;
            GrantEndAttachment(login.Attachment);
            return;
        }
        // No login: nobody may work on a half-upgraded database.
        login.Code = DB_ERR_VERSION;
        login.Attachment->Disconnect();
    } catch (const IBPP::Exception &e) {
        login.Code = DBMapException(e);
        try {
            login.Attachment->Disconnect();
        } catch (const IBPP::Exception &) {
        }
    }
}

int TZolDatabase::FinishLogin(TLoginTry &login)
{
    if (!login.Error.empty())
        ErrorOutput(std2wx(login.Error, &wxConvUTF8));
    if (login.Code != DB_OK || login.NeedsUpgrade) {
        // Only an attempt left half-way still holds its attachment.
        if (login.Attachment && login.Attachment->Connected())
            login.Attachment->Abort();
        EndLogin();
        return login.Code == DB_OK ? DB_ERR_VERSION : login.Code;
    }
    Connection = login.Attachment;
    AttachmentId = login.AttachmentId;
    attachmentAccount_ = wx2std(UserName.Upper(), &wxConvUTF8);
    TakeAccount(login);
    loginName_ = UserName;
    return DB_OK;
}

int TZolDatabase::DisconnectDatabase()
{
    FullName.clear();
    EndLogin();
    if (!Connection)
        return DB_OK;
    // A lost attachment cannot be detached: it may still be on the server.
    if (!Connection->Connected())
        NoteStale();
    try {
        Connection->Disconnect();
        Connection.clear();
        AttachmentId = 0;
        return DB_OK;
    } catch (const IBPP::Exception &e) {
        return DBMapException(e);
    }
}

void TZolDatabase::AbortDatabase()
{
    FullName.clear();
    EndLogin();
    if (!Connection)
        return;
    Connection->Abort();
    NoteStale();
    Connection.clear();
    AttachmentId = 0;
}

void TZolDatabase::NoteStale()
{
    if (AttachmentId == 0)
        return;
    for (const TStaleAttachment &a : stale_)
        if (a.Id == AttachmentId)
            return;
    stale_.push_back(TStaleAttachment{AttachmentId, attachmentAccount_});
}

void TZolDatabase::EndStaleAttachments()
{
    if (!LoggedIn() || !IsConnected())
        return;
    // Another account's attachment is listed to nobody but it and the
    // administrator: it would seem gone, so it is left for them.
    const bool any = IsRoot();
    std::vector<int64_t> ids;
    for (const TStaleAttachment &a : stale_)
        if (any || a.Account == attachmentAccount_)
            ids.push_back(a.Id);
    if (ids.empty())
        return;
    struct TResult {
        std::vector<int64_t> gone;
        std::string error; // set also when the attachments could not be asked to end
    };
    auto result = std::make_shared<TResult>();
    IBPP::Database db = Connection;
    if (RunDbCall([db, ids, result] { EndAttachments(db, ids, &result->gone, &result->error); }) != TDbCallResult::Done)
        return;
    if (!result->error.empty())
        log_error("Ending earlier database attachments: %s\n", result->error.c_str());
    stale_.erase(std::remove_if(stale_.begin(), stale_.end(),
                                [&](const TStaleAttachment &a) {
                                    return std::find(result->gone.begin(), result->gone.end(), a.Id) !=
                                           result->gone.end();
                                }),
                 stale_.end());
}

bool TZolDatabase::IsConnected()
{
    return Connection && Connection->Connected();
}

bool TZolDatabase::CheckAttachment()
{
    if (!Connection || !Connection->Connected())
        return false;
    try {
        Connection->Ping();
    } catch (const IBPP::Exception &) {
        // Ping marks a lost attachment; any other failure leaves it usable.
    }
    return Connection->Connected();
}

TZolDatabase::TAttacher TZolDatabase::MakeAttacher()
{
    IBPP::Database proto = NewDatabaseObject("UTF8", "");
    std::string server = proto->ServerName(), database = proto->DatabaseName(), user = proto->Username();
    std::string password = CurrentConv(Password);
    return [server, database, user, password](int timeoutSeconds) {
        IBPP::Database db = IBPP::DatabaseFactory(server, database, user, password, "", "UTF8", "");
        db->SetConnectTimeout(timeoutSeconds);
        db->Connect();
        // The schema cannot have changed under a standing login unless the
        // database was replaced; such a one is not taken.
        if (ReadSchemaVersion(db) != DB_VERSION_CURRENT) {
            db->Disconnect();
            throw IBPP::LogicException("TZolDatabase", "The database has another schema version.");
        }
        return db;
    };
}

void TZolDatabase::AdoptAttachment(IBPP::Database db, int64_t id)
{
    // The old attachment is only let go: a call abandoned on it may still
    // hold it on another thread, and the last holder detaches it.
    NoteStale();
    Connection = db;
    AttachmentId = id;
}

int TZolDatabase::Reattach(int timeoutSeconds)
{
    if (!LoggedIn())
        return DB_ERR_CONNECT;
    try {
        IBPP::Database db = MakeAttacher()(timeoutSeconds);
        AdoptAttachment(db, ReadAttachmentId(db));
        return DB_OK;
    } catch (const IBPP::LogicException &) {
        return DB_ERR_VERSION;
    } catch (const IBPP::Exception &e) {
        return DBMapException(e);
    }
}

int TZolDatabase::TestServer()
{
    // A step of its own shows its wait in its window.
    std::optional<TDbBusyCursor> busy;
    if (!work_)
        busy.emplace();
    try {
        IBPP::Service svc = NewServiceObject();
        svc->Connect();
        svc->Disconnect();
        return DB_OK;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(Utf8Message(e));
        return DBMapException(e);
    }
}

bool TZolDatabase::CheckExists(const wxString &query)
{
    try {
        IBPP::Database db = Connection;
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare(wx2std(query, &wxConvUTF8));
        st->Execute();
        bool found = st->Fetch();
        tr->Commit();
        return found;
    } catch (const IBPP::Exception &e) {
        ErrorOutput(Utf8Message(e));
        return true; // a failed check refuses like a duplicate
    }
}

int TZolDatabase::DropDatabase()
{
    try {
        IBPP::Database db = NewDatabaseObject("", "");
        db->Connect();
        EndIfGivenUp(db);
        db->Drop();
        return DB_OK;
    } catch (const IBPP::Exception &e) {
        return DBMapException(e);
    }
}

int TZolDatabase::CreateDatabase()
{
    std::optional<TDbBusyInfo> busy;
    if (!work_)
        busy.emplace(_("Creating database, please wait..."));
    NoteWriting();
    IBPP::Database db;
    try {
        db = NewDatabaseObject("", "DEFAULT CHARACTER SET \"UTF8\"");
        db->Create(3);
        db->Connect();
        EndIfGivenUp(db);
    } catch (const IBPP::Exception &e) {
        return DBMapException(e);
    }
    try {
        CreateDBStruct(db);
    } catch (const IBPP::Exception &e) {
        ErrorOutput(Utf8Message(e));
        return DBMapException(e); // releasing db closes it; the partial database stays
    }
    try {
        db->Disconnect();
    } catch (const IBPP::Exception &e) {
        return DBMapException(e);
    }
    return DB_OK;
}

int TZolDatabase::GetDBVersion(IBPP::Database db)
{
    return ReadSchemaVersion(db);
}

int ReadSchemaVersion(IBPP::Database db)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT VERSION FROM DB_VERSION");
    st->Execute();
    int version = 0;
    if (st->Fetch())
        st->Get(1, &version);
    return version; // read only: rolled back on release
}

int64_t ReadAttachmentId(IBPP::Database db)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amRead);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    int64_t id = 0;
    if (st->Fetch())
        st->Get(1, id);
    tr->Commit();
    return id;
}

bool EndAttachments(IBPP::Database db, const std::vector<int64_t> &ids, std::vector<int64_t> *gone, std::string *error)
{
    constexpr int kNoPrivilege = 335544352;
    try {
        if (ids.empty())
            return true;
        // One look: a transaction keeps the monitoring tables as they were
        // at its first look.
        std::vector<int64_t> listed;
        {
            IBPP::Transaction rt = IBPP::TransactionFactory(db, IBPP::amRead);
            rt->Start();
            IBPP::Statement q = IBPP::StatementFactory(db, rt);
            q->Prepare("SELECT 1 FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?");
            for (int64_t id : ids) {
                q->Set(1, id);
                q->Execute();
                (q->Fetch() ? listed : *gone).push_back(id);
                q->Close();
            }
            rt->Commit();
        }
        if (listed.empty())
            return true;
        try {
            IBPP::Transaction tr = IBPP::TransactionFactory(db);
            tr->Start();
            IBPP::Statement st = IBPP::StatementFactory(db, tr);
            st->Prepare("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = ?");
            for (int64_t id : listed) {
                st->Set(1, id);
                st->Execute();
            }
            tr->Commit();
        } catch (const IBPP::SQLException &e) {
            // A database made before the grant (EnsureEndAttachmentGrant):
            // the attachments stay until the server drops them.
            if (e.EngineCode() != kNoPrivilege)
                throw;
            if (error)
                *error = e.what();
        }
        return true;
    } catch (const IBPP::Exception &e) {
        if (error)
            *error = e.what();
        return false;
    }
}

void EnsureEndAttachmentGrant(IBPP::Database db)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT 1 FROM RDB$USER_PRIVILEGES WHERE RDB$RELATION_NAME = 'MON$ATTACHMENTS' AND "
                "RDB$USER = 'PUBLIC' AND RDB$PRIVILEGE = 'D'");
    const bool granted = st->Fetch();
    st->Close();
    if (!granted)
        st->Execute(kEndAttachmentGrant);
    tr->Commit();
}

bool TZolDatabase::SetDBVersion(IBPP::Database db, int version)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("UPDATE DB_VERSION SET VERSION=?");
    st->Set(1, version);
    st->Execute();
    tr->Commit();
    return true;
}

int TZolDatabase::GetId(IBPP::Database db, const wxString &generator, int *out)
{
    std::string gen = wx2std(generator, &wxConvUTF8);
    if (!IsPlainIdentifier(gen))
        throw IBPP::LogicException("TZolDatabase::GetId", "Invalid generator name.");
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT GEN_ID(" + gen + ",1) FROM DB_VERSION;");
    st->Execute();
    int id = 0;
    if (!st->Fetch())
        throw IBPP::LogicException("TZolDatabase::GetId", "DB_VERSION holds no row.");
    st->Get(1, &id);
    tr->Commit();
    if (out)
        *out = id;
    return id;
}

bool TZolDatabase::LoadBlobFromFile(const wxString &name, IBPP::Blob blob)
{
    // Only files below the application directory.
    std::string rel = wx2std(name, &wxConvUTF8);
    if (rel.empty() || rel[0] == '/' || rel.find('\\') != std::string::npos)
        return false;
    for (size_t start = 0; start <= rel.size();) {
        size_t end = rel.find('/', start);
        if (end == std::string::npos)
            end = rel.size();
        if (rel.compare(start, end - start, "..") == 0 && end - start == 2)
            return false;
        start = end + 1;
    }
    wxString archive = ResourceArchivePath();
    int cut = archive.Find('/', true);
    wxString dir = cut == wxNOT_FOUND ? wxString() : archive.Left((size_t)cut);
    wxString path = dir + "/" + name;
    FILE *f = std::fopen((const char *)path.fn_str(), "rb");
    if (!f)
        return false;
    struct Closer {
        FILE *f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    if (std::fseek(f, 0, SEEK_END) != 0)
        return false;
    long length = std::ftell(f);
    if (length < 0 || std::fseek(f, 0, SEEK_SET) != 0)
        return false;
    std::vector<char> buffer(kBlobChunk);
    blob->Create();
    size_t remaining = (size_t)length;
    while (remaining > 0) {
        size_t n = std::min(remaining, kBlobChunk);
        size_t got = std::fread(buffer.data(), 1, n, f);
        if (got == 0)
            break; // file shrank while read
        blob->Write(buffer.data(), (int)got);
        remaining -= got;
    }
    blob->Close();
    return true;
}

void TZolDatabase::ErrorOutput(const wxString &message)
{
    // A step off the window's thread leaves its messages to the window.
    if (work_) {
        work_->Report(message);
        return;
    }
    DBServices().LogError(message);
}

void TZolDatabase::ProcessError(int code)
{
    if (code == DB_OK)
        return;
    DBServices().ShowErrorBox(wxGetTranslation(DBGetErrorMessage(code)), _("Error"));
}
