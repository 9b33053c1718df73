// The service manager: server version and account records.
#include "database/scratch_db.h"
#include "fbkit/ibpp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace {

class FbkitService : public ::testing::Test {
protected:
    // Fails when the server settings are missing; the account name carries the process id, so
    // parallel runs use different accounts.
    void SetUp() override
    {
        env = scratch::server_env();
        if (!env.ok)
            FAIL() << scratch::missing_env_message();
        svc = IBPP::ServiceFactory(env.host, env.user, env.password);
        svc->Connect();
        name = "ZOLKIT_" + std::to_string(getpid());
    }
    // Removes the test account even after a failed test, ignoring IBPP errors such as the account
    // being absent.
    void TearDown() override
    {
        if (svc && svc->Connected()) {
            try {
                svc->RemoveUser(name);
            } catch (const IBPP::Exception &) {
            }
        }
    }
    scratch::ServerEnv env;
    IBPP::Service svc;
    std::string name;
};

TEST_F(FbkitService, VersionNamesTheServer)
{
    std::string v;
    svc->GetVersion(v);
    EXPECT_NE(v.find("Firebird"), std::string::npos) << v;
}

TEST_F(FbkitService, AccountLifeCycle)
{
    IBPP::User u;
    u.username = name;
    // The password holds both quote kinds and the names non-ASCII letters; the names must read
    // back unchanged.
    u.password = "Pw'1\"x";
    u.firstname = "Jiří";
    u.lastname = "Müller";
    u.groupid = 2;
    svc->AddUser(u);

    std::vector<IBPP::User> all;
    svc->GetUsers(all);
    auto it = std::find_if(all.begin(), all.end(), [&](const IBPP::User &x) { return x.username == name; });
    ASSERT_NE(it, all.end());
    EXPECT_EQ(it->firstname, "Jiří");
    EXPECT_EQ(it->lastname, "Müller");
    EXPECT_EQ(it->groupid, 2u);
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const IBPP::User &x) { return x.username == "SYSDBA"; }));

    // The new account can log in with its password.
    IBPP::Service own = IBPP::ServiceFactory(env.host, name, u.password);
    EXPECT_NO_THROW(own->Connect());
    // Releases the account's own service connection before the account is changed.
    own.clear();

    // Empty texts and group 0 change nothing.
    IBPP::User m;
    m.username = name;
    m.lastname = "Novák";
    svc->ModifyUser(m);
    IBPP::User r;
    r.username = name;
    svc->GetUser(r);
    EXPECT_EQ(r.firstname, "Jiří");
    EXPECT_EQ(r.lastname, "Novák");
    EXPECT_EQ(r.groupid, 2u);
    m.clear();
    m.username = name;
    m.groupid = 1;
    svc->ModifyUser(m);
    r.clear();
    r.username = name;
    svc->GetUser(r);
    EXPECT_EQ(r.groupid, 1u);

    svc->RemoveUser(name);
    r.clear();
    r.username = name;
    // After removal, looking the account up must throw.
    EXPECT_THROW(svc->GetUser(r), IBPP::Exception);
}

TEST_F(FbkitService, EmptyNamesAndUnknownAccountsAreErrors)
{
    IBPP::User u;
    u.password = "x";
    try {
        svc->AddUser(u);
        FAIL();
    } catch (const IBPP::Exception &e) {
        EXPECT_NE(std::string(e.what()).find("Username required."), std::string::npos);
    }
    // An empty user name and an empty password are refused on the client with LogicException; only
    // the unknown accounts reach the server and give SQLException.
    EXPECT_THROW(svc->ModifyUser(u), IBPP::LogicException);
    EXPECT_THROW(svc->RemoveUser(""), IBPP::LogicException);
    u.username = name;
    u.password.clear();
    EXPECT_THROW(svc->AddUser(u), IBPP::LogicException);
    EXPECT_THROW(svc->RemoveUser("ZOL_NOBODY_" + std::to_string(getpid())), IBPP::SQLException);
    IBPP::User m;
    m.username = "ZOL_NOBODY_" + std::to_string(getpid());
    m.firstname = "x";
    EXPECT_THROW(svc->ModifyUser(m), IBPP::SQLException);
}

TEST_F(FbkitService, WrongPasswordIsALoginError)
{
    IBPP::Service bad = IBPP::ServiceFactory(env.host, env.user, env.password + "x");
    try {
        bad->Connect();
        FAIL();
    } catch (const IBPP::SQLException &e) {
        // The same engine code the connection tests expect for a wrong database password.
        EXPECT_EQ(e.EngineCode(), 335544472);
    }
}

} // namespace
