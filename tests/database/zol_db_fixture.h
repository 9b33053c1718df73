// A scratch database with a TZolDatabase pointed at it: server, path and
// account from the test server's settings, and recording services installed
// for the duration of the test.
#pragma once

#include "database/db_test_support.h"
#include "database/scratch_db.h"
#include "database/zol_database.h"

namespace dbtest {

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
