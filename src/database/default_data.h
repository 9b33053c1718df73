// The starting content of a new database as tables: nuclides with their
// regions of interest, the sample-description fields, and the three default
// measuring methods with their nuclides, standards, fields, correction and
// report templates. Texts are the untranslated catalogue keys; they pass
// through the translation catalogue when they are written.
#pragma once

#include <string>
#include <vector>

struct TDefNuclide {
    const char *name;
    float halfLife;
    int unit; // half-life unit code (4 years, 6 million years)
};

struct TDefRoi {
    int nuclide;  // index into DefaultNuclides()
    float lo, hi; // keV
};

struct TDefSampleField {
    const char *name; // column name in DB_SAMPLES, stored untranslated
    const char *description;
    int recType; // 0 integer, 1 real, 2 string, 3 weight
    int mini, maxi;
    float minf, maxf;
    int flags;
};

struct TDefMethodNuclide {
    const char *name;
    int nuclide; // index into DefaultNuclides()
    float detectionLimit, alarmLimit;
    const char *units;
    int prec;
};

struct TDefStandard {
    const char *name, *description;
    float weight;
};

struct TDefTemplate {
    const char *file; // below "locale/" + language + "/reports"
    int flag;         // 1 under the limits, 2 first alarm level
};

struct TDefMethod {
    const char *name, *description;
    int geometry, measurePeriod, bgMeasurePeriod, lsqAnalysis, peakAnalysis, massActivity, hasLimits, flags;
    std::vector<TDefMethodNuclide> nuclides;
    std::vector<TDefStandard> standards;
    std::vector<int> fields; // indexes into DefaultSampleFields(), in form order
    bool thicknessCorrection;
    std::vector<TDefTemplate> templates;
};

enum { DEF_METHOD_STEEL = 0, DEF_METHOD_DUST = 1, DEF_METHOD_GEO = 2 };

const std::vector<TDefNuclide> &DefaultNuclides();
const std::vector<TDefRoi> &DefaultRois();
const std::vector<TDefSampleField> &DefaultSampleFields();
// The DB_SAMPLES columns of the default fields (SAMPLE is wider than its MAXI).
const std::vector<std::string> &DefaultSampleColumnStatements();
const std::vector<TDefMethod> &DefaultMethods(); // steel, dust, geological

// The correction table of the steel method, relative to the application directory.
constexpr const char *DEF_CORRECTION_FILE = "corr/corr_co.txt";
constexpr const char *DEF_CORRECTION_NAME = "Thickness correction";
constexpr const char *DEF_CORRECTION_FIELD = "THICKNESS";

// Statements of the default data, in the order they are prepared.
constexpr const char *DEF_SQL_NUCLIDE = "INSERT INTO DB_NUCLIDES (ID,NAME,HALF_LIFE,UNIT) VALUES(?,?,?,?)";
constexpr const char *DEF_SQL_ROI = "INSERT INTO DB_ROIS (ID,NUC_ID,LO,HI) VALUES(?,?,?,?)";
constexpr const char *DEF_SQL_FIELD =
    "INSERT INTO DB_SAMPLE_DESCRIPTION (ID,NAME,DESCRIPTION,REC_TYPE,MINI,MAXI,MINF,MAXF,PRECF,MAXS,DESFS,FLAGS) "
    "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char *DEF_SQL_METHOD =
    "INSERT INTO DB_METHODS (ID,NAME,DESCRIPTION,GEOMETRY,MEASURE_PERIOD,BG_MEASURE_PERIOD,LSQ_ANALYSIS,PEAK_ANALYSIS,"
    "MASS_ACTIVITY,HAS_LIMITS,FLAGS) VALUES(?,?,?,?,?,?,?,?,?,?,?)";
constexpr const char *DEF_SQL_METHOD_NUCLIDE =
    "INSERT INTO DB_METHODS_NUC (ID,MET_ID,NUC_ID,DETECTION_LIMIT,ALARM_LIMIT,UNITS,PREC,NAME) VALUES(?,?,?,?,?,?,?,?)";
constexpr const char *DEF_SQL_STANDARD =
    "INSERT INTO DB_ETALONS (ID,MET_ID,NAME,DESCRIPTION,REF_DATE,EXPIRE_DATE,WEIGHT) VALUES(?,?,?,?,?,?,?)";
constexpr const char *DEF_SQL_STANDARD_ACTIVITY =
    "INSERT INTO DB_ET_ACTIVITY (ID,ET_ID,MET_NUC_ID,ACTIVITY) VALUES(?,?,?,?)";
constexpr const char *DEF_SQL_METHOD_FIELD =
    "INSERT INTO DB_METHODS_SAMPLE_DESC (ID,MET_ID,SAMPLE_DESC_ID,FLAGS) VALUES(?,?,?,?)";
constexpr const char *DEF_SQL_CORRECTION = "INSERT INTO DB_GEOM_CORR(ID,MET_ID,VAR_ID,NAME,FUNC) VALUES(?,?,?,?,?)";
constexpr const char *DEF_SQL_TEMPLATE = "INSERT INTO DB_REPORT_TEMPLATES(ID,MET_ID,FLAG,TEMPLATE) VALUES(?,?,?,?)";

// Folder of the default report templates for a language option value,
// relative to the application directory: "locale/" + language + "/reports".
std::string DefaultTemplateFolder(const std::string &language);
