// The instrument log import without its window: entries as records and list
// texts, and the scratch row on the Firebird test server.
#include "results/spectimp_core.h"

#include "database/zol_db_fixture.h"
#include "results_test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a log entry with every byte zeroed, so counts, live and real times and calibration all
// start at zero and only the number and timestamp are set. The casts narrow the year to 16 bits
// and the other fields to 8 bits, so callers pass values already in range.
M18_assay_log_entry Entry(uint32_t number, int y, int mo, int d, int h, int mi, int s)
{
    M18_assay_log_entry e;
    std::memset(&e, 0, sizeof e);
    e.number = number;
    e.year = uint16_t(y);
    e.month = uint8_t(mo);
    e.day = uint8_t(d);
    e.hour = uint8_t(h);
    e.minute = uint8_t(mi);
    e.second = uint8_t(s);
    return e;
}

// Pins the record size and field offsets, so a change to the header's layout fails here instead of
// misreading stored instrument records. The size 2300 is the counts offset 252 plus 1024 two-byte
// channels (252 + 2048).
TEST(SpectImportEntry, WireLayoutIsTheInstrumentsOne)
{
    EXPECT_EQ(sizeof(M18_assay_log_entry), 2300u);
    EXPECT_EQ(offsetof(M18_assay_log_entry, live_time), 36u);
    EXPECT_EQ(offsetof(M18_assay_log_entry, real_time), 40u);
    EXPECT_EQ(offsetof(M18_assay_log_entry, calib_a0), 92u);
    EXPECT_EQ(offsetof(M18_assay_log_entry, counts), 252u);
}

