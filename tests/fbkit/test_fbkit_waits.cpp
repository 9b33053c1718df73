// Waits with an end: connecting to a server that takes the connection and
// never answers, and writing a record that another transaction holds; what
// an attachment counts of its calls while the server is silent; and the
// classification of the engine codes that such failures and bad values carry.
#include "database/scratch_db.h"
#include "fbkit/ibpp.h"
#include "testkit/poll.h"
#include "testkit/tcp_relay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

using scratch::ScratchDbTest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConnectReject = 335544421;
constexpr int kDeadlock = 335544336;
constexpr int kLockConflict = 335544345;
constexpr int kUpdateConflict = 335544451;
constexpr int kLockTimeout = 335544510;
constexpr int kReadConflict = 335545096;
constexpr int kStringTruncation = 335544914;
constexpr int kNumericOutOfRange = 335544916;
constexpr int kNotValid = 335544347;
constexpr int kUniqueKeyViolation = 335544665;
constexpr int kForeignKey = 335544466;

bool Has(const std::vector<int> &codes, int code)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}
bool AnyMomentary(const std::vector<int> &codes)
{
    return std::any_of(codes.begin(), codes.end(), IBPP::IsMomentaryCode);
}
bool AnyValue(const std::vector<int> &codes)
{
    return std::any_of(codes.begin(), codes.end(), IBPP::IsValueCode);
}

// Runs f and returns the SQL error it threw (failing the test for anything else).
std::vector<int> CodesOf(const std::function<void()> &f, int *first = nullptr)
{
    try {
        f();
    } catch (const IBPP::SQLException &e) {
        if (first)
            *first = e.EngineCode();
        EXPECT_FALSE(e.EngineCodes().empty()) << e.what();
        if (!e.EngineCodes().empty()) {
            EXPECT_EQ(e.EngineCodes().front(), e.EngineCode());
        }
        return e.EngineCodes();
    } catch (const IBPP::Exception &e) {
        ADD_FAILURE() << "not an SQL error: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no error";
    return {};
}

// The default lock time-out goes back to "without end" whatever the test does.
struct DefaultLockTimeoutGuard {
    ~DefaultLockTimeoutGuard() { IBPP::SetDefaultLockTimeout(0); }
};

void Execute(IBPP::Database db, IBPP::Transaction tr, const std::string &sql)
{
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute(sql);
}

class FbkitWaits : public ScratchDbTest {
protected:
    void SetUp() override
    {
        ScratchDbTest::SetUp();
        if (HasFatalFailure())
            return;
        scratch::execute(env_, db_.path(),
                         "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(4) NOT NULL, N SMALLINT)");
        scratch::execute(env_, db_.path(),
                         "CREATE TABLE C (ID INTEGER NOT NULL PRIMARY KEY, T_ID INTEGER REFERENCES T (ID))");
        scratch::execute(env_, db_.path(), "INSERT INTO T (ID, NAME) VALUES (1, 'a')");
    }

    // Holds record 1 of T in a transaction of its own until the test ends.
    void HoldRecord()
    {
        holder = db_.connect();
        held = IBPP::TransactionFactory(holder);
        held->Start();
        Execute(holder, held, "UPDATE T SET NAME = 'b' WHERE ID = 1");
    }

    // Updates record 1 in `tr` on an attachment of its own; the codes of the
    // failure, and how long it took.
    std::vector<int> UpdateHeldRecord(IBPP::Database db, IBPP::Transaction tr, Clock::duration &took, int *first)
    {
        tr->Start();
        auto start = Clock::now();
        std::vector<int> codes = CodesOf([&] { Execute(db, tr, "UPDATE T SET NAME = 'c' WHERE ID = 1"); }, first);
        took = Clock::now() - start;
        tr->Rollback();
        return codes;
    }

    void TearDown() override
    {
        held.clear();
        holder.clear();
        ScratchDbTest::TearDown();
    }

    IBPP::Database holder;
    IBPP::Transaction held;
};

} // namespace

