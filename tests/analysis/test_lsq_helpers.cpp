// Region merging, spectrum reductions, gain re-binning and the weighted fit.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/lsq.h"

namespace {

// Builds a roi_list_t by copying the braced entries in order and counting them in count. The list
// starts value-initialised, so every slot past count stays zero.
roi_list_t rois(std::initializer_list<roi_entry_t> v)
{
    roi_list_t l{};
    for (auto &r : v)
        l.roi[l.count++] = r;
    return l;
}

// Keeps only the (lo, hi) pairs of the first count entries. Comparisons against it therefore
// ignore tags and anything left in later slots.
std::vector<std::pair<int, int>> bounds(const roi_list_t &l)
{
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < l.count; i++)
        v.push_back({l.roi[i].lo, l.roi[i].hi});
    return v;
}

using Bounds = std::vector<std::pair<int, int>>;

} // namespace

// Each case gives the regions in any order and the merged, ascending bounds expected back. Regions
// that share even one channel merge: {10,20} and {20,30} become {10,30}, while {10,20} and {21,30}
// touch without overlapping and stay apart. In the fourth case {18,26} bridges the two disjoint
// regions, so all three collapse into {10,30}.
TEST(LsqRoi, JoinSortTable)
{
    struct {
        roi_list_t in;
        Bounds want;
    } cases[] = {
        {rois({{10, 20, 1}, {15, 30, 2}}), {{10, 30}}},
        {rois({{10, 20, 1}, {21, 30, 2}}), {{10, 20}, {21, 30}}},
        {rois({{10, 20, 1}, {20, 30, 2}}), {{10, 30}}}, // one shared channel
        {rois({{10, 20, 1}, {25, 30, 2}, {18, 26, 3}}), {{10, 30}}},
        {rois({{10, 40, 1}, {15, 20, 2}}), {{10, 40}}}, // contained
        {rois({{50, 60, 1}, {10, 20, 2}, {30, 40, 3}}), {{10, 20}, {30, 40}, {50, 60}}},
        {rois({}), {}},
    };
    for (auto &c : cases) {
        roi_list_t out{};
        // A stale count here shows that roi_join_sort replaces the output list. roi_join_all,
        // tested next, instead appends to it.
        out.count = 7; // cleared by the sort variant
        ASSERT_EQ(roi_join_sort(&c.in, &out), 0);
        EXPECT_EQ(bounds(out), c.want);
    }
}

// roi_join_all keeps out's existing 500..510 entry at index 0 and appends after it. The
// overlapping 10..20 (tag 7) and 15..30 (tag 8) become one 10..30 entry that carries the first
// tag, 7. The separate 100..110 keeps its own tag, 9.
TEST(LsqRoi, JoinKeepsFirstTagAndAppends)
{
    roi_list_t in = rois({{10, 20, 7}, {15, 30, 8}, {100, 110, 9}});
    roi_list_t out = rois({{500, 510, 1}});
    ASSERT_EQ(roi_join_all(&in, &out), 0);
    ASSERT_EQ(out.count, 3);
    EXPECT_EQ(out.roi[0].lo, 500);
    EXPECT_EQ(out.roi[1].lo, 10);
    EXPECT_EQ(out.roi[1].hi, 30);
    EXPECT_EQ(out.roi[1].tag, 7);
    EXPECT_EQ(out.roi[2].tag, 9);
}

// Fifty disjoint regions 0..5, 20..25, ... 980..985 fill exactly fifty slots, and sorting accepts
// them all. Appending one more region to a full list returns -1 and leaves the list untouched. A
// count of 51, a negative count and a null input list are all refused with -1.
TEST(LsqRoi, FiftySlotsBound)
{
    roi_list_t in{};
    for (int i = 0; i < 50; i++)
        in.roi[in.count++] = {i * 20, i * 20 + 5, i};
    roi_list_t out{};
    ASSERT_EQ(roi_join_sort(&in, &out), 0);
    EXPECT_EQ(out.count, 50);

    roi_list_t full = in;
    roi_list_t one = rois({{2000, 2001, 0}});
    EXPECT_EQ(roi_join_all(&one, &full), -1);
    EXPECT_EQ(full.count, 50); // unchanged

    roi_list_t bad = in;
    bad.count = 51;
    EXPECT_EQ(roi_join_sort(&bad, &out), -1);
    bad.count = -1;
    EXPECT_EQ(roi_join_sort(&bad, &out), -1);
    EXPECT_EQ(roi_join_all(nullptr, &out), -1);
}

