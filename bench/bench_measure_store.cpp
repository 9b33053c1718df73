// Storing one dust-and-slag measurement (two spectra, the sample with its
// two description fields, the regions, the nuclide rows and the summary
// row) in one transaction on the Firebird test server (ZOL_FB_HOST,
// ZOL_FB_USER, ZOL_FB_PASSWORD). A fresh database with the default data is
// made under /tmp/zol_bench for each run of the program.
//
// Goal: under 30 ms per store. The finished sample's store at the end of a
// run also writes, syncs and removes its file (BM_FinishedSampleStore):
// that must stay under 10 % of the store's median time.
#include <benchmark/benchmark.h>

#include "database/db_services.h"
#include "database/zol_database.h"
#include "fbkit/ibpp.h"
#include "measure/meas_eval.h"
#include "database/spect_row.h"
#include "measure/meas_store.h"
#include "measure/pending_sample.h"
#include "measure/prepare.h"

#include <wx/init.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The database files and each run's data folder go here, named with the process id.
const char *const BENCH_DIR = "/tmp/zol_bench";

// A Bench holds the connection details from the environment, the open database, the chosen method,
// the prepared setup, the one evaluation stored on every pass, and the sample. error holds why
// Setup failed.
struct Bench {
    std::string host, user, password, path;
    IBPP::Database db;
    int method = 0;
    std::unique_ptr<TMeasureSetup> setup = std::make_unique<TMeasureSetup>();
    std::unique_ptr<TEvalResult> eval = std::make_unique<TEvalResult>();
    TSpectrum spectrum{};
    std::string error;
};

// The same identity goes into the spectrum rows and the preparation request, so the stored spectra
// belong to the instrument being prepared for.
const TInstrumentIdentity kWho{"A0012345", 77, 1024, 3};

// Every statement gets its own transaction. bind sets the parameters, and may create blobs in that
// same transaction, before Execute and Commit. An exception skips the commit and propagates.
void Exec(IBPP::Database db, const std::string &sql,
          const std::function<void(IBPP::Statement &, IBPP::Transaction &)> &bind)
{
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Prepare(sql);
    bind(st, tr);
    st->Execute();
    tr->Commit();
}

// Spectra and calibrations share this counter, so every row inserted here gets a distinct id.
int NextFree = 900000;

// Counts are fill + i % 50: fill 1000 gives 1000..1049 repeating. The blob is saved in the row's
// own transaction, and parameters 1..7 follow the ? placeholders in order.
int Spectrum(IBPP::Database db, int fill)
{
    int id = NextFree++;
    std::vector<int32_t> counts(1024);
    for (int i = 0; i < 1024; i++)
        counts[size_t(i)] = fill + (i % 50);
    Exec(db,
         "INSERT INTO DB_SPECT (ID,DEVICE,DATE_TIME,TEMPERATURE,SERIAL,LUT_CHSUM,LIVE_TIME,CLOCK_TIME,NCHANNELS,FLAGS,"
         "ENERGY_OFFSET,ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC,TOTAL_CNTS,SPECTRUM) "
         "VALUES (?,1,?,20,?,?,1.8e9,1.8e9,?,?,0,3,0,0,0,?)",
         [&](IBPP::Statement &st, IBPP::Transaction &tr) {
             IBPP::Blob b = IBPP::BlobFactory(db, tr);
             b->Save(SpectrumBlobBytes(counts.data()));
             st->Set(1, int32_t(id));
             st->Set(2, IBPP::Timestamp(2020, 1, 31, 10, 0, 0));
             st->Set(3, std::string(kWho.serial.utf8_str()));
             st->Set(4, int32_t(kWho.lutChecksum));
             st->Set(5, int32_t(kWho.numChannels));
             st->Set(6, int32_t(kWho.flags));
             st->Set(7, b);
         });
    return id;
}

// Each call links a spectrum to its owner through ET_ID and marks its kind in BG_FLAG.
void Calibrate(IBPP::Database db, int spect, int owner, int kind)
{
    Exec(db, "INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG,DATE_TIME,USERNAME) VALUES (?,?,?,?,?,'B')",
         [&](IBPP::Statement &st, IBPP::Transaction &) {
             st->Set(1, int32_t(NextFree++));
             st->Set(2, int32_t(spect));
             st->Set(3, int32_t(owner));
             st->Set(4, int32_t(kind));
             st->Set(5, IBPP::Timestamp(2020, 1, 31, 12, 0, 0));
         });
}

// Returns the first column of every row as an int, in fetch order.
std::vector<int> Ints(IBPP::Database db, const std::string &sql)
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

