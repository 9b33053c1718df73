/*
 * Turns the stored codes of methods and method nuclides into the page's texts and back, and
 * computes the decay of standards' activities. The lsqAnalysis bit field and the nuclide FLAGS
 * each have an encoder and decoders that must stay inverse to each other. Decay is measured
 * through a TDecayClock, either the system clock with local-time midnights or a fixed instant with
 * a fixed UTC offset, and DecayFactor works with either.
 */
#include "settings/method_texts.h"

#include <wx/intl.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

// Bits 1 and 2 hold nucIndex (masked to 0 to 3), bit 0 marks LSQ on and bit 3 the adaptive matrix.
// E.g. lsqIndex 2 with nucIndex 2 gives 4 | 9 = 13, which LsqIndexOf reads as 1 + 1 = 2 and
// NucAnalysisIndexOf as (13 >> 1) & 3 = 2.
int EncodeLsqAnalysis(int lsqIndex, int nucIndex)
{
    int v = (nucIndex * 2) & 6;
    if (lsqIndex == 1)
        v |= 1;
    else if (lsqIndex == 2)
        v |= 9;
    return v;
}

int LsqIndexOf(int lsqAnalysis)
{
    return (lsqAnalysis & 1) + ((lsqAnalysis >> 3) & 1);
}

int NucAnalysisIndexOf(int lsqAnalysis)
{
    return (lsqAnalysis >> 1) & 3;
}

int NormaliseHasLimits(int hasLimits)
{
    // A stored 2 is shown and edited as 1; other values pass through.
    return hasLimits == 2 ? 1 : hasLimits;
}

wxString GeometryText(int geometry)
{
    switch (geometry) {
    case 0: return _("Steel");
    case 1: return _("Dust");
    case 2: return _("Rock");
    case 3: return _("Water");
    default: return wxString();
    }
}

wxString LsqIndexText(int lsqIndex)
{
    switch (lsqIndex) {
    case 0: return _("No");
    case 1: return _("Yes");
    case 2: return _("Yes (adaptive matrix)");
    default: return wxString();
    }
}

wxString NucAnalysisText(int nucIndex)
{
    switch (nucIndex) {
    case 0: return _("No");
    case 1: return _("Yes (default library)");
    case 2: return _("Yes (user library)");
    default: return wxString();
    }
}

wxString HasLimitsText(int hasLimits)
{
    if (hasLimits == 0)
        return _("No");
    if (hasLimits == 1)
        return _("Yes");
    return wxString();
}

wxString YesNoText(bool yes)
{
    return yes ? _("Yes") : _("No");
}

wxString LimitTripleText(float l1, float l2, float l3, const char *format)
{
    const wxString f = wxString::FromAscii(format);
    // The list stops at the first zero limit, e.g. limits 5, 0, 7 show only the 5; format is
    // applied to each value shown.
    if (l1 == 0)
        return wxString();
    if (l2 == 0)
        return wxString::Format(f, double(l1));
    if (l3 == 0)
        return wxString::Format(f + "/" + f, double(l1), double(l2));
    return wxString::Format(f + "/" + f + "/" + f, double(l1), double(l2), double(l3));
}

wxString ZeroEmptyText(float v)
{
    return v == 0 ? wxString() : wxString::Format("%.2f", double(v));
}

int EncodeMetNucFlags(const TMetNucAnswers &a)
{
    // A set bit records No for the three summary answers and Yes for suppress. E.g. summary 1,
    // normSummary1 1, suppress 1 and normSummary2 0 give 2 + 4 = 6, and DecodeMetNucFlags(6) gives
    // those answers back.
    return (a.normSummary1 == 0 ? 1 : 0) + (a.suppress == 1 ? 2 : 0) + (a.normSummary2 == 0 ? 4 : 0) +
           (a.summary == 0 ? 8 : 0);
}

