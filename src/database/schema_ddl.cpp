// The tables in this file are laid out by hand.
// clang-format off
#include "database/schema_ddl.h"


namespace {

// Pairs a table's name with its CREATE statement; the name alone feeds the grants and
// SchemaBaseTableNames().
struct TTableDef {
    const char *name;
    const char *ddl;
};

// Base tables in creation order. Foreign keys cascade so that deleting a
// method, nuclide, standard, field or sample removes what hangs from it.
const TTableDef kBaseTables[] = {
    {"DB_VERSION", "CREATE TABLE DB_VERSION (VERSION INT,CREATE_DATE TIMESTAMP);"},
    {"DB_GAIN_SETUP",
     "CREATE TABLE DB_GAIN_SETUP (\n"
     "  ID TID,\n"
     "  SPECT_ID TID,\n"
     "  DATE_TIME TIMESTAMP,\n"
     "  TEMPERATURE FLOAT,\n"
     "  SERIAL TSERIAL,\n"
     "  LUT_CHSUM INT,\n"
     "  NCHANNELS INT,\n"
     "  FLAGS INT,\n"
     "  OLD_HV FLOAT,\n"
     "  OLD_ADC_GAIN FLOAT,\n"
     "  OLD_ADC_OFFSET FLOAT,\n"
     "  OLD_FWHM_CS137 FLOAT,\n"
     "  NEW_HV FLOAT,\n"
     "  NEW_ADC_GAIN FLOAT,\n"
     "  NEW_ADC_OFFSET FLOAT,\n"
     "  NEW_FWHM_CS137 FLOAT,\n"
     "  PRIMARY KEY(ID)\n"
     ");"},
    {"DB_NUCLIDES",
     "CREATE TABLE DB_NUCLIDES (\n"
     "  ID TID,\n"
     "  NAME TNAME,\n"
     "  HALF_LIFE FLOAT,\n"
     "  UNIT INT,\n"
     "  PRIMARY KEY(ID)\n"
     ");"},
    {"DB_ROIS",
     "CREATE TABLE DB_ROIS (\n"
     "  ID TID,\n"
     "  NUC_ID TID,\n"
     "  LO FLOAT,\n"
     "  HI FLOAT,\n"
     "  PRIMARY KEY(ID),\n"
     "  FOREIGN KEY(NUC_ID) REFERENCES DB_NUCLIDES(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
     ");"},
    {"DB_SAMPLE_DESCRIPTION",
     "CREATE TABLE DB_SAMPLE_DESCRIPTION (\n"
     "  ID TID,\n"
     "  NAME TNAME,\n"
     "  DESCRIPTION VARCHAR(32),\n"
     "  REC_TYPE INT,\n"
     "  MINI INT DEFAULT 0,\n"
     "  MAXI INT DEFAULT 0,\n"
     "  MINF FLOAT DEFAULT 0,\n"
     "  MAXF FLOAT DEFAULT 0,\n"
     "  PRECF INT DEFAULT 0,\n"
     "  MAXS INT DEFAULT 0,\n"
     "  DESFS VARCHAR(256) DEFAULT '',\n"
     "  FLAGS INT,\n"
     "  PRIMARY KEY(ID)\n"
     ");"},
    {"DB_METHODS",
     "CREATE TABLE DB_METHODS (\n"
     "  ID TID,\n"
     "  NAME TNAME,\n"
     "  DESCRIPTION VARCHAR(128),\n"
     "  GEOMETRY INT,\n"
     "  MEASURE_PERIOD INT,\n"
     "  BG_MEASURE_PERIOD INT,\n"
     "  LSQ_ANALYSIS INT,\n"
     "  PEAK_ANALYSIS INT,\n"
     "  MASS_ACTIVITY INT,\n"
     "  HAS_LIMITS INT,\n"
     "  FLAGS INT,\n"
     "  PRIMARY KEY(ID)\n"
     ");"},
    {"DB_METHODS_NUC",
     "CREATE TABLE DB_METHODS_NUC (\n"
     "  ID TID,\n"
     "  MET_ID TID,\n"
     "  NUC_ID TID,\n"
     "  NAME TNAME,\n"
     "  DESCRIPTION VARCHAR(128),\n"
     "  DETECTION_LIMIT FLOAT,\n"
     "  ALARM_LIMIT FLOAT,\n"
     "  UNITS TUNIT,\n"
     "  PREC INT,\n"
     "  PRIMARY KEY(ID),\n"
     "  FOREIGN KEY(MET_ID) REFERENCES DB_METHODS(ID) ON UPDATE CASCADE ON DELETE CASCADE,\n"
     "  FOREIGN KEY(NUC_ID) REFERENCES DB_NUCLIDES(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
     ");"},
    {"DB_ETALONS",
     "CREATE TABLE DB_ETALONS (\n"
     "  ID TID,\n"
     "  MET_ID TID,\n"
     "  NAME TNAME,\n"
     "  DESCRIPTION VARCHAR(128),\n"
     "  REF_DATE DATE,\n"
     "  EXPIRE_DATE DATE,\n"
     "  WEIGHT FLOAT,\n"
     "  MASS_ACTIVITY INT,\n"
     "  PRIMARY KEY(ID),\n"
     "  FOREIGN KEY(MET_ID) REFERENCES DB_METHODS(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
     ");"},
    {"DB_ET_ACTIVITY",
     "CREATE TABLE DB_ET_ACTIVITY (\n"
     "  ID TID,\n"
     "  ET_ID TID,\n"
     "  MET_NUC_ID TID,\n"
     "  ACTIVITY FLOAT,\n"
     "  PRIMARY KEY(ID),\n"
     "  FOREIGN KEY(ET_ID) REFERENCES DB_ETALONS(ID) ON UPDATE CASCADE ON DELETE CASCADE,\n"
     "  FOREIGN KEY(MET_NUC_ID) REFERENCES DB_METHODS_NUC(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
     ");"},
    {"DB_METHODS_SAMPLE_DESC",
     "CREATE TABLE DB_METHODS_SAMPLE_DESC (\n"
     "  ID TID,\n"
     "  MET_ID TID,\n"
     "  SAMPLE_DESC_ID TID,\n"
     "  FLAGS INT,\n"
     "  PRIMARY KEY(ID),\n"
     "  FOREIGN KEY(MET_ID) REFERENCES DB_METHODS(ID) ON UPDATE CASCADE ON DELETE CASCADE,\n"
     "  FOREIGN KEY(SAMPLE_DESC_ID) REFERENCES DB_SAMPLE_DESCRIPTION(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
     ");"},
    {"DB_GEOM_CORR",
     "CREATE TABLE DB_GEOM_CORR (\n"
     "  ID TID,\n"
     "  MET_ID TID,\n"
     "  VAR_ID TID,\n"
     "  NAME TNAME,\n"
     "  FUNC BLOB,\n"
     "  PRIMARY KEY(ID),\n"
     "  FOREIGN KEY(MET_ID) REFERENCES DB_METHODS(ID) ON UPDATE CASCADE ON DELETE CASCADE,\n"
     "  FOREIGN KEY(VAR_ID) REFERENCES DB_SAMPLE_DESCRIPTION(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
     ");"},
    {"DB_SAMPLES",
     "CREATE TABLE DB_SAMPLES (\n"
     "  ID TID,\n"
     "  MET_ID TID,\n"
     "  SPECT_ID TID,\n"
     "  DATE_TIME TIMESTAMP,\n"
     "  USERNAME TUSER,\n"
     "  SERIAL TSERIAL,\n"
     "  PRIMARY KEY(ID)\n"
     ");"},
    {"DB_RESULTS",
     "CREATE TABLE DB_RESULTS (\n"
     "  ID TID,\n"
     "  SMP_ID TID,\n"
     "  MEAS_TIME INT,\n"
     "  ACTIVITY FLOAT,\n"
     "  ACT_SD FLOAT,\n"
     "  OVER_LIMIT INT,\n"
     "  Q_OF_FIT FLOAT,\n"
     "  UNKNOWN_NUCLIDE INT,\n"
     "  TOTAL_COUNTS INT,\n"
     "  AVG_COUNTS FLOAT,\n"
     "  GAIN_CORR FLOAT,\n"
     "  DEAD_TIME FLOAT,\n"
     "  PRIMARY KEY(ID),\n"
     "  FOREIGN KEY(SMP_ID) REFERENCES DB_SAMPLES(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
     ");"},
    {"DB_RESULTS_NUC",
     "CREATE TABLE DB_RESULTS_NUC (\n"
     "  ID TID,\n"
     "  SMP_ID TID,\n"
     "  NUCLIDE TNAME,\n"
     "  UNIT TUNIT,\n"
     "  ACTIVITY FLOAT,\n"
     "  ACT_SD FLOAT,\n"
     "  DETECTION_LIMIT FLOAT,\n"
     "  ALARM_LIMIT FLOAT,\n"
     "  PREC INT,\n"
     "  BELOW_DET INT,\n"
     "  OVER_LIMIT INT,\n"
     "  PRIMARY KEY(ID),\n"
     "  FOREIGN KEY(SMP_ID) REFERENCES DB_SAMPLES(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
     ");"},
    {"DB_RESULTS_ROI",
     "CREATE TABLE DB_RESULTS_ROI (\n"
     "  ID TID,\n"
     "  SMP_ID TID,\n"
     "  LO FLOAT,\n"
     "  HI FLOAT,\n"
     "  PRIMARY KEY(ID),\n"
     "  FOREIGN KEY(SMP_ID) REFERENCES DB_SAMPLES(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
     ");"},
    {"DB_CALIBRATIONS",
     "CREATE TABLE DB_CALIBRATIONS (\n"
     "  ID TID,\n"
     "  SPECT_ID TID,\n"
     "  ET_ID TID,\n"
     "  BG_FLAG INT,\n"
     "  DATE_TIME TIMESTAMP,\n"
     "  USERNAME TUSER,\n"
     "  PRIMARY KEY(ID)\n"
     ");"},
    {"DB_SPECT",
     "CREATE TABLE DB_SPECT (\n"
     "  ID TID,\n"
     "  DEVICE INT,\n"
     "  DATE_TIME TIMESTAMP,\n"
     "  TEMPERATURE FLOAT,\n"
     "  SERIAL TSERIAL,\n"
     "  LUT_CHSUM INT,\n"
     "  LIVE_TIME FLOAT,\n"
     "  CLOCK_TIME FLOAT,\n"
     "  NCHANNELS INT,\n"
     "  FLAGS INT,\n"
     "  ENERGY_OFFSET FLOAT,\n"
     "  ENERGY_SLOPE FLOAT,\n"
     "  ENERGY_QUAD FLOAT,\n"
     "  ENERGY_CALC INT,\n"
     "  TOTAL_CNTS INT,\n"
     "  SPECTRUM TSPECTRUM,\n"
     "  PRIMARY KEY(ID)\n"
     ");"},
    {"DB_REPORT_TEMPLATES",
     "CREATE TABLE DB_REPORT_TEMPLATES (\n"
     "  ID TID,\n"
     "  MET_ID TID,\n"
     "  FLAG INT,\n"
     "  TEMPLATE BLOB,\n"
     "  PRIMARY KEY(ID),\n"
     "  FOREIGN KEY(MET_ID) REFERENCES DB_METHODS(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
     ");"},
};

// Created in the first group because the tables use them. TID is NOT NULL, so every id and
// foreign-key column declared TID rejects NULL.
const char *const kDomains[] = {
    "CREATE DOMAIN TID AS INTEGER NOT NULL;",
    "CREATE DOMAIN TSPECTRUM AS BLOB;",
    "CREATE DOMAIN TUSER AS VARCHAR(32);",
    "CREATE DOMAIN TUNIT AS VARCHAR(16);",
    "CREATE DOMAIN TNAME AS VARCHAR(64);",
    "CREATE DOMAIN TSERIAL AS VARCHAR(16);",
};

// Returns USER, the user name of the calling connection.
const char *const kProcedure =
    "CREATE PROCEDURE GET_USER_NAME RETURNS (USER_NAME CHAR(128)) AS\n"
    "BEGIN\n"
    "    USER_NAME = USER;\n"
    "END;";

// Each index becomes its own committed group, after the tables and the version row.
const char *const kIndexes[] = {
    "CREATE INDEX IDX_DATE_TIME ON DB_SAMPLES (DATE_TIME);",
    "CREATE INDEX IDX_SERIAL    ON DB_SAMPLES (SERIAL);",
    "CREATE INDEX IDX_USERNAME  ON DB_SAMPLES (USERNAME);",
    "CREATE INDEX IDX_METHOD    ON DB_SAMPLES (MET_ID);",
};

// Posts the event DB_SAMPLES_CHANGED after any insert, update or delete on DB_SAMPLES. It is not
// in the base build; the ladder step from 4098 adds it, so a new database gets it while being
// upgraded.
const char *const kTrigger =
    "CREATE TRIGGER DB_SAMPLES_CHANGED FOR DB_SAMPLES AFTER INSERT OR UPDATE OR DELETE AS\n"
    "BEGIN\n"
    "    POST_EVENT 'DB_SAMPLES_CHANGED';\n"
    "END;";

// Added by the ladder step from 4102, together with its own generator SAMPLE_STRINGS_ID.
const char *const kSamplesStringsTable =
    "CREATE TABLE DB_SAMPLES_STRINGS (\n"
    "  ID TID,\n"
    "  STRING TNAME,\n"
    "  SMP_DESC_ID INT,\n"
    "  PRIMARY KEY(ID),\n"
    "  FOREIGN KEY(SMP_DESC_ID) REFERENCES DB_SAMPLE_DESCRIPTION(ID) ON UPDATE CASCADE ON DELETE CASCADE\n"
    ");";

// Added by the ladder step from 4105, in the same group as its grant.
const char *const kMessagesTable =
    "CREATE TABLE DB_MESSAGES (\n"
    "  ID TID,\n"
    "  DESCRIPTION VARCHAR(255),\n"
    "  PRIMARY KEY(ID)\n"
    ");";

// The table name is spliced in unchecked, so only the constant names of this file are passed here.
std::string TableGrant(const std::string &table) { return "GRANT ALL ON " + table + " TO PUBLIC;"; }

// Each step is keyed by the version it starts from. UpgradeStep runs its groups, committing each
// one, then sets the version to from + 1, so the steps must follow one another without a gap from
// 4098 up to the last. Within a step, each inner brace list is one group and one commit.
std::vector<TLadderStep> BuildLadder()
{
    std::vector<TLadderStep> l;
    // The shape {4098, {{{kTrigger}}}} is one step holding one group that holds one statement.
    l.push_back({4098, {{{kTrigger}}}});
    l.push_back({4099, {{{"ALTER TABLE DB_RESULTS_NUC ADD TYPE INT;"}}}});
    // Both columns are added in one group and appear with the same commit.
    l.push_back({4100, {{{"ALTER TABLE DB_SPECT ADD FWHM_CS137 FLOAT", "ALTER TABLE DB_SPECT ADD PEAKPOS_CS137 FLOAT"}}}});
    l.push_back({4101, {{{"ALTER TABLE DB_METHODS ADD NUC_LIB BLOB"}}}});
    // The generator is usable by ordinary users only with its own grant
    // (Firebird 3); it can be granted once its creation is committed.
    l.push_back({4102,
                  {{{kSamplesStringsTable}},
                   {{TableGrant("DB_SAMPLES_STRINGS")}},
                   {{"CREATE GENERATOR SAMPLE_STRINGS_ID;"}},
                   {{SchemaGeneratorGrant("SAMPLE_STRINGS_ID")}}}});
    // The six columns of step 4103 are added in a single group and a single commit.
    l.push_back({4103,
                  {{{"ALTER TABLE DB_METHODS ADD CHECK_SUMM_ACT INT;", "ALTER TABLE DB_METHODS ADD CHECK_SUMM_NORM_ACT INT;",
                     "ALTER TABLE DB_METHODS ADD SUMM_ACT_LIMIT FLOAT;", "ALTER TABLE DB_METHODS_NUC ADD FLAGS INT;",
                     "ALTER TABLE DB_RESULTS ADD SUMM_ACT FLOAT;", "ALTER TABLE DB_RESULTS ADD SUMM_NORM_ACT FLOAT;"}}}});
    // SPECT_BG_ID is NOT NULL (domain TID). Firebird 3 refuses such a column
    // on a table that holds rows unless it has a default, and a default cannot
    // be dropped in the transaction that added the column. So: add it with
    // default 0 ("no background"), store 0 in every existing row, then drop
    // the default; the column ends as a plain TID column.
    l.push_back({4104,
                  {{{"ALTER TABLE DB_SAMPLES ADD SPECT_BG_ID TID DEFAULT 0;", "ALTER TABLE DB_ROIS ADD COLOR INT;",
                     "ALTER TABLE DB_RESULTS_ROI ADD COLOR INT;"}},
                   {{"UPDATE DB_SAMPLES SET SPECT_BG_ID=0;"}},
                   {{"ALTER TABLE DB_SAMPLES ALTER SPECT_BG_ID DROP DEFAULT;"}}}});
    // Creating DB_MESSAGES, granting it and adding the nine limit columns all commit together.
    l.push_back({4105,
                  {{{kMessagesTable, TableGrant("DB_MESSAGES"), "ALTER TABLE DB_METHODS ADD SUMM_ACT_LIMIT2 FLOAT;",
                     "ALTER TABLE DB_METHODS ADD SUMM_ACT_LIMIT3 FLOAT;", "ALTER TABLE DB_METHODS_NUC ADD ALARM_LIMIT2 FLOAT;",
                     "ALTER TABLE DB_METHODS_NUC ADD ALARM_LIMIT3 FLOAT;", "ALTER TABLE DB_RESULTS ADD SUMM_ACT_LIMIT FLOAT;",
                     "ALTER TABLE DB_RESULTS ADD SUMM_ACT_LIMIT2 FLOAT;", "ALTER TABLE DB_RESULTS ADD SUMM_ACT_LIMIT3 FLOAT;",
                     "ALTER TABLE DB_RESULTS_NUC ADD ALARM_LIMIT2 FLOAT;", "ALTER TABLE DB_RESULTS_NUC ADD ALARM_LIMIT3 FLOAT;"}}}});
    l.push_back({4106,
                  {{{"ALTER TABLE DB_METHODS ADD SUMM2_ACT_LIMIT FLOAT;", "ALTER TABLE DB_METHODS ADD SUMM2_ACT_LIMIT2 FLOAT;",
                     "ALTER TABLE DB_METHODS ADD SUMM2_ACT_LIMIT3 FLOAT;", "ALTER TABLE DB_METHODS ADD SUMM_NORM_ACT_LIMIT FLOAT;",
                     "ALTER TABLE DB_METHODS ADD SUMM_NORM_ACT_LIMIT2 FLOAT;", "ALTER TABLE DB_METHODS ADD SUMM_NORM_ACT_LIMIT3 FLOAT;",
                     "ALTER TABLE DB_METHODS ADD SUMM2_NORM_ACT_LIMIT FLOAT;", "ALTER TABLE DB_METHODS ADD SUMM2_NORM_ACT_LIMIT2 FLOAT;",
                     "ALTER TABLE DB_METHODS ADD SUMM2_NORM_ACT_LIMIT3 FLOAT;", "ALTER TABLE DB_METHODS_NUC ADD SUMM_NORM_INDEX FLOAT;",
                     "ALTER TABLE DB_METHODS_NUC ADD SUMM2_NORM_INDEX FLOAT;"}}}});
    // Step 4107 adds its two columns in one group.
    l.push_back({4107, {{{"ALTER TABLE DB_METHODS ADD CHECK_SUMM2_NORM_ACT INT;", "ALTER TABLE DB_RESULTS ADD SUMM2_NORM_ACT FLOAT;"}}}});
    // The last step also grants every generator again: databases built before
    // the generator grants existed get them on their way up (a repeated
    // grant changes nothing).
    TSchemaGroup last{{"ALTER TABLE DB_RESULTS ADD SUMM_ACT_SD FLOAT;", "ALTER TABLE DB_RESULTS ADD SUMM_NORM_ACT_SD FLOAT;",
                       "ALTER TABLE DB_RESULTS ADD SUMM2_NORM_ACT_SD FLOAT;"}};
    // Appends a grant for each of the 15 generators: the 14 base ones plus SAMPLE_STRINGS_ID.
    for (const std::string &g : SchemaAllGeneratorNames())
        last.statements.push_back(SchemaGeneratorGrant(g));
    // The last step starts at 4108; a database already past it finds no step in SchemaLadderStep.
    l.push_back({4108, {last}});
    return l;
}

} // namespace

