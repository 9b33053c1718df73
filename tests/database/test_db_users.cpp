// Server accounts and rights levels through the database object, with
// throw-away accounts that are removed at the end.
#include "database/db_test_support.h"
#include "database/user_levels.h"
#include "testkit/poll.h"

#include <gtest/gtest.h>

#include <unistd.h>

using dbtest::DbObjectTest;
using dbtest::make_version_table;

namespace {

std::string unique_account(const char *tag)
{
    return "ZOLT_" + std::to_string(getpid()) + "_" + tag;
}

bool can_login(const scratch::ServerEnv &env, const std::string &user, const std::string &password)
{
    try {
        IBPP::Service svc = IBPP::ServiceFactory(env.host, user, password);
        svc->Connect();
        return true;
    } catch (const IBPP::Exception &) {
        return false;
    }
}

// Logged in as SYSDBA on a database of the current version; removes the
// accounts it hands out.
class DbUsersTest : public DbObjectTest {
protected:
    void SetUp() override
    {
        DbObjectTest::SetUp();
        if (HasFatalFailure())
            return;
        make_version_table(db_, DB_VERSION_CURRENT);
        ASSERT_EQ(DB.ConnectDatabase(), DB_OK);
    }
    void TearDown() override
    {
        IBPP::Service svc = IBPP::ServiceFactory(env_.host, env_.user, env_.password);
        try {
            svc->Connect();
            for (const std::string &n : made) {
                try {
                    svc->RemoveUser(n);
                } catch (const IBPP::Exception &) {
                }
            }
        } catch (const IBPP::Exception &e) {
            ADD_FAILURE() << e.what();
        }
        for (const wxString &t : services.allTexts())
            for (const char *pw : {"Secret1", "Secret2", "Other9"})
                EXPECT_EQ(t.Find(pw), wxNOT_FOUND) << t;
        DbObjectTest::TearDown();
    }
    wxString account(const char *tag)
    {
        made.push_back(unique_account(tag));
        return wxString::FromUTF8(made.back());
    }
    // A second database object logged in as an ordinary account.
    int login_as(TZolDatabase &other, const wxString &user, const wxString &password)
    {
        other.ServerName = DB.ServerName;
        other.DatabaseName = DB.DatabaseName;
        other.UserName = user;
        other.Password = password;
        return other.ConnectDatabase();
    }
    std::vector<std::string> made;
};

TEST_F(DbUsersTest, AccountLifeCycle)
{
    wxString name = account("LIFE");
    ASSERT_TRUE(DB.AddUser(name, wxString::FromUTF8("Jiří"), wxString::FromUTF8("Müller"), "Secret1", 2));

    wxArrayString users, firsts, lasts;
    ArrayOfInt groups;
    ASSERT_TRUE(DB.GetUserList(&users, &firsts, &lasts, &groups));
    ASSERT_EQ(users.size(), firsts.size());
    ASSERT_EQ(users.size(), lasts.size());
    ASSERT_EQ(users.size(), groups.size());
    int at = users.Index(name, false);
    ASSERT_NE(at, wxNOT_FOUND);
    EXPECT_EQ(firsts[at], wxString::FromUTF8("Jiří"));
    EXPECT_EQ(lasts[at], wxString::FromUTF8("Müller"));
    EXPECT_EQ(groups[at], 2);
    int sys = users.Index("SYSDBA", false);
    ASSERT_NE(sys, wxNOT_FOUND);
    EXPECT_EQ(groups[sys], 0);

    // The server keeps the group number as the account's gid too.
    {
        IBPP::Service svc = IBPP::ServiceFactory(env_.host, env_.user, env_.password);
        svc->Connect();
        IBPP::User u;
        u.username = std::string(name.utf8_str());
        svc->GetUser(u);
        EXPECT_EQ(u.groupid, 2u);
    }

    wxString first, last, password = "stale";
    int group = -1;
    ASSERT_TRUE(DB.GetUser(name, &first, &last, &password, &group));
    EXPECT_EQ(first, wxString::FromUTF8("Jiří"));
    EXPECT_EQ(last, wxString::FromUTF8("Müller"));
    EXPECT_EQ(group, 2);
    EXPECT_TRUE(password.empty()); // never handed out
    EXPECT_TRUE(can_login(env_, std::string(name.utf8_str()), "Secret1"));

    // Names and level; an empty password leaves it as it was.
    ASSERT_TRUE(DB.ModifyUser(name, "Jan", wxString::FromUTF8("Novák"), "", 1));
    ASSERT_TRUE(DB.GetUser(name, &first, &last, &password, &group));
    EXPECT_EQ(first, "Jan");
    EXPECT_EQ(last, wxString::FromUTF8("Novák"));
    EXPECT_EQ(group, 1);
    EXPECT_TRUE(can_login(env_, std::string(name.utf8_str()), "Secret1"));

    // Password only; level 0 ("nothing chosen") keeps the level.
    ASSERT_TRUE(DB.ModifyUser(name, "", "", "Secret2", 0));
    ASSERT_TRUE(DB.GetUser(name, &first, &last, &password, &group));
    EXPECT_EQ(group, 1);
    EXPECT_EQ(first, "Jan");
    EXPECT_FALSE(can_login(env_, std::string(name.utf8_str()), "Secret1"));
    EXPECT_TRUE(can_login(env_, std::string(name.utf8_str()), "Secret2"));

    // Login as that account: display name and level.
    TZolDatabase other;
    ASSERT_EQ(login_as(other, name, "Secret2"), DB_OK);
    EXPECT_EQ(other.FullName, wxString::FromUTF8("Novák Jan"));
    EXPECT_EQ(other.Group, 1);
    other.DisconnectDatabase();

    ASSERT_TRUE(DB.DeleteUser(name));
    services.errors.clear();
    EXPECT_FALSE(DB.GetUser(name, &first, &last, &password, &group));
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(group, 0);
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_NE(services.errors[0].Find("User not found"), wxNOT_FOUND) << services.errors[0];
    EXPECT_FALSE(DB.DeleteUser(name));
    EXPECT_FALSE(DB.ModifyUser(name, "X", "Y", "", 2));
    EXPECT_FALSE(can_login(env_, std::string(name.utf8_str()), "Secret2"));
}

TEST_F(DbUsersTest, EmptyNamesPasswordsAndBadLevelsAreRefused)
{
    struct Case {
        const char *what;
        std::function<bool()> op;
        const char *message;
    } cases[] = {
        {"add without name", [] { return DB.AddUser("", "A", "B", "Secret1", 2); }, "Username required."},
        {"modify without name", [] { return DB.ModifyUser("", "A", "B", "Secret1", 2); }, "Username required."},
        {"delete without name", [] { return DB.DeleteUser(""); }, "Username required."},
        {"add without password", [this] { return DB.AddUser(account("NOPW"), "A", "B", "", 2); }, "Password required."},
        {"add with level 3", [this] { return DB.AddUser(account("LVL3"), "A", "B", "Secret1", 3); },
         "Invalid rights level."},
        {"modify with level -1", [this] { return DB.ModifyUser(account("LVLM"), "A", "B", "", -1); },
         "Invalid rights level."},
    };
    for (const Case &c : cases) {
        services.errors.clear();
        EXPECT_FALSE(c.op()) << c.what;
        ASSERT_EQ(services.errors.size(), 1u) << c.what;
        EXPECT_NE(services.errors[0].Find(c.message), wxNOT_FOUND) << c.what << ": " << services.errors[0];
    }
    IBPP::Service svc = IBPP::ServiceFactory(env_.host, env_.user, env_.password);
    svc->Connect();
    std::vector<IBPP::User> all;
    svc->GetUsers(all);
    for (const IBPP::User &u : all)
        EXPECT_EQ(u.username.find(unique_account("")), std::string::npos) << u.username;
}

TEST_F(DbUsersTest, OrdinaryAccountCannotRaiseItsOwnLevel)
{
    wxString name = account("SELF");
    std::string uname(name.utf8_str());
    ASSERT_TRUE(DB.AddUser(name, "Self", "Raiser", "Secret1", 2));

    // What the server itself lets the account do to its own record.
    {
        IBPP::Service own = IBPP::ServiceFactory(env_.host, uname, "Secret1");
        own->Connect();
        IBPP::User u;
        u.username = uname;
        u.groupid = 1;
        try {
            own->ModifyUser(u); // Firebird 3 accepts this
        } catch (const IBPP::Exception &) {
        }
        IBPP::Database db = IBPP::DatabaseFactory(env_.host, db_.path(), uname, "Secret1", "", "UTF8", "");
        db->Connect();
        for (const char *sql :
             {"ALTER CURRENT USER SET TAGS (gid = '0')", "ALTER CURRENT USER SET TAGS (\"gid\" = '0')"}) {
            IBPP::Transaction tr = IBPP::TransactionFactory(db);
            tr->Start();
            IBPP::Statement st = IBPP::StatementFactory(db, tr);
            try {
                st->Execute(sql);
                tr->Commit();
            } catch (const IBPP::Exception &) {
            }
        }
        // The level table is read-only for it.
        for (const char *sql : {"UPDATE DB_USER_LEVELS SET USER_LEVEL = 0",
                                "INSERT INTO DB_USER_LEVELS (USER_NAME, USER_LEVEL) VALUES ('X', 0)",
                                "DELETE FROM DB_USER_LEVELS", "DROP TABLE DB_USER_LEVELS"}) {
            IBPP::Transaction tr = IBPP::TransactionFactory(db);
            tr->Start();
            IBPP::Statement st = IBPP::StatementFactory(db, tr);
            EXPECT_THROW(
                {
                    st->Execute(sql);
                    tr->Commit();
                },
                IBPP::SQLException)
                << sql;
        }
    }

    TZolDatabase self;
    ASSERT_EQ(login_as(self, name, "Secret1"), DB_OK);
    EXPECT_EQ(self.Group, 2);
    // Through the program's own operation: refused, level unchanged.
    EXPECT_FALSE(self.ModifyUser(name, "", "", "", 1));
    EXPECT_FALSE(self.AddUser(account("MINE"), "A", "B", "Other9", 1));
    // The account may still change its own password.
    EXPECT_TRUE(self.ModifyUser(name, "", "", "Secret2", 0));
    self.DisconnectDatabase();
    ASSERT_EQ(login_as(self, name, "Secret2"), DB_OK);
    EXPECT_EQ(self.Group, 2);
    wxArrayString users, firsts, lasts;
    ArrayOfInt groups;
    ASSERT_TRUE(DB.GetUserList(&users, &firsts, &lasts, &groups));
    int at = users.Index(name, false);
    ASSERT_NE(at, wxNOT_FOUND);
    EXPECT_EQ(groups[at], 2);
}

TEST_F(DbUsersTest, ALevelTablePlantedByAnOrdinaryAccountIsIgnored)
{
    // An account made by other tools: no level row, and no level table yet.
    wxString name = account("PLANT");
    std::string uname(name.utf8_str());
    {
        IBPP::Service svc = IBPP::ServiceFactory(env_.host, env_.user, env_.password);
        svc->Connect();
        IBPP::User u;
        u.username = uname;
        u.password = "Secret1";
        u.groupid = 5; // above the known levels
        svc->AddUser(u);
        // A lax installation that lets accounts create tables.
        IBPP::Transaction gt = IBPP::TransactionFactory(DB.Connection);
        gt->Start();
        IBPP::Statement gs = IBPP::StatementFactory(DB.Connection, gt);
        gs->Execute("GRANT CREATE TABLE TO USER " + uname);
        gt->Commit();
        IBPP::Database db = IBPP::DatabaseFactory(env_.host, db_.path(), uname, "Secret1", "", "UTF8", "");
        db->Connect();
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("CREATE TABLE DB_USER_LEVELS (USER_NAME VARCHAR(63) NOT NULL PRIMARY KEY, USER_LEVEL INT)");
        tr->CommitRetain();
        st->Prepare("INSERT INTO DB_USER_LEVELS VALUES (?, 0)");
        st->Set(1, uname);
        st->Execute();
        tr->Commit();
    }
    TZolDatabase self;
    ASSERT_EQ(login_as(self, name, "Secret1"), DB_OK);
    EXPECT_EQ(self.Group, 2);
    EXPECT_EQ(self.FullName, " "); // no names: a single blank
    self.DisconnectDatabase();

    // Editing it without choosing a level does not make it an administrator.
    ASSERT_TRUE(DB.ModifyUser(name, "Plain", "User", "", 0));
    wxString first, last, password;
    int group = -1;
    ASSERT_TRUE(DB.GetUser(name, &first, &last, &password, &group));
    EXPECT_EQ(group, 2);
    // The administrator's first level write replaces the planted table.
    ASSERT_TRUE(DB.ModifyUser(name, "", "", "", 1));
    ASSERT_TRUE(DB.GetUser(name, &first, &last, &password, &group));
    EXPECT_EQ(group, 1);
    EXPECT_TRUE(userlevels::TableExists(DB.Connection));
}

TEST_F(DbUsersTest, AdministratorIsAlwaysLevelZero)
{
    EXPECT_EQ(DB.Group, 0);
    EXPECT_TRUE(DB.IsRoot());
    // Editing the administrator sends group 0 and keeps it the administrator.
    ASSERT_TRUE(DB.ModifyUser("SYSDBA", "", "", "", 0));
    wxString first, last, password;
    int group = -1;
    ASSERT_TRUE(DB.GetUser("sysdba", &first, &last, &password, &group));
    EXPECT_EQ(group, 0);
    EXPECT_TRUE(DB.GetUserInfo());
    EXPECT_EQ(DB.Group, 0);
    if (first.empty() && last.empty())
        EXPECT_EQ(DB.FullName, "Administrator");
    else
        EXPECT_EQ(DB.FullName, last + " " + first);
}

TEST_F(DbUsersTest, ServerVersionAndFailuresKeepOutputs)
{
    EXPECT_NE(DB.GetServerVersion().Find("Firebird"), wxNOT_FOUND) << DB.GetServerVersion();
    DB.ServerName = "127.0.0.1/1";
    EXPECT_EQ(DB.GetServerVersion(), "N/A");
    wxArrayString users, firsts, lasts;
    ArrayOfInt groups;
    users.Add("kept");
    firsts.Add("kept");
    lasts.Add("kept");
    groups.Add(7);
    EXPECT_FALSE(DB.GetUserList(&users, &firsts, &lasts, &groups));
    EXPECT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0], "kept");
    EXPECT_EQ(groups[0], 7);
    wxString first = "x", last = "y", password = "z";
    int group = 9;
    EXPECT_FALSE(DB.GetUser("SYSDBA", &first, &last, &password, &group));
    EXPECT_TRUE(first.empty() && last.empty() && password.empty());
    EXPECT_EQ(group, 0);
}

} // namespace

