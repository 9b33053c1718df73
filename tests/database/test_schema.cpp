// Schema creation, the upgrade ladder and the database test against the real
// Firebird server.
#include "database/db_test_support.h"
#include "database/zol_database.h"
#include "database/schema.h"
#include "database/schema_ddl.h"
#include "database/scratch_db.h"
#include "schema_catalog.h"
#include "zol_db_fixture.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

using schema_test::count;
using schema_test::exec;
using schema_test::one;
using schema_test::rows;

namespace {

// Adds helpers to the ZolDbTest fixture, whose zdb object and db_ scratch database the tests use;
// each helper works on a connection the test already opened, so the tests decide which database
// and which handle every check reads.
class SchemaTest : public dbtest::ZolDbTest {
protected:
    // Reads the number stored in the database through zdb.GetDBVersion, so the tests check what
    // was recorded rather than how many steps ran.
    int version(IBPP::Database db) { return zdb.GetDBVersion(db); }

    // Raises a database built by SchemaCreateBase to `target` one step at a time.
    void climb(IBPP::Database db, int target)
    {
        // The loop starts from the recorded version, so climbing to a version already reached runs
        // nothing; from 4098 to 4104 it runs the six steps 4098, 4099, …, 4103 in order.
        for (int v = version(db); v < target; ++v) {
            ASSERT_TRUE(zdb.UpgradeStep(db, v)) << "step from " << v;
            // A step that reports success but leaves the stored version unchanged, or moves it by
            // more than one, stops the climb at that step.
            ASSERT_EQ(version(db), v + 1);
        }
    }

