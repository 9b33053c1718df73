// The one database object of the program (global `DB`): connection
// parameters, the shared connection on which every page runs its SQL, the
// logged-in user's display name and rights level, the connection life cycle,
// server tests, creating and dropping a database, and the database error
// codes with their messages.
#pragma once

#include "database/schema_ddl.h"
#include "fbkit/ibpp.h"

#include <wx/arrstr.h>
#include <wx/dynarray.h>
#include <wx/string.h>
#include <wx/strconv.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef ZOL_ARRAY_OF_INT_DEFINED
#define ZOL_ARRAY_OF_INT_DEFINED
WX_DEFINE_ARRAY_INT(int, ArrayOfInt);
#endif

class TDbWork;

// Database error codes (0 success); DBGetErrorMessage gives their texts.
enum {
    DB_OK = 0,
    DB_ERR_CONNECT = 1,  // any other failure
    DB_ERR_SERVER = 2,   // server not reachable
    DB_ERR_PASSWORD = 3, // wrong user name or password
    DB_ERR_OPEN = 4,
    DB_ERR_DELETE = 5,  // database in use, cannot be deleted
    DB_ERR_VERSION = 6, // failed upgrade, or the user's record could not be read
    DB_ERR_CONNECT2 = 7,
    DB_ERR_NO_PASSWORD = 8,
    DB_ERR_IO = 9,            // missing file, I/O error of the server
    DB_ERR_NOT_DATABASE = 10, // the file is no database
    DB_ERR_NEEDS_UPDATE = 11, // older schema and the user is not the administrator
};

// One login attempt, made in parts so that its waits can run off the
// window's thread (see TZolDatabase::BeginLogin). What the attempt needs is
// copied in; a call on another thread touches nothing else.
struct TLoginTry {
    IBPP::Database Attachment; // its own, with the connect time-out; null when the parameters were refused
    IBPP::Service Accounts;    // the server's accounts, with the same time-out
    std::string Server;        // as the client kit is given it ("127.0.0.1" for this computer)
    std::string User;          // UTF-8
    bool Administrator = false;
    // The outcome.
    int Code = DB_ERR_CONNECT;
    bool NeedsUpgrade = false;       // the administrator found an older schema: UpgradeLogin comes next
    bool Unanswered = false;         // the server did not answer within the connect time-out (Code is DB_ERR_SERVER)
    std::string FirstName, LastName; // UTF-8
    int Group = 2;                   // the lowest until the account is read
    std::string Error;               // the kit's message when the account could not be read
    int64_t AttachmentId = 0;        // the attachment's CURRENT_CONNECTION
    // The window stopped waiting: the attempt ends at its next step.
    std::atomic<bool> GivenUp{false};
};

class TZolDatabase {
public:
    TZolDatabase();
    ~TZolDatabase();
    TZolDatabase(const TZolDatabase &) = delete;
    TZolDatabase &operator=(const TZolDatabase &) = delete;

    wxString ServerName;   // empty: the server on this computer (reached over loopback)
    wxString DatabaseName; // the database path on that server
    wxString UserName;     // "SYSDBA" by default
    wxString Password;     // never logged, shown or stored
    wxString FullName;     // display name of the logged-in user
    IBPP::Database Connection;
    // CURRENT_CONNECTION of Connection (0: not known).
    int64_t AttachmentId = 0;
    int Group; // rights level of the logged-in user: 0 administrator, 1 power user, 2 user (also without a login)

    // Connection life cycle.
    int ConnectDatabase();
    // ConnectDatabase in parts, for running the waits as calls the window
    // waits for. BeginLogin (window's thread) ends the login before and
    // prepares an attempt with this object's parameters, each connect waiting
    // at most `timeoutSeconds` (0: the client library's default). RunLogin
    // may run on any thread: the attach, the schema check and the account's
    // names and level. GiveUpLogin (any thread) makes a running attempt end
    // as soon as it can; its attachment is aborted. UpgradeLogin (any
    // thread) brings an older schema up to date for the administrator.
    // FinishLogin (window's thread) makes a successful attempt the login
    // that stands; its code.
    std::shared_ptr<TLoginTry> BeginLogin(int timeoutSeconds);
    static void RunLogin(TLoginTry &login);
    static void GiveUpLogin(TLoginTry &login);
    void UpgradeLogin(TLoginTry &login);
    int FinishLogin(TLoginTry &login);
    int DisconnectDatabase();
    // The same without detaching, for a connection that a call abandoned on
    // another thread may still use: the connection is aborted (that call
    // returns at once) and only let go; the call's own handle, the last one,
    // releases it.
    void AbortDatabase();
    // Attached and usable: connected, and neither reported gone by a call on
    // it nor aborted by the watch over it. Asks nothing of the server, so it
    // never waits.
    bool IsConnected();

