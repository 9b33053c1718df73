// The gain setup's decisions without windows: the decision table, the
// progress gauge, the read-out texts, the target markers and the validity.
#include "devices/device16.h"
#include "devices/device740.h"
#include "measure/gain_logic.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Each row holds the run state before the call (stage, testRound), the three inputs and the stage
// limit, then the expected step and state after.
struct DecisionCase {
    const char *name;
    int stage;
    bool testRound;
    bool result, changed, finished;
    int maxStages;
    TGainStep step;
    int stageAfter;
    bool testRoundAfter;
};

TEST(GainRunTest, DecisionTable)
{
    // For example, stage 4 with a correction and finished set gives Correct and stage 5. Stage 5
    // outside a test round then gives only Continue. Inside a test round the limit does not hold:
    // stage 5 corrects and moves to 6.
    const DecisionCase cases[] = {
        {"correction counts a stage", 0, false, true, true, false, 5, TGainStep::Correct, 1, false},
        {"correction at the preset", 4, false, true, true, true, 5, TGainStep::Correct, 5, false},
        {"stable starts the test round", 2, false, true, false, false, 5, TGainStep::TestRound, 2, true},
        {"stable at the preset starts it too", 0, false, true, false, true, 5, TGainStep::TestRound, 0, true},
        {"stable in the test round succeeds", 0, true, true, false, false, 5, TGainStep::Success, 0, true},
        {"correction in the test round beyond the limit", 5, true, true, true, false, 5, TGainStep::Correct, 6, true},
        {"limit used up: a correction restarts nothing", 5, false, true, true, false, 5, TGainStep::Continue, 5, false},
        {"limit used up: stable starts no test round", 5, false, true, false, false, 5, TGainStep::Continue, 5, false},
        {"limit used up at the preset fails", 5, false, true, false, true, 5, TGainStep::Failure, 5, false},
        {"no peak before the preset waits", 1, false, false, false, false, 5, TGainStep::Continue, 1, false},
        {"no peak at the preset fails", 1, false, false, false, true, 5, TGainStep::Failure, 1, false},
        {"no peak in the test round at the preset fails", 0, true, false, false, true, 5, TGainStep::Failure, 0, true},
        {"one-stage instrument: stable, test round", 0, false, true, false, false, 1, TGainStep::TestRound, 0, true},
        {"one-stage instrument: stable again, success", 0, true, true, false, false, 1, TGainStep::Success, 0, true},
    };
    // A fresh run per row keeps the rows from affecting each other.
    for (const DecisionCase &c : cases) {
        TGainRun run;
        run.stage = c.stage;
        run.testRound = c.testRound;
        EXPECT_EQ(run.Evaluate(c.result, c.changed, c.finished, c.maxStages), c.step) << c.name;
        EXPECT_EQ(run.stage, c.stageAfter) << c.name;
        EXPECT_EQ(run.testRound, c.testRoundAfter) << c.name;
    }
}

// Five corrections raise the stage from 0 to 5. With limit 5, a sixth correction and a stable
// round give only Continue, and finished then gives Failure. Begin puts stage and test round back
// to their start.
TEST(GainRunTest, FiveCorrectionsThenFailureAtThePreset)
{
    TGainRun run;
    run.Begin();
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(run.Evaluate(true, true, false, 5), TGainStep::Correct);
    EXPECT_EQ(run.Evaluate(true, true, false, 5), TGainStep::Continue);
    EXPECT_EQ(run.Evaluate(true, false, false, 5), TGainStep::Continue);
    EXPECT_EQ(run.Evaluate(true, true, true, 5), TGainStep::Failure);
    run.Begin();
    EXPECT_EQ(run.stage, 0);
    EXPECT_FALSE(run.testRound);
}

TEST(GainProgressTest, Table)
{
    // `percent` is what GainProgress returns for that stage, elapsed time and period.
    struct {
        int stage, elapsed, period, percent;
    } cases[] = {
        {0, 0, 120, 0},   {0, 60, 120, 25},   {0, 120, 120, 50},  {0, 119, 120, 49}, {1, 0, 120, 50},
        {1, 60, 120, 75}, {3, 120, 120, 100}, {-1, 0, 120, 100},  {-1, 77, 0, 100},  {0, -5, 120, 0},
        {0, 10, 0, 0},    {2, 10, -3, 0},     {1, 500, 120, 100}, {0, 1, 3, 16},
    };
    // Each stage counts as half the gauge: stage 0 with 60 of 120 s gives 25, and stage 1 at 0 s
    // gives 50. Parts are cut off, not rounded: 119 of 120 gives 49, and 1 of 3 gives 16. The
    // value stops at 100. Stage -1 gives 100 for any period. A period of 0 or less, or a negative
    // elapsed time, gives 0.
    for (const auto &c : cases)
        EXPECT_EQ(GainProgress(c.stage, c.elapsed, c.period), c.percent)
            << c.stage << " " << c.elapsed << " " << c.period;
}