// The expected values follow widening bands. Channels 1..36 map to ch-1. From 37 two channels
// share a bin (37, 38 go to 36). From 269 it is four per bin: (268-37)/2+36 = 151, but 269 starts
// bin 152. From 553 it is eight per bin: (1024-553)/8+223 = 281. Channels out of range (0, -5,
// 1025) all land in the last bin, 281. For reduce_ch_iva the listed values match (ch+1)/2.
TEST(LsqReduce, ChannelMaps)
{
    struct {
        int ch, want;
    } loi[] = {{1, 0},     {36, 35},    {37, 36},   {38, 36},   {39, 37},   {268, 151},
               {269, 152}, {272, 152},  {273, 153}, {552, 222}, {553, 223}, {560, 223},
               {561, 224}, {1024, 281}, {0, 281},   {-5, 281},  {1025, 281}};
    for (auto c : loi)
        EXPECT_EQ(reduce_ch_loi(c.ch), c.want) << c.ch;
    struct {
        int ch, want;
    } iva[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {1023, 512}};
    for (auto c : iva)
        EXPECT_EQ(reduce_ch_iva(c.ch), c.want) << c.ch;
}

// A ramp spectrum (s[i] = i) makes every bin equal to the sum of its source indices. Array index i
// stands for channel i+1, so channel pair 37,38 is r[36] = 36+37.
TEST(LsqReduce, SpectrumBands)
{
    std::vector<int32_t> s(1024);
    for (int i = 0; i < 1024; i++)
        s[i] = i;
    long total = 0;
    for (int v : s)
        total += v;
    std::vector<int32_t> r = s;
    reduce_spc_loi(r.data());
    EXPECT_EQ(r[35], 35);
    EXPECT_EQ(r[36], 36 + 37);
    EXPECT_EQ(r[151], 266 + 267);
    EXPECT_EQ(r[152], 268 + 269 + 270 + 271);
    EXPECT_EQ(r[222], 548 + 549 + 550 + 551);
    EXPECT_EQ(r[223], 552 + 553 + 554 + 555 + 556 + 557 + 558 + 559);
    EXPECT_EQ(r[281], 1016 + 1017 + 1018 + 1019 + 1020 + 1021 + 1022 + 1023);
    // Summing the 282 output bins must give back the full input total, so no channel is lost or
    // counted twice across band edges.
    long rt = 0;
    for (int i = 0; i < 282; i++)
        rt += r[i];
    EXPECT_EQ(rt, total);
    for (int i = 282; i < 1024; i++)
        ASSERT_EQ(r[i], 0) << i;

    r = s;
    // The second reduction sums neighbouring array elements in pairs: r[0] = 0+1, r[511] =
    // 1022+1023. Bins from 512 upward are cleared.
    reduce_spc_iva(r.data());
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(r[511], 1022 + 1023);
    for (int i = 512; i < 1024; i++)
        ASSERT_EQ(r[i], 0) << i;

    // Sums that would overflow 32 bits saturate.
    std::vector<int32_t> big(1024, 2000000000);
    reduce_spc_loi(big.data());
    // The last band holds eight channels of 2e9 each, 1.6e10 in all, which exceeds 32 bits. The
    // bin is expected to hold INT32_MAX.
    EXPECT_EQ(big[281], INT32_MAX);
}

// The input pattern 1000 + (37i mod 101) varies from channel to channel, so a copy shifted by one
// would not match. At unit gain the rule c / gain + 0.5 < 1024 holds up to c = 1023, so the call
// returns 1023. Index 0 is 1.0 whatever the input, and the last index holds the 100000 filler.
TEST(LsqGain, UnitGainReproducesChannels)
{
    std::vector<int32_t> s(1024);
    for (int i = 0; i < 1024; i++)
        s[i] = 1000 + (i * 37) % 101;
    std::vector<float> out(1024);
    int data = gain(1.0, s.data(), out.data(), 1024);
    EXPECT_EQ(data, 1023);
    EXPECT_EQ(out[0], 1.0f);
    for (int c = 2; c < 1024; c++)
        ASSERT_EQ(out[c - 1], (float)s[c - 1]) << c;
    EXPECT_EQ(out[1023], 100000.0f);
}

