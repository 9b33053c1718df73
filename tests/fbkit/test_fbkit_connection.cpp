// Database life cycle and the engine codes of typical connection failures,
// against the Firebird test server.
#include "database/scratch_db.h"
#include "fbkit/ibpp.h"

#include <gtest/gtest.h>

#include <fstream>

using scratch::ScratchDbTest;

namespace {

// Engine codes that the database object maps to its error codes.
constexpr int kNetworkError = 335544721;
constexpr int kLogin = 335544472;
constexpr int kIoError = 335544344;
constexpr int kBadDbFormat = 335544323;
constexpr int kLockTimeout = 335544510;

// Runs f and returns the engine code of an IBPP::SQLException, -1 with a test failure for any
// other IBPP exception, and 0 when f returns normally; other exception types pass through.
int engine_code_of(const std::function<void()> &f)
{
    try {
        f();
    } catch (const IBPP::SQLException &e) {
        return e.EngineCode();
    } catch (const IBPP::Exception &e) {
        ADD_FAILURE() << "not an SQL error: " << e.what();
        return -1;
    }
    return 0;
}

} // namespace

TEST_F(ScratchDbTest, ConnectReportsServerVersionAndDisconnects)
{
    // handle() gives a database object that is not yet attached, as the first check shows.
    IBPP::Database db = db_.handle();
    EXPECT_FALSE(db->Connected());
    db->Connect();
    EXPECT_TRUE(db->Connected());
    EXPECT_NE(db->ServerVersion().find("Firebird"), std::string::npos) << db->ServerVersion();
    EXPECT_EQ(db->Dialect(), 3);
    db->Disconnect();
    EXPECT_FALSE(db->Connected());
    db->Disconnect(); // harmless when already detached
}

TEST_F(ScratchDbTest, CreatedDatabaseHasUtf8DefaultCharacterSet)
{
    IBPP::Database db = db_.connect();
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT TRIM(RDB$CHARACTER_SET_NAME) FROM RDB$DATABASE");
    ASSERT_TRUE(st->Fetch());
    std::string cs;
    st->Get(1, cs);
    EXPECT_EQ(cs, "UTF8");
}

TEST_F(ScratchDbTest, DropRemovesTheDatabase)
{
    IBPP::Database db = db_.connect();
    // After Drop the file is gone, so a new connect must fail with kIoError.
    db->Drop();
    db_.forget_database();
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(engine_code_of([&] { db_.connect(); }), kIoError);
}

