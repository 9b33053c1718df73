// Storing a measurement on the Firebird test server: every row of one store,
// the description columns, the user name's length, and that a store broken
// half-way (a refusing trigger, a killed attachment) leaves nothing and
// exports nothing, while the next store works.
#include "measure/meas_store.h"

#include "database/zol_database.h"

#include "measure/meas_eval.h"
#include "measure/pending_sample.h"
#include "measure/prepare.h"
#include "prep_seed.h"
#include "results/results_filter.h"
#include "results/results_repo.h"
#include "testkit/gate.h"
#include "testkit/poll.h"
#include "testkit/tcp_relay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using prepseed::Seeder;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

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
        // The synthetic spectrum does not fit the standards; these tests are
        // about what a store writes, so its evaluation counts as a good one.
        eval->fitFailed = false;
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
        weight.weight = true;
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

// A method without evaluation, and a fit that fails (no clean sample may
// come of it): spectra and description are stored, no results, nuclide or
// region rows, so no report either.
TEST_F(StoreTest, WithoutEvaluationOrAfterAFailedFitOnlySpectraAndSampleAreStored)
{
    for (bool failedFit : {true, false}) { // the failed fit needs least squares still on
        SCOPED_TRACE(failedFit ? "failed fit" : "no evaluation");
        if (failedFit) {
            ResetEvalResult(eval.get());
            CalcResults(*setup, 0.0f, spectrum, TEvalOptions(), eval.get());
            ASSERT_TRUE(eval->fitFailed);
            ASSERT_FALSE(eval->resultNuclides.IsEmpty()) << "the method's records are there, untouched";
        } else {
            setup->lsqMode = 0;
            setup->identMode = 0;
        }
        TStoreOutcome out = StoreMeasurement(db, Input());
        ASSERT_TRUE(out.ok) << out.error;
        EXPECT_EQ(Count("DB_SAMPLES WHERE ID=" + std::to_string(out.sampleId)), 1);
        EXPECT_EQ(Count("DB_SPECT WHERE ID IN (" + std::to_string(out.spectId) + "," +
                        std::to_string(out.backgroundId) + ")"),
                  2);
        EXPECT_EQ(Count("DB_RESULTS"), 0);
        EXPECT_EQ(Count("DB_RESULTS_NUC"), 0);
        EXPECT_EQ(Count("DB_RESULTS_ROI"), 0);
        int over = 0;
        EXPECT_FALSE(ReadStoredOverLimit(db, out.sampleId, &over));
    }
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
    const unsigned long lostBefore = IBPP::LostConnectionSignals();
    TStoreOutcome first = StoreMeasurement(db, in);
    ASSERT_FALSE(first.ok);
    ASSERT_TRUE(first.taken.Complete()) << "the ids of the first attempt are kept";
    EXPECT_GT(IBPP::LostConnectionSignals(), lostBefore) << "this store noticed the lost attachment";
    try {
        db->Disconnect();
    } catch (...) {
    }
    db = db_.connect();
    EXPECT_EQ(Count("DB_SAMPLES"), samples);

    // The repeat stores it under the first attempt's ids, once.
    TStoreInput again = Input();
    again.ids = first.taken;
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

// Waiting samples: the store fixture with private data and state folders
// (the waiting files and the events log) under the scratch folder.
class WaitingTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        if (HasFatalFailure())
            return;
        for (const char *v : {"XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            const char *old = getenv(v);
            saved[v] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        setenv("XDG_DATA_HOME", (db_.dir() + "/data").c_str(), 1);
        setenv("XDG_STATE_HOME", (db_.dir() + "/state").c_str(), 1);
        while (WaitingSampleCount() > 0) // nothing of an earlier test waits in memory
            SaveWaitingSamples();
        // Keys held by another attempt are waited for a second, not three.
        SetSampleLockTimeout(1);
    }
    void TearDown() override
    {
        SetSampleLockTimeout(3);
        for (const auto &v : saved) {
            if (v.second)
                setenv(v.first.c_str(), v.second->c_str(), 1);
            else
                unsetenv(v.first.c_str());
        }
        StoreTest::TearDown();
    }

    // A waiting sample of `in`, with the keys and time of an attempt when given.
    TPendingSample Waiting(TStoreInput in, const TStoreIds &taken = TStoreIds())
    {
        if (taken.when.IsValid())
            in.ids = taken;
        return MakePendingSample(in, wxString::FromUTF8(exportPath), kServer, kDatabase);
    }
    TWaitingStoreReport StoreAll(IBPP::Database on, const TWaitingStoreHooks *hooks = nullptr)
    {
        return StoreWaitingSamples(on, kServer, kDatabase, hooks);
    }
    std::string Events() { return ReadText(db_.dir() + "/state/zolvex/events.log"); }
    static std::string ReadText(const std::string &path)
    {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    static int Occurrences(const std::string &text, const std::string &part)
    {
        int n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            n++;
        return n;
    }

    // Every column of the rows that `where` selects, in id order, the
    // columns in `skip` set aside; blobs by their length and hash.
    std::string Dump(const std::string &table, const std::string &where, const std::set<std::string> &skip)
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("SELECT * FROM " + table + " WHERE " + where + " ORDER BY ID");
        std::string out;
        while (st->Fetch()) {
            for (int c = 1; c <= st->Columns(); c++) {
                std::string name = st->ColumnName(c);
                if (skip.count(name))
                    continue;
                std::string value = "NULL";
                if (!st->IsNull(c)) {
                    if (st->ColumnType(c) == IBPP::sdBlob) {
                        IBPP::Blob b = IBPP::BlobFactory(db, tr);
                        st->Get(c, b);
                        std::string bytes;
                        b->Load(bytes);
                        value = "blob of " + std::to_string(bytes.size()) + " bytes, hash " +
                                std::to_string(std::hash<std::string>()(bytes));
                    } else {
                        st->Get(c, value);
                    }
                }
                out += name + "=" + value + ";";
            }
            out += "\n";
        }
        tr->Commit();
        return table + ":\n" + out;
    }
    // The rows of one stored sample, ids and DATE_TIME set aside.
    std::string Rows(int sampleId)
    {
        const std::string id = std::to_string(sampleId);
        const std::string spect = std::to_string(Ints("SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=" + id).at(0));
        const std::string bg = std::to_string(Ints("SELECT SPECT_BG_ID FROM DB_SAMPLES WHERE ID=" + id).at(0));
        const std::set<std::string> ids = {"ID", "SMP_ID", "SPECT_ID", "SPECT_BG_ID", "DATE_TIME"};
        return Dump("DB_SAMPLES", "ID=" + id, ids) + Dump("DB_SPECT", "ID=" + spect, ids) +
               Dump("DB_SPECT", "ID=" + bg, ids) + Dump("DB_RESULTS", "SMP_ID=" + id, ids) +
               Dump("DB_RESULTS_NUC", "SMP_ID=" + id, ids) + Dump("DB_RESULTS_ROI", "SMP_ID=" + id, ids);
    }
    int LastSample() { return Ints("SELECT MAX(ID) FROM DB_SAMPLES").at(0); }
    // Removes one stored sample: an imported entry stored again carries the
    // same time, method, instrument and spectrum and would count as stored.
    void Remove(int sampleId)
    {
        const std::string id = std::to_string(sampleId);
        const std::vector<int> spectra = {Ints("SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=" + id).at(0),
                                          Ints("SELECT SPECT_BG_ID FROM DB_SAMPLES WHERE ID=" + id).at(0)};
        Seeder seed(db);
        for (const char *t : {"DB_RESULTS", "DB_RESULTS_NUC", "DB_RESULTS_ROI"})
            seed.exec(std::string("DELETE FROM ") + t + " WHERE SMP_ID=" + id);
        seed.exec("DELETE FROM DB_SAMPLES WHERE ID=" + id);
        for (int s : spectra)
            seed.exec("DELETE FROM DB_SPECT WHERE ID=" + std::to_string(s));
    }

    const wxString kServer = "lab-server";
    const wxString kDatabase = "/data/lab.fdb";
    std::map<std::string, std::optional<std::string>> saved;
};

// Stored directly, after waiting in memory and after waiting in its file
// (read back as a later start reads it): the same rows each time.
TEST_F(WaitingTest, EveryKindOfSampleIsStoredAlikeDirectlyFromMemoryAndFromItsFile)
{
    const IBPP::Timestamp recordDate(2024, 3, 10, 9, 15, 30);
    struct Case {
        const char *what;
        std::function<void(TStoreInput &, TEvalResult &)> make;
    } cases[] = {
        {"clean",
         [](TStoreInput &, TEvalResult &ev) {
             ev.overLimitBits = 0;
             ev.unknownNuclide = 0;
             for (size_t i = 0; i < ev.resultNuclides.size(); i++)
                 ev.resultNuclides[i].overLimit = false;
         }},
        {"over limit",
         [](TStoreInput &, TEvalResult &ev) {
             ev.overLimitBits = 0x11;
             ev.resultNuclides[0].activity = 5000.0f;
             ev.resultNuclides[0].overLimit = true;
         }},
        {"failed fit",
         [this](TStoreInput &in, TEvalResult &ev) {
             ResetEvalResult(&ev);
             CalcResults(*setup, 0.0f, *in.spectrum, TEvalOptions(), &ev);
         }},
        {"unknown nuclide",
         [](TStoreInput &, TEvalResult &ev) {
             ev.unknownNuclide = 1;
             ev.overLimitBits |= 1;
             TNuclide n;
             n.name = "Unidentified";
             n.units = "Bq";
             n.type = 2;
             n.activity = 33.0f;
             ev.resultNuclides.Add(n);
         }},
        {"imported entry",
         [recordDate](TStoreInput &in, TEvalResult &) {
             in.measuredAt = recordDate;
             in.elapsed = 420;
         }},
    };
    exportPath.clear();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TEvalResult ev = *eval;
        TStoreInput in = Input();
        in.eval = &ev;
        c.make(in, ev);
        ASSERT_EQ(ev.fitFailed, std::string(c.what) == "failed fit");

        TStoreOutcome direct = StoreMeasurement(db, in);
        ASSERT_TRUE(direct.ok) << direct.error;
        const std::string want = Rows(direct.sampleId);
        auto checkDate = [&](int id) {
            if (!in.measuredAt)
                return;
            const std::string sid = std::to_string(id);
            const std::string at = "DATE_TIME='2024-03-10 09:15:30'";
            EXPECT_EQ(Count("DB_SAMPLES WHERE ID=" + sid + " AND " + at), 1) << id;
            EXPECT_EQ(Count("DB_SPECT WHERE " + at + " AND ID IN (SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=" + sid +
                            " UNION SELECT SPECT_BG_ID FROM DB_SAMPLES WHERE ID=" + sid + ")"),
                      2)
                << id;
            Remove(id);
        };
        checkDate(direct.sampleId);

        // In memory: its file cannot be written (the data folder is a file).
        std::ofstream(db_.dir() + "/blocked") << "x";
        setenv("XDG_DATA_HOME", (db_.dir() + "/blocked").c_str(), 1);
        EXPECT_EQ(KeepWaitingSample(Waiting(in), "the database did not answer"), "");
        EXPECT_EQ(WaitingSampleCount(), 1u);
        TWaitingStoreReport fromMemory = StoreAll(db);
        EXPECT_EQ(fromMemory.stored, 1);
        EXPECT_EQ(WaitingSampleCount(), 0u);
        const int memoryId = LastSample();
        EXPECT_EQ(Rows(memoryId), want);
        checkDate(memoryId);

        // In its file, decoded from there.
        setenv("XDG_DATA_HOME", (db_.dir() + "/data").c_str(), 1);
        std::string path = KeepWaitingSample(Waiting(in), "the database did not answer");
        ASSERT_FALSE(path.empty());
        ASSERT_EQ(ListPendingFiles(), std::vector<std::string>{path});
        TWaitingStoreReport fromFile = StoreAll(db);
        EXPECT_EQ(fromFile.stored, 1);
        EXPECT_TRUE(ListPendingFiles().empty());
        const int fileId = LastSample();
        EXPECT_EQ(Rows(fileId), want);
        checkDate(fileId);
    }
    // The failed fit's events-log line, from memory and from the file.
    EXPECT_EQ(Occurrences(Events(), "stored without results"), 2) << Events();
    EXPECT_EQ(Occurrences(Events(), "the sample weight 0 is not above 0"), 2) << Events();
}

