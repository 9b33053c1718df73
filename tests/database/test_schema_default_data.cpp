// Default data of a new database against the real Firebird server, with the
// build tree's application directory (report templates, correction table).
#include "database/db_test_support.h"
#include "database/zol_database.h"
#include "database/default_data.h"
#include "database/scratch_db.h"
#include "schema_catalog.h"
#include "zol_db_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using schema_test::count;
using schema_test::exec;
using schema_test::one;
using schema_test::rows;

namespace {

// Reads the whole file in binary so blob comparisons are byte for byte; a file that cannot be
// opened yields an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test starts from a scratch database that has only the schema, with zdb and the recording
// services configured by ZolDbTest. The application directory is the build tree's, in English. The
// test then calls CreateTemplates with its own flags, which by the tests below select steel, dust
// and geological in that order.
class DefaultDataTest : public dbtest::ZolDbTest {
protected:
    void SetUp() override
    {
        // The base fixture must create the scratch database and install services first; after a
        // fatal failure there, nothing below may run.
        dbtest::ZolDbTest::SetUp();
        if (HasFatalFailure())
            return;
        // Has to come before CreateTemplates, which reads the resource archive and the locale's
        // report folder from these settings.
        setApplicationDirectory(ZOL_APP_DIR, "en");
        // The test's own attachment, used for the schema and every check, separate from whatever
        // connection zdb opens in CreateTemplates.
        db = db_.connect();
        // Only the schema; the default data is left to each test so that the flags can vary.
        zdb.CreateDBStruct(db);
    }

    void TearDown() override
    {
        db.clear(); // the scratch database can only be dropped without other attachments
        // Runs after the attachment is released, because the base teardown drops the database.
        dbtest::ZolDbTest::TearDown();
    }

    // The resource archive is expected at dir + "/res.dat" and the language selects the locale
    // folder, so a directory and language without these files make CreateTemplates skip the rows
    // that need them (see MissingFilesDropOnlyTheirRows).
    void setApplicationDirectory(const std::string &dir, const std::string &language)
    {
        services.SetResourceArchivePath(wxString::FromUTF8(dir) + "/res.dat");
        services.SetLocaleOption(wxString::FromUTF8(language));
    }

    std::string blob(const std::string &sql)
    {
        // A transaction of its own so the read sees everything committed by CreateTemplates.
        IBPP::Transaction tr = IBPP::TransactionFactory(db);
        tr->Start();
        IBPP::Statement st = IBPP::StatementFactory(db, tr);
        st->Execute(sql);
        // "<no row>" cannot equal a file's contents, so a missing row fails the comparison even
        // when the expected file is empty.
        if (!st->Fetch())
            return "<no row>";
        IBPP::Blob b = IBPP::BlobFactory(db, tr);
        // The blob handle is bound to column 1, then Load reads its full contents into the string.
        st->Get(1, b);
        std::string data;
        b->Load(data);
        tr->Commit();
        return data;
    }

    // Row counts of every method-dependent table as "TABLE=n", so a failed comparison names the
    // table; the order is fixed and matches each test's expectation.
    std::vector<std::string> methodCounts()
    {
        std::vector<std::string> out;
        for (const char *t : {"DB_METHODS", "DB_METHODS_NUC", "DB_ETALONS", "DB_ET_ACTIVITY", "DB_METHODS_SAMPLE_DESC",
                              "DB_GEOM_CORR", "DB_REPORT_TEMPLATES"})
            out.push_back(std::string(t) + "=" + std::to_string(count(db, t)));
        return out;
    }

