// A lost attachment of the shared connection: noticed after an engine error
// or by a ping, the login stands, and attaching again with the same
// parameters (no busy window, short connect time-out) keeps the user.
#include "database/db_test_support.h"
#include "testkit/tcp_relay.h"

#include <gtest/gtest.h>

using dbtest::DbObjectTest;
using dbtest::make_version_table;

namespace {

bool QueryWorks()
{
    return dbtest::QueryWorks(DB.Connection);
}

} // namespace

TEST(LostConnection, TheEngineCodesThatMeanTheAttachmentIsGone)
{
    for (int code : {335544721, 335544726, 335544727, 335544648, 335544741, 335544528, 335544856})
        EXPECT_TRUE(IBPP::IsLostConnectionCode(code)) << code;
    for (int code : {0, 335544472, 335544344, 335544323, 335544510, 335544324})
        EXPECT_FALSE(IBPP::IsLostConnectionCode(code)) << code;
}

TEST_F(DbObjectTest, ALostAttachmentIsNoticedAndAttachedAgainWithTheSameLogin)
{
    make_version_table(db_, DB_VERSION_CURRENT);
    testkit::TcpRelay relay(testkit::FirebirdPort(env_.host));
    ASSERT_GT(relay.Start(), 0);
    DB.ServerName = wxString::Format("127.0.0.1/%d", relay.Port());
    ASSERT_EQ(DB.ConnectDatabase(), DB_OK);
    const wxString fullName = DB.FullName;
    const int group = DB.Group;
    const size_t busy = services.busyTexts.size();
    EXPECT_TRUE(DB.CheckAttachment());
    EXPECT_TRUE(DB.LoggedIn());

    relay.Stop();
    // A failing statement anywhere is enough: the next question pings.
    const unsigned long signals = IBPP::LostConnectionSignals();
    EXPECT_FALSE(QueryWorks());
    EXPECT_GT(IBPP::LostConnectionSignals(), signals);
    EXPECT_FALSE(DB.IsConnected());
    EXPECT_FALSE(DB.CheckAttachment());
    EXPECT_TRUE(DB.LoggedIn()) << "the login stands";
    EXPECT_EQ(DB.FullName, fullName);
    EXPECT_FALSE(QueryWorks()) << "a lost attachment is not used again";

    // No server: the attempt fails at once with a code, the login stands.
    EXPECT_NE(DB.Reattach(3), DB_OK);
    EXPECT_FALSE(DB.IsConnected());
    EXPECT_TRUE(DB.LoggedIn());

    ASSERT_GT(relay.Start(), 0);
    const int accepted = relay.Accepted();
    EXPECT_EQ(DB.Reattach(3), DB_OK);
    EXPECT_GT(relay.Accepted(), accepted);
    EXPECT_TRUE(DB.IsConnected());
    EXPECT_TRUE(QueryWorks());
    EXPECT_EQ(DB.FullName, fullName);
    EXPECT_EQ(DB.Group, group);
    EXPECT_EQ(services.busyTexts.size(), busy) << "no busy window";
    EXPECT_TRUE(services.boxes.empty());

    // A ping notices a loss without any other statement.
    relay.Stop();
    EXPECT_FALSE(DB.CheckAttachment());
    EXPECT_FALSE(DB.IsConnected());
    // Logout ends the login: nothing to attach again.
    EXPECT_EQ(DB.DisconnectDatabase(), DB_OK);
    EXPECT_FALSE(DB.LoggedIn());
    EXPECT_NE(DB.Reattach(3), DB_OK);
}
