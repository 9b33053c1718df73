/*
 * Turns the plain rows read from the database into the texts and colours of the results page's
 * lists: sample rows, per-nuclide lines with their summary lines, and the seven details values.
 * Numbers are printed with snprintf into fixed buffers, and UTF-8 bytes become wxString through
 * U8. Most missing values print as 0 in number cells; the gain correction defaults to 1.
 */
#include "results/results_format.h"

#include "database/zol_database.h"

#include <wx/intl.h>

#include <cinttypes>
#include <cstdio>

namespace {

// fmt must take exactly one double; longer text is cut at 511 bytes.
std::string Printf(const char *fmt, double v)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

wxString U8(const std::string &s)
{
    return wxString::FromUTF8(s.data(), s.size());
}

// Whole microseconds shown as milliseconds, the remainder dropped.
wxString Millis(double micros)
{
    // Non-positive values give 0; the rest is truncated toward zero and divided by 1000, so
    // 1234567.9 µs gives "1234ms".
    uint64_t us = micros > 0 ? uint64_t(int64_t(micros)) : 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%" PRIu64 "ms", us / 1000);
    return buf;
}

} // namespace

wxString FormatFieldValue(const TFieldValue &value, int recType)
{
    if (value.isNull)
        return wxString();
    // A value the reader could only get as text is shown as that text, whatever the field type.
    if (value.asText)
        return U8(value.s);
    switch (recType) {
    case 0: return wxString::Format(wxT("%d"), value.i);
    case 1:
    case 3: return U8(Printf("%.2f", value.f));
    default: return U8(value.s);
    }
}

wxString DisplayUserName(const std::string &user)
{
    wxString u = U8(user);
    if (IsAdministratorAccount(u))
        return wxGetTranslation(wxT("Administrator"));
    return u;
}

wxString FormatMeasured(const IBPP::Timestamp &ts)
{
    return FormatDateTime(ts, "%x") + wxT(" ") + FormatDateTime(ts, "%X");
}

std::vector<wxString> SampleRowCells(const TSampleRow &row, const std::vector<TSampleField> &fields)
{
    std::vector<wxString> cells;
    cells.push_back(FormatMeasured(row.dateTime));
    cells.push_back(DisplayUserName(row.user));
    for (size_t k = 0; k < fields.size(); ++k)
        cells.push_back(k < row.fields.size() ? FormatFieldValue(row.fields[k], fields[k].recType) : wxString());
    cells.push_back(U8(row.method));
    cells.push_back(U8(row.serial));
    return cells;
}

TRgb SampleRowColour(const TSampleRow &row)
{
    // Without a results row overLimit is empty, which counts as black; any nonzero value is red.
    return row.overLimit && *row.overLimit != 0 ? RESULTS_RED : RESULTS_BLACK;
}

int EffectivePrecision(const std::optional<int32_t> &prec)
{
    int p = prec.value_or(0);
    // A missing PREC gives 0 decimals; 9 or -1 give 2.
    return (p > 8 || p < 0) ? 2 : p;
}

std::string FormatPrec(double value, int p)
{
    char fmt[16];
    // p = 3 builds "%.3f"; EffectivePrecision keeps p within 0..8, so the format stays short.
    std::snprintf(fmt, sizeof fmt, "%%.%df", p);
    return Printf(fmt, value);
}

