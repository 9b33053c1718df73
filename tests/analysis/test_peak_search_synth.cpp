// The search on synthetic spectra: Gaussian peaks of known centre, amplitude
// and FWHM on a linear background, with and without seeded Poisson noise.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/peak_util.h"
#include "peak_search_testutil.h"

using peaktest::LogCapture;
using peaktest::model_fwhm;

namespace {

const float R = 7.5f;

// FWHM in channels of the smoothed, background-free curve around `c`: the
// width the fit is expected to report (the search fits the smoothed
// spectrum, whose smoothing widens every peak a little).
double smoothed_fwhm(const std::vector<testkit::Gaussian> &peaks, int n, double c)
{
    std::vector<float> v(n);
    auto m = testkit::synth(n, peaks, 0, 0);
    for (int i = 0; i < n; i++)
        v[i] = (float)m[i];
    QP_filter_avg(v.data(), n, n, 0, 8);
    QP_filter_gauss(v.data(), n, n);
    int top = (int)std::lround(c);
    for (int i = top - 5; i <= top + 5; i++)
        if (v[i] > v[top])
            top = i;
    float half = v[top] / 2;
    int l = top, r = top;
    while (v[l] > half)
        l--;
    while (v[r] > half)
        r++;
    double xl = l + (half - v[l]) / (v[l + 1] - v[l]);
    double xr = r - (half - v[r]) / (v[r - 1] - v[r]);
    return xr - xl;
}

std::vector<int32_t> ints(const std::vector<double> &v)
{
    return testkit::as<int32_t>(v);
}

std::vector<int> trials(const std::string &log)
{
    std::vector<int> t;
    const std::string key = "Testing second peak on ";
    for (size_t p = log.find(key); p != std::string::npos; p = log.find(key, p + 1))
        t.push_back(std::atoi(log.c_str() + p + key.size()));
    return t;
}

} // namespace

TEST(PeakSearchSynth, SingletsCentresWidthsAndEnergies)
{
    std::vector<testkit::Gaussian> g = {
        {150.0, 3000, model_fwhm(150, R)}, {400.3, 1500, model_fwhm(400, R)}, {700.6, 600, model_fwhm(700, R)}};
    auto mean = testkit::synth(1024, g, 200, -0.15);
    const calib_coef_t cal{5.0f, 2.9f, 2e-5f};
    struct {
        const char *what;
        std::vector<int32_t> spec;
        double centre_tol;
    } cases[] = {
        {"noiseless", ints(mean), 0.1},
        {"poisson seed 3", ints(testkit::poisson(mean, 3)), 0.5},
        {"poisson seed 11", ints(testkit::poisson(mean, 11)), 0.5},
    };
    for (const auto &c : cases) {
        auto r = peaktest::search(c.spec, R, QP_FLAG_CLASSIFY, 50, cal);
        ASSERT_EQ(r.count, 3) << c.what;
        for (const auto &want : g) {
            const peak_rec_t *p = peaktest::nearest(r, want.center);
            ASSERT_NE(p, nullptr);
            EXPECT_NEAR(p->center, want.center, c.centre_tol) << c.what << " " << want.center;
            double sf = smoothed_fwhm({want}, 1024, want.center);
            EXPECT_NEAR(p->fwhm, sf, 0.03 * sf) << c.what << " " << want.center;
            // smoothing widens a line by up to 10 % at the low channels
            EXPECT_NEAR(p->fwhm, want.fwhm, 0.12 * want.fwhm) << c.what << " " << want.center;
            EXPECT_NEAR(p->amplitude, want.amplitude * want.fwhm / sf, 0.05 * want.amplitude) << c.what;
            EXPECT_EQ(p->flags, 0) << c.what;
            EXPECT_FLOAT_EQ(p->energy, ch2ene(p->center, cal.a2, cal.a1, cal.a0));
            EXPECT_NEAR(p->energy, cal.a2 * want.center * want.center + cal.a1 * want.center + cal.a0,
                        3.0 * c.centre_tol + 0.01);
            if (want.center >= 400) {
                // the background line under the peak is the spectrum's
                double line = p->bg_a0 + p->bg_a1 * want.center;
                EXPECT_NEAR(line, 200 - 0.15 * want.center, 15) << c.what;
                // net area of the Gaussian: A * W * 1.0645
                double area = want.amplitude * want.fwhm * 1.0645;
                EXPECT_NEAR(p->area, area, 0.08 * area) << c.what;
            } else {
                // At channel 150 the region (about +-1.1 expected FWHM) ends on
                // the smoothed line's tails, the end-point line lies twice as
                // high as the fitted one, and the fitted-peak test takes it:
                // the background is overstated and the area understated.
                double line = p->bg_a0 + p->bg_a1 * want.center;
                EXPECT_GT(line, 1.5 * (200 - 0.15 * want.center)) << c.what;
            }
            EXPECT_NEAR(p->area, p->roi - p->bg, 1) << "area is gross minus background";
        }
    }
}

