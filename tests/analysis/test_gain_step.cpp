/*
 * Drives single gain-control steps from hand-built peak lists and checks return codes, the new
 * gain or high voltage, the stored Cs-137 FWHM and the log lines. Each test builds a fresh
 * gain_state_t with state() and runs gain_control_from_peaks through step(), which changes gain,
 * hv and fwhm_cs137 in place. As the cases show, the mode's low two bits pick the window (0
 * measure only, 1 ±2 %, 3 ±5 %, 2 0.5 to 2.0), 0x4, 0x20 and 0x8 pick the Cs-137, Co-60 or
 * natural-background reference, and 0x10 stores the measured FWHM. Inside the window the product
 * of current gain and ratio becomes the gain and 0 is returned; outside it hv is scaled by that
 * product to the power 1/exponent, gain goes back to 1 and -1 is returned.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/gain.h"
#include "stab_fixtures.h"

using fixtures::at_channel;
using fixtures::line;
using fixtures::LogCapture;

namespace {

gain_state_t state(float hv = 700, float gain = 1.0f, float fwhm = 7.5f, float k = 7.0f)
{
    gain_state_t s;
    s.hv = hv;
    s.gain = gain;
    s.fwhm_cs137 = fwhm;
    s.exponent = k;
    s.hv_min = 450;
    s.hv_max = 850;
    s.hv_default = 600;
    return s;
}

struct StepOut {
    // Sentinel values show whether the call wrote each output.
    int rc = 99;
    float nominal = -1, found = -1;
    int bits = -1;
};

// nch defaults to 1024, where the fixtures' 3 keV per channel holds; stab_flags is passed straight
// through.
StepOut step(gain_state_t &s, int mode, std::vector<peak_rec_t> peaks, int nch = 1024, int stab_flags = 0)
{
    StepOut o;
    o.rc = gain_control_from_peaks(&s, mode, peaks.data(), (int)peaks.size(), nch, &o.nominal, &o.found, &o.bits, 0,
                                   stab_flags);
    return o;
}

// Cs-137 exactly at its nominal channel 220.667: ratio 1.
std::vector<peak_rec_t> cs_at_nominal(float rel_fwhm = 6.8f)
{
    // 662 / 3 = 220.667 is the nominal channel at 3 keV per channel, so the ratio is exactly 1;
    // rel_fwhm is the value that 0x10 stores.
    peak_rec_t p = at_channel(662.0f / 3.0f, 30000);
    p.rel_fwhm = rel_fwhm;
    return {p};
}

std::vector<peak_rec_t> cs_shifted(float ratio)
{
    // line() puts the peak at channel 662 / 3 / ratio, so the correction the step derives equals
    // ratio.
    return {line(662, 30000, ratio)};
}

std::vector<peak_rec_t> co_at_nominal(int area = 5000)
{
    // Both Co-60 lines, the higher at 444 = 1332 / 3 and the other 1.1355499 times lower, so the
    // ratio is 1; area decides whether the finder's threshold is passed.
    return {at_channel(444.0f, area), at_channel(444.0f / 1.1355499f, area)};
}

} // namespace

TEST(GainStep, CesiumAtNominalKeepsGainAndStoresFwhm)
{
    LogCapture log({"GAIN"});
    gain_state_t s = state();
    StepOut o = step(s, 0x15, cs_at_nominal(6.8f));
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.hv, 700.0f);
    EXPECT_FLOAT_EQ(s.fwhm_cs137, 6.8f);
    EXPECT_EQ(o.bits, 0x88);
    EXPECT_FLOAT_EQ(o.nominal, o.found);
    // Log lines are compared whole, newline included, so any format change fails here; the cur
    // line shows the 7.50 held before the step, and fwhm=15.4 is 220.67 x 0.07 from at_channel.
    EXPECT_TRUE(log.has("GAIN", "Gain cur: HV=700.0V Gain=1.0000 FwhmCs137=7.50 SearchFlags:0x0 StabFlags:0x0\n"))
        << log.dump();
    EXPECT_TRUE(log.has("GAIN", "Gain found peaks: 1\n"));
    EXPECT_TRUE(log.has("GAIN", "    pp=220.7 area=30000 fwhm=15.4 \n")) << log.dump();
    EXPECT_TRUE(log.has("GAIN", "Cor gain:1.00000\n"));
    EXPECT_TRUE(log.has("GAIN", "Gain adjusted gain.\n"));
    EXPECT_TRUE(log.has("GAIN", "HV:700.0V gain:1.000 hv_changed:0\n"));
    EXPECT_TRUE(log.has("GAIN", "Gain new: HV=700.0V Gain=1.0000 FwhmCs137=6.80 next_iter=0\n")) << log.dump();
}

TEST(GainStep, TwoPercentShiftGivesTheRatio)
{
    gain_state_t s = state();
    StepOut o = step(s, 0x2 | 0x4, cs_shifted(1.02f));
    EXPECT_EQ(o.rc, 0);
    // Mode 0x2 opens the 0.5 to 2.0 window, so 1 x 1.02 is accepted as the new gain.
    EXPECT_NEAR(s.gain, 1.02f, 1e-5);
    EXPECT_NEAR(o.nominal / o.found, 1.02f, 1e-5);
    EXPECT_EQ(s.fwhm_cs137, 7.5f); // no 0x10: untouched
}

TEST(GainStep, WindowLimitsPerMode)
{
    // Ratio 1 exactly, so the new gain equals the current one and the window
    // bounds can be hit exactly.
    struct Case {
        int window;
        float gain;
        int rc;
    };
    const Case cases[] = {
        {1, 1.02f, 0}, {1, 0.98f, 0}, {1, 1.0201f, -1}, {1, 0.9799f, -1}, //
        {3, 1.05f, 0}, {3, 0.95f, 0}, {3, 1.0501f, -1}, {3, 0.9499f, -1}, //
        {2, 2.0f, 0},  {2, 0.5f, 0},  {2, 2.0001f, -1}, {2, 0.4999f, -1}, //
        {0, 3.0f, 0},  {0, 0.1f, 0},                                      // measure only: nothing changes
    };
    for (const Case &c : cases) {
        gain_state_t s = state(700, c.gain);
        StepOut o = step(s, 0x4 | c.window, cs_at_nominal());
        EXPECT_EQ(o.rc, c.rc) << "window " << c.window << " gain " << c.gain;
        if (c.rc == 0) {
            EXPECT_EQ(s.gain, c.gain);
            EXPECT_EQ(s.hv, 700.0f);
        } else {
            // Refused: gain goes back to 1 and the product moves hv instead, e.g. 700 x
            // 1.0201^(1/7), about 702.0 V.
            EXPECT_EQ(s.gain, 1.0f);
            EXPECT_NEAR(s.hv, 700.0 * std::pow((double)c.gain, 1.0 / 7.0), 1e-3);
        }
    }
}

TEST(GainStep, HighVoltageChangeForThreePercent)
{
    LogCapture log({"GAIN"});
    gain_state_t s = state(700, 1.0f, 7.5f, 7.0f);
    StepOut o = step(s, 0x15, cs_shifted(1.03f));
    // 1.03 lies past the ±2 % window of window 1, so the step returns -1 and moves hv to 700 x
    // 1.03^(1/7), about 702.96 V.
    EXPECT_EQ(o.rc, -1);
    EXPECT_NEAR(s.hv, 700.0 * std::pow(1.03, 1.0 / 7.0), 1e-2);
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.fwhm_cs137, 7.5f); // not stored after a voltage change
    EXPECT_TRUE(log.has("GAIN", "Gain adjusted HV.\n"));
    EXPECT_TRUE(log.contains("hv_changed:1"));
    EXPECT_TRUE(log.contains("next_iter=1"));
}

TEST(GainStep, WideWindowLeftByProduct)
{
    // Ratio 1.9 with gain 1.2: g = 2.28 is outside 0.5 .. 2.0 (Co-60, whose
    // lines stay inside the finder's range at this shift).
    gain_state_t s = state(600, 1.2f, 7.5f, 6.0f);
    s.hv_max = 1200;
    StepOut o = step(s, 0x22, {line(1332, 5000, 1.9f), line(1332 / 1.1355499f, 6000, 1.9f)});
    EXPECT_EQ(o.rc, -1);
    // 600 x 2.28^(1/6) is about 688.3 V.
    EXPECT_NEAR(s.hv, 600.0 * std::pow(2.28, 1.0 / 6.0), 0.05);
}

TEST(GainStep, HighVoltageClamps)
{
    struct Case {
        float hv, ratio, expect;
    };
    // Exponent 1: hv' = hv x g.
    const Case cases[] = {
        {800, 1.125f, 600}, // 900 V above hv_max 850: default
        {800, 0.5f, 600},   // 400 V below hv_min 450: default
        {800, 1.05f, 840},  // inside
        {720, 0.625f, 450}, // exactly hv_min: kept
        {800, 1.0625f, 850} // exactly hv_max: kept
    };
    for (const Case &c : cases) {
        gain_state_t s = state(c.hv, 1.0f, 7.5f, 1.0f);
        // A gain at ratio 1 with the current gain at the wanted factor.
        s.gain = c.ratio;
        // Mode 0x5 is the ±2 % window and every case's gain lies outside it, so each step takes
        // the voltage path.
        StepOut o = step(s, 0x5, cs_at_nominal());
        EXPECT_EQ(o.rc, -1);
        EXPECT_NEAR(s.hv, c.expect, 1e-3) << c.hv << " x " << c.ratio;
        EXPECT_EQ(s.gain, 1.0f);
    }
}

TEST(GainStep, UnusableExponentFallsBackToDefaultVoltage)
{
    // Exponent 0 and NaN give no usable power 1/k, so hv_default 600 is set for gains both above
    // and below the window.
    for (float k : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        for (float g : {1.1f, 0.9f}) {
            gain_state_t s = state(700, g, 7.5f, k);
            StepOut o = step(s, 0x5, cs_at_nominal());
            EXPECT_EQ(o.rc, -1);
            EXPECT_EQ(s.hv, 600.0f) << k << " " << g;
        }
    }
}

TEST(GainStep, ResolutionClamp)
{
    // Co-60 leaves R as the step computed it, so 0x10 stores the clamped value.
    struct Case {
        float fwhm, stored;
    };
    // Bounds are inclusive: 4.0 and 20.0 are kept, while 3.9, 20.1, 0 and NaN are all replaced by
    // 8.
    for (Case c : {Case{3.9f, 8.0f}, Case{4.0f, 4.0f}, Case{20.0f, 20.0f}, Case{20.1f, 8.0f}, Case{0.0f, 8.0f},
                   Case{std::numeric_limits<float>::quiet_NaN(), 8.0f}}) {
        gain_state_t s = state(700, 1.0f, c.fwhm);
        StepOut o = step(s, 0x31, co_at_nominal());
        EXPECT_EQ(o.rc, 0);
        EXPECT_EQ(s.fwhm_cs137, c.stored) << c.fwhm;
    }
}

TEST(GainStep, CobaltAreaThreshold)
{
    LogCapture log({"GAIN"});
    gain_state_t s = state();
    StepOut o = step(s, 0x31, co_at_nominal(2000));
    // 2000 counts fail and 2001 pass, so the Co-60 finder needs more than 2000; on failure nominal
    // is zeroed and a bare newline is logged.
    EXPECT_EQ(o.rc, -3);
    EXPECT_EQ(o.nominal, 0.0f);
    EXPECT_TRUE(log.has("GAIN", "\n"));
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(step(s, 0x31, co_at_nominal(2001)).rc, 0);
}

TEST(GainStep, CobaltWithTwoPercentShift)
{
    gain_state_t s = state();
    StepOut o = step(s, 0x22, {line(1332, 5000, 1.02f), line(1332 / 1.1355499f, 6000, 1.02f)});
    EXPECT_EQ(o.rc, 0);
    EXPECT_NEAR(s.gain, 1.02f, 1e-5);
    // Co-60 reports bits 0, unlike the 0x88 of the Cs-137 step.
    EXPECT_EQ(o.bits, 0);
}

TEST(GainStep, ReferenceBitPrecedence)
{
    // Cs and Co bits together: Cs-137 is looked for first.
    gain_state_t s = state();
    std::vector<peak_rec_t> v = co_at_nominal();
    v.push_back(line(662, 30000, 1.01f));
    v = fixtures::sorted(v);
    StepOut o = step(s, 0x24 | 0x2, v);
    EXPECT_EQ(o.rc, 0);
    // The nominal channel is Cs-137's 220.667, so the Cs finder answered even though valid Co-60
    // lines are present.
    EXPECT_FLOAT_EQ(o.nominal, 662.0f / 3.0f);
}

TEST(GainStep, NoReferenceBitOrNoPeaks)
{
    LogCapture log({"GAIN"});
    gain_state_t s = state();
    StepOut o = step(s, 0x10, cs_at_nominal());
    // Without a reference bit the step stops with -5 and leaves gain, hv and the stored FWHM as
    // they were.
    EXPECT_EQ(o.rc, -5);
    EXPECT_TRUE(log.has("GAIN", "Wrong selected or found peak!\n"));
    EXPECT_EQ(s.fwhm_cs137, 7.5f);
    EXPECT_EQ(s.gain, 1.0f);
    EXPECT_EQ(s.hv, 700.0f);

    // -4 for an empty list; the next case gives -3 when peaks exist but none is the line.
    o = step(s, 0x15, {});
    EXPECT_EQ(o.rc, -4);
    EXPECT_TRUE(log.has("GAIN", "Gain no peaks found!\n"));

    // The Cs finder does not find its line: its code comes back.
    o = step(s, 0x15, {at_channel(500, 100)});
    EXPECT_EQ(o.rc, -3);
}

TEST(GainStep, NaturalBackgroundReference)
{
    gain_state_t s = state();
    StepOut o = step(s, 0x8 | 0x2, {line(1460, 6000, 1.02f)});
    EXPECT_EQ(o.rc, 0);
    // A single 1460 keV line suffices for the background reference, and bits 0x110 come back on
    // success.
    EXPECT_EQ(o.bits, 0x110);
    EXPECT_NEAR(s.gain, 1.02f, 1e-5);
    // Unexplained strong singlet: -2 with nominal and found set.
    o = step(s, 0x8 | 0x2, {line(1460, 6000, 1.02f), line(2500, 60000, 1.02f)});
    EXPECT_EQ(o.rc, -2);
    EXPECT_NE(o.nominal, 0.0f);
    EXPECT_EQ(o.bits, 0);
}

TEST(GainStep, FindersWorkOnTheRealChannelCount)
{
    // A 512-channel instrument: 6 keV per channel.
    gain_state_t s = state();
    // On 512 channels each line sits at energy / 6, and the nominal channel follows, 662 / 6 =
    // 110.333, so the finders must use nch rather than a fixed 1024.
    StepOut o = step(s, 0x6, {line(662, 30000, 1.03f, 0, 6.0f)}, 512);
    EXPECT_EQ(o.rc, 0);
    EXPECT_FLOAT_EQ(o.nominal, 662.0f / 6.0f);
    EXPECT_NEAR(s.gain, 1.03f, 1e-5);

    s = state();
    o = step(s, 0x22, {line(1332, 5000, 0.98f, 0, 6.0f), line(1332 / 1.1355499f, 6000, 0.98f, 0, 6.0f)}, 512);
    EXPECT_EQ(o.rc, 0);
    EXPECT_NEAR(s.gain, 0.98f, 1e-5);

    s = state();
    o = step(s, 0xA, {line(1460, 6000, 1.02f, 0, 6.0f)}, 512);
    EXPECT_EQ(o.rc, 0);
    EXPECT_NEAR(s.gain, 1.02f, 1e-5);
}

TEST(GainStep, LongListUsesTheFirst25Peaks)
{
    gain_state_t s = state();
    std::vector<peak_rec_t> v;
    // 25 filler peaks at channels 20 to 44 take the first 25 places; only swapping the Cs-137 peak
    // into place 0 lets the finder see it.
    for (int i = 0; i < 25; i++)
        v.push_back(at_channel(20.0f + i, 100));
    v.push_back(line(662, 30000)); // 26th: never seen
    EXPECT_EQ(step(s, 0x15, v).rc, -3);
    std::swap(v[0], v[25]);
    EXPECT_EQ(step(s, 0x15, v).rc, 0);
}

TEST(GainStep, BadInputRefused)
{
    gain_state_t s = state();
    std::vector<int32_t> spec(1024, 5);
    float nom, fnd;
    int bits;
    // Channel counts of 0 or below and above 1024 give -6 from both entry points;
    // gain_control_exec also refuses 1025 and -1 in its fifth argument, and null state, spectrum
    // or output pointers.
    for (int nch : {0, -512, 1025, 2048}) {
        EXPECT_EQ(gain_control_exec(&s, 0x15, spec.data(), nch, 1024, &nom, &fnd, &bits, 0, 0), -6) << nch;
        auto v = cs_at_nominal();
        EXPECT_EQ(gain_control_from_peaks(&s, 0x15, v.data(), 1, nch, &nom, &fnd, &bits, 0, 0), -6) << nch;
    }
    EXPECT_EQ(gain_control_exec(&s, 0x15, spec.data(), 1024, 1025, &nom, &fnd, &bits, 0, 0), -6);
    EXPECT_EQ(gain_control_exec(&s, 0x15, spec.data(), 1024, -1, &nom, &fnd, &bits, 0, 0), -6);
    EXPECT_EQ(gain_control_exec(nullptr, 0x15, spec.data(), 1024, 1024, &nom, &fnd, &bits, 0, 0), -6);
    EXPECT_EQ(gain_control_exec(&s, 0x15, nullptr, 1024, 1024, &nom, &fnd, &bits, 0, 0), -6);
    EXPECT_EQ(gain_control_exec(&s, 0x15, spec.data(), 1024, 1024, nullptr, &fnd, &bits, 0, 0), -6);
    // None of the refused calls touched the state.
    EXPECT_EQ(s.hv, 700.0f);
    EXPECT_EQ(s.gain, 1.0f);
}

TEST(GainStep, FlatSpectrumHasNoPeaks)
{
    LogCapture log({"GAIN"});
    gain_state_t s = state();
    std::vector<int32_t> flat(1024, 0);
    float nom = -1, fnd = -1;
    int bits = -1;
    // An all-zero spectrum yields no peaks: -4, with nominal, found and bits zeroed from their -1
    // sentinels.
    EXPECT_EQ(gain_control_exec(&s, 0x15, flat.data(), 1024, 1024, &nom, &fnd, &bits, 0, 0), -4);
    EXPECT_EQ(nom, 0.0f);
    EXPECT_EQ(fnd, 0.0f);
    EXPECT_EQ(bits, 0);
    EXPECT_TRUE(log.has("GAIN", "Gain no peaks found!\n"));
    EXPECT_EQ(s.hv, 700.0f);
    EXPECT_EQ(s.gain, 1.0f);
}