// Another database's sample stays; the stored copy is the page's at the
// moment it started waiting.
TEST_F(WaitingTest, AWaitingFileIsStoredOnlyForItsOwnDatabaseFromItsOwnCopy)
{
    const std::string path = KeepWaitingSample(Waiting(Input()), "the database did not answer");
    ASSERT_FALSE(path.empty());
    setup->serial = "changed"; // the run's buffers may change meanwhile
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(PendingDir()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(Contains(Events(), "waits to be stored in " + path)) << Events();

    const int samples = Count("DB_SAMPLES");
    TWaitingStoreReport other = StoreWaitingSamples(db, "other-server", kDatabase);
    EXPECT_EQ(other.stored + other.alreadyStored + other.failed, 0);
    EXPECT_EQ(ListPendingFiles().size(), 1u) << "another database's sample stays";
    EXPECT_EQ(StoreAll(db).stored, 1);
    EXPECT_TRUE(ListPendingFiles().empty()) << "stored, then deleted";
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 1);
    EXPECT_EQ(
        Ints("SELECT COUNT(*) FROM DB_SPECT S JOIN DB_SAMPLES M ON M.SPECT_ID=S.ID WHERE S.SERIAL='SN-80-0042'").at(0),
        1)
        << "the serial of the copy, not of the changed setup";
    EXPECT_EQ(ExportLines(), 2) << "exported once";
}

// A copy of the file put back after the store, or beside it while it still
// waits (taken during the outage): found in the database, not stored again,
// not exported again.
TEST_F(WaitingTest, ARestoredCopyIsNotStoredAgain)
{
    const std::string path = KeepWaitingSample(Waiting(Input()), "the database did not answer");
    ASSERT_FALSE(path.empty());
    const std::string backup = ReadText(path);
    const std::string beside = PendingDir() + "/sample-0-copy.zpend";
    std::ofstream(beside, std::ios::binary) << backup;
    chmod(beside.c_str(), 0600);
    const int samples = Count("DB_SAMPLES");
    TWaitingStoreReport first = StoreAll(db);
    EXPECT_EQ(first.stored, 1);
    EXPECT_EQ(first.alreadyStored, 1) << "the copy beside it";
    EXPECT_TRUE(ListPendingFiles().empty());
    const int rows = AllRows();

    std::ofstream(path, std::ios::binary) << backup; // a restore from the backup
    chmod(path.c_str(), 0600);
    TWaitingStoreReport again = StoreAll(db);
    EXPECT_EQ(again.stored, 0);
    EXPECT_EQ(again.alreadyStored, 1);
    EXPECT_TRUE(ListPendingFiles().empty()) << "removed, counted as stored";
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 1);
    EXPECT_EQ(AllRows(), rows);
    EXPECT_EQ(ExportLines(), 2) << "one export line";
    EXPECT_EQ(Occurrences(Events(), "was stored before"), 2) << Events();

    // The same measurement at another time is another sample.
    TPendingSample later = Waiting(Input());
    later.when = IBPP::Timestamp(2030, 1, 2, 3, 4, 5);
    ASSERT_FALSE(KeepWaitingSample(later, "the database did not answer").empty());
    EXPECT_EQ(StoreAll(db).stored, 1);
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 2);
}

