// The calibration repository against the Firebird test server, on a scratch
// database with the default data.
#include "calibration/calib_repo.h"
#include "measure/prep_seed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using prepseed::Seeder;

namespace {

const TInstrumentIdentity kWho{"SN-4711", 77, 1024, 3};
const TInstrumentIdentity kOther{"SN-9999", 77, 1024, 3};

// Each helper opens its own transaction on the fixture's db, so rows written by one call are
// committed and visible to the next.
class CalibRepoTest : public prepseed::DefaultDataDbTest {
protected:
    // The transaction comes back already started; the caller must commit it.
    IBPP::Transaction Begin()
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        return tr;
    }
    // Every column comes back as text, with SQL NULL turned into the string "NULL", so checks
    // compare plain strings. Columns are numbered from 1, and the comma expression fills v before
    // it is pushed.
    std::vector<std::vector<std::string>> Rows(const std::string &sql)
    {
        IBPP::Transaction tr = Begin();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        std::vector<std::vector<std::string>> out;
        while (st->Fetch()) {
            std::vector<std::string> row;
            for (int c = 1; c <= st->Columns(); ++c) {
                std::string v;
                row.push_back(st->IsNull(c) ? "NULL" : (st->Get(c, v), v));
            }
            out.push_back(row);
        }
        tr->Commit();
        return out;
    }
    // The method is found by its name in the default data; at(0) throws if no such row exists.
    int Dust()
    {
        return std::stoi(Rows("SELECT ID FROM DB_METHODS WHERE NAME='Mass activity of dust and slag'").at(0).at(0));
    }
    // Ids come in ascending order, so an index into the result names the same standard on every
    // run.
    std::vector<int> StandardIds(int method)
    {
        std::vector<int> ids;
        for (auto &r : Rows("SELECT ID FROM DB_ETALONS WHERE MET_ID=" + std::to_string(method) + " ORDER BY ID"))
            ids.push_back(std::stoi(r[0]));
        return ids;
    }
    // The counts rise by 3 per channel from 70000, so channel 10 holds 70030, the value the
    // round-trip checks expect. The identity fields land in DB_SPECT's SERIAL, LUT_CHSUM,
    // NCHANNELS and FLAGS, which the storing test reads back as "SN-4711", "77", "1024" and "3".
    TCalibStoreRecord Record(const TInstrumentIdentity &who = kWho)
    {
        TCalibStoreRecord r;
        r.when = IBPP::Timestamp(2026, 12, 13, 20, 30, 15);
        r.deviceType = 1;
        r.temperature = 21.5f;
        r.identity = who;
        r.liveTime = 9.9e6f;
        r.clockTime = 1e7f;
        r.energyOffset = 1.5f;
        r.energySlope = 2.9f;
        r.energyQuad = 0.001f;
        r.energyCalc = 1;
        for (int i = 0; i < SPECT_CHANNELS; ++i)
            r.counts[i] = (uint32_t)(i * 3 + 70000);
        return r;
    }
};

// The lookup must return the latest DATE_TIME rather than the last row stored. It must match every
// identity field, skip calibrations whose spectrum row does not exist, and for kind 2 take the
// method itself as owner.
TEST_F(CalibRepoTest, NewestMatchingTime)
{
    Seeder seed(db);
    const int et = StandardIds(Dust()).at(0);
    seed.calibration(seed.spectrum(kWho, 1), et, 0, IBPP::Timestamp(2025, 3, 1, 8, 0, 0));
    // This row is stored after the one above but is a year older, so kWho must still get the
    // earlier-stored time.
    seed.calibration(seed.spectrum(kWho, 1), et, 0, IBPP::Timestamp(2024, 3, 1, 8, 0, 0)); // stored last, older
    seed.calibration(seed.spectrum(kOther, 1), et, 0, IBPP::Timestamp(2026, 1, 1, 8, 0, 0));
    // This row's time is later than every other row's. It may never win, because no spectrum row
    // carries its identity.
    seed.calibration(999999, et, 0, IBPP::Timestamp(2027, 1, 1)); // its spectrum row is gone
    // This is a kind-2 row owned by the method id itself rather than by a standard.
    seed.calibration(seed.spectrum(kWho, 1), Dust(), 2, IBPP::Timestamp(2023, 5, 5, 5, 5, 5));

    IBPP::Transaction tr = Begin();
    struct Case {
        int kind, owner;
        TInstrumentIdentity who;
        bool found;
        IBPP::Timestamp when;
    } cases[] = {
        {0, et, kWho, true, IBPP::Timestamp(2025, 3, 1, 8, 0, 0)},
        {0, et, kOther, true, IBPP::Timestamp(2026, 1, 1, 8, 0, 0)},
        {0, et, {"SN-4711", 78, 1024, 3}, false, {}},
        {0, et, {"SN-4711", 77, 512, 3}, false, {}},
        {0, et, {"SN-4711", 77, 1024, 1}, false, {}},
        {1, et, kWho, false, {}},
        {2, Dust(), kWho, true, IBPP::Timestamp(2023, 5, 5, 5, 5, 5)},
        {2, 424242, kWho, false, {}},
    };
    // The cases that expect nothing differ from kWho in one numeric identity field each, or ask
    // for a kind or owner that has no row.
    for (const Case &c : cases) {
        auto got = NewestCalibrationTime(db, tr, c.kind, c.owner, c.who);
        // ASSERT_EQ ends the test at the first wrong case, so the kind and serial printed here
        // point at it.
        ASSERT_EQ(got.has_value(), c.found) << c.kind << " " << c.who.serial;
        if (c.found) {
            EXPECT_TRUE(*got == c.when) << c.kind;
        }
    }
    tr->Commit();
}

