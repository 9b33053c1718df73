// The building blocks of the peak search: elimination, filters, width model,
// storing, classification, parameter checks and the fitted-peak test.
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/QP_subr.h"
#include "peak_search_testutil.h"

using peaktest::LogCapture;

TEST(PeakSearchUnits, MatinvSolvesAndRefusesSingular)
{
    // Read row by row, this system has the solution 2, 3, -1, which the solver leaves in b; row
    // two checks as -6 - 3 - 2 = -11.
    float a[9] = {2, 1, -1, -3, -1, 2, -2, 1, 2};
    float b[3] = {8, -11, -3};
    ASSERT_EQ(QP_matinv(a, b, 3), 0);
    EXPECT_NEAR(b[0], 2, 1e-5);
    EXPECT_NEAR(b[1], 3, 1e-5);
    EXPECT_NEAR(b[2], -1, 1e-5);

    // The second row is twice the first, so the matrix is singular and the solver must return -2.
    float s[4] = {1, 2, 2, 4};
    float sb[2] = {1, 2};
    EXPECT_EQ(QP_matinv(s, sb, 2), -2);
    float z[1] = {0};
    float zb[1] = {0};
    // Zero and negative sizes both return 0, the success code.
    EXPECT_EQ(QP_matinv(z, zb, 0), 0);
    EXPECT_EQ(QP_matinv(z, zb, -3), 0);
}

TEST(PeakSearchUnits, GaussFilterKeepsShortArraysEdgesAndLevel)
{
    // Four channels is too short for the smoothing, so the spike at 50 is not spread and the
    // neighbours keep their values.
    float four[4] = {1, 50, 3, 7};
    QP_filter_gauss(four, 1024, 4);
    EXPECT_EQ(four[1], 50);
    EXPECT_EQ(four[3], 7);

    // A constant spectrum keeps its level where the kernels apply (each sums
    // to 1 within 2e-5), channels 0..20 and the last four are untouched.
    std::vector<float> v(1024, 1000.0f);
    // A dip at channel 5 lies in the range 0..20 that the smoothing never writes, so it must
    // survive unchanged.
    v[5] = 7; // untouched region
    QP_filter_gauss(v.data(), 1024, 1024);
    EXPECT_EQ(v[5], 7);
    for (int j : {30, 60, 100, 128, 129, 500, 1019})
        EXPECT_NEAR(v[j], 1000.0, 0.03) << j;
    for (int j = 1020; j < 1024; j++)
        EXPECT_EQ(v[j], 1000.0f);
}

TEST(PeakSearchUnits, AverageFilterKeepsChannelZeroAndConstants)
{
    std::vector<float> v(1024);
    for (int i = 0; i < 1024; i++)
        v[i] = 500.0f + (i % 7) * 10.0f;
    // Channel 0 has a half-width of zero, so its window holds only itself.
    float first = v[0];
    QP_filter_avg(v.data(), 1024, 1024, 220.0f, 8);
    EXPECT_EQ(v[0], first);
    // Around channel 600 the window spans about +-5 channels: a 7-periodic
    // ripple is flattened toward its mean of 530.
    EXPECT_NEAR(v[600], 530.0, 6.0);

    std::vector<float> c(300, 42.0f);
    // Every mean of equal values is that value, so any window size leaves 42 exactly; nch (1024)
    // sets the window width while the length (300) bounds the loop.
    QP_filter_avg(c.data(), 1024, 300, 0, 25);
    for (float x : c)
        EXPECT_EQ(x, 42.0f);
}

// The moving average by its definition: the mean of the unsmoothed inputs of
// floor(j - o) .. ceil(j + o), of which only the 20 channels before j count
// on the left.
static std::vector<float> average_by_definition(const std::vector<float> &in, int nch, float k)
{
    int n = (int)in.size();
    std::vector<float> out(n);
    for (int j = 0; j < n; j++) {
        // o is the half-width j * k^2 * (j * 1024 / nch)^-0.3754 * 0.0015; for j = 600, nch = 1024
        // and k = 8 that is 600 * 64 * 0.0906 * 0.0015, about 5.2 channels.
        double o =
            j == 0 ? 0 : j * ((double)k * k * std::pow((double)((float)j * (1024.0f / nch)), -0.3754) * 0.15 / 100);
        // The left edge is floored and clipped at channel 0 and at 20 channels back, while the
        // right edge is only clipped at the array end, so wide windows become lopsided.
        int lo = std::max({0, (int)std::floor(j - o), j - 20});
        int hi = std::min(n - 1, (int)std::ceil(j + o));
        double sum = 0;
        for (int i = lo; i <= hi; i++)
            sum += in[i];
        // The sum is narrowed to float before dividing, which is what lets the integer cases below
        // match to the bit.
        out[j] = (float)sum / (float)(hi - lo + 1);
    }
    return out;
}