TEST(GainReadoutTest, Texts)
{
    // The stage index is shown one-based. HV has one decimal, the ADC gain four, the offset two
    // and the temperature one: 21.25 prints as 21.2.
    TGainReadout r = GainReadout(0, 5, 17, 120, 712.34f, 1.01234f, -3.456f, 21.25f);
    EXPECT_EQ(r.stage, "1/5 ");
    EXPECT_EQ(r.stageTime, "17/120 s");
    EXPECT_EQ(r.hv, "712.3 V");
    EXPECT_EQ(r.adcGain, "1.0123 ");
    EXPECT_EQ(r.adcOffset, "-3.46 mV");
    EXPECT_EQ(r.temperature, "21.2 degC");

    // Index 6 of 5 is shown as 7/5, with no clamp. Zero HV, gain and offset, and a temperature of
    // 65535, are shown as "-".
    r = GainReadout(6, 5, 0, 5, 0.0f, 0.0f, 0.0f, 65535.0f);
    EXPECT_EQ(r.stage, "7/5 ");
    EXPECT_EQ(r.stageTime, "0/5 s");
    EXPECT_EQ(r.hv, "-");
    EXPECT_EQ(r.adcGain, "-");
    EXPECT_EQ(r.adcOffset, "-");
    EXPECT_EQ(r.temperature, "-");

    // 0 degrees is a reading (PF-60), not a missing one.
    EXPECT_EQ(GainReadout(0, 1, 0, 1, 1, 1, 1, 0.0f).temperature, "0.0 degC");
}

TEST(GainMarkersTest, BySourceAndChannels)
{
    struct {
        int nuclide, channels, ch1, ch2;
    } cases[] = {
        {0, 1024, 221, 11}, {1, 1024, 221, 0}, {2, 1024, 391, 444}, {3, 1024, 0, 0},
        {0, 512, 110, 5},   {1, 512, 110, 0},  {2, 512, 196, 222},
    };
    // Markers depend on the nuclide index and the channel count. At 512 channels they sit at
    // roughly half the 1024-channel positions. Nuclide 1 has no second marker, and nuclide 3 has
    // none at all.
    for (const auto &c : cases) {
        TM16Device sn80;
        sn80.Params.num_channels = (uint16_t)c.channels;
        TGainMarkers m = GainMarkers(sn80, c.nuclide);
        EXPECT_EQ(m.ch1, c.ch1) << c.nuclide << "/" << c.channels;
        EXPECT_EQ(m.ch2, c.ch2) << c.nuclide << "/" << c.channels;
    }
    // The VK-740's channel count comes from its parameter record.
    TVK740Device vk;
    // Bytes 38 and 39 hold 0x00 and 0x02. The expected markers equal the 512-channel row for
    // nuclide 1, so the pair is read as 512.
    vk.Params[38] = 0x00;
    vk.Params[39] = 0x02;
    TGainMarkers m = GainMarkers(vk, 1);
    EXPECT_EQ(m.ch1, 110);
    EXPECT_EQ(m.ch2, 0);
}

// Only index 2 asks for Co-60; 0, 1 and 3 all ask for Cs-137.
TEST(GainSourceRequestTest, CobaltOnlyForTwo)
{
    EXPECT_EQ(GainSourceRequest(2), "Insert Co-60 source and press START.");
    for (int n : {0, 1, 3})
        EXPECT_EQ(GainSourceRequest(n), "Insert Cs-137 source and press START.");
}

// Expected results per row: an age below the expiry hours stays valid, and exactly 24 h does not.
// A future setup counts as valid. A drift of 3.0 degrees either way fails, while 2.9 passes.
// GAIN_NO_TEMPERATURE as the setup value fails. Equal no-sensor values at both ends pass. An
// expiry of 0 fails even at one minute.
TEST(GainValidityTest, EdgeList)
{
    const wxDateTime setup(10, wxDateTime::Mar, 2026, 8, 0, 0);
    struct {
        const char *name;
        wxTimeSpan age;
        float setupTemp, currentTemp;
        int expireHours, tempExpire;
        bool valid;
    } cases[] = {
        {"just made", wxTimeSpan(0), 20.0f, 20.0f, 24, 3, true},
        {"23 h 59 min", wxTimeSpan(23, 59), 20.0f, 20.0f, 24, 3, true},
        {"23 h 59 min 59.999 s", wxTimeSpan(23, 59, 59, 999), 20.0f, 20.0f, 24, 3, true},
        {"24 h", wxTimeSpan(24, 0), 20.0f, 20.0f, 24, 3, false},
        {"three days", wxTimeSpan::Days(3), 20.0f, 20.0f, 24, 3, false},
        {"a future setup", wxTimeSpan(-30, 0), 20.0f, 20.0f, 24, 3, true},
        {"3.0 degrees warmer", wxTimeSpan(1, 0), 20.0f, 23.0f, 24, 3, false},
        {"3.0 degrees colder", wxTimeSpan(1, 0), 20.0f, 17.0f, 24, 3, false},
        {"2.9 degrees", wxTimeSpan(1, 0), 20.0f, 22.9f, 24, 3, true},
        {"nothing loaded", wxTimeSpan(1, 0), GAIN_NO_TEMPERATURE, 20.0f, 24, 3, false},
        {"no sensor at both ends (VK-740)", wxTimeSpan(1, 0), 65535.0f, 65535.0f, 24, 3, true},
        {"no sensor at both ends (PF-60)", wxTimeSpan(1, 0), 0.0f, 0.0f, 24, 3, true},
        {"expiry 0", wxTimeSpan(0, 1), 20.0f, 20.0f, 0, 3, false},
    };
    // The current time is built as the setup time plus the row's age.
    for (const auto &c : cases)
        EXPECT_EQ(GainSetupStillValid(setup + c.age, setup, c.setupTemp, c.currentTemp, c.expireHours, c.tempExpire),
                  c.valid)
            << c.name;
}

} // namespace