// Two programs store the same files at once, each on its own attachment:
// every file is stored exactly once.
TEST_F(WaitingTest, TwoStoresAtOnceStoreEachFileOnce)
{
    IBPP::Database a = db_.connect(), b = db_.connect();
    const int samples = Count("DB_SAMPLES");
    const int trials = 24;
    int stored = 0, found = 0;
    for (int t = 0; t < trials; t++) {
        TStoreInput in = Input();
        in.records[0].text = wxString::Format("T-%d", t);
        ASSERT_FALSE(KeepWaitingSample(Waiting(in), "the database did not answer").empty());
        std::mutex m;
        std::condition_variable cv;
        int ready = 0;
        TWaitingStoreReport ra, rb;
        auto run = [&](IBPP::Database on, TWaitingStoreReport *out) {
            {
                std::unique_lock<std::mutex> lock(m);
                ready++;
                cv.notify_all();
                cv.wait(lock, [&] { return ready == 2; });
            }
            *out = StoreAll(on);
        };
        std::thread ta(run, a, &ra), tb(run, b, &rb);
        ta.join();
        tb.join();
        ASSERT_EQ(ra.stored + rb.stored, 1) << "trial " << t;
        ASSERT_EQ(ra.failed + rb.failed, 0) << "trial " << t;
        stored += ra.stored + rb.stored;
        found += ra.alreadyStored + rb.alreadyStored;
        ASSERT_TRUE(ListPendingFiles().empty()) << "trial " << t;
    }
    EXPECT_EQ(stored, trials);
    EXPECT_EQ(Count("DB_SAMPLES"), samples + trials);
    EXPECT_EQ(Ints("SELECT COUNT(DISTINCT SAMPLE) FROM DB_SAMPLES").at(0), trials);
    a->Disconnect();
    b->Disconnect();
}

// The commit went through but its reply was lost: on the direct store (the
// sample then waits) and on a store from the file. The next store finds it.
TEST_F(WaitingTest, ALostCommitReplyIsNotStoredAgain)
{
    auto loseReply = [](const char *at) {
        if (std::string(at) == "COMMITTED")
            throw std::runtime_error("the commit's reply was lost");
    };
    const int samples = Count("DB_SAMPLES");
    TStoreInput in = Input();
    in.beforeStatement = loseReply;
    TStoreOutcome direct = StoreMeasurement(db, in);
    ASSERT_FALSE(direct.ok);
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 1) << "committed all the same";
    ASSERT_FALSE(KeepWaitingSample(Waiting(Input(), direct.taken), "the database did not answer").empty());
    TWaitingStoreReport rep = StoreAll(db);
    EXPECT_EQ(rep.stored, 0);
    EXPECT_EQ(rep.alreadyStored, 1);
    EXPECT_TRUE(ListPendingFiles().empty());
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 1);

    TStoreInput second = Input();
    second.records[0].text = "B-2";
    ASSERT_FALSE(KeepWaitingSample(Waiting(second), "the database did not answer").empty());
    TWaitingStoreHooks hooks;
    hooks.beforeStatement = loseReply;
    rep = StoreAll(db, &hooks);
    EXPECT_EQ(rep.failed, 1);
    EXPECT_EQ(ListPendingFiles().size(), 1u) << "kept: the store looked failed";
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 2);
    rep = StoreAll(db);
    EXPECT_EQ(rep.alreadyStored, 1);
    EXPECT_EQ(rep.stored, 0);
    EXPECT_TRUE(ListPendingFiles().empty());
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 2);
}

// The child of the next test: stores the waiting files and dies between a
// commit and the file's removal. Run only by that test.
TEST(WaitingChild, DISABLED_DiesBetweenCommitAndRemoval)
{
    const char *path = getenv("ZOL_TEST_CHILD_DB");
    const char *server = getenv("ZOL_TEST_CHILD_SERVER");
    const char *database = getenv("ZOL_TEST_CHILD_DATABASE");
    if (!path || !server || !database)
        GTEST_SKIP() << "run by WaitingTest.ACrashBetweenCommitAndRemovalStoresOnce";
    IBPP::Database db = scratch::attach(scratch::server_env(), path);
    TWaitingStoreHooks hooks;
    hooks.afterCommit = [](const std::string &) { _exit(3); };
    StoreWaitingSamples(db, wxString::FromUTF8(server), wxString::FromUTF8(database), &hooks);
    _exit(4); // nothing was stored
}

TEST_F(WaitingTest, ACrashBetweenCommitAndRemovalStoresOnce)
{
    const std::string path = KeepWaitingSample(Waiting(Input()), "the database did not answer");
    ASSERT_FALSE(path.empty());
    const int samples = Count("DB_SAMPLES");
    setenv("ZOL_TEST_CHILD_DB", db_.path().c_str(), 1);
    setenv("ZOL_TEST_CHILD_SERVER", kServer.utf8_str(), 1);
    setenv("ZOL_TEST_CHILD_DATABASE", kDatabase.utf8_str(), 1);
    std::string self = fs::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=WaitingChild.DISABLED_DiesBetweenCommitAndRemoval";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char *argv[] = {&self[0], &filter[0], &disabled[0], nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    for (const char *v : {"ZOL_TEST_CHILD_DB", "ZOL_TEST_CHILD_SERVER", "ZOL_TEST_CHILD_DATABASE"})
        unsetenv(v);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 3) << "died after the commit";
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 1);
    EXPECT_EQ(ListPendingFiles(), std::vector<std::string>{path}) << "its file is still there";

    TWaitingStoreReport rep = StoreAll(db);
    EXPECT_EQ(rep.stored, 0);
    EXPECT_EQ(rep.alreadyStored, 1);
    EXPECT_TRUE(ListPendingFiles().empty());
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 1);
}

// The child of the next test: the end of a run, from a sample's encoded
// bytes; it dies at the statement the parent names. Run only by that test.
TEST(WaitingChild, DISABLED_EndsARunAndDies)
{
    const char *path = getenv("ZOL_TEST_CHILD_DB");
    const char *bytes = getenv("ZOL_TEST_CHILD_SAMPLE");
    const char *dieAt = getenv("ZOL_TEST_CHILD_DIE_AT");
    if (!path || !bytes || !dieAt)
        GTEST_SKIP() << "run by WaitingTest.ARunThatEndsWithTheProgramIsStoredOnceAfterwards";
    std::ifstream f(bytes, std::ios::binary);
    TPendingSample sample;
    wxString error;
    if (!DecodePendingSample(std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()), &sample,
                             &error))
        _exit(5);
    IBPP::Database db = scratch::attach(scratch::server_env(), path);
    const std::string at = dieAt;
    TStoreInput in = sample.Input();
    in.skipIfStored = false; // as at the end of a run
    in.beforeStatement = [at](const char *table) {
        if (at == table)
            _exit(3);
    };
    StoreFinishedSample(sample, in, [db](const TStoreInput &i) { return StoreAndExport(db, i, ""); });
    _exit(4); // it lived on
}

// The program dies at the end of a run: before its transaction is sent,
// at its commit, after it. The sample's file was written first, and the
// next store (the next login) stores it exactly once.
TEST_F(WaitingTest, ARunThatEndsWithTheProgramIsStoredOnceAfterwards)
{
    const std::string bytes = db_.dir() + "/sample.bin";
    setenv("ZOL_TEST_CHILD_DB", db_.path().c_str(), 1);
    setenv("ZOL_TEST_CHILD_SAMPLE", bytes.c_str(), 1);
    std::string self = fs::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=WaitingChild.DISABLED_EndsARunAndDies";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char *argv[] = {&self[0], &filter[0], &disabled[0], nullptr};
    struct Case {
        const char *dieAt;
        int committed; // rows the child left behind
    } cases[] = {{"DB_SPECT", 0}, {"COMMIT", 0}, {"COMMITTED", 1}};
    int samples = Count("DB_SAMPLES");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dieAt);
        TStoreInput in = Input();
        in.records[0].text = c.dieAt; // another sample each time
        std::ofstream(bytes, std::ios::binary | std::ios::trunc) << EncodePendingSample(Waiting(in));
        setenv("ZOL_TEST_CHILD_DIE_AT", c.dieAt, 1);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 3) << "died where it was told";
        EXPECT_EQ(Count("DB_SAMPLES"), samples + c.committed);
        ASSERT_EQ(ListPendingFiles().size(), 1u) << "its file outlives it";

        TWaitingStoreReport rep = StoreAll(db);
        EXPECT_EQ(rep.stored, 1 - c.committed);
        EXPECT_EQ(rep.alreadyStored, c.committed);
        EXPECT_TRUE(ListPendingFiles().empty());
        EXPECT_EQ(Count("DB_SAMPLES"), ++samples) << "stored exactly once";
    }
    for (const char *v : {"ZOL_TEST_CHILD_DB", "ZOL_TEST_CHILD_SAMPLE", "ZOL_TEST_CHILD_DIE_AT"})
        unsetenv(v);
}

