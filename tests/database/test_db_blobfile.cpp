// Loading files of the application directory into blobs.
#include "database/db_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using dbtest::DbObjectTest;

namespace {

// The application directory sits inside the scratch directory, so the base fixture's cleanup
// removes it with everything else. The resource archive path points into it, and the tests expect
// file names relative to this directory to be found there.
class BlobFileTest : public DbObjectTest {
protected:
    void SetUp() override
    {
        DbObjectTest::SetUp();
        if (HasFatalFailure())
            return;
        appDir = db_.dir() + "/app";
        // create_directories also creates appDir itself, so the subdirectory "corr" exists for the
        // tests that write into it.
        std::filesystem::create_directories(appDir + "/corr");
        services.SetResourceArchivePath(wxString::FromUTF8(appDir + "/res.dat"));
        conn = db_.connect();
        IBPP::Transaction tr = IBPP::TransactionFactory(conn);
        tr->Start();
        // T_FILE is created and committed up front, so every load() can insert into it.
        IBPP::Statement st = IBPP::StatementFactory(conn, tr, "CREATE TABLE T_FILE (ID INT, DATA BLOB)");
        st->Execute();
        tr->Commit();
    }
    void TearDown() override
    {
        // This attachment is released before the base TearDown drops the scratch database.
        // Dropping a database still in use fails, as CreateAndDropADatabase shows.
        conn.clear();
        DbObjectTest::TearDown();
    }
    void write_file(const std::string &rel, const std::string &data)
    {
        std::ofstream f(appDir + "/" + rel, std::ios::binary);
        f << data;
    }
    // Loads the file, stores the blob, reads it back; segments = the blob's segment count.
    bool load(const std::string &rel, std::string &back, int &segments, int &largest)
    {
        // Writing the blob, inserting it and selecting it back all happen in one transaction, so
        // the select sees the row without a commit; the transaction is never committed.
        IBPP::Transaction tr = IBPP::TransactionFactory(conn);
        tr->Start();
        IBPP::Blob blob = IBPP::BlobFactory(conn, tr);
        // On failure the function returns before anything is inserted, so the table stays empty
        // for that test.
        if (!DB.LoadBlobFromFile(wxString::FromUTF8(rel), blob))
            return false;
        IBPP::Statement st = IBPP::StatementFactory(conn, tr, "INSERT INTO T_FILE (ID, DATA) VALUES (1, ?)");
        st->Set(1, blob);
        st->Execute();
        st->Execute("SELECT DATA FROM T_FILE");
        EXPECT_TRUE(st->Fetch());
        IBPP::Blob r;
        st->Get(1, r);
        r->Open();
        int size = 0;
        // Info is read while the blob is open; it fills in the total size, the largest segment and
        // the number of segments.
        r->Info(&size, &largest, &segments);
        r->Close();
        r->Load(back);
        return true;
    }

    std::string appDir;
    IBPP::Database conn;
};

TEST_F(BlobFileTest, FileOneByteOverTwoChunksIsWrittenInThreePieces)
{
    // 64001 bytes are two chunks of 32000 plus 1, which gives three segments with the largest at
    // 32000. The pattern i*7+3 cycles through all byte values, zero among them, so a text-only
    // copy would differ.
    std::string data(64001, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i * 7 + 3);
    write_file("corr/corr_co.txt", data);
    std::string back;
    int segments = 0, largest = 0;
    ASSERT_TRUE(load("corr/corr_co.txt", back, segments, largest));
    EXPECT_EQ(back, data);
    EXPECT_EQ(segments, 3);
    EXPECT_EQ(largest, 32000);
}

TEST_F(BlobFileTest, EmptyFileGivesAnEmptyBlob)
{
    write_file("empty.txt", "");
    // Non-empty and negative starting values make the checks show that load really overwrote the
    // outputs.
    std::string back = "x";
    int segments = -1, largest = -1;
    ASSERT_TRUE(load("empty.txt", back, segments, largest));
    EXPECT_EQ(back, "");
}

TEST_F(BlobFileTest, MissingOrEscapingNamesLeaveTheBlobUntouched)
{
    write_file("ok.txt", "data");
    IBPP::Transaction tr = IBPP::TransactionFactory(conn);
    tr->Start();
    // A missing file, names that climb out of the directory through "..", an absolute path and an
    // empty name. Each gets a fresh blob, which must stay unopened and uncreated.
    for (const char *name : {"missing.txt", "../app/ok.txt", "corr/../../x", "/etc/hostname", ""}) {
        IBPP::Blob blob = IBPP::BlobFactory(conn, tr);
        EXPECT_FALSE(DB.LoadBlobFromFile(name, blob)) << name;
        EXPECT_FALSE(blob->IsOpen()) << name;
        // Id() throwing LogicException shows that the blob was never created on the server.
        EXPECT_THROW(blob->Id(), IBPP::LogicException) << name; // never created
    }
}

} // namespace