    // Rows written whatever the method flags are: the nuclides, their ROIs, the four sample
    // description fields and the matching columns added to DB_SAMPLES.
    void expectCommonRows()
    {
        // Half-lives are scaled by 1000 and cast to integer so floating values compare exactly as
        // text, e.g. 5.271 becomes 5271.
        EXPECT_EQ(
            rows(db, "SELECT ID, NAME, CAST(HALF_LIFE*1000 AS INTEGER), UNIT FROM DB_NUCLIDES ORDER BY ID"),
            (std::vector<std::string>{"1|Co-60|5271|4", "2|Cs-137|30170|4", "3|Ra-226|1600000|4", "4|K-40|1277000|6",
                                      "5|Th-232|14000000|6", "6|Am-241|432200|4", "7|U-238|4468000|6"}));
        // Joining on the nuclide name checks that each ROI points at the right nuclide id; Ra-226,
        // Th-232 and U-238 have four ROIs each, giving 16 in all.
        EXPECT_EQ(rows(db, "SELECT r.ID, n.NAME, CAST(r.LO AS INTEGER), CAST(r.HI AS INTEGER), r.COLOR FROM DB_ROIS r "
                           "JOIN DB_NUCLIDES n ON n.ID=r.NUC_ID ORDER BY r.ID"),
                  (std::vector<std::string>{
                      "1|Co-60|1100|1400|<null>", "2|Cs-137|600|720|<null>", "3|Ra-226|130|400|<null>",
                      "4|Ra-226|560|660|<null>", "5|Ra-226|1050|1170|<null>", "6|Ra-226|1680|1850|<null>",
                      "7|K-40|1350|1570|<null>", "8|Th-232|170|365|<null>", "9|Th-232|540|630|<null>",
                      "10|Th-232|850|1010|<null>", "11|Th-232|2500|2700|<null>", "12|Am-241|35|75|<null>",
                      "13|U-238|130|400|<null>", "14|U-238|560|660|<null>", "15|U-238|1050|1170|<null>",
                      "16|U-238|1680|1850|<null>"}));
        // DESFS is wrapped in brackets because concatenating NULL yields NULL in Firebird: "[]"
        // proves an empty string rather than <null>.
        EXPECT_EQ(
            rows(db,
                 "SELECT ID, NAME, DESCRIPTION, REC_TYPE, MINI, MAXI, CAST(MINF AS INTEGER), CAST(MAXF AS INTEGER), "
                 "PRECF, MAXS, '[' || DESFS || ']', FLAGS FROM DB_SAMPLE_DESCRIPTION ORDER BY ID"),
            (std::vector<std::string>{
                "1|SAMPLE|Sample serial|2|0|20|0|0|0|0|[]|2", "2|WEIGHT|Sample weight|3|0|0|0|0|0|0|[]|2",
                "3|REPEAT|Repeat|0|1|20|0|0|0|0|[]|3", "4|THICKNESS|Sample thickness|1|0|0|4|60|0|0|[]|2"}));
        // DB_SAMPLES has 7 columns (positions 0 to 6) after CreateDBStruct, so positions above 6
        // are exactly the added description fields, in order; 37, 10 and 8 are the Firebird type
        // codes for VARCHAR, FLOAT and INTEGER, and only the VARCHAR has a character length.
        EXPECT_EQ(
            rows(db,
                 "SELECT TRIM(rf.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, f.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS rf "
                 "JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME=rf.RDB$FIELD_SOURCE WHERE rf.RDB$RELATION_NAME='DB_SAMPLES' "
                 "AND rf.RDB$FIELD_POSITION>6 ORDER BY rf.RDB$FIELD_POSITION"),
            (std::vector<std::string>{"SAMPLE|37|64", "WEIGHT|10|<null>", "REPEAT|8|<null>", "THICKNESS|10|<null>"}));
    }

    // Cleared in TearDown; the scratch database cannot be dropped while this attachment exists.
    IBPP::Database db;
};

} // namespace