TMetNucAnswers DecodeMetNucFlags(int flags)
{
    TMetNucAnswers a;
    a.suppress = (flags & 2) ? 1 : 0;
    a.summary = (flags & 8) ? 0 : 1;
    a.normSummary1 = (flags & 1) ? 0 : 1;
    a.normSummary2 = (flags & 4) ? 0 : 1;
    return a;
}

wxString SuppressText(int flags)
{
    return YesNoText((flags & 2) != 0);
}

wxString AddToSummaryText(int flags)
{
    // Shows summary, normalised summary 1 and normalised summary 2 in that order, each Yes when
    // its bit is clear.
    return YesNoText(!(flags & 8)) + "/" + YesNoText(!(flags & 1)) + "/" + YesNoText(!(flags & 4));
}

double HalfLifeSeconds(float halfLife, int unit)
{
    // Unit 0 and unknown units count as seconds, e.g. 2 with unit 2 gives 172800 s; a year is
    // taken as 365.4 days.
    const double year = 365.4 * 86400.0;
    double factor = 1.0;
    switch (unit) {
    case 1: factor = 3600.0; break;
    case 2: factor = 86400.0; break;
    case 3: factor = 2630880.0; break;
    case 4: factor = year; break;
    case 5: factor = year * 1000.0; break;
    case 6: factor = year * 1000000.0; break;
    default: break;
    }
    return double(halfLife) * factor;
}

TDecayClock SystemDecayClock()
{
    TDecayClock c;
    c.nowMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    c.localMidnightMs = [](int y, int m, int d) {
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        // A value of -1 lets mktime decide whether daylight saving applies on that date.
        tm.tm_isdst = -1;
        return int64_t(std::mktime(&tm)) * 1000;
    };
    return c;
}

namespace {

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t DaysFromCivil(int y, int m, int d)
{
    // The year is counted from March, so January and February belong to the year before. E.g.
    // 1970-01-01 runs as year 1969, day-of-year 306, and the result is 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

} // namespace

TDecayClock FixedDecayClock(int64_t nowMs, int utcOffsetSeconds)
{
    TDecayClock c;
    c.nowMs = [nowMs] { return nowMs; };
    c.localMidnightMs = [utcOffsetSeconds](int y, int m, int d) {
        // A positive offset, east of UTC, moves local midnight earlier: 1970-01-01 with offset
        // 3600 gives -3600000 ms.
        return (DaysFromCivil(y, m, d) * 86400 - utcOffsetSeconds) * 1000;
    };
    return c;
}

double DecayFactor(int refYear, int refMonth, int refDay, double halfLifeSeconds, const TDecayClock &clock)
{
    // Whole seconds from local midnight of the reference date to now. A reference in the future,
    // or a half-life that is not positive or is NaN, gives a factor of 1. Otherwise one half-life
    // elapsed gives 0.5.
    const int64_t ms = clock.nowMs() - clock.localMidnightMs(refYear, refMonth, refDay);
    const double dt = double(ms / 1000); // truncated toward zero
    if (dt < 0 || !(halfLifeSeconds > 0))
        return 1.0;
    return std::pow(2.0, -dt / halfLifeSeconds);
}

wxString ActivityCellText(float activity, double factor)
{
    if (activity == 0)
        return wxString();
    // The second number is the reference activity times the decay factor, rounded back to float.
    const float current = float(double(activity) * factor);
    return wxString::Format("%.2f/%.2f", double(activity), double(current));
}

// Finds the fewest fractional digits whose printed value reads back as exactly v, and returns that
// count as a format. E.g. 0.25 fails with 0 and 1 digits and yields %.2f. A NaN never compares
// equal, so it falls through to %f.
wxString RealEditFormat(float v)
{
    // A float's exact decimal expansion ends within 150 fractional digits.
    for (int digits = 0; digits <= 150; ++digits) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", digits, double(v));
        if (std::strtof(buf, nullptr) == v)
            return wxString::Format("%%.%df", digits);
    }
    return "%f";
}
