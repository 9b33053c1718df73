// Corrections of the measuring methods without their window: the list of
// methods with their correction, the fields a correction may use, assigning,
// editing, reading and removing the one correction of a method, and the
// table files (read once and bounded, checked, written back whole).
#pragma once

#include "fbkit/ibpp.h"

#include <wx/string.h>

#include <string>
#include <vector>

// Largest table file that is accepted; tables are a few hundred bytes.
constexpr size_t LOOKUP_TABLE_MAX_BYTES = 1024 * 1024;
// What DB_GEOM_CORR.NAME holds.
constexpr int CORRECTION_NAME_MAX = 64;

// One row of the corrections list: a method and its correction, if any.
struct TCorrMetRow {
    int methodId = 0;
    std::string method;
    bool hasCorrection = false;
    std::string correction; // the correction's name
    std::string parameter;  // the field's name
};

// Cell texts of a row: method, correction ("Not assigned" without one),
// parameter.
std::vector<wxString> CorrMetCells(const TCorrMetRow &row);

std::vector<TCorrMetRow> ReadCorrMetRows(IBPP::Database db);
// Whether the method has a correction (false when the method is gone).
bool MethodHasCorrection(IBPP::Database db, int methodId);

// A field a method's correction may use: an integer, real or weight field
// assigned to the method.
struct TOfferedField {
    int id = 0;
    std::string name; // upper case
};
std::vector<TOfferedField> ReadOfferedFields(IBPP::Database db, int methodId);

// The method's stored correction.
struct TCorrection {
    int id = 0;
    int varId = 0;
    std::string name;
};
bool ReadCorrection(IBPP::Database db, int methodId, TCorrection *c);

// Replaces the method's corrections by one holding `table` (the bytes as
// checked), in one transaction.
void AssignCorrection(IBPP::Database db, int methodId, int varId, const std::string &name, const std::string &table);
// Name and field only; false when the correction is gone.
bool EditCorrection(IBPP::Database db, int correctionId, int varId, const std::string &name);
// The stored table's bytes; false without a correction.
bool ReadCorrectionTable(IBPP::Database db, int methodId, std::string *table);
void RemoveCorrection(IBPP::Database db, int methodId);

// Reading a table file: once, at most LOOKUP_TABLE_MAX_BYTES.
enum TTableFileRead {
    TABLE_FILE_OK = 0,
    TABLE_FILE_MISSING,
    TABLE_FILE_UNREADABLE,
    TABLE_FILE_TOO_LARGE,
};
int ReadTableFile(const std::string &path, std::string *bytes);

// The assign dialog's check of the table file: reads it once into `bytes`
// and checks its form with the language's separator (and the point).
// Empty when valid, else the translated message.
wxString CheckTableFile(const std::string &path, std::string *bytes, char languageSeparator);

// Writes `bytes` to `path` completely or not at all: a temporary file beside
// it, then a rename over the target. Empty on success, else why not.
std::string WriteTableFile(const std::string &path, const std::string &bytes);