TEST_F(CalibRepoTest, StandardsInIdOrderAndMethod)
{
    Seeder seed(db);
    // The 45 and "Calib" set here are read back below as measurePeriod and name.
    int m = seed.method(0, 45, "Calib", "Desc");
    // Id 300002 is inserted before 300001, so insertion order differs from id order. The list must
    // still start with 300001.
    seed.exec("INSERT INTO DB_ETALONS (ID,MET_ID,NAME) VALUES (300002," + std::to_string(m) + ",'B')");
    seed.exec("INSERT INTO DB_ETALONS (ID,MET_ID,NAME) VALUES (300001," + std::to_string(m) + ",'A')");
    IBPP::Transaction tr = Begin();
    auto list = ReadCalibStandards(db, tr, m);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, 300001);
    EXPECT_EQ(list[0].name, "A");
    TCalibMethod method;
    ASSERT_TRUE(ReadCalibMethod(db, tr, m, &method));
    EXPECT_EQ(method.name, "Calib");
    EXPECT_EQ(method.measurePeriod, 45);
    EXPECT_FALSE(ReadCalibMethod(db, tr, 424242, &method));
    wxString name;
    EXPECT_TRUE(ReadStandardName(db, tr, 300002, &name));
    EXPECT_EQ(name, "B");
    EXPECT_FALSE(ReadStandardName(db, tr, -1, &name));
    tr->Commit();
}

// Co-60's activity is 0, so its ROI must be left out. Cs-137 has a positive activity and gives its
// two seeded ROIs plus the one inserted below: three in all.
TEST_F(CalibRepoTest, StandardRoisOnlyForPositiveActivities)
{
    Seeder seed(db);
    int m = seed.method(0);
    int et = seed.standard(m);
    int n1 = seed.nuclide("Cs-137", 30.0f, 1, {{600, 720}, {30, 40}}, 3);
    int n2 = seed.nuclide("Co-60", 5.0f, 1, {{1100, 1400}});
    seed.activity(et, seed.methodNuclide(m, n1), 12.0f);
    seed.activity(et, seed.methodNuclide(m, n2), 0.0f);
    // This row sets no colour, so it should come last and read back as colour 0.
    seed.exec("INSERT INTO DB_ROIS (ID,NUC_ID,LO,HI) VALUES (400001," + std::to_string(n1) + ",1,2)");
    IBPP::Transaction tr = Begin();
    auto rois = ReadStandardRois(db, tr, et);
    tr->Commit();
    ASSERT_EQ(rois.size(), 3u);
    EXPECT_FLOAT_EQ(rois[0].lo, 600);
    // The colour 3 is the seeder's last argument for Cs-137.
    EXPECT_EQ(rois[0].color, 3);
    EXPECT_EQ(rois[2].color, 0) << "a NULL colour";
}

