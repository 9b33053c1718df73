// The form check of correction tables and the number rule it shares with the
// measurement's factor.
#include "measure/geomcorr.h"
#include "measure/lookup_table.h"

#include <gtest/gtest.h>

namespace {

// One case: the file's bytes, the decimal separator of the user's language, and the expected check
// result.
struct TableCase {
    const char *what;
    const char *bytes;
    char separator;
    TLookupTableCheck expected;
};

TEST(SettingsLookupTable, FormOfTables)
{
    const TableCase cases[] = {
        {"empty file", "", '.', LUT_VALID},
        {"factor only", "1\n", '.', LUT_VALID},
        {"factor without line end", "2.5", '.', LUT_VALID},
        {"factor, header, two points", "1\nParam: Cs-137\n4 0.884\n5 0.903\n", '.', LUT_VALID},
        {"header after the first point", "1\n4 0.884\nParam: Cs-137\n5 0.903\n", '.', LUT_INVALID},
        {"header only on line 2", "1\nParam:\nParam:\n", '.', LUT_INVALID},
        {"byte order mark",
         "\xEF\xBB\xBF"
         "1\n4 0.9\n",
         '.', LUT_INVALID},
        {"tab between x and y", "1\n4\t0.9\n", '.', LUT_INVALID},
        {"blank after y", "1\n4 0.9 \n", '.', LUT_INVALID},
        {"blank after the factor", "1 \n", '.', LUT_INVALID},
        {"empty line between points", "1\n4 0.9\n\n5 1.0\n", '.', LUT_INVALID},
        {"single number is x and y", "1\n4\n5 1.0\n", '.', LUT_VALID},
        {"word between x and y ignored", "1\n4 and 0.9\n", '.', LUT_VALID},
        {"equal x", "1\n4 0.9\n4 1.0\n", '.', LUT_VALID},
        {"falling x", "1\n5 0.9\n4 1.0\n", '.', LUT_INVALID},
        {"CR LF line ends", "1\r\n4 0.9\r\n5 1.0\r\n", '.', LUT_VALID},
        {"CR line ends", "1\r4 0.9\r5 1.0\r", '.', LUT_VALID},
        {"factor not a number", "x\n4 0.9\n", '.', LUT_INVALID},
        {"y not a number", "1\n4 abc\n", '.', LUT_INVALID},
        {"decimal point under a comma language", "1.5\n4.5 0.9\n", ',', LUT_VALID},
        {"comma under a comma language", "1,5\n4,5 0,9\n", ',', LUT_VALID},
        {"comma under a point language", "1,5\n", '.', LUT_INVALID},
        {"exponent and sign", "-1e-2\n+4 9E1\n", '.', LUT_VALID},
        {"beyond single precision", "1\n4 1e39\n", '.', LUT_INVALID},
        {"not UTF-8", "1\n4 \xFF\n", '.', LUT_NOT_TEXT},
    };
    for (const TableCase &c : cases)
        EXPECT_EQ(c.expected, CheckLookupTable(c.bytes, c.separator)) << c.what;
    // The explicit length 8 keeps the trailing NUL byte in the string, and that byte alone makes
    // the table not text.
    EXPECT_EQ(LUT_NOT_TEXT, CheckLookupTable(std::string("1\n4 0.9\0", 8), '.'));
}

TEST(SettingsLookupTable, LinesEndWithEveryConvention)
{
    // All three line-end conventions give the same lines. A final line end adds no empty line, an
    // inner empty line stays, and empty input gives no lines.
    const std::vector<std::string> expected = {"a", "b", "", "c"};
    EXPECT_EQ(expected, LookupTableLines("a\nb\n\nc\n"));
    EXPECT_EQ(expected, LookupTableLines("a\r\nb\r\n\r\nc"));
    EXPECT_EQ(expected, LookupTableLines("a\rb\r\rc\r"));
    EXPECT_TRUE(LookupTableLines("").empty());
}

TEST(SettingsLookupTable, MeasurementReadsWhatTheCheckAdmits)
{
    // A table the check admits under a comma language, written with decimal
    // points and CR line ends, gives the interpolated factor.
    const std::string table = "1\r4 0.5\r6 1.5\r";
    ASSERT_EQ(LUT_VALID, CheckLookupTable(table, ','));
    // x = 5 lies halfway between the points (4, 0.5) and (6, 1.5), so interpolation gives 0.5 + (5
    // − 4) / (6 − 4) × 1.0 = 1.0, times the factor 1. The table written with commas gives the same
    // 1.0.
    EXPECT_DOUBLE_EQ(1.0, GeomFactor(table, 5.0, "Cs-137", ','));
    EXPECT_DOUBLE_EQ(1.0, GeomFactor("1,0\n4 0,5\n6 1,5\n", 5.0, "Cs-137", ','));
}

} // namespace