TEST_F(DefaultDataTest, AllThreeMethods)
{
    zdb.CreateTemplates(true, true, true);
    // The recording services collect reported errors; an empty list means CreateTemplates reported
    // none.
    EXPECT_TRUE(services.errors.empty());
    expectCommonRows();

    // The method ids 1 to 3 follow the flag order, and GEOMETRY counts up with them; only the
    // geological method has HAS_LIMITS 0.
    EXPECT_EQ(
        rows(db,
             "SELECT ID, NAME, DESCRIPTION, GEOMETRY, MEASURE_PERIOD, BG_MEASURE_PERIOD, LSQ_ANALYSIS, "
             "PEAK_ANALYSIS, MASS_ACTIVITY, HAS_LIMITS, FLAGS, NUC_LIB, CHECK_SUMM_ACT FROM DB_METHODS ORDER BY ID"),
        (std::vector<std::string>{
            "1|Mass activity of steel|Analysis of Cobalt in steel|0|300|600|1|0|1|1|0|<null>|<null>",
            "2|Mass activity of dust and slag|Analysis of Am,Cs,Ra,Co,K,Th in dust and "
            "slag|1|600|1200|1|0|1|1|0|<null>|<null>",
            "3|Geological analysis|Analysis of K,U,Th,Cs in natural samples|2|1200|2400|1|0|1|0|0|<null>|<null>"}));

    // Method nuclides share NUCLIDE_ID with the nuclides: they follow the 7 nuclides.
    EXPECT_EQ(
        rows(db, "SELECT mn.ID, mn.MET_ID, mn.NAME, n.NAME, CAST(mn.DETECTION_LIMIT*1000 AS INTEGER), "
                 "CAST(mn.ALARM_LIMIT*1000 AS INTEGER), mn.UNITS, mn.PREC, mn.FLAGS, mn.DESCRIPTION "
                 "FROM DB_METHODS_NUC mn JOIN DB_NUCLIDES n ON n.ID=mn.NUC_ID ORDER BY mn.ID"),
        (std::vector<std::string>{
            "8|1|Cobalt|Co-60|20|100|Bq/g|2|<null>|<null>", "9|2|Americium|Am-241|700|1000|Bq/g|2|<null>|<null>",
            "10|2|Cobalt|Co-60|30|1000|Bq/g|2|<null>|<null>", "11|2|Cesium|Cs-137|40|1000|Bq/g|2|<null>|<null>",
            "12|2|Radium|Ra-226|40|1000|Bq/g|2|<null>|<null>", "13|2|Potassium|K-40|300|1000|Bq/g|2|<null>|<null>",
            "14|2|Thorium|Th-232|40|1000|Bq/g|2|<null>|<null>", "15|3|Potassium|K-40|400|1000|%|1|<null>|<null>",
            "16|3|Uranium eq.|U-238|1200|1000|ppm|1|<null>|<null>",
            "17|3|Thorium eq.|Th-232|1200|1000|ppm|1|<null>|<null>",
            "18|3|Cesium|Cs-137|20|1000|Bq/g|2|<null>|<null>"}));

    // There is one standard per method nuclide, in the same order, 11 in all; the name of each
    // standard ends in the nuclide it carries.
    EXPECT_EQ(
        rows(db,
             "SELECT ID, MET_ID, NAME, DESCRIPTION, CAST(REF_DATE AS VARCHAR(10)), "
             "CAST(EXPIRE_DATE AS VARCHAR(10)), CAST(WEIGHT AS INTEGER), MASS_ACTIVITY FROM DB_ETALONS ORDER BY ID"),
        (std::vector<std::string>{"1|1|TS8_Co|Test sample 8|2007-01-01|2020-01-01|75|<null>",
                                  "2|2|TS11_Am|Test sample 11|2007-01-01|2020-01-01|120|<null>",
                                  "3|2|TS11_Co|Test sample 11|2007-01-01|2020-01-01|120|<null>",
                                  "4|2|TS11_Cs|Test sample 11|2007-01-01|2020-01-01|120|<null>",
                                  "5|2|TS11_Ra|Test sample 11|2007-01-01|2020-01-01|120|<null>",
                                  "6|2|TS11_K|Test sample 11|2007-01-01|2020-01-01|120|<null>",
                                  "7|2|TS11_Th|Test sample 11|2007-01-01|2020-01-01|120|<null>",
                                  "8|3|G250 K|Potassium G250 calibration sample|2007-01-01|2020-01-01|400|<null>",
                                  "9|3|G250 U|Uranium G250 calibration sample|2007-01-01|2020-01-01|400|<null>",
                                  "10|3|G250 Th|Thorium G250 calibration sample|2007-01-01|2020-01-01|400|<null>",
                                  "11|3|G250 Cs|Cesium G250 calibration sample|2007-01-01|2020-01-01|400|<null>"}));

    // Activities: every standard x every nuclide of its method, 1 exactly on the diagonal.
    EXPECT_EQ(count(db, "DB_ET_ACTIVITY"), 1 + 36 + 16);
    // No activity row pairs a standard with a nuclide of another method.
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM DB_ET_ACTIVITY a JOIN DB_ETALONS e ON e.ID=a.ET_ID JOIN DB_METHODS_NUC mn "
                      "ON mn.ID=a.MET_NUC_ID WHERE e.MET_ID<>mn.MET_ID"),
              "0");
    // Activities are only 0 or 1, so the diagonal check below covers every non-zero value.
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM DB_ET_ACTIVITY WHERE ACTIVITY<>0 AND ACTIVITY<>1"), "0");
    // The 11 rows with activity 1 match each standard to its own nuclide, in the order the
    // standards were written.
    EXPECT_EQ(rows(db, "SELECT e.NAME, mn.NAME FROM DB_ET_ACTIVITY a JOIN DB_ETALONS e ON e.ID=a.ET_ID "
                       "JOIN DB_METHODS_NUC mn ON mn.ID=a.MET_NUC_ID WHERE a.ACTIVITY=1 ORDER BY a.ID"),
              (std::vector<std::string>{"TS8_Co|Cobalt", "TS11_Am|Americium", "TS11_Co|Cobalt", "TS11_Cs|Cesium",
                                        "TS11_Ra|Radium", "TS11_K|Potassium", "TS11_Th|Thorium", "G250 K|Potassium",
                                        "G250 U|Uranium eq.", "G250 Th|Thorium eq.", "G250 Cs|Cesium"}));
    // Ids run 1..53 and the count is 53 (1 + 6*6 + 4*4), so the activity ids have no gaps.
    EXPECT_EQ(one(db, "SELECT MIN(ID) || '..' || MAX(ID) FROM DB_ET_ACTIVITY"), "1..53");

    // Method fields take SAMPLE_DESC_ID values after the four fields, in form order.
    EXPECT_EQ(rows(db,
                   "SELECT f.ID, f.MET_ID, d.NAME, f.FLAGS FROM DB_METHODS_SAMPLE_DESC f JOIN DB_SAMPLE_DESCRIPTION d "
                   "ON d.ID=f.SAMPLE_DESC_ID ORDER BY f.ID"),
              (std::vector<std::string>{"5|1|SAMPLE|1", "6|1|WEIGHT|1", "7|1|THICKNESS|1", "8|1|REPEAT|1",
                                        "9|2|SAMPLE|1", "10|2|WEIGHT|1", "11|3|SAMPLE|1", "12|3|WEIGHT|1"}));

    // REPORT_ID feeds the correction first, then the templates.
    EXPECT_EQ(
        one(db,
            "SELECT c.ID, c.MET_ID, d.NAME, c.NAME FROM DB_GEOM_CORR c JOIN DB_SAMPLE_DESCRIPTION d ON d.ID=c.VAR_ID"),
        "1|1|THICKNESS|Thickness correction");
    // The correction function is the correction file stored unchanged.
    EXPECT_EQ(blob("SELECT FUNC FROM DB_GEOM_CORR"), readFile(std::string(ZOL_APP_DIR) + "/corr/corr_co.txt"));
    // FLAG 1 is the under-limit template and 2 the above-limit one, following the files below; the
    // geological method has only FLAG 1.
    EXPECT_EQ(rows(db, "SELECT ID, MET_ID, FLAG FROM DB_REPORT_TEMPLATES ORDER BY ID"),
              (std::vector<std::string>{"2|1|1", "3|1|2", "4|2|1", "5|2|2", "6|3|1"}));
    const std::string reports = std::string(ZOL_APP_DIR) + "/locale/en/reports";
    // Template id to archive, relative to the English reports folder.
    const std::pair<int, const char *> files[] = {{2, "/steel/underlimit.zip"},
                                                  {3, "/steel/abovelimit.zip"},
                                                  {4, "/dust/underlimit.zip"},
                                                  {5, "/dust/abovelimit.zip"},
                                                  {6, "/geo/geotemp.zip"}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.second);
        const std::string expected = readFile(reports + f.second);
        // Guards against a vacuous match: if the file were missing, an empty stored blob would
        // equal the empty expected string.
        ASSERT_GT(expected.size(), 100u);
        EXPECT_EQ(blob("SELECT TEMPLATE FROM DB_REPORT_TEMPLATES WHERE ID=" + std::to_string(f.first)), expected);
    }
}

