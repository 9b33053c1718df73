// The report's database reads and the page made from them, on a scratch
// database with the default data (steel, dust) and seeded samples.
#include "results/report_archive.h"
#include "results/report_repo.h"

#include "app/archive_files.h"
#include "database/default_data.h"
#include "database/zol_db_fixture.h"
#include "testkit/wx_env.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Copies the UTF-8 bytes using the buffer's length, so bytes after an embedded zero are kept.
std::string Utf8(const wxString &s)
{
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

std::string ReadFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Writes each count as a little-endian 32-bit word whatever the host. A negative count keeps its
// two's-complement bits, so -7 is stored as F9 FF FF FF.
std::string CountsBlob(int channels, int32_t (*count)(int))
{
    std::string bytes;
    for (int i = 0; i < channels; ++i) {
        const uint32_t v = uint32_t(count(i));
        for (int k = 0; k < 4; ++k)
            bytes.push_back(char(v >> (8 * k) & 0xFF));
    }
    return bytes;
}

// Method ids of the default data's steel and dust methods.
constexpr int kSteel = 1, kDust = 2;

class ReportRepoTest : public dbtest::ZolDbTest {
protected:
    // If the base SetUp fails fatally, nothing below runs.
    void SetUp() override
    {
        dbtest::ZolDbTest::SetUp();
        if (HasFatalFailure())
            return;
        // Dates and numbers as the C locale writes them; a fixed zone.
        oldLocale_ = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "C");
        const char *tz = std::getenv("TZ");
        oldTz_ = tz ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        // tzset makes the C time functions read the new TZ.
        tzset();

        // The resource archive and locale must be set before CreateTemplates, whose stored
        // templates the report tests read. Any error it records stops the test.
        services.SetResourceArchivePath(wxString::FromUTF8(ZOL_APP_DIR) + "/res.dat");
        services.SetLocaleOption("en");
        db = db_.connect();
        zdb.CreateDBStruct(db);
        zdb.CreateTemplates(true, true, false);
        ASSERT_TRUE(services.errors.empty());

        std::string t = "/tmp/zol_report_XXXXXX";
        ASSERT_NE(::mkdtemp(t.data()), nullptr);
        // The trailing slash lets file names be appended directly.
        dir_ = t + "/";
    }

    // Undoes SetUp in reverse order: the temporary directory, the connection, TZ (unset again if
    // it was absent), the locale, and last the base fixture.
    void TearDown() override
    {
        zolupdate::RemoveTree(dir_);
        db.clear();
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        std::setlocale(LC_ALL, oldLocale_.c_str());
        dbtest::ZolDbTest::TearDown();
    }

    // Each call runs in its own transaction and commits it, so the row is visible to the report
    // reads. bind receives the transaction so it can create blobs in it.
    void Exec(const std::string &sql, const std::function<void(IBPP::Statement &, IBPP::Transaction &)> &bind = {})
    {
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Prepare(sql);
        if (bind)
            bind(st, tr);
        st->Execute();
        tr->Commit();
    }

    // Live and clock time both get liveTime, and a null blob stores NULL in SPECTRUM. The offset
    // 1.5, quadratic term 0.25, calculation flag 1 and TOTAL_CNTS 77 are fixed.
    void Spectrum(int id, int nchannels, float liveTime, float slope, const std::string *blob,
                  float temperature = 21.5f)
    {
        Exec(
            "INSERT INTO DB_SPECT (ID,DEVICE,DATE_TIME,TEMPERATURE,SERIAL,LIVE_TIME,CLOCK_TIME,NCHANNELS,ENERGY_OFFSET,"
            "ENERGY_SLOPE,ENERGY_QUAD,ENERGY_CALC,TOTAL_CNTS,SPECTRUM) VALUES (?,1,?,?,'S-1',?,?,?,1.5,?,0.25,1,77,?)",
            [&](IBPP::Statement &st, IBPP::Transaction &tr) {
                st->Set(1, int32_t(id));
                st->Set(2, IBPP::Timestamp(2026, 3, 14, 9, 20, 0));
                st->Set(3, temperature);
                st->Set(4, liveTime);
                st->Set(5, liveTime);
                st->Set(6, int32_t(nchannels));
                st->Set(7, slope);
                if (blob) {
                    IBPP::Blob b = IBPP::BlobFactory(db, tr);
                    b->Save(*blob);
                    st->Set(8, b);
                } else {
                    st->SetNull(8);
                }
            });
    }

    // Every sample gets the same timestamp, user, serial, weight and repeat; only the ids and the
    // sample text vary.
    void Sample(int id, int metId, int spectId, int bgId, const char *sampleText)
    {
        Exec("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,DATE_TIME,USERNAME,SERIAL,SAMPLE,WEIGHT,REPEAT) "
             "VALUES (?,?,?,?,?,'lab1','SN-80/17',?,512.25,3)",
             [&](IBPP::Statement &st, IBPP::Transaction &) {
                 st->Set(1, int32_t(id));
                 st->Set(2, int32_t(metId));
                 st->Set(3, int32_t(spectId));
                 st->Set(4, int32_t(bgId));
                 st->Set(5, IBPP::Timestamp(2026, 3, 14, 9, 26, 53));
                 st->Set(6, std::string(sampleText));
             });
    }

    // overLimit is spliced into the SQL text rather than bound, so a caller can pass "NULL".
    void Results(int id, int smpId, const char *overLimit)
    {
        Exec("INSERT INTO DB_RESULTS (ID,SMP_ID,MEAS_TIME,OVER_LIMIT,Q_OF_FIT,GAIN_CORR,SUMM_NORM_ACT) VALUES (" +
             std::to_string(id) + "," + std::to_string(smpId) + ",300," + overLimit + ",1.23456,0.997,0.12345)");
    }

    // Parameters are bound in column order, so prec is bound before below even though the function
    // takes them the other way round.
    void Nuclide(int id, int smpId, const char *name, float act, float sd, float dl, float alarm, int below, int type,
                 int prec)
    {
        Exec("INSERT INTO DB_RESULTS_NUC (ID,SMP_ID,NUCLIDE,UNIT,ACTIVITY,ACT_SD,DETECTION_LIMIT,ALARM_LIMIT,PREC,"
             "BELOW_DET,OVER_LIMIT,TYPE) VALUES (?,?,?,'Bq/g',?,?,?,?,?,?,0,?)",
             [&](IBPP::Statement &st, IBPP::Transaction &) {
                 st->Set(1, int32_t(id));
                 st->Set(2, int32_t(smpId));
                 st->Set(3, std::string(name));
                 st->Set(4, act);
                 st->Set(5, sd);
                 st->Set(6, dl);
                 st->Set(7, alarm);
                 st->Set(8, int32_t(prec));
                 st->Set(9, int32_t(below));
                 st->Set(10, int32_t(type));
             });
    }

    // Steel sample 10: spectrum 100 (1024 channels), background 101, three
    // nuclide rows stored out of their ID order, two regions.
    void SeedSteelSample(const char *overLimit = "16")
    {
        // Channel i counts i % 50, so channel 49 holds 49 and channel 50 holds 0.
        const std::string counts = CountsBlob(1024, [](int i) { return int32_t(i % 50); });
        Spectrum(100, 1024, 300.0f, 2.5f, &counts);
        // The background has 10 counts per channel over 600 s, twice the sample's live time.
        const std::string bg = CountsBlob(1024, [](int) { return int32_t(10); });
        Spectrum(101, 1024, 600.0f, 2.5f, &bg);
        Sample(10, kSteel, 100, 101, "<b>S&1</b>");
        Results(20, 10, overLimit);
        // Nuclide rows go in as 33, 31, 32 and regions as 41, 40, while the tests expect them in
        // ID order.
        Nuclide(33, 10, "K-40", 40.6f, 2, 1, 7, 0, 2, 0);
        Nuclide(31, 10, "Co-60", 12.345f, 1.5f, 3.25f, 100, 0, 1, 1);
        Nuclide(32, 10, "Cs-137", 9, 9, 3.25f, 50, 1, 1, 2);
        Exec("INSERT INTO DB_RESULTS_ROI (ID,SMP_ID,LO,HI) VALUES (41,10,400,470)");
        Exec("INSERT INTO DB_RESULTS_ROI (ID,SMP_ID,LO,HI) VALUES (40,10,200.5,230)");
    }

    // Loads the sample's data, substitutes the page's tokens from it, and returns the result as
    // UTF-8.
    std::string Substitute(int sampleId, const char *page)
    {
        TReportData data;
        LoadReportData(db, sampleId, &data);
        TReportDataLookup lookup(data);
        return Utf8(SubstituteTemplate(wxString::FromUTF8(page), lookup));
    }

    IBPP::Database db;
    std::string dir_, oldLocale_, oldTz_;
    bool hadTz_ = false;
};

