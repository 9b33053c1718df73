// The database object's connection life cycle and error codes against the
// Firebird test server.
#include "database/db_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using dbtest::DbObjectTest;
using dbtest::make_version_table;

namespace {

// The network protocol of the shared connection's attachment (empty for the embedded engine).
std::string attachment_protocol()
{
    // The query runs on the shared DB.Connection, so the caller must be logged in. An empty string
    // comes back when no monitoring row is found.
    IBPP::Transaction tr = IBPP::TransactionFactory(DB.Connection);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(DB.Connection, tr);
    st->Execute("SELECT TRIM(MON$REMOTE_PROTOCOL) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");
    std::string proto;
    if (st->Fetch())
        st->Get(1, proto);
    return proto;
}

// A throw-away server account, removed at the end.
class TempAccount {
public:
    // The account is created through the service manager with the given group id. The first and
    // last names given here come back in FullName as "Last First".
    TempAccount(const scratch::ServerEnv &env, const std::string &name, const std::string &password, int group)
        : env_(env), name_(name)
    {
        IBPP::Service svc = IBPP::ServiceFactory(env.host, env.user, env.password);
        svc->Connect();
        try {
            // A leftover account of the same name is removed first; the error for an absent one is
            // ignored.
            svc->RemoveUser(name);
        } catch (const IBPP::Exception &) {
        }
        IBPP::User u;
        u.username = name;
        u.password = password;
        u.firstname = "First";
        u.lastname = "Last";
        u.groupid = (uint32_t)group;
        svc->AddUser(u);
    }
    // The destructor opens a service connection of its own, since none is kept.
    ~TempAccount()
    {
        try {
            IBPP::Service svc = IBPP::ServiceFactory(env_.host, env_.user, env_.password);
            svc->Connect();
            svc->RemoveUser(name_);
        } catch (const IBPP::Exception &e) {
            ADD_FAILURE() << "cannot remove account " << name_ << ": " << e.what();
        }
    }

private:
    scratch::ServerEnv env_;
    std::string name_;
};

std::string account_name(const char *stem)
{
    // The process id suffix keeps account names apart between test processes running at the same
    // time.
    return std::string(stem) + "_" + std::to_string(getpid());
}

} // namespace

TEST_F(DbObjectTest, LoginAtCurrentVersionAndLogout)
{
    // With the current version and the fixture's administrator login, the login succeeds at level
    // 0.
    make_version_table(db_, DB_VERSION_CURRENT);
    EXPECT_EQ(DB.ConnectDatabase(), DB_OK);
    EXPECT_TRUE(DB.IsConnected());
    EXPECT_EQ(DB.Group, 0);
    EXPECT_FALSE(DB.FullName.empty());
    // Exactly one busy text is shown, and busyOpen back at 0 shows every ShowBusyInfo was matched
    // by HideBusyInfo.
    ASSERT_EQ(services.busyTexts.size(), 1u);
    EXPECT_EQ(services.busyTexts[0], "Connecting to database, please wait...");
    EXPECT_EQ(services.busyOpen, 0);
    // A second login replaces the connection.
    IBPP::Database first = DB.Connection;
    EXPECT_EQ(DB.ConnectDatabase(), DB_OK);
    EXPECT_NE(DB.Connection, first);
    EXPECT_FALSE(first->Connected());
    first.clear();
    EXPECT_EQ(DB.DisconnectDatabase(), DB_OK);
    EXPECT_FALSE(DB.IsConnected());
    EXPECT_TRUE(DB.Connection == nullptr);
    EXPECT_TRUE(DB.FullName.empty());
}

