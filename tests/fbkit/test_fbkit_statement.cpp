// Transactions, statements and blobs against a scratch database.
#include "database/scratch_db.h"
#include "fbkit/ibpp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

// Each test gets its own attachment to the scratch database, with T_ALL holding one column of each
// type and a generator. exec and count each work in a transaction of their own.
class FbkitData : public scratch::ScratchDbTest {
protected:
    void SetUp() override
    {
        scratch::ScratchDbTest::SetUp();
        // If the base class failed fatally, the schema is not created and the test stops there.
        if (HasFatalFailure())
            return;
        db = db_.connect();
        exec("CREATE TABLE T_ALL (ID INTEGER NOT NULL PRIMARY KEY, I INT, S SMALLINT, L BIGINT, F FLOAT, "
             "D DOUBLE PRECISION, N NUMERIC(9,2), V VARCHAR(64), C CHAR(4), DT DATE, TM TIME, TS TIMESTAMP, "
             "B BLOB SUB_TYPE 0, BT BLOB SUB_TYPE TEXT, BO BOOLEAN)");
        exec("CREATE GENERATOR G_TEST");
    }
    void TearDown() override
    {
        // The attachment is released before the base class tears down the scratch database.
        db.clear();
        scratch::ScratchDbTest::TearDown();
    }
    // The statement is committed at once, so tables and generators it creates are visible to the
    // transactions started later.
    void exec(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        tr->Commit();
    }
    int count(const std::string &table)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr, "SELECT COUNT(*) FROM " + table);
        st->Execute();
        // n stays -1 if Fetch finds no row.
        int n = -1;
        EXPECT_TRUE(st->Fetch());
        st->Get(1, n);
        return n;
    }
    std::string blob_roundtrip(const std::string &data, const char *column);

    IBPP::Database db;
};