// Built once on first call, in creation order, from kBaseTables; it lists 18 tables.
const std::vector<std::string> &SchemaBaseTableNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const TTableDef &t : kBaseTables)
            v.push_back(t.name);
        return v;
    }();
    return names;
}

// The 14 generators of the base build, all created in one group before any table.
const std::vector<std::string> &SchemaBaseGeneratorNames()
{
    static const std::vector<std::string> names = {
        "SPECT_ID",   "OWNER_ID", "NUCLIDE_ID", "ETALON_ID",      "ROI_ID",           "SAMPLE_DESC_ID", "ET_ACT_ID",
        "METHOD_ID",  "CALIB_ID", "RESULTS_ID", "RESULTS_NUC_ID", "GAIN_SETUP_ID",    "SAMPLE_ID",      "REPORT_ID",
    };
    return names;
}

// The base generators plus the one added by the ladder step from 4102.
const std::vector<std::string> &SchemaAllGeneratorNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v = SchemaBaseGeneratorNames();
        v.push_back("SAMPLE_STRINGS_ID");
        return v;
    }();
    return names;
}

// The base tables plus the two added by the ladder steps from 4102 and 4105.
const std::vector<std::string> &SchemaAllTableNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v = SchemaBaseTableNames();
        v.push_back("DB_SAMPLES_STRINGS");
        v.push_back("DB_MESSAGES");
        return v;
    }();
    return names;
}