// For gain 0.97 the loop finds the highest c with c/0.97 + 0.5 < 1024. That is c = 992, since
// 993/0.97 + 0.5 ≈ 1024.2. Flat input of 50 per channel comes out as 50/0.97 ≈ 51.55 per channel.
// From index 992 to the end the output is the 100000 filler.
TEST(LsqGain, FillerTailBelowUnitGain)
{
    std::vector<int32_t> s(1024, 50);
    std::vector<float> out(1024);
    int data = gain(0.97, s.data(), out.data(), 1024);
    // Channel c (from 1) holds data while c / 0.97 + 0.5 < 1024.
    int want = 0;
    for (int c = 1; c <= 1024; c++)
        if (c / 0.97 + 0.5 < 1024)
            want = c;
    EXPECT_EQ(data, want);
    EXPECT_LT(data, 1000);
    for (int c = 2; c < data; c++)
        ASSERT_NEAR(out[c], 50 / 0.97, 1e-3) << c;
    for (int c = data; c < 1024; c++)
        ASSERT_EQ(out[c], 100000.0f) << c;
    // Above unit gain every channel holds data.
    EXPECT_EQ(gain(1.05, s.data(), out.data(), 1024), 1024);
    // Negative interpolation is stored as 1.0.
    std::vector<int32_t> z(16, 0);
    z[5] = 1000;
    // A lone spike between zeros makes the interpolation around it go negative. The later
    // assertions then see the 1.0 floor rather than a negative count. A gain of zero leaves no
    // data channel, so the call returns 0.
    gain(0.95, z.data(), out.data(), 16);
    for (int c = 0; c < 16; c++)
        ASSERT_GE(out[c], 0.0f);
    EXPECT_EQ(gain(0.0, z.data(), out.data(), 16), 0);
}

// The design matrix holds one row of m values per unknown: row 0 is all ones (intercept) and row 1
// is the abscissa k. Points on y = 2 + 3k are exact, so any weights, here 1/(k+1), must give (2,
// 3) and chi2 0. N (n×n), XW (n×m) and piv (3×n) are work storage passed in by the caller.
TEST(LsqFit, LineThroughExactPoints)
{
    const int n = 2, m = 6;
    lsq_matrix_t X, N, XW, piv;
    alloc_matrix(&X, n, m);
    alloc_matrix(&N, n, n);
    alloc_matrix(&XW, n, m);
    alloc_matrix(&piv, 3, n);
    std::vector<double> y(m), w(m, 1.0), x(n);
    for (int k = 0; k < m; k++) {
        X.data[k] = 1.0;
        X.data[m + k] = k;
        y[k] = 2.0 + 3.0 * k;
        w[k] = 1.0 / (k + 1);
    }
    double chi2 = -1;
    ASSERT_EQ(lst_sqr(n, m, y.data(), w.data(), &X, x.data(), &N, &XW, &piv, &chi2), 0);
    EXPECT_NEAR(x[0], 2.0, 1e-12);
    EXPECT_NEAR(x[1], 3.0, 1e-12);
    EXPECT_NEAR(chi2, 0.0, 1e-20);

    // Noisy points: chi2 per degree of freedom, deviations from the inverse.
    y = {2.1, 4.9, 8.2, 10.9, 14.1, 17.0};
    std::fill(w.begin(), w.end(), 1.0);
    ASSERT_EQ(lst_sqr(n, m, y.data(), w.data(), &X, x.data(), &N, &XW, &piv, &chi2), 0);
    // Ordinary least squares by the closed form.
    double sx = 15, sxx = 55, sy = 0, sxy = 0;
    for (int k = 0; k < m; k++) {
        sy += y[k];
        sxy += k * y[k];
    }
    double det = m * sxx - sx * sx;
    double b = (m * sxy - sx * sy) / det, a = (sy - b * sx) / m;
    EXPECT_NEAR(x[0], a, 1e-12);
    EXPECT_NEAR(x[1], b, 1e-12);
    double ss = 0;
    for (int k = 0; k < m; k++)
        ss += (y[k] - a - b * k) * (y[k] - a - b * k);
    // chi2 is the residual sum of squares over m - n = 4 degrees of freedom. Afterwards the
    // diagonal of N holds standard deviations: sqrt(55/105·chi2) for the intercept and
    // sqrt(6/105·chi2) for the slope.
    EXPECT_NEAR(chi2, ss / (m - n), 1e-12);
    EXPECT_NEAR(N.data[0], std::sqrt(sxx / det * chi2), 1e-12);
    EXPECT_NEAR(N.data[3], std::sqrt(m / det * chi2), 1e-12);

    // Two identical unknowns: singular.
    for (int k = 0; k < m; k++)
        X.data[m + k] = 1.0;
    EXPECT_EQ(lst_sqr(n, m, y.data(), w.data(), &X, x.data(), &N, &XW, &piv, &chi2), -1);

    // Work matrices too small.
    lsq_matrix_t small;
    alloc_matrix(&small, 1, 1);
    EXPECT_EQ(lst_sqr(n, m, y.data(), w.data(), &X, x.data(), &small, &XW, &piv, &chi2), -1);
    EXPECT_EQ(lst_sqr(n, m, y.data(), w.data(), &X, x.data(), &N, &XW, &small, &chi2), -1);
    EXPECT_EQ(lst_sqr(0, m, y.data(), w.data(), &X, x.data(), &N, &XW, &piv, &chi2), -1);
    free_matrix(&small);

    free_matrix(&X);
    free_matrix(&N);
    free_matrix(&XW);
    free_matrix(&piv);
    // free_matrix resets the dimensions and the data pointer, not just the memory.
    EXPECT_EQ(X.rows, 0);
    EXPECT_EQ(X.cols, 0);
    EXPECT_EQ(X.data, nullptr);
}