TEST(PeakSearchUnits, AverageFilterMatchesItsDefinition)
{
    // Cases cover channel counts other than the data length, k = 0 (half-width 0, so an identity),
    // and k = -8, which gives the same windows as 8 because k is squared.
    auto counts = testkit::load_reference("Eu152_Unshielded.txt").counts;
    struct {
        int nch;
        float k;
    } cases[] = {{1024, 8},     {1024, 25}, {512, 8},  {2048, 8}, {1024, 3},
                 {1024, 12.5f}, {700, 40},  {1024, 0}, {1024, -8}};
    for (auto c : cases) {
        std::vector<float> v(counts.begin(), counts.end());
        auto want = average_by_definition(v, c.nch, c.k);
        QP_filter_avg(v.data(), c.nch, (int)v.size(), 0, c.k);
        // integer counts: the sums are exact, so the means agree to the bit
        for (size_t j = 0; j < v.size(); j++)
            ASSERT_EQ(v[j], want[j]) << c.nch << " " << c.k << " " << j;
    }
    // fractional inputs (the background pass): agreement to rounding
    std::vector<float> f(1024);
    // Fractional values make the float sums round differently, so agreement is checked with a
    // relative tolerance instead of bit equality.
    for (int i = 0; i < 1024; i++)
        f[i] = 1000.0f / (1 + i) + 0.37f * (i % 13);
    auto want = average_by_definition(f, 1024, 25);
    QP_filter_avg(f.data(), 1024, 1024, 0, 25);
    for (int j = 0; j < 1024; j++)
        ASSERT_NEAR(f[j], want[j], 1e-5 * std::fabs(want[j]) + 1e-6) << j;
}

TEST(PeakSearchUnits, DerivScalesDifferences)
{
    float v[4] = {0, 1, 3, 6};
    QP_deriv(v, 4);
    // differences 1 2 3 (last repeated), M = 3: (d - 2) / 1 * 3 * 0.5
    EXPECT_FLOAT_EQ(v[0], -1.5f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[2], 1.5f);
    EXPECT_FLOAT_EQ(v[3], 1.5f);
    // A straight line has equal differences: no spread, all 0 (not NaN).
    float line[5] = {1, 2, 3, 4, 5};
    QP_deriv(line, 5);
    for (float x : line)
        EXPECT_EQ(x, 0.0f);
}

TEST(PeakSearchUnits, ExpectedWidthModels)
{
    const float R = 7.5f;
    // Half a channel gives a width of zero.
    EXPECT_EQ(estimate_rel_fwhm(0.5f, 1024, R, 0), 0.0f);
    // The constant-width flag gives 1.1 * R whatever the channel: 1.1 * 7.5 = 8.25.
    EXPECT_FLOAT_EQ(estimate_rel_fwhm(300, 1024, R, QP_FLAG_CONST_FWHM), 8.25f);
    // 56.25 is R squared (7.5^2), scaled by the channel to the power -0.3754.
    EXPECT_NEAR(estimate_rel_fwhm(220, 1024, R, 0), 56.25 * std::pow(220.0, -0.3754), 1e-4);
    EXPECT_NEAR(estimate_rel_fwhm(220, 1024, R, QP_FLAG_MODEL_0536), 1.6899998 * 56.25 * std::pow(220.0, -0.5361),
                1e-4);
    EXPECT_NEAR(estimate_rel_fwhm(220, 1024, R, QP_FLAG_MODEL_035), 56.25 * std::pow(220.0, -0.35), 1e-4);
    // 0x40 is tested before 0x80
    EXPECT_EQ(estimate_rel_fwhm(220, 1024, R, 0xC0), estimate_rel_fwhm(220, 1024, R, 0x40));
    // channel rules scale to 1024 channels
    EXPECT_EQ(estimate_rel_fwhm(110, 512, R, 0), estimate_rel_fwhm(220, 1024, R, 0));
}

