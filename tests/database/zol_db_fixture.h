// A scratch database with a TZolDatabase pointed at it: server, path and
// account from the test server's settings, and recording services installed
// for the duration of the test.
#pragma once

#include "database/db_test_support.h"
#include "database/scratch_db.h"
#include "database/zol_database.h"

#include <functional>
#include <string>

namespace dbtest {

// One statement in a transaction of its own; `bind` sets its parameters.
inline void ExecSql(IBPP::Database db, const std::string &sql, const std::function<void(IBPP::Statement &)> &bind = {})
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare(sql);
    if (bind)
        bind(st);
    st->Execute();
    tr->Commit();
}

// The first column of the first row as an int (-1 without a row); `param`
// goes to the statement's one parameter, if it has one.
inline int QueryIntSql(IBPP::Database db, const std::string &sql, int param = 0)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare(sql);
    if (st->Parameters() > 0)
        st->Set(1, int32_t(param));
    st->Execute();
    int32_t v = -1;
    if (st->Fetch())
        st->Get(1, v);
    tr->Commit();
    return v;
}

class ZolDbTest : public scratch::ScratchDbTest {
protected:
    void SetUp() override
    {
        scratch::ScratchDbTest::SetUp();
        if (HasFatalFailure())
            return;
        SetDBServices(&services);
        zdb.ServerName = wxString::FromUTF8(env_.host);
        zdb.DatabaseName = wxString::FromUTF8(db_.path());
        zdb.UserName = wxString::FromUTF8(env_.user);
        zdb.Password = wxString::FromUTF8(env_.password);
    }

    void TearDown() override
    {
        SetDBServices(nullptr);
        scratch::ScratchDbTest::TearDown();
    }

    RecordingServices services;
    TZolDatabase zdb;
};

// The schema and the default data of all three methods, with the report
// templates and the correction table read from the source tree's data
// folder; `db` is an attachment of the test's own.
class DefaultDataDbTest : public ZolDbTest {
protected:
    void SetUp() override
    {
        ZolDbTest::SetUp();
        if (HasFatalFailure())
            return;
        services.SetResourceArchivePath(ZOL_SOURCE_DIR "/data/res.dat");
        services.SetLocaleOption("en");
        db = db_.connect();
        zdb.CreateDBStruct(db);
        zdb.CreateTemplates(true, true, true);
        ASSERT_TRUE(services.errors.empty()) << services.errors.front();
        ASSERT_TRUE(services.boxes.empty()) << services.boxes.front();
    }

    void TearDown() override
    {
        db.clear(); // the scratch database is dropped only without attachments
        ZolDbTest::TearDown();
    }

    IBPP::Database db;
};

} // namespace dbtest