// The rights level is the least one whenever no login stands: the main
// window's rights check reads it at any time.
TEST_F(DbObjectTest, RightsLevelIsTheLeastWithoutASuccessfulLogin)
{
    make_version_table(db_, DB_VERSION_CURRENT);
    TZolDatabase db;
    // Both the level and IsRoot are checked after each step, under a label for the failure
    // message.
    auto expect_level = [&db](const char *step, int group, bool root) {
        EXPECT_EQ(db.Group, group) << step;
        EXPECT_EQ(db.IsRoot(), root) << step;
    };
    expect_level("constructed", 2, false);
    db.ServerName = env_.host;
    db.DatabaseName = wxString::FromUTF8(db_.path());
    db.UserName = env_.user;
    db.Password = wxString::FromUTF8(env_.password + "wrong");
    EXPECT_EQ(db.ConnectDatabase(), DB_ERR_PASSWORD);
    expect_level("refused login", 2, false);
    // The administrator's name in lower case is still taken as the administrator and gets level 0.
    db.UserName = wxString(env_.user).Lower(); // the administrator in any letter case
    db.Password = env_.password;
    ASSERT_EQ(db.ConnectDatabase(), DB_OK);
    expect_level("administrator logged in", 0, true);
    EXPECT_EQ(db.DisconnectDatabase(), DB_OK);
    expect_level("logged out", 2, false);
    db.Password = wxString::FromUTF8(env_.password + "wrong");
    EXPECT_EQ(db.ConnectDatabase(), DB_ERR_PASSWORD);
    expect_level("refused login after logout", 2, false);
    // A refused login while logged in ends that login too.
    db.Password = env_.password;
    ASSERT_EQ(db.ConnectDatabase(), DB_OK);
    // An empty password refuses the login with DB_ERR_NO_PASSWORD and also drops the login that
    // was standing.
    db.Password = "";
    EXPECT_EQ(db.ConnectDatabase(), DB_ERR_NO_PASSWORD);
    expect_level("refused login replacing a login", 2, false);
    // Renaming the account after a login does not make it the administrator.
    std::string name = account_name("ZOLDB_LEVEL");
    // The account is created with group id 0, yet after login it is expected to get level 2, not
    // 0.
    TempAccount acc(env_, name, "pw-level", 0);
    db.UserName = wxString::FromUTF8(name);
    db.Password = "pw-level";
    ASSERT_EQ(db.ConnectDatabase(), DB_OK);
    expect_level("ordinary account without a level", 2, false);
    // Rights are fixed at login, so changing UserName afterwards does not raise them.
    db.UserName = "SYSDBA";
    expect_level("user name changed after the login", 2, false);
    // The login ends before acc's destructor removes the account at the end of the scope.
    db.DisconnectDatabase();
}

TEST_F(DbObjectTest, LocalComputerMeansTheServerOverLoopback)
{
    make_version_table(db_, DB_VERSION_CURRENT);
    // An empty server name goes through ConnectServer to 127.0.0.1. The TCPv4 protocol then shows
    // the attachment goes over the network, not through the embedded engine.
    DB.ServerName = "";
    EXPECT_EQ(DB.ConnectServer(), "127.0.0.1");
    ASSERT_EQ(DB.ConnectDatabase(), DB_OK);
    EXPECT_EQ(attachment_protocol(), "TCPv4");
    DB.DisconnectDatabase();
    // The server checks the password (the embedded engine would not).
    DB.Password = wxString::FromUTF8(env_.password + "wrong");
    EXPECT_EQ(DB.ConnectDatabase(), DB_ERR_PASSWORD);
    EXPECT_FALSE(DB.IsConnected());
    // A name of only spaces still reaches the server, which refuses the wrong password.
    DB.ServerName = "  ";
    EXPECT_EQ(DB.ConnectDatabase(), DB_ERR_PASSWORD);
}