using dbtest::QueryWorks;

// An attachment given up (here: adopted over while a handle of it lives on,
// so that the server still has it) becomes stale under the account that made
// it. A login of that account ends it once the database has the grant,
// which an administrator's login gives a database made without it; without
// the grant it stays, and stays stale. Another ordinary account, to which
// the server never lists it, leaves it alone; the administrator ends any.
// Nobody waits for the end: a later call finds it gone and forgets it.
TEST_F(DbUsersTest, StaleAttachmentsAreEndedByTheirAccountOrTheAdministratorOnly)
{
    const wxString name = account("ENDS"), other = account("OTHER");
    ASSERT_TRUE(DB.AddUser(name, "End", "Own", "Secret1", 2));
    ASSERT_TRUE(DB.AddUser(other, "Other", "One", "Other9", 2));
    TZolDatabase mine;
    ASSERT_EQ(login_as(mine, name, "Secret1"), DB_OK);
    ASSERT_NE(mine.AttachmentId, 0);
    EXPECT_EQ(mine.AttachmentId, ReadAttachmentId(mine.Connection));
    // Gives the shared connection up without ending it on the server.
    auto giveUp = [](TZolDatabase &object) {
        IBPP::Database earlier = object.Connection;
        IBPP::Database fresh = object.MakeAttacher()(5);
        object.AdoptAttachment(fresh, ReadAttachmentId(fresh));
        return earlier;
    };
    auto staleIds = [](const TZolDatabase &object) {
        std::vector<int64_t> ids;
        for (const TZolDatabase::TStaleAttachment &a : object.StaleAttachments())
            ids.push_back(a.Id);
        return ids;
    };
    const int64_t firstId = mine.AttachmentId;
    IBPP::Database first = giveUp(mine);
    ASSERT_EQ(mine.StaleAttachments().size(), 1u);
    EXPECT_EQ(mine.StaleAttachments()[0].Id, firstId);
    EXPECT_EQ(mine.StaleAttachments()[0].Account, std::string(name.Upper().utf8_str()));

    {
        IBPP::Transaction tr = IBPP::TransactionFactory(DB.Connection);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(DB.Connection, tr);
        st->Execute("REVOKE DELETE ON MON$ATTACHMENTS FROM PUBLIC");
        tr->Commit();
    }
    mine.EndStaleAttachments();
    EXPECT_TRUE(QueryWorks(first)) << "refused without the grant";
    EXPECT_EQ(staleIds(mine), std::vector<int64_t>{firstId});
    std::vector<int64_t> gone;
    std::string error;
    EXPECT_TRUE(EndAttachments(mine.Connection, {firstId}, &gone, &error));
    EXPECT_NE(error.find("no permission"), std::string::npos) << error;
    EXPECT_TRUE(gone.empty());

    DB.DisconnectDatabase();
    ASSERT_EQ(DB.ConnectDatabase(), DB_OK) << "the administrator's login grants it again";
    // Privileges are read at the attach: the next login has it. Another
    // account's: the server does not list the attachment to it, and it is
    // never counted as gone.
    ASSERT_EQ(login_as(mine, other, "Other9"), DB_OK);
    mine.EndStaleAttachments();
    EXPECT_TRUE(QueryWorks(first)) << "not this account's to end";
    EXPECT_EQ(staleIds(mine), std::vector<int64_t>{firstId});
    gone.clear();
    EXPECT_TRUE(EndAttachments(mine.Connection, {firstId}, &gone, &error));
    EXPECT_EQ(gone, std::vector<int64_t>{firstId}) << "why only its own account's are passed";
    EXPECT_TRUE(QueryWorks(first));

    // Its own account, with the grant: ended; forgotten at a later look.
    ASSERT_EQ(login_as(mine, name, "Secret1"), DB_OK);
    mine.EndStaleAttachments();
    EXPECT_TRUE(testkit::PollUntil([&] { return !QueryWorks(first); }, std::chrono::seconds(10))) << "ended";
    EXPECT_TRUE(testkit::PollUntil(
        [&] {
            mine.EndStaleAttachments();
            return staleIds(mine).empty();
        },
        std::chrono::seconds(10)));

    // The administrator ends an ordinary account's attachment.
    const int64_t secondId = mine.AttachmentId;
    IBPP::Database second = giveUp(mine);
    ASSERT_EQ(staleIds(mine), std::vector<int64_t>{secondId});
    ASSERT_EQ(login_as(mine, "SYSDBA", DB.Password), DB_OK);
    EXPECT_TRUE(testkit::PollUntil(
        [&] {
            mine.EndStaleAttachments();
            return staleIds(mine).empty();
        },
        std::chrono::seconds(10)));
    EXPECT_FALSE(QueryWorks(second));
    EXPECT_TRUE(QueryWorks(DB.Connection));
    EXPECT_TRUE(QueryWorks(mine.Connection));
    mine.DisconnectDatabase();
}
