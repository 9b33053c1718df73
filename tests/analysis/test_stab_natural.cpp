/*
 * Tests the stabilisation search on natural and fall-out lines. sort_peaks orders records by
 * falling centre, and remove_nuclide_peaks zeroes positions matching a known line. Each check_*
 * routine looks for one nuclide pattern in a list sorted highest first; on a match it returns a
 * bit mask and writes the nominal channel and the centre the peak was found on. find_natural_stab,
 * called through natural(), returns 0 with bits set, -2 for a strong unexplained singlet, -3 when
 * nothing is recognised and -4 for an empty list. LogCapture collects the named log channels for
 * text checks.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/peak_util.h"
#include "analysis/stab.h"
#include "stab_fixtures.h"

using fixtures::at_channel;
using fixtures::calib3;
using fixtures::line;
using fixtures::LogCapture;

namespace {

const float kShift = 1.02f; // correction the hand-built lists need

// The defaults differ from anything the tests expect, so a test can tell which outputs the call
// wrote; even the -3 result writes zeros to nominal, found and bits.
struct NatOut {
    int rc = 99;
    float nominal = -1, found = -1;
    int bits = -1;
};

// The list is taken by value, so each call works on its own copy. calib3() and 8.0f match what the
// direct check_* calls pass. In these tests stab_flags 0x1 admits the fall-out pattern and 0x2
// tolerates a band near 900 .. 1000 keV.
NatOut natural(std::vector<peak_rec_t> v, int stab_flags = 0)
{
    NatOut o;
    o.rc = find_natural_stab(v.data(), (int)v.size(), calib3(), 8.0f, &o.nominal, &o.found, &o.bits, stab_flags);
    return o;
}

float ch(float E)
{
    // Converts an energy to a channel with the 3.0f argument; the logs show 2615 keV at 871.7 ch,
    // about 3 keV per channel.
    return ene2ch(E, 0, 3.0f, 0);
}

} // namespace

TEST(StabNatural, SortHighestFirstKeepsRecords)
{
    // Areas serve as tags, so the two records at centre 300 show whether the sort keeps their
    // order.
    std::vector<peak_rec_t> v = {at_channel(100, 1), at_channel(300, 3), at_channel(200, 2), at_channel(300, 4)};
    sort_peaks(v.data(), 4);
    EXPECT_EQ(v[0].center, 300);
    EXPECT_EQ(v[0].area, 3); // equal centres are not exchanged
    EXPECT_EQ(v[1].area, 4);
    EXPECT_EQ(v[2].area, 2);
    EXPECT_EQ(v[3].area, 1);
}

TEST(StabNatural, RemoveKnownLinesClosestWins)
{
    LogCapture log({"ANAL_PP"});
    // 600 keV: within 5 % of 583 and 609 (thorium row) -> 609 is closer.
    float pos[4] = {ch(600), ch(1460) * 1.04f, ch(1460) * 0.94f, 0};
    // The 1460 keV position 4 % high is cleared and the one 6 % low is kept, which brackets the 5
    // % window.
    remove_nuclide_peaks(pos, 4, 0x2 | 0x10, calib3());
    EXPECT_EQ(pos[0], 0.0f);
    EXPECT_EQ(pos[1], 0.0f);
    EXPECT_FLOAT_EQ(pos[2], ch(1460) * 0.94f); // outside 5 %
    // The error is taken against the chosen line: (600 - 609) / 609 = -1.48 %.
    EXPECT_TRUE(log.contains("identified as 203.0(609.0keV),error=-1.48%")) << log.dump();
    // A series not recognised removes nothing.
    float p2[1] = {ch(1760)};
    remove_nuclide_peaks(p2, 1, 0x2 | 0x10, calib3());
    EXPECT_FLOAT_EQ(p2[0], ch(1760));
}

TEST(StabNatural, NoThoriumRangeWhenHighestSingletIs1800)
{
    LogCapture log({"ANAL_UTH", "ANAL_UTH3", "ANAL_TH3"});
    // With 1800 keV as the highest singlet, both thorium routines return 0 and leave n untouched.
    auto v = fixtures::sorted({line(1800, 5000), line(583, 5000), line(1595, 5000)});
    float n = 0, f = 0;
    EXPECT_EQ(check_uranium_thorium(0, v.data(), 3, calib3(), 8, &n, &f), 0);
    EXPECT_EQ(check_thorium(0, v.data(), 3, calib3(), 8, &n, &f), 0);
    EXPECT_TRUE(log.has("ANAL_UTH3", "No peak in range.\n"));
    EXPECT_TRUE(log.has("ANAL_TH3", "No peak in range.\n"));
    EXPECT_EQ(n, 0.0f);
}

TEST(StabNatural, ThoriumConfirmedBy583And1595)
{
    LogCapture log({"ANAL_TH", "ANAL_TH2"});
    auto v = fixtures::sorted({line(2615, 4000, kShift), line(583, 9000, kShift), line(1595, 2000, kShift)});
    float n = 0, f = 0;
    // 0x22 on success; n is the nominal 2615 keV channel and f the centre of the highest peak.
    EXPECT_EQ(check_thorium(0, v.data(), 3, calib3(), 8, &n, &f), 0x22);
    EXPECT_FLOAT_EQ(n, ch(2615));
    EXPECT_FLOAT_EQ(f, v[0].center);
    EXPECT_TRUE(log.contains("Found Th 583(unlin 583.0) peak, ratio=4.49(4.49nom)")) << log.dump();
    // A 2.00 % gain correction matches kShift.
    EXPECT_TRUE(log.has("ANAL_TH2", "cor gain=2.00%\n")) << log.dump();
    // Guard: a list without peaks, or thorium already known.
    EXPECT_EQ(check_thorium(0x2, v.data(), 3, calib3(), 8, &n, &f), 0);
    EXPECT_EQ(check_thorium(0, v.data(), 0, calib3(), 8, &n, &f), 0);

    NatOut o = natural(v);
    EXPECT_EQ(o.rc, 0);
    // Only the thorium bits are required, because the full search may set others.
    EXPECT_EQ(o.bits & 0x22, 0x22);
    EXPECT_FLOAT_EQ(o.nominal, ch(2615));
    EXPECT_NEAR(o.nominal / o.found, kShift, 1e-5);
}

TEST(StabNatural, UraniumThoriumMixtureSkipsThoriumCheck)
{
    LogCapture log({"ANAL_UTH", "ANAL_UTH2", "ANAL_TH", "ANAL_TH2"});
    // 596 keV is built as a doublet (flags 1) and 1760 keV is added, so the mixture routine claims
    // the list with 0x27.
    auto v = fixtures::sorted({line(2615, 4000, kShift), line(583, 9000, kShift), line(1595, 2000, kShift),
                               line(596, 3000, kShift, 1), line(1760, 3000, kShift)});
    float n = 0, f = 0;
    EXPECT_EQ(check_uranium_thorium(0, v.data(), (int)v.size(), calib3(), 8, &n, &f), 0x27);
    EXPECT_FLOAT_EQ(n, ch(2615));
    NatOut o = natural(v);
    EXPECT_EQ(o.rc, 0) << log.dump();
    EXPECT_EQ(o.bits & 0x27, 0x27);
    EXPECT_NEAR(o.nominal / o.found, kShift, 1e-5);
    // No line reaches the thorium channels, which shows the full search never ran check_thorium
    // here.
    EXPECT_EQ(log.count_in("ANAL_TH"), 0);
    EXPECT_EQ(log.count_in("ANAL_TH2"), 0);
    // 2563.7 = 2615 / 1.02 and 854.6 = 871.7 / 1.02.
    EXPECT_TRUE(log.contains("Uranium/Thorium confirmed, selected 2615.0(871.7ch) peak, found on 2563.7(854.6ch)"))
        << log.dump();
}

TEST(StabNatural, UraniumBy609And1120)
{
    LogCapture log({"ANAL_U", "ANAL_U2", "ANAL_U3"});
    auto v = fixtures::sorted({line(1760, 3000, kShift), line(1120, 2000, kShift), line(609, 9000, kShift)});
    float n = 0, f = 0;
    // The uranium pattern gives 0x44 with n at the 1760 keV channel.
    EXPECT_EQ(check_uranium(0, v.data(), 3, calib3(), 8, &n, &f), 0x44);
    EXPECT_FLOAT_EQ(n, ch(1760));
    EXPECT_FLOAT_EQ(f, v[0].center);
    // Without 1120 keV: the second attempt runs and fails as well.
    v.erase(v.begin() + 1);
    // Once 1120 keV is erased, the two-peak list is refused.
    EXPECT_EQ(check_uranium(0, v.data(), 2, calib3(), 8, &n, &f), 0);
    int attempts = 0;
    for (const auto &l : log.all())
        attempts += l.second.rfind("Probably found U 1760", 0) == 0;
    // One attempt is logged by the successful call and two by the failing one.
    EXPECT_EQ(attempts, 1 + 2);
    EXPECT_TRUE(log.has("ANAL_U3", "Uranium not confirmed.\n"));
    // Nothing in 1400 .. 2200 keV.
    std::vector<peak_rec_t> w = {line(1300, 5000)};
    // A lone 1300 keV peak lies below the 1400 .. 2200 keV range, so the search stops early.
    EXPECT_EQ(check_uranium(0, w.data(), 1, calib3(), 8, &n, &f), 0);
    EXPECT_TRUE(log.has("ANAL_U", "No peak in range.\n"));
}

TEST(StabNatural, PotassiumAloneWithTwoPercentShift)
{
    LogCapture log({"ANAL_K", "ANAL_K2", "ANAL_PP2", "ANAL_PP"});
    std::vector<peak_rec_t> v = {line(1460, 5000, kShift)};
    float n = 0, f = 0;
    // A lone potassium line is accepted with 0x110.
    EXPECT_EQ(check_potassium(0, v.data(), 1, calib3(), 8, &n, &f), 0x110);
    NatOut o = natural(v);
    EXPECT_EQ(o.rc, 0) << log.dump();
    EXPECT_EQ(o.bits, 0x110);
    EXPECT_FLOAT_EQ(o.nominal, ch(1460));
    EXPECT_NEAR(o.nominal / o.found, kShift, 1e-5);
    EXPECT_TRUE(log.contains("Gain correction ratio = 1.020"));
    // pp is the found channel: ch(1460) = 486.7, and 486.7 / 1.02 = 477.1.
    EXPECT_TRUE(log.has("ANAL_K", "Found one peak, assuming K 1460(unlin 1460.0) peak, pp=477.1\n")) << log.dump();
    // The mended log line: the value the ratio search sees for the candidate.
    EXPECT_TRUE(log.has("ANAL_K", "Found Th/K ratio=1.0000(1.7911nom)\n")) << log.dump();
}

TEST(StabNatural, PotassiumGainShiftLimits)
{
    LogCapture log({"ANAL_K"});
    float n, f;
    struct Case {
        float ratio;
        int bits;
    };
    // ch(1460) / centre must lie within 0.73 .. 1.5, and the peak within 900 .. 2400 keV.
    for (Case c : {Case{1.0f, 0x110}, Case{0.75f, 0x110}, Case{1.49f, 0x110}, Case{1.55f, 0}, Case{0.6f, 0}}) {
        std::vector<peak_rec_t> v = {line(1460, 5000, c.ratio)};
        EXPECT_EQ(check_potassium(0, v.data(), 1, calib3(), 8, &n, &f), c.bits) << c.ratio;
    }
    EXPECT_TRUE(log.contains("Gain shift too high(1.550)"));
    // Two singlets in 900 .. 2400 keV: refused.
    std::vector<peak_rec_t> v = fixtures::sorted({line(1460, 5000), line(1000, 5000)});
    // A second singlet in the window makes the lone-peak rule ambiguous, so nothing is returned.
    EXPECT_EQ(check_potassium(0, v.data(), 2, calib3(), 8, &n, &f), 0);
    // With thorium 2615 keV above: the ratio search confirms, bits 0x112.
    v = fixtures::sorted({line(2615, 1000, kShift), line(1460, 5000, kShift)});
    // The extra bit 0x2 marks the thorium confirmation, and f is the potassium centre, second in
    // the sorted list.
    EXPECT_EQ(check_potassium(0, v.data(), 2, calib3(), 8, &n, &f), 0x112);
    EXPECT_FLOAT_EQ(f, v[1].center);
}

TEST(StabNatural, CesiumAndPotassium)
{
    LogCapture log({"ANAL_CS", "ANAL_CS2"});
    auto v = fixtures::sorted({line(662, 5000, kShift), line(1460, 5000, kShift)});
    float n = 0, f = 0;
    // Cesium with potassium returns 0x98, with n at the 662 keV channel.
    EXPECT_EQ(check_cesium(0, v.data(), 2, calib3(), 8, &n, &f), 0x98);
    EXPECT_FLOAT_EQ(n, ch(662));
    NatOut o = natural(v);
    EXPECT_EQ(o.rc, 0) << log.dump();
    EXPECT_EQ(o.bits & 0x98, 0x98);
    EXPECT_FLOAT_EQ(o.nominal, ch(662));
    EXPECT_NEAR(o.nominal / o.found, kShift, 1e-5);
}

TEST(StabNatural, CesiumCases)
{
    LogCapture log({"ANAL_CS", "ANAL_K"});
    float n, f;
    struct Case {
        std::vector<peak_rec_t> peaks;
        int bits;
        const char *why;
    };
    // Each case gives the peaks, the expected bits and a label printed when it fails; the list is
    // sorted before the call.
    const Case cases[] = {
        {{line(662, 5000, kShift)}, 0x88, "one singlet within 5 %"},
        {{line(662, 5000, 1.06f)}, 0, "one singlet, gain shift too high"},
        {{line(662, 100)}, 0, "area below 101"},
        {{line(662, 101)}, 0x88, "area 101"},
        {{line(700, 5000), line(600, 5000)}, 0, "two singlets in 550..720"},
        {{line(662, 5000, kShift), line(32, 3000, kShift)}, 0x88, "Cs/Cs 32 pair"},
        {{line(662, 5000, 1.05f), line(32, 3000, 0.97f)}, 0, "Cs/Cs 32 too inaccurate"},
        {{line(1460, 900, kShift), line(662, 5000, kShift), line(32, 3000, kShift)}, 0x98, "Cs/Cs/K"},
        {{line(1460, 900, kShift), line(662, 5000, kShift), line(400, 3000, kShift)}, 0, "third above 100 ch"},
        {{line(1000, 900), line(662, 5000)}, 0, "ratio not K/Cs"},
    };
    for (const Case &c : cases) {
        auto v = fixtures::sorted(c.peaks);
        EXPECT_EQ(check_cesium(0, v.data(), (int)v.size(), calib3(), 8, &n, &f), c.bits) << c.why;
    }
    EXPECT_TRUE(log.has("ANAL_CS", "Peak too small.\n"));
    EXPECT_TRUE(log.has("ANAL_K", "Too inaccurate and gain shift too high.\n"));
    // The mended log line carries three defined values.
    EXPECT_TRUE(log.has("ANAL_CS", "Found Cs/Cs/K ratio1=20.6875(2.2054nom),ratio2=2.2054\n")) << log.dump();
}

TEST(StabNatural, PotassiumUraniumThorium)
{
    LogCapture log({"ANAL_KUTH", "ANAL_KUTH2"});
    // 2615 as a doublet keeps the thorium checks out; K/U/Th takes all peaks.
    auto v = fixtures::sorted({line(2615, 3000, kShift, 1), line(1460, 5000, kShift), line(1760, 2000, kShift)});
    float n = 0, f = 0;
    EXPECT_EQ(check_potassium_uranium_thorium(0, v.data(), 3, calib3(), 8, &n, &f), 0x36);
    EXPECT_FLOAT_EQ(n, ch(2615));
    EXPECT_FLOAT_EQ(f, v[0].center);
    // Each found energy is its nominal energy divided by 1.02, for example 1460 / 1.02 = 1431.4.
    EXPECT_TRUE(log.contains("K/U/Th confirmed:Ratio=1431.4(1460.0nom)/1725.5(1760.0nom)/2563.7(2615.0nom)"))
        << log.dump();
    EXPECT_TRUE(log.contains("Selected thorium 2615.0(871.7ch) peak, found on 2563.7(854.6ch)")) << log.dump();
    // With 1120 keV every peak of the triple must be a singlet.
    v = fixtures::sorted({line(2615, 3000, kShift), line(1460, 5000, kShift), line(1120, 2000, kShift, 1)});
    // With 1120 keV the doublet flag on that peak alone is enough to refuse.
    EXPECT_EQ(check_potassium_uranium_thorium(0, v.data(), 3, calib3(), 8, &n, &f), 0);
    // Clearing the flag makes the peak a singlet, and the same list is then accepted.
    v[2].flags = 0;
    EXPECT_EQ(check_potassium_uranium_thorium(0, v.data(), 3, calib3(), 8, &n, &f), 0x36);
    NatOut o = natural(v);
    EXPECT_EQ(o.rc, 0);
    EXPECT_NEAR(o.nominal / o.found, kShift, 1e-5);
}

TEST(StabNatural, PotassiumUraniumPair)
{
    LogCapture log({"ANAL_KU", "ANAL_KU2"});
    float n = 0, f = 0;
    // 1460 and 596 keV confirmed by 1120 keV.
    auto v = fixtures::sorted({line(1460, 5000, kShift), line(596, 4000, kShift), line(1120, 1000, kShift)});
    // 0x114 with n at the potassium channel and f the highest centre.
    EXPECT_EQ(check_potassium_uranium(0, v.data(), 3, calib3(), 8, &n, &f), 0x114);
    EXPECT_FLOAT_EQ(n, ch(1460));
    EXPECT_FLOAT_EQ(f, v[0].center);
    EXPECT_TRUE(log.has("ANAL_KU", "K/U confirmed by 1120kev peak. Ratio=0.5321(0.5437nom)\n")) << log.dump();
    // Without the confirming line, a position within 7 % still accepts.
    v = fixtures::sorted({line(1460, 5000, 1.06f), line(596, 4000, 1.06f)});
    // A 6 % shift without the 1120 keV line is accepted, while 8 % is refused, bracketing the 7 %
    // limit.
    EXPECT_EQ(check_potassium_uranium(0, v.data(), 2, calib3(), 8, &n, &f), 0x114);
    EXPECT_TRUE(log.has("ANAL_KU", "Peak within range,accepting as K/U.\n"));
    v = fixtures::sorted({line(1460, 5000, 1.08f), line(596, 4000, 1.08f)});
    EXPECT_EQ(check_potassium_uranium(0, v.data(), 2, calib3(), 8, &n, &f), 0);
}

TEST(StabNatural, PotassiumPoloniumUnderFlag2)
{
    LogCapture log({"ANAL_KPO", "ANAL_K2", "ANAL_KPO3"});
    float n = 0, f = 0;
    // The partner peak sits near 1460 / 1.52 = 960 keV.
    auto v = fixtures::sorted({line(1460, 5000, kShift), line(1460 / 1.52f, 3000, kShift)});
    // The direct check accepts even without flags; the full search needs 0x2 because of the band
    // the partner lies in.
    EXPECT_EQ(check_potassium_polonium(0, v.data(), 2, calib3(), 8, &n, &f), 0x900);
    EXPECT_FLOAT_EQ(f, v[0].center);
    // The partner sits in the tolerated 900 .. 1000 keV band.
    NatOut o = natural(v, 0x2);
    EXPECT_EQ(o.rc, 0) << log.dump();
    EXPECT_EQ(o.bits, 0x900);
    EXPECT_NEAR(o.nominal / o.found, kShift, 1e-5);
    // A third peak in 600 .. 2000 keV: too many strange peaks.
    v.push_back(line(1200, 3000, kShift));
    v = fixtures::sorted(v);
    EXPECT_EQ(check_potassium_polonium(0, v.data(), 3, calib3(), 8, &n, &f), 0);
    EXPECT_TRUE(log.has("ANAL_KPO", "Too many strange peaks.\n"));
}

TEST(StabNatural, FallOutPattern)
{
    LogCapture log({"ANAL_F", "ANAL_F2", "ANAL_F3"});
    auto v = fixtures::sorted(
        {line(796, 3000, kShift), line(662, 9000, kShift), line(605, 3000, kShift), line(364, 5000, kShift)});
    float n = 0, f = 0;
    // The fall-out pattern returns 0x600 with n at the 796 keV channel.
    EXPECT_EQ(check_fuku(0, v.data(), 4, calib3(), 8, &n, &f), 0x600);
    EXPECT_FLOAT_EQ(n, ch(796));
    EXPECT_TRUE(log.has("ANAL_F2", "nominal 796.0kev found as 780.4kev\n")) << log.dump();
    NatOut o = natural(v, 0x1);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.bits, 0x600);
    EXPECT_NEAR(o.nominal / o.found, kShift, 1e-5);
    // Without the pattern flag nothing is recognised.
    EXPECT_EQ(natural(v, 0).rc, -3);
    // Iodine: 364, 230 and 80 keV.
    v = fixtures::sorted({line(364, 3000, kShift), line(230, 3000, kShift), line(80, 3000, kShift)});
    // The iodine series is a second way to reach 0x600, with n at the 364 keV channel.
    EXPECT_EQ(check_fuku(0, v.data(), 3, calib3(), 8, &n, &f), 0x600);
    EXPECT_FLOAT_EQ(n, ch(364));
    EXPECT_TRUE(log.contains("Selected iodine 364.0(121.3ch) peak")) << log.dump();
}

TEST(StabNatural, UnexplainedPeakRules)
{
    LogCapture log({"ANAL_PP2"});
    // K-40 reference plus one more peak; the extra peak decides.
    struct Case {
        float energy;
        int area;
        int flags;
        int rc;
        const char *why;
    };
    // The potassium reference is always present, so only the extra peak's energy, area and flags
    // change the result.
    const Case cases[] = {
        {500, 50000, 0, 0, "corrected below channel 175"},
        {2500, 500, 0, 0, "area below 0.2 x average"},
        {2500, 50000, 0, -2, "strong unexplained singlet"},
        {2500, 50000, 1, 0, "doublets never count"},
    };
    for (const Case &c : cases) {
        auto v = fixtures::sorted({line(1460, 5000, kShift), line(c.energy, c.area, kShift, c.flags)});
        NatOut o = natural(v);
        EXPECT_EQ(o.rc, c.rc) << c.why << "\n" << log.dump();
        if (c.rc == -2) {
            EXPECT_FLOAT_EQ(o.nominal, ch(1460));
            EXPECT_EQ(o.bits, 0);
            // corrected = found x 1.02: ch(2500) = 833.3 is built at 833.3 / 1.02 = 817.0.
            EXPECT_TRUE(log.contains("Unidentified peak pp=817.0 (corrected=833.3)")) << log.dump();
        }
    }
}

TEST(StabNatural, ToleratedBandUnderFlag2)
{
    // Uranium reference (1760, 1120, 609) and one extra strong singlet.
    auto make = [](float E) {
        return fixtures::sorted(
            {line(1760, 3000, kShift), line(1120, 3000, kShift), line(609, 9000, kShift), line(E, 9000, kShift)});
    };
    // 950 keV is tolerated only with 0x2, and 1050 keV lies outside the band, so both other calls
    // return -2.
    NatOut o = natural(make(950), 0x2);
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.bits, 0x44);
    EXPECT_EQ(natural(make(1050), 0x2).rc, -2);
    EXPECT_EQ(natural(make(950), 0).rc, -2);
}

TEST(StabNatural, NothingRecognisedAndNoPeaks)
{
    // A 300 keV singlet matches no pattern, and the outputs are still written as zeros.
    NatOut o = natural({line(300, 5000)});
    EXPECT_EQ(o.rc, -3);
    EXPECT_EQ(o.nominal, 0.0f);
    EXPECT_EQ(o.found, 0.0f);
    EXPECT_EQ(o.bits, 0);
    // An empty vector passes size 0 and must give -4.
    EXPECT_EQ(natural({}).rc, -4);
}

TEST(StabNatural, EveryPeakOfALongListIsExamined)
{
    // 25 peaks (what gain control passes): the unexplained singlet is the
    // last one of the sorted list, past the 20th.
    std::vector<peak_rec_t> v;
    // 23 weak doublets above 2700 keV fill the head of the sorted list; doublets never count as
    // unexplained.
    for (int i = 0; i < 23; i++)
        v.push_back(line(2700 + i * 12.0f, 300, kShift, 1));
    v.push_back(line(1460, 10000, kShift));
    // The 700 keV singlet ends up 25th once the list is sorted highest first.
    v.push_back(line(700, 10000, kShift));
    NatOut o = natural(fixtures::sorted(v));
    EXPECT_EQ(o.rc, -2);
    EXPECT_FLOAT_EQ(o.nominal, ch(1460));
    // Without the stray line the list is explained.
    v.pop_back();
    EXPECT_EQ(natural(fixtures::sorted(v)).rc, 0);
}
