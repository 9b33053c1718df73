/*
 * Converts between channel and energy through a quadratic calibration, and searches a peak list by
 * center range, by nearest center, by largest area and by ratios of centers. A singlet is a record
 * whose flags are 0; with singlets_only set, every search skips all other records. No routine
 * sorts or changes the list, so the indices they return refer to the caller's order. Each
 * comparison is strict, so ties go to the earliest peak. match_peak_pattern combines the
 * conversion with a ratio test over a brute-force enumeration of line and peak subsets.
 */
#include "analysis/peak_util.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// Evaluated in double and rounded to float once; with a2 = 0, a1 = 3 and a0 = 0, channel 100 gives
// 300 keV.
extern "C" float ch2ene(double ch, double a2, double a1, double a0)
{
    return (float)(a2 * ch * ch + ch * a1 + a0);
}

extern "C" float ene2ch(float E, float a2, float a1, float a0)
{
    // A zero a2 makes the calibration linear: E = 662, a1 = 3 and a0 = 0 give 220.67 channels.
    if (a2 == 0.0f)
        return (E - a0) / a1;
    // Solves a2*ch^2 + a1*ch + (a0 - E) = 0. The + root is used unless it is negative, in which
    // case the - root is returned.
    double d = (double)a1 * a1 - 4.0 * (double)a2 * ((double)a0 - E);
    double r1 = (-(double)a1 + std::sqrt(d)) / (2.0 * a2);
    if (r1 < 0.0)
        return (float)((-(double)a1 - std::sqrt(d)) / (2.0 * a2));
    return (float)r1;
}

namespace {

inline bool eligible(const peak_rec_t &p, int singlets_only)
{
    // With singlets_only clear every record qualifies; otherwise only records with flags 0 do.
    return !singlets_only || p.flags == 0;
}

} // namespace

extern "C" int peaks_equal(float x, float ref, float lo, float hi, float *dist)
{
    float d = INFINITY;
    int r = 0;
    // The window scales with ref: ref 100 with lo 0.98 and hi 1.02 accepts 98..102 and reports
    // |100 - x|.
    if (lo * ref <= x && x <= hi * ref) {
        d = std::fabs(ref - x);
        r = 1;
    }
    if (dist)
        *dist = d;
    return r;
}

extern "C" int get_num_singlets(const peak_rec_t *peaks, int count)
{
    int n = 0;
    for (int i = 0; i < count; i++)
        if (peaks[i].flags == 0)
            n++;
    return n;
}

extern "C" int find_singlet_index(const peak_rec_t *peaks, int count, int k)
{
    int n = 0;
    for (int i = 0; i < count; i++) {
        if (peaks[i].flags != 0)
            continue;
        if (n == k)
            return i;
        n++;
    }
    // Example: flags 0, 1, 0 with k = 1 give index 2, while k = 2 also gives 2, which is the
    // singlet count, so callers must check the count first.
    return n;
}

extern "C" int find_peaks_in_range(int *n, const peak_rec_t *peaks, int count, float lo, float hi, int singlets_only)
{
    int m = 0;
    for (int i = 0; i < count; i++)
        if (eligible(peaks[i], singlets_only) && lo <= peaks[i].center && peaks[i].center <= hi)
            m++;
    if (n)
        *n = m;
    return m;
}

extern "C" int find_closest_peak_in_range(int *index, int *found, const peak_rec_t *peaks, int count, float x,
                                          int singlets_only)
{
    int best_i = -1;
    float best = INFINITY;
    for (int i = 0; i < count; i++) {
        if (!eligible(peaks[i], singlets_only))
            continue;
        float d = std::fabs(peaks[i].center - x);
        // The best_i < 0 test takes the first eligible peak even when its distance is not finite;
        // the strict < keeps the earliest of equal distances.
        if (best_i < 0 || d < best) {
            best = d;
            best_i = i;
        }
    }
    if (index)
        *index = best_i;
    if (found)
        *found = best_i >= 0;
    return best_i >= 0;
}