// Type 0 or 1 with a standard writes one row for that standard, flagged 0 or 1. Type 2 writes one
// row owned by the method, flagged 2. Type 1 with no standard (-1) writes the method row, then one
// row per standard, flagged 1.
TEST_F(CalibRepoTest, StoringWritesTheRowsByTheRule)
{
    const int dust = Dust();
    const std::vector<int> standards = StandardIds(dust);
    // The last case lists every dust standard, so it relies on the default data holding exactly
    // six.
    ASSERT_EQ(standards.size(), 6u);
    struct Case {
        int type, etalon;
        std::vector<std::pair<int, int>> rows; // (ET_ID, BG_FLAG) in id order
    } cases[] = {
        {0, standards[2], {{standards[2], 0}}},
        {1, standards[2], {{standards[2], 1}}},
        {2, -1, {{dust, 2}}},
        {1,
         -1,
         {{dust, 2},
          {standards[0], 1},
          {standards[1], 1},
          {standards[2], 1},
          {standards[3], 1},
          {standards[4], 1},
          {standards[5], 1}}},
    };
    for (const Case &c : cases) {
        TCalibStoreRecord rec = Record();
        // The call returns the new DB_SPECT id; a positive value means the store went through.
        int spect = StoreCalibrationSpectrum(db, rec, c.type, c.etalon, dust, "OPERATOR1");
        ASSERT_GT(spect, 0);
        auto rows = Rows("SELECT ET_ID,BG_FLAG,DATE_TIME,USERNAME FROM DB_CALIBRATIONS WHERE SPECT_ID=" +
                         std::to_string(spect) + " ORDER BY ID");
        ASSERT_EQ(rows.size(), c.rows.size()) << c.type << " " << c.etalon;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i][0], std::to_string(c.rows[i].first));
            EXPECT_EQ(rows[i][1], std::to_string(c.rows[i].second));
            // Every calibration row of one store carries the same DATE_TIME. Below, that value
            // must also equal the spectrum's own DATE_TIME.
            EXPECT_EQ(rows[i][2], rows[0][2]);
            EXPECT_EQ(rows[i][3], "OPERATOR1");
        }
        auto spectRow = Rows("SELECT DEVICE,SERIAL,LUT_CHSUM,NCHANNELS,FLAGS,TOTAL_CNTS,FWHM_CS137,PEAKPOS_CS137,"
                             "ENERGY_CALC,OCTET_LENGTH(SPECTRUM),DATE_TIME FROM DB_SPECT WHERE ID=" +
                             std::to_string(spect));
        ASSERT_EQ(spectRow.size(), 1u);
        // TOTAL_CNTS is 0 and the two Cs-137 columns stay NULL even though the counts are nonzero.
        // The blob's 4096 bytes over 1024 channels works out to four bytes per count.
        EXPECT_EQ(spectRow[0], (std::vector<std::string>{"1", "SN-4711", "77", "1024", "3", "0", "NULL", "NULL", "1",
                                                         "4096", rows[0][2]}));
    }
    // The blob holds the counts as they were given.
    auto last = Rows("SELECT MAX(ID) FROM DB_SPECT");
    IBPP::Transaction tr = Begin();
    TCalibSpectrum back;
    // MAX(ID) is taken to be the spectrum written by the final case.
    ASSERT_TRUE(ReadCalibrationSpectrum(db, tr, std::stoi(last[0][0]), &back));
    tr->Commit();
    for (int i = 0; i < SPECT_CHANNELS; ++i)
        ASSERT_EQ((uint32_t)back.counts[(size_t)i], (uint32_t)(i * 3 + 70000)) << i;
    // A liveTime given as 9.9e6f comes back as the whole number 9900000.
    EXPECT_EQ(back.liveTime, 9900000);
}