std::vector<TNuclideLine> BuildNuclideLines(const TSampleDetails &details)
{
    static const wxString markers[4] = {wxString(), wxT("C"), wxT("I"), wxT("CI")};
    std::vector<TNuclideLine> out;
    std::string lastUnit;
    for (const TNuclideResult &n : details.nuclides) {
        TNuclideLine l;
        int p = EffectivePrecision(n.prec);
        int type = n.type.value_or(0);
        // TYPE 1, 2 and 3 pick the markers "C", "I" and "CI"; any other value shows none.
        l.cells[0] = (type >= 1 && type <= 3) ? markers[type] : wxString();
        l.cells[1] = U8(n.nuclide);
        // Below the detection limit the line shows "<" and the limit, with no standard deviation,
        // in black; otherwise it is red when over the limit and blue when not.
        if (n.belowDet.value_or(0) != 0) {
            l.cells[2] = U8("<" + FormatPrec(n.detectionLimit.value_or(0), p));
            l.colour = RESULTS_BLACK;
        } else {
            l.cells[2] = U8(FormatPrec(n.activity.value_or(0), p));
            l.cells[3] = U8(FormatPrec(n.actSd.value_or(0), p));
            l.colour = n.overLimit.value_or(0) != 0 ? RESULTS_RED : RESULTS_BLUE;
        }
        l.cells[4] = U8(n.unit);
        l.itemData = n.id;
        // The summary activity line takes the unit of the last nuclide row, which is empty when
        // there are no nuclide rows.
        lastUnit = n.unit;
        out.push_back(l);
    }

    const TSampleResults &r = details.results;
    // Without a results row nothing was evaluated: summary lines of 0 would
    // read as a sample under its limits.
    if (!r.present)
        return out;
    // OVER_LIMIT is read as bits: 2 for summary activity, 4 for the first normalised sum, 8 for
    // the second. Example: 6 makes the first two summary lines red and the third black.
    const int over = r.overLimit.value_or(0);
    const wxString o = wxGetTranslation(wxT("O"));
    // The Unknown line depends only on the results row, not on the method's checks.
    if (r.unknownNuclide.value_or(0) != 0) {
        TNuclideLine l;
        l.cells = {o, wxGetTranslation(wxT("Unknown")), wxT("-"), wxT("-"), wxString()};
        l.colour = RESULTS_RED;
        out.push_back(l);
    }
    auto summary = [&](bool on, const wchar_t *caption, const char *fmt, const std::optional<double> &v,
                       const std::optional<double> &sd, const wxString &unit, int bit) {
        if (!on)
            return;
        TNuclideLine l;
        l.cells = {o, wxGetTranslation(caption), U8(Printf(fmt, v.value_or(0))), U8(Printf(fmt, sd.value_or(0))), unit};
        l.colour = (over & bit) ? RESULTS_RED : RESULTS_BLACK;
        out.push_back(l);
    };
    summary(details.checks.summAct, L"Summary act:", "%.2f", r.summAct, r.summActSd, U8(lastUnit), 2);
    summary(details.checks.summNormAct, L"Norm. 1 summ. act:", "%.3f", r.summNormAct, r.summNormActSd, wxString(), 4);
    summary(details.checks.summ2NormAct, L"Norm. 2 summ. act:", "%.3f", r.summ2NormAct, r.summ2NormActSd, wxString(),
            8);
    return out;
}

std::array<wxString, 7> BuildDetailsValues(const TSampleDetails &details)
{
    const TSampleResults &r = details.results;
    const TSampleSpectrum &s = details.spectrum;
    // Without a results row the spectrum row tells what was measured.
    const bool measuredOnly = !r.present && s.present;
    // The live time as the spectrum record keeps it: whole microseconds.
    const int64_t live = s.present && s.liveTime > 0 ? int64_t(s.liveTime) : 0;
    const int32_t total = measuredOnly ? s.totalCounts.value_or(0) : r.totalCounts.value_or(0);
    // Counts per second of live time: 5000 counts over 2500000 µs is 5000 / 2.5 = 2000.
    const double average = live == 0 ? 0.0 : double(total) / (double(live) / 1000000.0);
    // Whole seconds of clock time, as a run counts its measuring time.
    const int clockSeconds = s.clockTime > 0 ? int(int64_t(s.clockTime + 500000.0) / 1000000) : 0;

    std::array<wxString, 7> v;
    // Without a results row the fit quality and gain correction stay empty; the gain defaults to
    // 1.0 when its column is NULL.
    v[0] = measuredOnly ? wxString() : U8(Printf("%.2f", r.qOfFit.value_or(0)));
    v[1] = wxString::Format(wxT("%ds"), measuredOnly ? clockSeconds : r.measTime.value_or(0));
    v[2] = Millis(s.present ? s.liveTime : 0);
    v[3] = Millis(s.present ? s.clockTime : 0);
    v[4] = measuredOnly ? wxString() : U8(Printf("%.3f", r.gainCorr.value_or(1.0)));
    v[5] = wxString::Format(wxT("%d"), total);
    // The rate passes through float before it is printed with one decimal.
    v[6] = U8(Printf("%.1f", double(float(average))));
    return v;
}

bool HasNoEvaluatedResults(const TSampleDetails &details, int sampleId)
{
    return sampleId > 0 && !details.results.present && details.spectrum.present;
}
