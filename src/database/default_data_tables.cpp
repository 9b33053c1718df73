// The tables in this file are laid out by hand.
// clang-format off
#include "database/default_data.h"

#include "database/schema_ddl.h"

// Catalogue keys of the default texts; the marker only lets the catalogue
// tools find them.
#define N_(text) text

namespace {
// Positions in DefaultNuclides(), so the order here must match that list: CO60 is 0 through U238
// at 6. The ROI and method tables refer to nuclides only through these values.
enum { CO60, CS137, RA226, K40, TH232, AM241, U238 };
// Positions in DefaultSampleFields(). Steel's list {F_SAMPLE, F_WEIGHT, F_THICKNESS, F_REPEAT} is
// {0, 1, 3, 2}: form order, not table order.
enum { F_SAMPLE, F_WEIGHT, F_REPEAT, F_THICKNESS };
} // namespace

const std::vector<TDefNuclide> &DefaultNuclides()
{
    // Unit codes follow the header: Co-60 is 5.271 in unit 4 (years), and Th-232 is 14000 in unit
    // 6 (million years).
    static const std::vector<TDefNuclide> v = {
        {N_("Co-60"), 5.271f, 4},  {N_("Cs-137"), 30.17f, 4}, {N_("Ra-226"), 1600.0f, 4}, {N_("K-40"), 1277.0f, 6},
        {N_("Th-232"), 14000.0f, 6}, {N_("Am-241"), 432.2f, 4}, {N_("U-238"), 4468.0f, 6},
    };
    return v;
}

const std::vector<TDefRoi> &DefaultRois()
{
    // A nuclide may have several windows, each its own DB_ROIS row; RA226 and U238 share the same
    // four energy windows.
    static const std::vector<TDefRoi> v = {
        {CO60, 1100, 1400}, {CS137, 600, 720},   {RA226, 130, 400},   {RA226, 560, 660},
        {RA226, 1050, 1170}, {RA226, 1680, 1850}, {K40, 1350, 1570},   {TH232, 170, 365},
        {TH232, 540, 630},  {TH232, 850, 1010},  {TH232, 2500, 2700}, {AM241, 35, 75},
        {U238, 130, 400},   {U238, 560, 660},    {U238, 1050, 1170},  {U238, 1680, 1850},
    };
    return v;
}

const std::vector<TDefSampleField> &DefaultSampleFields()
{
    // recType follows the header codes. SAMPLE is a string of at most 20 characters, and REPEAT an
    // integer from 1 to 20. THICKNESS is a real from 4 to 60, and WEIGHT is type 3 with no limits
    // set.
    static const std::vector<TDefSampleField> v = {
        {"SAMPLE", N_("Sample serial"), 2, 0, 20, 0, 0, 2},
        {"WEIGHT", N_("Sample weight"), 3, 0, 0, 0, 0, 2},
        {"REPEAT", N_("Repeat"), 0, 1, 20, 0, 0, 3},
        {"THICKNESS", N_("Sample thickness"), 1, 0, 0, 4, 60, 2},
    };
    return v;
}

// Each statement's type must agree with the field's recType in DefaultSampleFields(), in the same
// order: 2 gives VARCHAR, 3 and 1 give FLOAT, and 0 gives INT.
const std::vector<std::string> &DefaultSampleColumnStatements()
{
    // The SAMPLE column is wider (64) than the field's maximum length (20).
    static const std::vector<std::string> v = {
        SampleColumnAddStatement("SAMPLE", 2, 64),
        SampleColumnAddStatement("WEIGHT", 3, 0),
        SampleColumnAddStatement("REPEAT", 0, 0),
        SampleColumnAddStatement("THICKNESS", 1, 0),
    };
    return v;
}

const std::vector<TDefMethod> &DefaultMethods()
{
    // Standards pair with nuclides by position: standard i gets activity 1 for nuclide i. Dust
    // therefore lists TS11_Am first to match Americium. Only steel asks for the thickness
    // correction. Template paths begin with '/' because they are appended directly to the template
    // folder.
    static const std::vector<TDefMethod> v = {
        {N_("Mass activity of steel"),
         N_("Analysis of Cobalt in steel"),
         0, 300, 600, 1, 0, 1, 1, 0,
         {{N_("Cobalt"), CO60, 0.02f, 0.1f, N_("Bq/g"), 2}},
         {{N_("TS8_Co"), N_("Test sample 8"), 75}},
         {F_SAMPLE, F_WEIGHT, F_THICKNESS, F_REPEAT},
         true,
         {{"/steel/underlimit.zip", 1}, {"/steel/abovelimit.zip", 2}}},
        {N_("Mass activity of dust and slag"),
         N_("Analysis of Am,Cs,Ra,Co,K,Th in dust and slag"),
         1, 600, 1200, 1, 0, 1, 1, 0,
         {{N_("Americium"), AM241, 0.7f, 1, N_("Bq/g"), 2},
          {N_("Cobalt"), CO60, 0.03f, 1, N_("Bq/g"), 2},
          {N_("Cesium"), CS137, 0.04f, 1, N_("Bq/g"), 2},
          {N_("Radium"), RA226, 0.04f, 1, N_("Bq/g"), 2},
          {N_("Potassium"), K40, 0.3f, 1, N_("Bq/g"), 2},
          {N_("Thorium"), TH232, 0.04f, 1, N_("Bq/g"), 2}},
         {{N_("TS11_Am"), N_("Test sample 11"), 120},
          {N_("TS11_Co"), N_("Test sample 11"), 120},
          {N_("TS11_Cs"), N_("Test sample 11"), 120},
          {N_("TS11_Ra"), N_("Test sample 11"), 120},
          {N_("TS11_K"), N_("Test sample 11"), 120},
          {N_("TS11_Th"), N_("Test sample 11"), 120}},
         {F_SAMPLE, F_WEIGHT},
         false,
         {{"/dust/underlimit.zip", 1}, {"/dust/abovelimit.zip", 2}}},
        {N_("Geological analysis"),
         N_("Analysis of K,U,Th,Cs in natural samples"),
         2, 1200, 2400, 1, 0, 1, 0, 0,
         {{N_("Potassium"), K40, 0.4f, 1, N_("%"), 1},
          {N_("Uranium eq."), U238, 1.2f, 1, N_("ppm"), 1},
          {N_("Thorium eq."), TH232, 1.2f, 1, N_("ppm"), 1},
          {N_("Cesium"), CS137, 0.02f, 1, N_("Bq/g"), 2}},
         {{N_("G250 K"), N_("Potassium G250 calibration sample"), 400},
          {N_("G250 U"), N_("Uranium G250 calibration sample"), 400},
          {N_("G250 Th"), N_("Thorium G250 calibration sample"), 400},
          {N_("G250 Cs"), N_("Cesium G250 calibration sample"), 400}},
         {F_SAMPLE, F_WEIGHT},
         false,
         {{"/geo/geotemp.zip", 1}}},
    };
    return v;
}

// The language value "de", for example, gives "locale/de/reports"; the value is spliced in
// unchecked.
std::string DefaultTemplateFolder(const std::string &language) { return "locale/" + language + "/reports"; }
