// The results page's database work on a large laboratory database: 100,000
// samples over 36 months (2023-2025), 3 methods, 5 users, 3 instruments, the
// four default description fields, one results row and six nuclide rows per
// sample, sharing a pool of ten spectrum rows. The database is generated once
// on the Firebird test server (ZOL_FB_HOST, ZOL_FB_USER, ZOL_FB_PASSWORD) from
// a fixed seed and kept in /tmp/zol_bench for later runs.
//
// Goal: a filter change with the refill of the list (rows and cell texts) and
// the details of the selected sample under 300 ms, for the busiest month and
// for "Last 31 days" (taken on the day after the newest sample); the page
// activation (filters, field list, list, details) is reported too.
#include <benchmark/benchmark.h>

#include "database/db_services.h"
#include "database/default_data.h"
#include "database/zol_database.h"
#include "fbkit/ibpp.h"
#include "results/results_filter.h"
#include "results/results_format.h"
#include "results/results_repo.h"

#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

// Stored in BENCH_INFO as the last step of Generate; a database holding any other version is
// rebuilt.
constexpr int BENCH_DATA_VERSION = 1;
const char *const BENCH_DIR = "/tmp/zol_bench";
const char *const BENCH_FILE = "/tmp/zol_bench/results_filter_1.fdb";

// Firebird server address and credentials, taken from the environment.
struct Server {
    std::string host, user, password;
};

// Fails unless all three variables are set and non-empty; s stays untouched then.
bool GetServer(Server &s)
{
    const char *h = std::getenv("ZOL_FB_HOST"), *u = std::getenv("ZOL_FB_USER"), *p = std::getenv("ZOL_FB_PASSWORD");
    if (!h || !*h || !u || !*u || !p || !*p)
        return false;
    s = {h, u, p};
    return true;
}

// A handle for BENCH_FILE on the server, with the UTF8 charset. An empty create string is used for
// a plain connect; a non-empty one supplies the parameters for Create.
IBPP::Database Handle(const Server &s, const std::string &create = "")
{
    return IBPP::DatabaseFactory(s.host, BENCH_FILE, s.user, s.password, "", "UTF8", create);
}

// Any IBPP exception, such as a missing file or a missing BENCH_INFO table, counts as not current.
// Get returns true for a NULL column, so a NULL version fails the test as well.
bool IsCurrent(const Server &s)
{
    try {
        IBPP::Database db = Handle(s);
        db->Connect();
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute("SELECT VERSION FROM BENCH_INFO");
        int32_t v = 0;
        bool ok = st->Fetch() && !st->Get(1, v) && v == BENCH_DATA_VERSION;
        tr->Commit();
        return ok;
    } catch (const IBPP::Exception &) {
        return false;
    }
}

