// Token values from plain rows, with the locale's number and date formats
// pinned to the C locale.
#include "results/report_tokens.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The same UTF-8 byte copy as in the text tests, with the length taken from the buffer.
std::string Utf8(const wxString &s)
{
    const wxScopedCharBuffer b = s.utf8_str();
    return std::string(b.data(), b.length());
}

// The C locale, and a zone with a daylight-saving gap (02:00 to 03:00 on
// 29 March 2026).
class CLocale : public ::testing::Test {
protected:
    // Saves the current locale name and TZ, then pins the C locale and a zone with a
    // daylight-saving gap. tzset makes the C library reread TZ after setenv.
    void SetUp() override
    {
        // The string setlocale returns can be overwritten by the next setlocale call, so it is
        // copied into old_ before switching.
        old_ = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, "C");
        const char *tz = std::getenv("TZ");
        // Remembers whether TZ was set at all, so TearDown can unset it rather than leave an empty
        // value behind.
        hadTz_ = tz != nullptr;
        oldTz_ = tz ? tz : "";
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    // Restores TZ and rereads it, then restores the saved locale by name.
    void TearDown() override
    {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        std::setlocale(LC_ALL, old_.c_str());
    }
    std::string old_, oldTz_;
    bool hadTz_ = false;
};

// A non-null cell of the given type, with every value field left at its default.
TReportCell Cell(TReportColumnType type)
{
    TReportCell c;
    c.type = type;
    c.isNull = false;
    return c;
}

TReportCell Stamp(int y, int mo, int d, int h, int mi, int s)
{
    TReportCell c = Cell(TReportColumnType::Timestamp);
    c.year = y, c.month = mo, c.day = d, c.hour = h, c.minute = mi, c.second = s;
    return c;
}
TReportCell Text(const char *t)
{
    TReportCell c = Cell(TReportColumnType::Text);
    c.text = t;
    return c;
}
TReportCell Int(int64_t v)
{
    TReportCell c = Cell(TReportColumnType::Integer);
    c.integer = v;
    return c;
}
TReportCell Float(double v)
{
    TReportCell c = Cell(TReportColumnType::Float);
    c.number = v;
    return c;
}
// Leaves isNull at its default; the null cases depend on that default marking the cell as null.
TReportCell Null(TReportColumnType type)
{
    TReportCell c;
    c.type = type;
    return c;
}

using FormatReportCellTest = CLocale;