// The window gives up its wait while the store goes on. Held at its commit,
// which lands after all: the file, claimed all along, carries the rows' keys
// and time, so the next store finds the sample instead of storing it twice.
// Held before it took keys: the claim has ended by then, so it takes none and
// writes nothing, while the released file is stored meanwhile.
TEST_F(WaitingTest, AStoreGivenUpThatGoesOnLeavesTheSampleStoredOnce)
{
    IBPP::Database other = db_.connect();
    struct Case {
        const char *name; // of the sample
        // The statement the given-up store is held before: its commit, or
        // the look that comes before it takes keys.
        const char *heldAt;
        bool commits; // else it writes nothing
    } cases[] = {
        {"G-1", "COMMIT", true},
        {"G-2", "RDB$DATABASE", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heldAt);
        TStoreInput in = Input();
        in.records[0].text = c.name;
        testkit::Gate atHold, release;
        in.beforeStatement = [&](const char *table) {
            if (std::string(table) != c.heldAt)
                return;
            atHold.Open();
            release.Wait();
        };
        TStoreReport wentOn;
        TWaitingStoreReport meanwhile;
        testkit::GatedThread job([&] { release.Open(); });
        TFinishedStore fin = StoreFinishedSample(Waiting(in), in, [&](const TStoreInput &i) {
            job.Start([this, i, &wentOn] { wentOn = StoreAndExport(db, i, wxString::FromUTF8(exportPath)); });
            atHold.Wait();
            // Claimed while its first store runs: another store leaves it.
            meanwhile = StoreAll(other);
            TStoreReport given;
            given.store.failure = TStoreFailure::Moment;
            given.store.error = "The database server did not answer.";
            return given;
        });
        EXPECT_EQ(meanwhile.stored + meanwhile.alreadyStored + meanwhile.failed, 0);
        EXPECT_TRUE(fin.waiting);
        EXPECT_EQ(ListPendingFiles(), std::vector<std::string>{fin.path});
        EXPECT_TRUE(Contains(Events(), "waits to be stored in " + fin.path + ": The database server did not answer."))
            << Events();
        TWaitingStoreReport released;
        if (!c.commits)
            released = StoreAll(other);
        job.Join();
        EXPECT_EQ(wentOn.store.ok, c.commits) << wentOn.store.error;
        if (!c.commits) {
            EXPECT_TRUE(wentOn.store.error.Contains("given up")) << wentOn.store.error;
        }

        TWaitingStoreReport after = StoreAll(db);
        EXPECT_EQ(released.stored + after.stored, c.commits ? 0 : 1);
        EXPECT_EQ(after.alreadyStored, c.commits ? 1 : 0);
        EXPECT_TRUE(ListPendingFiles().empty());
        EXPECT_EQ(Count("DB_SAMPLES WHERE SAMPLE='" + std::string(c.name) + "'"), 1) << "stored exactly once";
    }
    other->Disconnect();
}

// An earlier attempt whose rows under the sample's keys are not committed
// (its commit on its way, as when the window gave the wait up): a store
// meanwhile keeps the sample waiting, never stores a copy under other keys;
// once that attempt commits the sample is found stored before, once it rolls
// back it is stored under its keys.
TEST_F(WaitingTest, AnEarlierAttemptHoldingTheKeysIsWaitedForNeverCopied)
{
    for (bool commits : {true, false}) {
        SCOPED_TRACE(commits ? "the earlier attempt commits" : "the earlier attempt rolls back");
        const int samples = Count("DB_SAMPLES");
        IBPP::Database other = db_.connect();
        TStoreInput in = Input();
        const std::string name = commits ? "E-1" : "E-2";
        in.records[0].text = name;
        testkit::Gate atCommit, release;
        in.beforeStatement = [&](const char *table) {
            if (std::string(table) != "COMMIT")
                return;
            atCommit.Open();
            release.Wait();
            if (!commits)
                throw std::runtime_error("the connection broke");
        };
        testkit::GatedThread job([&] { release.Open(); });
        TFinishedStore fin = StoreFinishedSample(Waiting(in), in, [&](const TStoreInput &i) {
            job.Start([i, other] { StoreAndExport(other, i, ""); });
            atCommit.Wait();
            TStoreReport given;
            given.store.failure = TStoreFailure::Moment;
            given.store.error = "The database server did not answer.";
            return given;
        });
        ASSERT_TRUE(fin.waiting);
        TPendingSample file;
        wxString error;
        ASSERT_TRUE(ReadPendingFile(fin.path, &file, &error)) << error;
        ASSERT_TRUE(file.ids.HasIds()) << "its keys were kept before the rows were written";

        TWaitingStoreReport meanwhile = StoreAll(db);
        EXPECT_EQ(meanwhile.stored + meanwhile.alreadyStored, 0);
        EXPECT_EQ(meanwhile.failed, 1);
        EXPECT_TRUE(meanwhile.refused.empty()) << "never refused for this";
        EXPECT_EQ(ListPendingFiles(), std::vector<std::string>{fin.path}) << "kept";
        EXPECT_EQ(Count("DB_SAMPLES"), samples);
        EXPECT_TRUE(Contains(Events(), "hold its number " + std::to_string(file.ids.sampleId))) << Events();

        job.Join();
        TWaitingStoreReport after = StoreAll(db);
        EXPECT_EQ(after.alreadyStored, commits ? 1 : 0);
        EXPECT_EQ(after.stored, commits ? 0 : 1);
        EXPECT_TRUE(ListPendingFiles().empty());
        EXPECT_EQ(Ints("SELECT ID FROM DB_SAMPLES WHERE SAMPLE='" + name + "'"), std::vector<int>{file.ids.sampleId})
            << "stored once, under its keys";
        other->Disconnect();
    }
}

