// Least-squares activity: responses from the standards, the gain scan over the
// sample, and the passes with their limit checks.
#include "analysis/lsq.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "analysis/lsq_internal.h"

// The hot loops are built twice, for AVX2 and for the plain x86-64 baseline,
// and the loader picks one; the arithmetic (no fused multiply-add) is the same.
#if defined(__x86_64__) && !defined(ZOL_LSQ_NO_CLONES)
#define LSQ_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define LSQ_KERNEL
#endif

#if defined(__GNUC__) && !defined(__clang__)
// Vectors never cross a function boundary here; the ABI note does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace lsq_detail {

// Accepts only a finite value above zero, so NaN, both infinities, zero and negatives all fail.
static bool positive_finite(double v)
{
    return std::isfinite(v) && v > 0;
}

// Returns 0 when the inputs can be fitted and -1 otherwise, with nothing written.
// calc_activity_impl calls it before it reads any spectrum.
int validate_fit_inputs(const lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg)
{
    if (!sample || !set || !bg)
        return -1;
    // The count must lie in 1..LSQ_MAX_NUCLIDES because it sizes every N x N system solved later.
    if (set->count < 1 || set->count > LSQ_MAX_NUCLIDES)
        return -1;
    // The live times are later divided into one another, so none may be zero or negative.
    if (sample->sample_lt <= 0 || bg->bg_lt <= 0 || !positive_finite(sample->weight))
        return -1;
    for (int k = 0; k < set->count; k++) {
        const lsq_standard_t &s = set->standards[k];
        if (s.calib_lt <= 0 || s.bg_lt <= 0 || !positive_finite(s.weight))
            return -1;
        // Standard k must carry a finite, nonzero activity of its own nuclide k. That entry lies
        // on the diagonal of the response system built in calc_activity_impl.
        if (!std::isfinite(s.activity[k]) || s.activity[k] == 0)
            return -1;
    }
    return 0;
}

// Four doubles as one GCC vector, filled and emptied with memcpy so no alignment is assumed.
typedef double v4d_gj __attribute__((vector_size(32)));

// row -= prow * dum, element by element (rows never overlap).
static inline __attribute__((always_inline)) void eliminate_row(int n, double *__restrict row,
                                                                const double *__restrict prow, double dum)
{
    // Handles four elements per step, then the scalar tail. Each element gets one multiply and one
    // subtract, as in the scalar loop, so both paths round alike.
    int l = 0;
    const v4d_gj d = {dum, dum, dum, dum};
    for (; l + 4 <= n; l += 4) {
        v4d_gj r, p;
        memcpy(&r, row + l, sizeof r);
        memcpy(&p, prow + l, sizeof p);
        r -= p * d;
        memcpy(row + l, &r, sizeof r);
    }
    for (; l < n; l++)
        row[l] -= prow[l] * dum;
}

// Solves a x = b in place for an n x n row-major a, with full pivoting. On success b holds the
// solution and a is overwritten in the Gauss-Jordan way; the column interchanges recorded in
// indxr/indxc are not undone. work needs 3 n ints. Returns -1 when no usable pivot is left.
LSQ_KERNEL int gauss_jordan(int n, double *a, double *b, int *work)
{
    // The indices not yet pivoted, kept in ascending order, so that the search
    // meets rows and columns in the order of a full scan (first largest wins).
    int *freel = work, *indxr = work + n, *indxc = work + 2 * n;
    // Each row swap moves the pivot row to index icol, so the rows still to pivot are exactly the
    // unpivoted columns, and one list serves both.
    int nfree = n;
    // 1.0 for a column not yet pivoted, else 0.0: a masked magnitude of 0 never
    // wins the strict comparison below, so masking equals skipping.
    double maskbuf[64];
    std::vector<double> maskheap;
    double *mask = maskbuf;
    // Up to 64 columns use the stack buffer; larger systems take a heap vector that lives until
    // the function returns.
    if (n > 64) {
        maskheap.resize(n);
        mask = maskheap.data();
    }
    for (int j = 0; j < n; j++) {
        freel[j] = j;
        mask[j] = 1.0;
    }
    // The largest multiple of 4 not above n: the vector part covers columns 0..n4-1 and the scalar
    // loop the rest. For n = 10, n4 = 8.
    const int n4 = n / 4 * 4;
    for (int i = 0; i < n; i++) {
        double big = 0.0;
        int irow = -1, icol = -1;
        // Scans only rows not yet used as pivots, in ascending order, so a tie keeps the first row
        // met.
        for (int fj = 0; fj < nfree; fj++) {
            const int j = freel[fj];
            const double *aj = a + j * n;
            // Largest masked magnitude of the row (NaN never wins), then its
            // first column: the first strict maximum of a row-by-row scan.
            v4d_gj mx = {0, 0, 0, 0};
            for (int k = 0; k < n4; k += 4) {
                v4d_gj v, mk;
                memcpy(&v, aj + k, sizeof v);
                memcpy(&mk, mask + k, sizeof mk);
                // Takes |v| as the larger of v and -v. For NaN both comparisons are false, so NaN
                // never replaces the running maximum.
                v4d_gj nv = -v;
                v4d_gj av = (v > nv ? v : nv) * mk;
                mx = av > mx ? av : mx;
            }
            // Folds the four lanes into one value; the scalar columns past n4 are folded in next.
            double rowmax = 0.0;
            for (int l = 0; l < 4; l++)
                if (mx[l] > rowmax)
                    rowmax = mx[l];
            for (int k = n4; k < n; k++) {
                double v = std::fabs(aj[k]) * mask[k];
                if (v > rowmax)
                    rowmax = v;
            }
            // A strict comparison, so a later row with an equal maximum does not displace an
            // earlier one.
            if (rowmax > big) {
                big = rowmax;
                irow = j;
                // Finds the first column whose masked magnitude equals the row maximum, giving the
                // same column a plain left-to-right scan would pick.
                for (int k = 0; k < n; k++)
                    if (std::fabs(aj[k]) * mask[k] == rowmax) {
                        icol = k;
                        break;
                    }
            }
        }
        // icol stays -1 when every remaining masked entry is zero or NaN. A best magnitude under
        // 1e-30 is also treated as a singular system.
        if (icol < 0 || big < 1e-30)
            return -1;
        {
            // Drops icol from the free list while keeping the list ascending, and masks its column
            // out of later searches.
            int f = 0;
            while (freel[f] != icol)
                f++;
            for (; f + 1 < nfree; f++)
                freel[f] = freel[f + 1];
            nfree--;
            mask[icol] = 0.0;
        }
        // Moves the pivot onto the diagonal by swapping rows irow and icol of both a and b.
        if (irow != icol) {
            for (int l = 0; l < n; l++)
                std::swap(a[irow * n + l], a[icol * n + l]);
            std::swap(b[irow], b[icol]);
        }
        indxr[i] = irow;
        indxc[i] = icol;
        double *prow = a + icol * n;
        // The pivot is set to 1 before the row is scaled, so it ends up holding 1/pivot, as the
        // in-place Gauss-Jordan update requires.
        double pivinv = 1.0 / prow[icol];
        prow[icol] = 1.0;
        for (int l = 0; l < n; l++)
            prow[l] *= pivinv;
        b[icol] *= pivinv;
        // Clears column icol in every other row. row[icol] is set to 0 before subtracting, so it
        // ends up holding -pivinv * dum.
        for (int ll = 0; ll < n; ll++) {
            if (ll == icol)
                continue;
            double *row = a + ll * n;
            double dum = row[icol];
            row[icol] = 0.0;
            eliminate_row(n, row, prow, dum);
            b[ll] -= b[icol] * dum;
        }
    }
    return 0;
}

} // namespace lsq_detail

