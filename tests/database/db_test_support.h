// Fixture for tests of the database object: a scratch database, `DB` pointed
// at it as SYSDBA, and recording application services (busy window, message
// boxes, error log) in place of the GUI ones.
#pragma once

#include "database/db_services.h"
#include "database/scratch_db.h"
#include "database/zol_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dbtest {

// Whether a statement still runs over the attachment.
inline bool QueryWorks(IBPP::Database db)
{
    try {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("SELECT 1 FROM RDB$DATABASE");
        return st->Fetch();
    } catch (const IBPP::Exception &) {
        return false;
    }
}

class RecordingServices : public TZolDbServices {
public:
    void ShowBusyInfo(const wxString &text) override
    {
        busyTexts.push_back(text);
        busyOpen++;
    }
    void HideBusyInfo() override { busyOpen--; }
    void BeginBusyCursor() override
    {
        cursorCount++;
        cursorOpen++;
    }
    void EndBusyCursor() override { cursorOpen--; }
    void ShowErrorBox(const wxString &message, const wxString &caption) override
    {
        boxes.push_back(caption + "|" + message);
    }
    void LogError(const wxString &text) override { errors.push_back(text); }

    // Every text this object was given, for checks that no secret leaks.
    std::vector<wxString> allTexts() const
    {
        std::vector<wxString> all = busyTexts;
        all.insert(all.end(), boxes.begin(), boxes.end());
        all.insert(all.end(), errors.begin(), errors.end());
        return all;
    }

    std::vector<wxString> busyTexts, boxes, errors;
    int busyOpen = 0, cursorOpen = 0, cursorCount = 0;
};

// Creates DB_VERSION holding `version` (no row when version < 0) and lets
// everybody read it, so that ordinary accounts can log in.
inline void make_version_table(scratch::ScratchDb &db, int version)
{
    IBPP::Database c = db.connect();
    IBPP::Transaction tr = IBPP::TransactionFactory(c);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(c, tr);
    st->Execute("CREATE TABLE DB_VERSION (VERSION INT)");
    tr->CommitRetain();
    st->Execute("GRANT SELECT ON DB_VERSION TO PUBLIC");
    if (version >= 0) {
        st->Prepare("INSERT INTO DB_VERSION (VERSION) VALUES (?)");
        st->Set(1, version);
        st->Execute();
    }
    tr->Commit();
}

class DbObjectTest : public scratch::ScratchDbTest {
protected:
    void SetUp() override
    {
        scratch::ScratchDbTest::SetUp();
        if (HasFatalFailure())
            return;
        SetDBServices(&services);
        DB.ServerName = env_.host;
        DB.DatabaseName = wxString::FromUTF8(db_.path());
        DB.UserName = env_.user;
        DB.Password = env_.password;
    }
    void TearDown() override
    {
        DB.DisconnectDatabase();
        DB.Connection.clear();
        DB.ServerName.clear();
        DB.DatabaseName.clear();
        DB.UserName = "SYSDBA";
        DB.Password.clear();
        DB.FullName = "SYSDBA";
        // No text that went to the user or a log carries the password.
        for (const wxString &t : services.allTexts())
            EXPECT_EQ(t.Find(wxString::FromUTF8(env_.password)), wxNOT_FOUND) << t;
        SetDBServices(nullptr);
        scratch::ScratchDbTest::TearDown();
    }

    RecordingServices services;
};

} // namespace dbtest
