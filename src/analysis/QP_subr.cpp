// Peak search and fit. Everything works on caller-owned arrays and fixed-size
// local buffers; the float/double steps are deliberate (the library is built
// without FMA contraction) so results stay reproducible across builds.
#include "analysis/QP_subr.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "analysis/peak_util.h"
#include "log/log.h"

namespace {

// At most this many local maxima are tested per pass; any beyond them are ignored.
const int MAX_CAND = 80;
// Fit regions longer than this are cut to their first MAX_FIT_POINTS channels.
const int MAX_FIT_POINTS = 150;
// The largest system QP_matinv accepts, and the size of the pivot bookkeeping array.
const int MAX_MATINV = 64;

// GCC vector of four floats; arithmetic on it works lane by lane.
typedef float v4f __attribute__((vector_size(16)));

// Truncation toward zero that never leaves the int range (NaN gives 0).
int trunc_int(double x)
{
    if (x != x)
        return 0;
    if (x <= -2147483648.0)
        return INT_MIN;
    if (x >= 2147483647.0)
        return INT_MAX;
    return (int)x;
}

// roundf rounds halves away from zero before the clamp: 2.5 gives 3 and -2.5 gives -3.
int round_int(float x)
{
    return trunc_int(roundf(x));
}

int clip(int x, int lo, int hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

// Gauss-Jordan elimination with full pivoting on an m x m system (row-major
// a, right side b); b receives the solution. The fixed-size instances for the
// 5- and 7-parameter fits let the compiler unroll the same steps.
template <int FIXED>
int gauss_jordan(float *a, float *b, int m)
{
    // A fixed instance ignores the m passed in.
    if (FIXED > 0)
        m = FIXED;
    // ipiv counts how often each column has served as pivot. A column picked twice returns -1; no
    // remaining entry above 1e-30 in magnitude returns -2. Each pivot row is swapped onto the
    // diagonal with its right side, scaled, and eliminated from all other rows, so b ends as the
    // solution and a is overwritten.
    int ipiv[MAX_MATINV] = {0};
    for (int it = 0; it < m; it++) {
        float big = 0;
        int irow = -1, icol = -1;
        for (int j = 0; j < m; j++) {
            if (ipiv[j] != 0)
                continue;
            for (int k = 0; k < m; k++) {
                if (ipiv[k] == 1)
                    continue;
                if (ipiv[k] > 1)
                    return -1;
                float mag = std::fabs(a[j * m + k]);
                if (mag > big) {
                    big = mag;
                    irow = j;
                    icol = k;
                }
            }
        }
        if (icol < 0 || big < 1e-30f)
            return -2;
        ++ipiv[icol];
        if (irow != icol) {
            for (int l = 0; l < m; l++) {
                float tmp = a[irow * m + l];
                a[irow * m + l] = a[icol * m + l];
                a[icol * m + l] = tmp;
            }
            float tmp = b[irow];
            b[irow] = b[icol];
            b[icol] = tmp;
        }
        // Setting the pivot slot to 1 before the row division leaves 1/piv in that slot, as in an
        // in-place inversion.
        float piv = a[icol * m + icol];
        a[icol * m + icol] = 1.0f;
        for (int l = 0; l < m; l++)
            a[icol * m + l] /= piv;
        b[icol] /= piv;
        for (int ll = 0; ll < m; ll++) {
            if (ll == icol)
                continue;
            float dum = a[ll * m + icol];
            a[ll * m + icol] = 0;
            for (int l = 0; l < m; l++)
                a[ll * m + l] -= a[icol * m + l] * dum;
            b[ll] -= b[icol] * dum;
        }
    }
    return 0;
}

// Width bounds of the classification at a peak's centre.
struct Bounds {
    float e;      // expected relative FWHM
    float lower;  // 0.6 e
    float narrow; // 0.4 e
    float upper;  // U
    float wide;   // V
};

// With e = 2 at centre 100: lower 1.2, narrow 0.8, upper 3.2, wide 4.4. Below channel 15, upper
// and wide become 4.8 and 6.6. Model 035 multiplies only upper by four, giving 12.8, which is
// above wide, so classify_rel_fwhm then finds no large doublet.
Bounds width_bounds(float center, int nch, float R, unsigned flags)
{
    Bounds b;
    b.e = estimate_rel_fwhm(center, nch, R, flags);
    b.lower = (float)(0.6 * b.e);
    b.narrow = (float)(0.4 * b.e);
    b.upper = (float)((center < 15 ? 2.4 : 1.6) * b.e);
    if (flags & QP_FLAG_MODEL_035)
        b.upper *= 4;
    b.wide = (float)((center < 15 ? 3.3 : 2.2) * b.e);
    return b;
}

// Gross, background and net counts over the record's region (step 12).
void count_region(const float *v, peak_rec_t *r)
{
    // Region ends are inclusive. Data 5, 9, 5 over a line of 2, 2, 2 give roi 19, bg 6 and area
    // 13. area is at least 1, roi becomes 1 when S < 1, and bg becomes 0 when B < 1.
    float S = 0, B = 0;
    for (int x = r->left; x <= r->right; x++) {
        S += v[x];
        B += r->bg_a0 + r->bg_a1 * (float)x;
    }
    r->roi = trunc_int(S);
    r->bg = trunc_int(B);
    r->area = trunc_int(S - B);
    if (r->area < 1)
        r->area = 1;
    if (S < 1)
        r->roi = 1;
    if (B < 1)
        r->bg = 0;
}

// Single Gaussian on a linear background: p = (A, W, c, a0, a1), weights 1/y.
// 0 converged, -1 failed (already logged).
int fit_gauss1(int left, const float *y, int npts, float p[5], float *chi_out)
{
    float wy[MAX_FIT_POINTS]; // weights 1/y, fixed for the whole fit
    // y must hold no zeros; test_candidate replaces values at or below zero by 1 before calling.
    for (int i = 0; i < npts; i++)
        wy[i] = 1.0f / y[i];
    // prev starts at infinity, so the first iteration never converges and always counts once as a
    // large change.
    float prev = INFINITY;
    int diverge = 0;
    // Each iteration takes a full Gauss-Newton step: alpha and beta are built at the current p,
    // the system is solved, and the solution is added to p. chi is measured before the step, so
    // the returned chi belongs to the parameters one step before those left in p.
    for (int iter = 1;; iter++) {
        // Normal equations: the first four columns of the upper rows are
        // summed lane-wise (the same float products and sums, per element and
        // in point order, as a scalar loop), the last column apart.
        v4f row[4] = {};
        float col[5] = {0};
        v4f beta4 = {};
        float beta5 = 0;
        float chisq = 0;
        const float A = p[0], W = p[1], c = p[2], a0 = p[3], a1 = p[4];
        // With q = qa g, w*w*q and w*q are the model's derivatives by W and by c; A's derivative
        // is g and a0's is 1.
        const double qa = 2 * 2.7725899 * A / W; // q = qa g, formed in double
        for (int i = 0; i < npts; i++) {
            float x = (float)(left + i);
            float w = (x - c) / W;
            float g = (float)std::exp(-2.77259 * w * w);
            float r = A * g + a0 + a1 * x - y[i];
            float q = (float)(qa * g);
            const v4f d = {g, w * w * q, w * q, 1.0f}; // derivatives; the fifth is x
            chisq += r * r * wy[i];
            const v4f dk = d * wy[i];
            const float dk5 = x * wy[i];
            // beta sums -d r / y and alpha sums d d / y: the weighted normal equations.
            beta4 -= dk * r;
            beta5 -= dk5 * r;
            for (int k = 0; k < 4; k++) {
                row[k] += dk[k] * d;
                col[k] += dk[k] * x;
            }
            col[4] += dk5 * x;
        }
        float alpha[5 * 5];
        float beta[5] = {beta4[0], beta4[1], beta4[2], beta4[3], beta5};
        // The upper triangle comes from the row lanes (columns 0 to 3) and from col (column 4);
        // the lower triangle is mirrored from it.
        for (int k = 0; k < 5; k++) {
            for (int l = k; l < 5; l++)
                alpha[k * 5 + l] = l < 4 ? row[k][l] : col[k];
            for (int l = 0; l < k; l++)
                alpha[k * 5 + l] = alpha[l * 5 + k];
        }
        if (gauss_jordan<5>(alpha, beta, 5) != 0)
            return -1;
        for (int k = 0; k < 5; k++)
            p[k] += beta[k];
        float chi = chisq / (float)npts;
        *chi_out = chi;
        // Stops when chi fell by less than 0.05, which includes any rise.
        if (prev - chi < 0.05f)
            return 0;
        // Changes above 10 in either direction are counted, and the eleventh one fails the fit.
        if (std::fabs(prev - chi) > 10) {
            if (++diverge > 10) {
                log_write("ANAL_PP2", "Gaussian fitting diverging too much!\n");
                return -1;
            }
        }
        if (iter >= 40) {
            log_write("ANAL_PP2", "Did not converg(%f)!\n", prev - chi);
            return -1;
        }
        prev = chi;
    }
}

// What the doublet decoding needs of the running search.
struct Search {
    // The filtered spectrum of n channels that candidates are found in and counts are taken from.
    const float *work;
    int n;
    // The channel count the width models scale to; n is the number of channels actually present.
    int nch;
    float ref_channel;
    float R;
    unsigned flags;
    // Output list with its capacity; count points at the search's running total, which add_peak
    // advances.
    peak_rec_t *peaks;
    int *count;
    int max_peaks;
};

// Completes a doublet component: relative FWHM and counts over its region.
void finish_component(const Search &s, peak_rec_t *p)
{
    // Width in percent of the centre: fwhm 6 at centre 300 gives 2.
    p->rel_fwhm = p->fwhm * 100 / p->center;
    count_region(s.work, p);
}

// Needs a relative width within [lower, upper], ends included (unlike classify_rel_fwhm), a centre
// inside the trial range, and a pass from peak_check_params.
bool component_ok(const Search &s, const peak_rec_t *p, int start, int end)
{
    Bounds b = width_bounds(p->center, s.nch, s.R, s.flags);
    if (!(b.lower <= p->rel_fwhm && p->rel_fwhm <= b.upper))
        return false;
    if (!(p->center >= (float)start && p->center <= (float)end))
        return false;
    return peak_check_params(p, s.nch) == 0;
}

// Splits a large doublet `rec` into two Gaussians of common width, trying
// every channel around it as the second centre.
void decode_doublet(const Search &s, peak_rec_t *rec)
{
    log_write("ANAL_PP", "Trying to decode...\n");
    peak_rec_t p1, p2;
    memset(&p1, 0, sizeof p1);
    memset(&p2, 0, sizeof p2);
    // Trials stay inside the spectrum, also for a doublet at either end.
    int start = trunc_int((float)rec->left - rec->fwhm);
    int end = trunc_int((float)rec->right + rec->fwhm);
    start = clip(start, 0, s.n);
    end = clip(end, 0, s.n);
    if (start >= end) {
        log_write("ANAL_PP3", "Decoding failed!\n");
        add_peak(s.peaks, s.count, s.max_peaks, rec);
        return;
    }
    // Keeps the trial with the lowest chi among those whose two components both pass; on a tie the
    // earlier channel stays.
    int best = -1;
    float best_chi = 0;
    for (int i = start; i < end; i++) {
        log_write("ANAL_PP", "Testing second peak on %d...\n", i);
        float chi = 0;
        if (QP_gauss2(s.work, s.n, s.flags, rec->center, (float)i, rec->amplitude, rec->fwhm, rec->bg_a0, rec->bg_a1,
                      rec->left, rec->right, s.ref_channel, s.R, &p1, &p2, &chi) != 0)
            continue;
        finish_component(s, &p1);
        finish_component(s, &p2);
        if (!component_ok(s, &p1, start, end) || !component_ok(s, &p2, start, end))
            continue;
        if (best < 0 || chi < best_chi) {
            best = i;
            best_chi = chi;
        }
    }
    if (best < 0) {
        log_write("ANAL_PP3", "Decoding failed!\n");
        add_peak(s.peaks, s.count, s.max_peaks, rec);
        return;
    }
    // p1 and p2 hold the last trial's result, so the best trial is fitted again before storing;
    // these inputs already succeeded in the loop.
    float chi = 0;
    QP_gauss2(s.work, s.n, s.flags, rec->center, (float)best, rec->amplitude, rec->fwhm, rec->bg_a0, rec->bg_a1,
              rec->left, rec->right, s.ref_channel, s.R, &p1, &p2, &chi);
    finish_component(s, &p1);
    finish_component(s, &p2);
    log_write("ANAL_PP3", "Dublet decoded:pp1=%.1f(fwhm=%.2f), pp2=%.1f(fwhm=%.2f), QFit:%f\n", p1.center, p1.fwhm,
              p2.center, p2.fwhm, chi);
    add_peak(s.peaks, s.count, s.max_peaks, &p1);
    add_peak(s.peaks, s.count, s.max_peaks, &p2);
    // The unsplit record is added after its components, so add_peak drops it when its centre lies
    // within either component's tolerance.
    if (s.flags & QP_FLAG_KEEP_UNSPLIT) {
        rec->flags |= PEAK_FLAG_KEPT_UNSPLIT;
        add_peak(s.peaks, s.count, s.max_peaks, rec);
    }
}

// Steps 1..16 for one candidate channel.
void test_candidate(const Search &s, int ci)
{
    const float *work = s.work;
    const int n = s.n;
    const float c = (float)ci;
    log_write("ANAL_PP", "Testing possible peak on %f...\n", c);
    peak_rec_t rec;
    memset(&rec, 0, sizeof rec);

    // 1. expected width
    float e = estimate_rel_fwhm(c, s.nch, s.R, s.flags);
    // We is the expected width in channels, e percent of c: e = 2 at c = 300 gives We = 6 and idel
    // = round(1.8) = 2. A width under 2, or NaN, falls back to width 2 with idel 1.
    float We = e / 100 * c;
    float width;
    int idel;
    if (!(We >= 2)) { // NaN too
        idel = 1;
        width = 2;
    } else {
        width = We;
        idel = clip(round_int((float)(0.3 * We)), 1, n);
    }
    log_write("ANAL_PP", "width:%f idel:%d\n", width, idel);

    // 2. window
    float f = (s.flags & QP_FLAG_MODEL_035) ? 3.0f : (ci <= 29 ? 2.0f : 1.2f);
    // Half-window is width times 3 in model 035, times 2 up to channel 29 and times 1.2 above.
    // Width 6 at channel 300 gives 7.2, so lo = 293 and hi = 307 before clipping to the spectrum.
    float half = width * f;
    int lo = round_int(c - half);
    if (lo < 0)
        lo = 0;
    int hi = round_int(c + half);
    if (hi >= n)
        hi = n - 1;
    int vc = trunc_int(work[ci]);

    // 3. left end: walk down the falling slope
    int left, right;
    // If lo is already within idel of the centre, lo is the left end. Otherwise, above 10 counts,
    // the walk starts idel left of the centre and moves left while the next channel is lower and
    // stays right of lo. Lower peaks take lo + 1.
    if (lo >= ci - idel) {
        left = lo;
    } else if (vc > 10) {
        int x = ci - idel;
        while (x - 1 > lo && work[x - 1] < work[x])
            x--;
        left = x;
    } else {
        left = lo + 1;
    }
    // 4. right end
    if (ci + idel + 1 > hi) {
        right = hi;
    } else if (vc > 10) {
        int x = ci + idel + 1;
        while (x <= hi && work[x] < work[x - 1])
            x++;
        // The right end is the last channel still falling; a walk that runs past hi ends at hi -
        // 1, and lower peaks also take hi - 1.
        right = x > hi ? hi - 1 : x - 1;
    } else {
        right = hi - 1;
    }
    // 5.
    if (left >= right) {
        log_write("ANAL_PP2", "Too narrow or too small,rejecting!\n");
        log_write("ANAL_PP", "\n");
        return;
    }

    // 6. start line through the region ends
    int L = trunc_int(work[left]), Rv = trunc_int(work[right]);
    // Line through the truncated values at the two ends: left 293 with 20 and right 307 with 34
    // give slope 1, intercept -273 and 27 at channel 300. A0 is the centre's height above that
    // line.
    float b1 = (float)((double)Rv - (double)L) / (float)(right - left);
    float b0 = (float)L - (float)left * b1;
    float A0 = work[ci] - b0 - c * b1;

    // 7.
    float W0 = start_fwhm(work, left, right, ci, b0, b1, A0);
    log_write("ANAL_PP", "center:%.1f ampl:%f left:%d right:%d\n", c, A0, left, right);

    // 8. fit data
    float y[MAX_FIT_POINTS];
    // Counts at or below zero become 1 so the 1/y weights stay finite. Fewer than 5 points, one
    // per parameter, fail.
    int npts = right - left + 1;
    if (npts > MAX_FIT_POINTS)
        npts = MAX_FIT_POINTS;
    for (int j = 0; j < npts; j++) {
        float v = work[left + j];
        y[j] = v <= 0 ? 1.0f : v;
    }
    if (npts < 5) {
        log_write("ANAL_PP2", "Peak too narrow for gaussian fitting!\n");
        log_write("ANAL_PP2", "Gaussian fitting failed!\n");
        log_write("ANAL_PP", "\n");
        return;
    }

    // 9. fit
    float p[5] = {A0, W0, c, b0, b1};
    float chi = 0;
    // A non-finite or non-positive width is no Gaussian (and would divide by
    // zero further on): it counts as a failed fit.
    if (fit_gauss1(left, y, npts, p, &chi) != 0 || !(p[1] > 0) || !std::isfinite(p[1]) || !std::isfinite(p[0])) {
        log_write("ANAL_PP2", "Gaussian fitting failed!\n");
        log_write("ANAL_PP", "\n");
        return;
    }
    // 10. fitted-peak test and position
    float fa0 = p[3], fa1 = p[4];
    // fa0 and fa1 start as the fitted background; test_fitted_peak may replace them with the line
    // through the region ends.
    if (!test_fitted_peak(work, n, left, right, p[2], p[0], p[1], &fa0, &fa1) || !(p[2] >= 0 && p[2] < (float)n)) {
        log_write("ANAL_PP2", "Gaussian fitting failed!\n");
        log_write("ANAL_PP", "\n");
        return;
    }
    // A centre in [n - 1, n) passes the test before but is rejected here.
    if (p[2] > (float)(n - 1)) {
        log_write("ANAL_PP2", "Invalid peak position!\n");
        log_write("ANAL_PP", "\n");
        return;
    }

    // 11. record
    rec.center = p[2];
    rec.amplitude = p[0];
    rec.fwhm = p[1];
    rec.bg_a0 = fa0;
    rec.bg_a1 = fa1;
    rec.qfit = chi;
    rec.left = left;
    rec.right = right;
    log_write("ANAL_PP", "Peak pos:%.1f left:%d right:%d bg_a0:%f bg_a1:%f QFit:%f\n", rec.center, left, right,
              rec.bg_a0, rec.bg_a1, rec.qfit);
    // 12. counts
    count_region(work, &rec);
    // 13. relative width and its bounds
    rec.rel_fwhm = rec.fwhm * 100 / rec.center;
    if (s.flags & QP_FLAG_MODEL_035)
        rec.rel_fwhm *= 0.7272727f;
    log_write("ANAL_PP", "Fwhm:%.1fch RelFwhm:%.2f%% [%d %d]\n", rec.fwhm, rec.rel_fwhm, rec.left, rec.right);

    // 14. classification
    if (s.flags & QP_FLAG_CLASSIFY) {
        // Without QP_FLAG_CLASSIFY the flags stay 0 from the memset, so every passing peak is
        // stored as a singlet. A class of -1 drops the candidate.
        int cls = classify_rel_fwhm(rec.rel_fwhm, rec.center, s.nch, s.R, s.flags);
        if (cls < 0) {
            log_write("ANAL_PP", "\n");
            return;
        }
        rec.flags = cls;
    }
    // 15.
    if (peak_check_params(&rec, s.nch) != 0) {
        log_write("ANAL_PP", "\n");
        return;
    }
    // 16. storing
    if (rec.flags == 0) {
        if (add_peak(s.peaks, s.count, s.max_peaks, &rec) == 0)
            log_write("ANAL_PP3", "Accepted as singlet.\n");
    } else if (rec.flags == PEAK_FLAG_NARROW_DOUBLET) {
        log_write("ANAL_PP3", "Accepted as narrow dublet.\n");
        add_peak(s.peaks, s.count, s.max_peaks, &rec);
    } else {
        log_write("ANAL_PP3", "Accepted as large dublet.\n");
        // A large doublet is split only with QP_FLAG_DECODE; otherwise it is stored whole with its
        // flag.
        if (!(s.flags & QP_FLAG_DECODE)) {
            log_write("ANAL_PP3", "Decoding failed!\n");
            add_peak(s.peaks, s.count, s.max_peaks, &rec);
        } else {
            decode_doublet(s, &rec);
        }
    }
    log_write("ANAL_PP", "\n");
}

} // namespace

// Full width at half height above the line b0 + b1 x. On each side, going out from c, the first
// channel below the half level marks the crossing. The last channel at or above it (i on the left,
// k on the right) is refined by linear interpolation. The result is k - i + t + u.
extern "C" float start_fwhm(const float *v, int left, int right, int c, float b0, float b1, float A0)
{
    auto h = [&](int x) { return b0 + b1 * (float)x + A0 / 2; };
    // Where the spectrum stays above half level up to the region end, that
    // end is the half point on its side.
    int i = left, k = right;
    // With a flat line, half level 30, v[i] = 40 and v[i - 1] = 20, t = 10 / 20 = 0.5 channels
    // beyond i.
    float t = 0, u = 0;
    for (int x = c - 1; x >= left; x--) {
        if (v[x] < h(x)) {
            i = x + 1;
            float den = v[i] - v[i - 1] - b1;
            t = v[i] - h(i);
            if (den != 0)
                t /= den;
            break;
        }
    }
    for (int x = c + 1; x <= right; x++) {
        if (v[x] < h(x)) {
            k = x - 1;
            float den = v[k] - v[k + 1] + b1;
            u = v[k] - h(k);
            if (den != 0)
                u /= den;
            break;
        }
    }
    return (float)(k - i) + t + u;
}

// The open interval (lower, upper) is a singlet (0), [upper, wide) a large doublet, and (narrow,
// lower] a narrow doublet; anything else is -1. With e = 2 at channel 100: 2.5 gives 0, 3.2 a
// large doublet, 1.0 a narrow doublet, and 0.8 and 4.4 are rejected.
extern "C" int classify_rel_fwhm(float rel, float center, int nch, float R, unsigned flags)
{
    Bounds b = width_bounds(center, nch, R, flags);
    if (b.lower < rel && rel < b.upper) {
        log_write("ANAL_PP", "RelFwhm %.2f%% in range (%.2f,%.2f).\n", rel, b.lower, b.upper);
        return 0;
    }
    if (b.lower < rel && b.upper <= rel && rel < b.wide) {
        log_write("ANAL_PP", "RelFwhm %.2f%% in range (%.2f,%.2f,%.2f).\n", rel, b.lower, b.upper, b.wide);
        return PEAK_FLAG_LARGE_DOUBLET;
    }
    if (b.narrow < rel && rel <= b.lower) {
        log_write("ANAL_PP", "RelFwhm %.2f%% in range (%.2f,%.2f,%.2f).\n", rel, b.lower, b.upper, b.wide);
        return PEAK_FLAG_NARROW_DOUBLET;
    }
    log_write("ANAL_PP2", "RelFwhm %.2f%% is not in range (%.2f,%.2f,%.2f)!\n", rel, b.lower, b.upper, b.wide);
    return -1;
}

extern "C" float estimate_rel_fwhm(float ch, int nch, float R, unsigned flags)
{
    if (ch < 1)
        return 0;
    if (flags & QP_FLAG_CONST_FWHM)
        return (float)(1.1 * R);
    float x = ch * (1024.0f / (float)nch);
    if (flags & QP_FLAG_MODEL_0536)
        return (float)(1.3f * 1.3f * R * R * std::pow((double)x, (double)-0.5361f));
    if (flags & QP_FLAG_MODEL_035)
        return (float)(R * R * std::pow((double)x, (double)-0.35f));
    return (float)(R * R * std::pow((double)x, (double)-0.3754f));
}

// In-place moving average over floor(j - o) .. ceil(j + o), where o = j * k^2 * 0.0015 * (j *
// scale)^-0.3754. The window is clipped to the spectrum and to 20 channels on the left.
// ref_channel plays no part.
extern "C" void QP_filter_avg(float *v, int nch, int n, float ref_channel, float k)
{
    (void)ref_channel;
    if (!v || n <= 0 || nch <= 0)
        return;
    // Inputs left of j are already overwritten: the last ones are kept in a
    // ring (only the 20 channels before j may contribute; 32 slots keep the
    // index a mask).
    float ring[32];
    auto input = [&](int i, int j) { return i < j ? ring[i & 31] : v[i]; };
    const float scale = 1024.0f / (float)nch;
    // The window slides: its sum is kept in double (exact for the integer
    // counts of a spectrum) and adjusted at both ends.
    double sum = 0;
    int wlo = 0, whi = -1; // current window, empty
    // The half-width o grows like j^0.6246, so its ceiling (which alone
    // fixes the window of an integer j) changes only a few times. After an
    // exact evaluation, the channel where o reaches its next integer is
    // predicted, and the channels safely before it reuse the ceiling.
    const double growth = (double)k * k * 0.15 / 100 * std::pow((double)scale, -0.3754);
    const bool predict = std::isfinite(growth) && growth > 0;
    int same_until = 0, same_ceil = 0;
    for (int j = 0; j < n; j++) {
        int lo, hi;
        if (j >= 1 && j <= same_until) {
            lo = j - same_ceil;
            hi = j + same_ceil;
            if (lo < 0)
                lo = 0;
            if (hi > n - 1)
                hi = n - 1;
        } else {
            double o = 0;
            if (j >= 1)
                o = j * ((double)k * k * std::pow((double)((float)j * scale), -0.3754) * 0.15 / 100);
            // Window clipped to the spectrum (a NaN half-width leaves only j).
            double dlo = std::floor(j - o), dhi = std::ceil(j + o);
            lo = (dlo >= 0) ? (dlo <= j ? (int)dlo : j) : 0;
            hi = (dhi < n) ? (dhi >= j ? (int)dhi : j) : n - 1;
            if (o != o)
                lo = hi = j;
            double c = std::ceil(o);
            // A prediction is made only when o lies more than 1e-6 from each neighbouring integer,
            // and c and jc stay small enough to convert to int.
            if (predict && j >= 1 && o - (c - 1) > 1e-6 && c - o > 1e-6 && c < 1e6) {
                double jc = std::pow(c / growth, 1 / (1 - 0.3754)); // o(jc) = c
                if (jc < 1e7 && jc - 1 > j) {
                    same_until = (int)std::floor(jc) - 1;
                    same_ceil = (int)c;
                }
            }
        }
        // Inputs more than 20 channels back are never read, so the 32-slot ring always holds what
        // the window needs.
        if (lo < j - 20)
            lo = j - 20;
        // The sum is also rebuilt when the old left end is more than 31 channels back, since those
        // inputs have left the ring.
        if (lo > whi || hi < wlo || wlo < j - 31) { // no overlap: start afresh
            sum = 0;
            for (int i = lo; i <= hi; i++)
                sum += input(i, j);
        } else {
            // Each end either shrinks or grows, so at most one loop per end does any work.
            for (int i = wlo; i < lo; i++)
                sum -= input(i, j);
            for (int i = wlo - 1; i >= lo; i--)
                sum += input(i, j);
            for (int i = whi + 1; i <= hi; i++)
                sum += input(i, j);
            for (int i = whi; i > hi; i--)
                sum -= input(i, j);
        }
        wlo = lo;
        whi = hi;
        // The original value enters the ring before v[j] is overwritten with the average.
        ring[j & 31] = v[j];
        int cnt = hi - lo + 1;
        v[j] = cnt > 0 ? (float)sum / (float)cnt : 0.0f;
    }
}

// Symmetric smoothing with more taps higher up: channels up to 20 stay unchanged, then 2, 3, 4 and
// 5 taps past 20, nch/20, nch/12 and M. For nch = 1024: 2 taps on 21..51, 3 on 52..85, 4 on
// 86..128, and 5 above. Channels from n - 4 on are not changed. Left neighbours come from the ring
// of unsmoothed values and right ones from v, not yet overwritten, so each output uses only
// original inputs.
extern "C" void QP_filter_gauss(float *v, int nch, int n)
{
    if (!v || n < 5)
        return;
    static const float k4[4] = {0.39905f, 0.24204f, 0.05401f, 0.00443f};
    static const float k3[3] = {0.59826f, 0.19423f, 0.00665f};
    static const float k2[2] = {0.97826f, 0.01087f};
    static const float k5[5] = {0.29937f, 0.22598f, 0.09719f, 0.02382f, 0.00333f};
    int M = nch / 8 < n - 5 ? nch / 8 : n - 5;
    float ring[32]; // unsmoothed inputs left of j, indexed by channel & 31
    for (int j = 0; j <= n - 5; j++) {
        const float *kern = nullptr;
        int len = 0;
        if (j > M) {
            kern = k5;
            len = 5;
        } else if (j > nch / 12) {
            kern = k4;
            len = 4;
        } else if (j > nch / 20) {
            kern = k3;
            len = 3;
        } else if (j > 20) {
            kern = k2;
            len = 2;
        }
        float in = v[j];
        if (kern) {
            float s = kern[0] * in;
            for (int d = 1; d < len; d++) {
                float l = j - d >= 0 ? ring[(j - d) & 31] : 0.0f;
                float r = j + d < n ? v[j + d] : 0.0f;
                s += kern[d] * l + kern[d] * r;
            }
            v[j] = s;
        }
        ring[j & 31] = in;
    }
}

// m <= 0 is an empty system and returns 0. Null arrays or m above MAX_MATINV give -1. Otherwise
// gauss_jordan's 0, -1 or -2 is returned, with the solution in b.
extern "C" int QP_matinv(float *a, float *b, int m)
{
    if (m <= 0)
        return 0;
    if (m > MAX_MATINV || !a || !b)
        return -1;
    return gauss_jordan<0>(a, b, m);
}

// Replaces v by its forward differences, the last one repeated, rescaled so the largest maps to
// M/2 and the smallest to -M/2. M is the maximum of v[0..n-2], read before each entry is
// overwritten. For v = {0, 4, 2, 2}: M = 4, differences 4, -2, 0, 0, mid 1, span 3, result 2, -2,
// -0.67, -0.67.
extern "C" void QP_deriv(float *v, int n)
{
    if (!v || n < 2)
        return;
    float M = v[0];
    float dmax = 0, dmin = 0;
    for (int i = 0; i <= n - 2; i++) {
        if (v[i] > M)
            M = v[i];
        v[i] = v[i + 1] - v[i];
        if (i == 0 || v[i] > dmax)
            dmax = v[i];
        if (i == 0 || v[i] < dmin)
            dmin = v[i];
    }
    v[n - 1] = v[n - 2];
    float mid = (dmax + dmin) / 2, span = (dmax - dmin) / 2;
    for (int i = 0; i < n; i++) {
        // Equal differences (a straight line) have no spread to scale: 0.
        v[i] = span != 0 ? (float)((v[i] - mid) / span * M * 0.5) : 0.0f;
    }
}

// Sets each peak's energy from its centre with ch2ene and the three coefficients; a null array or
// calibration changes nothing.
extern "C" void calc_energies(peak_rec_t *peaks, int n, const calib_coef_t *calib)
{
    if (!peaks || !calib)
        return;
    for (int i = 0; i < n; i++)
        peaks[i].energy = ch2ene(peaks[i].center, calib->a2, calib->a1, calib->a0);
}

// A record is a duplicate when its centre lies within centre * fwhm / 100 * 0.125 of a listed
// peak, using the listed peak's values: centre 400 with fwhm 8 gives 4 channels. Duplicates and a
// full list return -1; otherwise the record is copied in.
extern "C" int add_peak(peak_rec_t *peaks, int *count, int max_peaks, const peak_rec_t *rec)
{
    for (int i = 0; i < *count; i++) {
        if (std::fabs(peaks[i].center - rec->center) < peaks[i].center * peaks[i].fwhm / 100 * 0.125) {
            log_write("ANAL_PP2", "Rejected, already in list!\n");
            return -1;
        }
    }
    if (*count >= max_peaks) {
        log_write("ANAL_PP2", "Rejected, list full!\n");
        return -1;
    }
    peaks[(*count)++] = *rec;
    return 0;
}

extern "C" int peak_check_params(const peak_rec_t *rec, int nch)
{
    const float ln2x4 = (float)(4 * 0.6931471805599453);
    // The area must reach 4.5 times sqrt(bg + roi): area 100 with roi 100 and bg 0 gives 100 / 45
    // ≈ 2.2.
    float area_bg_ratio = (float)(rec->area / (std::sqrt((double)rec->bg + (double)rec->roi) * 4.5));
    float dl = ((float)rec->left - rec->center) / rec->fwhm;
    float dr = ((float)rec->right - rec->center) / rec->fwhm;
    // Height of a Gaussian with this FWHM at each region end, relative to its top: 0.5 at half a
    // FWHM, and above 0.7 closer than about 0.36 FWHM. Above 0.7 is rejected, on the right only
    // below channel 800.
    float left_ratio = std::exp(-ln2x4 * dl * dl);
    float right_ratio = std::exp(-ln2x4 * dr * dr);
    // The centre's place across the region, 0 at the left end and 1 at the right; outside 0.1..1.9
    // it fails.
    float pp_ratio = (rec->center - (float)rec->left) / (float)(rec->right - rec->left);
    log_write("ANAL_PP",
              "Peak amplitude:%.2f Peak area:%d, Peak bg:%d, Peak roi:%d, Area/bg ratio:%.3f pp_ratio:%.3f\n",
              rec->amplitude, rec->area, rec->bg, rec->roi, area_bg_ratio, pp_ratio);
    log_write("ANAL_PP", "Peak left/max ratio:%.3f Peak right/max ratio:%.3f\n", left_ratio, right_ratio);

    // The minimum amplitude drops with relative position: 10 below a third of nch, then 5, 3 and
    // 1.6, and 1 at or past nch. Centre 700 of 1024 (0.68) needs 3.
    float p = rec->center / (float)nch;
    float limit = p < 0.33f ? 10.0f : p < 0.66f ? 5.0f : p < 0.83f ? 3.0f : p < 1.0f ? 1.6f : 1.0f;
    if (rec->amplitude < limit) {
        log_write("ANAL_PP2", "Peak amplitude too small (%.2f vs. %.2f)!\n", rec->amplitude, limit);
        return -1;
    }
    // A qfit over 20 fails only for centres past channel 80.
    if (rec->qfit > 20 && rec->center > 80) {
        log_write("ANAL_PP2", "Quality of fit too bad(%.2f>20)!\n", rec->qfit);
        return -1;
    }
    if (left_ratio > 0.7f) {
        log_write("ANAL_PP2", "Peak left/max ration not in range!\n");
        return -1;
    }
    if (rec->center < 800 && right_ratio > 0.7f) {
        log_write("ANAL_PP2", "Peak right/max ration not in range!\n");
        return -1;
    }
    if (area_bg_ratio < 1) {
        log_write("ANAL_PP2", "Peak area too small (area_bg_ratio=%.3f)!\n", area_bg_ratio);
        return -1;
    }
    if (pp_ratio < 0.1f || pp_ratio > 1.9f) {
        log_write("ANAL_PP2", "Peak pos ratio not in range(pp_ratio=%.3f)!\n", pp_ratio);
        return -1;
    }
    return 0;
}

// Compares the fit with the line through the data at the region ends. Over channels left to right
// - 1, sum1 adds the parts where the fit exceeds that line and sum2 adds the line itself. A ratio
// below 0.2, an empty region or a non-positive sum2 returns 0. If the fitted background at either
// end is outside 0.4..1.8 times the data's end value, a0 and a1 are replaced by that line. 1 means
// accepted.
extern "C" int test_fitted_peak(const float *v, int n, int left, int right, float c, float A, float W, float *a0,
                                float *a1)
{
    // The caller's region always lies in the spectrum; keep it so.
    left = clip(left, 0, n - 1);
    right = clip(right, 0, n - 1);
    float sum1 = 0, sum2 = 0;
    float h = 0, g = 0;
    if (left < right) {
        h = (v[right] - v[left]) / (float)(right - left);
        g = v[left] - (float)left * h;
        for (int x = left; x < right; x++) {
            float xf = (float)x;
            float w = (xf - c) / W;
            float fit = *a0 + *a1 * xf + A * (float)std::exp(-4 * 0.6931471805599453 * w * w);
            float real = g + h * xf;
            float d = fit - real;
            if (d > 0)
                sum1 += d;
            sum2 += real;
        }
    }
    if (left >= right || sum2 <= 0) {
        log_write("ANAL_PP", "Sum1:%.1f Sum2:%.1f (ratio=%.3f)\n", sum1, sum2, 0.0);
        log_write("ANAL_PP2", "Sum1/Sum2 ratio out of limit!\n");
        return 0;
    }
    float ratio = sum1 / sum2;
    log_write("ANAL_PP", "Sum1:%.1f Sum2:%.1f (ratio=%.3f)\n", sum1, sum2, ratio);
    if (!(ratio >= 0.2f)) {
        log_write("ANAL_PP2", "Sum1/Sum2 ratio out of limit!\n");
        return 0;
    }
    float rl = (g + h * (float)left) / (*a0 + *a1 * (float)left);
    float rr = (g + h * (float)right) / (*a0 + *a1 * (float)right);
    if (!(rl >= 0.4f && rl <= 1.8f) || !(rr >= 0.4f && rr <= 1.8f)) {
        log_write("ANAL_PP2", "Strange fitting, using real bg_a0 and bg_a1 (left=%.2f,right=%.2f).\n", rl, rr);
        *a0 = g;
        *a1 = h;
    }
    return 1;
}

// Two Gaussians of common width on one linear background, p = (A1, W, c1, a0, a1, A2, c2). The
// start amplitudes split A by the data at the two centres: y1 = 30, y2 = 10 and A = 100 give 75
// and 25. The region runs from the lower centre - W to the higher centre + W, clipped, and needs
// more than 15 points.
extern "C" int QP_gauss2(const float *v, int n, unsigned flags, float c1, float c2, float A, float W, float a0,
                         float a1, int left, int right, float ref_channel, float R, peak_rec_t *peak1,
                         peak_rec_t *peak2, float *qfit_out)
{
    (void)flags;
    (void)left;
    (void)right;
    (void)ref_channel;
    (void)R;
    // Returns -1 for bad input or a failed fit, -2 for a singular system, and -3 for a
    // non-positive W, a zero y1 or a negative amplitude.
    if (!v || n <= 0 || !peak1 || !peak2)
        return -1;
    if (!(W > 0))
        return -3;
    int i1 = clip(trunc_int(c1), 0, n - 1), i2 = clip(trunc_int(c2), 0, n - 1);
    float y1 = v[i1], y2 = v[i2];
    if (y1 == 0)
        return -3;
    float p[7];
    p[0] = y1 * A / (y1 + y2);
    p[1] = W;
    p[2] = c1;
    p[3] = a0;
    p[4] = a1;
    p[5] = y2 * A / (y1 + y2);
    p[6] = c2;
    // The region never reaches outside the spectrum.
    int rlo = clip(trunc_int((c1 < c2 ? c1 : c2) - W), 0, n - 1);
    int rhi = clip(trunc_int((c1 > c2 ? c1 : c2) + W), 0, n - 1);
    float y[MAX_FIT_POINTS];
    int npts = rhi - rlo + 1;
    if (npts > MAX_FIT_POINTS)
        npts = MAX_FIT_POINTS;
    if (npts <= 15)
        return -1;
    for (int j = 0; j < npts; j++) {
        float val = v[rlo + j];
        y[j] = val <= 0 ? 1.0f : val;
    }
    float wy[MAX_FIT_POINTS];
    for (int i = 0; i < npts; i++)
        wy[i] = 1.0f / y[i];
    float prev = INFINITY, chi = 0;
    int diverge = 0;
    // Works like fit_gauss1, except that each step adds half the solution and more than three
    // large chi changes fail without a log entry. W's derivative sums both components.
    for (int iter = 1;; iter++) {
        float alpha[7 * 7] = {0};
        float beta[7] = {0};
        float chisq = 0;
        const float A1 = p[0], Wc = p[1], m1 = p[2], b0 = p[3], b1 = p[4], A2 = p[5], m2 = p[6];
        const double qa1 = 2 * 2.7725899 * A1 / Wc, qa2 = 2 * 2.7725899 * A2 / Wc;
        for (int i = 0; i < npts; i++) {
            float x = (float)(rlo + i);
            float w1 = (x - m1) / Wc, w2 = (x - m2) / Wc;
            float g1 = (float)std::exp(-2.77259 * w1 * w1);
            float g2 = (float)std::exp(-2.77259 * w2 * w2);
            float r = A1 * g1 + A2 * g2 + b0 + b1 * x - y[i];
            float q1 = (float)(qa1 * g1);
            float q2 = (float)(qa2 * g2);
            float d[7] = {g1, w1 * w1 * q1 + w2 * w2 * q2, w1 * q1, 1.0f, x, g2, w2 * q2};
            chisq += r * r * wy[i];
            for (int k = 0; k < 7; k++) {
                float dk = d[k] * wy[i];
                beta[k] -= dk * r;
                for (int l = k; l < 7; l++)
                    alpha[k * 7 + l] += dk * d[l];
            }
        }
        for (int k = 1; k < 7; k++)
            for (int l = 0; l < k; l++)
                alpha[k * 7 + l] = alpha[l * 7 + k];
        if (gauss_jordan<7>(alpha, beta, 7) != 0)
            return -2;
        for (int k = 0; k < 7; k++)
            p[k] += beta[k] * 0.5f;
        chi = chisq / (float)npts;
        if (prev - chi < 0.05f)
            break;
        if (std::fabs(prev - chi) > 10 && ++diverge > 3)
            return -1;
        if (iter >= 40) {
            log_write("ANAL_PP2", "Did not converg(%f)!\n", prev - chi);
            return -1;
        }
        prev = chi;
    }
    // Each component is checked over centre ± W. Both checks share fa0 and fa1, so a background
    // replaced in the first check is where the second starts.
    float fa0 = p[3], fa1 = p[4];
    const float Wf = p[1];
    const float cs[2] = {p[2], p[6]}, As[2] = {p[0], p[5]};
    for (int k = 0; k < 2; k++) {
        int lo = trunc_int(cs[k] - Wf), hi = trunc_int(cs[k] + Wf);
        if (!test_fitted_peak(v, n, lo, hi, cs[k], As[k], Wf, &fa0, &fa1))
            return -1;
    }
    for (int k = 0; k < 2; k++)
        if (!(cs[k] >= 0 && cs[k] < (float)n))
            return -1;
    // The records are written before the amplitude test, so a -3 for a negative amplitude still
    // leaves them filled; qfit_out is set only on success.
    peak_rec_t *out[2] = {peak1, peak2};
    for (int k = 0; k < 2; k++) {
        out[k]->amplitude = As[k];
        out[k]->fwhm = Wf;
        out[k]->center = cs[k];
        out[k]->bg_a0 = fa0;
        out[k]->bg_a1 = fa1;
        out[k]->left = clip(trunc_int(cs[k] - Wf), 0, n - 1);
        out[k]->right = clip(trunc_int(cs[k] + Wf), 0, n - 1);
        out[k]->flags = 0;
    }
    if (As[0] < 0 || As[1] < 0)
        return -3;
    if (!(Wf > 0))
        return -1;
    if (qfit_out)
        *qfit_out = chi;
    return 0;
}

// After the peaks are lowered, the whole array is smoothed with QP_filter_avg at k = 25 and scaled
// to 0.9. The result is always 0; a null peaks array means smoothing and scaling only.
extern "C" int QP_bg_spectrum(float *v, int nch, int n, const peak_rec_t *peaks, int count)
{
    if (!v || n < 1)
        return 0;
    // Each channel takes the first listed peak covering it, and that peak's
    // region is lowered to its line. Lowering is idempotent, so a peak is
    // applied once per run of channels that choose it.
    int applied = -1;
    for (int i = 0; peaks && i < n; i++) {
        int p = 0;
        while (p < count && !(peaks[p].left <= i && i <= peaks[p].right))
            p++;
        if (p >= count || p == applied)
            continue;
        applied = p;
        int jlo = peaks[p].left < 0 ? 0 : peaks[p].left;
        // A right end beyond the array stops at n.
        int jend = peaks[p].right < n ? peaks[p].right : n; // right end itself excluded
        for (int j = jlo; j < jend; j++) {
            float line = peaks[p].bg_a0 + peaks[p].bg_a1 * (float)j;
            if (v[j] > line)
                v[j] = line;
        }
    }
    QP_filter_avg(v, nch, n, 0, 25);
    for (int i = 0; i < n; i++)
        v[i] = (float)(v[i] * 0.9);
    return 0;
}

// Validates its input, then runs one or two passes over a stack copy of the spectrum. Each pass
// smooths with QP_filter_avg (k = 8) and QP_filter_gauss. It takes each channel the values rise
// into and do not rise after as a candidate, up to MAX_CAND, tests the candidates in channel order
// and sets the energies. Returns the number of peaks in peaks.
extern "C" int QP_search_peaks(const int32_t *spectrum, int nch, int n, float ref_channel, float R, peak_rec_t *peaks,
                               int max_peaks, const calib_coef_t *calib, int reserved, unsigned flags)
{
    (void)reserved;
    // The unsigned cast also rejects a negative n.
    if ((unsigned)n > QP_MAX_CHANNELS)
        return -1;
    // Bad input that would divide by zero or reach outside the arrays.
    if (nch <= 0 || max_peaks < 0 || !std::isfinite(R) || !calib || !std::isfinite(calib->a0) ||
        !std::isfinite(calib->a1) || !std::isfinite(calib->a2) || (n > 0 && !spectrum) || (max_peaks > 0 && !peaks))
        return -1;

    float work[QP_MAX_CHANNELS];
    int count = 0;
    Search s{work, n, nch, ref_channel, R, flags, peaks, &count, max_peaks};
    const int passes = (flags & QP_FLAG_TWO_PASS) ? 2 : 1;
    for (int pass = 1; pass <= passes; pass++) {
        if (pass == 1) {
            for (int i = 0; i < n; i++)
                work[i] = (float)spectrum[i];
        } else {
            // In pass 2, work still holds the pass-1 smoothed spectrum. The background built from
            // it and the pass-1 peaks is subtracted from the raw counts, and the search runs again
            // on what remains.
            QP_bg_spectrum(work, nch, n, peaks, count);
            for (int i = 0; i < n; i++)
                work[i] = (float)spectrum[i] - work[i];
        }
        QP_filter_avg(work, nch, n, ref_channel, 8);
        QP_filter_gauss(work, nch, n);

        int cand[MAX_CAND];
        int ncand = 0;
        for (int k = 1; k <= n - 2 && ncand < MAX_CAND; k++) {
            if (work[k] - work[k - 1] > 0 && work[k + 1] - work[k] <= 0) {
                bool dup = false;
                for (int j = 0; j < ncand; j++)
                    if (std::fabs((float)(cand[j] - k)) / (float)nch < 1e-6f)
                        dup = true;
                if (!dup)
                    cand[ncand++] = k;
            }
        }
        // count restarts at 0, so pass 2 overwrites the pass-1 list and only its own peaks are
        // returned.
        count = 0;
        for (int j = 0; j < ncand; j++)
            test_candidate(s, cand[j]);
        calc_energies(peaks, count, calib);
    }
    return count;
}