// Keys a sample's file names that are not its own: another sample's row
// under its number (uncommitted, then committed), a calibration spectrum
// under its spectrum's or its background's number, its own spectrum with its
// sample row deleted since, its own sample row without its spectrum row. None
// holds it up once decided: it is stored under new keys, or not again, and
// the events log says so.
TEST_F(WaitingTest, KeysHeldByOtherRowsNeverHoldTheSampleUpForEver)
{
    Seeder seed(db);
    // Numbers the generators have not reached yet.
    int next = Ints("SELECT GEN_ID(SAMPLE_ID,0)+GEN_ID(SPECT_ID,0)+1000 FROM RDB$DATABASE").at(0);
    auto keys = [&] {
        TStoreIds k;
        k.sampleId = next++;
        k.spectId = next++;
        k.backgroundId = next++;
        return k;
    };
    // The sample of `in` with the keys `k`, as its file has it.
    auto withKeys = [&](const TStoreInput &in, const TStoreIds &k) {
        TPendingSample s = Waiting(in);
        s.ids.sampleId = k.sampleId;
        s.ids.spectId = k.spectId;
        s.ids.backgroundId = k.backgroundId;
        return s;
    };
    auto put = [&](const TPendingSample &s) { return KeepWaitingSample(s, "the database did not answer"); };
    auto idsOf = [&](const std::string &name) {
        return Ints("SELECT ID FROM DB_SAMPLES WHERE SAMPLE='" + name + "' ORDER BY ID");
    };
    exportPath.clear();

    // Another sample's row under its number, not committed yet.
    {
        TStoreInput in = Input();
        in.records[0].text = "K-1";
        const TStoreIds k = keys();
        ASSERT_FALSE(put(withKeys(in, k)).empty());
        IBPP::Database other = db_.connect();
        IBPP::Transaction tr = IBPP::TransactionFactory(other);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(other, tr);
        st->Execute("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,USERNAME,SAMPLE) VALUES (" +
                    std::to_string(k.sampleId) + "," + std::to_string(dust) + ",1,1,'other','another')");
        TWaitingStoreReport held = StoreAll(db);
        EXPECT_EQ(held.failed, 1) << "waits while that row is undecided";
        EXPECT_EQ(ListPendingFiles().size(), 1u);
        tr->Commit();
        TWaitingStoreReport stored = StoreAll(db);
        EXPECT_EQ(stored.stored, 1);
        EXPECT_TRUE(ListPendingFiles().empty());
        const std::vector<int> ids = idsOf("K-1");
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_NE(ids[0], k.sampleId) << "new keys";
        EXPECT_EQ(idsOf("another"), std::vector<int>{k.sampleId}) << "the other row untouched";
        EXPECT_TRUE(Contains(Events(), "found another sample under its number " + std::to_string(k.sampleId)))
            << Events();
        other->Disconnect();
    }
    // A calibration spectrum under the number of its sample spectrum, or of
    // its background.
    const int calibration = Ints("SELECT MIN(SPECT_ID) FROM DB_CALIBRATIONS").at(0);
    const std::string calibrationRow = Dump("DB_SPECT", "ID=" + std::to_string(calibration), {});
    for (bool background : {false, true}) {
        SCOPED_TRACE(background ? "the background's number" : "the sample spectrum's number");
        TStoreInput in = Input();
        const std::string name = background ? "K-2B" : "K-2S";
        in.records[0].text = name;
        TStoreIds k = keys();
        (background ? k.backgroundId : k.spectId) = calibration;
        const int before = Count("DB_SPECT");
        ASSERT_FALSE(put(withKeys(in, k)).empty());
        TWaitingStoreReport rep = StoreAll(db);
        EXPECT_EQ(rep.stored, 1);
        EXPECT_EQ(rep.failed, 0);
        const std::vector<int> ids = idsOf(name);
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_NE(ids[0], k.sampleId) << "new keys";
        const std::string id = std::to_string(ids[0]);
        EXPECT_NE(Ints("SELECT SPECT_ID FROM DB_SAMPLES WHERE ID=" + id).at(0), calibration);
        EXPECT_NE(Ints("SELECT SPECT_BG_ID FROM DB_SAMPLES WHERE ID=" + id).at(0), calibration);
        EXPECT_EQ(Count("DB_SPECT"), before + 2);
        EXPECT_EQ(Count("DB_CALIBRATIONS WHERE SPECT_ID=" + std::to_string(calibration)), 1);
        EXPECT_EQ(Dump("DB_SPECT", "ID=" + std::to_string(calibration), {}), calibrationRow) << "untouched";
        EXPECT_TRUE(Contains(Events(), "found another sample under its number " + std::to_string(k.sampleId)))
            << Events();
    }
    // Stored, then its sample row deleted (the delete keeps the spectra), and
    // its file put back from a backup.
    {
        TStoreInput in = Input();
        in.records[0].text = "K-3";
        const TStoreIds k = keys();
        const TPendingSample backup = withKeys(in, k);
        ASSERT_FALSE(put(backup).empty());
        ASSERT_EQ(StoreAll(db).stored, 1);
        ASSERT_EQ(idsOf("K-3"), std::vector<int>{k.sampleId});
        seed.exec("DELETE FROM DB_SAMPLES WHERE ID=" + std::to_string(k.sampleId));
        ASSERT_FALSE(put(backup).empty());
        TWaitingStoreReport rep = StoreAll(db);
        EXPECT_EQ(rep.alreadyStored, 1);
        EXPECT_EQ(rep.stored + rep.failed, 0);
        EXPECT_TRUE(ListPendingFiles().empty());
        EXPECT_TRUE(idsOf("K-3").empty()) << "not stored again";
        EXPECT_TRUE(Contains(Events(), "was stored before and has been deleted since")) << Events();
    }
    // Its sample row is there, its spectrum row is not (a database restored
    // from an older backup): another sample as far as it can tell.
    {
        TStoreInput in = Input();
        in.records[0].text = "K-4";
        const TStoreIds k = keys();
        const TPendingSample backup = withKeys(in, k);
        ASSERT_FALSE(put(backup).empty());
        ASSERT_EQ(StoreAll(db).stored, 1);
        seed.exec("DELETE FROM DB_SPECT WHERE ID=" + std::to_string(k.spectId));
        ASSERT_FALSE(put(backup).empty());
        TWaitingStoreReport rep = StoreAll(db);
        EXPECT_EQ(rep.stored, 1);
        EXPECT_EQ(rep.failed, 0);
        const std::vector<int> ids = idsOf("K-4");
        ASSERT_EQ(ids.size(), 2u) << "the row without its spectrum stays";
        EXPECT_EQ(ids.back(), k.sampleId) << "the generators have not reached it";
        EXPECT_TRUE(Contains(Events(), "found another sample under its number " + std::to_string(k.sampleId)))
            << Events();
    }
}

// A sample's keys are in its file before anything is inserted under them:
// a finished sample's at the end of its run, and an old-layout file's, which
// is written back in the new layout. An old-layout file of a sample stored
// before by an earlier version is found by its content.
TEST_F(WaitingTest, TheKeysAreInTheFileBeforeTheFirstInsert)
{
    std::vector<TStoreIds> seen;
    auto look = [&seen](const char *table) {
        if (std::string(table) != "DB_SAMPLES")
            return;
        const std::vector<std::string> files = ListPendingFiles();
        ASSERT_EQ(files.size(), 1u);
        TPendingSample s;
        wxString error;
        ASSERT_TRUE(ReadPendingFile(files[0], &s, &error)) << error;
        EXPECT_EQ(s.formatVersion, PENDING_FORMAT_VERSION);
        seen.push_back(s.ids);
    };
    TStoreInput in = Input();
    in.beforeStatement = look;
    TFinishedStore fin =
        StoreFinishedSample(Waiting(in), in, [this](const TStoreInput &i) { return StoreAndExport(db, i, ""); });
    ASSERT_TRUE(fin.report.store.ok) << fin.report.store.error;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sampleId, fin.report.store.sampleId);
    EXPECT_EQ(seen[0].spectId, fin.report.store.spectId);
    EXPECT_EQ(seen[0].backgroundId, fin.report.store.backgroundId);

    auto oldLayout = [this](TStoreInput input) {
        TPendingSample s = Waiting(input);
        s.formatVersion = 3;
        const std::string path = PendingDir() + "/sample-1-old.zpend";
        std::ofstream(path, std::ios::binary) << EncodePendingSample(s);
        chmod(path.c_str(), 0600);
        return path;
    };
    in = Input();
    in.records[0].text = "O-1";
    oldLayout(in);
    seen.clear();
    TWaitingStoreHooks hooks;
    hooks.beforeStatement = look;
    TWaitingStoreReport rep = StoreAll(db, &hooks);
    EXPECT_EQ(rep.stored, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Ints("SELECT ID FROM DB_SAMPLES WHERE SAMPLE='O-1'"), std::vector<int>{seen[0].sampleId});

    // Stored by an earlier version (under keys its file never had).
    in.records[0].text = "O-2";
    TStoreInput direct = in;
    direct.beforeStatement = nullptr;
    TStoreOutcome earlier = StoreMeasurement(db, direct);
    ASSERT_TRUE(earlier.ok) << earlier.error;
    TStoreInput again = in;
    again.ids.when = earlier.taken.when;
    oldLayout(again);
    seen.clear();
    rep = StoreAll(db, &hooks);
    EXPECT_EQ(rep.alreadyStored, 1);
    EXPECT_TRUE(seen.empty()) << "nothing inserted";
    EXPECT_EQ(Count("DB_SAMPLES WHERE SAMPLE='O-2'"), 1);
    EXPECT_TRUE(ListPendingFiles().empty());
}

