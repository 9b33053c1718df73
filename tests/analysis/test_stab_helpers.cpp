#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/peak_util.h"
#include "stab_fixtures.h"

using fixtures::at_channel;

namespace {

std::vector<peak_rec_t> mixed_list()
{
    // index: 0 singlet, 1 doublet, 2 singlet, 3 narrow doublet, 4 singlet
    return {at_channel(800, 500), at_channel(600, 9000, 1), at_channel(400, 700), at_channel(300, 100, 2),
            at_channel(200, 700)};
}

} // namespace

TEST(StabHelpers, PeaksEqualWindowAndDistance)
{
    float d = 0;
    EXPECT_EQ(peaks_equal(102, 100, 0.98f, 1.02f, &d), 1);
    EXPECT_FLOAT_EQ(d, 2.0f);
    EXPECT_EQ(peaks_equal(98, 100, 0.98f, 1.02f, &d), 1); // bound included
    EXPECT_EQ(peaks_equal(97.9f, 100, 0.98f, 1.02f, &d), 0);
    EXPECT_TRUE(std::isinf(d));
}

TEST(StabHelpers, SingletCountingAndIndex)
{
    auto v = mixed_list();
    EXPECT_EQ(get_num_singlets(v.data(), 5), 3);
    EXPECT_EQ(get_num_singlets(v.data(), 0), 0);
    EXPECT_EQ(get_num_singlets(v.data(), -3), 0);
    EXPECT_EQ(find_singlet_index(v.data(), 5, 0), 0);
    EXPECT_EQ(find_singlet_index(v.data(), 5, 1), 2);
    EXPECT_EQ(find_singlet_index(v.data(), 5, 2), 4);
    // Asking past the last singlet gives the number of singlets.
    EXPECT_EQ(find_singlet_index(v.data(), 5, 3), 3);
    EXPECT_EQ(find_singlet_index(v.data(), 5, 7), 3);
}

TEST(StabHelpers, PeaksInRangeBoundsIncluded)
{
    auto v = mixed_list();
    int n = -1;
    EXPECT_EQ(find_peaks_in_range(&n, v.data(), 5, 300, 600, 0), 3);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(find_peaks_in_range(&n, v.data(), 5, 300, 600, 1), 1);
    EXPECT_EQ(find_peaks_in_range(&n, v.data(), 5, 801, 2000, 0), 0);
    EXPECT_EQ(n, 0);
}

TEST(StabHelpers, ClosestPeakFirstOfEqualDistance)
{
    auto v = mixed_list();
    int idx = 9, found = 9;
    // 500 is 100 away from 600 (doublet) and from 400: the first one stays.
    EXPECT_EQ(find_closest_peak_in_range(&idx, &found, v.data(), 5, 500, 0), 1);
    EXPECT_EQ(idx, 1);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(find_closest_peak_in_range(&idx, &found, v.data(), 5, 590, 1), 1);
    EXPECT_EQ(idx, 2); // doublet at 600 passed over for the singlet at 400
    EXPECT_EQ(find_closest_peak_in_range(&idx, &found, v.data(), 0, 590, 1), 0);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(found, 0);
}

TEST(StabHelpers, ClosestRatioWithinWindow)
{
    auto v = mixed_list();
    float ratio = -1;
    int idx = -1;
    // x = 800: ratios 1, 1.333, 2, 2.667, 4; target 2 within 1.9..2.1 -> 400.
    EXPECT_EQ(find_peak_with_closest_ratio(&ratio, &idx, 800, v.data(), 5, 2.0f, 1.9f, 2.1f, 0), 1);
    EXPECT_EQ(idx, 2);
    EXPECT_FLOAT_EQ(ratio, 2.0f);
    // Nothing in 2.1 .. 2.5.
    EXPECT_EQ(find_peak_with_closest_ratio(&ratio, &idx, 800, v.data(), 5, 2.3f, 2.1f, 2.5f, 0), 0);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(ratio, 0.0f);
    // Singlets only: 1.333 (doublet at 600) is not eligible.
    EXPECT_EQ(find_peak_with_closest_ratio(&ratio, &idx, 800, v.data(), 5, 1.333f, 1.2f, 1.5f, 1), 0);
    EXPECT_EQ(find_peak_with_closest_ratio(&ratio, &idx, 800, v.data(), 5, 1.333f, 1.2f, 1.5f, 0), 1);
    EXPECT_EQ(idx, 1);
}

