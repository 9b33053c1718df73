/*
 * Turns the report tokens of a page into text from rows already read into a TReportData. FindToken
 * tries the four column rows in a fixed order and then the nuclide tokens, and the first match
 * gives the value. Column names match without regard to case, but the name as written still picks
 * the float decimals. Numbers and timestamps go through snprintf and strftime, so both follow the
 * current C locale.
 */
#include "results/report_tokens.h"

#include <wx/strconv.h>

#include <cstdio>
#include <ctime>

namespace {

// Text from the C library, which writes in the locale's encoding.
wxString FromLibc(const char *text)
{
    // When the locale conversion yields nothing for a non-empty text, each byte is taken as one
    // character instead, so a value never vanishes just because it failed to convert.
    wxString s(text, wxConvLibc);
    if (s.empty() && *text)
        s = wxString::From8BitData(text);
    return s;
}

wxString FormatFixed(double value, int decimals)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return FromLibc(buf);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d)
{
    // Counts years from March so the leap day ends a year. For 1970-03-01: era 4, yoe 370, doy 0,
    // doe 135139, and 4*146097 + 135139 - 719468 gives 59, the 31 + 28 days of January and
    // February.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + long(doe) - 719468;
}

wxString FormatTimestamp(const TReportCell &c)
{
    std::tm tm = {};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    tm.tm_isdst = -1;
    // Weekday and day of the year from the date itself: normalising through
    // mktime would move a time that falls into a daylight-saving gap.
    const long days = DaysFromCivil(c.year, unsigned(c.month), unsigned(c.day));
    // The added 11 keeps the result in 0..6 for dates before 1970, where % leaves a negative
    // remainder: day -1 gives (-1 + 11) % 7 = 3, a Wednesday in tm_wday's Sunday-based count.
    tm.tm_wday = int(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    tm.tm_yday = int(days - DaysFromCivil(c.year, 1, 1));
    char date[256] = "", time[256] = "";
    std::strftime(date, sizeof date, "%x", &tm);
    std::strftime(time, sizeof time, "%X", &tm);
    return FromLibc(date) + " " + FromLibc(time);
}

bool IsThreeDecimalName(const wxString &name)
{
    return name == "SUMM_NORM_ACT" || name == "SUMM_NORM_ACT_SD" || name == "SUMM2_NORM_ACT" ||
           name == "SUMM2_NORM_ACT_SD";
}

int ClampPrec(int prec)
{
    return prec < 0 ? 0 : prec > kReportMaxPrec ? kReportMaxPrec : prec;
}

} // namespace

wxString FormatReportCell(const TReportCell &cell, const wxString &nameAsWritten)
{
    switch (cell.type) {
    case TReportColumnType::Timestamp: return cell.isNull ? wxString() : FormatTimestamp(cell);
    case TReportColumnType::Text: return cell.isNull ? wxString() : wxString::FromUTF8(cell.text);
    case TReportColumnType::Integer: return wxString::Format("%lld", cell.isNull ? 0LL : (long long)cell.integer);
    case TReportColumnType::Float:
        // The three-decimal names are compared with case, so another spelling gets two decimals; a
        // NULL float prints as zero with those decimals, for example 0.00.
        return FormatFixed(cell.isNull ? 0.0 : cell.number, IsThreeDecimalName(nameAsWritten) ? 3 : 2);
    case TReportColumnType::Other: break;
    }
    return wxString();
}

bool FindTokenCol(const TReportRow &row, const wxString &name, wxString *value)
{
    for (const TReportColumn &col : row.columns) {
        if (wxString::FromUTF8(col.name).IsSameAs(name, false)) {
            *value = row.hasRow ? FormatReportCell(col.cell, name) : wxString();
            return true;
        }
    }
    return false;
}

wxString FormatNuclideField(const TReportNuclideRow &row, const wxString &field)
{
    const bool below = row.belowDet != 0;
    const bool found = row.type == 2; // found by the identification only
    const int prec = ClampPrec(row.prec);
    if (field.IsSameAs("NAME", false))
        return wxString::FromUTF8(row.nuclide);
    if (field.IsSameAs("UNITS", false))
        return wxString::FromUTF8(row.unit);
    if (field.IsSameAs("ACTIVITY", false))
        return below ? wxString() : FormatFixed(row.activity, prec);
    // Below the detection limit, that limit replaces the deviation and SIGN shows ≤ instead of ±;
    // type 2 rows show neither, and their ALARM_LIMIT is a dash, while other rows use two decimals
    // regardless of PREC.
    if (field.IsSameAs("ACT_SD", false))
        return found ? wxString() : FormatFixed(below ? row.detectionLimit : row.actSd, prec);
    if (field.IsSameAs("SIGN", false))
        return found ? wxString() : below ? wxString(wchar_t(0x2264)) : wxString(wchar_t(0x00B1));
    if (field.IsSameAs("ALARM_LIMIT", false))
        return found ? wxString("-") : FormatFixed(row.alarmLimit, 2);
    return wxString();
}

bool FindTokenRow(const std::vector<TReportNuclideRow> &rows, const wxString &name, wxString *value)
{
    int index = 0;
    wxString field;
    if (!ParseNuclideToken(name, &index, &field))
        return false;
    // Cleared before the bounds check, so a well-formed token whose position has no row still
    // succeeds with an empty text.
    value->clear();
    if (index >= 0 && size_t(index) < rows.size())
        *value = FormatNuclideField(rows[size_t(index)], field);
    return true;
}

bool TReportDataLookup::FindToken(const wxString &name, wxString *value)
{
    for (const TReportRow *row : {&data_.sample, &data_.spectrum, &data_.results, &data_.gainSetup})
        if (FindTokenCol(*row, name, value))
            return true;
    if (FindTokenRow(data_.nuclides, name, value))
        return true;
    // Reached only when nothing matched: after a failed statement the unknown name may be one of
    // its columns, so it resolves to empty rather than being reported as unknown.
    if (data_.incomplete) {
        value->clear();
        return true;
    }
    return false;
}
