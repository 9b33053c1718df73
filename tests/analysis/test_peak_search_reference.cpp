// The search on the shared NaI reference spectra, run as the measurement page
// runs it: flags 2, at most 50 peaks, the instrument's Cs-137 FWHM of 7.5 %
// and the default calibration 0 + 3 keV per channel.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "peak_search_testutil.h"

namespace {

struct Line {
    const char *file;
    double kev;
};

// Lines that must be found within 1.5 % of their energy. Ba-133's 356 keV
// line is not among them: see BaLine356IsRefusedForFitQuality.
const Line lines[] = {
    {"Cs137_Unshielded.txt", 661.66}, {"Co60_Unshielded.txt", 1173.2},  {"Co60_Unshielded.txt", 1332.5},
    {"K40_Unshielded.txt", 1460.8},   {"Th232_Unshielded.txt", 2614.5}, {"Th232_Unshielded.txt", 583.2},
    {"Ra226_Unshielded.txt", 609.3},  {"Ra226_Unshielded.txt", 1764.5}, {"Na22_Unshielded.txt", 511.0},
    {"Na22_Unshielded.txt", 1274.5},  {"Mn54_Unshielded.txt", 834.8},
};

std::vector<int32_t> reference(const char *file)
{
    return testkit::as<int32_t>(testkit::load_reference(file).counts);
}

} // namespace

TEST(PeakSearchReference, MainLinesFoundWithinOnePointFivePercent)
{
    for (const auto &l : lines) {
        auto r = peaktest::search(reference(l.file), 7.5f, QP_FLAG_CLASSIFY);
        ASSERT_GT(r.count, 0) << l.file;
        ASSERT_LE(r.count, 50);
        const peak_rec_t *best = nullptr;
        for (const auto &p : r.peaks)
            if (!best || std::fabs(p.energy - l.kev) < std::fabs(best->energy - l.kev))
                best = &p;
        ASSERT_NE(best, nullptr);
        EXPECT_NEAR(best->energy, l.kev, 0.015 * l.kev) << l.file << " " << l.kev;
        // Records as the page reads them: energy through the calibration,
        // counts and region consistent.
        EXPECT_FLOAT_EQ(best->energy, (float)(3.0 * best->center)) << l.file;
        EXPECT_GT(best->fwhm, 0);
        EXPECT_LT(best->left, best->right);
        EXPECT_GE(best->area, 1);
        EXPECT_GE(best->roi, 1);
        EXPECT_GE(best->bg, 0);
        EXPECT_NEAR(best->rel_fwhm, best->fwhm * 100 / best->center, 1e-3);
    }
}

TEST(PeakSearchReference, CsPeakWidthMatchesInstrumentResolution)
{
    auto r = peaktest::search(reference("Cs137_Unshielded.txt"), 7.5f, QP_FLAG_CLASSIFY);
    const peak_rec_t *cs = peaktest::nearest(r, 220.55);
    ASSERT_NE(cs, nullptr);
    EXPECT_NEAR(cs->center, 220.55 - 0.5, 1.5); // channel lower edges
    EXPECT_NEAR(cs->rel_fwhm, 7.5, 1.0);
    EXPECT_EQ(cs->flags, 0);
    for (const auto &p : r.peaks) {
        EXPECT_GE(p.center, 0);
        EXPECT_LT(p.center, 1024);
    }
}

// The Part's own fit-quality rule (chi-square per point above 20 beyond
// channel 80) refuses Ba-133's strongest line: the fit region 107..130 also
// holds the flank of the 384 keV line, and with some 145000 counts per
// channel the shape mismatch alone gives a chi per point near 30.
TEST(PeakSearchReference, BaLine356IsRefusedForFitQuality)
{
    peaktest::LogCapture log;
    auto r = peaktest::search(reference("Ba133_Unshielded.txt"), 7.5f, QP_FLAG_CLASSIFY);
    for (const auto &p : r.peaks)
        EXPECT_GT(std::fabs(p.energy - 356.0), 0.015 * 356) << p.energy;
    EXPECT_TRUE(log.has("ANAL_PP|Testing possible peak on 118.000000...\n"));
    EXPECT_TRUE(log.has("ANAL_PP2|Quality of fit too bad(29."));
    // Its neighbour at 303 keV is found all the same.
    const peak_rec_t *p303 = nullptr;
    for (const auto &p : r.peaks)
        if (std::fabs(p.energy - 302.9) < 0.015 * 302.9)
            p303 = &p;
    EXPECT_NE(p303, nullptr);
}

TEST(PeakSearchReference, GainSetupCallFindsCsOnHalfTheChannels)
{
    // The 512-channel instruments: pairs of channels summed, nch 512.
    auto full = reference("Cs137_Unshielded.txt");
    std::vector<int32_t> half(512);
    for (int i = 0; i < 512; i++)
        half[i] = full[2 * i] + full[2 * i + 1];
    auto r = peaktest::search(half, 7.5f, 0, 25, {0, 6, 0});
    const peak_rec_t *cs = peaktest::nearest(r, 110.0);
    ASSERT_NE(cs, nullptr);
    EXPECT_NEAR(cs->energy, 661.66, 0.015 * 661.66);
}
