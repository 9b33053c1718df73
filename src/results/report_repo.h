// What a sample report reads from the database: the sample's over-limit
// bits and method, the template archive of the method and level, the rows
// behind the tokens and the data of the spectrum picture; and the page itself
// made from them in the temporary directory. Every function runs in a
// transaction of its own on the given connection and never throws: a
// database error goes to the error log.
#pragma once

#include "fbkit/ibpp.h"
#include "results/report_tokens.h"

#include <wx/string.h>

#include <cstdint>
#include <string>

// Channels of the picture and regions kept.
constexpr int kReportChannels = 1024;
constexpr int kReportMaxRois = 50;

struct TReportRoi {
    float lo = 0, hi = 0; // channels
};

// The spectrum picture of a report, ready for the plot: layer 0 the sample
// spectrum, layer 1 its background scaled to the sample's live time.
struct TReportPlotData {
    int numChannels = kReportChannels;
    float layer0[kReportChannels] = {};
    float layer1[kReportChannels] = {};
    int roiCount = 0;
    TReportRoi rois[kReportMaxRois];
    float energyOffset = 0, energySlope = 3.0f, energyQuad = 0;
    int energyCalc = 0;
};

// "SELECT OVER_LIMIT FROM DB_RESULTS WHERE SMP_ID=?": false when the sample
// has no result row (it gets no report); NULL reads as 0.
bool GetSampleOverLimit(IBPP::Database db, int sampleId, int *overLimitFlags);

// DB_SAMPLES.MET_ID of the sample; false without a row.
bool GetSampleMethod(IBPP::Database db, int sampleId, int *metId);

// Copies the TEMPLATE archive of (metId, flag) to a new file at `path`;
// false when there is none or it cannot be written.
bool SaveTemplate(IBPP::Database db, int metId, int flag, const wxString &path);

// The sample's four token rows (the newest gain setup for the last) and its
// nuclide rows in the order of their ID. A statement that fails keeps the
// columns it already knows, without a row (one that fails before that marks
// the data incomplete); failed nuclide rows are none.
void LoadReportData(IBPP::Database db, int sampleId, TReportData *data);

// The channel counts in the first bytes of a spectrum blob (signed 32-bit,
// little-endian): channels 0 .. min(channels, 1024) - 1; the rest stay 0.
void SpectrumCountsFromBytes(const void *bytes, size_t size, int channels, int32_t counts[kReportChannels]);

// The picture's data: regions, sample spectrum with its energy calibration,
// background. False after a database error (then the picture is empty).
bool LoadReportPlotData(IBPP::Database db, int sampleId, TReportPlotData *plot);

enum {
    REPORT_OK = 0,
    REPORT_NO_TEMPLATE = -1,  // no sample row or no template for its method and level
    REPORT_NO_PAGE = -2,      // the archive holds no readable "template.html"
    REPORT_WRITE_FAILED = -3, // the finished page could not be written
};

struct TReportPage {
    wxString path; // dir + "template.html", the finished page
    wxString text; // its text
    TReportPlotData plot;
};

// Makes the report page of a sample in `dir` (ending in a separator):
// "template.zip" from the database, its entries unpacked beside it, and
// "template.html" rewritten with the sample's values. A REPORT_ code; `page`
// (not null) is filled when it is REPORT_OK.
int MakeReportPage(IBPP::Database db, int sampleId, int overLimitFlags, const wxString &dir, TReportPage *page);
