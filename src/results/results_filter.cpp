/*
 * Builds the results page's filter data without a window: the period entries, locale-formatted
 * dates and the SQL condition that selects samples. Add appends an SQL fragment and its values
 * together, so the n-th "?" in Sql() matches the n-th entry of Params(), and Bind sets them in
 * that order.
 */
#include "results/results_filter.h"

#include "database/zol_database.h"

#include <wx/intl.h>

#include <ctime>

namespace {

// Month must be 1 to 12, since it indexes the table. February gets 29 days in a year divisible by
// 4 but not by 100, or divisible by 400; a year divisible by 100 and not by 400 keeps 28.
int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0))
        return 29;
    return days[month - 1];
}

// Works on the day count, so crossing a month or year end needs no calendar arithmetic here;
// negative days go back.
IBPP::Date AddDays(const IBPP::Date &d, int days)
{
    IBPP::Date r;
    r.SetDays(d.GetDays() + days);
    return r;
}

bool Restricts(const wxString &text)
{
    return !text.empty() && text != wxT("*");
}

} // namespace

wxString FormatDateTime(const IBPP::Timestamp &ts, const char *format)
{
    // strftime on a broken-down time takes any year; the locale decides the text.
    std::tm tm{};
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    ts.GetDate(y, m, d);
    ts.GetTime(h, mi, s);
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    char buf[256];
    // strftime returns 0 when the text does not fit in 256 bytes, which gives an empty string; its
    // bytes are in the locale's encoding, hence wxConvLibc.
    size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return wxString(buf, wxConvLibc, n);
}

wxString FormatShortDate(const IBPP::Date &date)
{
    return FormatDateTime(IBPP::Timestamp(date), "%x");
}

std::vector<TPeriodEntry> BuildPeriodEntries(const IBPP::Date &today, const IBPP::Date &oldest,
                                             const IBPP::Date &newest)
{
    std::vector<TPeriodEntry> out;
    TPeriodEntry last;
    // This entry comes first and exists even without samples; its range runs from 31 days before
    // today to tomorrow.
    last.text = wxGetTranslation(wxT("Last 31 days"));
    last.start = AddDays(today, -31);
    last.end = AddDays(today, 1);
    out.push_back(last);
    if (!oldest.IsValid() || !newest.IsValid())
        return out;

    int y = 0, m = 0, d = 0, oy = 0, om = 0;
    newest.GetDate(y, m, d);
    oldest.GetDate(oy, om, d);
    // Walks the months from newest back to oldest. Example: newest in month 3 and oldest in month
    // 11 of the year before gives months 3, 2, 1, 12, 11, five entries; the size check stops the
    // list at 300 entries in all.
    while (out.size() < RESULTS_MAX_PERIOD_ENTRIES && (y > oy || (y == oy && m >= om))) {
        TPeriodEntry e;
        e.start = IBPP::Date(y, m, 1);
        e.end = IBPP::Date(y, m, DaysInMonth(y, m));
        e.text = FormatShortDate(e.start) + wxT("-") + FormatShortDate(e.end);
        out.push_back(e);
        if (--m == 0) {
            m = 12;
            if (--y < 1)
                break;
        }
    }
    return out;
}

int FindEntryByText(const wxArrayString &texts, const wxString &text)
{
    // A match at index 0 and no match both give 0.
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == text)
            return int(i);
    return 0;
}

TResultsCondition TResultsCondition::ForSample(int sampleId)
{
    TResultsCondition c;
    TSqlParam p;
    p.kind = TSqlParam::Int64;
    p.number = sampleId;
    c.Add("ID = ?", {p});
    return c;
}

void TResultsCondition::Add(const std::string &expr, std::vector<TSqlParam> params)
{
    sql_ += sql_.empty() ? " WHERE " : " AND ";
    sql_ += expr;
    for (TSqlParam &p : params)
        params_.push_back(std::move(p));
}

void TResultsCondition::Bind(IBPP::Statement &st, int firstIndex) const
{
    int i = firstIndex;
    for (const TSqlParam &p : params_) {
        switch (p.kind) {
        case TSqlParam::Int64: st->Set(i, p.number); break;
        case TSqlParam::Text: st->Set(i, p.text); break;
        // A Date parameter binds only the date part of its timestamp, to compare with a column
        // cast to DATE.
        case TSqlParam::Date: st->Set(i, static_cast<const IBPP::Date &>(p.stamp)); break;
        case TSqlParam::Stamp: st->Set(i, p.stamp); break;
        }
        ++i;
    }
}

TResultsCondition BuildFilterCondition(const TResultsFilterChoice &choice)
{
    TResultsCondition c;
    // The period keeps samples from midnight of the first day through any time on the last day: a
    // sample at 23:59 of the last day has that day as its cast date and passes the second test.
    if (choice.hasPeriod && choice.periodStart.IsValid() && choice.periodEnd.IsValid()) {
        TSqlParam from, to;
        from.kind = TSqlParam::Stamp;
        from.stamp = IBPP::Timestamp(choice.periodStart); // midnight
        to.kind = TSqlParam::Date;
        to.stamp = IBPP::Timestamp(choice.periodEnd);
        c.Add("(DATE_TIME >= ?) AND (CAST(DATE_TIME AS DATE) <= ?)", {from, to});
    }
    if (Restricts(choice.methodText)) {
        TSqlParam p;
        p.kind = TSqlParam::Int64;
        p.number = choice.methodId;
        c.Add("MET_ID = ?", {p});
    }
    if (Restricts(choice.userText)) {
        TSqlParam p;
        p.kind = TSqlParam::Text;
        p.text = wx2std(choice.userText, &wxConvUTF8);
        c.Add("USERNAME = ?", {p});
    }
    if (Restricts(choice.deviceText)) {
        TSqlParam p;
        p.kind = TSqlParam::Text;
        p.text = wx2std(choice.deviceText, &wxConvUTF8);
        c.Add("SERIAL = ?", {p});
    }
    return c;
}
