// Storing a measurement on the Firebird test server: every row of one store,
// the description columns, the user name's length, and that a store broken
// half-way (a refusing trigger, a killed attachment) leaves nothing and
// exports nothing, while the next store works.
#include "measure/meas_store.h"

#include "measure/meas_eval.h"
#include "measure/pending_sample.h"
#include "measure/prepare.h"
#include "prep_seed.h"
#include "results/results_filter.h"
#include "results/results_repo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

using prepseed::Seeder;

namespace {

const TInstrumentIdentity kWho{"SN-80-0042", 77, 1024, 3};

class StoreTest : public prepseed::DefaultDataDbTest {
protected:
    void SetUp() override
    {
        prepseed::DefaultDataDbTest::SetUp();
        if (HasFatalFailure())
            return;
        Seeder seed(db);
        dust = Ints("SELECT ID FROM DB_METHODS ORDER BY ID").at(1);
        for (int et : Ints("SELECT ID FROM DB_ETALONS WHERE MET_ID=" + std::to_string(dust) + " ORDER BY ID"))
            seed.calibrateStandard(et, kWho);
        seed.localBackground(dust, kWho);
        seed.exec("UPDATE DB_METHODS SET LSQ_ANALYSIS=3 WHERE ID=" + std::to_string(dust));
        TPrepareRequest r;
        r.methodId = dust;
        r.instrument.identity = kWho;
        r.instrument.energySlope = 3.0f;
        r.instrument.temperature = 21.0f;
        r.instrument.fwhmCs137 = 7.5f;
        r.instrument.peakPosCs137 = 220.0f;
        ASSERT_EQ(PrepareMeasurement(db, r, setup.get()), PREP_OK) << setup->errorText;
        std::memset(&spectrum, 0, sizeof spectrum);
        spectrum.live_time = 590000000;
        spectrum.real_time = 600000000;
        spectrum.num_channels = 1024;
        for (int i = 0; i < 1024; i++) {
            spectrum.counts[i] = uint32_t(2000 + (i % 37) * 3);
            spectrum.total_counts += int32_t(spectrum.counts[i]);
        }
        ResetEvalResult(eval.get());
        CalcResults(*setup, 12.5f, spectrum, TEvalOptions(), eval.get());
        exportPath = db_.dir() + "/export.csv";
    }

    std::vector<int> Ints(const std::string &sql)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        std::vector<int> out;
        while (st->Fetch()) {
            int32_t v = 0;
            st->Get(1, v);
            out.push_back(v);
        }
        tr->Commit();
        return out;
    }
    int Count(const std::string &table) { return Ints("SELECT COUNT(*) FROM " + table).at(0); }
    int AllRows()
    {
        return Count("DB_SPECT") + Count("DB_SAMPLES") + Count("DB_RESULTS") + Count("DB_RESULTS_NUC") +
               Count("DB_RESULTS_ROI");
    }

    TStoreInput Input()
    {
        TStoreInput in;
        in.methodId = dust;
        in.userName = "Operator";
        in.deviceType = 1;
        in.setup = setup.get();
        in.eval = eval.get();
        in.spectrum = &spectrum;
        TSampleRecord sample, weight;
        sample.kind = SAMPLE_KIND_TEXT;
        sample.hint = "SAMPLE";
        sample.text = wxString::FromUTF8("A-17 \xc3\xa4");
        weight.kind = SAMPLE_KIND_REAL;
        weight.hint = "weight"; // an unquoted name stands for its upper-case column
        weight.realValue = 12.5f;
        in.records = {sample, weight};
        in.elapsed = 600;
        in.totalCounts = spectrum.total_counts;
        in.countRate = 1234.5f;
        in.deadTime = 1.7f;
        return in;
    }

    int ExportLines()
    {
        std::ifstream f(exportPath);
        if (!f)
            return -1;
        int n = 0;
        std::string line;
        while (std::getline(f, line))
            n++;
        return n;
    }

    int dust = 0;
    std::unique_ptr<TMeasureSetup> setup = std::make_unique<TMeasureSetup>();
    std::unique_ptr<TEvalResult> eval = std::make_unique<TEvalResult>();
    TSpectrum spectrum;
    std::string exportPath;
};