// Builds the database from scratch in this order: drop, create, schema, default fields and
// columns, methods, ten spectra, the generated samples, and BENCH_INFO last.
void Generate(const Server &s)
{
    std::fprintf(stderr, "Generating %s (once)...\n", BENCH_FILE);
    // The old database is dropped through the server. If that throws, for instance because none
    // exists, the file is removed locally with its error ignored, so a missing file is no failure.
    try {
        IBPP::Database old = Handle(s);
        old->Connect();
        old->Drop();
    } catch (const IBPP::Exception &) {
        std::error_code ec;
        std::filesystem::remove(BENCH_FILE, ec);
    }
    IBPP::Database db = Handle(s, "DEFAULT CHARACTER SET \"UTF8\"");
    db->Create(3);
    db->Connect();
    TZolDatabase schema;
    schema.CreateDBStruct(db);

    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    int id = 1;
    // One row per default description field, with ids from 1 in the order DefaultSampleFields
    // returns them. Parameters 9 to 11 get the same zeros and empty string for every field.
    st->Prepare(DEF_SQL_FIELD);
    for (const TDefSampleField &f : DefaultSampleFields()) {
        st->Set(1, int32_t(id++));
        st->Set(2, std::string(f.name));
        st->Set(3, std::string(f.description));
        st->Set(4, int32_t(f.recType));
        st->Set(5, int32_t(f.mini));
        st->Set(6, int32_t(f.maxi));
        st->Set(7, f.minf);
        st->Set(8, f.maxf);
        st->Set(9, int32_t(0));
        st->Set(10, int32_t(0));
        st->Set(11, std::string());
        st->Set(12, int32_t(f.flags));
        st->Execute();
    }
    for (const std::string &sql : DefaultSampleColumnStatements())
        st->Execute(sql);
    // CommitRetain commits the work so far and keeps the transaction and statement usable for the
    // next inserts.
    tr->CommitRetain();

    id = 1;
    st->Prepare("INSERT INTO DB_METHODS (ID,NAME,DESCRIPTION,CHECK_SUMM_ACT) VALUES (?,?,?,1)");
    for (const TDefMethod &m : DefaultMethods()) {
        st->Set(1, int32_t(id++));
        st->Set(2, std::string(m.name));
        st->Set(3, std::string(m.description));
        st->Execute();
    }
    st->Prepare("INSERT INTO DB_SPECT (ID,DEVICE,DATE_TIME,SERIAL,LIVE_TIME,CLOCK_TIME,NCHANNELS,ENERGY_SLOPE,"
                "SPECTRUM) VALUES (?,1,'2023-01-01',?,600000000,601000000,1024,3,?)");
    // Ten spectra of 1024 32-bit counts, copied in host byte order into 4096-byte blobs. Serials
    // cycle with k % 3 + 1, so k = 1 gets SN2 and k = 3 gets SN1.
    for (int k = 1; k <= 10; ++k) {
        std::string bytes(4096, '\0');
        for (int c = 0; c < 1024; ++c) {
            uint32_t v = uint32_t((c * 37 + k * 11) % 5000);
            std::memcpy(&bytes[size_t(c) * 4], &v, 4);
        }
        IBPP::Blob b = IBPP::BlobFactory(db, tr);
        b->Save(bytes);
        st->Set(1, int32_t(k));
        st->Set(2, "SN" + std::to_string(k % 3 + 1));
        st->Set(3, b);
        st->Execute();
    }
    tr->CommitRetain();

    // The rows themselves are made on the server from a fixed-seed generator.
    st->Execute(
        "EXECUTE BLOCK AS\n"
        "DECLARE i INT = 0; DECLARE k INT; DECLARE x BIGINT = 20230101; DECLARE d TIMESTAMP;\n"
        "BEGIN\n"
        "  WHILE (i < 100000) DO BEGIN\n"
        "    i = i + 1;\n"
        "    x = MOD(x * 1103515245 + 12345, 2147483648);\n"
        "    d = DATEADD(SECOND, CAST(MOD(x / 16, 94608000) AS INTEGER), TIMESTAMP '2023-01-01 00:00:00');\n"
        "    INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,DATE_TIME,USERNAME,SERIAL,SAMPLE,WEIGHT,REPEAT,"
        "THICKNESS)\n"
        "      VALUES (:i, MOD(:x / 7, 3) + 1, MOD(:x / 5, 10) + 1, 0, :d,\n"
        "        DECODE(MOD(:x / 11, 5), 0, 'SYSDBA', 1, 'anna', 2, 'bert', 3, 'O''Brien', 'dora'),\n"
        "        'SN' || (MOD(:x / 13, 3) + 1), 'S-' || :i, MOD(:x / 17, 1000) / 100.0, MOD(:x / 19, 20) + 1,\n"
        "        MOD(:x / 23, 56) + 4);\n"
        "    INSERT INTO DB_RESULTS (ID,SMP_ID,MEAS_TIME,OVER_LIMIT,Q_OF_FIT,UNKNOWN_NUCLIDE,TOTAL_COUNTS,"
        "AVG_COUNTS,GAIN_CORR,SUMM_ACT,SUMM_ACT_SD)\n"
        "      VALUES (:i, :i, 600, IIF(MOD(:x / 29, 10) = 0, 17, 0), 1.2, 0, MOD(:x, 100000), 100.0, 1.0,\n"
        "        MOD(:x / 31, 1000) / 10.0, 1.5);\n"
        "    k = 0;\n"
        "    WHILE (k < 6) DO BEGIN\n"
        "      k = k + 1;\n"
        "      INSERT INTO DB_RESULTS_NUC (ID,SMP_ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,DETECTION_LIMIT,ALARM_LIMIT,PREC,"
        "BELOW_DET,OVER_LIMIT,TYPE)\n"
        "        VALUES ((:i - 1) * 6 + :k, :i,\n"
        "          DECODE(:k, 1, 'Co-60', 2, 'Cs-137', 3, 'Ra-226', 4, 'K-40', 5, 'Th-232', 'Am-241'), 'Bq/kg',\n"
        "          MOD(:x / (:k + 37), 10000) / 100.0, 1.5, 0.5, 50, 2, IIF(MOD(:x / (:k + 41), 4) = 0, 1, 0), 0, 1);\n"
        "    END\n"
        "  END\n"
        "END");
    // The version table and its row come after the samples, so a generation that stops partway
    // leaves no version, and IsCurrent forces a rebuild on the next run. The CommitRetain commits
    // the new table before the insert into it.
    st->Execute("CREATE TABLE BENCH_INFO (VERSION INT)");
    tr->CommitRetain();
    st->Prepare("INSERT INTO BENCH_INFO (VERSION) VALUES (?)");
    st->Set(1, int32_t(BENCH_DATA_VERSION));
    st->Execute();
    tr->Commit();
    db->Disconnect();
}