extern "C" int find_peak_with_closest_ratio(float *ratio, int *index, float x, const peak_rec_t *peaks, int count,
                                            float target, float rmin, float rmax, int singlets_only)
{
    int best_i = -1;
    float best_r = 0;
    float best = INFINITY;
    // A window that includes 0 lets "no peak" compete as ratio 0; its index is
    // then that of the peak examined last.
    bool zero_competes = rmin <= 0 && 0 <= rmax;
    for (int i = 0; i < count; i++) {
        if (!eligible(peaks[i], singlets_only))
            continue;
        // g is x over the center: x = 300 and center 200 give 1.5. It is kept when it lies inside
        // rmin..rmax and is nearer to target than any earlier ratio.
        float g = x / peaks[i].center;
        if (rmin <= g && g <= rmax) {
            float d = std::fabs(g - target);
            if (d < best) {
                best = d;
                best_i = i;
                best_r = g;
            }
        }
        if (zero_competes) {
            float d = std::fabs(target);
            if (d < best) {
                best = d;
                best_i = i;
                best_r = 0;
            }
        }
    }
    if (ratio)
        *ratio = best_r;
    if (index)
        *index = best_i;
    return best_i >= 0;
}

extern "C" int find_max_peak_in_range(int *index, int *matches, const peak_rec_t *peaks, int count, float lo, float hi,
                                      int singlets_only)
{
    int best_i = -1, m = 0;
    int32_t best = 0;
    for (int i = 0; i < count; i++) {
        if (!eligible(peaks[i], singlets_only))
            continue;
        if (lo <= peaks[i].center && peaks[i].center <= hi) {
            m++;
            // Because best starts at 0, only positive areas can be chosen, yet every peak in range
            // still counts toward *matches. The result can therefore be 0 while *matches is
            // positive.
            if (peaks[i].area > best) {
                best = peaks[i].area;
                best_i = i;
            }
        }
    }
    if (index)
        *index = best_i;
    if (matches)
        *matches = m;
    return best_i >= 0;
}

extern "C" int find_peaks_with_ratio2(const peak_rec_t *peaks, int count, float ratio, float lo, float hi, float rmin,
                                      float rmax, int singlets_only, int *index1, int *index2)
{
    // b1 and b2 stay 0 when no pair matches, so the indices mean something only when the result is
    // nonzero.
    int n = 0, b1 = 0, b2 = 0;
    float best = INFINITY;
    for (int p = 0; p < count; p++) {
        const peak_rec_t &pp = peaks[p];
        if (!eligible(pp, singlets_only) || pp.center < lo || pp.center > hi)
            continue;
        for (int q = 0; q < count; q++) {
            const peak_rec_t &pq = peaks[q];
            if (!eligible(pq, singlets_only) || pq.center < lo || pq.center > hi)
                continue;
            // Both orders of every pair are tried, including p == q, which gives ratio 1.
            float r = pp.center / pq.center;
            if (rmin * ratio <= r && r <= rmax * ratio) {
                n++;
                // The deviation is relative to the target: with ratio 1.1355 and r = 1.14, dev =
                // |1 - 1.0040| = 0.004.
                float dev = std::fabs(1.0f - r / ratio);
                if (dev < best) {
                    best = dev;
                    b1 = p;
                    b2 = q;
                }
            }
        }
    }
    if (index1)
        *index1 = b1;
    if (index2)
        *index2 = b2;
    return n;
}