using namespace lsq_detail;

/* ---------------------------------------------------------------- matrices */

double *alloc_matrix(lsq_matrix_t *m, int rows, int cols)
{
    // Clears the header first, so a failed call leaves rows, cols and data at 0/null, not stale
    // values.
    if (!m)
        return nullptr;
    m->rows = 0;
    m->cols = 0;
    m->data = nullptr;
    // Rejects a product rows x cols x sizeof(double) that would overflow size_t before calloc is
    // reached.
    if (rows < 1 || cols < 1 || (size_t)rows > SIZE_MAX / sizeof(double) / (size_t)cols)
        return nullptr;
    // calloc returns zeroed memory, and the size fields are set only when it succeeds.
    m->data = static_cast<double *>(calloc((size_t)rows * (size_t)cols, sizeof(double)));
    if (m->data) {
        m->rows = rows;
        m->cols = cols;
    }
    return m->data;
}

// Releases the data and resets the header, so calling it a second time frees a null pointer.
void free_matrix(lsq_matrix_t *m)
{
    if (!m)
        return;
    m->rows = 0;
    m->cols = 0;
    free(m->data);
    m->data = nullptr;
}

/* ---------------------------------------------------------------- lst_sqr */

int lst_sqr(int nunk, int nobs, const double *y, const double *w, const lsq_matrix_t *X, double *x_out, lsq_matrix_t *N,
            lsq_matrix_t *XW, lsq_matrix_t *piv, double *chi2_out)
{
    // Solves for nunk unknowns from nobs weighted observations. X is unknown-major (row i holds
    // unknown i across observations). XW keeps the weighted design, piv the pivot indices, and N
    // the solved matrix with the standard deviations on its diagonal.
    if (nunk < 1 || nobs < 1 || !y || !w || !X || !x_out || !N || !XW || !piv || !chi2_out)
        return -1;
    // Row strides are the matrices' own cols, so buffers larger than needed are accepted. piv
    // needs room for the 3 nunk pivot indices.
    if (!X->data || X->rows < nunk || X->cols < nobs || !N->data || N->rows < nunk || N->cols < nunk || !XW->data ||
        XW->rows < nunk || XW->cols < nobs || !piv->data || (long)piv->rows * piv->cols < 3L * nunk)
        return -1;
    const int xs = X->cols, ws = XW->cols;
    std::vector<double> a((size_t)nunk * nunk), b(nunk);
    std::vector<int> work(3 * (size_t)nunk);
    // XW(i, k) = X(i, k) w_k, and b_i sums XW(i, k) y_k in observation order.
    for (int i = 0; i < nunk; i++) {
        double bi = 0.0;
        for (int k = 0; k < nobs; k++) {
            XW->data[i * ws + k] = X->data[i * xs + k] * w[k];
            bi += XW->data[i * ws + k] * y[k];
        }
        b[i] = bi;
    }
    // The normal matrix a(i, l) = sum over k of XW(i, k) X(l, k), built full, not from one
    // triangle.
    for (int i = 0; i < nunk; i++)
        for (int l = 0; l < nunk; l++) {
            double s = 0.0;
            for (int k = 0; k < nobs; k++)
                s += XW->data[i * ws + k] * X->data[l * xs + k];
            a[i * nunk + l] = s;
        }
    // On failure x_out, N, piv and chi2_out are left untouched, though XW has already been
    // written.
    if (gauss_jordan(nunk, a.data(), b.data(), work.data()) != 0)
        return -1;
    // The three index lists (free list, indxr, indxc) are copied into piv as doubles.
    for (int i = 0; i < 3 * nunk; i++)
        piv->data[i] = work[i];
    double chi2 = 0.0;
    for (int k = 0; k < nobs; k++) {
        double pred = 0.0;
        for (int i = 0; i < nunk; i++)
            pred += X->data[i * xs + k] * b[i];
        double r = y[k] - pred;
        chi2 += w[k] * r * r;
    }
    // Divides the weighted sum of squared residuals by the degrees of freedom nobs - nunk. With as
    // many observations as unknowns the raw sum is kept.
    if (nobs != nunk)
        chi2 /= (double)(nobs - nunk);
    for (int i = 0; i < nunk; i++) {
        x_out[i] = b[i];
        for (int l = 0; l < nunk; l++)
            N->data[i * N->cols + l] = a[i * nunk + l];
        // The diagonal of N becomes sqrt(|a_ii chi2|), and the off-diagonal entries are copied
        // unchanged.
        N->data[i * N->cols + i] = std::sqrt(std::fabs(a[i * nunk + i] * chi2));
    }
    *chi2_out = chi2;
    return 0;
}

/* ---------------------------------------------------------------- gain */

// Channel ch (from 0) of the spectrum re-binned by g; 100000.0 past the data.
static inline float rebin_channel(double g, const int32_t *spec, int nch, int ch)
{
    // Channel ch counts from 1 in the re-binning, so x = (ch + 1) / g. With g = 1 and ch = 9: x =
    // 10, b = 10, d = 0, and the result is 2M / 2 = spec[9].
    double x = (double)(ch + 1) / g;
    double xb = x + 0.5;
    // Written as !(xb < nch), so a NaN position also gets the filler.
    if (!(xb < (double)nch))
        return 100000.0f;
    int b = (int)xb;
    // A triple starting two channels below b needs b >= 2, so channels that map below that read 1.
    if (b < 2)
        return 1.0f;
    // d lies in [-0.5, 0.5). Below, a quadratic through L, M and R is evaluated at offset d and
    // divided by 2 g, which keeps the total count under the stretch.
    double d = x - b;
    double L = spec[b - 2], M = spec[b - 1], R = spec[b];
    // Rounded to float first and then tested, so a value that rounds to a negative float becomes
    // 1.
    float v = (float)(((R - L) * d + 2.0 * M + d * (L + R - 2.0 * M) * d) / (2.0 * g));
    return v < 0 ? 1.0f : v;
}