TEST_F(FbkitData, TypedParametersAndColumnsRoundTrip)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // B and BT are left out, so 13 placeholders remain.
    st->Prepare("INSERT INTO T_ALL (ID,I,S,L,F,D,N,V,C,DT,TM,TS,BO) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
    EXPECT_EQ(st->Parameters(), 13);
    EXPECT_EQ(st->Type(), IBPP::stInsert);
    st->Set(1, 1);
    st->Set(2, -123456);
    st->Set(3, (int16_t)-7);
    st->Set(4, (int64_t)9000000000LL);
    st->Set(5, 1.5f);
    st->Set(6, 2.25e100);
    // With a scale of 2, the value comes back as 12.35 (see the checks below).
    st->Set(7, 12.345); // NUMERIC(9,2) rounds
    st->Set(8, std::string("plain"));
    // CHAR(4) pads "ab" with spaces; the read-back check expects them trimmed.
    st->Set(9, "ab");
    st->Set(10, IBPP::Date(2024, 2, 29));
    st->Set(11, IBPP::Time(13, 14, 15, 1234));
    st->Set(12, IBPP::Timestamp(1999, 12, 31, 23, 59, 58));
    st->Set(13, true);
    st->Execute();
    EXPECT_EQ(st->AffectedRows(), 1);
    tr->Commit();

    // Assigning a new transaction lets go of the committed one.
    tr = IBPP::TransactionFactory(db);
    tr->Start();
    st = IBPP::StatementFactory(db, tr, "SELECT I, S, L, F, D, N, V, C, DT, TM, TS, BO, ID AS KEY_ID FROM T_ALL");
    st->Execute();
    ASSERT_TRUE(st->Fetch());
    ASSERT_EQ(st->Columns(), 13);
    EXPECT_STREQ(st->ColumnName(1), "I");
    EXPECT_STREQ(st->ColumnAlias(13), "KEY_ID");
    EXPECT_STREQ(st->ColumnTable(1), "T_ALL");
    // The lookup ignores case and also finds aliases; 0 means no column has that name.
    EXPECT_EQ(st->ColumnNum("v"), 7);
    EXPECT_EQ(st->ColumnNum("key_id"), 13);
    EXPECT_EQ(st->ColumnNum("nothing"), 0);
    EXPECT_EQ(st->ColumnType(1), IBPP::sdInteger);
    EXPECT_EQ(st->ColumnType(2), IBPP::sdSmallint);
    EXPECT_EQ(st->ColumnType(3), IBPP::sdLargeint);
    EXPECT_EQ(st->ColumnType(4), IBPP::sdFloat);
    EXPECT_EQ(st->ColumnType(5), IBPP::sdDouble);
    EXPECT_EQ(st->ColumnType(7), IBPP::sdString);
    EXPECT_EQ(st->ColumnType(9), IBPP::sdDate);
    EXPECT_EQ(st->ColumnType(10), IBPP::sdTime);
    EXPECT_EQ(st->ColumnType(11), IBPP::sdTimestamp);
    EXPECT_EQ(st->ColumnType(12), IBPP::sdBoolean);
    // Column 6 is N, NUMERIC(9,2).
    EXPECT_EQ(st->ColumnScale(6), 2);

    int i = 0;
    int16_t s = 0;
    int64_t l = 0;
    float f = 0;
    double d = 0, n = 0;
    std::string v, c, ntext;
    IBPP::Date dt;
    IBPP::Time tm;
    IBPP::Timestamp ts;
    bool bo = false;
    // Get returns false for a value that is present; the NULL test shows that it returns true for
    // NULL.
    EXPECT_FALSE(st->Get(1, i));
    EXPECT_FALSE(st->Get(2, s));
    EXPECT_FALSE(st->Get(3, l));
    EXPECT_FALSE(st->Get(4, f));
    EXPECT_FALSE(st->Get(5, d));
    EXPECT_FALSE(st->Get(6, n));
    // The same NUMERIC read as text gives "12.35".
    EXPECT_FALSE(st->Get(6, ntext));
    EXPECT_FALSE(st->Get(7, v));
    EXPECT_FALSE(st->Get(8, c));
    EXPECT_FALSE(st->Get(9, dt));
    EXPECT_FALSE(st->Get(10, tm));
    EXPECT_FALSE(st->Get(11, ts));
    EXPECT_FALSE(st->Get(12, bo));
    EXPECT_EQ(i, -123456);
    EXPECT_EQ(s, -7);
    EXPECT_EQ(l, 9000000000LL);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, 2.25e100);
    EXPECT_DOUBLE_EQ(n, 12.35);
    EXPECT_EQ(ntext, "12.35");
    EXPECT_EQ(v, "plain");
    EXPECT_EQ(c, "ab"); // CHAR padding removed
    EXPECT_EQ(dt, IBPP::Date(2024, 2, 29));
    EXPECT_EQ(tm, IBPP::Time(13, 14, 15, 1234));
    EXPECT_EQ(ts, IBPP::Timestamp(1999, 12, 31, 23, 59, 58));
    EXPECT_TRUE(bo);
    int by_name = 0;
    st->Get("KEY_ID", by_name);
    EXPECT_EQ(by_name, 1);
    // A BIGINT that does not fit an int is refused, not truncated.
    EXPECT_THROW(st->Get(3, i), IBPP::WrongType);
    // "plain" in V is not a number.
    EXPECT_THROW(st->Get(7, i), IBPP::WrongType);
    // The statement has only 13 columns.
    EXPECT_THROW(st->Get(14, i), IBPP::LogicException);
    // Only one row was inserted, so the second Fetch ends the result.
    EXPECT_FALSE(st->Fetch());
}