extern "C" int find_peaks_with_ratio3(const peak_rec_t *peaks, int count, float ratio1, float ratio2, float lo,
                                      float hi, float rmin, float rmax, int singlets_only, int *i1, int *i2, int *i3)
{
    auto ok = [&](int i) {
        return eligible(peaks[i], singlets_only) && lo <= peaks[i].center && peaks[i].center <= hi;
    };
    int r1 = 0, r2 = 0, r3 = 0, res = 0;
    // The !res tests in both outer loops end the search at the first triple found, not the closest
    // one; the outputs stay 0 when none is found.
    for (int i = 0; i < count && !res; i++) {
        if (!ok(i))
            continue;
        for (int j = 0; j < count && !res; j++) {
            if (!ok(j))
                continue;
            float a = peaks[i].center / peaks[j].center;
            if (a < rmin * ratio1 || a > rmax * ratio1)
                continue;
            for (int k = 0; k < count; k++) {
                if (!ok(k))
                    continue;
                float b = peaks[i].center / peaks[k].center;
                if (rmin * ratio2 <= b && b <= rmax * ratio2) {
                    r1 = i;
                    r2 = j;
                    r3 = k;
                    res = 1;
                    break;
                }
            }
        }
    }
    if (i1)
        *i1 = r1;
    if (i2)
        *i2 = r2;
    if (i3)
        *i3 = r3;
    return res;
}

extern "C" int match_peak_pattern(const float *energies, const int *groups, int nlines, int ngroups,
                                  const peak_rec_t *peaks, int count, int min_lines, float rmin, float rmax,
                                  int *line_index, int *peak_index, calib_coef_t calib, int *group)
{
    if (group)
        *group = -1;
    if (nlines < 2 || count < 0 || nlines > MATCH_PATTERN_MAX_LINES || !energies || !line_index || !peak_index)
        return 0;
    if (count > 0 && !peaks)
        return 0;
    // Only the first 8 records take part; they are converted to energies and sorted highest first.
    // peak_index positions refer to this sorted array, and these equal list positions only when
    // the list is already highest first and the calibration rises with channel.
    int m = count < MATCH_PATTERN_MAX_PEAKS ? count : MATCH_PATTERN_MAX_PEAKS;
    float pe[MATCH_PATTERN_MAX_PEAKS];
    for (int k = 0; k < m; k++)
        pe[k] = ch2ene(peaks[k].center, calib.a2, calib.a1, calib.a0);
    std::sort(pe, pe + m, [](float a, float b) { return a > b; });

    const int nbits = nlines + m;
    const uint32_t line_mask = (1u << nlines) - 1u;
    int li[MATCH_PATTERN_MAX_PEAKS], pi[MATCH_PATTERN_MAX_PEAKS];
    // Each mask picks lines in its low nlines bits and peaks in the bits above them. Masks run
    // from all bits set downward, and the first mask that passes is returned, which is not always
    // the largest match. With 6 lines and 8 peaks there are 16383 masks.
    for (uint32_t mask = (1u << nbits) - 1u; mask > 0; mask--) {
        uint32_t lines = mask & line_mask;
        uint32_t pks = mask >> nlines;
        int nl = __builtin_popcount(lines);
        // Lines and peaks are paired in order, so the two counts must be equal and must reach
        // min_lines.
        if (nl != __builtin_popcount(pks) || nl < min_lines)
            continue;
        int a = 0, b = 0;
        for (int i = 0; i < nlines; i++)
            if (lines & (1u << i))
                li[a++] = i;
        for (int k = 0; k < m; k++)
            if (pks & (1u << k))
                pi[b++] = k;
        bool ok = true;
        for (int j = 0; j + 1 < nl && ok; j++) {
            float lr = energies[li[j]] / energies[li[j + 1]];
            float pr = pe[pi[j]] / pe[pi[j + 1]];
            float q = lr / pr;
            ok = rmin <= q && q <= rmax;
        }
        if (!ok)
            continue;
        int g = -1;
        for (int k = 0; k < ngroups && groups; k++) {
            // A group naming a line that is not in the pattern can never be complete.
            uint32_t gm = (uint32_t)groups[k];
            if (gm != 0 && (gm & ~line_mask) == 0 && (gm & lines) == gm) {
                g = k;
                break;
            }
        }
        if (g < 0)
            continue;
        // The outputs are written only on success; nl is at most 8 because it equals the number of
        // chosen peaks.
        for (int j = 0; j < nl; j++) {
            line_index[j] = li[j];
            peak_index[j] = pi[j];
        }
        if (group)
            *group = g;
        return nl;
    }
    return 0;
}