TEST(FbkitConnectTimeout, ASilentServerEndsTheConnectAfterTheTimeout)
{
    scratch::ServerEnv env = scratch::server_env();
    if (!env.ok)
        FAIL() << scratch::missing_env_message();
    struct Case {
        const char *name;
        std::function<void(const std::string &server)> connect;
    } cases[] = {
        {"service",
         [&](const std::string &server) {
             IBPP::Service svc = IBPP::ServiceFactory(server, env.user, env.password);
             svc->SetConnectTimeout(2);
             svc->Connect();
         }},
        {"database",
         [&](const std::string &server) {
             IBPP::Database db =
                 IBPP::DatabaseFactory(server, "/tmp/zol_never_reached.fdb", env.user, env.password, "", "UTF8", "");
             db->SetConnectTimeout(2);
             db->Connect();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testkit::TcpRelay relay(testkit::FirebirdPort(env.host));
        ASSERT_GT(relay.Start(), 0);
        relay.Silence(); // the kernel still takes the connection; nothing answers
        const std::string server = "127.0.0.1/" + std::to_string(relay.Port());
        std::atomic<bool> returned{false};
        std::atomic<int> code{-1}; // the engine code; -2 another error, 0 connected
        std::thread t([&] {
            try {
                c.connect(server);
                code = 0;
            } catch (const IBPP::SQLException &e) {
                code = e.EngineCode();
            } catch (...) {
                code = -2;
            }
            returned = true;
        });
        const bool ended = testkit::PollUntil([&] { return returned.load(); }, std::chrono::seconds(30));
        EXPECT_TRUE(ended) << "Connect still waits after 30 s";
        if (!ended)
            relay.Stop(); // resets the connection, so that the thread can be joined
        t.join();
        // The client library reports the unanswered handshake as a rejected connection.
        EXPECT_EQ(code.load(), kConnectReject);
    }
}

TEST_F(ScratchDbTest, AnAttachmentCountsTheCallsThatReturnedAndNotOneThatWaitsOnASilentServer)
{
    testkit::TcpRelay relay(testkit::FirebirdPort(env_.host));
    ASSERT_GT(relay.Start(), 0);
    IBPP::Database db = IBPP::DatabaseFactory("127.0.0.1/" + std::to_string(relay.Port()), db_.path(), env_.user,
                                              env_.password, "", "UTF8", "");
    EXPECT_EQ(db->Answers(), 0u);
    db->Connect();
    EXPECT_EQ(db->Answers(), 1u);
    db->Ping();
    EXPECT_EQ(db->Answers(), 2u);

    relay.SilenceAtNextRequest();
    std::atomic<bool> returned{false};
    std::thread t([&] {
        try {
            db->Ping();
        } catch (const IBPP::Exception &) {
        }
        returned = true;
    });
    ASSERT_TRUE(testkit::PollUntil([&] { return relay.Silent(); }, std::chrono::seconds(30)));
    EXPECT_EQ(db->Answers(), 2u) << "a call held by the silent server";
    db->Abort();
    t.join();
    EXPECT_EQ(db->Answers(), 3u) << "it returned once aborted";
}

TEST_F(FbkitWaits, TheLockTimeOutOfATransactionComesFromItsArgumentOrTheDefault)
{
    DefaultLockTimeoutGuard guard;
    EXPECT_EQ(IBPP::DefaultLockTimeout(), 0);
    IBPP::Database db = db_.connect();
    // The engine's view of the transaction: -1 waits without end, 0 does not wait.
    struct Case {
        IBPP::TAM am;
        IBPP::TLR lr;
        int argument, byDefault, engine;
    } cases[] = {
        {IBPP::amWrite, IBPP::lrWait, -1, 0, -1},  {IBPP::amWrite, IBPP::lrWait, -1, 5, 5},
        {IBPP::amWrite, IBPP::lrWait, 0, 5, -1},   {IBPP::amWrite, IBPP::lrWait, 7, 5, 7},
        {IBPP::amRead, IBPP::lrWait, -1, 5, -1},   {IBPP::amRead, IBPP::lrWait, 3, 0, 3},
        {IBPP::amWrite, IBPP::lrNoWait, -1, 5, 0}, {IBPP::amWrite, IBPP::lrWait, 32767, 0, 32767},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "am " << c.am << " lr " << c.lr << " argument " << c.argument << " default "
                                        << c.byDefault);
        IBPP::SetDefaultLockTimeout(c.byDefault);
        EXPECT_EQ(IBPP::DefaultLockTimeout(), c.byDefault);
        IBPP::Transaction tr = IBPP::TransactionFactory(db, c.am, IBPP::ilConcurrency, c.lr, c.argument);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("SELECT CAST(RDB$GET_CONTEXT('SYSTEM', 'LOCK_TIMEOUT') AS INTEGER) FROM RDB$DATABASE");
        ASSERT_TRUE(st->Fetch());
        int engine = -99;
        st->Get(1, engine);
        EXPECT_EQ(engine, c.engine);
        tr->Commit();
    }
    // A time-out that cannot be given is refused before the server is asked.
    EXPECT_THROW(IBPP::TransactionFactory(db, IBPP::amWrite, IBPP::ilConcurrency, IBPP::lrNoWait, 3),
                 IBPP::LogicException);
    for (int bad : {-2, 32768})
        EXPECT_THROW(IBPP::TransactionFactory(db, IBPP::amWrite, IBPP::ilConcurrency, IBPP::lrWait, bad),
                     IBPP::LogicException)
            << bad;
    for (int bad : {-1, 32768})
        EXPECT_THROW(IBPP::SetDefaultLockTimeout(bad), IBPP::LogicException) << bad;
}

TEST_F(FbkitWaits, AWriteOnAHeldRecordEndsWithALockTimeOut)
{
    DefaultLockTimeoutGuard guard;
    HoldRecord();
    IBPP::Database db = db_.connect();
    // The engine counts the time-out in whole seconds of its clock: 2 s end
    // after 1 to 2 s. It reports a record wait that timed out as a deadlock
    // with the conflict after it, not as isc_lock_timeout.
    struct Case {
        const char *name;
        int byDefault;
        std::function<IBPP::Transaction()> make;
        int conflict;
    } cases[] = {
        {"its own time-out", 0,
         [&] { return IBPP::TransactionFactory(db, IBPP::amWrite, IBPP::ilConcurrency, IBPP::lrWait, 2); },
         kUpdateConflict},
        {"the default", 2, [&] { return IBPP::TransactionFactory(db); }, kUpdateConflict},
        {"read committed, the default", 2,
         [&] { return IBPP::TransactionFactory(db, IBPP::amWrite, IBPP::ilReadCommitted); }, kReadConflict},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IBPP::SetDefaultLockTimeout(c.byDefault);
        Clock::duration took{};
        int first = 0;
        std::vector<int> codes = UpdateHeldRecord(db, c.make(), took, &first);
        EXPECT_EQ(first, kDeadlock);
        EXPECT_TRUE(Has(codes, c.conflict)) << testing::PrintToString(codes);
        EXPECT_TRUE(AnyMomentary(codes));
        EXPECT_FALSE(AnyValue(codes));
        EXPECT_GE(took, std::chrono::milliseconds(500)) << "it waited";
        EXPECT_LT(took, std::chrono::seconds(30));
    }
    // The record is still the holder's to commit.
    held->Commit();
}

TEST_F(FbkitWaits, RealFailuresAreClassifiedByTheirCodes)
{
    IBPP::Database db = db_.connect();
    HoldRecord();
    struct Case {
        const char *name;
        const char *sql;
        int precise; // a code that must be among the exception's codes
        bool value, momentary;
    } cases[] = {
        {"too long for VARCHAR(4)", "INSERT INTO T (ID, NAME) VALUES (2, 'abcde')", kStringTruncation, true, false},
        {"beyond SMALLINT", "INSERT INTO T (ID, NAME, N) VALUES (3, 'a', 70000)", kNumericOutOfRange, true, false},
        {"NULL into NOT NULL", "INSERT INTO T (ID, NAME) VALUES (4, NULL)", kNotValid, true, false},
        {"duplicate primary key", "INSERT INTO T (ID, NAME) VALUES (1, 'x')", kUniqueKeyViolation, true, false},
        {"missing foreign key target", "INSERT INTO C (ID, T_ID) VALUES (1, 99)", kForeignKey, true, false},
        {"record held by another transaction", "UPDATE T SET NAME = 'c' WHERE ID = 1", kUpdateConflict, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IBPP::Transaction tr = IBPP::TransactionFactory(db, IBPP::amWrite, IBPP::ilConcurrency, IBPP::lrWait, 1);
        tr->Start();
        std::vector<int> codes = CodesOf([&] { Execute(db, tr, c.sql); });
        tr->Rollback();
        EXPECT_TRUE(Has(codes, c.precise)) << testing::PrintToString(codes);
        EXPECT_EQ(AnyValue(codes), c.value) << testing::PrintToString(codes);
        EXPECT_EQ(AnyMomentary(codes), c.momentary) << testing::PrintToString(codes);
    }
    // A lock of the engine's own times out with isc_lock_timeout: the
    // database file stays in use by the holder.
    std::vector<int> codes = CodesOf([&] { db->Drop(); });
    EXPECT_TRUE(Has(codes, kLockTimeout)) << testing::PrintToString(codes);
    EXPECT_TRUE(AnyMomentary(codes));
    EXPECT_FALSE(AnyValue(codes));
}

TEST(FbkitCodes, MomentaryAndValueCodes)
{
    // Codes the real failures above do not all provoke.
    struct Case {
        int code;
        bool momentary, value;
    } cases[] = {
        {kLockConflict, true, false},
        {335544430, true, false}, // no memory
        {335544721, true, false}, // network error
        {335544321, false, true}, // arithmetic exception
        {335544334, false, true}, // conversion error
        {335544558, false, true}, // CHECK constraint
        {0, false, false},
        {335544472, false, false}, // login
        {335544344, false, false}, // I/O error alone: also a missing database file
        {kConnectReject, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(IBPP::IsMomentaryCode(c.code), c.momentary) << c.code;
        EXPECT_EQ(IBPP::IsValueCode(c.code), c.value) << c.code;
    }
    // An exception made from one code carries it as its only code.
    IBPP::SQLException one("x", "y", -913, kLockConflict);
    EXPECT_EQ(one.EngineCodes(), std::vector<int>{kLockConflict});
    IBPP::SQLException none("x", "y", 0, 0);
    EXPECT_TRUE(none.EngineCodes().empty());
}
