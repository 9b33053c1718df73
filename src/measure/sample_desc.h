// The sample description without its window: the method's field
// definitions, the form entries they make (the window turns each into a
// form record), the copy handed to the measurement host, the remote fill of
// the TCP command "MEAS", and where the balance driver may be loaded from.
#pragma once

#include "fbkit/ibpp.h"

#include <wx/arrstr.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <map>
#include <string>
#include <vector>

// DB_SAMPLE_DESCRIPTION.REC_TYPE
enum { SAMPLE_FIELD_INT = 0, SAMPLE_FIELD_REAL = 1, SAMPLE_FIELD_TEXT = 2, SAMPLE_FIELD_WEIGHT = 3 };
// DB_SAMPLE_DESCRIPTION.FLAGS
enum { SAMPLE_ALLOW_EMPTY = 1, SAMPLE_REMEMBER_LAST = 2, SAMPLE_AUTO_INCREASE = 4 };
// Record kinds and flags of the form kit, as the entries carry them.
enum { SAMPLE_KIND_TEXT = 1, SAMPLE_KIND_CHOICE = 4, SAMPLE_KIND_INT = 5, SAMPLE_KIND_REAL = 6 };
enum { SAMPLE_ENTRY_NOT_EMPTY = 0x08, SAMPLE_ENTRY_EMPTY_DEFAULT = 0x80 };
// The host's copy of a record as the form kit holds it marks the weight the
// evaluation divides by with this flag, which no form shows.
enum { SAMPLE_RECORD_WEIGHT = 0x10000 };
// Fixed limits of a weight entry.
constexpr float SAMPLE_WEIGHT_MIN = 0.00001f;
constexpr float SAMPLE_WEIGHT_MAX = 1e10f;

// One field assigned to a method, NULL columns as 0.
struct TSampleFieldDef {
    int fieldId = 0;     // DB_SAMPLE_DESCRIPTION.ID
    int methodFlags = 0; // DB_METHODS_SAMPLE_DESC.FLAGS
    wxString name;       // also the DB_SAMPLES column
    wxString caption;
    int recType = 0;
    int minI = 0, maxI = 0;
    float minF = 0.0f, maxF = 0.0f;
    int flags = 0;
    wxArrayString choices; // DB_SAMPLES_STRINGS, in the order read
    // A weight field of a method whose evaluation divides by the weight: it
    // must hold a weight above 0 even when the field allows empty entries.
    bool weightRequired = false;
};

// A form entry as the window builds it: kind, flags, limits and the value it
// starts with.
struct TSampleFormEntry {
    int kind = 0;
    wxString label;
    wxString hint; // the field's NAME
    int id = 0;    // "Display in panel" bit
    int flags = 0;
    wxString format; // integer and real entries
    int minInt = 0, maxInt = 0;
    float minReal = 0.0f, maxReal = 0.0f;
    int maxLength = 0; // text and choice
    wxArrayString choices;
    bool weighButton = false; // a "Get..." button as extra control
    wxString text;
    int intValue = 0;
    float realValue = 0.0f;
};

// The copy a description list holds: what the measuring page reads.
struct TSampleRecord {
    int kind = 0;
    wxString label;
    wxString hint;
    wxString text;
    int intValue = 0;
    float realValue = 0.0f;
    wxDateTime date; // unused by every kind here
    int id = 0;
    // The weight field whose value the evaluation divides by (the last one).
    bool weight = false;
};

// The newest sample's non-NULL values, by field NAME.
struct TNewestValue {
    int intValue = 0;
    float realValue = 0.0f;
    wxString text;
};
typedef std::map<wxString, TNewestValue> TNewestValues;

// Whether the evaluation of a method with these DB_METHODS columns uses the
// sample weight: least squares (bit 0 or 3 of LSQ_ANALYSIS), or
// identification (bits 1, 2) with mass activity.
bool MethodUsesWeight(int lsqAnalysis, bool massActivity);

// The fields of the method in assignment order with their predefined texts:
// the assignment rows and, per row, its definition and texts, in one
// read-only transaction. Rows without a definition, and REC_TYPE outside
// 0..3, are left out; weight fields are marked required when the method's
// evaluation uses the weight. Kit errors reach the caller.
std::vector<TSampleFieldDef> ReadMethodSampleFields(IBPP::Database db, int methodId);