// alloc_matrix sets rows and cols and returns rows·cols zeroed doubles, the same block it stores
// in data. A zero dimension returns null and leaves data null. free_matrix is still called on that
// empty matrix.
TEST(LsqFit, AllocMatrixZeroed)
{
    lsq_matrix_t m;
    double *d = alloc_matrix(&m, 3, 4);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(m.rows, 3);
    EXPECT_EQ(m.cols, 4);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(d[i], 0.0);
    free_matrix(&m);
    EXPECT_EQ(alloc_matrix(&m, 0, 4), nullptr);
    EXPECT_EQ(m.data, nullptr);
    free_matrix(&m);
}

#include <random>

#include "analysis/lsq_internal.h"

namespace {

// Full-pivoting Gauss-Jordan written as a plain scan over every element.
int plain_gauss_jordan(int n, std::vector<double> &a, std::vector<double> &b)
{
    // ipiv marks the columns already used as a pivot. Rows with those indices are skipped, because
    // after the swap each pivot row sits at the index of its column.
    std::vector<int> ipiv(n, 0);
    for (int i = 0; i < n; i++) {
        double big = 0;
        int irow = -1, icol = -1;
        for (int j = 0; j < n; j++) {
            if (ipiv[j] == 1)
                continue;
            for (int k = 0; k < n; k++)
                if (ipiv[k] == 0 && std::fabs(a[j * n + k]) > big) {
                    big = std::fabs(a[j * n + k]);
                    irow = j;
                    icol = k;
                }
        }
        // No candidate at all, or one below 1e-30, counts as singular.
        if (icol < 0 || big < 1e-30)
            return -1;
        ++ipiv[icol];
        if (irow != icol) {
            for (int l = 0; l < n; l++)
                std::swap(a[irow * n + l], a[icol * n + l]);
            std::swap(b[irow], b[icol]);
        }
        // Writing 1.0 into the pivot slot before scaling leaves pivinv there. The matrix is
        // updated in place rather than kept as the original.
        double pivinv = 1.0 / a[icol * n + icol];
        a[icol * n + icol] = 1.0;
        for (int l = 0; l < n; l++)
            a[icol * n + l] *= pivinv;
        b[icol] *= pivinv;
        // Every other row loses its multiple of the pivot row. Each row's pivot-column entry is
        // saved in dum and zeroed first, so the same slot again ends up as -dum·pivinv.
        for (int ll = 0; ll < n; ll++) {
            if (ll == icol)
                continue;
            double dum = a[ll * n + icol];
            a[ll * n + icol] = 0;
            for (int l = 0; l < n; l++)
                a[ll * n + l] -= a[icol * n + l] * dum;
            b[ll] -= b[icol] * dum;
        }
    }
    return 0;
}

} // namespace

// A fixed seed makes the 400 trials repeat exactly, with sizes cycling from 1 to 9. The results
// are compared with exact equality, so the routine under test must do the same arithmetic in the
// same order as the plain scan. Some trials are expected to be singular, but fewer than half.
TEST(LsqFit, PivotChoiceMatchesFullScan)
{
    // Small integers make equal magnitudes common: the first one met row by
    // row must win, as in a plain scan.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> d(-4, 4);
    int singular = 0;
    for (int trial = 0; trial < 400; trial++) {
        int n = 1 + trial % 9;
        std::vector<double> a(n * n), b(n);
        for (auto &v : a)
            v = d(rng);
        for (auto &v : b)
            v = d(rng);
        auto a2 = a, b2 = b;
        std::vector<int> work(3 * n);
        int r1 = lsq_detail::gauss_jordan(n, a.data(), b.data(), work.data());
        int r2 = plain_gauss_jordan(n, a2, b2);
        ASSERT_EQ(r1, r2) << trial;
        if (r1 != 0) {
            singular++;
            continue;
        }
        for (int i = 0; i < n * n; i++)
            ASSERT_EQ(a[i], a2[i]) << trial << " " << i;
        for (int i = 0; i < n; i++)
            ASSERT_EQ(b[i], b2[i]) << trial << " " << i;
    }
    EXPECT_GT(singular, 0);
    EXPECT_LT(singular, 200);
}