    std::vector<std::string> columns(IBPP::Database db, const std::string &table)
    {
        // Trimmed names in RDB$FIELD_POSITION order, so comparing the result checks both which
        // columns exist and the order they were appended in.
        return rows(db, "SELECT TRIM(RDB$FIELD_NAME) FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME='" + table +
                            "' ORDER BY RDB$FIELD_POSITION");
    }
};

// Old databases were built without generator grants; the ladder must add them.
void revokeGeneratorGrants(IBPP::Database db)
{
    // One REVOKE per base generator, run through exec, turns a freshly built base database back
    // into one without generator grants, so the ladder has to grant usage again.
    std::vector<std::string> sql;
    for (const std::string &g : SchemaBaseGeneratorNames())
        sql.push_back("REVOKE USAGE ON GENERATOR " + g + " FROM PUBLIC");
    exec(db, sql);
}

// What the measuring page does when it stores a sample, as an ordinary user.
void storeSampleAs(const scratch::ScratchDb &sdb, const std::string &user, const std::string &password)
{
    // A separate connection as the given user with the UTF8 charset, so the privileges in force
    // are that user's and not the owner's.
    IBPP::Database db = IBPP::DatabaseFactory(sdb.env().host, sdb.path(), user, password, "", "UTF8", "");
    db->Connect();
    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    // The ids come from the generators before any insert so the sample row can point at its
    // spectrum row; this is the first GEN_ID call, the one Firebird 3 refuses without a usage
    // grant.
    st->Execute("SELECT GEN_ID(SPECT_ID,1) FROM RDB$DATABASE;");
    ASSERT_TRUE(st->Fetch());
    int spectId = 0;
    st->Get(1, spectId);
    st->Execute("SELECT GEN_ID(SAMPLE_ID,1) FROM RDB$DATABASE;");
    ASSERT_TRUE(st->Fetch());
    int sampleId = 0;
    st->Get(1, sampleId);
    IBPP::Blob blob = IBPP::BlobFactory(db, tr);
    // The spectrum blob is written in the same transaction tr before the insert that references
    // it; the 4096 bytes are all zero.
    blob->Save(std::string(4096, '\0'));
    st->Prepare("INSERT INTO DB_SPECT (ID,DEVICE,DATE_TIME,SERIAL,NCHANNELS,SPECTRUM) "
                "VALUES(?,0,CURRENT_TIMESTAMP,'S1',1024,?)");
    st->Set(1, int32_t(spectId));
    st->Set(2, blob);
    st->Execute();
    // SPECT_BG_ID is named with 0 because the column is NOT NULL with no default, so an insert
    // that left it out would be refused.
    st->Prepare("INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,SPECT_BG_ID,DATE_TIME,USERNAME,SERIAL) "
                "VALUES(?,1,?,0,CURRENT_TIMESTAMP,?,'S1')");
    st->Set(1, int32_t(sampleId));
    st->Set(2, int32_t(spectId));
    st->Set(3, user);
    st->Execute();
    // Each result row takes its id from its own generator inside the insert, so the usage grant on
    // every one of these generators is exercised as well.
    st->Prepare("INSERT INTO DB_RESULTS (ID,SMP_ID,MEAS_TIME) VALUES(GEN_ID(RESULTS_ID,1),?,300)");
    st->Set(1, int32_t(sampleId));
    st->Execute();
    st->Prepare("INSERT INTO DB_RESULTS_NUC (ID,SMP_ID,NUCLIDE,TYPE) VALUES(GEN_ID(RESULTS_NUC_ID,1),?,'Cobalt',0)");
    st->Set(1, int32_t(sampleId));
    st->Execute();
    st->Prepare("INSERT INTO DB_RESULTS_ROI (ID,SMP_ID,LO,HI,COLOR) VALUES(GEN_ID(ROI_ID,1),?,1100,1400,1)");
    st->Set(1, int32_t(sampleId));
    st->Execute();
    st->Execute(
        "INSERT INTO DB_GAIN_SETUP (ID,SPECT_ID,DATE_TIME) VALUES(GEN_ID(GAIN_SETUP_ID,1),0,CURRENT_TIMESTAMP)");
    st->Execute("INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG) VALUES(GEN_ID(OWNER_ID,1),1,1,0)");
    // Everything commits once at the end; when GEN_ID is refused the first Execute throws before
    // any insert runs, which is why a refused attempt leaves DB_SAMPLES empty.
    tr->Commit();
    db->Disconnect();
}

// A few rows in most tables of version 4098.
const std::vector<std::string> kRows4098 = {
    "INSERT INTO DB_NUCLIDES (ID,NAME,HALF_LIFE,UNIT) VALUES(GEN_ID(NUCLIDE_ID,1),'Co-60',5.271,4)",
    "INSERT INTO DB_ROIS (ID,NUC_ID,LO,HI) VALUES(GEN_ID(ROI_ID,1),1,1100,1400)",
    "INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,FLAGS) "
    "VALUES(GEN_ID(SAMPLE_DESC_ID,1),'SAMPLE','Sample serial',2,2)",
    "INSERT INTO DB_METHODS (ID,NAME,DESCRIPTION,GEOMETRY,MEASURE_PERIOD) VALUES(GEN_ID(METHOD_ID,1),'Steel','Cobalt "
    "in steel',0,300)",
    "INSERT INTO DB_METHODS_NUC (ID,MET_ID,NUC_ID,NAME,ALARM_LIMIT,UNITS,PREC) "
    "VALUES(GEN_ID(NUCLIDE_ID,1),1,1,'Cobalt',0.1,'Bq/g',2)",
    "INSERT INTO DB_ETALONS (ID,MET_ID,NAME,REF_DATE,WEIGHT) VALUES(GEN_ID(ETALON_ID,1),1,'TS8_Co','2007-01-01',75)",
    "INSERT INTO DB_ET_ACTIVITY (ID,ET_ID,MET_NUC_ID,ACTIVITY) VALUES(GEN_ID(ET_ACT_ID,1),1,2,1)",
    "INSERT INTO DB_SPECT (ID,DEVICE,SERIAL,NCHANNELS,TOTAL_CNTS) VALUES(GEN_ID(SPECT_ID,1),0,'A17',1024,123456)",
    "INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,DATE_TIME,USERNAME,SERIAL) VALUES(GEN_ID(SAMPLE_ID,1),1,1,'2020-05-06 "
    "07:08:09','OPERATOR','A17')",
    "INSERT INTO DB_SAMPLES (ID,MET_ID,SPECT_ID,DATE_TIME,USERNAME,SERIAL) VALUES(GEN_ID(SAMPLE_ID,1),1,1,'2020-05-07 "
    "10:00:00','OPERATOR','A17')",
    "INSERT INTO DB_RESULTS (ID,SMP_ID,MEAS_TIME,OVER_LIMIT) VALUES(GEN_ID(RESULTS_ID,1),1,300,16)",
    "INSERT INTO DB_RESULTS_NUC (ID,SMP_ID,NUCLIDE,UNIT,ACTIVITY,PREC) "
    "VALUES(GEN_ID(RESULTS_NUC_ID,1),1,'Cobalt','Bq/g',0.25,2)",
    "INSERT INTO DB_RESULTS_ROI (ID,SMP_ID,LO,HI) VALUES(GEN_ID(ROI_ID,1),1,300,400)",
    "INSERT INTO DB_CALIBRATIONS (ID,SPECT_ID,ET_ID,BG_FLAG,USERNAME) VALUES(GEN_ID(OWNER_ID,1),1,1,0,'SYSDBA')",
    "INSERT INTO DB_GAIN_SETUP (ID,SPECT_ID,SERIAL,NEW_HV) VALUES(GEN_ID(GAIN_SETUP_ID,1),0,'A17',812.5)",
};

} // namespace