    // Lost attachments while a user stays logged in. LoggedIn: a login
    // stands (it outlives a lost attachment, until logout or exit).
    bool LoggedIn() const { return !loginName_.empty(); }
    // A cheap round trip on the shared connection; false (and disconnected
    // from then on) when the attachment is gone or there is none.
    bool CheckAttachment();
    // Attaches again with the standing login's parameters, kept in memory
    // only: no busy window, the connect waits at most `timeoutSeconds`.
    // The user's name and rights stay. A database error code.
    int Reattach(int timeoutSeconds);
    // The same in two halves, for attaching off the window's thread. The
    // function that MakeAttacher returns holds copies of the login's
    // parameters, so it may run on any thread: it gives a new attachment
    // (connected within the time-out, with the current schema) or throws.
    // AdoptAttachment then makes such an attachment the shared connection.
    using TAttacher = std::function<IBPP::Database(int timeoutSeconds)>;
    TAttacher MakeAttacher();
    // `id`: the new attachment's CURRENT_CONNECTION; the one it replaces
    // joins the stale attachments.
    void AdoptAttachment(IBPP::Database db, int64_t id);

    // Attachments given up (lost, aborted, adopted over, let go without a
    // detach) that may still be there on the server, each with the account
    // that made it. An open transaction of one holds the keys of the rows
    // it wrote until the server drops it, and a sample waiting on those keys
    // waits as long: ending it sooner is only a speed-up, which the account
    // that made it (or the administrator) may try.
    struct TStaleAttachment {
        int64_t Id = 0;
        std::string Account; // upper case, as the server names it
    };
    const std::vector<TStaleAttachment> &StaleAttachments() const { return stale_; }
    // Ends those of the stale attachments that this login may end, in one
    // call the window waits on (over the shared connection), and forgets
    // those the server no longer lists. Waits for none of them to go.
    void EndStaleAttachments();
    int TestServer();
    bool CheckExists(const wxString &query);
    int DropDatabase();
    int CreateDatabase();

    // Small operations for the schema and default data; kit exceptions reach the caller.
    int GetDBVersion(IBPP::Database db);
    bool SetDBVersion(IBPP::Database db, int version);
    int GetId(IBPP::Database db, const wxString &generator, int *out);
    bool LoadBlobFromFile(const wxString &name, IBPP::Blob blob);

    void ErrorOutput(const wxString &message);
    void ProcessError(int code);

    // Server users and rights. IsRoot: the administrator's login succeeded and stands.
    bool IsRoot();
    // The logged-in account's level and display name, read again over the
    // connection (the login reads them off the window's thread in its steps).
    bool GetUserInfo();
    wxString GetServerVersion();
    bool GetUserList(wxArrayString *users, wxArrayString *firstNames, wxArrayString *lastNames, ArrayOfInt *groups);
    bool GetUser(const wxString &name, wxString *firstName, wxString *lastName, wxString *password, int *group);
    bool AddUser(const wxString &name, const wxString &firstName, const wxString &lastName, const wxString &password,
                 int group);
    bool ModifyUser(const wxString &name, const wxString &firstName, const wxString &lastName, const wxString &password,
                    int group);
    bool DeleteUser(const wxString &name);

    // Schema (built by the schema module): creation of a new database's
    // structure, the upgrade ladder to DB_VERSION_CURRENT, the database test
    // of the administration dialog and the default data.
    void CreateDBStruct(IBPP::Database db);
    bool UpgradeStep(IBPP::Database db, int version);
    bool UpgradeDB(IBPP::Database db);
    int TestDatabase();
    void CreateTemplates(bool steel, bool dustAndSlag, bool geological);