// The window's database object through a relay that holds the commit of a
// store in the network: the window gives the attachment up, logs out, and
// another ordinary account logs in. That account cannot end the first one's
// attachment, so the sample waits while the held transaction holds its keys;
// then the commit is delivered (found stored before), or the held connection
// is cut (the server rolls back: stored under its keys), or the
// administrator ends the attachment. One row every time.
TEST_F(WaitingTest, ACommitHeldAcrossALogoutAndAnotherAccountStoresOnce)
{
    const scratch::ServerEnv env = db_.env();
    TZolDatabase admin;
    admin.ServerName = wxString::FromUTF8(env.host);
    admin.DatabaseName = wxString::FromUTF8(db_.path());
    admin.UserName = wxString::FromUTF8(env.user);
    admin.Password = wxString::FromUTF8(env.password);
    ASSERT_EQ(admin.ConnectDatabase(), DB_OK);
    const wxString first = wxString::Format("ZOLK_%d_A", int(getpid())),
                   second = wxString::Format("ZOLK_%d_B", int(getpid()));
    // The accounts go at the end, also after a failure.
    struct Accounts {
        TZolDatabase &admin;
        std::vector<wxString> names;
        ~Accounts()
        {
            for (const wxString &n : names)
                admin.DeleteUser(n);
            admin.DisconnectDatabase();
        }
    } accounts{admin, {}};
    ASSERT_TRUE(admin.AddUser(first, "First", "Operator", "Held1x", 2));
    accounts.names.push_back(first);
    ASSERT_TRUE(admin.AddUser(second, "Second", "Operator", "Held2x", 2));
    accounts.names.push_back(second);
    struct Case {
        const char *what;
        std::function<void(testkit::TcpRelay &, TZolDatabase &)> decide;
    } cases[] = {
        {"the commit is delivered", [](testkit::TcpRelay &relay, TZolDatabase &) { relay.ReleaseHeld(); }},
        {"the held connection is cut", [](testkit::TcpRelay &relay, TZolDatabase &) { relay.CutHeld(); }},
        {"the administrator ends it",
         [&](testkit::TcpRelay &, TZolDatabase &window) {
             window.UserName = admin.UserName;
             window.Password = admin.Password;
             ASSERT_EQ(window.ConnectDatabase(), DB_OK);
             window.EndStaleAttachments();
         }},
    };
    int samples = Count("DB_SAMPLES");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testkit::TcpRelay relay(testkit::FirebirdPort(env.host));
        ASSERT_GT(relay.Start(), 0);
        TZolDatabase window;
        window.ServerName = wxString::Format("127.0.0.1/%d", relay.Port());
        window.DatabaseName = admin.DatabaseName;
        window.UserName = first;
        window.Password = "Held1x";
        ASSERT_EQ(window.ConnectDatabase(), DB_OK);

        TStoreInput in = Input();
        in.records[0].text = c.what;
        in.beforeStatement = [&relay](const char *table) {
            if (std::string(table) == "COMMIT")
                relay.HoldAtNextRequest();
        };
        IBPP::Database attachment = window.Connection;
        // The window gives its attachment up: the held store ends with it.
        testkit::GatedThread job([&] { window.AbortDatabase(); });
        TFinishedStore fin = StoreFinishedSample(Waiting(in), in, [&](const TStoreInput &i) {
            job.Start([i, attachment] { StoreAndExport(attachment, i, ""); });
            EXPECT_TRUE(testkit::PollUntil([&] { return relay.Holding(); }, std::chrono::seconds(30)));
            TStoreReport given;
            given.store.failure = TStoreFailure::Moment;
            given.store.error = "The database server did not answer.";
            return given;
        });
        ASSERT_TRUE(fin.waiting);
        // The window gives its attachment up, then the logout and the other
        // account's login.
        job.Join();
        attachment.clear();
        window.UserName = second;
        window.Password = "Held2x";
        ASSERT_EQ(window.ConnectDatabase(), DB_OK);
        ASSERT_EQ(window.StaleAttachments().size(), 1u);
        window.EndStaleAttachments();
        EXPECT_EQ(window.StaleAttachments().size(), 1u) << "not this account's to end, nor gone";
        TWaitingStoreReport waits = StoreAll(window.Connection);
        EXPECT_EQ(waits.failed, 1) << "the held transaction holds its keys";
        EXPECT_EQ(Count("DB_SAMPLES"), samples);

        c.decide(relay, window);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(testkit::PollUntil(
            [&] {
                StoreAll(window.Connection);
                return ListPendingFiles().empty();
            },
            std::chrono::seconds(30)))
            << Events();
        // Whatever the held request could still do is done.
        relay.ReleaseHeld();
        ASSERT_TRUE(testkit::PollUntil([&] { return relay.Open() <= 1; }, std::chrono::seconds(30)));
        EXPECT_EQ(Count("DB_SAMPLES"), ++samples) << "stored exactly once";
        EXPECT_EQ(Count("DB_SAMPLES WHERE SAMPLE='" + std::string(c.what) + "'"), 1);
        window.DisconnectDatabase();
    }
}

// Without a folder for the file the store still runs; a sample whose store
// fails for the moment then waits in memory.
TEST_F(WaitingTest, AFinishedSampleWithoutItsFileIsStoredOrWaitsInMemory)
{
    std::ofstream(db_.dir() + "/blocked") << "x";
    setenv("XDG_DATA_HOME", (db_.dir() + "/blocked").c_str(), 1); // the data folder is a file
    const int samples = Count("DB_SAMPLES");
    TStoreInput in = Input();
    TFinishedStore stored =
        StoreFinishedSample(Waiting(in), in, [this](const TStoreInput &i) { return StoreAndExport(db, i, ""); });
    EXPECT_TRUE(stored.report.store.ok) << stored.report.store.error;
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 1);

    in.records[0].text = "M-2";
    TFinishedStore waiting = StoreFinishedSample(Waiting(in), in, [](const TStoreInput &) {
        TStoreReport lost;
        lost.store.failure = TStoreFailure::Moment;
        lost.store.error = "The database server did not answer.";
        return lost;
    });
    EXPECT_TRUE(waiting.waiting);
    EXPECT_EQ(waiting.path, "");
    EXPECT_EQ(WaitingSampleCount(), 1u);
    EXPECT_TRUE(Contains(Events(), "waits to be stored, in memory only")) << Events();
    EXPECT_EQ(StoreAll(db).stored, 1);
    EXPECT_EQ(WaitingSampleCount(), 0u);
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 2);
}

// A sample held in memory stays in the list while a store takes it: a quit
// that gives that store up still saves it, with the keys that store writes,
// and should the store commit after all, the saved copy is found stored
// instead of being stored again. A held
// sample refused for its values is told as such, by what it was.
TEST_F(WaitingTest, AHeldSampleIsSavedAtTheExitWhileItsStoreRuns)
{
    const std::string good = db_.dir() + "/data";
    std::ofstream(db_.dir() + "/blocked") << "x";
    for (bool commits : {true, false}) {
        SCOPED_TRACE(commits ? "the given-up store commits" : "the given-up store fails");
        setenv("XDG_DATA_HOME", (db_.dir() + "/blocked").c_str(), 1); // no folder for files
        const int samples = Count("DB_SAMPLES");
        TStoreInput in = Input();
        in.records[0].text = commits ? "H-1" : "H-2";
        ASSERT_EQ(KeepWaitingSample(Waiting(in), "the database did not answer"), "");
        testkit::Gate atCommit, release;
        bool inside = false; // the store's thread only: its first commit is held
        TWaitingStoreHooks hooks;
        hooks.beforeStatement = [&](const char *table) {
            if (std::string(table) != "COMMIT" || inside)
                return;
            inside = true;
            atCommit.Open();
            release.Wait();
            if (!commits)
                throw std::runtime_error("the connection broke");
        };
        TWaitingStoreReport during;
        testkit::GatedThread store([&] { release.Open(); });
        store.Start([&] { during = StoreAll(db, &hooks); });
        atCommit.Wait();
        // The exit, with a folder for files again.
        setenv("XDG_DATA_HOME", good.c_str(), 1);
        EXPECT_EQ(WaitingSampleCount(), 1u) << "still listed while its store runs";
        EXPECT_EQ(SaveWaitingSamples(), 0);
        ASSERT_EQ(ListPendingFiles().size(), 1u) << "saved at the exit";
        TPendingSample saved;
        wxString error;
        ASSERT_TRUE(ReadPendingFile(ListPendingFiles()[0], &saved, &error)) << error;
        EXPECT_TRUE(saved.ids.HasIds()) << "with the keys its store is writing";
        store.Join();
        // The same round then took the saved file: found stored, or stored.
        EXPECT_EQ(during.stored, 1);
        EXPECT_EQ(during.alreadyStored, commits ? 1 : 0);
        EXPECT_EQ(during.failed, commits ? 0 : 1);
        EXPECT_EQ(WaitingSampleCount(), 0u) << "no second copy in memory";
        EXPECT_TRUE(ListPendingFiles().empty());
        EXPECT_EQ(StoreAll(db).stored, 0);
        EXPECT_EQ(Count("DB_SAMPLES"), samples + 1) << "stored exactly once";
        EXPECT_EQ(LastSample(), saved.ids.sampleId);
    }

    setenv("XDG_DATA_HOME", (db_.dir() + "/blocked").c_str(), 1);
    TStoreInput nobody = Input();
    nobody.userName.clear();
    ASSERT_EQ(KeepWaitingSample(Waiting(nobody), "the database did not answer"), "");
    TWaitingStoreReport rep = StoreAll(db);
    ASSERT_EQ(rep.refused.size(), 1u);
    const wxString notice = RefusedFilesNotice(rep);
    EXPECT_TRUE(notice.Contains("held in memory")) << notice;
    EXPECT_TRUE(notice.Contains("(method ")) << "names the sample: " << notice;
    EXPECT_TRUE(notice.Contains("refused for its values: The field USERNAME is empty.")) << notice;
    EXPECT_FALSE(notice.Contains("cannot be read")) << notice;
    EXPECT_EQ(WaitingSampleCount(), 0u);
}