TEST(PeakSearchSynth, HalfTheChannelsScaleTheRules)
{
    // The same peak on a 512-channel instrument lies at half the channel and
    // is judged by the same rules.
    auto g1024 = testkit::synth(1024, {{400, 1500, model_fwhm(400, R)}}, 200, -0.15);
    auto g512 = testkit::synth(512, {{200, 3000, model_fwhm(400, R) / 2}}, 400, -0.6);
    auto a = peaktest::search(ints(g1024), R, QP_FLAG_CLASSIFY);
    auto b = peaktest::search(ints(g512), R, QP_FLAG_CLASSIFY, 50, {0, 6, 0});
    ASSERT_EQ(a.count, 1);
    ASSERT_EQ(b.count, 1);
    EXPECT_NEAR(b.peaks[0].center, 200, 0.1);
    EXPECT_NEAR(b.peaks[0].energy, a.peaks[0].energy, 1.5);
    EXPECT_EQ(b.peaks[0].flags, 0);
}

TEST(PeakSearchSynth, NarrowAndLargeDoublets)
{
    // narrow: a line at 0.45 of the expected width (0.51 e after smoothing)
    auto narrow = testkit::synth(1024, {{700, 1000, 0.45 * model_fwhm(700, R)}}, 200, -0.15);
    auto rn = peaktest::search(ints(narrow), R, QP_FLAG_CLASSIFY);
    ASSERT_EQ(rn.count, 1);
    EXPECT_EQ(rn.peaks[0].flags, PEAK_FLAG_NARROW_DOUBLET);
    EXPECT_NEAR(rn.peaks[0].center, 700, 0.1);
    // without classification the same peak is a plain singlet
    auto rn0 = peaktest::search(ints(narrow), R, 0);
    ASSERT_EQ(rn0.count, 1);
    EXPECT_EQ(rn0.peaks[0].flags, 0);

    // large: two lines 0.8 FWHM apart look like one peak 1.7 times too wide
    double w = model_fwhm(500, R);
    auto large = testkit::synth(1024, {{500, 1500, w}, {500 + 0.8 * w, 1200, w}}, 200, -0.15);
    LogCapture log;
    auto rl = peaktest::search(ints(large), R, QP_FLAG_CLASSIFY);
    ASSERT_EQ(rl.count, 1);
    EXPECT_EQ(rl.peaks[0].flags, PEAK_FLAG_LARGE_DOUBLET);
    EXPECT_GT(rl.peaks[0].center, 500);
    EXPECT_LT(rl.peaks[0].center, 500 + 0.8 * w);
    EXPECT_TRUE(log.has("ANAL_PP3|Accepted as large dublet.\nANAL_PP3|Decoding failed!\n"));
    EXPECT_FALSE(log.has("Trying to decode"));
}

TEST(PeakSearchSynth, DoubletDecoding)
{
    double w = model_fwhm(200, R);
    auto spec = ints(testkit::synth(1024, {{200, 100, w}, {200 + 0.75 * w, 100, w}}, 5, 0));
    {
        LogCapture log;
        auto r = peaktest::search(spec, R, QP_FLAG_CLASSIFY | QP_FLAG_DECODE);
        ASSERT_EQ(r.count, 2) << log.text();
        EXPECT_TRUE(log.has("ANAL_PP|Trying to decode...\n"));
        EXPECT_TRUE(log.has("ANAL_PP3|Dublet decoded:pp1="));
        std::vector<float> c = {r.peaks[0].center, r.peaks[1].center};
        std::sort(c.begin(), c.end());
        EXPECT_NEAR(c[0], 200, 1.0);
        EXPECT_NEAR(c[1], 200 + 0.75 * w, 1.0);
        for (const auto &p : r.peaks) {
            EXPECT_EQ(p.flags, 0);
            EXPECT_EQ(p.qfit, 0);
            EXPECT_EQ(p.fwhm, r.peaks[0].fwhm); // one common width
            EXPECT_NEAR(p.fwhm, w, 0.2 * w);
            EXPECT_FLOAT_EQ(p.rel_fwhm, p.fwhm * 100 / p.center);
            EXPECT_FLOAT_EQ(p.energy, 3 * p.center);
            EXPECT_EQ(p.left, (int)(p.center - p.fwhm));
            EXPECT_EQ(p.right, (int)(p.center + p.fwhm));
        }
    }
    {
        // with 0x10 the unsplit peak follows its components, flags 1 | 4
        LogCapture log;
        auto r = peaktest::search(spec, R, QP_FLAG_CLASSIFY | QP_FLAG_DECODE | QP_FLAG_KEEP_UNSPLIT);
        ASSERT_EQ(r.count, 3);
        EXPECT_EQ(r.peaks[0].flags, 0);
        EXPECT_EQ(r.peaks[1].flags, 0);
        const peak_rec_t &wide = r.peaks[2];
        EXPECT_EQ(wide.flags, PEAK_FLAG_LARGE_DOUBLET | PEAK_FLAG_KEPT_UNSPLIT);
        EXPECT_GT(wide.fwhm, 1.3 * r.peaks[0].fwhm);
        // every second centre from (int)(left - fwhm) to (int)(right + fwhm) - 1 is tried
        auto t = trials(log.text());
        ASSERT_FALSE(t.empty());
        EXPECT_EQ(t.front(), (int)(wide.left - wide.fwhm));
        EXPECT_EQ(t.back(), (int)(wide.right + wide.fwhm) - 1);
        EXPECT_EQ((int)t.size(), t.back() - t.front() + 1);
    }
}