// The trigger makes every DB_SPECT insert fail. The store must pass on the IBPP::Exception with
// the trigger's message and leave both tables at their old row counts, so no calibration row is
// left without its spectrum.
TEST_F(CalibRepoTest, RefusedStoreLeavesNothing)
{
    Seeder seed(db);
    seed.exec("CREATE EXCEPTION ZOL_TEST_REFUSED 'refused by the test'");
    seed.exec("CREATE TRIGGER ZOL_TEST_NO_SPECT FOR DB_SPECT BEFORE INSERT AS BEGIN EXCEPTION ZOL_TEST_REFUSED; END");
    const size_t calibrations = Rows("SELECT ID FROM DB_CALIBRATIONS").size();
    const size_t spectra = Rows("SELECT ID FROM DB_SPECT").size();
    try {
        StoreCalibrationSpectrum(db, Record(), 1, -1, Dust(), "U");
        // Reaching this line means nothing was thrown, so the test fails.
        FAIL() << "the store was not refused";
    } catch (const IBPP::Exception &e) {
        EXPECT_NE(std::string(e.what()).find("refused by the test"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Rows("SELECT ID FROM DB_CALIBRATIONS").size(), calibrations);
    EXPECT_EQ(Rows("SELECT ID FROM DB_SPECT").size(), spectra);
}

// Listing is newest first and skips rows without DATE_TIME, and local backgrounds are filtered by
// method. Loading copes with missing entries and with odd NCHANNELS. Deleting removes the entry
// but not its spectrum.
TEST_F(CalibRepoTest, BrowseListLoadAndDelete)
{
    Seeder seed(db);
    const int dust = Dust();
    const int other = seed.method(0);
    const int et = StandardIds(dust).at(0);
    int s1 = StoreCalibrationSpectrum(db, Record(), 0, et, dust, "U");
    int s2 = StoreCalibrationSpectrum(db, Record(kOther), 0, et, dust, "U");
    // GEN_ID(OWNER_ID,1) draws the next generator value as the id; leaving out DATE_TIME keeps
    // this row out of every list below.
    seed.exec("INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG) VALUES (GEN_ID(OWNER_ID,1)," +
              std::to_string(s1) + "," + std::to_string(et) + ",0)"); // no DATE_TIME: never listed
    int localA = StoreCalibrationSpectrum(db, Record(), 2, -1, dust, "U");
    StoreCalibrationSpectrum(db, Record(), 2, -1, other, "U");

    // Only the two dated rows for et qualify; the undated extra row on s1 is excluded.
    auto entries = ListBrowseEntries(db, BrowseListQuery(0, 0, et, dust));
    ASSERT_EQ(entries.size(), 2u);
    // The row stored for s2 came later, so it has the larger id and is listed first.
    EXPECT_GT(entries[0].id, entries[1].id) << "newest first";
    auto local = ListBrowseEntries(db, BrowseListQuery(0, 2, -1, dust));
    ASSERT_EQ(local.size(), 1u) << "the other method's local background is not listed";

    TStoredSpectrum shown = LoadBrowseSpectrum(db, 0, entries[0].id);
    EXPECT_EQ(shown.spectId, s2);
    EXPECT_EQ(shown.numChannels, 1024);
    EXPECT_EQ(shown.counts[10], 70030);
    EXPECT_DOUBLE_EQ(shown.clockTime, 1e7);
    EXPECT_FLOAT_EQ(shown.energySlope, 2.9f);
    EXPECT_EQ(LoadBrowseSpectrum(db, 0, local[0].id).spectId, localA);

    // Missing entries and odd channel counts.
    TStoredSpectrum none = LoadBrowseSpectrum(db, 0, -1);
    EXPECT_EQ(none.spectId, 0);
    EXPECT_EQ(none.numChannels, 1024);
    EXPECT_EQ(none.counts[10], 0);
    // With NCHANNELS set to 0, the load falls back to 1024 channels and leaves the counts at zero.
    seed.exec("UPDATE DB_SPECT SET NCHANNELS=0 WHERE ID=" + std::to_string(s2));
    TStoredSpectrum zero = LoadBrowseSpectrum(db, 0, entries[0].id);
    EXPECT_EQ(zero.spectId, s2);
    EXPECT_EQ(zero.numChannels, 1024);
    EXPECT_EQ(zero.counts[10], 0);
    // With NCHANNELS set to 4096, numChannels stays 1024 while storedChannels reports 4096, and
    // the counts are still read.
    seed.exec("UPDATE DB_SPECT SET NCHANNELS=4096 WHERE ID=" + std::to_string(s2));
    TStoredSpectrum wide = LoadBrowseSpectrum(db, 0, entries[0].id);
    EXPECT_EQ(wide.numChannels, 1024);
    EXPECT_EQ(wide.storedChannels, 4096);
    EXPECT_EQ(wide.counts[10], 70030);

    // Deleting an entry leaves its spectrum.
    DeleteBrowseEntry(db, 0, entries[0].id);
    auto after = ListBrowseEntries(db, BrowseListQuery(0, 0, et, dust));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, entries[1].id);
    EXPECT_EQ(Rows("SELECT ID FROM DB_SPECT WHERE ID=" + std::to_string(s2)).size(), 1u);
    IBPP::Transaction tr = Begin();
    // kOther's only dated calibration was the entry just deleted, so nothing is found for it now.
    auto newest = NewestCalibrationTime(db, tr, 0, et, kOther);
    tr->Commit();
    EXPECT_FALSE(newest.has_value());
}

TEST_F(CalibRepoTest, SampleModeListsAndDeletesSamples)
{
    Seeder seed(db);
    int spect = seed.spectrum(kWho, 3);
    const int dust = Dust();
    // Appending k to the day string gives two rows a day apart, with 500001 the later one.
    for (int k = 0; k < 2; ++k)
        seed.exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,DATE_TIME) VALUES (" +
                  std::to_string(500000 + k) + "," + std::to_string(dust) + "," + std::to_string(spect) +
                  ",0,'2026-12-1" + std::to_string(k) + " 10:00:00')");
    // The zeros after the mode are passed as they stand; the sample list must still hold both
    // rows.
    auto list = ListBrowseEntries(db, BrowseListQuery(CALIB_BROWSE_SAMPLES, 0, 0, 0));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, 500001) << "newest DATE_TIME first";
    EXPECT_EQ(LoadBrowseSpectrum(db, CALIB_BROWSE_SAMPLES, 500001).spectId, spect);
    // Deleting in sample mode removes the DB_SAMPLES row, which leaves one entry listed.
    DeleteBrowseEntry(db, CALIB_BROWSE_SAMPLES, 500001);
    EXPECT_EQ(ListBrowseEntries(db, BrowseListQuery(CALIB_BROWSE_SAMPLES, 0, 0, 0)).size(), 1u);
}

} // namespace