TEST_F(FbkitData, NullsInEveryColumnTypeLeaveVariablesUnchanged)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("INSERT INTO T_ALL (ID,I,S,L,F,D,N,V,C,DT,TM,TS,B,BT,BO) VALUES (1,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // ID is the literal 1, so the primary key is not NULL while every other column is.
    for (int p = 1; p <= st->Parameters(); p++)
        st->SetNull(p);
    st->Execute();
    tr->Commit();

    tr = IBPP::TransactionFactory(db);
    tr->Start();
    st = IBPP::StatementFactory(db, tr, "SELECT I,S,L,F,D,N,V,C,DT,TM,TS,B,BT,BO FROM T_ALL");
    st->Execute();
    ASSERT_TRUE(st->Fetch());
    // Reading any NULL column into a string returns true and leaves "keep" untouched.
    for (int c = 1; c <= st->Columns(); c++) {
        EXPECT_TRUE(st->IsNull(c)) << st->ColumnName(c);
        std::string sv = "keep";
        EXPECT_TRUE(st->Get(c, sv)) << st->ColumnName(c);
        EXPECT_EQ(sv, "keep");
    }
    int i = 42;
    int16_t s = 42;
    int64_t l = 42;
    float f = 4.2f;
    double d = 4.2;
    bool bo = true;
    IBPP::Date dt(2001, 1, 1);
    IBPP::Time tm(1, 2, 3);
    IBPP::Timestamp ts(2001, 1, 1, 1, 1, 1);
    IBPP::Blob b;
    EXPECT_TRUE(st->Get(1, i));
    EXPECT_TRUE(st->Get(2, s));
    EXPECT_TRUE(st->Get(3, l));
    EXPECT_TRUE(st->Get(4, f));
    EXPECT_TRUE(st->Get(5, d));
    EXPECT_TRUE(st->Get(9, dt));
    EXPECT_TRUE(st->Get(10, tm));
    EXPECT_TRUE(st->Get(11, ts));
    EXPECT_TRUE(st->Get(12, b));
    EXPECT_TRUE(st->Get(14, bo));
    EXPECT_EQ(i, 42);
    EXPECT_EQ(s, 42);
    EXPECT_EQ(l, 42);
    EXPECT_EQ(f, 4.2f);
    EXPECT_EQ(d, 4.2);
    EXPECT_TRUE(bo);
    EXPECT_EQ(dt, IBPP::Date(2001, 1, 1));
    EXPECT_EQ(tm, IBPP::Time(1, 2, 3));
    EXPECT_EQ(ts, IBPP::Timestamp(2001, 1, 1, 1, 1, 1));
    // A NULL blob column leaves the Blob handle empty.
    EXPECT_TRUE(b == nullptr);
}

TEST_F(FbkitData, Utf8TextRoundTripsThroughVarchar)
{
    // The texts mix UTF-8 sequences of two, three and four bytes.
    const std::string texts[] = {
        "Žluťoučký kůň úpěl ďábelské ódy", "Привет, мир", "日本語のテキスト", "µSv/h ±5 % ≤ 10 Bq·kg⁻¹", "🙂 emoji",
    };
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr, "INSERT INTO T_ALL (ID, V) VALUES (?, ?)");
    int id = 1;
    for (const auto &t : texts) {
        st->Set(1, id++);
        st->Set(2, t);
        st->Execute();
    }
    tr->Commit();
    tr = IBPP::TransactionFactory(db);
    tr->Start();
    // The same prepared statement is run again for each text, each time with a new parameter.
    st = IBPP::StatementFactory(db, tr, "SELECT V, CHAR_LENGTH(V) FROM T_ALL WHERE V = ? ");
    for (const auto &t : texts) {
        st->Set(1, t);
        st->Execute();
        ASSERT_TRUE(st->Fetch()) << t;
        std::string back;
        int chars = 0;
        st->Get(1, back);
        st->Get(2, chars);
        EXPECT_EQ(back, t);
        // Characters, not bytes: the server saw UTF-8.
        int expected = 0;
        // Counts every byte that is not a continuation byte (10xxxxxx). For example, µ is the two
        // bytes 0xC2 0xB5 and counts as one character.
        for (unsigned char c : t)
            expected += (c & 0xC0) != 0x80;
        EXPECT_EQ(chars, expected) << t;
    }
    // A text longer than the column is the server's error, not a silent cut.
    IBPP::Statement ins = IBPP::StatementFactory(db, tr, "INSERT INTO T_ALL (ID, V) VALUES (99, ?)");
    // 65 characters are one more than VARCHAR(64) holds.
    ins->Set(1, std::string(65, 'x'));
    EXPECT_THROW(ins->Execute(), IBPP::SQLException);
}