TEST(StabHelpers, ClosestRatioZeroCompetesWhenWindowHoldsIt)
{
    auto v = mixed_list();
    float ratio = -1;
    int idx = -1;
    // Target 0.5, window -1..10: after peak 0 (g = 1, distance 0.5) the value 0
    // competes with distance 0.5 and does not win (not strictly smaller).
    EXPECT_EQ(find_peak_with_closest_ratio(&ratio, &idx, 800, v.data(), 1, 0.5f, -1.0f, 10.0f, 0), 1);
    EXPECT_EQ(idx, 0);
    EXPECT_FLOAT_EQ(ratio, 1.0f);
    // Target 0.2: 0 (distance 0.2) beats g = 1 (0.8) and keeps the index of
    // the peak just examined.
    EXPECT_EQ(find_peak_with_closest_ratio(&ratio, &idx, 800, v.data(), 1, 0.2f, -1.0f, 10.0f, 0), 1);
    EXPECT_EQ(idx, 0);
    EXPECT_EQ(ratio, 0.0f);
}

TEST(StabHelpers, MaxPeakInRangeKeepsFirstOfEqualAreasAndSkipsDoublets)
{
    auto v = mixed_list();
    int idx = 9, matches = 9;
    EXPECT_EQ(find_max_peak_in_range(&idx, &matches, v.data(), 5, 0, 1000, 1), 1);
    EXPECT_EQ(idx, 2); // 700 at index 2 before the equal 700 at index 4
    EXPECT_EQ(matches, 3);
    EXPECT_EQ(find_max_peak_in_range(&idx, &matches, v.data(), 5, 0, 1000, 0), 1);
    EXPECT_EQ(idx, 1); // the doublet wins when doublets count
    EXPECT_EQ(matches, 5);
    EXPECT_EQ(find_max_peak_in_range(&idx, &matches, v.data(), 5, 900, 1000, 0), 0);
    EXPECT_EQ(idx, -1);
    EXPECT_EQ(matches, 0);
}

