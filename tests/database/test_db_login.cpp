// The login in parts, as the window runs it off its own thread: a server
// that takes the connection and never answers, at the attach or at the
// account's record, ends the attempt at the connect time-out as "server not
// reachable"; once the server answers, the same parameters log in.
#include "database/db_test_support.h"
#include "testkit/tcp_relay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using dbtest::DbObjectTest;
using dbtest::make_version_table;

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

TEST_F(DbObjectTest, ALoginIntoASilentServerEndsAtTheConnectTimeOutAndWorksOnceItAnswers)
{
    make_version_table(db_, DB_VERSION_CURRENT);
    testkit::TcpRelay relay(testkit::FirebirdPort(env_.host));
    ASSERT_GT(relay.Start(), 0);
    relay.Silence(); // the kernel takes the connection; nothing answers
    const std::string server = "127.0.0.1/" + std::to_string(relay.Port());
    DB.ServerName = wxString::FromUTF8(server);

    std::shared_ptr<TLoginTry> login = DB.BeginLogin(1);
    const auto start = Clock::now();
    TZolDatabase::RunLogin(*login);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(login->Code, DB_ERR_SERVER);
    EXPECT_TRUE(login->Unanswered);
    EXPECT_EQ(login->Server, server);
    EXPECT_EQ(DB.FinishLogin(*login), DB_ERR_SERVER);
    EXPECT_FALSE(DB.IsConnected());
    EXPECT_FALSE(DB.LoggedIn());
    EXPECT_STREQ(DBGetErrorMessage(DB_ERR_SERVER), "Could not reach server!");

    // Silent after the attach, for the account's record: the same outcome,
    // and the attachment is not left open.
    DB.ServerName = env_.host;
    login = DB.BeginLogin(1);
    login->Accounts = IBPP::ServiceFactory(server, env_.user, env_.password);
    login->Accounts->SetConnectTimeout(1);
    TZolDatabase::RunLogin(*login);
    EXPECT_EQ(login->Code, DB_ERR_SERVER);
    EXPECT_TRUE(login->Unanswered);
    EXPECT_FALSE(login->Attachment->Connected());
    EXPECT_EQ(DB.FinishLogin(*login), DB_ERR_SERVER);
    EXPECT_FALSE(DB.LoggedIn());
    DB.ServerName = wxString::FromUTF8(server);

    relay.Resume();
    // An attempt given up before its attach ends without holding one.
    std::shared_ptr<TLoginTry> abandoned = DB.BeginLogin(5);
    TZolDatabase::GiveUpLogin(*abandoned);
    TZolDatabase::RunLogin(*abandoned);
    EXPECT_FALSE(abandoned->Attachment->Connected());

    login = DB.BeginLogin(5);
    TZolDatabase::RunLogin(*login);
    EXPECT_EQ(login->Code, DB_OK);
    EXPECT_FALSE(login->Unanswered);
    EXPECT_FALSE(DB.LoggedIn()) << "nothing changes before the attempt is finished";
    EXPECT_EQ(DB.FinishLogin(*login), DB_OK);
    EXPECT_TRUE(DB.IsConnected());
    EXPECT_TRUE(DB.IsRoot());
    EXPECT_EQ(DB.Group, 0);
    EXPECT_TRUE(services.errors.empty());
}
