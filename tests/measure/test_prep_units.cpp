// The small computations of the preparation: region channels, decay,
// replay rates, spectrum blobs and the refusal messages.
#include "analysis/QA_subr.h"
#include "measure/prepare.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(PrepUnits, RoiChannel)
{
    // One conversion: an energy, the calibration terms, the calculation flag and the channel
    // count, then the expected channel.
    struct C {
        const char *what;
        float e, offset, slope, quad;
        int calc, nch, ch;
    };
    // Worked: 662 keV at 3 keV per channel is 220.67, taken down to 220; with offset 2, (662 - 2)
    // / 3 is exactly 220. With slope 0 the offset, the quadratic term and the flag are ignored,
    // and 1100 / 3 gives 366. Results are clamped into 0 to count - 1; a count of 0 is taken as
    // 1024 and a larger count is limited to 1024, so 6000 / 3 = 2000 becomes 1023.
    const C cases[] = {
        {"calibrated", 662, 0, 3, 0, 0, 1024, 220},
        {"offset", 662, 2, 3, 0, 0, 1024, 220},
        {"slope 0: default 3 keV per channel", 1100, 5, 0, 0, 0, 1024, 366},
        {"slope 0 with the direct flag too", 1100, 5, 0, 7, 1, 1024, 366},
        {"clamped to the last channel", 3000, 0, 1, 0, 0, 1024, 1023},
        {"clamped to a smaller count", 1100, 0, 3, 0, 0, 256, 255},
        {"negative energy to channel 0", -50, 0, 3, 0, 0, 1024, 0},
        {"no channel (NaN) to channel 0", 100, 0, 3, 1e30f, 0, 1024, 0},
        {"odd channel count: 1024", 3000, 0, 3, 0, 0, 0, 1000},
        {"odd channel count: 1024 at most", 6000, 0, 3, 0, 0, 5000, 1023},
    };
    for (const C &c : cases)
        EXPECT_EQ(RoiChannel(c.e, c.offset, c.slope, c.quad, c.calc, c.nch), c.ch) << c.what;
}

TEST(PrepUnits, DecayedActivity)
{
    // Thirty days in seconds: 30 × 86400.
    const double t = 2592000.0;
    // With a valid half-life and unit, the result is exactly the library's decay.
    EXPECT_DOUBLE_EQ(DecayedActivity(10.0, 5.271, 4, t), QA_get_activity(10.0, 5.271, 4, t));
    EXPECT_LT(DecayedActivity(10.0, 5.271, 4, t), 10.0);
    EXPECT_EQ(DecayedActivity(10.0, 0.0, 4, t), 10.0); // no half-life: no decay
    EXPECT_EQ(DecayedActivity(10.0, -1.0, 4, t), 10.0);
    EXPECT_EQ(DecayedActivity(10.0, 5.271, 7, t), 10.0); // unknown unit
    EXPECT_EQ(DecayedActivity(10.0, 5.271, -1, t), 10.0);
}

TEST(PrepUnits, ReplayRates)
{
    TReplaySpectrum s;
    s.counts.assign(1024, 2);
    s.liveTime = 2000000;
    s.realTime = 4000000;
    int total = 0;
    float rate = 0, dead = 0;
    // Only the first 100 channels count, so 100 × 2 = 200; live time of 2 s gives 200 / 2 = 100
    // per second, and (4 - 2) / 4 of real time is 50 percent dead.
    ReplayRates(s, 100, &total, &rate, &dead);
    EXPECT_EQ(total, 200);
    EXPECT_FLOAT_EQ(rate, 100.0f);
    EXPECT_FLOAT_EQ(dead, 50.0f);
    s.liveTime = s.realTime = 0;
    // With zero times both rates are 0 rather than a division by zero; 5000 channels are limited
    // to the 1024 present, and 1024 × 2 = 2048.
    ReplayRates(s, 5000, &total, &rate, &dead);
    EXPECT_EQ(total, 2048);
    EXPECT_EQ(rate, 0.0f);
    EXPECT_EQ(dead, 0.0f);
    s.counts.assign(1024, INT_MAX);
    // The sum of 1024 maximal counts saturates at INT_MAX instead of overflowing.
    ReplayRates(s, 1024, &total, &rate, &dead);
    EXPECT_EQ(total, INT_MAX);
}

TEST(PrepUnits, SpectrumBlobAndTimes)
{
    // Little-endian 32-bit counts: 01 00 00 00 is 1 and four 0xff bytes are -1, while the ninth
    // byte alone is no whole count.
    std::string bytes = {'\x01', '\x00', '\x00', '\x00', '\xff', '\xff', '\xff', '\xff', '\x02'};
    std::vector<int32_t> c = DecodeSpectrumBlob(bytes);
    // The result always has 1024 channels, padded with zeros.
    ASSERT_EQ(c.size(), 1024u);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], -1);
    EXPECT_EQ(c[2], 0); // a partial count is not read
    std::string big(5000, '\x01');
    // 5000 bytes hold more than 1024 counts; the rest is dropped.
    EXPECT_EQ(DecodeSpectrumBlob(big)[1023], 0x01010101);

    EXPECT_EQ(WholeMicroseconds(1.5e6), 1500000);
    // Negative, too large or NaN times give 0.
    EXPECT_EQ(WholeMicroseconds(-1.0), 0);
    EXPECT_EQ(WholeMicroseconds(1e30), 0);
    EXPECT_EQ(WholeMicroseconds(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(PrepUnits, RefusalMessages)
{
    EXPECT_STREQ(PrepareMessageKey(-1), "No ROIs defined!");
    EXPECT_STREQ(PrepareMessageKey(-2), "Spectrum for simulation not found!");
    EXPECT_STREQ(PrepareMessageKey(-3), "Method definition is wrong!");
    EXPECT_STREQ(PrepareMessageKey(-4), "Wrong etalon definition!");
    EXPECT_STREQ(PrepareMessageKey(-5), "Incomplete calibration!");
    EXPECT_STREQ(PrepareMessageKey(-7), "The instrument did not answer.");
    EXPECT_STREQ(PrepareMessageKey(-8), "Unknown error!");
    // Positive codes and any negative code without its own text give the generic message.
    EXPECT_STREQ(PrepareMessageKey(3), "Unknown error!");
    auto setup = std::make_unique<TMeasureSetup>();
    setup->errorText = "connection lost";
    // A database error shows the setup's own error text, not a fixed message.
    EXPECT_EQ(PrepareRefusalMessage(PREP_DATABASE_ERROR, *setup), "connection lost");
    EXPECT_EQ(PrepareRefusalMessage(PREP_BAD_STANDARDS, *setup), "Wrong etalon definition!");
}

} // namespace
