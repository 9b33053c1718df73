// The results page's and the export's database work: one function per query
// or transaction, each taking the connection. Values are always bound; the
// names of sample-description fields are spliced into select lists only after
// they passed the column-name check. Errors of the client kit reach the
// caller; the transaction of a failed function is rolled back (a transaction
// released while started is), so the caller only reports the error.
#pragma once

#include "fbkit/ibpp.h"
#include "results/results_filter.h"

#include <wx/string.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One sample-description field shown as a column.
struct TSampleField {
    std::string name;    // its DB_SAMPLES column
    std::string caption; // DESCRIPTION, UTF-8
    int recType = 2;     // 0 integer, 1 real, 2 text, 3 weight
};

// A field's value in one sample; NULL leaves the cell or field empty.
struct TFieldValue {
    bool isNull = true;
    int32_t i = 0;
    double f = 0;
    std::string s;       // UTF-8
    bool asText = false; // the column did not fit REC_TYPE: `s` holds what the kit made of it
};

// One row of the sample list.
struct TSampleRow {
    int id = 0;
    IBPP::Timestamp dateTime;
    std::string user, serial, method; // UTF-8; NULL gives empty
    std::optional<int32_t> overLimit; // DB_RESULTS.OVER_LIMIT; none without a results row
    std::vector<TFieldValue> fields;  // in the order of the field list
};

// One DB_RESULTS_NUC row.
struct TNuclideResult {
    int id = 0;
    std::string nuclide, unit;
    std::optional<double> activity, actSd, detectionLimit, alarmLimit;
    std::optional<int32_t> prec, belowDet, overLimit, type;
};

// The DB_RESULTS row of a sample.
struct TSampleResults {
    bool present = false;
    std::optional<int32_t> measTime, unknownNuclide, totalCounts, overLimit;
    std::optional<double> qOfFit, avgCounts, gainCorr, summAct, summNormAct, summ2NormAct, summActSd, summNormActSd,
        summ2NormActSd;
};

struct TMethodChecks {
    bool summAct = false, summNormAct = false, summ2NormAct = false;
};

struct TSampleRoi {
    float lo = 0, hi = 0;
    int color = 0; // NULL counts as 0
};

// The sample spectrum as the details need it.
struct TSampleSpectrum {
    bool present = false;
    int channels = 0;
    double liveTime = 0, clockTime = 0; // microseconds
    float energyOffset = 0, energySlope = 0, energyQuad = 0, fwhmCs137 = 0;
    int energyCalc = 0;
    std::optional<int32_t> totalCounts; // TOTAL_CNTS
    std::vector<uint32_t> counts = std::vector<uint32_t>(1024, 0); // the blob's first 4096 bytes
};

struct TSampleDetails {
    std::vector<TNuclideResult> nuclides; // ordered by ID, the order of storing
    TSampleResults results;
    TMethodChecks checks;
    std::vector<TSampleRoi> rois;
    TSampleSpectrum spectrum;
};

// One sample of the results file.
struct TExportSample {
    int id = 0;
    IBPP::Timestamp dateTime;
    std::string user, serial, method;
    std::optional<int32_t> overLimit, unknownNuclide, measTime, totalCounts;
    std::optional<double> summAct;
    std::optional<double> liveTime, clockTime; // microseconds; none without a spectrum row
    std::vector<TFieldValue> fields;
    std::vector<TNuclideResult> nuclides;
};

struct TMethodEntry {
    int64_t id = 0;
    std::string name; // NULL (method deleted) gives empty
};

// Filters.
// The calendar dates of the oldest and newest sample; false (dates left
// invalid) when there is none.
bool ReadSampleDateRange(IBPP::Database db, IBPP::Date &oldest, IBPP::Date &newest);
std::vector<TMethodEntry> ReadMethodFilterValues(IBPP::Database db);
std::vector<std::string> ReadUserFilterValues(IBPP::Database db);
std::vector<std::string> ReadSerialFilterValues(IBPP::Database db);

// The sample-description fields in the order of their ids. A field whose NAME
// is no valid identifier or no column of DB_SAMPLES is left out, written to
// the error log and, when `rejected` is given, added to it.
std::vector<TSampleField> ReadSampleFields(IBPP::Database db, std::vector<std::string> *rejected = nullptr);

// The samples that the condition selects, newest first (DATE_TIME, then ID);
// samples without a date are skipped.
std::vector<TSampleRow> ReadSampleRows(IBPP::Database db, const std::vector<TSampleField> &fields,
                                       const TResultsCondition &cond);

// Everything the details area shows of one sample (empty state for an id
// that matches nothing, such as -1).
TSampleDetails ReadSampleDetails(IBPP::Database db, int sampleId);

// DB_RESULTS.OVER_LIMIT of a sample for its report; none without a results row.
std::optional<int32_t> ReadSampleOverLimit(IBPP::Database db, int sampleId);

// Deletes the sample (its results, nuclide and region rows go by the cascading
// keys, its spectra stay) in one transaction, rolled back on failure. True
// when a row was deleted.
bool DeleteSample(IBPP::Database db, int sampleId);

// The samples of the results file in the order of storing (ID), with their
// spectrum times and nuclide rows; samples without a date are skipped. Each
// sample is appended to `out` once it has been read completely, so after a
// database error (thrown) `out` holds the samples read before it.
void ReadExportSamples(IBPP::Database db, const std::vector<TSampleField> &fields, const TResultsCondition &cond,
                       std::vector<TExportSample> &out);