TEST_F(StoreTest, OneStoreWritesEveryRowAndOneExportLine)
{
    ASSERT_TRUE(eval->resultsValid);
    TStoreReport rep = StoreAndExport(db, Input(), wxString::FromUTF8(exportPath));
    ASSERT_TRUE(rep.store.ok) << rep.store.error;
    EXPECT_TRUE(rep.exported) << rep.exportError;
    EXPECT_EQ(ExportLines(), 2); // header and the sample
    const int id = rep.store.sampleId;

    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare("SELECT MET_ID,SPECT_ID,SPECT_BG_ID,USERNAME,SERIAL,SAMPLE,WEIGHT FROM DB_SAMPLES WHERE ID=?");
    st->Set(1, int32_t(id));
    st->Execute();
    ASSERT_TRUE(st->Fetch());
    int32_t met = 0, sp = 0, bg = 0;
    std::string user, serial, sample;
    float weight = 0;
    st->Get(1, met);
    st->Get(2, sp);
    st->Get(3, bg);
    st->Get(4, user);
    st->Get(5, serial);
    st->Get(6, sample);
    st->Get(7, weight);
    EXPECT_EQ(met, dust);
    EXPECT_EQ(sp, rep.store.spectId);
    EXPECT_EQ(bg, rep.store.backgroundId);
    EXPECT_EQ(user, "Operator");
    EXPECT_EQ(serial, "SN-80-0042");
    EXPECT_EQ(sample, "A-17 \xc3\xa4");
    EXPECT_FLOAT_EQ(weight, 12.5f);

    st->Prepare("SELECT TOTAL_CNTS,LIVE_TIME,NCHANNELS,SERIAL,SPECTRUM,TEMPERATURE FROM DB_SPECT WHERE ID=?");
    for (int which = 0; which < 2; which++) {
        SCOPED_TRACE(which == 0 ? "sample spectrum" : "background");
        st->Set(1, int32_t(which == 0 ? sp : bg));
        st->Execute();
        ASSERT_TRUE(st->Fetch());
        int32_t total = -1, nch = 0;
        double live = 0;
        std::string ser, blob;
        float temp = 0;
        st->Get(1, total);
        st->Get(2, live);
        st->Get(3, nch);
        st->Get(4, ser);
        IBPP::Blob b = IBPP::BlobFactory(db, tr);
        st->Get(5, b);
        b->Load(blob);
        st->Get(6, temp);
        std::vector<int32_t> counts = DecodeSpectrumBlob(blob);
        EXPECT_EQ(nch, 1024);
        EXPECT_EQ(ser, "SN-80-0042");
        EXPECT_FLOAT_EQ(temp, 21.0f);
        if (which == 0) {
            EXPECT_EQ(total, spectrum.total_counts);
            EXPECT_DOUBLE_EQ(live, double(float(spectrum.live_time)));
            EXPECT_EQ(counts[5], int32_t(spectrum.counts[5]));
        } else {
            EXPECT_EQ(total, 0);
            EXPECT_DOUBLE_EQ(live, double(float(setup->background.bg_lt)));
            EXPECT_EQ(counts[10], setup->background.bg_spec[10]);
        }
        st->Close();
    }
    tr->Commit();

    const std::string where = " WHERE SMP_ID=" + std::to_string(id);
    EXPECT_EQ(Count("DB_RESULTS_ROI" + where), setup->rois.count);
    int visible = 0;
    for (const TNuclide &n : eval->resultNuclides)
        visible += n.suppressed ? 0 : 1;
    EXPECT_EQ(Count("DB_RESULTS_NUC" + where), visible);
    EXPECT_EQ(Ints("SELECT MEAS_TIME FROM DB_RESULTS" + where), std::vector<int>{600});
    EXPECT_EQ(Ints("SELECT OVER_LIMIT FROM DB_RESULTS" + where), std::vector<int>{eval->overLimitBits});
    int over = -1;
    EXPECT_TRUE(ReadStoredOverLimit(db, id, &over));
    EXPECT_EQ(over, eval->overLimitBits);
}

// An imported assay-log entry: its own live time and record date on every
// row, so that the results list shows it in the month it was measured.
TEST_F(StoreTest, AnImportedEntryKeepsItsOwnTimeAndDate)
{
    TStoreInput in = Input();
    in.elapsed = 420;
    in.measuredAt = IBPP::Timestamp(2024, 3, 10, 9, 15, 30);
    TStoreOutcome out = StoreMeasurement(db, in);
    ASSERT_TRUE(out.ok) << out.error;
    const std::string id = std::to_string(out.sampleId);
    EXPECT_EQ(Ints("SELECT MEAS_TIME FROM DB_RESULTS WHERE SMP_ID=" + id), std::vector<int>{420});
    const std::string at = " AND DATE_TIME='2024-03-10 09:15:30'";
    EXPECT_EQ(Count("DB_SAMPLES WHERE ID=" + id + at), 1);
    EXPECT_EQ(Count("DB_SPECT WHERE ID=" + std::to_string(out.spectId) + at), 1);
    EXPECT_EQ(Count("DB_SPECT WHERE ID=" + std::to_string(out.backgroundId) + at), 1);

    TResultsFilterChoice march;
    march.hasPeriod = true;
    march.periodStart = IBPP::Date(2024, 3, 1);
    march.periodEnd = IBPP::Date(2024, 3, 31);
    std::vector<TSampleRow> rows = ReadSampleRows(db, ReadSampleFields(db), BuildFilterCondition(march));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, out.sampleId);
}