TEST(PeakSearchSynth, DoubletsAtTheSpectrumEndsStayInside)
{
    // Spectra sized exactly n, so the sanitizers see any read past either end.
    const int n = 200;
    struct {
        const char *what;
        double c0, amp;
        bool low;
    } cases[] = {{"low end", 3, 1000, true}, {"high end", 184, 100, false}};
    for (const auto &c : cases) {
        for (unsigned flags : {0x16u, 0x1Eu}) {
            double w = model_fwhm(c.c0, R);
            auto spec = ints(testkit::synth(n, {{c.c0, c.amp, w}, {c.c0 + (c.low ? 0.7 : -0.7) * w, c.amp, w}}, 5, 0));
            LogCapture log;
            peak_rec_t p[50];
            calib_coef_t cal{0, 3, 0};
            int r = QP_search_peaks(spec.data(), 1024, n, 220, R, p, 50, &cal, 0, flags);
            ASSERT_GE(r, 0) << c.what;
            auto t = trials(log.text());
            for (int i : t) {
                ASSERT_GE(i, 0) << c.what;
                ASSERT_LT(i, n) << c.what;
            }
            if (flags == 0x16u) { // one pass: the decoding is reached and clipped
                ASSERT_GE(r, 1) << c.what;
                ASSERT_FALSE(t.empty()) << c.what;
                if (c.low)
                    EXPECT_EQ(*std::min_element(t.begin(), t.end()), 0) << c.what;
                else
                    EXPECT_EQ(*std::max_element(t.begin(), t.end()), n - 1) << c.what;
            }
            for (int i = 0; i < r; i++) {
                EXPECT_GE(p[i].left, 0);
                EXPECT_LT(p[i].right, n);
                EXPECT_LT(p[i].left, p[i].right);
            }
        }
    }
}

TEST(PeakSearchSynth, WideLineFittedWithItsWidth)
{
    // A line 2.5 times wider than expected (no classification): the region
    // covers only its top, yet the fit finds the true width.
    double w = 2.5 * model_fwhm(500, R);
    auto spec = ints(testkit::synth(1024, {{500, 1000, w}}, 50, 0));
    auto r = peaktest::search(spec, R, 0);
    ASSERT_EQ(r.count, 1);
    EXPECT_NEAR(r.peaks[0].center, 500, 0.2);
    EXPECT_NEAR(r.peaks[0].fwhm, w, 0.06 * w);
    EXPECT_NEAR(r.peaks[0].amplitude, 1000, 60);
}

TEST(PeakSearchSynth, StartWidthFromHalfMaximumPoints)
{
    // A Gaussian of FWHM 10 at 50 over the line 20 + 0.1 x: the interpolated
    // half points lie 10 channels apart.
    std::vector<float> v(100);
    for (int x = 0; x < 100; x++)
        v[x] = 20 + 0.1f * x + 300 * std::exp(-2.7725887f * std::pow((x - 50) / 10.0f, 2.0f));
    EXPECT_NEAR(start_fwhm(v.data(), 30, 70, 50, 20, 0.1f, 300), 10.0, 0.3);

    // A region that ends before the spectrum falls to half level on a side:
    // that side's half point is the region end (not a fixed channel near 0).
    EXPECT_NEAR(start_fwhm(v.data(), 47, 70, 50, 20, 0.1f, 300), (55.0 - 47.0), 0.3);
    EXPECT_NEAR(start_fwhm(v.data(), 30, 52, 50, 20, 0.1f, 300), (52.0 - 45.0), 0.3);
    EXPECT_FLOAT_EQ(start_fwhm(v.data(), 47, 52, 50, 20, 0.1f, 300), 5.0f);

    // A small bump on a flat level of 5.6: with the truncated end values the
    // start line is 5, the half level 5.45, and nothing lies below it.
    std::vector<float> flat(40, 5.6f);
    flat[20] = 5.9f;
    EXPECT_FLOAT_EQ(start_fwhm(flat.data(), 12, 28, 20, 5, 0, 0.9f), 16.0f);
}

