// Sample-description fields without their window: the field row of
// DB_SAMPLE_DESCRIPTION, its column of DB_SAMPLES and its predefined strings
// are created, changed and deleted together, each in one transaction; the
// checks of a new name, of the entered bounds and lengths; FLAGS and the
// list's cell texts.
#pragma once

#include "fbkit/ibpp.h"

#include <wx/string.h>

#include <string>
#include <vector>

// Unbounded integer limits of a field, also the limits of what can be entered.
constexpr int SAMPLE_DESC_NO_MIN_INT = -268435455;
constexpr int SAMPLE_DESC_NO_MAX_INT = 268435455;
// What the columns hold: a column name (the server's identifier limit), the
// description and a predefined string; a UTF8 VARCHAR column's length.
constexpr int SAMPLE_DESC_NAME_MAX = 31;
constexpr int SAMPLE_DESC_DESCRIPTION_MAX = 32;
constexpr int SAMPLE_DESC_STRING_MAX = 64;
constexpr int SAMPLE_DESC_TEXT_LENGTH_MAX = 8191;

// One row of DB_SAMPLE_DESCRIPTION; texts in UTF-8.
struct TSampleDescField {
    int id = 0;
    std::string name;
    std::string description;
    int recType = 0;
    int mini = SAMPLE_DESC_NO_MIN_INT, maxi = SAMPLE_DESC_NO_MAX_INT;
    float minf = 0.0f, maxf = 0.0f; // set to the infinities by NewSampleDescField
    int flags = 0;
};

// The working values of a new field of the type: no bounds, no flags; a
// String field starts with 64 characters.
TSampleDescField NewSampleDescField(int recType);

// FLAGS bits the type offers (Integer 1|2|4, Real and String 1|2, Weight 2).
int SampleDescOfferedFlags(int recType);
// FLAGS from the bits chosen in the dialog: only offered bits count; a new
// field has the others 0, a modified one keeps its stored bits 0..2 that the
// type does not offer; bits above bit 2 become 0.
int SampleDescFlags(int recType, int chosen, bool modify, int storedFlags);

// The eight cell texts of a list row (name upper case, description, type,
// minimum, maximum, allow empty, remember last, auto increase).
std::vector<wxString> SampleDescCells(const TSampleDescField &f);

// The display format ("%.<n>f") of a real bound with the fewest decimals
// that reads back as the same float, so that a bound left as it is stays
// exactly as stored; "%.2f" for the infinities (shown empty).
std::string SampleBoundFormat(float v);

// Label of a type ("Integer number", ...), translated; empty for others.
wxString SampleDescTypeLabel(int recType);

// Validator mode bits of the field dialogs.
enum {
    SAMPLE_DESC_CHECK_INT = 0x01,
    SAMPLE_DESC_CHECK_REAL = 0x02,
    SAMPLE_DESC_CHECK_NAME = 0x10,
};

// What a field dialog entered, as the validator sees it.
struct TSampleDescEntry {
    std::string name; // UTF-8
    int minInt = 0, maxInt = 0;
    float minReal = 0.0f, maxReal = 0.0f;
};

// Result of a name check; SAMPLE_NAME_OK means usable for a new field.
enum TSampleNameCheck {
    SAMPLE_NAME_OK = 0,
    SAMPLE_NAME_INVALID,  // not a plain identifier of at most 31 characters
    SAMPLE_NAME_RESERVED, // a word the server's parser reserves
    SAMPLE_NAME_FIXED,    // a fixed column of DB_SAMPLES
    SAMPLE_NAME_IN_USE,   // a field or a DB_SAMPLES column, ignoring case
};

// The message of a refused name check, translated; empty for SAMPLE_NAME_OK.
wxString SampleNameCheckMessage(int check);

// The dialog's form check: the checks of `mode` in order (bounds, then the
// name), the message of the last failing one, empty when all pass.
// `nameCheck` is the result of CheckSampleDescName for the entered name.
wxString ValidateSampleDesc(const TSampleDescEntry &entry, int mode, int nameCheck);

// The fixed columns of DB_SAMPLES (upper case), which no field may take.
const std::vector<std::string> &SampleFixedColumns();

// Name check of a new field inside the caller's transaction: the identifier
// whitelist, the server's reserved words, the fixed columns, and names in use
// as a field or as a DB_SAMPLES column, ignoring case.
int CheckSampleDescName(IBPP::Database db, IBPP::Transaction tr, const std::string &name);
// The same in a read transaction of its own.
int CheckSampleDescName(IBPP::Database db, const std::string &name);

// Length and range problems of a field and its strings before anything is
// stored (name, description, predefined strings, a new String field's length
// 1..8191); empty when none, else the translated message.
wxString SampleDescValueProblem(const TSampleDescField &f, const std::vector<std::string> &strings, bool isNew);

// The list's rows in the order the database returns them.
std::vector<TSampleDescField> ReadSampleDescFields(IBPP::Database db);
// One field; false when its row is gone.
bool ReadSampleDescField(IBPP::Database db, int id, TSampleDescField *f);
// A field's predefined strings in their order.
std::vector<std::string> ReadSampleDescStrings(IBPP::Database db, int id);

// Outcome of the storing functions. A server failure is thrown as the client
// kit's exception after the transaction was rolled back.
enum TSampleDescStore {
    SAMPLE_STORE_OK = 0,
    SAMPLE_STORE_ZERO_ID,      // the generator gave 0; nothing stored
    SAMPLE_STORE_BAD_NAME,     // refused by the name check; nothing stored
    SAMPLE_STORE_BAD_VALUES,   // SampleDescValueProblem; nothing stored
    SAMPLE_STORE_NOT_FOUND,    // the field's row is gone
    SAMPLE_STORE_COLUMN_KEPT,  // delete: the row went, its column was not the field's own and stays
    SAMPLE_STORE_NAME_REFUSED, // delete: the stored name cannot name a column; nothing changed
};

// New field: checks, then row, column and strings in one transaction. On
// success f->id holds the new id.
int InsertSampleDescField(IBPP::Database db, TSampleDescField *f, const std::vector<std::string> &strings);
// Modify field: description, bounds and FLAGS (name, type and length stay),
// the strings replaced, in one transaction.
int UpdateSampleDescField(IBPP::Database db, const TSampleDescField &f, const std::vector<std::string> &strings);
// Delete field: the row (its strings, method links and corrections go with
// it) and its column in one transaction. A column is dropped only when it
// exists, is no fixed column and belongs to no other field; a stored name
// that cannot be a column name is refused.
int DeleteSampleDescField(IBPP::Database db, int id);