// The database, connected once for all benchmarks.
struct Fixture {
    // Connected once in the constructor and shared by every benchmark for the rest of the process.
    IBPP::Database db;
    // Taken from the data: the busiest month's first and last day, and the day after the newest
    // sample, which is the reference day for the relative periods.
    IBPP::Date busiestStart, busiestEnd, dayAfterNewest;
    // Empty on success; otherwise the message each benchmark reports when it skips.
    std::string error;

    Fixture()
    {
        Server s;
        if (!GetServer(s)) {
            error = "ZOL_FB_HOST, ZOL_FB_USER and ZOL_FB_PASSWORD are not set (eval \"$(bash "
                    "scripts/firebird_test_server.sh)\")";
            return;
        }
        try {
            // chmod follows mkdir so the directory gets mode 0777 even when the umask narrowed it
            // or the directory already existed. Errors from both calls are ignored.
            mkdir(BENCH_DIR, 0777);
            chmod(BENCH_DIR, 0777);
            if (!IsCurrent(s))
                Generate(s);
            db = Handle(s);
            db->Connect();
            IBPP::Transaction tr = IBPP::TransactionFactory(db);
            tr->Start();
            IBPP::Statement st = IBPP::StatementFactory(db, tr);
            // Months are ranked by sample count, with ties going to the earlier year and month,
            // and only the first row is read.
            st->Execute("SELECT FIRST 1 EXTRACT(YEAR FROM DATE_TIME) Y, EXTRACT(MONTH FROM DATE_TIME) M FROM "
                        "DB_SAMPLES GROUP BY 1, 2 ORDER BY COUNT(*) DESC, 1, 2");
            st->Fetch();
            int16_t y = 0, m = 0;
            st->Get(1, y);
            st->Get(2, m);
            tr->Commit();
            // The last day is the day before the first of the next month. December rolls the year
            // over, so 2024-12 ends on 2024-12-31, one day before 2025-01-01.
            busiestStart = IBPP::Date(y, m, 1);
            IBPP::Date next(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1);
            busiestEnd.SetDays(next.GetDays() - 1);
            IBPP::Date oldest, newest;
            ReadSampleDateRange(db, oldest, newest);
            dayAfterNewest.SetDays(newest.GetDays() + 1);
        } catch (const IBPP::Exception &e) {
            error = e.what();
        }
    }
};

