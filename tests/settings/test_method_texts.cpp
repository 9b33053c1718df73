// The method page's codecs and cell texts.
#include "settings/method_texts.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

namespace {

struct LsqCase {
    int lsqIndex, nucIndex, value;
};

TEST(MethodTexts, LsqAnalysisTable)
{
    // Read as bits, the rows put the LSQ choice in bits 0 and 3 (1 for index 1, 1+8 for index 2)
    // and the nuclide-analysis choice in bits 1 and 2 (2 for index 1, 4 for index 2); for example
    // 13 = 8+4+1 decodes to 2 and 2.
    const LsqCase cases[] = {{0, 0, 0},  {1, 0, 1}, {2, 0, 9}, {0, 1, 2}, {1, 1, 3},
                             {2, 1, 11}, {0, 2, 4}, {1, 2, 5}, {2, 2, 13}};
    for (const LsqCase &c : cases) {
        // Tracing the stored code makes a failing row of the loop report which encoding went
        // wrong.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(EncodeLsqAnalysis(c.lsqIndex, c.nucIndex), c.value);
        EXPECT_EQ(LsqIndexOf(c.value), c.lsqIndex);
        EXPECT_EQ(NucAnalysisIndexOf(c.value), c.nucIndex);
    }
    // Bit 3 alone counts too, and bits 1-2 both set give the index 3 that
    // shows an empty cell.
    EXPECT_EQ(LsqIndexOf(8), 1);
    // 6 is 2+4, so both nuclide-analysis bits are set at once.
    EXPECT_EQ(NucAnalysisIndexOf(6), 3);
    EXPECT_EQ(NucAnalysisText(3), "");
    EXPECT_EQ(LsqIndexText(2), "Yes (adaptive matrix)");
    EXPECT_EQ(NucAnalysisText(2), "Yes (user library)");
}

TEST(MethodTexts, CellsOutsideTheirChoicesStayEmpty)
{
    EXPECT_EQ(GeometryText(0), "Steel");
    EXPECT_EQ(GeometryText(3), "Water");
    // Any geometry code outside 0 to 3, on either side, gives an empty cell rather than a wrong
    // name.
    EXPECT_EQ(GeometryText(4), "");
    EXPECT_EQ(GeometryText(-1), "");
    EXPECT_EQ(HasLimitsText(0), "No");
    EXPECT_EQ(HasLimitsText(1), "Yes");
    EXPECT_EQ(HasLimitsText(2), "");
    // A stored 2 has no text of its own, but it normalises to 1 and so reads as "Yes".
    EXPECT_EQ(NormaliseHasLimits(2), 1);
    EXPECT_EQ(NormaliseHasLimits(0), 0);
    EXPECT_EQ(NormaliseHasLimits(1), 1);
}

// One row of limits, with the expected method text (one decimal) and alarm text (two decimals).
struct TripleCase {
    float l1, l2, l3;
    const char *method, *alarm;
};

TEST(MethodTexts, LimitTriples)
{
    // The numeric locale is pinned to "C" so the expected texts use a decimal point whatever
    // locale the runner starts with.
    std::setlocale(LC_NUMERIC, "C");
    // A zero limit ends the list: {5, 0, 7} shows only the first limit, and a leading zero empties
    // the cell. 0.125 prints as "0.1" with one decimal and "0.12" with two.
    const TripleCase cases[] = {
        {5, 0, 7, "5.0", "5.00"},
        {0, 5, 7, "", ""},
        {5, 10, 20, "5.0/10.0/20.0", "5.00/10.00/20.00"},
        {5, 10, 0, "5.0/10.0", "5.00/10.00"},
        {0.125f, 0, 0, "0.1", "0.12"},
    };
    for (const TripleCase &c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(MethodLimitText(c.l1, c.l2, c.l3), c.method);
        EXPECT_EQ(AlarmLimitText(c.l1, c.l2, c.l3), c.alarm);
    }
    EXPECT_EQ(ZeroEmptyText(0), "");
    EXPECT_EQ(ZeroEmptyText(1.5f), "1.50");
}

struct FlagsCase {
    int suppress, summary, norm1, norm2, flags;
    const char *suppressText, *summaryText;
};

TEST(MethodTexts, MethodNuclideFlags)
{
    // Read as bits, 0 is suppress No with all three summaries Yes. A summary No adds 8, a second
    // normalised summary No adds 4, and suppress Yes and a first normalised summary No add 1 and 2
    // between them. The summary text lists summary, first and second normalised summary in that
    // order.
    const FlagsCase cases[] = {
        {0, 1, 1, 0, 4, "No", "Yes/Yes/No"}, // the Add dialog's initial answers
        {0, 1, 1, 1, 0, "No", "Yes/Yes/Yes"}, {1, 0, 0, 0, 15, "Yes", "No/No/No"},
        {1, 1, 0, 1, 3, "Yes", "Yes/No/Yes"}, {0, 0, 1, 1, 8, "No", "No/Yes/Yes"},
    };
    for (const FlagsCase &c : cases) {
        SCOPED_TRACE(c.flags);
        TMetNucAnswers a;
        a.suppress = c.suppress;
        a.summary = c.summary;
        a.normSummary1 = c.norm1;
        a.normSummary2 = c.norm2;
        EXPECT_EQ(EncodeMetNucFlags(a), c.flags);
        const TMetNucAnswers d = DecodeMetNucFlags(c.flags);
        EXPECT_EQ(d.suppress, c.suppress);
        EXPECT_EQ(d.summary, c.summary);
        EXPECT_EQ(d.normSummary1, c.norm1);
        EXPECT_EQ(d.normSummary2, c.norm2);
        EXPECT_EQ(SuppressText(c.flags), c.suppressText);
        EXPECT_EQ(AddToSummaryText(c.flags), c.summaryText);
    }
    // Foreign bits do not survive a decode and encode.
    EXPECT_EQ(EncodeMetNucFlags(DecodeMetNucFlags(0x74)), 4);
}

TEST(MethodTexts, HalfLifeUnits)
{
    // Unit codes map to seconds, hours, days, months of 2630880 s (30.45 days), and years of 365.4
    // days times 1, 1000 and 1000000. Any other code counts as seconds.
    EXPECT_DOUBLE_EQ(HalfLifeSeconds(2, 0), 2);
    EXPECT_DOUBLE_EQ(HalfLifeSeconds(2, 1), 7200);
    EXPECT_DOUBLE_EQ(HalfLifeSeconds(30, 2), 30 * 86400.0);
    EXPECT_DOUBLE_EQ(HalfLifeSeconds(1, 3), 2630880);
    // These checks use exact equality, so the product must come out bit for bit equal to 365.4 *
    // 86400.0 times the same factor.
    EXPECT_EQ(HalfLifeSeconds(1, 4), 365.4 * 86400.0);
    EXPECT_EQ(HalfLifeSeconds(1, 5), 365.4 * 86400.0 * 1000.0);
    EXPECT_EQ(HalfLifeSeconds(1, 6), 365.4 * 86400.0 * 1000000.0);
    for (int unit : {7, -1, 100})
        EXPECT_DOUBLE_EQ(HalfLifeSeconds(5, unit), 5) << unit;
}

// 2026-03-20 12:00 UTC in milliseconds.
constexpr int64_t kNoonMs = int64_t(20532) * 86400000 + 12 * 3600000;

TEST(MethodTexts, DecayOfStandardActivity)
{
    std::setlocale(LC_NUMERIC, "C");
    // The clock is fixed at noon UTC with a zone offset of 0 seconds, so results do not depend on
    // when or where the test runs.
    const TDecayClock utc = FixedDecayClock(kNoonMs, 0);
    // Reference 30 days ago, read at noon: 30.5 days of a 30-day half-life.
    const double f = DecayFactor(2026, 2, 18, HalfLifeSeconds(30, 2), utc);
    EXPECT_EQ(ActivityCellText(100, f), "100.00/49.43");
    // A future reference date: no decay.
    EXPECT_EQ(ActivityCellText(100, DecayFactor(2026, 3, 21, HalfLifeSeconds(30, 2), utc)), "100.00/100.00");
    // Unit outside 0 to 6: seconds, so a day decays 100 completely.
    EXPECT_EQ(ActivityCellText(100, DecayFactor(2026, 3, 19, HalfLifeSeconds(30, 9), utc)), "100.00/0.00");
    // A half-life of 0 (older data) means no decay.
    EXPECT_EQ(DecayFactor(2020, 1, 1, HalfLifeSeconds(0, 2), utc), 1.0);
    // A zero activity gives an empty cell instead of "0.00/0.00".
    EXPECT_EQ(ActivityCellText(0, f), "");
    // The zone moves local midnight: at midnight UTC it is 02:00 two hours
    // east, so the reference day began two hours before.
    const TDecayClock east = FixedDecayClock(kNoonMs - 12 * 3600000LL, 7200);
    // The half-life is 7200 s and the reference day began exactly 7200 s before the clock's now,
    // so one half-life has passed.
    EXPECT_DOUBLE_EQ(DecayFactor(2026, 3, 20, 7200, east), 0.5);
}

TEST(MethodTexts, SystemClockUsesTheProcessZone)
{
    // TZ is process-wide state, so the old value is saved here and restored below. Later tests
    // then see the zone they started with.
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const TDecayClock sys = SystemDecayClock();
    // With the zone at UTC, local midnight of 2026-03-20 lies 12 hours before the fixed noon.
    EXPECT_EQ(sys.localMidnightMs(2026, 3, 20), kNoonMs - 12 * 3600000LL);
    const int64_t now = sys.nowMs();
    // The real clock is only checked to be no more than a year behind that fixed date.
    EXPECT_GT(now, kNoonMs - 365LL * 86400000);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace

namespace {

TEST(MethodTexts, RealEditFormatRoundTrips)
{
    std::setlocale(LC_NUMERIC, "C");
    struct Case {
        float v;
        const char *format;
    };
    // In each row the format has just enough decimals for its text to read back as the same float:
    // 0.1f needs one, 0.125f three, and pi seven.
    const Case cases[] = {{0, "%.0f"},       {5, "%.0f"},     {0.1f, "%.1f"},  {0.125f, "%.3f"},
                          {1234.5f, "%.1f"}, {0.02f, "%.2f"}, {1e-7f, "%.7f"}, {3.14159274f, "%.7f"}};
    for (const Case &c : cases)
        EXPECT_EQ(RealEditFormat(c.v), c.format) << c.v;
    // Values "%.2f" would round are kept.
    for (float v : {0.005f, 12.3456f, 1e-5f, 16777215.0f, 3.4e38f}) {
        const wxString text = wxString::Format(RealEditFormat(v), double(v));
        EXPECT_EQ(std::strtof(text.mb_str(), nullptr), v) << text;
    }
}

} // namespace