// Builds the current schema on an empty scratch database and compares the catalog with the name
// lists and the column orders expected at version 4109.
TEST_F(SchemaTest, NewDatabaseHasEveryObjectOfTheCurrentVersion)
{
    IBPP::Database db = db_.connect();
    // The two clock readings bracket CreateDBStruct so that CREATE_DATE can be checked against
    // them further down.
    const std::time_t before = std::time(nullptr);
    zdb.CreateDBStruct(db);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(version(db), 4109);

    // The name lists are sorted to match ORDER BY 1, so the equality fails on a missing table and
    // also on any extra user table.
    std::vector<std::string> tables = SchemaAllTableNames();
    std::sort(tables.begin(), tables.end());
    EXPECT_EQ(tables.size(), 20u);
    EXPECT_EQ(
        rows(db, "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0 ORDER BY 1"),
        tables);

    std::vector<std::string> generators = SchemaAllGeneratorNames();
    std::sort(generators.begin(), generators.end());
    EXPECT_EQ(generators.size(), 15u);
    EXPECT_EQ(
        rows(db, "SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0 ORDER BY 1"),
        generators);

    // rows joins a row's columns with '|', so the procedure and trigger bodies are compared
    // exactly, whitespace and line breaks included.
    EXPECT_EQ(rows(db, "SELECT TRIM(RDB$PROCEDURE_NAME), RDB$PROCEDURE_SOURCE FROM RDB$PROCEDURES WHERE "
                       "COALESCE(RDB$SYSTEM_FLAG,0)=0"),
              std::vector<std::string>{"GET_USER_NAME|BEGIN\n    USER_NAME = USER;\nEND"});
    EXPECT_EQ(
        rows(db, "SELECT TRIM(RDB$TRIGGER_NAME), TRIM(RDB$RELATION_NAME), RDB$TRIGGER_SOURCE FROM RDB$TRIGGERS "
                 "WHERE COALESCE(RDB$SYSTEM_FLAG,0)=0"),
        std::vector<std::string>{"DB_SAMPLES_CHANGED|DB_SAMPLES|AS\nBEGIN\n    POST_EVENT 'DB_SAMPLES_CHANGED';\nEND"});
    // Only indexes whose names start with IDX_ are listed, which leaves out the indexes behind
    // keys and constraints; each of the four has one segment.
    EXPECT_EQ(rows(db,
                   "SELECT TRIM(i.RDB$INDEX_NAME), TRIM(s.RDB$FIELD_NAME) FROM RDB$INDICES i JOIN RDB$INDEX_SEGMENTS s "
                   "ON s.RDB$INDEX_NAME=i.RDB$INDEX_NAME WHERE i.RDB$INDEX_NAME STARTING WITH 'IDX_' ORDER BY 1"),
              (std::vector<std::string>{"IDX_DATE_TIME|DATE_TIME", "IDX_METHOD|MET_ID", "IDX_SERIAL|SERIAL",
                                        "IDX_USERNAME|USERNAME"}));

    // Columns added by the ladder are appended in ladder order.
    EXPECT_EQ(columns(db, "DB_RESULTS"), (std::vector<std::string>{"ID",
                                                                   "SMP_ID",
                                                                   "MEAS_TIME",
                                                                   "ACTIVITY",
                                                                   "ACT_SD",
                                                                   "OVER_LIMIT",
                                                                   "Q_OF_FIT",
                                                                   "UNKNOWN_NUCLIDE",
                                                                   "TOTAL_COUNTS",
                                                                   "AVG_COUNTS",
                                                                   "GAIN_CORR",
                                                                   "DEAD_TIME",
                                                                   "SUMM_ACT",
                                                                   "SUMM_NORM_ACT",
                                                                   "SUMM_ACT_LIMIT",
                                                                   "SUMM_ACT_LIMIT2",
                                                                   "SUMM_ACT_LIMIT3",
                                                                   "SUMM2_NORM_ACT",
                                                                   "SUMM_ACT_SD",
                                                                   "SUMM_NORM_ACT_SD",
                                                                   "SUMM2_NORM_ACT_SD"}));
    // SPECT_BG_ID comes last because a ladder step appends it to a table that already held six
    // columns.
    EXPECT_EQ(columns(db, "DB_SAMPLES"),
              (std::vector<std::string>{"ID", "MET_ID", "SPECT_ID", "DATE_TIME", "USERNAME", "SERIAL", "SPECT_BG_ID"}));
    EXPECT_EQ(columns(db, "DB_METHODS_NUC"),
              (std::vector<std::string>{"ID", "MET_ID", "NUC_ID", "NAME", "DESCRIPTION", "DETECTION_LIMIT",
                                        "ALARM_LIMIT", "UNITS", "PREC", "FLAGS", "ALARM_LIMIT2", "ALARM_LIMIT3",
                                        "SUMM_NORM_INDEX", "SUMM2_NORM_INDEX"}));
    // For DB_METHODS only the count is checked, and for DB_SPECT only the last column, which is
    // the one the final step appends.
    EXPECT_EQ(columns(db, "DB_METHODS").size(), 27u);
    EXPECT_EQ(columns(db, "DB_SPECT").back(), "PEAKPOS_CS137");

    // SPECT_BG_ID ends as a plain TID column: NOT NULL through the domain, no default.
    EXPECT_EQ(
        one(db, "SELECT TRIM(RDB$FIELD_SOURCE), COALESCE(RDB$NULL_FLAG,0), RDB$DEFAULT_SOURCE FROM RDB$RELATION_FIELDS "
                "WHERE RDB$RELATION_NAME='DB_SAMPLES' AND RDB$FIELD_NAME='SPECT_BG_ID'"),
        "TID|0|<null>");

    // Every user may use every generator and change every table.
    EXPECT_EQ(rows(db, "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$USER_PRIVILEGES WHERE RDB$USER='PUBLIC' "
                       "AND RDB$PRIVILEGE='G' AND RDB$OBJECT_TYPE=14 ORDER BY 1"),
              generators);
    // Privilege 'I' on object type 0 is insert on a table; together with the 'G' usage check on
    // type 14 just above, every listed table and generator must carry its grant to PUBLIC.
    EXPECT_EQ(rows(db,
                   "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$USER_PRIVILEGES WHERE RDB$USER='PUBLIC' "
                   "AND RDB$PRIVILEGE='I' AND RDB$OBJECT_TYPE=0 AND RDB$RELATION_NAME STARTING WITH 'DB_' ORDER BY 1"),
              tables);

    // Every foreign key cascades.
    EXPECT_EQ(
        one(db,
            "SELECT COUNT(*) FROM RDB$REF_CONSTRAINTS WHERE RDB$UPDATE_RULE<>'CASCADE' OR RDB$DELETE_RULE<>'CASCADE'"),
        "0");
    // With the zero count above, all 15 foreign keys cascade on both update and delete.
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM RDB$REF_CONSTRAINTS"), "15");

    IBPP::Transaction tr = IBPP::TransactionFactory(db);
    tr->Start();
    IBPP::Statement st = IBPP::StatementFactory(db, tr);
    st->Execute("SELECT CREATE_DATE FROM DB_VERSION");
    ASSERT_TRUE(st->Fetch());
    IBPP::Timestamp created;
    st->Get(1, created);
    // CREATE_DATE carries no time zone, so it is rebuilt as a local calendar time; tm_year counts
    // from 1900 and tm_mon from 0.
    std::tm tm{};
    tm.tm_year = created.Year() - 1900;
    tm.tm_mon = created.Month() - 1;
    tm.tm_mday = created.Day();
    tm.tm_hour = created.Hours();
    tm.tm_min = created.Minutes();
    tm.tm_sec = created.Seconds();
    // -1 lets mktime work out daylight saving itself; forcing 0 would put a stamp written in
    // summer time one hour off.
    tm.tm_isdst = -1;
    const std::time_t createdAt = std::mktime(&tm); // the client's local time
    // One second of slack on each side, because time() and the stored stamp both drop fractions of
    // a second.
    EXPECT_GE(createdAt, before - 1);
    EXPECT_LE(createdAt, after + 1);
    tr->Commit();
    // The version table must hold exactly one row; GetDBVersion reads the version from it.
    EXPECT_EQ(count(db, "DB_VERSION"), 1);
}