TEST_F(StoreTest, WithoutEvaluationOnlySpectraAndSampleAreStored)
{
    setup->lsqMode = 0;
    setup->identMode = 0;
    TStoreOutcome out = StoreMeasurement(db, Input());
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(
        Count("DB_SPECT WHERE ID IN (" + std::to_string(out.spectId) + "," + std::to_string(out.backgroundId) + ")"),
        2);
    EXPECT_EQ(Count("DB_RESULTS"), 0);
    EXPECT_EQ(Count("DB_RESULTS_NUC"), 0);
    EXPECT_EQ(Count("DB_RESULTS_ROI"), 0);
    int over = 0;
    EXPECT_FALSE(ReadStoredOverLimit(db, out.sampleId, &over));
}

TEST_F(StoreTest, LongUserNamesAreCutAndBadColumnsStopTheStore)
{
    TStoreInput in = Input();
    in.userName = wxString(wxUniChar(0xE4), 40); // 40 characters, 80 bytes
    TStoreOutcome out = StoreMeasurement(db, in);
    ASSERT_TRUE(out.ok) << out.error;
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT USERNAME FROM DB_SAMPLES WHERE ID=" + std::to_string(out.sampleId));
    ASSERT_TRUE(st->Fetch());
    std::string user;
    st->Get(1, user);
    tr->Commit();
    EXPECT_EQ(wxString::FromUTF8(user), wxString(wxUniChar(0xE4), 32));

    const int before = AllRows();
    const char *bad[] = {"NO_SUCH_COLUMN", "SAMPLE) VALUES (1);--", "", "ID"};
    for (const char *name : bad) {
        SCOPED_TRACE(name);
        TStoreInput b = Input();
        b.records[1].hint = name;
        TStoreReport rep = StoreAndExport(db, b, wxString::FromUTF8(exportPath));
        EXPECT_FALSE(rep.store.ok);
        if (std::string(name) != "ID") { // an existing column that the row sets itself fails in the database
            EXPECT_TRUE(rep.store.error.Contains("DB_SAMPLES")) << rep.store.error;
        }
        EXPECT_FALSE(rep.store.error.empty());
        EXPECT_EQ(ExportLines(), -1);
    }
    EXPECT_EQ(AllRows(), before);
}

TEST_F(StoreTest, ARefusedResultRowLeavesNothingAndExportsNothing)
{
    Seeder(db).exec("CREATE EXCEPTION ZOL_TEST_REFUSED 'refused by the test'");
    Seeder(db).exec("CREATE TRIGGER ZOL_TEST_REFUSE FOR DB_RESULTS BEFORE INSERT AS BEGIN "
                    "EXCEPTION ZOL_TEST_REFUSED; END");
    const int before = AllRows();
    TStoreReport rep = StoreAndExport(db, Input(), wxString::FromUTF8(exportPath));
    EXPECT_FALSE(rep.store.ok);
    EXPECT_TRUE(rep.store.error.Contains("refused by the test")) << rep.store.error;
    EXPECT_EQ(AllRows(), before);
    EXPECT_EQ(ExportLines(), -1);

    Seeder(db).exec("DROP TRIGGER ZOL_TEST_REFUSE");
    rep = StoreAndExport(db, Input(), wxString::FromUTF8(exportPath));
    ASSERT_TRUE(rep.store.ok) << rep.store.error;
    EXPECT_EQ(ExportLines(), 2);
}

// Kills this test's own attachment before the statement on `table`, as a
// server restart would.
std::function<void(const char *)> KillOwnAttachmentAt(IBPP::Database other, int own, const std::string &table)
{
    return [other, own, table](const char *at) {
        if (table != at)
            return;
        IBPP::Transaction tr = IBPP::TransactionFactory(other);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(other, tr);
        st->Prepare("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID=?");
        st->Set(1, int32_t(own));
        st->Execute();
        tr->Commit();
    };
}

TEST_F(StoreTest, AKilledAttachmentLeavesNothingAndTheNextStoreWorks)
{
    const int own = Ints("SELECT CURRENT_CONNECTION FROM RDB$DATABASE").at(0);
    const int before = AllRows();
    IBPP::Database other = db_.connect();
    TStoreInput in = Input();
    in.beforeStatement = KillOwnAttachmentAt(other, own, "DB_RESULTS");
    TStoreReport rep = StoreAndExport(db, in, wxString::FromUTF8(exportPath));
    EXPECT_FALSE(rep.store.ok);
    EXPECT_FALSE(rep.store.error.empty());
    EXPECT_EQ(ExportLines(), -1);

    try {
        db->Disconnect();
    } catch (...) {
        // the server has already dropped it
    }
    db = db_.connect();
    EXPECT_EQ(AllRows(), before);
    rep = StoreAndExport(db, Input(), wxString::FromUTF8(exportPath));
    ASSERT_TRUE(rep.store.ok) << rep.store.error;
    EXPECT_EQ(ExportLines(), 2);
    other->Disconnect();
}