TEST_F(FormatReportCellTest, Table)
{
    const struct {
        const char *what;
        TReportCell cell;
        const char *name, *text;
    } cases[] = {
        {"timestamp", Stamp(2026, 3, 14, 9, 26, 53), "DATE_TIME", "03/14/26 09:26:53"},
        {"timestamp in a DST gap is not moved", Stamp(2026, 3, 29, 2, 30, 0), "DATE_TIME", "03/29/26 02:30:00"},
        {"null timestamp", Null(TReportColumnType::Timestamp), "DATE_TIME", ""},
        {"text", Text("Ab \xC3\xA9<"), "SAMPLE", "Ab \xC3\xA9<"},
        {"null text", Null(TReportColumnType::Text), "SAMPLE", ""},
        {"integer", Int(-17), "REPEAT", "-17"},
        {"null integer", Null(TReportColumnType::Integer), "REPEAT", "0"},
        {"float", Float(1.005f), "WEIGHT", "1.00"},
        {"float rounds", Float(2.345678), "WEIGHT", "2.35"},
        {"null float", Null(TReportColumnType::Float), "WEIGHT", "0.00"},
        {"three decimals", Float(0.12345), "SUMM_NORM_ACT", "0.123"},
        {"three decimals SD", Float(0.5), "SUMM_NORM_ACT_SD", "0.500"},
        {"three decimals sum 2", Float(1), "SUMM2_NORM_ACT", "1.000"},
        {"three decimals sum 2 SD", Float(1), "SUMM2_NORM_ACT_SD", "1.000"},
        {"exact case only", Float(0.12345), "summ_norm_act", "0.12"},
        {"blob", Cell(TReportColumnType::Other), "SPECTRUM", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Utf8(FormatReportCell(c.cell, c.name)), c.text) << c.what;
}

// Builds a nuclide row in Bq/kg; below, type and prec are stored as given.
TReportNuclideRow Nuc(const char *name, double act, double sd, double dl, double alarm, int below, int type, int prec)
{
    TReportNuclideRow r;
    r.nuclide = name;
    r.unit = "Bq/kg";
    r.activity = act, r.actSd = sd, r.detectionLimit = dl, r.alarmLimit = alarm;
    r.belowDet = below, r.type = type, r.prec = prec;
    return r;
}

// A report's rows: sample, spectrum, results (no gain setup yet) and three nuclides.
TReportData Rows()
{
    TReportData d;
    d.sample.hasRow = true;
    d.sample.columns = {{"ID", Int(42)},
                        {"DATE_TIME", Stamp(2026, 1, 2, 3, 4, 5)},
                        {"SERIAL", Text("SN-1")},
                        {"SAMPLE", Text("<script>x</script> & \"y\"")},
                        {"WEIGHT", Float(512.25)}};
    // The spectrum repeats ID and SERIAL; the lookup cases show the sample row's values taking
    // precedence.
    d.spectrum.hasRow = true;
    d.spectrum.columns = {{"ID", Int(7)},
                          {"SERIAL", Text("spect")},
                          {"TEMPERATURE", Float(21.5)},
                          {"SPECTRUM", Cell(TReportColumnType::Other)}};
    d.results.hasRow = true;
    // A null float column gives "0.00" through the lookup as well.
    d.results.columns = {{"SUMM_NORM_ACT", Float(0.4567)}, {"Q_OF_FIT", Null(TReportColumnType::Float)}};
    // Columns are listed but hasRow is false, so the lookup treats them as known names with no
    // value and gives empty text.
    d.gainSetup.hasRow = false;
    d.gainSetup.columns = {{"NEW_HV", Cell(TReportColumnType::Float)}, {"DATE_TIME", Stamp(2025, 1, 1, 0, 0, 0)}};
    // Cs-137 shows the plain form at precision 1. Co-60 is below detection, so its activity is
    // empty and its SD position shows the detection limit 3.25, with a different sign. K-40 has
    // type 2: activity 41 at precision 0, no sign or SD, and "-" as its alarm limit.
    d.nuclides = {Nuc("Cs-137", 12.345, 1.5, 3.25, 100, 0, 1, 1), Nuc("Co-60", 9, 9, 3.25, 50, 1, 1, 2),
                  Nuc("K-40", 40.6, 2, 1, 7, 0, 2, 0)};
    return d;
}

using ReportDataLookupTest = CLocale;

// The cases expect column names to match in any case, but the three-decimal rule applies only to
// the exact upper-case name (0.457 against 0.46). Unknown plain names are kept as written.
// Well-formed nuclide tokens with an index past the rows, a negative index, or an unknown or empty
// field give empty text. A malformed NUCX token is kept.
TEST_F(ReportDataLookupTest, EdgeList)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"$(ID) ", "42 "},
        {"$(date_time) ", "01/02/26 03:04:05 "},
        {"$(SERIAL) ", "SN-1 "}, // DB_SAMPLES before DB_SPECT
        {"$(TEMPERATURE) ", "21.50 "},
        {"$(SPECTRUM) ", " "}, // the blob column gives nothing
        {"$(SUMM_NORM_ACT) $(summ_norm_act) ", "0.457 0.46 "},
        {"$(Q_OF_FIT) ", "0.00 "},
        {"$(NEW_HV) ", " "}, // no gain setup yet
        {"$(FOO) ", "$(FOO) "},
        {"$(SAMPLE) ", "&lt;script&gt;x&lt;/script&gt; &amp; &quot;y&quot; "},
        {"$(NUC0.NAME) $(NUC0.UNITS) $(NUC0.ACTIVITY) $(NUC0.SIGN) $(NUC0.ACT_SD) $(NUC0.ALARM_LIMIT) ",
         "Cs-137 Bq/kg 12.3 \xC2\xB1 1.5 100.00 "},
        {"$(NUC1.ACTIVITY) $(NUC1.SIGN) $(NUC1.ACT_SD) $(nuc1.alarm_limit) ", " \xE2\x89\xA4 3.25 50.00 "},
        {"$(NUC2.ACTIVITY) $(NUC2.SIGN) $(NUC2.ACT_SD) $(NUC2.ALARM_LIMIT) ", "41   - "},
        {"$(NUCX.NAME) ", "$(NUCX.NAME) "},
        {"$(NUC7.NAME) $(NUC3.NAME) $(NUC0.COLOUR) $(NUC-1.NAME) $(NUC0.) ", "     "},
        // "|" separates nothing: the whole word reads as one nuclide token.
        {"$(NUC7.NAME)|$(ID) ", " "},
        {"<td title=\"$(ID)\">\n", "<td title=\"42\">\n"},
        {"a$(ID) $(ID), \n", "a$(ID) $(ID), \n"},
    };
    // One data set is built for all cases, with a fresh lookup per case.
    const TReportData data = Rows();
    for (const auto &c : cases) {
        TReportDataLookup lookup(data);
        EXPECT_EQ(Utf8(SubstituteTemplate(wxString::FromUTF8(c.in), lookup)), c.out) << c.in;
    }
}

// With incomplete set, names that would otherwise stay as written, FOO and the malformed
// NUCX.NAME, become empty as well.
TEST_F(ReportDataLookupTest, IncompleteDataLeavesNoTokenStanding)
{
    TReportData data = Rows();
    data.incomplete = true;
    TReportDataLookup lookup(data);
    EXPECT_EQ(Utf8(SubstituteTemplate("$(ID) $(FOO) $(NUCX.NAME) \n", lookup)), "42   \n");
}

// A negative precision acts as zero decimals, so 1.5 prints as "2". A huge precision is capped, so
// 1.5 prints as "1." plus kReportMaxPrec digits.
TEST_F(ReportDataLookupTest, PrecisionIsBounded)
{
    TReportNuclideRow r = Nuc("X", 1.5, 0.25, 0, 1, 0, 1, -3);
    EXPECT_EQ(Utf8(FormatNuclideField(r, "ACTIVITY")), "2");
    r.prec = 1000;
    EXPECT_EQ(FormatNuclideField(r, "ACTIVITY").length(), size_t(2 + kReportMaxPrec));
}

} // namespace