// One memory entry of the instrument imported twice during an outage: with
// another description it is another sample, the same import again is not.
TEST_F(WaitingTest, TwoImportsOfOneEntryAreTwoSamplesOnlyWhenTheirDescriptionsDiffer)
{
    const int samples = Count("DB_SAMPLES");
    TStoreInput first = Input();
    first.measuredAt = IBPP::Timestamp(2024, 3, 10, 9, 15, 30);
    TStoreInput corrected = first;
    corrected.records[1].realValue = 12.75f; // the weight corrected
    ASSERT_FALSE(KeepWaitingSample(Waiting(first), "the database did not answer").empty());
    ASSERT_FALSE(KeepWaitingSample(Waiting(corrected), "the database did not answer").empty());
    TWaitingStoreReport rep = StoreAll(db);
    EXPECT_EQ(rep.stored, 2);
    EXPECT_EQ(rep.alreadyStored, 0);
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 2);

    TStoreInput renamed = first;
    renamed.records[0].text = "A-18";
    ASSERT_FALSE(KeepWaitingSample(Waiting(renamed), "the database did not answer").empty());
    ASSERT_FALSE(KeepWaitingSample(Waiting(renamed), "the database did not answer").empty());
    rep = StoreAll(db);
    EXPECT_EQ(rep.stored, 1);
    EXPECT_EQ(rep.alreadyStored, 1) << "the same import twice is one sample";
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 3);
}

// Files whose checksum is right but whose values no measurement has: each
// is refused, named with the field, and a good one beside them is stored.
// The same checks hold for a sample stored at once.
TEST_F(WaitingTest, WellSignedAbsurdFilesAreRefusedWithTheirField)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *what;
        std::function<void(TPendingSample &)> spoil;
        const char *reason;
    } cases[] = {
        {"negative live time", [](TPendingSample &s) { s.spectrum.live_time = -5000000000LL; },
         "LIVE_TIME is negative"},
        {"negative clock time", [](TPendingSample &s) { s.spectrum.real_time = -1; }, "CLOCK_TIME is negative"},
        {"negative counts", [](TPendingSample &s) { s.totalCounts = -7; }, "TOTAL_COUNTS is negative"},
        {"10^9 channels", [](TPendingSample &s) { s.setup->numChannels = 1000000000; }, "NUM_CHANNELS"},
        {"no channels", [](TPendingSample &s) { s.setup->numChannels = 0; }, "NUM_CHANNELS"},
        {"NaN fit quality", [nan](TPendingSample &s) { s.eval->qualityOfFit = nan; }, "Q_OF_FIT is not a finite"},
        {"infinite dead time", [inf](TPendingSample &s) { s.deadTime = inf; }, "DEAD_TIME is not a finite"},
        {"NaN gain", [nan](TPendingSample &s) { s.eval->gainCorr = nan; }, "GAIN_CORR is not a finite"},
        {"no such method", [](TPendingSample &s) { s.methodId = 99999; }, "method 99999 does not exist"},
        {"method 0", [](TPendingSample &s) { s.methodId = 0; }, "method 0 does not exist"},
        {"no user", [](TPendingSample &s) { s.userName.clear(); }, "USERNAME is empty"},
        {"too long a text", [](TPendingSample &s) { s.records[0].text = wxString('x', 5000); },
         "SAMPLE is longer than its column"},
        {"too long a text under a lower-case name",
         [](TPendingSample &s) {
             s.records[0].hint = "sample";
             s.records[0].text = wxString('x', 5000);
         },
         "sample is longer than its column"},
        {"negative weight", [](TPendingSample &s) { s.records[1].realValue = -1.5f; },
         "weight is -1.5, not a weight above 0"},
        {"zero weight", [](TPendingSample &s) { s.records[1].realValue = 0.0f; }, "weight is 0, not a weight above 0"},
        {"zero weight for mass activity",
         [](TPendingSample &s) {
             s.setup->lsqMode = 0;
             s.setup->identMode = 1;
             s.setup->massActivity = true;
             s.records[1].realValue = 0.0f;
         },
         "not a weight above 0"},
        {"negative count rate", [](TPendingSample &s) { s.countRate = -250.0f; }, "AVG_COUNTS is negative"},
        {"unknown instrument", [](TPendingSample &s) { s.deviceType = -7; }, "DEVICE is -7"},
        {"channel beyond 32 bits signed", [](TPendingSample &s) { s.spectrum.counts[100] = 0xFFFFFFFFu; },
         "channel count 4294967295"},
    };
    const int samples = Count("DB_SAMPLES");
    std::map<std::string, std::string> reasons;
    for (const Case &c : cases) {
        TPendingSample s = Waiting(Input());
        c.spoil(s);
        const std::string path = KeepWaitingSample(s, "the database did not answer");
        ASSERT_FALSE(path.empty()) << c.what;
        reasons[path] = c.reason;

        // Stored at once, the same sample is refused alike.
        TStoreInput direct = s.Input();
        direct.skipIfStored = false;
        TStoreOutcome out = StoreMeasurement(db, direct);
        EXPECT_FALSE(out.ok) << c.what;
        EXPECT_EQ(out.failure, TStoreFailure::Values) << c.what;
        EXPECT_TRUE(Contains(std::string(out.error.utf8_str()), c.reason)) << c.what << ": " << out.error;
    }
    ASSERT_FALSE(KeepWaitingSample(Waiting(Input()), "the database did not answer").empty());
    // A weight of 0 where nothing divides by it, and "no instrument": both
    // paths take them.
    TPendingSample plain = Waiting(Input());
    plain.setup->lsqMode = 0;
    plain.setup->identMode = 0;
    plain.records[1].realValue = 0.0f;
    plain.deviceType = 0;
    TStoreInput plainDirect = plain.Input();
    plainDirect.skipIfStored = false;
    EXPECT_EQ(CheckStoreValues(plainDirect), "");
    ASSERT_FALSE(KeepWaitingSample(plain, "the database did not answer").empty());
    TWaitingStoreReport rep = StoreAll(db);
    EXPECT_EQ(rep.stored, 2);
    EXPECT_EQ(rep.failed, 0);
    ASSERT_EQ(rep.refused.size(), reasons.size());
    for (const TRefusedFile &r : rep.refused) {
        SCOPED_TRACE(r.path);
        EXPECT_TRUE(Contains(std::string(r.reason.utf8_str()), reasons[r.path])) << r.reason;
        EXPECT_TRUE(fs::exists(r.movedTo));
        EXPECT_TRUE(Contains(Events(), r.path + " cannot be stored and was moved to " + r.movedTo)) << Events();
    }
    TWaitingStoreReport first;
    first.refused = {rep.refused.front()};
    const wxString notice = RefusedFilesNotice(first);
    EXPECT_TRUE(notice.Contains(wxString::FromUTF8(first.refused[0].movedTo))) << notice;
    EXPECT_TRUE(notice.Contains(": refused for its values: " + first.refused[0].reason)) << notice;
    EXPECT_TRUE(ListPendingFiles().empty());
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 2);
    EXPECT_TRUE(StoreAll(db).refused.empty()) << "refused once, not at every login";
}