TEST_F(StoreTest, ARepeatedStoreKeepsTheFirstIdsAndNeverStoresTwice)
{
    // A store broken after its ids were taken: a lost attachment.
    const int own = Ints("SELECT CURRENT_CONNECTION FROM RDB$DATABASE").at(0);
    const int samples = Count("DB_SAMPLES");
    IBPP::Database other = db_.connect();
    TStoreInput in = Input();
    in.beforeStatement = KillOwnAttachmentAt(other, own, "COMMIT");
    TStoreOutcome first = StoreMeasurement(db, in);
    ASSERT_FALSE(first.ok);
    ASSERT_TRUE(first.taken.Complete()) << "the ids of the first attempt are kept";
    EXPECT_TRUE(IBPP::LostConnectionSignals() > 0);
    try {
        db->Disconnect();
    } catch (...) {
    }
    db = db_.connect();
    EXPECT_EQ(Count("DB_SAMPLES"), samples);

    // The repeat stores it under the first attempt's ids, once.
    TStoreInput again = Input();
    again.repeat = first.taken;
    TStoreOutcome second = StoreMeasurement(db, again);
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_FALSE(second.alreadyStored);
    EXPECT_EQ(second.sampleId, first.taken.sampleId);
    EXPECT_EQ(Ints("SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=" + std::to_string(first.taken.sampleId)),
              std::vector<int>{first.taken.spectId});
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 1);

    // A commit whose reply was lost: the row is there, the repeat skips it.
    const int rows = AllRows();
    TStoreOutcome third = StoreMeasurement(db, again);
    ASSERT_TRUE(third.ok) << third.error;
    EXPECT_TRUE(third.alreadyStored);
    EXPECT_EQ(third.sampleId, first.taken.sampleId);
    EXPECT_EQ(AllRows(), rows);
    other->Disconnect();
}

TEST_F(StoreTest, AWaitingSampleGoesThroughItsFileAndIsStoredOnceForItsOwnDatabase)
{
    std::string data = db_.dir() + "/data";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    TStoreIds none;
    TPendingSample waiting = MakePendingSample(Input(), none, wxString(), "lab-server", "/data/lab.fdb");
    // The page's copies are its own: the run's buffers may change.
    setup->serial = "changed";
    WaitingSamples().push_back(std::move(waiting));
    ASSERT_EQ(SaveWaitingSamples(), 0);
    EXPECT_EQ(WaitingSampleCount(), 0u);
    std::vector<std::string> files = ListPendingFiles();
    ASSERT_EQ(files.size(), 1u);
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(files[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(PendingDir()).permissions() & fs::perms::all, fs::perms::owner_all);

    const int samples = Count("DB_SAMPLES");
    EXPECT_EQ(StorePendingFiles(db, "other-server", "/data/lab.fdb"), 0) << "another database's sample stays";
    EXPECT_EQ(ListPendingFiles().size(), 1u);
    EXPECT_EQ(StorePendingFiles(db, "lab-server", "/data/lab.fdb"), 1);
    EXPECT_TRUE(ListPendingFiles().empty()) << "stored, then deleted";
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 1);
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SPECT S JOIN DB_SAMPLES M ON M.SPECT_ID=S.ID WHERE S.SERIAL='" +
                   std::string(Input().setup->serial.utf8_str()) + "'")
                  .at(0),
              0)
        << "the serial of the copy, not of the changed setup";
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SPECT S JOIN DB_SAMPLES M ON M.SPECT_ID=S.ID WHERE S.SERIAL='SN-80-0042'")
                  .at(0),
              1);
    unsetenv("XDG_DATA_HOME");
}

TEST_F(StoreTest, UserMessages)
{
    Seeder(db).exec("DELETE FROM DB_MESSAGES");
    Seeder(db).exec("INSERT INTO DB_MESSAGES (ID,DESCRIPTION) VALUES (2,'Alarm level one')");
    Seeder(db).exec("INSERT INTO DB_MESSAGES (ID,DESCRIPTION) VALUES (3,NULL)");
    EXPECT_EQ(ReadUserMessageText(db, 2), "Alarm level one");
    EXPECT_EQ(ReadUserMessageText(db, 3), "");
    EXPECT_EQ(ReadUserMessageText(db, 9), "");
}

} // namespace