bool Setup(Bench &b)
{
    const char *h = std::getenv("ZOL_FB_HOST"), *u = std::getenv("ZOL_FB_USER"), *p = std::getenv("ZOL_FB_PASSWORD");
    // Any unset or empty variable stops Setup before anything is created on disk.
    if (!h || !*h || !u || !*u || !p || !*p) {
        b.error = "ZOL_FB_HOST, ZOL_FB_USER and ZOL_FB_PASSWORD are not set";
        return false;
    }
    b.host = h;
    b.user = u;
    b.password = p;
    std::filesystem::create_directories(BENCH_DIR);
    chmod(BENCH_DIR, 0777);
    // The process id in the file name keeps runs started at the same time apart.
    b.path = std::string(BENCH_DIR) + "/measure_store_" + std::to_string(getpid()) + ".fdb";
    try {
        // The object is static because it stays registered through SetDBServices after Setup
        // returns, until Teardown clears it.
        static TZolDbServices services;
        services.SetResourceArchivePath(ZOL_TESTDATA_DIR "/../../data/res.dat");
        services.SetLocaleOption("en");
        SetDBServices(&services);
        IBPP::Database db =
            IBPP::DatabaseFactory(b.host, b.path, b.user, b.password, "", "UTF8", "DEFAULT CHARACTER SET \"UTF8\"");
        db->Create(3);
        db->Connect();
        TZolDatabase z;
        z.ServerName = wxString::FromUTF8(b.host);
        z.DatabaseName = wxString::FromUTF8(b.path);
        z.UserName = wxString::FromUTF8(b.user);
        z.Password = wxString::FromUTF8(b.password);
        z.CreateDBStruct(db);
        z.CreateTemplates(true, true, false);
        b.db = db;
        // at(1) picks the second method by id; with fewer than two it throws, and the catch below
        // reports that.
        b.method = Ints(db, "SELECT ID FROM DB_METHODS ORDER BY ID").at(1);
        // Each standard of the method gets a standard spectrum (fill 1000) and its background
        // (fill 5); the method then gets one background (fill 7).
        for (int et : Ints(db, "SELECT ID FROM DB_ETALONS WHERE MET_ID=" + std::to_string(b.method))) {
            Calibrate(db, Spectrum(db, 1000), et, CALIB_KIND_STANDARD);
            Calibrate(db, Spectrum(db, 5), et, CALIB_KIND_STANDARD_BG);
        }
        Calibrate(db, Spectrum(db, 7), b.method, CALIB_KIND_METHOD_BG);
        Exec(db, "UPDATE DB_METHODS SET LSQ_ANALYSIS=3 WHERE ID=" + std::to_string(b.method),
             [](IBPP::Statement &, IBPP::Transaction &) {});
        TPrepareRequest r;
        r.methodId = b.method;
        r.instrument.identity = kWho;
        r.instrument.energySlope = 3.0f;
        // Preparation reads back the rows inserted above; any code but PREP_OK ends Setup with
        // that code in error.
        int rc = PrepareMeasurement(db, r, b.setup.get());
        if (rc != PREP_OK) {
            b.error = "preparation refused: " + std::to_string(rc);
            return false;
        }
        // The counts are 500 + i % 50, so total_counts, zero from the brace initialiser, sums to
        // 512000 + 20 × 1225 + 276 = 536776.
        b.spectrum.live_time = b.spectrum.real_time = 600000000;
        b.spectrum.num_channels = 1024;
        for (int i = 0; i < 1024; i++) {
            b.spectrum.counts[i] = uint32_t(500 + (i % 50));
            b.spectrum.total_counts += int32_t(b.spectrum.counts[i]);
        }
        ResetEvalResult(b.eval.get());
        // The evaluation runs once here, and every stored iteration reuses this result.
        CalcResults(*b.setup, 120.0f, b.spectrum, TEvalOptions(), b.eval.get());
    } catch (const std::exception &e) {
        b.error = e.what();
        return false;
    }
    return true;
}

// Errors from dropping the database are swallowed, so SetDBServices(nullptr) is always reached.
void Teardown(Bench &b)
{
    try {
        if (b.db) {
            b.db->Drop();
            b.db.clear();
        }
    } catch (...) {
    }
    SetDBServices(nullptr);
}

void BM_MeasureStore(benchmark::State &state)
{
    Bench b;
    if (!Setup(b)) {
        state.SkipWithError(b.error.c_str());
        // Teardown runs even on failure, because Setup may already have created the database.
        Teardown(b);
        return;
    }
    TStoreInput in;
    in.methodId = b.method;
    in.userName = "Bench";
    in.deviceType = 1;
    in.setup = b.setup.get();
    in.eval = b.eval.get();
    in.spectrum = &b.spectrum;
    TSampleRecord sample, weight;
    sample.kind = SAMPLE_KIND_TEXT;
    sample.hint = "SAMPLE";
    sample.text = "B-1";
    weight.kind = SAMPLE_KIND_REAL;
    weight.hint = "WEIGHT";
    weight.realValue = 120.0f;
    in.records = {sample, weight};
    in.elapsed = 600;
    in.totalCounts = b.spectrum.total_counts;
    // state.range(0) picks the variant: 0 stores alone, and anything else goes through the
    // finished-sample path.
    const bool finished = state.range(0) != 0;
    // The files of the finished samples go to a folder of this run.
    std::string data = std::string(BENCH_DIR) + "/data-" + std::to_string(getpid());
    // Both variables point at this run's folder, which is removed after the loop.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_STATE_HOME", data.c_str(), 1);
    for (auto _ : state) {
        TStoreOutcome out;
        if (finished) {
            // A fresh pending sample is made on each pass. StoreFinishedSample is handed the
            // database store as a callback, and the outcome is read from its report.
            TPendingSample sample = MakePendingSample(in, "", "bench", "bench");
            out = StoreFinishedSample(sample, in, [&b](const TStoreInput &i) { return StoreAndExport(b.db, i, ""); })
                      .report.store;
        } else {
            out = StoreMeasurement(b.db, in);
        }
        // The first failed store ends the loop with its message.
        if (!out.ok) {
            state.SkipWithError(std::string(out.error.utf8_str()).c_str());
            break;
        }
    }
    std::error_code ec;
    // The error_code form does not throw if the folder was never created.
    std::filesystem::remove_all(data, ec);
    // The row counters come from the setup-time evaluation, the same one on every iteration.
    state.counters["nuclide_rows"] = double(b.eval->resultNuclides.GetCount());
    state.counters["roi_rows"] = double(b.setup->rois.count);
    Teardown(b);
}
// 0: the store alone; 1: the finished sample's store with its file.
BENCHMARK(BM_MeasureStore)->Arg(0)->Arg(1)->ArgName("with_file")->Unit(benchmark::kMillisecond)->Iterations(100)
    ->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    // wx stays initialised for the whole run, before any benchmark starts.
    wxInitializer wx;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