// A lock held by another transaction is an error of the moment: the file
// stays, with an events-log line, and is stored once after the lock goes.
TEST_F(WaitingTest, ALockConflictKeepsTheFileUntilTheLockGoes)
{
    const int samples = Count("DB_SAMPLES");
    const int next = Ints("SELECT GEN_ID(SAMPLE_ID,0) FROM RDB$DATABASE").at(0) + 1;
    IBPP::Database other = db_.connect();
    IBPP::Transaction holder = IBPP::TransactionFactory(other);
    holder->Start();
    IBPP::Statement st = IBPP::StatementFactory(other, holder);
    // The next sample id, its row not committed: the store's insert waits on it.
    const int spect = Ints("SELECT MIN(ID) FROM DB_SPECT").at(0);
    st->Execute("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,USERNAME) VALUES (" + std::to_string(next) +
                "," + std::to_string(dust) + "," + std::to_string(spect) + "," + std::to_string(spect) + ",'holder')");
    const std::string path = KeepWaitingSample(Waiting(Input()), "the database did not answer");
    ASSERT_FALSE(path.empty());
    IBPP::SetDefaultLockTimeout(1);
    TWaitingStoreReport held = StoreAll(db);
    IBPP::SetDefaultLockTimeout(0);
    EXPECT_EQ(held.stored, 0);
    EXPECT_EQ(held.failed, 1);
    EXPECT_TRUE(held.refused.empty());
    EXPECT_EQ(ListPendingFiles(), std::vector<std::string>{path});
    EXPECT_TRUE(Contains(Events(), "stays waiting, to be stored later")) << Events();
    holder->Rollback();

    TWaitingStoreReport after = StoreAll(db);
    EXPECT_EQ(after.stored, 1);
    EXPECT_TRUE(ListPendingFiles().empty());
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 1);
    other->Disconnect();
}

// Files that cannot be read go to the refused folder, each with an
// events-log line that names it, and the caller learns of them.
TEST_F(WaitingTest, UnreadableFilesAreMovedAsideAndReported)
{
    const std::string good = KeepWaitingSample(Waiting(Input()), "the database did not answer");
    ASSERT_FALSE(good.empty());
    const std::string open = PendingDir() + "/sample-open.zpend";
    fs::copy_file(good, open);
    chmod(open.c_str(), 0666);
    const std::string fifo = PendingDir() + "/sample-fifo.zpend";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    TWaitingStoreReport rep = StoreAll(db);
    EXPECT_EQ(rep.stored, 1);
    ASSERT_EQ(rep.refused.size(), 2u);
    for (const TRefusedFile &r : rep.refused) {
        SCOPED_TRACE(r.path);
        EXPECT_FALSE(fs::exists(fs::symlink_status(r.path)));
        EXPECT_EQ(r.movedTo, RefusedDir() + "/" + fs::path(r.path).filename().string());
        EXPECT_TRUE(fs::exists(fs::symlink_status(r.movedTo)));
        EXPECT_TRUE(Contains(Events(), r.path + " cannot be read and was moved to " + r.movedTo)) << Events();
    }
    EXPECT_TRUE(ListPendingFiles().empty());
    EXPECT_EQ(fs::status(RefusedDir()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(RefusedFilesNotice(rep).Contains("2 ")) << RefusedFilesNotice(rep);
    EXPECT_TRUE(RefusedFilesNotice(rep).Contains(": cannot be read: ")) << RefusedFilesNotice(rep);
    EXPECT_EQ(RefusedFilesNotice(TWaitingStoreReport()), "");
}

// Files left under their temporary name by a writer that died before the
// rename: a complete one is stored once, a damaged one put aside; one whose
// writer may still live (its lock held, or younger than the writer's grace)
// is left alone, and taken once it is free and old. A store's rewrite with
// keys left beside its file goes at the next claim of that file.
TEST_F(WaitingTest, AFileLeftUnderItsTemporaryNameIsStoredOnce)
{
    fs::create_directories(PendingDir());
    fs::permissions(PendingDir(), fs::perms::owner_all);
    struct Case {
        const char *name;
        bool complete, old, locked;
        const char *after; // "stored", "refused", "kept"
    } cases[] = {
        {"complete", true, true, false, "stored"},
        {"damaged", false, true, false, "refused"},
        {"locked", true, true, true, "kept"},
        {"young", true, false, false, "kept"},
    };
    const int samples = Count("DB_SAMPLES");
    std::vector<int> locks;
    std::map<std::string, std::string> paths;
    for (const Case &c : cases) {
        TStoreInput in = Input();
        in.records[0].text = c.name;
        std::string bytes = EncodePendingSample(Waiting(in));
        if (!c.complete)
            bytes.resize(bytes.size() / 2);
        const std::string path = PendingDir() + "/sample-1-" + c.name + ".zpend.tmp";
        paths[c.name] = path;
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        if (c.locked) {
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        } else {
            close(fd);
        }
        if (c.old) {
            const timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
    }
    TWaitingStoreReport rep = StoreAll(db);
    EXPECT_EQ(rep.stored, 1);
    ASSERT_EQ(rep.refused.size(), 1u);
    EXPECT_EQ(rep.refused[0].path, paths["damaged"]);
    EXPECT_TRUE(Contains(Events(), paths["damaged"] + " cannot be read and was moved to")) << Events();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fs::exists(paths[c.name]), std::string(c.after) == "kept");
    }
    EXPECT_EQ(Ints("SELECT COUNT(*) FROM DB_SAMPLES WHERE SAMPLE='complete'").at(0), 1);

    for (int fd : locks)
        close(fd);
    const timespec old[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, paths["young"].c_str(), old, 0), 0);
    rep = StoreAll(db);
    EXPECT_EQ(rep.stored, 2);
    EXPECT_TRUE(rep.refused.empty());
    EXPECT_TRUE(ListPendingFiles().empty());
    EXPECT_EQ(Count("DB_SAMPLES"), samples + 3) << "each stored once";

    // A file that has its keys, beside it the rewrite of a store that died
    // before its rename (new keys, as when another sample held the old ones).
    // Stored under its keys, so nothing rewrites it: the claim removes the
    // leftover, which is never stored itself.
    const int next = Ints("SELECT GEN_ID(SAMPLE_ID,0)+GEN_ID(SPECT_ID,0)+1000 FROM RDB$DATABASE").at(0);
    TStoreInput in = Input();
    in.records[0].text = "keyed";
    TPendingSample keyed = Waiting(in);
    keyed.ids.sampleId = next;
    keyed.ids.spectId = next + 1;
    keyed.ids.backgroundId = next + 2;
    const std::string path = KeepWaitingSample(keyed, "the database did not answer");
    ASSERT_FALSE(path.empty());
    TPendingSample rewritten = keyed;
    rewritten.ids.sampleId = next + 3;
    const std::string leftover = path + ".new";
    std::ofstream(leftover, std::ios::binary) << EncodePendingSample(rewritten);
    chmod(leftover.c_str(), 0600);
    rep = StoreAll(db);
    EXPECT_EQ(rep.stored, 1);
    EXPECT_EQ(Ints("SELECT ID FROM DB_SAMPLES WHERE SAMPLE='keyed'"), std::vector<int>{next});
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(ListPendingFiles().empty());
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