// A new peak is a duplicate when it lies strictly closer than center * fwhm / 800 of a stored
// peak, using the stored peak's width.
TEST(PeakSearchUnits, AddPeakRefusesWithinStoredFwhmEighth)
{
    LogCapture log;
    peak_rec_t list[3] = {};
    int count = 0;
    peak_rec_t p{};
    p.center = 400;
    p.fwhm = 20; // channels: duplicate distance 400 * 20 / 800 = 10 channels
    ASSERT_EQ(add_peak(list, &count, 3, &p), 0);
    struct {
        float center;
        int want;
    } cases[] = {{409.9f, -1}, {390.1f, -1}, {400.0f, -1}, {410.0f, 0}, {389.5f, 0}};
    for (auto c : cases) {
        peak_rec_t q{};
        q.center = c.center;
        // A width of 1 gives the newcomers a duplicate distance of about 0.5 channels, so only the
        // stored peak at 400 decides.
        q.fwhm = 1;
        int before = count;
        EXPECT_EQ(add_peak(list, &count, 3, &q), c.want) << c.center;
        if (c.want == 0) {
            EXPECT_EQ(count, before + 1);
            EXPECT_EQ(list[count - 1].center, c.center);
        }
    }
    EXPECT_TRUE(log.has("ANAL_PP2|Rejected, already in list!\n"));
    EXPECT_EQ(count, 3);
    peak_rec_t far{};
    far.center = 900;
    far.fwhm = 30;
    // At 900 the peak is no duplicate of any stored entry, so the refusal comes from the list
    // holding 3 of 3.
    EXPECT_EQ(add_peak(list, &count, 3, &far), -1);
    EXPECT_TRUE(log.has("ANAL_PP2|Rejected, list full!\n"));
    EXPECT_EQ(count, 3);
}

TEST(PeakSearchUnits, WidthClassification)
{
    LogCapture log;
    const float R = 7.5f;
    float e = estimate_rel_fwhm(300, 1024, R, 0);
    struct {
        float ch;
        float factor;
        unsigned flags;
        int want;
    } cases[] = {
        {300, 1.0f, 0, 0},
        {300, 1.8f, 0, 1},
        {300, 0.5f, 0, 2},
        {300, 0.3f, 0, -1},
        {300, 2.5f, 0, -1},
        {300, 0.61f, 0, 0},
        {300, 1.59f, 0, 0},
        {300, 2.19f, 0, 1},
        {300, 0.41f, 0, 2},
        // flag 0x80: the upper bound is 6.4 e, beyond the wide bound: no large doublet
        {300, 1.8f, QP_FLAG_MODEL_035, 0},
        {300, 2.5f, QP_FLAG_MODEL_035, 0},
    };
    for (auto c : cases) {
        // The expected width uses the same flags as the classification, so each factor is relative
        // to the model in force.
        float ec = estimate_rel_fwhm(c.ch, 1024, R, c.flags);
        EXPECT_EQ(classify_rel_fwhm(c.factor * ec, c.ch, 1024, R, c.flags), c.want) << c.ch << " " << c.factor;
    }
    // Below channel 15 the bounds are 2.4 e and 3.3 e.
    float e10 = estimate_rel_fwhm(10, 1024, R, 0);
    EXPECT_EQ(classify_rel_fwhm(2.0f * e10, 10, 1024, R, 0), 0);
    EXPECT_EQ(classify_rel_fwhm(3.0f * e10, 10, 1024, R, 0), 1);
    EXPECT_EQ(classify_rel_fwhm(3.4f * e10, 10, 1024, R, 0), -1);
    EXPECT_TRUE(log.has("ANAL_PP|RelFwhm"));
    EXPECT_TRUE(log.has("% is not in range ("));
    (void)e;
}

namespace {
// A record that passes every check, so each case below can change one field and show which check
// refuses it.
peak_rec_t good_peak()
{
    peak_rec_t p{};
    p.center = 300;
    p.fwhm = 20;
    p.amplitude = 500;
    p.left = 280;
    p.right = 320;
    p.roi = 40000;
    p.bg = 20000;
    p.area = 20000;
    p.qfit = 1;
    return p;
}
} // namespace