// Writes data as a new blob and stores it in `column` at ID 1, then commits. It reads the blob
// back in a new transaction, once through a blob handle in reads of 1000 bytes and once as a
// string. It checks the size and that both reads agree, then returns what was read.
std::string FbkitData::blob_roundtrip(const std::string &data, const char *column)
{
    // Clears the row that an earlier call left at ID 1.
    exec("DELETE FROM T_ALL");
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Blob b = IBPP::BlobFactory(db, tr);
    b->Create();
    // Pieces of varying size, none larger than 65535 bytes.
    size_t off = 0, piece = 1;
    while (off < data.size()) {
        size_t n = std::min(data.size() - off, piece);
        b->Write(data.data() + off, (int)n);
        off += n;
        // Segments grow 1, 10, 37, 118, 361 and so on, capped at 65535, the largest size that
        // Write accepts.
        piece = piece * 3 + 7 > 65535 ? 65535 : piece * 3 + 7;
    }
    b->Close();
    IBPP::Statement st =
        IBPP::StatementFactory(db, tr, std::string("INSERT INTO T_ALL (ID, ") + column + ") VALUES (1, ?)");
    st->Set(1, b);
    st->Execute();
    tr->Commit();

    tr = IBPP::TransactionFactory(db);
    tr->Start();
    st = IBPP::StatementFactory(db, tr, std::string("SELECT ") + column + " FROM T_ALL WHERE ID = 1");
    st->Execute();
    EXPECT_TRUE(st->Fetch());
    IBPP::Blob r = IBPP::BlobFactory(db, tr);
    // false means the column is not NULL, and r now refers to the stored blob.
    EXPECT_FALSE(st->Get(1, r));
    r->Open();
    int size = -1;
    // Only the total size is asked for.
    r->Info(&size, nullptr, nullptr);
    EXPECT_EQ(size, (int)data.size());
    std::string back;
    char buf[1000];
    int got;
    // Read returns 0 once the blob is exhausted.
    while ((got = r->Read(buf, sizeof buf)) > 0)
        back.append(buf, (size_t)got);
    r->Close();
    std::string viaString;
    // Reading the same column straight into a string must give the same bytes.
    st->Get(1, viaString);
    EXPECT_EQ(viaString, back);
    return back;
}

TEST_F(FbkitData, BlobsOfEdgeSizesRoundTrip)
{
    // A fixed seed makes the data the same on every run.
    std::mt19937 rng(7);
    // The sizes are an empty blob, one byte, exactly one full segment, and a blob spread over many
    // segments.
    for (size_t size : {(size_t)0, (size_t)1, (size_t)65535, (size_t)200000}) {
        std::string data(size, '\0');
        for (char &c : data)
            c = (char)(rng() & 0xff);
        EXPECT_EQ(blob_roundtrip(data, "B"), data) << size;
    }
}

TEST_F(FbkitData, Utf8TextRoundTripsThroughTextBlob)
{
    std::string text;
    // Each repetition is 17 characters: "Grüße, " 7, "Ωμέγα, " 7 and "日本 " 3; hence 5000 * 17
    // below.
    for (int i = 0; i < 5000; i++)
        text += "Grüße, Ωμέγα, 日本 ";
    EXPECT_EQ(blob_roundtrip(text, "BT"), text);
    // A plain string parameter into a blob column stores a blob too.
    exec("DELETE FROM T_ALL");
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr, "INSERT INTO T_ALL (ID, BT) VALUES (2, ?)");
    st->Set(1, text);
    st->Execute();
    // The statement is reused in the same uncommitted transaction, so the SELECT sees the row just
    // inserted.
    st->Execute("SELECT BT, CHAR_LENGTH(BT) FROM T_ALL WHERE ID = 2");
    ASSERT_TRUE(st->Fetch());
    std::string back;
    st->Get(1, back);
    EXPECT_EQ(back, text);
    int chars = 0;
    st->Get(2, chars);
    EXPECT_EQ(chars, 5000 * 17);
}

TEST_F(FbkitData, BlobWritesOutsideOneToMaxSegmentAreRefused)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Blob b = IBPP::BlobFactory(db, tr);
    std::string big(65536, 'x');
    EXPECT_THROW(b->Write(big.data(), 1), IBPP::LogicException); // not created yet
    b->Create();
    // Sizes 0 and -1 and 65536 are each refused with the segment-size message; the write below
    // shows that 65535 is accepted.
    for (int size : {0, -1, 65536}) {
        try {
            b->Write(big.data(), size);
            ADD_FAILURE() << "accepted " << size;
        } catch (const IBPP::LogicException &e) {
            EXPECT_NE(std::string(e.what()).find("Invalid segment size (max 64Kb-1)"), std::string::npos);
        }
    }
    b->Write(big.data(), 65535);
    b->Close();
}

TEST_F(FbkitData, GeneratorValuesReadAsInt)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr, "SELECT GEN_ID(G_TEST,1) FROM RDB$DATABASE");
    int first = 0, second = 0;
    st->Execute();
    ASSERT_TRUE(st->Fetch());
    EXPECT_EQ(st->ColumnType(1), IBPP::sdLargeint);
    // The generator was created at 0, so increments of 1 give 1 and then 2; the BIGINT is read
    // into an int through a pointer.
    st->Get(1, &first);
    st->Execute();
    ASSERT_TRUE(st->Fetch());
    st->Get(1, &second);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    tr->Commit();
}