TEST_F(SchemaTest, DatabaseRaisedStepByStepEqualsNewDatabaseAndKeepsItsRows)
{
    // A second scratch database built straight to the current version serves as the reference the
    // upgraded one must match.
    scratch::ScratchDb fresh;
    ASSERT_TRUE(fresh.create(env_));
    IBPP::Database freshDb = fresh.connect();
    zdb.CreateDBStruct(freshDb);

    IBPP::Database db = db_.connect();
    SchemaCreateBase(db);
    revokeGeneratorGrants(db);
    ASSERT_EQ(version(db), 4098);
    // The rows go in at 4098 so that every later step meets populated tables, not empty ones.
    exec(db, kRows4098);

    climb(db, 4104);
    // This insert runs at 4104 and succeeds only if DB_SAMPLES_STRINGS already exists at that
    // version.
    exec(db, {"INSERT INTO DB_SAMPLES_STRINGS (ID,STRING,SMP_DESC_ID) VALUES(GEN_ID(SAMPLE_STRINGS_ID,1),'Rod',1)"});
    // The step that adds the NOT NULL column SPECT_BG_ID meets a populated DB_SAMPLES.
    ASSERT_EQ(count(db, "DB_SAMPLES"), 2);
    climb(db, 4109);

    const auto expected = schema_test::catalog(freshDb);
    const auto actual = schema_test::catalog(db);
    // Equal section counts come first, so that at() below cannot miss a section the upgraded
    // catalog lacks.
    ASSERT_EQ(expected.size(), actual.size());
    for (const auto &section : expected) {
        SCOPED_TRACE(section.first);
        // A section that came back empty would compare equal to another empty one, so each
        // reference section must hold something.
        EXPECT_FALSE(section.second.empty());
        EXPECT_EQ(section.second, actual.at(section.first));
    }

    // Both old samples keep their ids and data and read 0 in SPECT_BG_ID, the value the step put
    // into existing rows.
    EXPECT_EQ(
        rows(db,
             "SELECT ID, SPECT_BG_ID, USERNAME, SERIAL, CAST(DATE_TIME AS VARCHAR(24)) FROM DB_SAMPLES ORDER BY ID"),
        (std::vector<std::string>{"1|0|OPERATOR|A17|2020-05-06 07:08:09.0000",
                                  "2|0|OPERATOR|A17|2020-05-07 10:00:00.0000"}));
    EXPECT_EQ(one(db, "SELECT NAME, UNIT FROM DB_NUCLIDES"), "Co-60|4");
    // Columns added after 4098, such as COLOR, FLAGS, SUMM_ACT_SD and TYPE, read NULL in the rows
    // that were already there.
    EXPECT_EQ(one(db, "SELECT NUC_ID, LO, HI, COLOR FROM DB_ROIS"), "1|1100|1400|<null>");
    // ALARM_LIMIT is scaled before comparing because 0.1 has no exact binary form; 0.1 times 1000
    // cast to INTEGER gives 100.
    EXPECT_EQ(one(db, "SELECT NAME, CAST(ALARM_LIMIT*1000 AS INTEGER), UNITS, FLAGS FROM DB_METHODS_NUC"),
              "Cobalt|100|Bq/g|<null>");
    EXPECT_EQ(one(db, "SELECT SMP_ID, MEAS_TIME, OVER_LIMIT, SUMM_ACT_SD FROM DB_RESULTS"), "1|300|16|<null>");
    EXPECT_EQ(one(db, "SELECT NUCLIDE, ACTIVITY, TYPE FROM DB_RESULTS_NUC"), "Cobalt|0.25|<null>");
    EXPECT_EQ(one(db, "SELECT STRING, SMP_DESC_ID FROM DB_SAMPLES_STRINGS"), "Rod|1");
    EXPECT_EQ(one(db, "SELECT SERIAL, NEW_HV FROM DB_GAIN_SETUP"), "A17|812.5");
    for (const char *t : {"DB_ETALONS", "DB_ET_ACTIVITY", "DB_SPECT", "DB_RESULTS_ROI", "DB_CALIBRATIONS", "DB_METHODS",
                          "DB_SAMPLE_DESCRIPTION"})
        EXPECT_EQ(count(db, t), 1) << t;
    // Generators continue where they were.
    EXPECT_EQ(one(db, "SELECT GEN_ID(SAMPLE_ID,0) FROM RDB$DATABASE"), "2");
}

