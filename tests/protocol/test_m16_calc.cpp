#include <gtest/gtest.h>

#include <cmath>

#include "protocol/m16_comm.h"

TEST(M16Conversions, TableOfRawValues)
{
    EXPECT_NEAR(M16_hv_code_to_volts(0), 13.1f, 1e-4);
    EXPECT_NEAR(M16_hv_code_to_volts(1000), 969.6f, 1e-3);
    EXPECT_NEAR(M16_adc_to_value(65536 / 2), 1215.0f, 1e-3);
    EXPECT_NEAR(M16_lld_to_value(4096 / 4), 607.5f, 1e-3);
    EXPECT_NEAR(M16_offset_code_to_value(2048, 2048), 0.0f, 1e-6);
    EXPECT_NEAR(M16_offset_code_to_value(2048, 2048 - 8192 / 8), 75.9375f / 8, 1e-4);
    EXPECT_NEAR(M16_offset_code_to_value(2048, 2048 + 8192), -75.9375f, 1e-3);
    EXPECT_NEAR(M16_gain_code_to_value(4096, 4096), 1.0f, 1e-6);
    EXPECT_NEAR(M16_gain_code_to_value(4096, 4096 + 4096), 1.03125f, 1e-6);
    EXPECT_NEAR(M16_temperature_to_degrees(235), 23.5f, 1e-5);
}

namespace {

// With N2 = F2 = 0, present gain 1 and offset 0 the factor is N1 / F1 and the
// new gain code Gc + trunc((N1/F1 - 1) * 131071).
struct CalibCase {
    int gain_code; // the wanted new gain code
    int remeasure;
    float k_shift; // -0.02, 0 or +0.02 expected in the high-voltage step
};

float f1_for(int gn)
{
    // choose K in the middle of the interval that truncates to gn
    double k = 1.0 + (gn + (gn >= 0 ? 0.5 : -0.5)) / 131071.0;
    return (float)(1000.0 / k);
}

} // namespace

class EnergyCalib : public ::testing::TestWithParam<CalibCase> {};

TEST_P(EnergyCalib, GainWindowAndHighVoltageStep)
{
    const CalibCase c = GetParam();
    float f1 = f1_for(c.gain_code);
    int pot = 700, off = 2048, gain = 0, r = -1;
    ASSERT_EQ(M16_energy_calib(0, 1000.0f, 0.0f, f1, 0.0f, 1024, 2048, 0, 0.1276f, &pot, &off, &gain, &r), 0);
    EXPECT_EQ(r, c.remeasure);
    if (!c.remeasure) {
        EXPECT_EQ(gain, c.gain_code);
        EXPECT_EQ(pot, 700);
        EXPECT_EQ(off, 2048);
    } else {
        EXPECT_EQ(gain, 0);
        EXPECT_EQ(off, 2048);
        float kf = 1000.0f / f1;
        kf += c.k_shift;
        float prod = (float)((700 * 0.9565 + 12.6) * std::pow((double)kf, 0.1276));
        EXPECT_EQ(pot, (int)std::trunc((prod - 12.6) / 0.9565));
    }
}

INSTANTIATE_TEST_SUITE_P(Windows, EnergyCalib,
                         ::testing::Values(CalibCase{0, 0, 0}, CalibCase{100, 0, 0}, CalibCase{8191, 0, 0},
                                           CalibCase{8192, 1, 0.02f}, CalibCase{9215, 1, 0.02f}, CalibCase{9216, 1, 0},
                                           CalibCase{-1, 1, -0.02f}, CalibCase{-1023, 1, -0.02f},
                                           CalibCase{-1024, 1, 0}));

TEST(EnergyCalibEdge, NoFiniteGainLeavesSettingsAlone)
{
    int pot = 700, off = 2000, gain = 4096, r = 5;
    // F1 = 0 with no offset: c + X = 0
    EXPECT_EQ(M16_energy_calib(0, 1000.0f, 0.0f, 0.0f, 0.0f, 1024, 2000, 4096, 0.1276f, &pot, &off, &gain, &r), -777);
    EXPECT_EQ(pot, 700);
    EXPECT_EQ(off, 2000);
    EXPECT_EQ(gain, 4096);
}

TEST(EnergyCalibEdge, OffsetCorrectionFromTwoPeaks)
{
    // Both peaks shifted by the same number of channels: gain 1, offset moves.
    int pot = 700, off = 2048, gain = 4096, r = -1;
    ASSERT_EQ(M16_energy_calib(0, 220.66f, 10.7f, 230.66f, 20.7f, 1024, 2048, 4096, 0.1276f, &pot, &off, &gain, &r), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(gain, 4096);
    // X = -10 channels * 2430/1024 mV; the offset code moves by X / step
    double x = -10.0 * 2430.0 / 1024.0;
    EXPECT_NEAR(off, 2048 - (int)std::trunc(x / 0.00926971435546875 + 0.5), 2);
}
