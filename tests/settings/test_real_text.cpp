// The editing text of reals: shortest fixed notation, read back bit for bit
// by the form's real field.
#include "database/default_data.h"
#include "settings/real_text.h"
#include "ui/gendlg_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

uint32_t Bits(float v)
{
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// What the form stores when the user confirms the shown text unchanged.
void ExpectFormRoundTrip(float v, const wxString &sep)
{
    wxString text = RealEditText(v, sep);
    TFieldCheck c = CheckRealField(text, DLG_NOT_EMPTY, 0, -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::infinity(), sep);
    ASSERT_TRUE(c.Ok()) << text << ": " << c.Message;
    EXPECT_EQ(Bits(c.Real), Bits(v)) << text;
}

} // namespace

TEST(RealEditText, ShortestFixedNotation)
{
    struct Case {
        float v;
        const char *text;
    } cases[] = {
        {3000000.0f, "3000000"}, {5.271f, "5.271"},
        {30.17f, "30.17"},       {0.0f, "0"},
        {-1.0f, "-1"},           {100.5f, "100.5"},
        {120.0f, "120"},         {0.1f, "0.1"},
        {1e-7f, "0.0000001"},    {1.0e20f, "100000000000000000000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RealEditTextC(c.v), c.text) << c.v;
    EXPECT_EQ(RealEditText(5.271f, ","), "5,271");
    EXPECT_EQ(RealEditText(3000000.0f, ","), "3000000");
    EXPECT_EQ(RealEditText(0.5f, "."), "0.5");
}

TEST(RealEditText, FormReadsBackTheSameFloat)
{
    std::vector<float> values;
    for (const TDefNuclide &n : DefaultNuclides())
        values.push_back(n.halfLife);
    for (const TDefRoi &r : DefaultRois()) {
        values.push_back(r.lo);
        values.push_back(r.hi);
    }
    // A spread of bit patterns over the whole finite range, tiny ones included.
    for (uint32_t b = 1; b < 0x7f800000u; b += 0x000fedcbu) {
        float v;
        std::memcpy(&v, &b, sizeof v);
        values.push_back(v);
        values.push_back(-v);
    }
    for (float v : values) {
        ExpectFormRoundTrip(v, ".");
        ExpectFormRoundTrip(v, ",");
        float back = 0;
        std::string text = RealEditTextC(v);
        ASSERT_TRUE(ReadRealEditText(text, &back)) << text;
        EXPECT_EQ(Bits(back), Bits(v)) << text;
        EXPECT_EQ(text.find('e'), std::string::npos) << text;
    }
}