TEST(PeakSearchUnits, ParameterChecksInOrder)
{
    struct Case {
        const char *what;
        void (*change)(peak_rec_t &);
        const char *text;
    } cases[] = {
        {"ok", [](peak_rec_t &) {}, nullptr},
        {"amplitude p<0.33", [](peak_rec_t &p) { p.amplitude = 9.9f; }, "Peak amplitude too small (9.90 vs. 10.00)!\n"},
        {"amplitude p>=0.33",
         [](peak_rec_t &p) {
             p.center = 400;
             p.left = 380;
             p.right = 420;
             p.amplitude = 9.9f;
         },
         nullptr},
        {"amplitude 0.83..1",
         [](peak_rec_t &p) {
             p.center = 900;
             p.left = 880;
             p.right = 920;
             p.amplitude = 1.5f;
         },
         "Peak amplitude too small (1.50 vs. 1.60)!\n"},
        {"qfit", [](peak_rec_t &p) { p.qfit = 20.5f; }, "Quality of fit too bad(20.50>20)!\n"},
        {"qfit low channel",
         [](peak_rec_t &p) {
             p.center = 70;
             p.left = 50;
             p.right = 90;
             p.qfit = 50;
         },
         nullptr},
        {"left shape", [](peak_rec_t &p) { p.left = 295; }, "Peak left/max ration not in range!\n"},
        {"right shape", [](peak_rec_t &p) { p.right = 305; }, "Peak right/max ration not in range!\n"},
        {"right shape above 800",
         [](peak_rec_t &p) {
             p.center = 850;
             p.left = 830;
             p.right = 855;
         },
         nullptr},
        {"significance", [](peak_rec_t &p) { p.area = 100; }, "Peak area too small (area_bg_ratio=0.091)!\n"},
        {"symmetry",
         [](peak_rec_t &p) {
             // Left 290, center 300 and right 400 put the center 10 of 110 channels from the left
             // edge: 10 / 110 = 0.091.
             p.left = 290;
             p.right = 400;
         },
         "Peak pos ratio not in range(pp_ratio=0.091)!\n"},
    };
    for (auto &c : cases) {
        LogCapture log;
        peak_rec_t p = good_peak();
        c.change(p);
        int r = peak_check_params(&p, 1024);
        // Both log lines appear even when the amplitude check refuses the peak, so they are
        // written before any refusal.
        EXPECT_TRUE(log.has("ANAL_PP|Peak amplitude:")) << c.what;
        EXPECT_TRUE(log.has("ANAL_PP|Peak left/max ratio:")) << c.what;
        if (c.text) {
            EXPECT_EQ(r, -1) << c.what;
            EXPECT_TRUE(log.has(std::string("ANAL_PP2|") + c.text)) << c.what << "\n" << log.text();
        } else {
            EXPECT_EQ(r, 0) << c.what << "\n" << log.text();
        }
    }
}

// 2.7725887 is 4 ln 2, which makes 8 the full width at half maximum.
TEST(PeakSearchUnits, FittedPeakTestReplacesStrangeLine)
{
    // Gaussian of amplitude 400 at 50 (FWHM 8) on the line 100 + 0.5 x.
    std::vector<float> v(100);
    for (int x = 0; x < 100; x++)
        v[x] = 100 + 0.5f * x + 400 * std::exp(-2.7725887f * std::pow((x - 50) / 8.0f, 2.0f));
    {
        LogCapture log;
        float a0 = 100, a1 = 0.5f;
        // The arguments are the data, its length, left 40, right 60, center 50, amplitude 400,
        // width 8, and the fitted line's a0 and a1; a plausible line comes back unchanged.
        EXPECT_EQ(test_fitted_peak(v.data(), 100, 40, 60, 50, 400, 8, &a0, &a1), 1);
        EXPECT_EQ(a0, 100);
        EXPECT_EQ(a1, 0.5f);
        EXPECT_FALSE(log.has("Strange fitting"));
    }
    {
        LogCapture log;
        // The implausible line is replaced by the chord through the channel values at the left and
        // right ends.
        float a0 = 10, a1 = 0.5f; // fitted line far below the real one
        EXPECT_EQ(test_fitted_peak(v.data(), 100, 40, 60, 50, 400, 8, &a0, &a1), 1);
        EXPECT_TRUE(log.has("ANAL_PP2|Strange fitting, using real bg_a0 and bg_a1 (left="));
        float h = (v[60] - v[40]) / 20;
        EXPECT_FLOAT_EQ(a1, h);
        EXPECT_FLOAT_EQ(a0, v[40] - 40 * h);
    }
    {
        LogCapture log;
        float a0 = 100, a1 = 0.5f; // a tiny bump against the area under the line
        // With amplitude 5 the peak's share is far too small against the area under the line, so
        // the test returns 0.
        EXPECT_EQ(test_fitted_peak(v.data(), 100, 40, 60, 50, 5, 8, &a0, &a1), 0);
        EXPECT_TRUE(log.has("ANAL_PP2|Sum1/Sum2 ratio out of limit!\n"));
    }
    {
        LogCapture log;
        float a0 = 100, a1 = 0.5f;
        // With left equal to right both sums are 0; the ratio is reported as 0 and the peak is
        // refused.
        EXPECT_EQ(test_fitted_peak(v.data(), 100, 60, 60, 50, 400, 8, &a0, &a1), 0);
        EXPECT_TRUE(log.has("ANAL_PP|Sum1:0.0 Sum2:0.0 (ratio=0.000)\n"));
    }
}