TEST_F(DbObjectTest, LoginFailuresGiveTheirCodes)
{
    make_version_table(db_, DB_VERSION_CURRENT);
    // 2000 lines of 17 bytes make a 34000-byte file that exists but is not a database.
    std::string notDb = db_.dir() + "/plain.txt";
    {
        std::ofstream f(notDb);
        for (int i = 0; i < 2000; i++)
            f << "no database here\n";
    }
    // The file is made world-readable because the server opens it as its own user.
    chmod(notDb.c_str(), 0666);
    // The port-1 case finds no listener. The server name with a colon is refused as a server
    // error, not used to build another connection string.
    struct Case {
        const char *what;
        wxString server, path, password;
        int code;
    } cases[] = {
        {"wrong password", env_.host, wxString::FromUTF8(db_.path()), wxString::FromUTF8(env_.password + "x"),
         DB_ERR_PASSWORD},
        {"empty password", env_.host, wxString::FromUTF8(db_.path()), "", DB_ERR_NO_PASSWORD},
        {"nobody on the port", "127.0.0.1/1", wxString::FromUTF8(db_.path()), wxString::FromUTF8(env_.password),
         DB_ERR_SERVER},
        {"server name that would change the connection string", "127.0.0.1:/etc/x", wxString::FromUTF8(db_.path()),
         wxString::FromUTF8(env_.password), DB_ERR_SERVER},
        {"missing file", env_.host, wxString::FromUTF8(db_.dir() + "/missing.fdb"), wxString::FromUTF8(env_.password),
         DB_ERR_IO},
        {"not a database", env_.host, wxString::FromUTF8(notDb), wxString::FromUTF8(env_.password),
         DB_ERR_NOT_DATABASE},
    };
    // Every case must fail, leave no connection behind and hide the busy window again.
    for (const Case &c : cases) {
        DB.ServerName = c.server;
        DB.DatabaseName = c.path;
        DB.Password = c.password;
        EXPECT_EQ(DB.ConnectDatabase(), c.code) << c.what;
        EXPECT_FALSE(DB.IsConnected()) << c.what;
        EXPECT_EQ(services.busyOpen, 0);
    }
    // Failed logins only return codes; nothing goes to the error log.
    EXPECT_TRUE(services.errors.empty()); // the login only returns codes
}

TEST_F(DbObjectTest, DatabaseWithoutOurSchemaLeavesNoConnectionOpen)
{
    // No DB_VERSION table: the version read fails.
    EXPECT_EQ(DB.ConnectDatabase(), DB_ERR_CONNECT);
    // Without a DB_VERSION table the version read fails; the login gives DB_ERR_CONNECT and does
    // not keep the attachment.
    EXPECT_FALSE(DB.IsConnected());
}

TEST_F(DbObjectTest, OlderVersionNeedsTheAdministrator)
{
    make_version_table(db_, DB_VERSION_CURRENT - 1);
    std::string name = account_name("ZOLDB_USER");
    // An ordinary account at an older version is refused with DB_ERR_NEEDS_UPDATE, and
    // ProcessError then shows the matching box.
    TempAccount acc(env_, name, "pw-user", 2);
    DB.UserName = wxString::FromUTF8(name);
    DB.Password = "pw-user";
    EXPECT_EQ(DB.ConnectDatabase(), DB_ERR_NEEDS_UPDATE);
    EXPECT_FALSE(DB.IsConnected());
    DB.ProcessError(DB_ERR_NEEDS_UPDATE);
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0], "Error|Database needs to be updated. Please log in as a Administrator!");
}

TEST_F(DbObjectTest, FailedUpgradeDisconnects)
{
    make_version_table(db_, DB_VERSION_CURRENT - 1);
    // The administrator logs in at an older version, and the expected result is DB_ERR_VERSION:
    // disconnected and back at the least level.
    DB.UserName = wxString(env_.user).Lower(); // the administrator in any letter case
    EXPECT_EQ(DB.ConnectDatabase(), DB_ERR_VERSION);
    EXPECT_FALSE(DB.IsConnected());
    EXPECT_EQ(DB.Group, 2);
    EXPECT_FALSE(DB.IsRoot());
}