TEST_F(SchemaTest, OrdinaryUserStoresASampleInNewAndUpgradedDatabases)
{
    IBPP::Database db = db_.connect();
    SchemaCreateBase(db);
    revokeGeneratorGrants(db);
    // The climb stops at 4105, and the refused store below shows the grants are still missing at
    // that point.
    climb(db, 4105);

    scratch::ScratchDb fresh;
    ASSERT_TRUE(fresh.create(env_));
    IBPP::Database freshDb = fresh.connect();
    zdb.CreateDBStruct(freshDb);

    schema_test::ThrowawayUser user(db);
    // Without the generator grants Firebird 3 refuses GEN_ID to this user.
    EXPECT_THROW(storeSampleAs(db_, user.name(), user.password()), IBPP::SQLException);
    EXPECT_EQ(count(db, "DB_SAMPLES"), 0);

    // UpgradeDB returns true here because steps remained to be run.
    ASSERT_TRUE(zdb.UpgradeDB(db));
    EXPECT_NO_THROW(storeSampleAs(db_, user.name(), user.password()));
    EXPECT_EQ(count(db, "DB_SAMPLES"), 1);
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM DB_RESULTS r JOIN DB_SAMPLES s ON s.ID=r.SMP_ID"), "1");

    // In a new database the generators start at zero, and each store advances SPECT_ID and
    // SAMPLE_ID once, so two stores give samples 1 and 2 pointing at spectra 1 and 2.
    EXPECT_NO_THROW(storeSampleAs(fresh, user.name(), user.password()));
    EXPECT_NO_THROW(storeSampleAs(fresh, user.name(), user.password()));
    EXPECT_EQ(rows(freshDb, "SELECT ID, SPECT_ID, USERNAME FROM DB_SAMPLES ORDER BY ID"),
              (std::vector<std::string>{"1|1|" + user.name(), "2|2|" + user.name()}));
    EXPECT_EQ(count(freshDb, "DB_RESULTS_NUC"), 2);
}

