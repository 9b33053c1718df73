// Texts and colours of the results page's lists, made from the plain rows of
// results_repo.h, so that the page only copies them into its controls.
#pragma once

#include "results/results_repo.h"

#include <wx/string.h>

#include <array>
#include <vector>

struct TRgb {
    unsigned char r = 0, g = 0, b = 0;
    bool operator==(const TRgb &o) const { return r == o.r && g == o.g && b == o.b; }
    bool operator!=(const TRgb &o) const { return !(*this == o); }
};

constexpr TRgb RESULTS_RED{255, 0, 0};
constexpr TRgb RESULTS_BLUE{0, 0, 255};
constexpr TRgb RESULTS_BLACK{0, 0, 0};

// "%d", "%.2f" or the stored text by the field type; NULL gives "".
wxString FormatFieldValue(const TFieldValue &value, int recType);

// The stored user name, or the translated "Administrator" for the server
// administrator (any letter case).
wxString DisplayUserName(const std::string &user);

// Local date "%x", a blank, local time "%X".
wxString FormatMeasured(const IBPP::Timestamp &ts);

// The cells of a sample-list row: Measured, User name, the fields, Method, Device.
std::vector<wxString> SampleRowCells(const TSampleRow &row, const std::vector<TSampleField> &fields);
// Red when the sample is over a limit; black otherwise and without results.
TRgb SampleRowColour(const TSampleRow &row);

// Decimals of a stored PREC: above 8 (and below 0) two.
int EffectivePrecision(const std::optional<int32_t> &prec);
// `value` with p decimals, built like "%%.%df" filled with p.
std::string FormatPrec(double value, int p);

// One line of the per-nuclide results.
struct TNuclideLine {
    std::array<wxString, 5> cells; // marker, Nuclide, Activity, Std. dev., Units
    TRgb colour;
    int itemData = 0; // DB_RESULTS_NUC.ID; 0 for the summary lines
};

// The nuclide rows, then Unknown, Summary act:, Norm. 1 and Norm. 2 lines as
// the results row and the method's checks ask for them (none without a
// results row).
std::vector<TNuclideLine> BuildNuclideLines(const TSampleDetails &details);

// The seven Value cells of the details list (empty state for nothing
// selected). A sample without a results row shows what was measured from its
// spectrum row (measure time from the clock time, live and clock time, total
// counts and their rate) and no fit values.
std::array<wxString, 7> BuildDetailsValues(const TSampleDetails &details);

// A stored sample that has no results row: its method evaluates nothing, or
// its evaluation failed. The results tab says so.
bool HasNoEvaluatedResults(const TSampleDetails &details, int sampleId);