    // A new, unconnected connection object from the four parameter fields
    // (empty server mapped to the loopback server), as every operation that
    // opens a connection of its own uses it.
    IBPP::Database NewDatabaseObject(const std::string &charset, const std::string &createParams);
    // A new, unconnected service-manager object from the same fields.
    IBPP::Service NewServiceObject();
    // The server as handed to the client kit: "127.0.0.1" for an empty ServerName.
    std::string ConnectServer() const;

    // A new object for a step that runs as `work` on any thread: a copy of
    // this one's four parameters, and of the resource archive's path and the
    // language the default data take. Its operations show no busy window or
    // cursor, keep the kit's messages in the work instead of reporting them,
    // and let the work see their attachments' answers and give them up.
    std::shared_ptr<TZolDatabase> ForWork(std::shared_ptr<TDbWork> work) const;

private:
    // The account's names (from the server's accounts) and level (over the
    // attempt's attachment). False, with the kit's message in login.Error,
    // when an ordinary account's could not be read; the administrator's
    // names are only wished for. The errors of a server that is silent or
    // gone reach the caller.
    static bool ReadLoginAccount(TLoginTry &login);
    // The account's level and display name from a read that succeeded.
    void TakeAccount(const TLoginTry &login);
    // A connect that ran out of time, as the client library reports it.
    static constexpr int kEngineConnectReject = 335544421;
    // Drops the rights of the last login.
    void EndLogin();
    // The shared connection is let go without a detach: it may still be
    // there on the server.
    void NoteStale();
    std::vector<TStaleAttachment> stale_;
    // The account that made the shared connection (upper case).
    std::string attachmentAccount_;
    // The account whose login stands; empty when none does. IsRoot asks this as
    // well as UserName, which the login dialog rewrites before it tries a login.
    wxString loginName_;

    // The step this object runs as (ForWork), with its copies; null for DB.
    std::shared_ptr<TDbWork> work_;
    wxString archivePath_, locale_;
    wxString ResourceArchivePath() const;
    wxString LocaleOption() const;
    // A step given up while `db` attached ends here: it is aborted, and a
    // kit error thrown.
    void EndIfGivenUp(IBPP::Database db);
    // The step begins to write: it may now take long while the server answers.
    void NoteWriting();
};

extern TZolDatabase DB;

// True for the administrator's account name "SYSDBA", letter case ignored.
bool IsAdministratorAccount(const wxString &name);

// Error code of a Firebird engine code / of a kit message.
int DBGetErrorCode(int engineCode);
int DBGetErrorCodeStr(const char *message);
// Error code of any kit exception.
int DBMapException(const IBPP::Exception &e);
// DB_VERSION.VERSION of a database (0 when the table is empty); kit errors reach the caller.
int ReadSchemaVersion(IBPP::Database db);
// The attachment's CURRENT_CONNECTION; kit errors reach the caller.
int64_t ReadAttachmentId(IBPP::Database db);
// Ends the attachments of `ids` over `db`: the server rolls their
// transactions back, and a commit of theirs still on its way finds no
// attachment. Asks the server once and waits for none to go: those it no
// longer lists go to `gone`, the others are asked to end (refused to an
// ordinary account without the grant, with the reason in `error`). The
// server lists an ordinary account's attachments to that account and to
// the administrator only, so only those may be passed: another account's
// would seem gone. False with the message on any other kit error.
bool EndAttachments(IBPP::Database db, const std::vector<int64_t> &ids, std::vector<int64_t> *gone, std::string *error);
// Firebird lets an ordinary account end only its own attachments, and only
// with this privilege: granted when a database is made, and by the
// administrator's login to one made before. Kit errors reach the caller.
void EnsureEndAttachmentGrant(IBPP::Database db);
// The untranslated message of an error code ("Could not connect to database!" for unknown codes).
const char *DBGetErrorMessage(int code);

// Text conversions; a null conversion means UTF-8.
std::string wx2std(const wxString &text, wxMBConv *conv);
wxString std2wx(const std::string &bytes, wxMBConv *conv);