TEST_F(ScratchDbTest, ReleasingTheLastHandleDetaches)
{
    {
        IBPP::Database db = db_.connect();
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        // db and tr released here with the transaction still started.
    }
    // The database can be dropped only when no attachment remains.
    IBPP::Database db = db_.connect();
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // Counts attachments other than this one that have a remote protocol; 0 shows that releasing
    // the handles above detached them.
    st->Execute("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                "AND MON$REMOTE_PROTOCOL IS NOT NULL");
    ASSERT_TRUE(st->Fetch());
    int others = -1;
    st->Get(1, others);
    EXPECT_EQ(others, 0);
}

TEST_F(ScratchDbTest, ConnectionFailuresCarryTheEngineCodes)
{
    const auto &e = env_;
    // A text file of 2000 lines; chmod 0666 lets the server process open it, so the failure is
    // about the format and not access.
    std::string notDb = db_.dir() + "/not_a_database.fdb";
    {
        std::ofstream f(notDb);
        for (int i = 0; i < 2000; i++)
            f << "this is plain text, not a database\n";
    }
    chmod(notDb.c_str(), 0666);
    struct Case {
        const char *name;
        std::string server, path, user, password;
        int code;
    } cases[] = {
        {"wrong password", e.host, db_.path(), e.user, e.password + "x", kLogin},
        {"unknown user", e.host, db_.path(), "NO_SUCH_USER_ZOL", "whatever", kLogin},
        {"nobody listening on the port", "127.0.0.1/1", db_.path(), e.user, e.password, kNetworkError},
        {"missing database file", e.host, db_.dir() + "/missing.fdb", e.user, e.password, kIoError},
        {"file that is not a database", e.host, notDb, e.user, e.password, kBadDbFormat},
    };
    for (const Case &c : cases) {
        // Arguments are server, database path, user, password, role, character set and creation
        // parameters.
        IBPP::Database db = IBPP::DatabaseFactory(c.server, c.path, c.user, c.password, "", "UTF8", "");
        EXPECT_EQ(engine_code_of([&] { db->Connect(); }), c.code) << c.name;
        EXPECT_FALSE(db->Connected()) << c.name;
    }
}

TEST_F(ScratchDbTest, DroppingADatabaseInUseFails)
{
    // Two attachments; Drop through one must fail with kLockTimeout while the other stays
    // attached, which is disconnected afterwards.
    IBPP::Database other = db_.connect();
    IBPP::Database db = db_.connect();
    EXPECT_EQ(engine_code_of([&] { db->Drop(); }), kLockTimeout);
    other->Disconnect();
}

TEST(FbkitLogic, EmptyPasswordIsRefusedBeforeTheServerIsAsked)
{
    // The empty password must be refused on the client: an SQLException would mean the server was
    // asked.
    IBPP::Database db = IBPP::DatabaseFactory("127.0.0.1", "/tmp/x.fdb", "SYSDBA", "", "", "UTF8", "");
    try {
        db->Connect();
        FAIL() << "no exception";
    } catch (const IBPP::SQLException &) {
        FAIL() << "should not reach the server";
    } catch (const IBPP::Exception &ex) {
        EXPECT_NE(std::string(ex.what()).find("Unspecified user password."), std::string::npos);
    }
    IBPP::Service svc = IBPP::ServiceFactory("127.0.0.1", "SYSDBA", "");
    EXPECT_THROW(svc->Connect(), IBPP::LogicException);
}

TEST(FbkitLogic, CreationParametersAreCheckedNotSpliced)
{
    // Each string adds something beyond the allowed parameters or has a bad value; Create must
    // throw a LogicException.
    const char *bad[] = {"DEFAULT CHARACTER SET \"UTF8\"; DROP DATABASE", "PAGE_SIZE 12x", "COLLATE X",
                         "DEFAULT CHARACTER SET 'UTF8' USER 'A'"};
    for (const char *p : bad) {
        IBPP::Database db = IBPP::DatabaseFactory("127.0.0.1", "/tmp/never.fdb", "SYSDBA", "pw", "", "", p);
        EXPECT_THROW(db->Create(3), IBPP::LogicException) << p;
    }
}

TEST_F(ScratchDbTest, QuotesInPathUserAndPasswordStayData)
{
    // A quote in the password is only a wrong password, never SQL.
    std::string path = db_.dir() + "/it's a test.fdb";
    // A quote in the password must end as a login failure, kLogin, not as part of the create
    // statement.
    IBPP::Database bad = IBPP::DatabaseFactory(env_.host, path, env_.user, "x' USER 'SYSDBA", "", "", "");
    EXPECT_EQ(engine_code_of([&] { bad->Create(3); }), kLogin);
    IBPP::Database db = IBPP::DatabaseFactory(env_.host, path, env_.user, env_.password, "", "UTF8",
                                              "DEFAULT CHARACTER SET \"UTF8\" PAGE_SIZE 8192");
    db->Create(3);
    EXPECT_FALSE(db->Connected());
    db->Connect();
    // The path with its apostrophe must come back unchanged as the database name.
    EXPECT_EQ(db->DatabaseName(), path);
    db->Drop();
}

TEST(FbkitLogic, NullHandleThrowsInsteadOfCrashing)
{
    // A default-constructed handle is null; using it must throw a LogicException.
    IBPP::Database db;
    EXPECT_TRUE(db == nullptr);
    EXPECT_THROW(db->Connect(), IBPP::LogicException);
    EXPECT_THROW(IBPP::TransactionFactory(db), IBPP::LogicException);
}