TEST_F(SchemaTest, UpgradeStepRefusesVersionsOutsideTheLadder)
{
    IBPP::Database db = db_.connect();
    zdb.CreateDBStruct(db);
    const auto before = schema_test::catalog(db);
    // Negative numbers, zero, 4097 just below the base, the current 4109, 4110 above it and the
    // largest int; climb uses steps only from 4098 through 4108.
    for (int v : {-1, 0, 4097, 4109, 4110, 2147483647}) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(zdb.UpgradeStep(db, v));
        EXPECT_EQ(version(db), 4109);
    }
    // The catalog taken before the loop shows that a refused step changed nothing.
    EXPECT_EQ(schema_test::catalog(db), before);
    // A refused version is not reported as an error.
    EXPECT_TRUE(services.errors.empty());
    // At the current version there is nothing to do, and UpgradeDB says so.
    EXPECT_FALSE(zdb.UpgradeDB(db));
    EXPECT_EQ(version(db), 4109);
}

TEST_F(SchemaTest, UpgradeDBFromAnIntermediateVersionReachesTheCurrentOne)
{
    IBPP::Database db = db_.connect();
    SchemaCreateBase(db);
    // UpgradeDB starts from whatever version is stored, here 4100, not from the base.
    climb(db, 4100);
    ASSERT_TRUE(zdb.UpgradeDB(db));
    EXPECT_EQ(version(db), 4109);
    EXPECT_EQ(columns(db, "DB_RESULTS").back(), "SUMM2_NORM_ACT_SD");
    // Counting DB_MESSAGES needs the table to exist, so the check shows the step that creates it
    // ran and left it empty.
    EXPECT_EQ(count(db, "DB_MESSAGES"), 0);
}