TEST_F(DbObjectTest, OrdinaryUserAtCurrentVersionGetsNameAndGroup)
{
    make_version_table(db_, DB_VERSION_CURRENT);
    std::string name = account_name("ZOLDB_POWER");
    TempAccount acc(env_, name, "pw-power", 2);
    // The level is set with the administrator's credentials still in DB; only after that is the
    // login switched to the new account.
    ASSERT_TRUE(DB.ModifyUser(wxString::FromUTF8(name), "", "", "", 1)); // the administrator sets the level
    DB.UserName = wxString::FromUTF8(name);
    DB.Password = "pw-power";
    ASSERT_EQ(DB.ConnectDatabase(), DB_OK);
    EXPECT_TRUE(DB.IsConnected());
    // FullName is built from the account's last name and then its first name.
    EXPECT_EQ(DB.FullName, "Last First");
    EXPECT_EQ(DB.Group, 1);
    EXPECT_FALSE(DB.IsRoot());
}

TEST_F(DbObjectTest, EmptyVersionTableReadsAsZero)
{
    // A version of -1 creates the table without a row, and the read then gives 0.
    make_version_table(db_, -1);
    IBPP::Database c = db_.connect();
    EXPECT_EQ(DB.GetDBVersion(c), 0);
    IBPP::Transaction tr = IBPP::TransactionFactory(c);
    tr->Start();
    // A committed row is read back as is, and SetDBVersion then replaces it.
    IBPP::Statement st = IBPP::StatementFactory(c, tr, "INSERT INTO DB_VERSION (VERSION) VALUES (4100)");
    st->Execute();
    tr->Commit();
    EXPECT_EQ(DB.GetDBVersion(c), 4100);
    EXPECT_TRUE(DB.SetDBVersion(c, 4105));
    EXPECT_EQ(DB.GetDBVersion(c), 4105);
}

TEST_F(DbObjectTest, DisconnectWithoutConnectionClearsTheName)
{
    // Logging out with no connection still answers DB_OK and clears the name.
    DB.FullName = "Somebody";
    EXPECT_EQ(DB.DisconnectDatabase(), DB_OK);
    EXPECT_TRUE(DB.FullName.empty());
    EXPECT_FALSE(DB.IsConnected());
}

TEST_F(DbObjectTest, TestServerUsesTheServiceManager)
{
    // TestServer sets the busy cursor once and ends it. A wrong password logs one error and the
    // unused port gives DB_ERR_SERVER. An empty server name means the local server, and
    // DB.Connection is never opened.
    EXPECT_EQ(DB.TestServer(), DB_OK);
    EXPECT_EQ(services.cursorCount, 1);
    EXPECT_EQ(services.cursorOpen, 0);
    EXPECT_TRUE(services.errors.empty());
    DB.Password = "definitely-wrong";
    EXPECT_EQ(DB.TestServer(), DB_ERR_PASSWORD);
    EXPECT_EQ(services.errors.size(), 1u);
    DB.ServerName = "127.0.0.1/1";
    EXPECT_EQ(DB.TestServer(), DB_ERR_SERVER);
    DB.ServerName = "";
    DB.Password = wxString::FromUTF8(env_.password);
    EXPECT_EQ(DB.TestServer(), DB_OK);
    EXPECT_FALSE(DB.IsConnected()); // the shared connection is not touched
}

TEST_F(DbObjectTest, CreateAndDropADatabase)
{
    // The new database lives in the scratch directory, so it is removed with it. After creation,
    // DB is expected to be unconnected, at the current version and with UTF8 as the default
    // character set.
    std::string path = db_.dir() + "/created.fdb";
    DB.DatabaseName = wxString::FromUTF8(path);
    EXPECT_EQ(DB.CreateDatabase(), DB_OK);
    ASSERT_EQ(services.busyTexts.size(), 1u);
    EXPECT_EQ(services.busyTexts[0], "Creating database, please wait...");
    EXPECT_EQ(services.busyOpen, 0);
    EXPECT_FALSE(DB.IsConnected());
    {
        // This attachment stays open until the end of the block, which is why the drop inside it
        // fails with DB_ERR_DELETE.
        IBPP::Database c = IBPP::DatabaseFactory(env_.host, path, env_.user, env_.password, "", "UTF8", "");
        c->Connect();
        EXPECT_EQ(DB.GetDBVersion(c), DB_VERSION_CURRENT);
        IBPP::Transaction tr = IBPP::TransactionFactory(c);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(c, tr);
        st->Execute("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE");
        ASSERT_TRUE(st->Fetch());
        std::string cs;
        st->Get(1, cs);
        EXPECT_EQ(cs, "UTF8");
        // In use: cannot be dropped.
        EXPECT_EQ(DB.DropDatabase(), DB_ERR_DELETE);
    }
    // Creating it again over the existing file fails.
    EXPECT_NE(DB.CreateDatabase(), DB_OK);
    // Once the attachment is gone, the drop succeeds and removes the file; a second drop finds no
    // file and gives DB_ERR_IO.
    EXPECT_EQ(DB.DropDatabase(), DB_OK);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_EQ(DB.DropDatabase(), DB_ERR_IO);
}