// Fills out[0..nch-1] with the spectrum re-binned by g. Returns the number of leading channels
// holding data, not filler. Positions grow with c, so filler channels always form a tail.
int gain(double g, const int32_t *spec, float *out, int nch)
{
    if (!spec || !out || nch < 1)
        return 0;
    // A gain that is zero, negative, NaN or infinite makes every channel filler and reports no
    // data.
    if (!(g > 0) || !std::isfinite(g)) {
        for (int c = 0; c < nch; c++)
            out[c] = 100000.0f;
        return 0;
    }
    int data = 0;
    for (int c = 0; c < nch; c++) {
        // The same test rebin_channel applies, repeated here to count the data channels.
        bool filler = !((double)(c + 1) / g + 0.5 < (double)nch);
        out[c] = rebin_channel(g, spec, nch, c);
        if (!filler)
            data = c + 1;
    }
    return data;
}

/* ---------------------------------------------------------------- reductions */

static int32_t sat32(int64_t v)
{
    // Clamps a 64-bit sum into the int32 range, so large summed counts saturate instead of
    // wrapping.
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

void reduce_spc_loi(int32_t *spec)
{
    if (!spec)
        return;
    // A full-size scratch buffer, so channels past 281 end up 0 after the copy back.
    int32_t out[LSQ_MAX_CHANNELS] = {0};
    for (int i = 0; i < 36; i++)
        out[i] = spec[i];
    struct {
        int first_new, first_old, last_old, width;
    } bands[] = {{36, 36, 267, 2}, {152, 268, 551, 4}, {223, 552, 1023, 8}};
    // Each band sums width consecutive old channels into one new channel until the band's last old
    // channel is used.
    for (auto &bd : bands)
        for (int o = bd.first_old, n = bd.first_new; o + bd.width - 1 <= bd.last_old; o += bd.width, n++) {
            int64_t s = 0;
            for (int k = 0; k < bd.width; k++)
                s += spec[o + k];
            out[n] = sat32(s);
        }
    // The whole buffer is copied back, so spec must hold LSQ_MAX_CHANNELS values.
    memcpy(spec, out, sizeof(out));
}

// Maps a channel counted from 1 onto its reduced index, matching reduce_spc_loi. For example 37
// and 38 map to 36, and 268 maps to 151.
int reduce_ch_loi(int ch)
{
    if (ch >= 1 && ch <= 36)
        return ch - 1;
    if (ch >= 37 && ch <= 268)
        return 36 + (ch - 37) / 2;
    if (ch >= 269 && ch <= 552)
        return 152 + (ch - 269) / 4;
    if (ch >= 553 && ch <= 1024)
        return 223 + (ch - 553) / 8;
    // Any channel outside 1..1024 maps to 281, the last reduced channel.
    return 281;
}

// Sums neighbouring pairs into channels 0..511 and zeroes the rest. Channel i reads 2i and 2i + 1,
// both at or above i, so in-place writing never reads a value it has already overwritten.
void reduce_spc_iva(int32_t *spec)
{
    if (!spec)
        return;
    for (int i = 0; i < 512; i++)
        spec[i] = sat32((int64_t)spec[2 * i] + spec[2 * i + 1]);
    for (int i = 512; i < LSQ_MAX_CHANNELS; i++)
        spec[i] = 0;
}

// Halves and rounds half away from zero: 3 maps to 2 and 4 maps to 2.
int reduce_ch_iva(int ch)
{
    return (int)std::round((float)ch * 0.5f);
}

/* ---------------------------------------------------------------- regions */

int roi_join_all(const roi_list_t *in, roi_list_t *out)
{
    // Appends the merged regions of in to out, keeping what out already holds. Both counts are
    // range-checked before use.
    if (!in || !out || in->count < 0 || in->count > LSQ_MAX_ROIS || out->count < 0 || out->count > LSQ_MAX_ROIS)
        return -1;
    // Each sweep merges every region into the first overlapping region kept so far. Sweeps repeat
    // until one changes nothing, because a widened region can come to overlap another that was
    // kept earlier.
    roi_list_t cur = *in, next;
    for (;;) {
        next.count = 0;
        bool changed = false;
        for (int i = 0; i < cur.count; i++) {
            const roi_entry_t &r = cur.roi[i];
            bool merged = false;
            for (int j = 0; j < next.count; j++) {
                roi_entry_t &q = next.roi[j];
                // Closed intervals overlap when each starts no later than the other ends. Regions
                // that only touch at consecutive channels are not merged.
                if (r.lo <= q.hi && q.lo <= r.hi) {
                    q.lo = std::min(q.lo, r.lo);
                    q.hi = std::max(q.hi, r.hi);
                    changed = merged = true;
                    break;
                }
            }
            if (!merged)
                next.roi[next.count++] = r;
        }
        // After the last sweep next equals cur, so next holds the final list whichever way the
        // loop ends.
        if (!changed)
            break;
        cur = next;
    }
    // Checked before anything is appended, so a list too long to hold leaves out unchanged.
    if (out->count + next.count > LSQ_MAX_ROIS)
        return -1;
    for (int i = 0; i < next.count; i++)
        out->roi[out->count++] = next.roi[i];
    return 0;
}

// Merges in into out, replacing out's contents, then orders the regions by lower bound. The
// insertion sort is stable and cheap for at most LSQ_MAX_ROIS entries.
int roi_join_sort(const roi_list_t *in, roi_list_t *out)
{
    if (!out)
        return -1;
    // roi_join_all appends, so out is emptied first.
    out->count = 0;
    if (roi_join_all(in, out) != 0)
        return -1;
    for (int i = 1; i < out->count; i++) {
        roi_entry_t v = out->roi[i];
        int j = i - 1;
        while (j >= 0 && out->roi[j].lo > v.lo) {
            out->roi[j + 1] = out->roi[j];
            j--;
        }
        out->roi[j + 1] = v;
    }
    return 0;
}

/* ---------------------------------------------------------------- the fit */

namespace {

// The aligned vector type used for values held in registers; memory is reached only through v4d_u.
typedef double v4d __attribute__((vector_size(32)));
// The same vector for unaligned memory.
typedef double v4d_u __attribute__((vector_size(32), aligned(8), may_alias));

// Macros rather than helpers: a helper passing vectors would not inline into
// the per-target clones with every compiler.
#define LOAD4(p)     (*reinterpret_cast<const v4d_u *>(p))
// Writes four doubles through the unaligned alias type, so no alignment of p is needed.
#define STORE4(p, v) (*reinterpret_cast<v4d_u *>(p) = (v))
#define SPLAT(x)     (v4d{(x), (x), (x), (x)})

// One tile of the weighted products: rows i0..i0+3, NV vectors of columns
// from l0; Nm(i, l) = sum over k, in order, of XW(k, i) XT(k, l) with
// XW(k, i) = XT(k, i) w_k. With B set it also sums b_i = sum of XW(k, i) y_k.
// Each element is one running sum over the points, so vectorising across
// elements keeps the plain summation order.
template <int NV, bool B>
inline __attribute__((always_inline)) void product_tile(int P, int m, const double *XW, const double *XT,
                                                        const double *y, int i0, int l0, double *Nm, double *b)
{
    // Four rows by NV vectors of running sums, each kept in registers across the whole point loop.
    v4d acc[4][NV];
#pragma GCC unroll 4
    for (int r = 0; r < 4; r++)
#pragma GCC unroll 4
        for (int v = 0; v < NV; v++)
            acc[r][v] = SPLAT(0.0);
    v4d bacc = SPLAT(0.0);
    // Points are taken in order, so each element adds its terms in the same sequence as the scalar
    // lst_sqr loop.
    for (int k = 0; k < m; k++) {
        const double *xw = XW + (size_t)k * P + i0;
        const double *xr = XT + (size_t)k * P + l0;
        v4d col[NV];
#pragma GCC unroll 4
        for (int v = 0; v < NV; v++)
            col[v] = LOAD4(xr + 4 * v);
#pragma GCC unroll 4
        for (int r = 0; r < 4; r++) {
            const v4d s = SPLAT(xw[r]);
#pragma GCC unroll 4
            for (int v = 0; v < NV; v++)
                acc[r][v] += s * col[v];
        }
        // b needs adding only once per row block, so just the first tile of each block computes
        // it.
        if (B)
            bacc += LOAD4(xw) * SPLAT(y[k]);
    }
#pragma GCC unroll 4
    for (int r = 0; r < 4; r++)
#pragma GCC unroll 4
        for (int v = 0; v < NV; v++)
            STORE4(Nm + (size_t)(i0 + r) * P + l0 + 4 * v, acc[r][v]);
    // b must have room for P values, because the store writes four of them at i0.
    if (B)
        STORE4(b + i0, bacc);
}

// The upper block triangle of the normal matrix and the right-hand side b.
LSQ_KERNEL void normal_upper(int P, int m, const double *w, const double *y, const double *XT, double *XW, double *Nm,
                             double *b)
{
    // XW = XT with row k scaled by w_k. The zero padding of XT stays zero, so padded unknowns add
    // nothing.
    for (int k = 0; k < m; k++) {
        const v4d wk = SPLAT(w[k]);
        for (int i = 0; i < P; i += 4)
            STORE4(XW + (size_t)k * P + i, LOAD4(XT + (size_t)k * P + i) * wk);
    }
    // For each block of four rows, tiles start at the diagonal block. Only blocks on or above the
    // diagonal are computed, and eval mirrors the rest.
    for (int i0 = 0; i0 < P; i0 += 4) {
        int l0 = i0;
        bool first = true;
        while (l0 < P) {
            int left = P - l0;
            // Tile widths of 12, 8 or 4 columns are chosen so a tile never reads past P. For P =
            // 12 the blocks at i0 = 0, 4 and 8 use one tile each of width 12, 8 and 4.
            if (left >= 12) {
                if (first)
                    product_tile<3, true>(P, m, XW, XT, y, i0, l0, Nm, b);
                else
                    product_tile<3, false>(P, m, XW, XT, y, i0, l0, Nm, b);
                l0 += 12;
            } else if (left >= 8) {
                if (first)
                    product_tile<2, true>(P, m, XW, XT, y, i0, l0, Nm, b);
                else
                    product_tile<2, false>(P, m, XW, XT, y, i0, l0, Nm, b);
                l0 += 8;
            } else {
                if (first)
                    product_tile<1, true>(P, m, XW, XT, y, i0, l0, Nm, b);
                else
                    product_tile<1, false>(P, m, XW, XT, y, i0, l0, Nm, b);
                l0 += 4;
            }
            // Later tiles of the same row block skip b.
            first = false;
        }
    }
}

// pred_k = sum over i, in order, of X(i, k) x_i; Mp is a multiple of 4.
LSQ_KERNEL void predict(int n, int Mp, const double *Xi, const double *x, double *pred)
{
    // Works four points at a time over all Mp points. Xi is zero past point m, so padded
    // predictions are 0.
    for (int k = 0; k < Mp; k += 4) {
        v4d p = SPLAT(0.0);
        for (int i = 0; i < n; i++)
            p += LOAD4(Xi + (size_t)i * Mp + k) * SPLAT(x[i]);
        STORE4(pred + k, p);
    }
}

// w (y - pred)^2 per point, summed afterwards in point order.
LSQ_KERNEL void weighted_squares(int Mp, const double *y, const double *pred, const double *w, double *out)
{
    // Padded points have y = 0, pred = 0 and w = 1, so they add 0. eval sums only the first m
    // entries anyway.
    for (int k = 0; k < Mp; k += 4) {
        v4d rr = LOAD4(y + k) - LOAD4(pred + k);
        STORE4(out + k, LOAD4(w + k) * rr * rr);
    }
}

// Element-wise quotient by one divisor (exactly rounded, as the scalar one).
LSQ_KERNEL void divide_all(int Mp, const double *num, double den, double *out)
{
    v4d d = SPLAT(den);
    for (int k = 0; k < Mp; k += 4)
        STORE4(out + k, LOAD4(num + k) / d);
}

// The sample at the fit points and the fit's observations in one pass. At
// offsets d between the channel triples (L, M, R) the re-binning of gain()
// interpolates and divides by den = 2 g, rounds to float and stores a
// negative value as 1; points marked 1 (below channel 2) take 1.0, points
// marked 2 (past the data) the filler 100000. Then y = S - r bg and the
// weight 1 / (r^2 bg + S), or 1 where that variance is below 1.
LSQ_KERNEL void sample_points(int Mp, const double *d, const double *L, const double *M, const double *R,
                              const double *mark, double den, const double *bg, double r, double r2, double *y,
                              double *w)
{
    // The intermediate float vector repeats gain()'s rounding to float, so the fit sees exactly
    // the values the re-binning would return.
    typedef float v4f __attribute__((vector_size(16)));
    const v4d two = SPLAT(2.0), vden = SPLAT(den), one = SPLAT(1.0), zero = SPLAT(0.0), filler = SPLAT(100000.0);
    const v4d vr = SPLAT(r), vr2 = SPLAT(r2);
    for (int k = 0; k < Mp; k += 4) {
        v4d dv = LOAD4(d + k), l = LOAD4(L + k), m = LOAD4(M + k), rr = LOAD4(R + k);
        v4d num = (rr - l) * dv + two * m + dv * (l + rr - two * m) * dv;
        v4d f = __builtin_convertvector(__builtin_convertvector(num / vden, v4f), v4d);
        f = f < zero ? one : f;
        v4d mk = LOAD4(mark + k);
        // The mark overrides the interpolated value. Masked points held L = M = R = 0, so their
        // interpolation gave 0, which is discarded.
        v4d S = mk == one ? one : mk == two ? filler : f;
        v4d b = LOAD4(bg + k);
        STORE4(y + k, S - vr * b);
        v4d v = vr2 * b + S;
        // The variance is clamped below at 1 before inverting, so a zero or negative variance
        // gives weight 1 instead of dividing by zero.
        STORE4(w + k, one / (v < one ? one : v));
    }
}

// a(i, l) = sum over k, in order, of XW(i, k) A(l, k) with AT(k, l) = A(l, k).
void response_normal(int n, const double *XW, const double *AT, double *a)
{
    // Each row of a is zeroed and then built from the k terms in order, so every element's sum
    // follows the scalar order.
    for (int i = 0; i < n; i++) {
        double *ai = a + (size_t)i * n;
        for (int l = 0; l < n; l++)
            ai[l] = 0.0;
        for (int k = 0; k < n; k++) {
            const double x = XW[(size_t)i * n + k];
            const double *at = AT + (size_t)k * n;
            const v4d xv = SPLAT(x);
            int l = 0;
            for (; l + 4 <= n; l += 4)
                STORE4(ai + l, LOAD4(ai + l) + xv * LOAD4(at + l));
            for (; l < n; l++)
                ai[l] += x * at[l];
        }
    }
}

// The sample fit at one gain factor: the same arithmetic as lst_sqr with the
// design matrix fixed for the whole scan, so its layouts are prepared once.
struct ScanFit {
    // n unknowns, m fit points, and Mp and P, which are m and n rounded up to multiples of 4 for
    // the vector loops.
    int n = 0, m = 0, Mp = 0, P = 0;
    std::vector<int> chan;              // channel of each fit point
    std::vector<double> pos;            // channel + 1 of each point (re-binning counts from 1)
    std::vector<double> Xi;             // n x Mp, unknown-major (for predictions)
    std::vector<double> XT;             // m x P, point-major, zero padded
    std::vector<double> XW;             // XT with each point's weight, per step
    std::vector<double> y, w, pred, xs; // per step
    // Per-point interpolation inputs: the offset d, the triple L, M, R, the background at the
    // point, and the squared residuals.
    std::vector<double> dd, Lv, Mv, Rv, bgp, sq;
    std::vector<double> mark;     // 0 interpolated, 1 below channel 2, 2 past the data
    std::vector<double> Nm, a, b; // P x P products, n x n system
    std::vector<int> work;

    void init(int n_, const std::vector<int> &chan_, const std::vector<double> &R)
    {
        n = n_;
        chan = chan_;
        m = (int)chan.size();
        // Padding rounds up to a multiple of 4: m = 10 gives Mp = 12, and n = 3 gives P = 4.
        Mp = (m + 3) / 4 * 4;
        P = (n + 3) / 4 * 4;
        // Padded positions are 1.0 rather than 0, so dividing them by g stays finite.
        pos.assign(Mp, 1.0);
        for (int k = 0; k < m; k++)
            pos[k] = (double)(chan[k] + 1);
        Xi.assign((size_t)n * Mp, 0.0);
        // R is read as n rows of m responses. The point-major copy XT is zero beyond column n.
        XT.assign((size_t)m * P, 0.0);
        for (int i = 0; i < n; i++)
            for (int k = 0; k < m; k++) {
                Xi[(size_t)i * Mp + k] = R[(size_t)i * m + k];
                XT[(size_t)k * P + i] = R[(size_t)i * m + k];
            }
        XW.assign((size_t)m * P, 0.0);
        y.assign(Mp, 0.0);
        w.assign(Mp, 0.0);
        pred.assign(Mp, 0.0);
        xs.assign(Mp, 0.0);
        dd.assign(Mp, 0.0);
        Lv.assign(Mp, 0.0);
        Mv.assign(Mp, 0.0);
        Rv.assign(Mp, 0.0);
        bgp.assign(Mp, 0.0);
        sq.assign(Mp, 0.0);
        mark.assign(Mp, 0.0);
        Nm.assign((size_t)P * P, 0.0);
        a.assign((size_t)n * n, 0.0);
        b.assign(P, 0.0);
        work.assign(3 * (size_t)n, 0);
    }

    // The sample re-binned by g at the fit points, as gain() computes it, and
    // the observations and weights of the fit.
    void observe(double g, const int32_t *spec, int wnch, double r)
    {
        // xs_k = (chan_k + 1) / g, rounded the same way as the scalar division in rebin_channel.
        divide_all(Mp, pos.data(), g, xs.data());
        for (int k = 0; k < m; k++) {
            double x = xs[k], xb = x + 0.5;
            // bi is capped at wnch before the conversion to int, so a huge or NaN position is
            // never converted and is marked as past the data.
            int bi = xb < (double)wnch ? (int)xb : wnch;
            // The same two cases as rebin_channel: past the data gives filler, and below channel 2
            // gives 1.
            if (bi >= wnch || bi < 2) {
                mark[k] = bi < 2 ? 1.0 : 2.0;
                dd[k] = Lv[k] = Mv[k] = Rv[k] = 0.0;
                continue;
            }
            mark[k] = 0.0;
            dd[k] = x - bi;
            Lv[k] = spec[bi - 2];
            Mv[k] = spec[bi - 1];
            Rv[k] = spec[bi];
        }
        // The divisor 2 g and r^2 are passed in precomputed, matching the arithmetic of gain() and
        // lst_sqr.
        sample_points(Mp, dd.data(), Lv.data(), Mv.data(), Rv.data(), mark.data(), 2.0 * g, bgp.data(), r, r * r,
                      y.data(), w.data());
    }

    // Fills x and sd; 0 or -1 for a singular system.
    void set_background(const int32_t *bgs)
    {
        // The background does not change with g, so it is gathered once per scan at the fit
        // channels, not at every step.
        for (int k = 0; k < m; k++)
            bgp[k] = bgs[chan[k]];
    }

    // Fills x and sd; 0 or -1 for a singular system. set_background first.
    int eval(double g, const int32_t *spec, int wnch, double r, double *chi2_out, double *x, double *sd)
    {
        // Must follow init and set_background. Each step rebuilds the weights, the normal system
        // and the solution from scratch.
        observe(g, spec, wnch, r);
        normal_upper(P, m, w.data(), y.data(), XT.data(), XW.data(), Nm.data(), b.data());
        // Mirrors the upper block triangle into a full n x n matrix, dropping the padding.
        for (int i = 0; i < n; i++)
            for (int l = 0; l < n; l++)
                a[(size_t)i * n + l] = l >= i ? Nm[(size_t)i * P + l] : Nm[(size_t)l * P + i];
        if (gauss_jordan(n, a.data(), b.data(), work.data()) != 0)
            return -1;
        predict(n, Mp, Xi.data(), b.data(), pred.data());
        weighted_squares(Mp, y.data(), pred.data(), w.data(), sq.data());
        double chi2 = 0.0;
        for (int k = 0; k < m; k++)
            chi2 += sq[k];
        // Same degrees-of-freedom scaling as lst_sqr; with m == n the raw sum is kept.
        if (m != n)
            chi2 /= (double)(m - n);
        for (int i = 0; i < n; i++) {
            x[i] = b[i];
            // Standard deviations come from the diagonal of the reduced matrix times chi2, as in
            // lst_sqr.
            sd[i] = std::sqrt(std::fabs(a[(size_t)i * n + i] * chi2));
        }
        *chi2_out = chi2;
        return 0;
    }
};

// spec_out needs LSQ_MAX_CHANNELS floats. It always receives the unreduced sample spectrum over
// nch channels.
void fill_spec_out(const lsq_sample_t *sample, int nch, float g, float *spec_out)
{
    if (!spec_out)
        return;
    // Below a gain of 0.001 the raw counts are copied as they are. Otherwise the spectrum is
    // re-binned by that gain.
    if (g >= 0.001f) {
        gain(g, sample->sample_spec, spec_out, nch);
    } else {
        for (int c = 0; c < nch; c++)
            spec_out[c] = (float)sample->sample_spec[c];
    }
    for (int c = nch; c < LSQ_MAX_CHANNELS; c++)
        spec_out[c] = 0.0f;
}

// Fits the sample against the standards' responses. The responses come first, from the standards,
// at every channel of the regions. The sample fit is then scanned over gain factors from 0.94,
// coarsely and then finely around the best one. The best fit is written to sample, gain_out and
// spec_out.
int calc_activity_impl(lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg, const roi_list_t *rois,
                       int nch, float *gain_out, float *spec_out, int reduction)
{
    if (!rois || !gain_out || nch < 1 || nch > LSQ_MAX_CHANNELS || rois->count < 0 || rois->count > LSQ_MAX_ROIS ||
        validate_fit_inputs(sample, set, bg) != 0)
        return -1;

    // The caller's records are only read; spectra that the reduction changes
    // are reduced in private copies.
    const int N = set->count;
    // Regions are checked against nch before any reduction, and checked again after their bounds
    // are mapped.
    for (int i = 0; i < rois->count; i++)
        if (rois->roi[i].lo < 0 || rois->roi[i].lo > rois->roi[i].hi || rois->roi[i].hi >= nch)
            return -1;
    roi_list_t rl = *rois;
    const int32_t *smp = sample->sample_spec, *bgs = bg->bg_spec;
    std::vector<const int32_t *> cal(N), sbg(N);
    for (int k = 0; k < N; k++) {
        cal[k] = set->standards[k].calib_spec;
        sbg[k] = set->standards[k].bg_spec;
    }
    std::vector<int32_t> reduced;

    // wnch is the number of channels in the spectra the fit actually reads.
    int wnch = nch;
    // Reduction applies only to full-length spectra, and only for reduction codes 1 and 2; any
    // other input runs unreduced.
    if (nch == LSQ_MAX_CHANNELS && (reduction == 1 || reduction == 2)) {
        auto rspc = reduction == 1 ? reduce_spc_loi : reduce_spc_iva;
        auto rch = reduction == 1 ? reduce_ch_loi : reduce_ch_iva;
        // Layout of the copies: slot 0 is the sample, slot 1 the background, and slots 2 + 2k and
        // 3 + 2k the calibration and background spectra of standard k.
        reduced.resize((size_t)(2 + 2 * N) * LSQ_MAX_CHANNELS);
        // Copies the spectrum, reduces the copy, and points ptr at it, so later code reads reduced
        // data through the same pointers.
        auto take = [&](const int32_t *&ptr, int slot) {
            int32_t *dst = reduced.data() + (size_t)slot * LSQ_MAX_CHANNELS;
            memcpy(dst, ptr, LSQ_MAX_CHANNELS * sizeof(int32_t));
            rspc(dst);
            ptr = dst;
        };
        take(smp, 0);
        take(bgs, 1);
        for (int k = 0; k < N; k++) {
            take(cal[k], 2 + 2 * k);
            take(sbg[k], 3 + 2 * k);
        }
        // Region bounds are mapped with the channel mapping that matches the spectrum reduction.
        for (int i = 0; i < rl.count; i++) {
            rl.roi[i].lo = rch(rl.roi[i].lo);
            rl.roi[i].hi = rch(rl.roi[i].hi);
        }
        // The reduced length follows from the reduction used: 282 channels from reduce_spc_loi,
        // 512 from reduce_spc_iva.
        wnch = reduction == 1 ? 282 : 512;
    }

    // One fit point per channel of every region, in region order. A channel covered by two regions
    // appears twice.
    std::vector<int> chan;
    for (int i = 0; i < rl.count; i++) {
        const roi_entry_t &r = rl.roi[i];
        if (r.lo < 0 || r.lo > r.hi || r.hi >= wnch)
            return -1;
        for (int c = r.lo; c <= r.hi; c++)
            chan.push_back(c);
    }
    const int m = (int)chan.size();
    if (m < 1)
        return -1;

    // Responses of the nuclides at every fit point from the standards.
    std::vector<double> A((size_t)N * N), rk(N);
    for (int k = 0; k < N; k++) {
        const lsq_standard_t &s = set->standards[k];
        // Live times are scaled by 60000. Only their ratio and products enter below.
        double tc = (double)s.calib_lt / 60000.0, tb = (double)s.bg_lt / 60000.0;
        rk[k] = tc / tb;
        for (int j = 0; j < N; j++)
            A[(size_t)j * N + k] = tc * (double)s.weight / 1000.0 * (double)s.activity[j];
    }
    // R holds N rows of m responses. AT is A transposed, for response_normal.
    std::vector<double> R((size_t)N * m), AT((size_t)N * N);
    for (int j = 0; j < N; j++)
        for (int k = 0; k < N; k++)
            AT[(size_t)k * N + j] = A[(size_t)j * N + k];
    {
        std::vector<double> yk(N), wk(N), XWk((size_t)N * N), a((size_t)N * N), b(N);
        std::vector<int> work(3 * (size_t)N);
        bool failed = false;
        // At each fit point the N standards are the observations and the N responses the unknowns.
        // This N x N weighted system is solved per point.
        for (int p = 0; p < m; p++) {
            int c = chan[p];
            for (int k = 0; k < N; k++) {
                double C = cal[k][c], B = sbg[k][c];
                // Net counts of standard k: its calibration counts minus its background scaled by
                // the live-time ratio rk.
                yk[k] = C - rk[k] * B;
                double v = rk[k] * rk[k] * B + C;
                // A zero variance gets weight 1. Any other variance, even a negative one, is
                // inverted as it is.
                wk[k] = v == 0.0 ? 1.0 : 1.0 / v;
            }
            for (int i = 0; i < N; i++) {
                double bi = 0.0;
                for (int k = 0; k < N; k++) {
                    XWk[(size_t)i * N + k] = A[(size_t)i * N + k] * wk[k];
                    bi += XWk[(size_t)i * N + k] * yk[k];
                }
                b[i] = bi;
            }
            // Builds the normal matrix from XWk and A with the same summation order as lst_sqr.
            response_normal(N, XWk.data(), AT.data(), a.data());
            if (gauss_jordan(N, a.data(), b.data(), work.data()) != 0) {
                failed = true;
                continue;
            }
            // Points are still processed after a singular one, but any failure discards all
            // responses below.
            for (int j = 0; j < N; j++)
                R[(size_t)j * m + p] = b[j];
        }
        // A singular response system zeroes every activity and reports LSQ_NO_FIT_CHI2. spec_out
        // is filled using the unchanged input gain.
        if (failed) {
            for (int j = 0; j < N; j++) {
                sample->activity[j] = 0.0f;
                sample->act_sd[j] = 0.0f;
            }
            sample->q_of_fit = (float)LSQ_NO_FIT_CHI2;
            fill_spec_out(sample, nch, *gain_out, spec_out);
            return -1;
        }
    }

    // r scales the background to the sample's live time in the observations and their variances.
    const double ts = (double)sample->sample_lt / 60000.0, tg = (double)bg->bg_lt / 60000.0;
    const double r = ts / tg;
    // The fitted amounts are divided by W, the sample weight times its scaled live time divided by
    // 1000, to give activities.
    const double W = (double)sample->weight * ts / 1000.0;

    ScanFit fit;
    fit.init(N, chan, R);
    fit.set_background(bgs);
    std::vector<double> x(N), sd(N), best_x(N, 0.0), best_sd(N, 0.0);
    // Starting at LSQ_NO_FIT_CHI2, only a chi2 strictly below it is accepted. If no step beats it,
    // the gain stays as given and the activities stay 0.
    double best = LSQ_NO_FIT_CHI2;
    bool accepted = false, failed = false;
    // Starts at the caller's gain, so the fine scan is centred on it if the coarse scan accepts
    // nothing.
    double best_g = (double)*gain_out;

    // Evaluates 500 gains start, start + step, and so on. The first strictly smallest chi2 wins,
    // and the best persists across both scans. A singular step stops the scan but keeps what was
    // found.
    auto scan = [&](double start, double step) {
        for (int i = 0; i < 500; i++) {
            double g = start + i * step;
            double chi2;
            if (fit.eval(g, smp, wnch, r, &chi2, x.data(), sd.data()) != 0) {
                failed = true;
                return;
            }
            if (chi2 < best) {
                best = chi2;
                best_g = g;
                accepted = true;
                best_x = x;
                best_sd = sd;
            }
        }
    };
    // Coarse step 0.12 / 500 = 0.00024, so the coarse scan covers 0.94 to 0.94 + 499 x 0.00024 =
    // 1.05976.
    const double coarse = (1.06 - 0.94) / 500.0;
    scan(0.94, coarse);
    if (!failed) {
        // The fine scan spans one coarse step on each side of the best gain, with step 2 x 0.00024
        // / 500 = 0.00000096.
        double start = best_g - coarse, end = best_g + coarse;
        scan(start, (end - start) / 500.0);
    }

    // gain_out changes only when some step was accepted, and spec_out is then re-binned by that
    // gain.
    if (accepted)
        *gain_out = (float)best_g;
    for (int j = 0; j < N; j++) {
        sample->activity[j] = (float)(best_x[j] / W);
        sample->act_sd[j] = (float)(best_sd[j] / W);
    }
    sample->q_of_fit = (float)best;
    fill_spec_out(sample, nch, *gain_out, spec_out);
    // Even after a singular step the best result found so far is stored, but -1 is returned.
    return failed ? -1 : 0;
}

} // namespace

// Public fit entry: an allocation failure anywhere inside becomes -1 instead of escaping to the
// caller.
int calc_activity(lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg, const roi_list_t *rois, int nch,
                  float *gain_out, float *spec_out, int reduction)
{
    try {
        return calc_activity_impl(sample, set, bg, rois, nch, gain_out, spec_out, reduction);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

/* ---------------------------------------------------------------- passes */

namespace {

// The selected nuclides of `set` in set order; each standard's activity list
// is compacted the same way so that nuclide c is again evaluated with standard c.
void compact_set(const lsq_calib_set_t *set, const bool *sel, lsq_calib_set_t *cs)
{
    // Zeroes the whole target first, so entries for unselected nuclides and the tails of the lists
    // read 0.
    memset(cs, 0, sizeof *cs);
    int c = 0;
    for (int i = 0; i < set->count; i++) {
        if (!sel[i])
            continue;
        cs->detection_limit[c] = set->detection_limit[i];
        cs->summ_norm_index[c] = set->summ_norm_index[i];
        cs->summ2_norm_index[c] = set->summ2_norm_index[i];
        for (int l = 0; l < 3; l++)
            cs->alarm_limit[c][l] = set->alarm_limit[i][l];
        cs->standards[c] = set->standards[i];
        // Keeps only the selected nuclides' activities in each standard, so index a in the
        // compacted list is again the a-th selected nuclide.
        int a = 0;
        for (int j = 0; j < set->count; j++)
            if (sel[j])
                cs->standards[c].activity[a++] = set->standards[i].activity[j];
        for (; a < LSQ_MAX_NUCLIDES; a++)
            cs->standards[c].activity[a] = 0.0f;
        c++;
    }
    cs->count = c;
}

// Several large records grouped into one heap object, rather than placed on the stack.
struct PassBuffers {
    lsq_sample_t work;
    lsq_sample_t rebinned;
    roi_list_t gathered, merged;
    float spec[LSQ_MAX_CHANNELS];
};

// Runs one fit with limit checks and an unknown-nuclide test. With amatrix set it may run a second
// fit without the nuclides whose first-pass activity fell below their detection limits. Results
// are mapped back to the caller's full nuclide order at the end.
int passes_impl(lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg, const roi_list_t *extra, int nch,
                int amatrix, int check_sum, int check_norm1, int check_norm2, int reduction, const char *debug_dir,
                fit_fn fit)
{
    if (!sample || !set || !bg)
        return -1;
    // Debug output is written before the inputs are validated, and the trace stays open for the
    // rest of the function.
    write_debug_files(debug_dir, sample, set, bg, extra, nch, amatrix);
    FILE *const trace = debug_trace(debug_dir);
    if (set->count < 1 || set->count > LSQ_MAX_NUCLIDES)
        return -1;
    const int count = set->count;

    // The gain passed to the first fit. The second pass starts from the gain found by the first.
    float gainf = 1.0f;
    sample->summ_act = 0.0f;
    sample->summ_norm_act = 0.0f;
    sample->above_limit = 0;
    for (int i = 0; i < count; i++) {
        sample->limit_bits[i] = 0;
        sample->below_limit[i] = 1;
    }
    // Checked after the sample's summary and limit fields are reset, so a rejected call still
    // leaves them cleared.
    if (nch < 1 || nch > LSQ_MAX_CHANNELS || (extra && (extra->count < 0 || extra->count > LSQ_MAX_ROIS)))
        return -1;
    for (int i = 0; i < count; i++)
        if (set->standards[i].rois.count < 0 || set->standards[i].rois.count > LSQ_MAX_ROIS)
            return -1;

    // sel[i] marks nuclide i of the caller's set as still being fitted. Index c counts only the
    // selected ones and indexes the compacted set and the fit results.
    bool sel[LSQ_MAX_NUCLIDES];
    for (int i = 0; i < LSQ_MAX_NUCLIDES; i++)
        sel[i] = i < count;
    int unknown = 0, above = 0;
    // Allocated with new, so a failure throws std::bad_alloc, which calc_activity_passes turns
    // into -1.
    std::unique_ptr<PassBuffers> pb(new PassBuffers);
    lsq_sample_t &work = pb->work;
    // With every nuclide selected the compacted set is the caller's set; a
    // compacted copy is made only for a pass without some of them.
    std::unique_ptr<lsq_calib_set_t> compacted;
    const lsq_calib_set_t *cs = set;

    // At most two passes. Each starts again from the caller's sample record.
    for (int pass = 0; pass < 2; pass++) {
        work = *sample;
        pb->gathered.count = 0;
        // Fails when the combined list would exceed LSQ_MAX_ROIS, and that failure ends the whole
        // call with -1.
        auto gather = [&](const roi_list_t &l) {
            if (pb->gathered.count + l.count > LSQ_MAX_ROIS)
                return false;
            for (int i = 0; i < l.count; i++)
                pb->gathered.roi[pb->gathered.count++] = l.roi[i];
            return true;
        };
        for (int c = 0; c < cs->count; c++)
            if (!gather(cs->standards[c].rois))
                return -1;
        if (extra && !gather(*extra))
            return -1;
        // The fit reads merged, sorted regions, so overlapping standards' regions give each
        // channel once.
        if (roi_join_sort(&pb->gathered, &pb->merged) != 0)
            return -1;

        // The fit reports its gain through gainf and its re-binned spectrum through pb->spec.
        if (fit(&work, cs, bg, &pb->merged, nch, &gainf, pb->spec, reduction) != 0)
            return -1;

        // The limit checks accumulate alarm bits into above, so it is cleared first in each pass.
        above = 0;
        check_partial_limit(&work, cs, &above, trace);
        check_summary_limit(&work, cs, check_sum, check_norm1, check_norm2, work.summ_act_limit,
                            work.summ_norm_act_limit, work.summ2_norm_act_limit, &work.summ_act, &work.summ_act_sd,
                            &work.summ_norm_act, &work.summ_norm_act_sd, &work.summ2_norm_act, &work.summ2_norm_act_sd,
                            &above, trace);
        unknown = 0;
        // The unknown-nuclide test runs only when check_act_over_bg returns 1, on a copy whose
        // spectrum is replaced by the re-binned one.
        if (check_act_over_bg(&work, bg, nch) == 1) {
            lsq_sample_t &t = pb->rebinned;
            t = work;
            for (int i = 0; i < LSQ_MAX_CHANNELS; i++) {
                float v = i < nch ? pb->spec[i] : 0.0f;
                // NaN becomes 0. 2147483520 is the largest float below 2^31, so values at or
                // beyond either bound saturate and the int32 cast never overflows.
                t.sample_spec[i] = !(v == v)             ? 0
                                   : v >= 2147483520.0f  ? INT32_MAX
                                   : v <= -2147483648.0f ? INT32_MIN
                                                         : (int32_t)v;
            }
            // Channels past the re-binned data hold a filler, not counts: the
            // test looks only at the channels that carry data.
            int data = gainf >= 0.001f ? std::min(nch, gain(gainf, sample->sample_spec, pb->spec, nch)) : nch;
            // This call overwrites pb->spec with a fresh re-binning; t already holds its own copy,
            // so the test is unaffected.
            unknown = check_unknown(&t, cs, bg, data, trace) == 1;
        }

        // Without amatrix, and always after the second pass, the loop ends here.
        if (!amatrix || pass == 1)
            break;
        bool changed = false;
        int left = 0;
        // Walks the caller's indices and the fit's compacted indices together, deselecting each
        // nuclide whose activity is under its detection limit.
        for (int i = 0, c = 0; i < count; i++) {
            if (!sel[i])
                continue;
            if (set->detection_limit[i] > work.activity[c]) {
                sel[i] = false;
                changed = true;
            } else {
                left++;
            }
            c++;
        }
        if (!changed)
            break; // a second pass over the same nuclides would repeat the first
        // The compacted set is always rebuilt from the caller's set and the current selection.
        compacted.reset(new lsq_calib_set_t);
        compact_set(set, sel, compacted.get());
        cs = compacted.get();
        if (left == 0) {
            // Nothing left to fit: every nuclide is reported as dropped, the
            // sums and alarm bits are those of an empty set.
            above = 0;
            check_partial_limit(&work, cs, &above, trace);
            check_summary_limit(&work, cs, check_sum, check_norm1, check_norm2, work.summ_act_limit,
                                work.summ_norm_act_limit, work.summ2_norm_act_limit, &work.summ_act, &work.summ_act_sd,
                                &work.summ_norm_act, &work.summ_norm_act_sd, &work.summ2_norm_act,
                                &work.summ2_norm_act_sd, &above, trace);
            break;
        }
    }

    *sample = work;
    // Maps the compacted results back: selected nuclide i reads fit slot c, and every deselected
    // nuclide reads as zero and below its limit.
    for (int i = 0, c = 0; i < count; i++) {
        if (sel[i]) {
            sample->activity[i] = work.activity[c];
            sample->act_sd[i] = work.act_sd[c];
            sample->limit_bits[i] = work.limit_bits[c];
            // A nuclide is also reported below its limit when its standard deviation exceeds its
            // activity.
            sample->below_limit[i] =
                (set->detection_limit[i] > work.activity[c] || work.act_sd[c] > work.activity[c]) ? 1 : 0;
            c++;
        } else {
            sample->activity[i] = 0.0f;
            sample->act_sd[i] = 0.0f;
            sample->limit_bits[i] = 0;
            sample->below_limit[i] = 1;
        }
    }
    // The alarm bits, unknown flag and gain come from the last pass that ran.
    sample->above_limit = above;
    sample->unknown_nuclide = unknown;
    sample->gain_corr = gainf;
    if (trace)
        fprintf(trace, "above_limit:0x%x\n", above);
    return 0;
}

} // namespace

namespace lsq_detail {

// Same as lsq_calc_activity but with a replaceable fit routine; a null fit selects calc_activity.
int calc_activity_passes(lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg,
                         const roi_list_t *extra_rois, int nch, int amatrix, int check_sum, int check_norm1,
                         int check_norm2, int reduction, const char *debug_dir, fit_fn fit)
{
    try {
        // Allocation failures in the passes, including PassBuffers and the compacted sets, become
        // -1.
        return passes_impl(sample, set, bg, extra_rois, nch, amatrix, check_sum, check_norm1, check_norm2, reduction,
                           debug_dir, fit ? fit : calc_activity);
    } catch (const std::bad_alloc &) {
        return -1;
    }
}

} // namespace lsq_detail

// Public entry for the full procedure with the built-in fit. Its results are written into sample.
int lsq_calc_activity(lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg,
                      const roi_list_t *extra_rois, int nch, int amatrix, int check_sum, int check_norm1,
                      int check_norm2, int reduction, const char *debug_dir)
{
    return calc_activity_passes(sample, set, bg, extra_rois, nch, amatrix, check_sum, check_norm1, check_norm2,
                                reduction, debug_dir, calc_activity);
}