// The generator name is spliced in unchecked, so only the constant names of this file reach here.
std::string SchemaGeneratorGrant(const std::string &generator)
{
    return "GRANT USAGE ON GENERATOR " + generator + " TO PUBLIC;";
}

// Domains come first because the tables use them, then the generators. Each of the 18 tables
// follows in its own group, in kBaseTables order, so a foreign key's target already exists
// (DB_ROIS after DB_NUCLIDES). That makes 20 groups. DB_VERSION is among them, ahead of the
// version row insert that follows.
std::vector<TSchemaGroup> SchemaBaseGroupsBeforeVersionRow()
{
    std::vector<TSchemaGroup> groups;
    TSchemaGroup domains;
    for (const char *d : kDomains)
        domains.statements.push_back(d);
    groups.push_back(domains);
    TSchemaGroup generators;
    for (const std::string &g : SchemaBaseGeneratorNames())
        generators.statements.push_back("CREATE GENERATOR " + g + ";");
    groups.push_back(generators);
    for (const TTableDef &t : kBaseTables)
        groups.push_back({{t.ddl}});
    return groups;
}

// These groups come after the version row: the procedure, four index groups, and one grant group.
// The grant group holds 18 table grants, 14 generator grants and kEndAttachmentGrant with a
// terminator added.
std::vector<TSchemaGroup> SchemaBaseGroupsAfterVersionRow()
{
    std::vector<TSchemaGroup> groups;
    groups.push_back({{kProcedure}});
    for (const char *i : kIndexes)
        groups.push_back({{i}});
    TSchemaGroup grants;
    for (const TTableDef &t : kBaseTables)
        grants.statements.push_back(TableGrant(t.name));
    // Firebird 3 checks USAGE on a generator for GEN_ID: without it ordinary
    // users could not take new ids.
    for (const std::string &g : SchemaBaseGeneratorNames())
        grants.statements.push_back(SchemaGeneratorGrant(g));
    grants.statements.push_back(std::string(kEndAttachmentGrant) + ";");
    groups.push_back(grants);
    return groups;
}

