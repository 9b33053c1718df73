// Database work of the "Measurement methods" page: methods with their user
// library, the method's description fields, nuclides and standards. Every
// call runs in one transaction of its own on the given connection and
// commits it; a failure throws the client kit's exception after the
// transaction was rolled back, so nothing of a failed change is stored.
// List reads hand each row to a callback as it is fetched, so a caller keeps
// the rows read before a failure.
#pragma once

#include "fbkit/ibpp.h"

#include <wx/string.h>

#include <functional>
#include <vector>

// Refusals of a change (0 success).
enum {
    METHOD_REPO_OK = 0,
    METHOD_REPO_TOO_MANY_NUCLIDES = -1,
    METHOD_REPO_TOO_MANY_STANDARDS = -2,
    METHOD_REPO_TOO_MANY_REGIONS = -3,
};

// The refusal message of a code; empty for METHOD_REPO_OK.
wxString MethodRepoMessage(int code);

// ---------------------------------------------------------------- methods

// One DB_METHODS row as the page reads and writes it (NULL columns read 0).
struct TMethodRecord {
    wxString name, description;
    int geometry = 0;
    int measurePeriod = 300, bgMeasurePeriod = 600;
    int lsqAnalysis = 1; // raw bit field
    int massActivity = 0, hasLimits = 0;
    int checkSummAct = 0, checkSummNormAct = 0, checkSumm2NormAct = 0;
    float summActLimit[3] = {0, 0, 0};
    float summ2ActLimit[3] = {0, 0, 0}; // not edited: New writes 0, Edit writes back what it read
    float summNormActLimit[3] = {0, 0, 0};
    float summ2NormActLimit[3] = {0, 0, 0};
};

void ForEachMethod(IBPP::Database db, const std::function<void(int id, const TMethodRecord &)> &row);
// False when the method does not exist.
bool ReadMethod(IBPP::Database db, int id, TMethodRecord *rec);
// The new method's ID. A non-null library is stored in NUC_LIB in the same
// transaction; a method made without one keeps NUC_LIB NULL.
int InsertMethod(IBPP::Database db, const TMethodRecord &rec, const std::vector<unsigned char> *library);
// NUC_LIB is replaced only when a library is given.
void UpdateMethod(IBPP::Database db, int id, const TMethodRecord &rec, const std::vector<unsigned char> *library);
// The schema's cascades remove the method's nuclides, standards with their
// activities, field links, correction and report templates.
void DeleteMethod(IBPP::Database db, int id);
// NUC_LIB of a method; false when it is NULL or the method does not exist.
bool ReadMethodLibrary(IBPP::Database db, int id, std::vector<unsigned char> *bytes);

// ---------------------------------------------------- method's fields

struct TOffer {
    int id = 0;
    wxString name;
};

// Rows in link order: link ID, the field's name in upper case, FLAGS.
void ForEachMethodField(IBPP::Database db, int metId,
                        const std::function<void(int id, const wxString &name, int flags)> &row);
// The description fields the method does not hold yet, in the server's order.
std::vector<TOffer> ReadFieldOffer(IBPP::Database db, int metId);
void InsertMethodField(IBPP::Database db, int metId, int sampleDescId, int flags);
void DeleteMethodField(IBPP::Database db, int linkId);

// --------------------------------------------------- method's nuclides

struct TMetNucRecord {
    int nucId = 0;
    wxString name;        // the method's name for it
    wxString nuclideName; // the nuclide list's name
    float detectionLimit = 0;
    float alarmLimit[3] = {0, 0, 0};
    wxString units;
    int prec = 0;
    int flags = 0;
    float summNormIndex = 0, summ2NormIndex = 0;
};

void ForEachMethodNuclide(IBPP::Database db, int metId, const std::function<void(int id, const TMetNucRecord &)> &row);
// False when the method nuclide does not exist.
bool ReadMethodNuclide(IBPP::Database db, int id, TMetNucRecord *rec);

// What the nuclide dialog offers and whether a new nuclide may be added.
struct TNuclideOffer {
    std::vector<TOffer> nuclides; // for Edit the row's own nuclide first
    int methodNuclides = 0;       // the method's nuclides now
};
// ownNucId > 0 (Edit): that nuclide is offered first under ownName.
TNuclideOffer ReadNuclideOffer(IBPP::Database db, int metId, int ownNucId = 0, const wxString &ownName = wxString());

// Regions of interest over the method's nuclides, leaving out one method
// nuclide (exceptMetNucId; 0 for none) and adding those of nucId (0 none).
int CountMethodRegions(IBPP::Database db, int metId, int exceptMetNucId, int nucId);

// A METHOD_REPO_ code; the 21st nuclide and a change that brings the
// method's nuclides past 50 regions are refused and nothing is written.
int InsertMethodNuclide(IBPP::Database db, int metId, const TMetNucRecord &rec, int *newId = nullptr);
int UpdateMethodNuclide(IBPP::Database db, int id, const TMetNucRecord &rec);
// The schema removes the standards' activities of the row.
void DeleteMethodNuclide(IBPP::Database db, int id);

// --------------------------------------------------- method's standards

struct TMethodNuclideRef {
    int metNucId = 0;
    wxString nuclideName;
};

// The method's nuclides in the order of the standards' activity columns.
std::vector<TMethodNuclideRef> ReadStandardColumns(IBPP::Database db, int metId);

struct TStandardActivity {
    int id = -1; // DB_ET_ACTIVITY.ID, -1 when the standard has no row for the nuclide
    int metNucId = 0;
    wxString nuclideName;
    float activity = 0;
    float halfLife = 0;
    int unit = 0;
};

struct TStandardRecord {
    wxString name, description;
    IBPP::Date refDate, expireDate;
    float weight = 0;
};

// One row of the standards list: the standard and one entry per column of
// ReadStandardColumns (matched by MET_NUC_ID, id -1 and activity 0 where the
// standard has no row).
struct TEtalonRow {
    int id = 0;
    TStandardRecord rec;
    std::vector<TStandardActivity> activities;
};

// The columns and then every standard of the method in ID order, in one
// transaction. `columns` is called once before the first row.
void ReadStandards(IBPP::Database db, int metId,
                   const std::function<void(const std::vector<TMethodNuclideRef> &)> &columns,
                   const std::function<void(const TEtalonRow &)> &row);

// The standard's fields and one activity per method nuclide for its dialog;
// false when the standard does not exist (the activities are still filled).
bool ReadStandardForEdit(IBPP::Database db, int metId, int etId, TEtalonRow *out);

int CountMethodStandards(IBPP::Database db, int metId);

// Stores a new standard with one activity row per method nuclide; the 21st
// standard is refused. A METHOD_REPO_ code; *newId receives the new ID.
int InsertStandard(IBPP::Database db, int metId, const TStandardRecord &rec,
                   const std::vector<TStandardActivity> &activities, int *newId);
// Rows with id > 0 are updated, the others inserted.
void UpdateStandard(IBPP::Database db, int etId, const TStandardRecord &rec,
                    const std::vector<TStandardActivity> &activities);
void DeleteStandard(IBPP::Database db, int etId);
// Gives the standard a new, higher ID (the foreign key carries it into its
// activities) and carries it into its calibration spectra of kinds 0 and 1;
// rows of kind 2 hold a method's ID and stay. Returns the new ID.
int MoveStandardDown(IBPP::Database db, int etId);