TEST_F(ReportRepoTest, TokensOfASeededSample)
{
    SeedSteelSample();
    // Nuclide tokens number the rows by ID: 31 Co-60 is NUC0, 32 Cs-137 is NUC1 and 33 K-40 is
    // NUC2. Co-60 with PREC 1 prints 12.3. Cs-137, flagged below detection, prints no activity,
    // the ≤ sign and its detection limit 3.25. NUC3, NUC-1 and NUC0.COLOUR print empty, while
    // NUCX.NAME and FOO stay as written.
    const struct {
        const char *in, *out;
    } cases[] = {
        {"$(ID) $(date_time) ", "10 03/14/26 09:26:53 "},
        {"$(USERNAME) $(SERIAL) $(SAMPLE) ", "lab1 SN-80/17 &lt;b&gt;S&amp;1&lt;/b&gt; "},
        {"$(WEIGHT) $(REPEAT) $(THICKNESS) ", "512.25 3 0.00 "},
        {"$(TEMPERATURE) $(NCHANNELS) $(TOTAL_CNTS) $(SPECTRUM) ", "21.50 1024 77  "},
        {"$(MEAS_TIME) $(Q_OF_FIT) $(GAIN_CORR) $(OVER_LIMIT) ", "300 1.23 1.00 16 "},
        {"$(SUMM_NORM_ACT) $(summ_norm_act) $(SUMM2_NORM_ACT) ", "0.123 0.12 0.000 "},
        {"$(NEW_HV) $(OLD_FWHM_CS137) ", "  "}, // no gain setup yet
        {"$(NUC0.NAME) $(NUC0.ACTIVITY) $(NUC0.SIGN) $(NUC0.ACT_SD) $(NUC0.UNITS) $(NUC0.ALARM_LIMIT) ",
         "Co-60 12.3 \xC2\xB1 1.5 Bq/g 100.00 "},
        {"$(NUC1.NAME) $(NUC1.ACTIVITY) $(NUC1.SIGN) $(NUC1.ACT_SD) $(NUC1.ALARM_LIMIT) ",
         "Cs-137  \xE2\x89\xA4 3.25 50.00 "},
        {"$(NUC2.NAME) $(NUC2.ACTIVITY) $(NUC2.SIGN) $(NUC2.ACT_SD) $(NUC2.ALARM_LIMIT) ", "K-40 41   - "},
        {"$(NUC3.NAME) $(NUC-1.NAME) $(NUCX.NAME) $(NUC0.COLOUR) $(FOO) ", "  $(NUCX.NAME)  $(FOO) "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Substitute(10, c.in), c.out) << c.in;

    // With two gain setup rows for spectrum 100, the second row's values appear, and its NULL
    // OLD_FWHM_CS137 prints as 0.00.
    Exec("INSERT INTO DB_GAIN_SETUP (ID,SPECT_ID,NEW_HV,OLD_FWHM_CS137) VALUES (1,100,700,8)");
    Exec("INSERT INTO DB_GAIN_SETUP (ID,SPECT_ID,NEW_HV) VALUES (2,100,812.5)");
    EXPECT_EQ(Substitute(10, "$(NEW_HV) $(OLD_FWHM_CS137) "), "812.50 0.00 ");
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(ReportRepoTest, SampleWithoutRowsAndDatabaseErrors)
{
    // Nothing seeded: the columns are known, their values empty.
    EXPECT_EQ(Substitute(99, "$(ID) $(DATE_TIME) $(TEMPERATURE) $(NUC0.NAME) "), "    ");
    int v = -1;
    EXPECT_FALSE(GetSampleOverLimit(db, 99, &v));
    EXPECT_FALSE(GetSampleMethod(db, 99, &v));
    // Failed reads leave the output value untouched.
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(services.errors.empty());

    // A connection that is gone: errors are logged, nothing throws, and no
    // token is left standing as written.
    IBPP::Database gone = db_.handle();
    TReportData data;
    LoadReportData(gone, 10, &data);
    EXPECT_TRUE(data.sample.columns.empty());
    EXPECT_TRUE(data.incomplete);
    TReportDataLookup lookup(data);
    EXPECT_EQ(Utf8(SubstituteTemplate("$(ID) $(NUC0.NAME) \n", lookup)), "  \n");
    EXPECT_FALSE(GetSampleOverLimit(gone, 10, &v));
    TReportPlotData plot;
    EXPECT_FALSE(LoadReportPlotData(gone, 10, &plot));
    // Even a failed plot load reports 1024 channels.
    EXPECT_EQ(plot.numChannels, 1024);
    // The failures are logged through the recording services.
    EXPECT_FALSE(services.errors.empty());
}

TEST_F(ReportRepoTest, OverLimitAndMethod)
{
    // A NULL OVER_LIMIT reads as 0 and still counts as success.
    SeedSteelSample("NULL");
    Sample(11, kDust, 100, 0, "d");
    int v = -1;
    EXPECT_TRUE(GetSampleOverLimit(db, 10, &v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(GetSampleOverLimit(db, 11, &v)); // no result row: no report
    EXPECT_TRUE(GetSampleMethod(db, 11, &v));
    EXPECT_EQ(v, kDust);
}

TEST_F(ReportRepoTest, PlotData)
{
    SeedSteelSample();
    TReportPlotData p;
    ASSERT_TRUE(LoadReportPlotData(db, 10, &p));
    EXPECT_EQ(p.numChannels, 1024);
    EXPECT_EQ(p.layer0[0], 0.0f);
    EXPECT_EQ(p.layer0[49], 49.0f);
    EXPECT_EQ(p.layer0[1023], float(1023 % 50));
    EXPECT_EQ(p.layer1[5], 5.0f); // 10 counts scaled by 300 s / 600 s
    // Regions come in ID order: region 40 (200.5 to 230) first, then region 41 ending at 470.
    ASSERT_EQ(p.roiCount, 2);
    EXPECT_EQ(p.rois[0].lo, 200.5f);
    EXPECT_EQ(p.rois[1].hi, 470.0f);
    EXPECT_EQ(p.energyOffset, 1.5f);
    EXPECT_EQ(p.energySlope, 2.5f);
    EXPECT_EQ(p.energyQuad, 0.25f);
    EXPECT_EQ(p.energyCalc, 1);

    // More channels claimed than the picture holds: 1024 read, no more.
    const std::string big = CountsBlob(5000, [](int i) { return int32_t(i); });
    // Spectrum 200 claims 5000 channels and holds 5000 counts. Only 1024 are read, so channel 1023
    // holds 1023.
    Spectrum(200, 5000, 10, 3, &big);
    // A background without live time is not drawn.
    Spectrum(201, 5000, 0, 3, &big);
    Sample(12, kSteel, 200, 201, "x");
    ASSERT_TRUE(LoadReportPlotData(db, 12, &p));
    EXPECT_EQ(p.numChannels, 1024);
    EXPECT_EQ(p.layer0[1023], 1023.0f);
    for (float v : p.layer1)
        ASSERT_EQ(v, 0.0f);
    // Sample 12 has no regions of its own.
    EXPECT_EQ(p.roiCount, 0);

    // A short blob: the missing channels stay 0.
    const std::string shortBlob = CountsBlob(3, [](int) { return int32_t(-7); });
    Spectrum(300, 1024, 10, 0, &shortBlob);
    // Background id 999 has no spectrum row.
    Sample(13, kSteel, 300, 999, "y");
    ASSERT_TRUE(LoadReportPlotData(db, 13, &p));
    // -7 comes back as -7, so counts are read as signed 32-bit values.
    EXPECT_EQ(p.layer0[2], -7.0f);
    EXPECT_EQ(p.layer0[3], 0.0f);
    EXPECT_EQ(p.layer1[0], 0.0f);   // no background row
    EXPECT_EQ(p.energySlope, 3.0f); // slope 0: the default calibration
    EXPECT_EQ(p.energyOffset, 0.0f);

    // NCHANNELS 0: 1024 empty channels, the calibration still from the row.
    Spectrum(400, 0, 10, 2, &shortBlob);
    Sample(14, kSteel, 400, 0, "z");
    ASSERT_TRUE(LoadReportPlotData(db, 14, &p));
    EXPECT_EQ(p.numChannels, 1024);
    EXPECT_EQ(p.layer0[0], 0.0f);
    EXPECT_EQ(p.energySlope, 2.0f);

    // No spectrum row at all.
    Sample(15, kSteel, 12345, 0, "w");
    ASSERT_TRUE(LoadReportPlotData(db, 15, &p));
    EXPECT_EQ(p.numChannels, 1024);
    EXPECT_EQ(p.energySlope, 3.0f);
    EXPECT_TRUE(services.errors.empty());
}

TEST_F(ReportRepoTest, PageOfTheLevelsTemplate)
{
    SeedSteelSample();
    // OVER_LIMIT 0 picks the below-limit page, and 0x10 and 0x01 pick the above-limit one. 0x30
    // and 0x50 find no stored template for steel.
    const struct {
        int overLimit;
        int result;
        const char *marker; // a text of that template only
    } cases[] = {
        {0, REPORT_OK, "Result: the sample is below"},
        {0x10, REPORT_OK, "Result: the sample exceeds"},
        {0x01, REPORT_OK, "Result: the sample exceeds"},
        {0x30, REPORT_NO_TEMPLATE, nullptr}, // steel has no template of level 3
        {0x50, REPORT_NO_TEMPLATE, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.overLimit);
        TReportPage page;
        // The page is written into dir_ as template.html and also returned, together with its path
        // and plot data.
        ASSERT_EQ(MakeReportPage(db, 10, c.overLimit, wxString::FromUTF8(dir_), &page), c.result);
        if (c.result != REPORT_OK)
            continue;
        const std::string file = ReadFile(dir_ + "template.html");
        EXPECT_EQ(Utf8(page.path), dir_ + "template.html");
        // The file holds the returned text plus one CR LF, which is its only CR LF, and no "$("
        // token is left.
        EXPECT_EQ(file, Utf8(page.text) + "\r\n");
        EXPECT_NE(file.find(c.marker), std::string::npos);
        EXPECT_NE(file.find("Sample report No. 10"), std::string::npos);
        EXPECT_NE(file.find("&lt;b&gt;S&amp;1&lt;/b&gt;"), std::string::npos);
        EXPECT_NE(file.find("> Co-60 <"), std::string::npos);
        EXPECT_NE(file.find("<VEC src=\"VEC_GRAPH\" width=\"620\""), std::string::npos);
        EXPECT_EQ(file.find("$("), std::string::npos);
        EXPECT_EQ(file.find("\r\n"), file.size() - 2);
        EXPECT_EQ(page.plot.layer0[49], 49.0f);
    }
    TReportPage none;
    // Sample 77 has no row, so no template is found.
    EXPECT_EQ(MakeReportPage(db, 77, 0, wxString::FromUTF8(dir_), &none), REPORT_NO_TEMPLATE);

    // An archive without a page: the page of the earlier report does not count.
    const std::string zip = ReadFile(dir_ + "template.zip");
    ASSERT_FALSE(zip.empty());
    Exec("UPDATE DB_REPORT_TEMPLATES SET TEMPLATE=? WHERE MET_ID=1 AND FLAG=1",
         [&](IBPP::Statement &st, IBPP::Transaction &tr) {
             IBPP::Blob b = IBPP::BlobFactory(db, tr);
             // Only an end-of-directory record: the 4-byte signature and 18 zero bytes, an archive
             // with no entries.
             b->Save(std::string("PK\x05\x06", 4) + std::string(18, '\0'));
             st->Set(1, b);
         });
    TReportPage page;
    // The page left by the loop above must not be reused: the call reports REPORT_NO_PAGE, and
    // template.html is no longer there.
    EXPECT_EQ(MakeReportPage(db, 10, 0, wxString::FromUTF8(dir_), &page), REPORT_NO_PAGE);
    struct stat st;
    EXPECT_NE(::stat((dir_ + "template.html").c_str(), &st), 0);
}

TEST_F(ReportRepoTest, TemplateCopyIsTheStoredArchive)
{
    const wxString path = wxString::FromUTF8(dir_ + "copy.zip");
    // The copy must match, byte for byte, the dust level-2 archive shipped in the English template
    // folder.
    ASSERT_TRUE(SaveTemplate(db, kDust, 2, path));
    std::ifstream f(std::string(ZOL_APP_DIR) + "/" + DefaultTemplateFolder("en") + "/dust/abovelimit.zip",
                    std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    EXPECT_EQ(ReadFile(dir_ + "copy.zip"), s.str());
    // Dust has no stored level-3 template. An output path in a missing directory also fails.
    EXPECT_FALSE(SaveTemplate(db, kDust, 3, path));
    EXPECT_FALSE(SaveTemplate(db, kSteel, 1, wxString::FromUTF8(dir_ + "no/such/dir.zip")));
}

} // namespace