TEST_F(DefaultDataTest, NoMethodWritesOnlyTheCommonRows)
{
    // With every flag off, only the rows in expectCommonRows are written, and all seven method
    // tables stay empty.
    zdb.CreateTemplates(false, false, false);
    expectCommonRows();
    EXPECT_EQ(methodCounts(),
              (std::vector<std::string>{"DB_METHODS=0", "DB_METHODS_NUC=0", "DB_ETALONS=0", "DB_ET_ACTIVITY=0",
                                        "DB_METHODS_SAMPLE_DESC=0", "DB_GEOM_CORR=0", "DB_REPORT_TEMPLATES=0"}));
}

TEST_F(DefaultDataTest, GeologicalMethodOnly)
{
    // Geological only: 4 nuclides and 4 standards give 4*4 = 16 activities, two fields (SAMPLE,
    // WEIGHT), no correction, and a single template because the method has no limits.
    zdb.CreateTemplates(false, false, true);
    expectCommonRows();
    EXPECT_EQ(methodCounts(),
              (std::vector<std::string>{"DB_METHODS=1", "DB_METHODS_NUC=4", "DB_ETALONS=4", "DB_ET_ACTIVITY=16",
                                        "DB_METHODS_SAMPLE_DESC=2", "DB_GEOM_CORR=0", "DB_REPORT_TEMPLATES=1"}));
    EXPECT_EQ(one(db, "SELECT NAME, HAS_LIMITS FROM DB_METHODS"), "Geological analysis|0");
    EXPECT_EQ(one(db, "SELECT FLAG FROM DB_REPORT_TEMPLATES"), "1");
    EXPECT_EQ(rows(db, "SELECT d.NAME FROM DB_METHODS_SAMPLE_DESC f JOIN DB_SAMPLE_DESCRIPTION d ON "
                       "d.ID=f.SAMPLE_DESC_ID ORDER BY f.ID"),
              (std::vector<std::string>{"SAMPLE", "WEIGHT"}));
}

