// Codecs and cell texts of the "Measurement methods" page: the analysis bit
// field of a method, limit triples, the method nuclide's flag bits, and the
// activity of a standard decayed to the moment its row is filled. Texts pass
// through the translation catalogue; numbers use the C library's formatting.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <functional>

// Caps of the measurement's analysis blocks, enforced when a method is edited.
enum {
    METHOD_MAX_NUCLIDES = 20,
    METHOD_MAX_STANDARDS = 20,
    METHOD_MAX_REGIONS = 50,
    METHOD_MAX_OFFERED_NUCLIDES = 255,
};

// Column widths of the database, applied to the dialogs' text fields.
enum { METHOD_NAME_MAX = 64, METHOD_UNITS_MAX = 16, METHOD_DESCRIPTION_MAX = 128 };

// DB_METHODS.LSQ_ANALYSIS: bit 0 least squares, bit 3 adaptive matrix (only
// with bit 0), bits 1-2 nuclide analysis (0 none, 1 default library, 2 user
// library). lsqIndex: 0 "No", 1 "Yes", 2 "Yes (adaptive matrix)".
int EncodeLsqAnalysis(int lsqIndex, int nucIndex);
int LsqIndexOf(int lsqAnalysis);
int NucAnalysisIndexOf(int lsqAnalysis);

// A stored HAS_LIMITS of 2 opens as "Yes" and is saved as 1.
int NormaliseHasLimits(int hasLimits);

// Cell texts of the method list; an out-of-range value gives an empty text.
wxString GeometryText(int geometry);
wxString LsqIndexText(int lsqIndex);
wxString NucAnalysisText(int nucIndex);
wxString HasLimitsText(int hasLimits);
wxString YesNoText(bool yes);

// A level is shown only while every lower level is non-zero; `format` is the
// per-level printf format ("%.1f" for the method limits, "%.2f" for alarms).
wxString LimitTripleText(float l1, float l2, float l3, const char *format);
inline wxString MethodLimitText(float l1, float l2, float l3)
{
    return LimitTripleText(l1, l2, l3, "%.1f");
}
inline wxString AlarmLimitText(float l1, float l2, float l3)
{
    return LimitTripleText(l1, l2, l3, "%.2f");
}
// "%.2f", or empty for 0.
wxString ZeroEmptyText(float v);

// DB_METHODS_NUC.FLAGS from the four yes/no answers (0 "No", 1 "Yes"):
// 1 norm. summary 1 "No", 2 suppress "Yes", 4 norm. summary 2 "No",
// 8 summary "No". Only these four bits are ever written.
struct TMetNucAnswers {
    int suppress = 0;
    int summary = 1;
    int normSummary1 = 1;
    int normSummary2 = 0;
};
int EncodeMetNucFlags(const TMetNucAnswers &a);
TMetNucAnswers DecodeMetNucFlags(int flags);
wxString SuppressText(int flags);
// "Yes/Yes/No": summary, normalised summary 1, normalised summary 2.
wxString AddToSummaryText(int flags);

// Half-life in seconds of a DB_NUCLIDES.HALF_LIFE and its unit code (0 s,
// 1 h, 2 d, 3 months of 30.45 days, 4 years of 365.4 days, 5 and 6 thousand
// and million years; any other code counts in seconds).
double HalfLifeSeconds(float halfLife, int unit);

// The clock of the decay: now and the local midnight at the start of a
// calendar date, both in milliseconds since the epoch.
struct TDecayClock {
    std::function<int64_t()> nowMs;
    std::function<int64_t(int year, int month, int day)> localMidnightMs;
};
// The system clock in the process's time zone.
TDecayClock SystemDecayClock();
// A fixed moment in a zone of constant offset from UTC (seconds east).
TDecayClock FixedDecayClock(int64_t nowMs, int utcOffsetSeconds);

// 2^(-dt/T), dt the whole seconds from the reference date's local midnight
// to now; 1 when dt < 0 (a future reference date) or T <= 0 (no half-life).
double DecayFactor(int refYear, int refMonth, int refDay, double halfLifeSeconds, const TDecayClock &clock);
// "stored/decayed" with "%.2f", the decayed value rounded to a float first;
// empty when the stored activity is 0.
wxString ActivityCellText(float activity, double factor);

// The printf format ("%.Nf") of the shortest fixed-notation text that reads
// back as the same float, so a real opened in a form and saved unchanged
// keeps its value; an empty-means-default field shows 0 empty anyway.
wxString RealEditFormat(float v);