// A linear search over the eleven steps. It returns null for any version with no step, such as one
// below 4098 or the last version reached, and UpgradeStep then reports failure. The pointer stays
// valid because the static ladder is never changed.
const TLadderStep *SchemaLadderStep(int from)
{
    static const std::vector<TLadderStep> ladder = BuildLadder();
    for (const TLadderStep &s : ladder)
        if (s.from == from)
            return &s;
    return nullptr;
}

// The rule is 1 to 31 characters, an ASCII letter first, then only ASCII letters, digits or
// underscores. "THICKNESS" and "Col_2" pass; "2ND", "MY-COL" and the empty string fail.
bool IsValidSqlIdentifier(const std::string &name)
{
    if (name.empty() || name.size() > 31)
        return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(name[0]))
        return false;
    for (char c : name)
        if (!letter(c) && !digit(c) && c != '_')
            return false;
    return true;
}

// An empty string is returned for any rejected input, so callers must test for it before
// executing. ("SAMPLE", 2, 64) gives "ALTER TABLE DB_SAMPLES ADD SAMPLE VARCHAR(64);", and
// ("WEIGHT", 3, 0) gives "ALTER TABLE DB_SAMPLES ADD WEIGHT FLOAT;". maxLength is read only for
// strings.
std::string SampleColumnAddStatement(const std::string &name, int recType, int maxLength)
{
    if (!IsValidSqlIdentifier(name))
        return std::string();
    std::string type;
    switch (recType) {
    case 0:
        type = " INT";
        break;
    case 1:
    // A weight (type 3) is stored as a FLOAT column, like a real.
    case 3:
        type = " FLOAT";
        break;
    case 2:
        // A UTF8 VARCHAR holds at most 8191 characters.
        if (maxLength < 1 || maxLength > 8191)
            return std::string();
        type = " VARCHAR(" + std::to_string(maxLength) + ")";
        break;
    // Any recType outside 0 to 3 yields no statement.
    default:
        return std::string();
    }
    return "ALTER TABLE DB_SAMPLES ADD " + name + type + ";";
}

// Returns an empty string for an invalid name, as the add statement does; a valid name such as
// "REPEAT" gives "ALTER TABLE DB_SAMPLES DROP REPEAT;".
std::string SampleColumnDropStatement(const std::string &name)
{
    if (!IsValidSqlIdentifier(name))
        return std::string();
    return "ALTER TABLE DB_SAMPLES DROP " + name + ";";
}
