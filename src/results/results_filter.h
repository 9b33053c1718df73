// The results page's filters without a window: the entries of the period
// filter and the sample condition built from the four filter choices. The
// condition is SQL text with "?" placeholders and the values to bind, so the
// sample list and the export select the same samples from the same object.
#pragma once

#include "fbkit/ibpp.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

// One entry of the period filter: its text and the first and last day it
// covers (both whole days).
struct TPeriodEntry {
    wxString text;
    IBPP::Date start, end;
};

// At most this many entries: "Last 31 days" and 299 months.
constexpr size_t RESULTS_MAX_PERIOD_ENTRIES = 300;

// "Last 31 days" (today - 31 through tomorrow), then one entry per calendar
// month from the newest sample's month back to the oldest one's. Without
// samples (oldest or newest invalid) only the first entry.
std::vector<TPeriodEntry> BuildPeriodEntries(const IBPP::Date &today, const IBPP::Date &oldest,
                                             const IBPP::Date &newest);

// A date and time formatted by strftime in the current locale.
wxString FormatDateTime(const IBPP::Timestamp &ts, const char *format);
// A date in the locale's short form ("%x").
wxString FormatShortDate(const IBPP::Date &date);

// Index of the entry whose text equals `text`; 0 when none does (a filter
// then falls back to its first entry).
int FindEntryByText(const wxArrayString &texts, const wxString &text);

// One value bound to a "?" of a condition.
struct TSqlParam {
    enum Kind { Int64, Text, Date, Stamp } kind = Int64;
    int64_t number = 0;
    std::string text; // UTF-8
    IBPP::Timestamp stamp;
};

class TResultsCondition {
public:
    // Every sample.
    TResultsCondition() = default;
    // The one sample with this id (the export after a stored measurement).
    static TResultsCondition ForSample(int sampleId);

    // Empty, or text starting with " WHERE ".
    const std::string &Sql() const { return sql_; }
    const std::vector<TSqlParam> &Params() const { return params_; }
    bool Empty() const { return sql_.empty(); }

    // Appends "expr" to the condition (joined by " AND ") with its values.
    void Add(const std::string &expr, std::vector<TSqlParam> params);
    // Binds the values to the statement's parameters firstIndex, firstIndex + 1, ...
    void Bind(IBPP::Statement &st, int firstIndex = 1) const;

private:
    std::string sql_;
    std::vector<TSqlParam> params_;
};

// What the four filters show.
struct TResultsFilterChoice {
    bool hasPeriod = false; // the period filter always restricts once filled
    IBPP::Date periodStart, periodEnd;
    wxString methodText;
    int64_t methodId = 0;
    wxString userText;
    wxString deviceText;
};

// The condition of the sample list: midnight of the period's first day
// through the whole of its last day, then method id, user name and serial
// number, each only when its filter shows neither "*" nor an empty text.
TResultsCondition BuildFilterCondition(const TResultsFilterChoice &choice);