TEST(PeakSearchSynth, SmallCandidateRegionWithoutWalking)
{
    // Smoothed count at most 10 and a window wider than idel on both sides:
    // the region is lo + 1 .. hi - 1.
    auto spec = ints(testkit::synth(1024, {{300, 8, model_fwhm(300, R)}}, 0, 0));
    LogCapture log;
    auto r = peaktest::search(spec, R, QP_FLAG_CLASSIFY);
    EXPECT_EQ(r.count, 0); // amplitude below 10 at p < 0.33
    float e = estimate_rel_fwhm(300, 1024, R, 0);
    float We = e / 100 * 300;
    float half = We * 1.2f;
    int lo = (int)roundf(300 - half), hi = (int)roundf(300 + half);
    char want[96];
    snprintf(want, sizeof want, "left:%d right:%d\n", lo + 1, hi - 1);
    EXPECT_TRUE(log.has("ANAL_PP|Testing possible peak on 300.000000...\n")) << log.text();
    EXPECT_TRUE(log.has(want)) << want << log.text();
    EXPECT_TRUE(log.has("ANAL_PP2|Peak amplitude too small ("));
}

TEST(PeakSearchSynth, NoLocalMaximumGivesNoPeaks)
{
    std::vector<int32_t> flat(1024, 100), rising(1024), falling(1024);
    for (int i = 0; i < 1024; i++) {
        rising[i] = i * 3;
        falling[i] = 5000 - i * 4;
    }
    for (const auto *s : {&flat, &rising, &falling}) {
        LogCapture log;
        auto r = peaktest::search(*s, R, QP_FLAG_CLASSIFY);
        EXPECT_EQ(r.count, 0);
        // The Gaussian kernels are not renormalised (k2 sums to 1.00000, k3 to
        // 1.00002): where one hands over to the other, at channel nch/20 + 1,
        // a flat spectrum gets a step of 2e-5 that is a local maximum. That
        // candidate is the only one tested, and it fails at once.
        EXPECT_EQ(log.count("Testing possible peak on"), s == &flat ? 1 : 0) << log.text();
    }
}

TEST(PeakSearchSynth, ListFullAndMaxPeaks)
{
    std::vector<testkit::Gaussian> g;
    for (double c : {150.0, 300.0, 450.0, 600.0, 750.0})
        g.push_back({c, 2000, model_fwhm(c, R)});
    auto spec = ints(testkit::synth(1024, g, 100, 0));
    auto all = peaktest::search(spec, R, QP_FLAG_CLASSIFY);
    ASSERT_EQ(all.count, 5);
    LogCapture log;
    auto two = peaktest::search(spec, R, QP_FLAG_CLASSIFY, 2);
    EXPECT_EQ(two.count, 2);
    EXPECT_EQ(log.count("ANAL_PP2|Rejected, list full!\n"), 3);
    EXPECT_NEAR(two.peaks[0].center, 150, 0.2); // ascending candidates
    EXPECT_NEAR(two.peaks[1].center, 300, 0.2);
    auto none = peaktest::search(spec, R, QP_FLAG_CLASSIFY, 0);
    EXPECT_EQ(none.count, 0);
}

TEST(PeakSearchSynth, SecondPassWorksOnBackgroundSubtractedSpectrum)
{
    auto mean = testkit::synth(1024, {{400, 1500, model_fwhm(400, R)}, {650, 700, model_fwhm(650, R)}}, 300, -0.2);
    for (unsigned seed : {0u, 5u}) {
        auto spec = ints(seed ? testkit::poisson(mean, seed) : mean);
        auto one = peaktest::search(spec, R, QP_FLAG_CLASSIFY);
        auto two = peaktest::search(spec, R, QP_FLAG_CLASSIFY | QP_FLAG_TWO_PASS);
        ASSERT_EQ(one.count, 2);
        // noise bumps of some ten counts pass the absolute amplitude limits
        // once most of the background is gone
        if (seed == 0) {
            ASSERT_EQ(two.count, 2);
        }
        for (double c : {400.0, 650.0}) {
            const peak_rec_t *a = peaktest::nearest(one, c), *b = peaktest::nearest(two, c);
            ASSERT_NE(b, nullptr);
            EXPECT_NEAR(b->center, a->center, 0.5) << seed;
            // the second pass's counts refer to the spectrum minus the
            // background estimate: far less background under the same region
            EXPECT_LT(b->bg, a->bg / 2) << seed;
            EXPECT_LT(b->bg_a0 + b->bg_a1 * b->center, 0.5 * (a->bg_a0 + a->bg_a1 * a->center)) << seed;
            EXPECT_NEAR(b->area, a->area, 0.12 * a->area) << seed;
        }
    }
}