TEST_F(SchemaTest, FailingStepLeavesNoneOfItsChangesAndTheVersion)
{
    IBPP::Database db = db_.connect();
    SchemaCreateBase(db);
    climb(db, 4105);
    // The last statement of the step 4105 -> 4106 will meet an existing column.
    exec(db, {"ALTER TABLE DB_RESULTS_NUC ADD ALARM_LIMIT3 FLOAT"});

    // The step fails on its last statement, the extra column added above.
    EXPECT_FALSE(zdb.UpgradeStep(db, 4105));
    // Exactly one error is reported, and it names the column that clashed.
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_NE(services.errors[0].Find("ALARM_LIMIT3"), wxNOT_FOUND) << services.errors[0];
    EXPECT_EQ(version(db), 4105);
    // The table and the columns that the same step added before its last statement are all absent,
    // so the step's statements are undone as a whole and the stored version stays at 4105.
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME='DB_MESSAGES'"), "0");
    EXPECT_EQ(one(db, "SELECT COUNT(*) FROM RDB$RELATION_FIELDS WHERE RDB$FIELD_NAME IN "
                      "('SUMM_ACT_LIMIT2','SUMM_ACT_LIMIT3','ALARM_LIMIT2')"),
              "0");
    // UpgradeDB stops at the same failing step and returns false, leaving the version at 4105.
    EXPECT_FALSE(zdb.UpgradeDB(db));
    EXPECT_EQ(version(db), 4105);
}

TEST_F(SchemaTest, CreateDBStructReportsALadderStepThatFails)
{
    IBPP::Database db = db_.connect();
    // A leftover table that the step 4105 -> 4106 wants to create.
    exec(db, {"CREATE TABLE DB_MESSAGES (X INT)"});
    // CreateDBStruct runs the base and then the ladder, so the three steps up to 4105 are kept and
    // the failure surfaces as an exception.
    EXPECT_THROW(zdb.CreateDBStruct(db), IBPP::Exception);
    EXPECT_EQ(version(db), 4105);
    // The failing step named its error, and the new database is refused as a whole.
    ASSERT_EQ(services.errors.size(), 1u);
    EXPECT_NE(services.errors[0].Find("DB_MESSAGES"), wxNOT_FOUND) << services.errors[0];
}

TEST_F(SchemaTest, TestDatabaseUpgradesOrRefuses)
{
    {
        // The inner block limits this handle to the setup, before TestDatabase connects on its
        // own.
        IBPP::Database db = db_.connect();
        SchemaCreateBase(db);
        climb(db, 4106);
    }
    // 0 is returned after TestDatabase has raised the database from 4106 to 4109.
    EXPECT_EQ(zdb.TestDatabase(), 0);
    EXPECT_EQ(version(db_.connect()), 4109);
    const auto before = schema_test::catalog(db_.connect());
    EXPECT_EQ(zdb.TestDatabase(), 0); // already current: nothing changes
    EXPECT_EQ(version(db_.connect()), 4109);
    EXPECT_EQ(schema_test::catalog(db_.connect()), before);

    zdb.SetDBVersion(db_.connect(), 4110);
    // A stored version above the current one gives 6 and is left as it is, not lowered.
    EXPECT_EQ(zdb.TestDatabase(), 6);
    EXPECT_EQ(version(db_.connect()), 4110);

    exec(db_.connect(), {"DELETE FROM DB_VERSION"});
    // A version table with no row gives the same 6.
    EXPECT_EQ(zdb.TestDatabase(), 6);

    zdb.Password = wxT("certainly-wrong");
    // A wrong password gives 3 before any version is read.
    EXPECT_EQ(zdb.TestDatabase(), 3);
}

