// Bad input never divides by zero or reaches outside the caller's arrays
// (this suite also runs under the address and undefined-behaviour sanitizers).
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "peak_search_testutil.h"

namespace {

std::vector<int32_t> cs_like(int n)
{
    double f = n / 1024.0;
    return testkit::as<int32_t>(
        testkit::poisson(testkit::synth(n, {{220 * f, 5000, 17 * f}, {600 * f, 800, 31 * f}}, 300, -0.2 / f), 7));
}

} // namespace

TEST(PeakSearchBadInput, RefusedWithMinusOne)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto spec = cs_like(1024);
    struct Case {
        const char *what;
        int nch, n, max_peaks;
        float R;
        calib_coef_t cal;
        bool null_spec, null_peaks, null_cal;
    } cases[] = {
        {"n 1025", 1024, 1025, 50, 7.5f, {0, 3, 0}, false, false, false},
        {"n -1", 1024, -1, 50, 7.5f, {0, 3, 0}, false, false, false},
        {"nch 0", 0, 1024, 50, 7.5f, {0, 3, 0}, false, false, false},
        {"nch -512", -512, 1024, 50, 7.5f, {0, 3, 0}, false, false, false},
        {"max_peaks -1", 1024, 1024, -1, 7.5f, {0, 3, 0}, false, false, false},
        {"a0 NaN", 1024, 1024, 50, 7.5f, {nan, 3, 0}, false, false, false},
        {"a1 inf", 1024, 1024, 50, 7.5f, {0, inf, 0}, false, false, false},
        {"a2 -inf", 1024, 1024, 50, 7.5f, {0, 3, -inf}, false, false, false},
        {"R NaN", 1024, 1024, 50, nan, {0, 3, 0}, false, false, false},
        {"R inf", 1024, 1024, 50, inf, {0, 3, 0}, false, false, false},
        {"null spectrum", 1024, 1024, 50, 7.5f, {0, 3, 0}, true, false, false},
        {"null peaks", 1024, 1024, 50, 7.5f, {0, 3, 0}, false, true, false},
        {"null calibration", 1024, 1024, 50, 7.5f, {0, 3, 0}, false, false, true},
    };
    for (const auto &c : cases) {
        // The spectrum is sized to n where n is sane, so ASan sees any overrun.
        std::vector<peak_rec_t> peaks(50);
        peak_rec_t marker{};
        marker.center = -123;
        peaks[0] = marker;
        int r = QP_search_peaks(c.null_spec ? nullptr : spec.data(), c.nch, c.n, 220.55f, c.R,
                                c.null_peaks ? nullptr : peaks.data(), c.max_peaks, c.null_cal ? nullptr : &c.cal, 0,
                                QP_FLAG_CLASSIFY);
        EXPECT_EQ(r, -1) << c.what;
        EXPECT_EQ(peaks[0].center, -123) << c.what << ": nothing written";
    }
}

TEST(PeakSearchBadInput, ZeroPeaksWhereTheSearchHasNothingToDo)
{
    auto spec = cs_like(1024);
    calib_coef_t cal{0, 3, 0};
    // n 0, 1, 2: no candidates. Arrays sized exactly n.
    for (int n : {0, 1, 2}) {
        std::unique_ptr<int32_t[]> s(new int32_t[n > 0 ? n : 1]{});
        peak_rec_t p[1];
        EXPECT_EQ(QP_search_peaks(n ? s.get() : nullptr, 1024, n, 220, 7.5f, p, 1, &cal, 0, 2), 0) << n;
    }
    // max_peaks 0 stores nothing even when peaks are found (also no array).
    EXPECT_EQ(QP_search_peaks(spec.data(), 1024, 1024, 220, 7.5f, nullptr, 0, &cal, 0, 2), 0);
    EXPECT_EQ(QP_search_peaks(spec.data(), 1024, 1024, 220, 7.5f, nullptr, 0, &cal, 0, 0x2 | 0x4 | 0x8 | 0x10), 0);
    // R = 0: every expected width is 0, the window falls back to width 2;
    // whatever is found, nothing runs out of range.
    peak_rec_t p[50];
    int r = QP_search_peaks(spec.data(), 1024, 1024, 220, 0.0f, p, 50, &cal, 0, 2);
    EXPECT_GE(r, 0);
    EXPECT_GE(QP_search_peaks(spec.data(), 1024, 1024, 220, 0.0f, p, 50, &cal, 0, 0), 0);
}

TEST(PeakSearchBadInput, ExtremeValuesStayInRange)
{
    calib_coef_t cal{0, 3, 0};
    std::vector<peak_rec_t> p(50);
    // Huge counts, negative counts, alternating extremes, a huge finite R and
    // tiny spectra: every call must return a count within 0..max_peaks.
    std::vector<std::vector<int32_t>> specs;
    specs.push_back(std::vector<int32_t>(1024, INT32_MAX));
    specs.push_back(std::vector<int32_t>(1024, INT32_MIN));
    std::vector<int32_t> alt(1024);
    for (int i = 0; i < 1024; i++)
        alt[i] = (i % 2) ? INT32_MAX : INT32_MIN;
    specs.push_back(alt);
    specs.push_back(cs_like(1024));
    specs.push_back(cs_like(7));
    specs.push_back({0, 5, 100, 5, 0});
    for (const auto &s : specs) {
        for (float R : {7.5f, 1e30f, -7.5f, 1e-30f}) {
            for (unsigned flags : {0u, 2u, 0x2u | 0x4u | 0x10u, 0x8u | 0x2u | 0x4u, 0x80u | 0x2u, 0x41u}) {
                int r = QP_search_peaks(s.data(), 1024, (int)s.size(), 220, R, p.data(), 50, &cal, 0, flags);
                ASSERT_GE(r, 0);
                ASSERT_LE(r, 50);
                for (int i = 0; i < r; i++) {
                    ASSERT_GE(p[i].center, 0);
                    ASSERT_LT(p[i].center, (float)s.size());
                    ASSERT_GE(p[i].left, 0);
                    ASSERT_LT(p[i].right, (int)s.size());
                }
            }
        }
    }
}

TEST(PeakSearchBadInput, HelpersRefuseBadSizes)
{
    float a[4] = {1, 0, 0, 1}, b[2] = {1, 1};
    EXPECT_EQ(QP_matinv(a, b, 65), -1);
    QP_filter_avg(nullptr, 1024, 10, 0, 8);
    float v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    QP_filter_avg(v, 0, 8, 0, 8); // nch 0: unchanged instead of an infinite scale
    EXPECT_EQ(v[7], 8);
    QP_filter_gauss(v, -1024, 8);
    float one[1] = {1};
    QP_deriv(one, 1);
    EXPECT_EQ(one[0], 1);
    peak_rec_t p1{}, p2{};
    EXPECT_EQ(QP_gauss2(v, 8, 0, 2, 3, 10, 0, 0, 0, 0, 7, 0, 7.5f, &p1, &p2, nullptr), -3);
    EXPECT_EQ(QP_gauss2(v, 8, 0, 2, 3, 10, 2, 0, 0, 0, 7, 0, 7.5f, &p1, &p2, nullptr), -1); // too few points
    EXPECT_EQ(QP_bg_spectrum(v, 1024, 0, nullptr, 0), 0);
    peak_rec_t wild{};
    wild.left = -50;
    wild.right = 5000;
    EXPECT_EQ(QP_bg_spectrum(v, 1024, 8, &wild, 1), 0);
}
