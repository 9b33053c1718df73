// The geometry correction factor from a correction function.
#include "measure/geomcorr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// `x` is the position asked for and `factor` the expected result for the named nuclide.
struct Case {
    const char *what;
    const char *text;
    double x;
    const char *nuclide;
    double factor;
};

TEST(GeomFactor, Table)
{
    const char *three = "2\n1 0.9\n3 1.1\n";
    const char *table = "1\nParam: Cs-137 K-40\n1 0.8 0.7\n3 1.0 0.9\n";
    // The first line scales x. For example, x 1.0 times scale 2 gives 2, halfway between (1, 0.9)
    // and (3, 1.1), so the factor is 1.0. Positions outside the points take the nearest end value.
    // With no usable data the factor is 1.
    const Case cases[] = {
        {"between two points", three, 1.0, "Cs-137", 1.0},
        {"before the first point", three, 0.25, "Cs-137", 0.9},
        {"beyond the last point", three, 5.0, "Cs-137", 1.1},
        {"on a point", three, 1.5, "Cs-137", 1.1},
        {"windows line ends", "2\r\n1 0.9\r\n3 1.1\r\n", 1.0, "Cs-137", 1.0},
        {"several blanks between x and y", "1\n1   0.5\n", 2.0, "Cs-137", 0.5},
        {"table, second column", table, 1.0, "K-40", 0.7},
        {"table, first column", table, 1.0, "Cs-137", 0.8},
        {"table, interpolated", table, 2.0, "K-40", 0.8},
        {"table, nuclide not named", table, 1.0, "Co-60", 1.0},
        {"table, names compared exactly", table, 1.0, "k-40", 1.0},
        {"param line after data", "1\n1 0.5\nParam: A B\n2 0.6 0.7\n", 3.0, "B", 0.7},
        {"short table line keeps the previous y", "1\nParam: A B\n1 0.5 0.6\n2 0.7\n3 0.8 0.9\n", 2.5, "B", 0.75},
        {"short first table line keeps 1", "1\nParam: A B\n1 0.5\n", 2.0, "B", 1.0},
        {"first line text", "scale\n1 0.9\n", 1.0, "Cs-137", 1.0},
        {"empty text", "", 1.0, "Cs-137", 1.0},
        {"scale only", "1\n", 1.0, "Cs-137", 1.0},
        {"malformed number keeps the result so far", "1\n1 0.5\n2 x\n3 0.9\n", 5.0, "Cs-137", 0.5},
        {"malformed first data line", "1\n1 y\n", 5.0, "Cs-137", 1.0},
        {"number with trailing text", "1\n1 0.5\n2 0.6abc\n", 5.0, "Cs-137", 0.5},
        {"second Param: line is a bad data line", "1\nParam: A\n1 0.5\nParam: A\n2 0.9\n", 5.0, "A", 0.5},
        {"blank lines carry nothing", "1\n\n1 0.5\n\n3 0.9\n\n", 5.0, "Cs-137", 0.9},
        {"number beyond single precision", "1\n1 0.5\n1e300 0.9\n", 5.0, "Cs-137", 0.5},
        {"not a finite number", "1\n1 0.5\n2 inf\n", 5.0, "Cs-137", 0.5},
        {"exponent", "1e0\n1 5e-1\n", 5.0, "Cs-137", 0.5},
        {"single token line: x and y alike", "1\n2\n", 5.0, "Cs-137", 2.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(GeomFactor(c.text, c.x, wxString::FromUTF8(c.nuclide), '.'), c.factor, 1e-6) << c.what;
}

TEST(GeomFactor, LanguageSeparatorToo)
{
    const char *comma = "2\n1 0,9\n3 1,1\n";
    // With a comma separator, both commas and points are read as the decimal mark.
    EXPECT_NEAR(GeomFactor(comma, 1.0, "Cs-137", ','), 1.0, 1e-6);
    EXPECT_NEAR(GeomFactor("2\n1 0.9\n3 1.1\n", 1.0, "Cs-137", ','), 1.0, 1e-6); // the point in every language
    EXPECT_NEAR(GeomFactor("2,0\n1 0.9\n3 1,1\n", 1.0, "Cs-137", ','), 1.0, 1e-6);
    // Where the language writes a point, a comma is no number.
    EXPECT_NEAR(GeomFactor(comma, 1.0, "Cs-137", '.'), 1.0, 1e-6);
    // With a point separator, "0,9" is malformed, so no point is read and the factor stays 1.
    EXPECT_NEAR(GeomFactor("1\n1 0,9\n", 5.0, "Cs-137", '.'), 1.0, 1e-6);
}

TEST(GeomFactor, NumberReader)
{
    struct N {
        const char *text;
        char sep;
        bool ok;
        double value;
    };
    // Leading and trailing blanks are accepted. Hex, nan, inf, overflow and a mix of both marks
    // are rejected.
    const N cases[] = {
        {"1", '.', true, 1},      {"-2.5", '.', true, -2.5}, {"+3", '.', true, 3},     {".5", '.', true, 0.5},
        {"5.", '.', true, 5},     {"1,5", ',', true, 1.5},   {"1.5", ',', true, 1.5},  {"1,5", '.', false, 0},
        {"1.2.3", '.', false, 0}, {"", '.', false, 0},       {"-", '.', false, 0},     {"1e", '.', false, 0},
        {"nan", '.', false, 0},   {"inf", '.', false, 0},    {"1e999", '.', false, 0}, {"0x10", '.', false, 0},
        {" 7 ", '.', true, 7},    {"1,5.2", ',', false, 0},
    };
    for (const N &c : cases) {
        double v = -99;
        EXPECT_EQ(ParseCorrNumber(c.text, &v, c.sep), c.ok) << c.text;
        // On failure the value is not checked, since the reader's output is then undefined by
        // these cases.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << c.text;
        }
    }
}

TEST(GeomFactor, DefaultSteelTable)
{
    // ZOL_SOURCE_DIR points at the source tree, so the shipped default table itself is read.
    std::ifstream in(ZOL_SOURCE_DIR "/data/corr/corr_co.txt", std::ios::binary);
    ASSERT_TRUE(in) << "data/corr/corr_co.txt";
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    struct P {
        double mm, factor;
    };
    // Values at 2 and 4 mm match, as do those at 60 and 100 mm, showing the ends are held. 11 and
    // 4.5 mm fall between table points.
    const P points[] = {{10, 1.0}, {4, 0.884}, {60, 2.278}, {2, 0.884}, {100, 2.278}, {11, 1.0205}, {4.5, 0.8935}};
    for (const P &p : points)
        EXPECT_NEAR(GeomFactor(text, p.mm, "Co-60", '.'), p.factor, 1e-5) << p.mm;
}

} // namespace