TEST_F(DefaultDataTest, SteelAndDust)
{
    // Steel and dust: 1+6 nuclides and standards, 1*1 + 6*6 = 37 activities, 4+2 fields, the steel
    // correction, and two templates per method.
    zdb.CreateTemplates(true, true, false);
    EXPECT_EQ(methodCounts(),
              (std::vector<std::string>{"DB_METHODS=2", "DB_METHODS_NUC=7", "DB_ETALONS=7", "DB_ET_ACTIVITY=37",
                                        "DB_METHODS_SAMPLE_DESC=6", "DB_GEOM_CORR=1", "DB_REPORT_TEMPLATES=4"}));
    EXPECT_EQ(one(db, "SELECT m.NAME, d.NAME FROM DB_GEOM_CORR c JOIN DB_METHODS m ON m.ID=c.MET_ID "
                      "JOIN DB_SAMPLE_DESCRIPTION d ON d.ID=c.VAR_ID"),
              "Mass activity of steel|THICKNESS");
    // The dust method (GEOMETRY 1) alone has a 6x6 block of activities, with 6 ones on its
    // diagonal.
    EXPECT_EQ(one(db,
                  "SELECT COUNT(*) || '/' || SUM(CAST(a.ACTIVITY AS INTEGER)) FROM DB_ET_ACTIVITY a JOIN DB_ETALONS e "
                  "ON e.ID=a.ET_ID JOIN DB_METHODS m ON m.ID=e.MET_ID WHERE m.GEOMETRY=1"),
              "36/6");
}

// The directory exists under the scratch database's folder but holds only an empty locale folder.
TEST_F(DefaultDataTest, MissingFilesDropOnlyTheirRows)
{
    // An application directory without a correction table, and a language
    // folder without reports.
    const std::string dir = db_.dir() + "/app";
    std::filesystem::create_directories(dir + "/locale/xx");
    setApplicationDirectory(dir, "xx");
    zdb.CreateTemplates(true, true, true);
    EXPECT_TRUE(services.errors.empty()); // skipped silently
    expectCommonRows();
    // Methods, nuclides, standards, activities and fields are still all written; only the
    // correction and the templates, which come from files, are missing.
    EXPECT_EQ(methodCounts(),
              (std::vector<std::string>{"DB_METHODS=3", "DB_METHODS_NUC=11", "DB_ETALONS=11", "DB_ET_ACTIVITY=53",
                                        "DB_METHODS_SAMPLE_DESC=8", "DB_GEOM_CORR=0", "DB_REPORT_TEMPLATES=0"}));
}

TEST_F(DefaultDataTest, SecondRunFailsAndWritesNothing)
{
    // The first run (steel only) adds the description columns to DB_SAMPLES, so the second run's
    // attempt to add them again fails.
    zdb.CreateTemplates(true, false, false);
    const std::vector<std::string> before = methodCounts();
    EXPECT_TRUE(services.errors.empty());
    zdb.CreateTemplates(true, true, true); // the column SAMPLE exists already
    // Exactly one error, naming the column that already exists.
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_NE(services.errors[0].Find("SAMPLE"), wxNOT_FOUND) << services.errors[0];
    // The second run must leave every counted table as the first run left it, including the common
    // tables: 7 nuclides, not 14.
    EXPECT_EQ(methodCounts(), before);
    EXPECT_EQ(count(db, "DB_NUCLIDES"), 7);
    EXPECT_EQ(count(db, "DB_SAMPLE_DESCRIPTION"), 4);
}

TEST_F(DefaultDataTest, FailedConnectionWritesNothing)
{
    // zdb connects with its own account, unlike the fixture's db attachment, so only
    // CreateTemplates fails here.
    zdb.Password = wxT("certainly-wrong");
    zdb.CreateTemplates(true, true, true);
    EXPECT_EQ(services.errors.size(), 1u);
    EXPECT_EQ(count(db, "DB_NUCLIDES"), 0);
    // DB_SAMPLES still has only its 7 schema columns, so no description column was added either.
    EXPECT_EQ(schema_test::rows(db, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='DB_SAMPLES'"),
              std::vector<std::string>{"7"});
}