TEST(SpectImportEntry, RecordTimesCountsAndCalibration)
{
    // Total is the sum the import must return. For example, "plain" is 1024 channels × 2 = 2048,
    // and "edge channels counted" is 5 channels × 100 = 500, which shows channels 0 and 1023 are
    // both summed.
    struct Case {
        const char *what;
        uint32_t live, real;
        uint16_t fill; // every channel
        uint16_t edge; // channels 0..3 and 1023
        int32_t total;
        float a0, a1, a2;
    };
    // The third case puts 0x80000001 into live time; it must come back as 2147483649 in the 64-bit
    // field, not as a negative number.
    const Case cases[] = {
        {"plain", 300, 310, 2, 2, 2048, 1.5f, 2.9f, 0.0001f},
        {"full 16-bit channels", 60000, 60500, 65535, 65535, 1024 * 65535, 0, 3, 0},
        {"times above 2^31 stay unsigned", 0x80000001u, 0xFFFFFFFFu, 1, 1, 1024, -4.0f, 3.1f, 0},
        {"edge channels counted", 5, 6, 0, 100, 500, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M18_assay_log_entry e = Entry(1, 2024, 5, 6, 7, 8, 9);
        e.live_time = c.live;
        e.real_time = c.real;
        e.calib_a0 = c.a0;
        e.calib_a1 = c.a1;
        e.calib_a2 = c.a2;
        // Channels 0..3 and 1023 get their own value, so the first and last channel are checked
        // apart from the middle ones, which hold the fill value.
        for (int i = 0; i < 1024; ++i)
            e.counts[i] = (i < 4 || i == 1023) ? c.edge : c.fill;
        TSpectrum s;
        // The 0x5a fill means every field checked below has to be written by the import; elapsed,
        // for example, must come back 0 and not keep the old bytes.
        std::memset(&s, 0x5a, sizeof s); // whatever the record held before
        // In the full-channel case the total is 1024 × 65535 = 67107840, which still fits the
        // int32 return value.
        EXPECT_EQ(ImportEntryToSpectrum(e, &s), c.total);
        EXPECT_EQ(s.live_time, int64_t(c.live));
        EXPECT_EQ(s.real_time, int64_t(c.real));
        EXPECT_EQ(s.num_channels, 1024);
        EXPECT_EQ(s.elapsed, 0);
        EXPECT_EQ(s.counts[0], c.edge);
        EXPECT_EQ(s.counts[500], c.fill);
        EXPECT_EQ(s.counts[1023], c.edge);
        // The calibration coefficients must come back unchanged from the entry's floats, and calc
        // must be 0.
        TDeviceCalib k = ImportEntryCalib(e);
        EXPECT_EQ(k.a0, c.a0);
        EXPECT_EQ(k.a1, c.a1);
        EXPECT_EQ(k.a2, c.a2);
        EXPECT_EQ(k.calc, 0);
    }
    TSpectrum empty;
    // The empty spectrum is also built over 0x5a garbage: it must set 1024 channels, zero live
    // time and zeroed counts.
    std::memset(&empty, 0x5a, sizeof empty);
    ImportEmptySpectrum(&empty);
    EXPECT_EQ(empty.num_channels, 1024);
    EXPECT_EQ(empty.live_time, 0);
    EXPECT_EQ(empty.counts[17], 0u);
}

TEST(SpectImportEntry, ListTexts)
{
    struct Case {
        M18_assay_log_entry e;
        const char *id, *date, *time;
    };
    // The id is printed as an unsigned decimal (0xFFFFFFFF gives "4294967295"), and the date as
    // MM/DD/YY with a two-digit year. An impossible date turns both date and time into "-". A
    // valid date with hour 24 or minute 60 keeps the date and gives "-" only for the time. 29
    // February is valid in 2024 and not in 2023.
    const Case cases[] = {
        {Entry(7, 2024, 3, 15, 13, 5, 59), "7", "03/15/24", "13:05:59"},
        {Entry(0x80000001u, 2024, 12, 31, 0, 0, 0), "2147483649", "12/31/24", "00:00:00"},
        {Entry(0xFFFFFFFFu, 2024, 2, 29, 23, 59, 59), "4294967295", "02/29/24", "23:59:59"},
        {Entry(3, 2024, 0, 10, 10, 0, 0), "3", "-", "-"}, // month 0
        {Entry(4, 2024, 5, 0, 10, 0, 0), "4", "-", "-"},  // day 0
        {Entry(5, 2023, 2, 29, 10, 0, 0), "5", "-", "-"}, // no leap year
        {Entry(6, 2024, 13, 1, 10, 0, 0), "6", "-", "-"}, // month 13
        {Entry(8, 2024, 4, 31, 10, 0, 0), "8", "-", "-"}, // April has 30 days
        {Entry(9, 2024, 4, 30, 24, 0, 0), "9", "04/30/24", "-"},
        {Entry(10, 2024, 4, 30, 1, 60, 0), "10", "04/30/24", "-"},
        {Entry(11, 0, 0, 0, 0, 0, 0), "11", "-", "-"}, // an erased record
    };
    for (const Case &c : cases) {
        TImportEntryTexts t = ImportEntryTexts(c.e);
        EXPECT_EQ(t.id, c.id);
        // The id is streamed after each check so that a failure names its case.
        EXPECT_EQ(t.date, c.date) << c.id;
        EXPECT_EQ(t.time, c.time) << c.id;
    }
}

// The scratch row on a database with the current schema.
class ScratchSpectDb : public dbtest::ZolDbTest {
protected:
    // Skips the database work when the base fixture already failed fatally. Otherwise it connects
    // and creates the current schema, so DB_SPECT exists before each test.
    void SetUp() override
    {
        dbtest::ZolDbTest::SetUp();
        if (HasFatalFailure())
            return;
        db = db_.connect();
        zdb.CreateDBStruct(db);
    }
    void TearDown() override
    {
        // Releases this fixture's connection handle before the base fixture's TearDown runs.
        db.clear();
        dbtest::ZolDbTest::TearDown();
    }

    // Each channel c holds fill + c, so the blob check can tell the channels apart; with fill 10,
    // channel 255 holds 265. clockTime is above the signed 32-bit range, and it is read back as a
    // float.
    static TScratchSpectRow Row(int fill, int32_t total, const std::string &serial)
    {
        TScratchSpectRow r;
        r.device = 1;
        r.temperature = 21.25f;
        r.serial = serial;
        r.lutChsum = 4660;
        r.liveTime = 300.0;
        r.clockTime = 4000000000.0;
        r.numChannels = 1024;
        r.flags = 3;
        r.energyOffset = 1.5f;
        r.energySlope = 2.75f;
        r.energyQuad = 0.25f;
        r.energyCalc = 1;
        r.fwhmCs137 = 7.5f;
        r.peakPosCs137 = 220.5f;
        r.totalCounts = total;
        for (size_t c = 0; c < 1024; ++c)
            r.counts[c] = uint32_t(fill) + uint32_t(c);
        return r;
    }

    // The columns of one DB_SPECT row as read back. rows counts the matches, so a missing row or a
    // duplicate shows up.
    struct Stored {
        int rows = 0;
        std::string serial;
        int32_t total = 0, nchannels = 0, flags = 0, lut = 0, device = 0, calc = 0;
        float temperature = 0, live = 0, clock = 0, a0 = 0, a1 = 0, a2 = 0, fwhm = 0, peak = 0;
        bool dateNull = false;
        std::string blob;
    };
    // Reads inside its own transaction. If more than one row matched, the fields hold the last
    // fetched row and rows tells how many there were.
    Stored Read(int id)
    {
        Stored s;
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare("SELECT SERIAL,TOTAL_CNTS,NCHANNELS,FLAGS,LUT_CHSUM,DEVICE,ENERGY_CALC,TEMPERATURE,LIVE_TIME,"
                    "CLOCK_TIME,ENERGY_OFFSET,ENERGY_SLOPE,ENERGY_QUAD,FWHM_CS137,PEAKPOS_CS137,DATE_TIME,SPECTRUM "
                    "FROM DB_SPECT WHERE ID=?");
        st->Set(1, int32_t(id));
        st->Execute();
        while (st->Fetch()) {
            s.rows++;
            st->Get(1, s.serial);
            st->Get(2, s.total);
            st->Get(3, s.nchannels);
            st->Get(4, s.flags);
            st->Get(5, s.lut);
            st->Get(6, s.device);
            st->Get(7, s.calc);
            st->Get(8, s.temperature);
            st->Get(9, s.live);
            st->Get(10, s.clock);
            st->Get(11, s.a0);
            st->Get(12, s.a1);
            st->Get(13, s.a2);
            st->Get(14, s.fwhm);
            st->Get(15, s.peak);
            // DATE_TIME is only checked for NULL, because the stored row leaves it unset.
            s.dateNull = st->IsNull(16);
            IBPP::Blob b = IBPP::BlobFactory(db, tr);
            st->Get(17, b);
            // The SPECTRUM blob is loaded as raw bytes into the string and decoded by the test.
            b->Load(s.blob);
        }
        tr->Commit();
        return s;
    }
    // Runs each DDL statement in its own committed transaction, so the exception and trigger are
    // in place for later statements.
    void Ddl(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->ExecuteImmediate(sql);
        tr->Commit();
    }

    IBPP::Database db;
};

TEST_F(ScratchSpectDb, StoresReplacesAndKeepsTheRowOnAFailedInsert)
{
    StoreScratchSpectrum(db, IMPORT_SCRATCH_SPECT_ID, Row(10, 1234, "20001234"));
    Stored a = Read(IMPORT_SCRATCH_SPECT_ID);
    ASSERT_EQ(a.rows, 1);
    EXPECT_EQ(a.serial, "20001234");
    EXPECT_EQ(a.total, 1234);
    EXPECT_EQ(a.nchannels, 1024);
    EXPECT_EQ(a.flags, 3);
    EXPECT_EQ(a.lut, 4660);
    EXPECT_EQ(a.device, 1);
    EXPECT_EQ(a.calc, 1);
    EXPECT_FLOAT_EQ(a.temperature, 21.25f);
    EXPECT_FLOAT_EQ(a.live, 300.0f);
    EXPECT_FLOAT_EQ(a.clock, 4000000000.0f);
    EXPECT_FLOAT_EQ(a.a0, 1.5f);
    EXPECT_FLOAT_EQ(a.a1, 2.75f);
    EXPECT_FLOAT_EQ(a.a2, 0.25f);
    EXPECT_FLOAT_EQ(a.fwhm, 7.5f);
    EXPECT_FLOAT_EQ(a.peak, 220.5f);
    EXPECT_TRUE(a.dateNull);
    // 1024 channels of 4 bytes each give 4096 bytes.
    ASSERT_EQ(a.blob.size(), 4096u);
    for (size_t c : {size_t(0), size_t(255), size_t(1023)}) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b)
            v |= uint32_t(uint8_t(a.blob[4 * c + size_t(b)])) << (8 * b);
        EXPECT_EQ(v, 10u + c) << c;
    }

    // A second store under the same ID must replace the row, which leaves exactly one row with the
    // new values.
    StoreScratchSpectrum(db, IMPORT_SCRATCH_SPECT_ID, Row(20, 999, "20005678"));
    Stored b = Read(IMPORT_SCRATCH_SPECT_ID);
    ASSERT_EQ(b.rows, 1);
    EXPECT_EQ(b.serial, "20005678");
    EXPECT_EQ(b.total, 999);
    // The first blob byte is the low byte of channel 0, which is 20 + 0.
    EXPECT_EQ(uint8_t(b.blob[0]), 20);

    // A refused insert takes the delete back with it.
    Ddl("CREATE EXCEPTION ZOL_TEST_REFUSED 'insert refused by the test'");
    // The trigger refuses only rows with TOTAL_CNTS 13, so the Row(30, 13, ...) store below is the
    // one that fails.
    Ddl("CREATE TRIGGER ZOL_TEST_REFUSE FOR DB_SPECT BEFORE INSERT AS BEGIN "
        "IF (NEW.TOTAL_CNTS = 13) THEN EXCEPTION ZOL_TEST_REFUSED; END");
    bool thrown = false;
    try {
        StoreScratchSpectrum(db, IMPORT_SCRATCH_SPECT_ID, Row(30, 13, "20009999"));
    } catch (const IBPP::Exception &e) {
        thrown = true;
        EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(thrown);
    // After the refused store, the row from the second store must still be present with serial
    // 20005678 and total 999.
    Stored c = Read(IMPORT_SCRATCH_SPECT_ID);
    ASSERT_EQ(c.rows, 1);
    EXPECT_EQ(c.serial, "20005678");
    EXPECT_EQ(c.total, 999);

    // Other rows are left alone.
    StoreScratchSpectrum(db, 5, Row(1, 1, "X"));
    StoreScratchSpectrum(db, IMPORT_SCRATCH_SPECT_ID, Row(2, 2, "Y"));
    // Storing under IMPORT_SCRATCH_SPECT_ID again must not touch row 5.
    EXPECT_EQ(Read(5).serial, "X");
    EXPECT_EQ(Read(IMPORT_SCRATCH_SPECT_ID).serial, "Y");
}

} // namespace
