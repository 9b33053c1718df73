// A database step run for a window that waits on another thread
// (TZolDatabase::ForWork): it shows nothing and reports nothing itself,
// keeping the kit's messages for the window; the window sees when it begins
// to write, and can give it up, after which it attaches no more. (How an
// attachment counts its answers: test_fbkit_waits.cpp.)
#include "database/db_test_support.h"
#include "database/db_work.h"

#include <gtest/gtest.h>

#include <memory>

using dbtest::DbObjectTest;
using dbtest::make_version_table;

TEST_F(DbObjectTest, AStepForAWaitingWindowKeepsItsMessagesTellsItsWritingAndEndsWhenGivenUp)
{
    make_version_table(db_, DB_VERSION_CURRENT);
    struct Case {
        const char *what;
        std::string password;
        int version; // of the database, before the step
        bool givenUp;
        int code;
        size_t messages;
        bool writing;
    } cases[] = {
        // The server test, whose message the kit gives.
        {"a wrong password", "not" + env_.password, DB_VERSION_CURRENT, false, DB_ERR_PASSWORD, 1, false},
        {"the current schema", env_.password, DB_VERSION_CURRENT, false, DB_OK, 0, false},
        // The ladder finds none of the tables it changes.
        {"an older schema", env_.password, DB_VERSION_CURRENT - 1, false, DB_ERR_VERSION, 1, true},
        {"given up before it attaches", env_.password, DB_VERSION_CURRENT, true, DB_ERR_CONNECT, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        scratch::execute(env_, db_.path(), "UPDATE DB_VERSION SET VERSION = " + std::to_string(c.version));
        DB.Password = wxString::FromUTF8(c.password);
        auto work = std::make_shared<TDbWork>();
        std::shared_ptr<TZolDatabase> step = DB.ForWork(work);
        if (c.givenUp)
            work->GiveUp();
        const int code = c.password == env_.password ? step->TestDatabase() : step->TestServer();
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(work->TakeErrors().size(), c.messages);
        EXPECT_TRUE(work->TakeErrors().empty()) << "taken once";
        EXPECT_EQ(work->Writing(), c.writing);
    }
    EXPECT_TRUE(services.errors.empty()) << "the window reports them";
    EXPECT_EQ(services.cursorCount, 0) << "the window shows its own wait";
    EXPECT_TRUE(services.busyTexts.empty());
}