TEST_F(DbObjectTest, CreateTakesUserAndPasswordAsData)
{
    std::string path = db_.dir() + "/quoted.fdb";
    DB.DatabaseName = wxString::FromUTF8(path);
    // Quotes in the password or user name are passed as credentials, not as SQL. Both attempts
    // fail with DB_ERR_PASSWORD, and no file is created.
    DB.Password = "x' USER 'SYSDBA' PASSWORD '" + wxString::FromUTF8(env_.password);
    EXPECT_EQ(DB.CreateDatabase(), DB_ERR_PASSWORD);
    DB.Password = wxString::FromUTF8(env_.password);
    DB.UserName = "SYSDBA' PASSWORD 'x";
    EXPECT_EQ(DB.CreateDatabase(), DB_ERR_PASSWORD);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(DbObjectTest, DroppingTheLoggedInDatabaseFailsAndKeepsTheConnection)
{
    make_version_table(db_, DB_VERSION_CURRENT);
    ASSERT_EQ(DB.ConnectDatabase(), DB_OK);
    // Dropping the database of the standing login fails, and the login is kept.
    EXPECT_EQ(DB.DropDatabase(), DB_ERR_DELETE);
    EXPECT_TRUE(DB.IsConnected());
}

TEST_F(DbObjectTest, CheckExistsAnswersAndRefusesOnError)
{
    make_version_table(db_, DB_VERSION_CURRENT);
    ASSERT_EQ(DB.ConnectDatabase(), DB_OK);
    // CheckExists answers true when the query returns a row. A query that fails also answers true
    // and logs one error, so a caller refuses instead of going ahead.
    EXPECT_TRUE(DB.CheckExists("SELECT VERSION FROM DB_VERSION WHERE VERSION = 4109"));
    EXPECT_FALSE(DB.CheckExists("SELECT VERSION FROM DB_VERSION WHERE VERSION = 1"));
    EXPECT_TRUE(services.errors.empty());
    EXPECT_TRUE(DB.CheckExists("SELECT NOTHING FROM NO_TABLE"));
    EXPECT_EQ(services.errors.size(), 1u);
}

TEST_F(DbObjectTest, GeneratorValuesAreConsecutive)
{
    make_version_table(db_, DB_VERSION_CURRENT);
    IBPP::Database c = db_.connect();
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(c);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(c, tr, "CREATE GENERATOR NUCLIDE_ID");
        st->Execute();
        tr->Commit();
    }
    int out = 0;
    // GetId returns the generator's next value and also writes it through out when out is not
    // null; two calls give consecutive values.
    int a = DB.GetId(c, "NUCLIDE_ID", &out);
    EXPECT_EQ(out, a);
    int b = DB.GetId(c, "NUCLIDE_ID", nullptr);
    EXPECT_EQ(b, a + 1);
    // A generator name with SQL in it throws LogicException, while an unknown name throws
    // SQLException from the server.
    EXPECT_THROW(DB.GetId(c, "NUCLIDE_ID,1) FROM DB_VERSION; --", nullptr), IBPP::LogicException);
    EXPECT_THROW(DB.GetId(c, "NO_SUCH_GENERATOR", nullptr), IBPP::SQLException);
}
