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

} // namespace dbtest
