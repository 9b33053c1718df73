// A scratch database with the default data of all three methods, and small
// helpers for the tests of the settings pages' database work.
#pragma once

#include "database/zol_db_fixture.h"

#include <gtest/gtest.h>

#include <string>

namespace settingstest {

class DefaultDataDbTest : public dbtest::DefaultDataDbTest {
protected:
    // The first column of the first row of a query with one int parameter.
    int QueryInt(const std::string &sql, int param)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare(sql);
        st->Set(1, int32_t(param));
        st->Execute();
        int v = -1;
        if (st->Fetch())
            st->Get(1, v);
        tr->Commit();
        return v;
    }

    void Exec(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        tr->Commit();
    }
};

} // namespace settingstest