TEST(PeakSearchUnits, CalcEnergiesUsesCalibration)
{
    // Energy is a0 + a1 * ch + a2 * ch^2, with the coefficients in the order listed in cal.
    peak_rec_t p[2] = {};
    p[0].center = 220;
    p[1].center = 100.5f;
    calib_coef_t cal{5, 2.9f, 2e-5f};
    // A count of 0 must leave the records untouched.
    calc_energies(p, 0, &cal);
    EXPECT_EQ(p[0].energy, 0);
    calc_energies(p, 2, &cal);
    EXPECT_FLOAT_EQ(p[0].energy, (float)(2e-5f * 220.0 * 220.0 + 220.0 * 2.9f + 5.0));
    EXPECT_FLOAT_EQ(p[1].energy, (float)(2e-5f * 100.5 * 100.5 + 100.5 * 2.9f + 5.0));
}

TEST(PeakSearchUnits, BackgroundWithoutPeaksOnlySmoothsAndScales)
{
    std::vector<float> v(1024), w;
    for (int i = 0; i < 1024; i++)
        v[i] = 1000.0f * std::exp(-i / 300.0f) + (i % 5);
    w = v;
    // With no peaks the background is the k = 25 moving average scaled by 0.9, which the loop
    // below checks channel by channel.
    EXPECT_EQ(QP_bg_spectrum(v.data(), 1024, 1024, nullptr, 0), 0);
    QP_filter_avg(w.data(), 1024, 1024, 0, 25);
    for (int i = 0; i < 1024; i++)
        ASSERT_FLOAT_EQ(v[i], (float)(w[i] * 0.9)) << i;
}

TEST(PeakSearchUnits, BackgroundCutsPeaksToTheirLine)
{
    std::vector<float> v(200, 100.0f);
    for (int i = 90; i <= 110; i++)
        v[i] = 1000;
    peak_rec_t p{};
    p.left = 90;
    p.right = 110;
    // bg_a1 stays 0 from value initialisation, so channels 90..109 are set flat to 100 before
    // smoothing.
    p.bg_a0 = 100;
    std::vector<float> flat(200, 100.0f);
    flat[110] = 1000; // the right end itself is not lowered
    QP_bg_spectrum(v.data(), 1024, 200, &p, 1);
    QP_bg_spectrum(flat.data(), 1024, 200, nullptr, 0);
    for (int i = 0; i < 200; i++)
        ASSERT_FLOAT_EQ(v[i], flat[i]) << i;
}

TEST(PeakSearchUnits, BackgroundTakesTheFirstListedPeakPerChannel)
{
    // 1500 channels: the routine itself has no 1024-channel limit.
    const int n = 1500;
    std::vector<float> v(n, 1000.0f), want(n, 1000.0f);
    peak_rec_t p[3] = {};
    p[0].left = 100, p[0].right = 200, p[0].bg_a0 = 100;  // first for 100..200
    p[1].left = 150, p[1].right = 180, p[1].bg_a0 = 50;   // shadowed: never first
    p[2].left = 1300, p[2].right = 1400, p[2].bg_a0 = 10; // beyond channel 1023
    // Channels 150..179 expect 100 from the first record, not 50 from the second, and the peak at
    // 1300..1399 is cut even though it lies beyond channel 1023.
    for (int j = 100; j < 200; j++)
        want[j] = 100;
    for (int j = 1300; j < 1400; j++)
        want[j] = 10;
    QP_bg_spectrum(v.data(), 1024, n, p, 3);
    QP_bg_spectrum(want.data(), 1024, n, nullptr, 0);
    for (int i = 0; i < n; i++)
        ASSERT_FLOAT_EQ(v[i], want[i]) << i;
}
