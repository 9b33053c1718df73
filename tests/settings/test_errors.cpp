// The database failure guard of the settings pages against the real server:
// a failure is logged, rolled back and never leaves the guard.
#include <gtest/gtest.h>

#include <stdexcept>

#include "database/zol_db_fixture.h"
#include "settings/settings_errors.h"

namespace {

class SettingsErrors : public dbtest::ZolDbTest {
protected:
    int CountRows(IBPP::Database db)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("SELECT COUNT(*) FROM T_GUARD");
        int n = -1;
        if (st->Fetch())
            st->Get(1, n);
        tr->Commit();
        return n;
    }
};

TEST_F(SettingsErrors, FailedWorkIsRolledBackAndLogged)
{
    IBPP::Database db = db_.connect();
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->ExecuteImmediate("CREATE TABLE T_GUARD (ID INTEGER NOT NULL PRIMARY KEY)");
        tr->Commit();
    }
    auto insert = [&](IBPP::Transaction &tr, int id) {
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("INSERT INTO T_GUARD (ID) VALUES (?)");
        st->Set(1, id);
        st->Execute();
    };

    TSettingsFailure ok = SettingsRunInTransaction(db, "add", [&](IBPP::Transaction &tr) { insert(tr, 1); });
    EXPECT_FALSE(ok.Failed);
    EXPECT_EQ(CountRows(db), 1);
    EXPECT_TRUE(services.errors.empty());

    // The second insert breaks the key: the first one of the same work is undone.
    TSettingsFailure dup = SettingsRunInTransaction(db, "add twice", [&](IBPP::Transaction &tr) {
        insert(tr, 2);
        insert(tr, 1);
    });
    EXPECT_TRUE(dup.Failed);
    EXPECT_FALSE(dup.KitText.empty());
    EXPECT_EQ(CountRows(db), 1);
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_TRUE(services.errors[0].StartsWith("add twice: violation of PRIMARY or UNIQUE KEY")) << services.errors[0];
    EXPECT_EQ(services.errors[0].Find("IBPP"), wxNOT_FOUND) << "the kit's frame goes to the events log only";
    EXPECT_FALSE(SettingsFailureMessage(dup).empty());
    EXPECT_EQ(SettingsFailureMessage(dup).Find("T_GUARD"), wxNOT_FOUND); // the kit's text stays off the box

    // Not only the kit's exceptions are caught.
    TSettingsFailure other = SettingsRunLogged("other", [] { throw std::runtime_error("boom"); });
    EXPECT_TRUE(other.Failed);
    EXPECT_EQ(services.errors.size(), 2u);

    // No connection at all is a failure too, not a crash.
    TSettingsFailure none = SettingsRunInTransaction(IBPP::Database(), "none", [](IBPP::Transaction &) {});
    EXPECT_TRUE(none.Failed);
    ASSERT_EQ(services.errors.size(), 3u);
    EXPECT_EQ(services.errors[2], "none: The database is not connected.");
}

} // namespace