TEST(SampleColumns, StatementsFollowTheFieldTypeAndRefuseUnsafeNames)
{
    struct Case {
        const char *name;
        int type, length;
        const char *expected;
    };
    // An empty expected string means refusal; type 2 gives VARCHAR(length), types 0, 1 and 3 give
    // INT, FLOAT and FLOAT, and names of up to 31 characters are accepted.
    const Case cases[] = {
        {"COLOUR", 2, 12, "ALTER TABLE DB_SAMPLES ADD COLOUR VARCHAR(12);"},
        {"SAMPLE", 2, 64, "ALTER TABLE DB_SAMPLES ADD SAMPLE VARCHAR(64);"},
        {"REPEAT", 0, 0, "ALTER TABLE DB_SAMPLES ADD REPEAT INT;"},
        {"THICKNESS", 1, 0, "ALTER TABLE DB_SAMPLES ADD THICKNESS FLOAT;"},
        {"WEIGHT", 3, 0, "ALTER TABLE DB_SAMPLES ADD WEIGHT FLOAT;"},
        {"Batch_no_2", 0, 0, "ALTER TABLE DB_SAMPLES ADD Batch_no_2 INT;"},
        {"A234567890123456789012345678901", 0, 0, "ALTER TABLE DB_SAMPLES ADD A234567890123456789012345678901 INT;"},
        {"A2345678901234567890123456789012", 0, 0, ""}, // 32 characters
        {"", 0, 0, ""},
        {"1ST", 0, 0, ""},
        {"_X", 0, 0, ""},
        {"X INT; DROP TABLE DB_SAMPLES", 0, 0, ""},
        {"X--", 0, 0, ""},
        {"\"X\"", 0, 0, ""},
        {"X Y", 0, 0, ""},
        {"X$", 0, 0, ""},
        {"D\xC3\x9C"
         "SE",
         0, 0, ""},
        {"COLOUR", 2, 0, ""},
        {"COLOUR", 2, 8192, ""},
        {"COLOUR", 4, 10, ""},
        {"COLOUR", -1, 10, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SampleColumnAddStatement(c.name, c.type, c.length), c.expected);
        // The drop statement ignores type and length and is refused exactly when the name is not a
        // valid identifier.
        EXPECT_EQ(IsValidSqlIdentifier(c.name), SampleColumnDropStatement(c.name) != "");
    }
    EXPECT_EQ(SampleColumnDropStatement("COLOUR"), "ALTER TABLE DB_SAMPLES DROP COLOUR;");
    EXPECT_EQ(SampleColumnDropStatement("X; DROP TABLE DB_SAMPLES"), "");
}

TEST_F(SchemaTest, SampleDescriptionColumnIsAddedAndDropped)
{
    IBPP::Database db = db_.connect();
    zdb.CreateDBStruct(db);
    exec(db, {SampleColumnAddStatement("COLOUR", 2, 12)});
    // Field type 37 with a character length of 12 shows that the statement made a VARCHAR column,
    // not a text blob.
    EXPECT_EQ(one(db, "SELECT f.RDB$FIELD_TYPE, f.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f "
                      "ON f.RDB$FIELD_NAME=rf.RDB$FIELD_SOURCE WHERE rf.RDB$RELATION_NAME='DB_SAMPLES' AND "
                      "rf.RDB$FIELD_NAME='COLOUR'"),
              "37|12"); // VARCHAR(12)
    exec(db, {SampleColumnDropStatement("COLOUR")});
    // Once the column is dropped, SPECT_BG_ID is the last column again, so the drop removed only
    // COLOUR.
    EXPECT_EQ(columns(db, "DB_SAMPLES").back(), "SPECT_BG_ID");
}