// The newest sample's (greatest ID, any method) values of the fields that
// remember their last value or increase automatically. A field whose NAME is
// no DB_SAMPLES column (IsSampleColumn) is written to the error log and gets
// none: its name goes into no SQL. Kit errors reach the caller.
TNewestValues ReadNewestSampleValues(IBPP::Database db, const std::vector<TSampleFieldDef> &fields);

// The entries of the form, one per field; *weightIndex = the last weight
// entry's index, -1 without one. A required weight entry must not be empty.
std::vector<TSampleFormEntry> BuildSampleForm(const std::vector<TSampleFieldDef> &fields, const TNewestValues &newest,
                                              int *weightIndex);

// Both reads and the form; false with the kit's message in *error (and the
// entries untouched) when the database fails.
bool LoadSampleForm(IBPP::Database db, int methodId, std::vector<TSampleFormEntry> *entries, int *weightIndex,
                    wxString *error);

// The text an entry shows: "%d" or "%.2f" of its value, empty for a value
// equal to the default (0) with SAMPLE_ENTRY_EMPTY_DEFAULT; a text entry its
// text.
wxString SampleEntryText(const TSampleFormEntry &entry);

// The copy of checked entries for the host; *weight = the value of the entry
// at weightIndex, 1.0 when it is -1; that entry's record is marked.
std::vector<TSampleRecord> CopyDescription(const std::vector<TSampleFormEntry> &entries, int weightIndex,
                                           float *weight);

// Remote values: texts "NAME:value". The key is `name` upper-cased and
// compared exactly; the first text that gives a value decides. A number is
// the whole value text after leading blanks; a real reads "." and, when it
// differs, `decimalSeparator` as its decimal mark. Nothing found: 0, 0.0 or
// an empty text.
int FillIntParam(const wxArrayString &values, const wxString &name);
float FillFloatParam(const wxArrayString &values, const wxString &name);
float FillFloatParam(const wxArrayString &values, const wxString &name, const wxString &decimalSeparator);
wxString FillStringParam(const wxArrayString &values, const wxString &name);

// The current C locale's decimal separator.
wxString SampleLocaleSeparator();

// The remote fill over known fields. Each field's value is the first text
// naming it (empty when none does) and goes through the same check as the
// form's entry (empty where not allowed, not a number, outside its limits,
// too long). On success appends one record per field to *records, sets
// *weight (the last weight field's value, 1.0 without one), writes the
// diagnostic line "NAME:value" per field to standard output (control
// characters escaped) and returns true. Otherwise returns false with the
// form's message for the first failing field in *refusal ("Field cannot be
// empty:Sample weight"), *records and *weight untouched.
bool ForceFillFields(const std::vector<TSampleFieldDef> &fields, const wxArrayString &values,
                     std::vector<TSampleRecord> *records, float *weight, const wxString &decimalSeparator,
                     wxString *refusal);

// The remote fill's read of a method's fields; a database error is logged
// and gives false with its text in *error.
bool ReadFillFields(IBPP::Database db, int methodId, std::vector<TSampleFieldDef> *fields, wxString *error);
// The remote fill of a method: reads its fields and fills. A database error
// (logged) or a refused field gives false with the reason in *refusal,
// *records and *weight untouched; the caller starts no measurement then.
bool ForceFill(IBPP::Database db, int methodId, std::vector<TSampleRecord> *records, float *weight,
               const wxArrayString &values, wxString *refusal = nullptr);

// A text for a log line: control characters escaped, so that a value cannot
// forge lines or drive a terminal.
std::string EscapedForLog(const wxString &text);

// The description for an events-log line: "NAME=value" per record, blank
// separated, texts quoted, everything escaped.
std::string SampleFieldsForLog(const std::vector<TSampleRecord> &records);

// The balance driver file for the option ScalesDriver: appDir +
// "/scalesdrv/" + option, only for a plain file name (not empty, no path
// separator, no "..", no control character). Otherwise false, logged, and
// no weighing.
bool ScalesDriverPath(const wxString &appDir, const wxString &option, wxString *path);