// Function-local statics, built on the first call in declaration order. The wx initializer
// therefore exists before the fixture reads the database and is destroyed after it; later calls
// reuse both.
Fixture &F()
{
    static wxInitializer wx;
    static Fixture f;
    return f;
}

// What the page does after a filter change: the rows with their texts and
// colours, then the details of the newest listed sample.
size_t RefillAndShow(IBPP::Database db, const std::vector<TSampleField> &fields, const TResultsCondition &cond)
{
    // Produces every row's cells and colour as the list would. DoNotOptimize keeps those results
    // from being discarded, and -1 requests the details when the list is empty. The returned value
    // is the row count.
    std::vector<TSampleRow> rows = ReadSampleRows(db, fields, cond);
    size_t cells = 0;
    for (const TSampleRow &r : rows) {
        cells += SampleRowCells(r, fields).size();
        benchmark::DoNotOptimize(SampleRowColour(r));
    }
    TSampleDetails d = ReadSampleDetails(db, rows.empty() ? -1 : rows.front().id);
    benchmark::DoNotOptimize(BuildNuclideLines(d));
    benchmark::DoNotOptimize(BuildDetailsValues(d));
    return rows.size();
}

// The field list and the period are set up once, outside the loop. Each iteration builds the
// condition and refills, so only the filter change is timed. rows keeps the last iteration's
// count.
void FilterChange(benchmark::State &state, bool busiestMonth)
{
    Fixture &f = F();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const std::vector<TSampleField> fields = ReadSampleFields(f.db);
    TResultsFilterChoice choice;
    choice.hasPeriod = true;
    choice.methodText = choice.userText = choice.deviceText = "*";
    if (busiestMonth) {
        choice.periodStart = f.busiestStart;
        choice.periodEnd = f.busiestEnd;
    } else {
        // Relative periods built for the reference day with no date range; entry 0 is used as the
        // period.
        std::vector<TPeriodEntry> e = BuildPeriodEntries(f.dayAfterNewest, IBPP::Date(), IBPP::Date());
        choice.periodStart = e[0].start;
        choice.periodEnd = e[0].end;
    }
    size_t rows = 0;
    for (auto _ : state)
        rows = RefillAndShow(f.db, fields, BuildFilterCondition(choice));
    state.counters["rows"] = double(rows);
}

void BM_FilterChange_BusiestMonth(benchmark::State &state)
{
    FilterChange(state, true);
}
void BM_FilterChange_Last31Days(benchmark::State &state)
{
    FilterChange(state, false);
}

// Times the whole activation. Each iteration repeats the date range, the period list, the three
// filter value lists and the field list, then the refill for the first period entry.
void BM_PageActivation(benchmark::State &state)
{
    Fixture &f = F();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    size_t rows = 0;
    for (auto _ : state) {
        IBPP::Date oldest, newest;
        ReadSampleDateRange(f.db, oldest, newest);
        std::vector<TPeriodEntry> periods = BuildPeriodEntries(f.dayAfterNewest, oldest, newest);
        benchmark::DoNotOptimize(ReadMethodFilterValues(f.db));
        benchmark::DoNotOptimize(ReadUserFilterValues(f.db));
        benchmark::DoNotOptimize(ReadSerialFilterValues(f.db));
        const std::vector<TSampleField> fields = ReadSampleFields(f.db);
        TResultsFilterChoice choice;
        choice.hasPeriod = true;
        choice.periodStart = periods[0].start;
        choice.periodEnd = periods[0].end;
        choice.methodText = choice.userText = choice.deviceText = "*";
        rows = RefillAndShow(f.db, fields, BuildFilterCondition(choice));
    }
    state.counters["rows"] = double(rows);
}

} // namespace

// Each benchmark repeats for at least 2 s, so the mean rests on many millisecond-scale iterations.
BENCHMARK(BM_FilterChange_BusiestMonth)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FilterChange_Last31Days)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PageActivation)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