TEST(StabHelpers, Ratio2CountsOrderedPairsAndKeepsBest)
{
    std::vector<peak_rec_t> v = {at_channel(444, 3000), at_channel(391, 3000), at_channel(390.5f, 3000)};
    int a = -1, b = -1;
    // 444/391 = 1.13555, 444/390.5 = 1.13700; both within 1%; the first is the best.
    EXPECT_EQ(find_peaks_with_ratio2(v.data(), 3, 1.1355499f, 100, 700, 0.99f, 1.01f, 0, &a, &b), 2);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // A window holding 1 lets a peak pair with itself (and near neighbours).
    EXPECT_EQ(find_peaks_with_ratio2(v.data(), 3, 1.0f, 100, 700, 0.998f, 1.002f, 0, &a, &b), 5);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    // Outside the channel range: nothing, indices 0.
    EXPECT_EQ(find_peaks_with_ratio2(v.data(), 3, 1.1355499f, 400, 700, 0.99f, 1.01f, 0, &a, &b), 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

TEST(StabHelpers, Ratio3FirstTripleInNestedOrder)
{
    // Two K/U/Th triples scaled differently: the one found first in (i, j, k)
    // order is reported.
    std::vector<peak_rec_t> v = {at_channel(871.7f, 100), at_channel(866.0f, 100), at_channel(486.7f, 100),
                                 at_channel(586.7f, 100)};
    int i = -1, j = -1, k = -1;
    EXPECT_EQ(find_peaks_with_ratio3(v.data(), 4, 1.7910959f, 1.4857955f, 300, 1000, 0.98f, 1.02f, 0, &i, &j, &k), 1);
    EXPECT_EQ(i, 0);
    EXPECT_EQ(j, 2);
    EXPECT_EQ(k, 3);
    EXPECT_EQ(find_peaks_with_ratio3(v.data(), 4, 1.7910959f, 3.0f, 300, 1000, 0.98f, 1.02f, 0, &i, &j, &k), 0);
    EXPECT_EQ(i + j + k, 0);
}

TEST(StabHelpers, PatternMatchesLinesAndReportsFirstGroup)
{
    const float lines[6] = {796, 662, 605, 364, 230, 80};
    const int groups[3] = {0x3, 0x5, 0x8};
    auto v = fixtures::sorted(
        {fixtures::line(796, 1000), fixtures::line(662, 1000), fixtures::line(605, 1000), fixtures::line(364, 1000)});
    int li[8], pi[8], g = 9;
    int n = match_peak_pattern(lines, groups, 6, 3, v.data(), 4, 3, 0.97f, 1.03f, li, pi, fixtures::calib3(), &g);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(g, 0);
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(li[j], j);
        EXPECT_EQ(pi[j], j);
    }
}

TEST(StabHelpers, PatternEnumerationCountsDownFromAllBits)
{
    // Two scaled copies of the pair 796/662: peak positions {2, 3} (bits set
    // higher in the mask) come before {0, 1} when the mask counts down.
    const float lines[2] = {796, 662};
    const int groups[1] = {0x3};
    std::vector<peak_rec_t> v = {at_channel(1592 / 3.0f, 10), at_channel(1324 / 3.0f, 10), at_channel(796 / 3.0f, 10),
                                 at_channel(662 / 3.0f, 10)};
    int li[8], pi[8], g = 9;
    int n = match_peak_pattern(lines, groups, 2, 1, v.data(), 4, 2, 0.97f, 1.03f, li, pi, fixtures::calib3(), &g);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(pi[0], 2);
    EXPECT_EQ(pi[1], 3);
    EXPECT_EQ(li[0], 0);
    EXPECT_EQ(li[1], 1);
}

TEST(StabHelpers, PatternNeedsACompleteGroupAndEnoughLines)
{
    const float lines[6] = {796, 662, 605, 364, 230, 80};
    const int groups[3] = {0x3, 0x5, 0x8};
    int li[8], pi[8], g = 9;
    // 662, 605, 230: three lines in ratio but no group complete.
    auto v = fixtures::sorted({fixtures::line(662, 10), fixtures::line(605, 10), fixtures::line(230, 10)});
    EXPECT_EQ(match_peak_pattern(lines, groups, 6, 3, v.data(), 3, 3, 0.97f, 1.03f, li, pi, fixtures::calib3(), &g), 0);
    EXPECT_EQ(g, -1);
    // 364, 230, 80 complete group 2 (the iodine line).
    v = fixtures::sorted({fixtures::line(364, 10), fixtures::line(230, 10), fixtures::line(80, 10)});
    EXPECT_EQ(match_peak_pattern(lines, groups, 6, 3, v.data(), 3, 3, 0.97f, 1.03f, li, pi, fixtures::calib3(), &g), 3);
    EXPECT_EQ(g, 2);
    EXPECT_EQ(li[0], 3);
    // Too few lines asked for a match of three.
    EXPECT_EQ(match_peak_pattern(lines, groups, 6, 3, v.data(), 2, 3, 0.97f, 1.03f, li, pi, fixtures::calib3(), &g), 0);
    // Bad input: fewer than two lines, negative count, too many lines.
    EXPECT_EQ(match_peak_pattern(lines, groups, 1, 3, v.data(), 3, 1, 0.97f, 1.03f, li, pi, fixtures::calib3(), &g), 0);
    EXPECT_EQ(g, -1);
    EXPECT_EQ(match_peak_pattern(lines, groups, 6, 3, v.data(), -1, 3, 0.97f, 1.03f, li, pi, fixtures::calib3(), &g),
              0);
    std::vector<float> many(MATCH_PATTERN_MAX_LINES + 1, 100.0f);
    EXPECT_EQ(match_peak_pattern(many.data(), groups, (int)many.size(), 3, v.data(), 3, 3, 0.97f, 1.03f, li, pi,
                                 fixtures::calib3(), &g),
              0);
}

TEST(StabHelpers, PatternUsesOnlyTheFirstEightPeaksInEnergyOrder)
{
    const float lines[3] = {796, 662, 364};
    const int groups[1] = {0x3};
    std::vector<peak_rec_t> v;
    for (int i = 0; i < 8; i++)
        v.push_back(at_channel(1000.0f - i * 10, 10)); // 8 strange peaks above
    v.push_back(fixtures::line(796, 10));
    v.push_back(fixtures::line(662, 10));
    v.push_back(fixtures::line(364, 10));
    int li[8], pi[8], g = 9;
    EXPECT_EQ(match_peak_pattern(lines, groups, 3, 1, v.data(), (int)v.size(), 2, 0.97f, 1.03f, li, pi,
                                 fixtures::calib3(), &g),
              0);
    // Energies come through the calibration: at 1.5 keV per channel the same
    // channels hold half the energies, but the ratios (all that counts) stay.
    auto w = fixtures::sorted({fixtures::line(796, 10), fixtures::line(662, 10), fixtures::line(364, 10)});
    EXPECT_EQ(match_peak_pattern(lines, groups, 3, 1, w.data(), 3, 3, 0.97f, 1.03f, li, pi, fixtures::calib3(1.5f), &g),
              3);
}
