/*
 * Checks the channel/energy conversions, the decay correction and the detector efficiency curve
 * against hand-worked values.
 */
#include <climits>
#include <cmath>

#include <gtest/gtest.h>

#include "analysis/QA_subr.h"
#include "analysis/effi.h"
#include "analysis/peak_util.h"

TEST(CalibHelpers, LinearConversions)
{
    // Linear case: 220 channels at 3 keV give 660 keV, and an offset of 10 shifts the inverse,
    // (670 - 10) / 3 = 220; the last argument of QA_ene2ch picks the direction, 0 energy to
    // channel and 1 channel to energy.
    EXPECT_FLOAT_EQ(ch2ene(220, 0, 3.0, 0), 660.0f);
    EXPECT_NEAR(ene2ch(661.66f, 0, 3.0f, 0), 220.553, 1e-3);
    EXPECT_FLOAT_EQ(ene2ch(670.0f, 0, 3.0f, 10.0f), 220.0f);
    EXPECT_EQ(QA_ene2ch(662.0f, 0, 3.0f, 0, 0), 220);
    EXPECT_EQ(QA_ene2ch(220.0f, 0, 3.0f, 0, 1), 660);
}

TEST(CalibHelpers, QuadraticPrefersPositiveRoot)
{
    float ch = ene2ch(662.0f, 0.001f, 3.0f, 0);
    EXPECT_NEAR(ch, 206.458, 1e-3);
    EXPECT_NEAR(ch2ene(ch, 0.001, 3.0, 0), 662.0, 1e-3);
    EXPECT_NEAR(QA_ch2ene(662.0f, 0.001f, 3.0f, 0, 1), 206.458, 1e-3);
    // Negative discriminant: NaN, and the most negative int in QA_ene2ch.
    EXPECT_TRUE(std::isnan(ene2ch(-5000.0f, 0.001f, 3.0f, 0)));
    EXPECT_EQ(QA_ene2ch(-5000.0f, 0.001f, 3.0f, 0, 0), INT_MIN);
}

TEST(CalibHelpers, DecayUsesFixedConstantAndUnits)
{
    EXPECT_DOUBLE_EQ(QA_get_activity(100, 30.17, 4, 0), 100.0);
    // One half-life in seconds with years of 12 x 30 days, so unit 4 reads the half-life in such
    // years; the exp(-0.693) checks show the fixed decay constant. Unit 1 with 3600 s shows hours,
    // and unit 7 is refused with -1.
    double half = 30.17 * 12 * 30 * 24 * 3600.0;
    EXPECT_NEAR(QA_get_activity(100, 30.17, 4, half), 100.0 * std::exp(-0.693), 1e-9);
    EXPECT_NEAR(QA_get_activity(100, 1, 1, 3600), 100.0 * std::exp(-0.693), 1e-9);
    EXPECT_EQ(QA_get_activity(100, 1, 7, 0), -1.0);
}

TEST(CalibHelpers, EfficiencyCurve)
{
    struct {
        int e;
        float want;
    } cases[] = {{50, 0}, {51, 0.12359f}, {662, 0.050282f}, {1332, 0.023540f}, {2699, 0.14301f}, {2700, 0}};
    for (auto c : cases)
        EXPECT_NEAR(effi_nai3x3_steel(c.e), c.want, 1e-5) << c.e;
    // The curve dips near 1316 keV, below both 1200 and 1450.
    EXPECT_LT(effi_nai3x3_steel(1316), effi_nai3x3_steel(1200));
    EXPECT_LT(effi_nai3x3_steel(1316), effi_nai3x3_steel(1450));
}