TEST_F(FbkitData, TransactionsReleasedWithoutCommitLeaveNothingBehind)
{
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr, "INSERT INTO T_ALL (ID, V) VALUES (1, 'gone')");
        st->Execute();
        IBPP::Blob b = IBPP::BlobFactory(db, tr);
        b->Create();
        b->Write("abc", 3); // left open: cancelled with the transaction
    }
    EXPECT_EQ(count("T_ALL"), 0);
    // An exception in the middle of the work abandons the transaction the same way.
    try {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr, "INSERT INTO T_ALL (ID) VALUES (?)");
        st->Set(1, 5);
        st->Execute();
        // Inserting ID 5 again breaks the primary key, so Commit is never reached and tr is
        // released while the exception unwinds.
        st->Execute(); // duplicate key
        tr->Commit();
    } catch (const IBPP::SQLException &) {
    }
    EXPECT_EQ(count("T_ALL"), 0);
    // Disconnecting rolls back what is still open.
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr, "INSERT INTO T_ALL (ID) VALUES (7)");
    st->Execute();
    db->Disconnect();
    // Disconnect ended the started transaction, and the statement then refuses to run.
    EXPECT_FALSE(tr->Started());
    EXPECT_THROW(st->Execute(), IBPP::LogicException);
    // Reconnects so that count can use db again.
    db->Connect();
    EXPECT_EQ(count("T_ALL"), 0);
    // Explicit rollback.
    tr = IBPP::TransactionFactory(db);
    tr->Start();
    st = IBPP::StatementFactory(db, tr, "INSERT INTO T_ALL (ID) VALUES (8)");
    st->Execute();
    tr->Rollback();
    EXPECT_EQ(count("T_ALL"), 0);
}

TEST_F(FbkitData, MisuseGivesClearErrors)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // Prepare needs a started transaction.
    EXPECT_THROW(st->Prepare("SELECT 1 FROM RDB$DATABASE"), IBPP::LogicException); // not started
    tr->Start();
    EXPECT_THROW(st->Execute(), IBPP::LogicException); // not prepared
    st->Prepare("SELECT ID FROM T_ALL WHERE ID = ?");
    EXPECT_THROW(st->Execute(), IBPP::LogicException); // parameter not set
    // The statement has only one parameter.
    EXPECT_THROW(st->Set(2, 1), IBPP::LogicException);
    int v = 0;
    EXPECT_THROW(st->Get(1, v), IBPP::LogicException); // no row
    EXPECT_THROW(st->Prepare("SELEC nonsense"), IBPP::SQLException);
    st->Prepare("INSERT INTO T_ALL (ID) VALUES (1)");
    st->Execute();
    // An INSERT has no rows to fetch.
    EXPECT_THROW(st->Fetch(), IBPP::LogicException);
    // Transaction control is refused as statement text.
    EXPECT_THROW(st->Prepare("COMMIT"), IBPP::LogicException);
    try {
        st->Execute("SELECT * FROM NO_SUCH_TABLE");
        FAIL();
    } catch (const IBPP::SQLException &e) {
        // The error carries a nonzero engine code, and its message names the missing table.
        EXPECT_NE(e.EngineCode(), 0);
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
    }
}

TEST_F(FbkitData, ExecuteProcedureReturnsItsRowOnce)
{
    exec("CREATE PROCEDURE P_ADD (A INT, B INT) RETURNS (C INT) AS BEGIN C = A + B; END");
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr, "EXECUTE PROCEDURE P_ADD(?, ?)");
    EXPECT_EQ(st->Type(), IBPP::stExecProcedure);
    st->Set(1, 2);
    st->Set(2, 40);
    // An executed procedure has its output row ready at once: Get works without Fetch, the first
    // Fetch succeeds and the second ends the result.
    st->Execute();
    int c = 0;
    st->Get(1, c);
    EXPECT_EQ(c, 42);
    EXPECT_TRUE(st->Fetch());
    EXPECT_FALSE(st->Fetch());
}

TEST_F(FbkitData, PlanNamesTheIndexUsed)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr, "SELECT I FROM T_ALL WHERE ID = 1");
    // The plan comes from preparing the statement, without executing it; a lookup on the primary
    // key uses its index.
    std::string plan = st->Plan();
    EXPECT_NE(plan.find("T_ALL INDEX"), std::string::npos) << plan;
}

} // namespace
