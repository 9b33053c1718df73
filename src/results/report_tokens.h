// Values of report tokens from plain rows: the column tokens of the sample's
// DB_SAMPLES, DB_SPECT, DB_RESULTS and newest DB_GAIN_SETUP rows and the
// nuclide tokens of its DB_RESULTS_NUC rows, formatted as the page shows
// them. The rows are read from the database by report_repo.
#pragma once

#include "results/report_text.h"

#include <cstdint>
#include <string>
#include <vector>

enum class TReportColumnType { Timestamp, Text, Integer, Float, Other };

struct TReportCell {
    TReportColumnType type = TReportColumnType::Other;
    bool isNull = true;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0; // Timestamp
    std::string text;                                                   // Text, UTF-8
    int64_t integer = 0;                                                // Integer
    double number = 0;                                                  // Float
};

struct TReportColumn {
    std::string name; // UTF-8, as the server names it
    TReportCell cell;
};

// One statement's columns; without a row (hasRow false) the names still
// match and their tokens become empty.
struct TReportRow {
    bool hasRow = false;
    std::vector<TReportColumn> columns;
};

struct TReportNuclideRow {
    std::string nuclide, unit; // UTF-8
    double activity = 0, actSd = 0, detectionLimit = 0, alarmLimit = 0;
    int belowDet = 0, type = 0, prec = 0;
};

// Everything the tokens of one report read, in lookup order.
struct TReportData {
    TReportRow sample, spectrum, results, gainSetup;
    std::vector<TReportNuclideRow> nuclides; // ordered by DB_RESULTS_NUC.ID
    // A statement failed before its columns were known: a column token the
    // rows do not name may be one of its columns, so it becomes empty too.
    bool incomplete = false;
};

// Decimals of ACTIVITY and ACT_SD are the row's PREC cut to this range.
constexpr int kReportMaxPrec = 15;

// A column's text: TIMESTAMP as the locale's "%x %X" (the stored time taken
// as local time), texts as stored, INTEGER "%d", FLOAT "%.2f" or "%.3f" for
// the names SUMM_NORM_ACT, SUMM_NORM_ACT_SD, SUMM2_NORM_ACT and
// SUMM2_NORM_ACT_SD written in exactly that case. A NULL TIMESTAMP or text is
// empty, a NULL number 0; other column types (the spectrum blob) are empty.
wxString FormatReportCell(const TReportCell &cell, const wxString &nameAsWritten);

// Column token: false when the row has no column of that name (case
// ignored); true with the value otherwise (empty without a row).
bool FindTokenCol(const TReportRow &row, const wxString &name, wxString *value);

// One field of a nuclide row: NAME, UNITS, ACTIVITY, ACT_SD, SIGN or
// ALARM_LIMIT (case ignored); anything else is empty.
wxString FormatNuclideField(const TReportNuclideRow &row, const wxString &field);

// Nuclide token "NUCn.FIELD": false when the name is not of that form; true
// otherwise, the value empty for a position outside the rows.
bool FindTokenRow(const std::vector<TReportNuclideRow> &rows, const wxString &name, wxString *value);

// The lookup of a report page over rows already read: the four rows in
// order, then the nuclide rows.
class TReportDataLookup : public TReportTokenLookup {
public:
    explicit TReportDataLookup(const TReportData &data) : data_(data) {}
    bool FindToken(const wxString &name, wxString *value) override;

private:
    const TReportData &data_;
};
