// Limit checks after the least-squares fit: per-nuclide alarm levels, the
// three sums, and the test for counts that no fitted nuclide explains.
#include <algorithm>
#include <climits>
#include <cmath>

#include "analysis/lsq.h"
#include "analysis/lsq_internal.h"

using namespace lsq_detail;

// Each nuclide's limit_bits gets the highest level its upper bound activity + act_sd exceeds, e.g.
// v = 12 with limits 5/10/0 skips level 3 (limit 0) and sets LEVEL2; any hit also ORs
// LSQ_ALARM_NUCLIDE into the word.
void check_partial_limit(lsq_sample_t *sample, const lsq_calib_set_t *set, int *above, FILE *trace)
{
    if (!sample || !set)
        return;
    if (trace)
        fprintf(trace, "Partial limit check:\n");
    // Starting from the caller's word lets the checks be chained without losing earlier bits; with
    // a null `above` the result lands only in limit_bits.
    int word = above ? *above : 0;
    int n = std::max(0, std::min(set->count, LSQ_MAX_NUCLIDES));
    for (int i = 0; i < n; i++) {
        float v = sample->activity[i] + sample->act_sd[i];
        float L1 = set->alarm_limit[i][0], L2 = set->alarm_limit[i][1], L3 = set->alarm_limit[i][2];
        int bits = 0;
        // A limit that is not above 0 disables its level, and levels are tried from 3 down so at
        // most one level bit is stored per nuclide.
        if (L3 > 0 && v / L3 > 1)
            bits = LSQ_ALARM_LEVEL3;
        else if (L2 > 0 && v / L2 > 1)
            bits = LSQ_ALARM_LEVEL2;
        else if (L1 > 0 && v / L1 > 1)
            bits = LSQ_ALARM_LEVEL1;
        sample->limit_bits[i] = bits;
        if (bits)
            word |= bits | LSQ_ALARM_NUCLIDE;
        if (trace)
            fprintf(trace, "    activity = %f act_sd = %f alarm_limit  = %.2f/%.2f/%.2f above_limit = 0x%x\n",
                    sample->activity[i], sample->act_sd[i], L1, L2, L3, bits);
    }
    if (above)
        *above = word;
}

// The kind bit with the level bit of the highest exceeded limit, or 0.
static int sum_bits(float v, const float *lim, int kind)
{
    // A limit of exactly 0 means unset; levels are tested top-down, so only the highest exceeded
    // level bit is returned with the kind bit.
    if (lim[2] != 0 && v > lim[2])
        return kind | LSQ_ALARM_LEVEL3;
    if (lim[1] != 0 && v > lim[1])
        return kind | LSQ_ALARM_LEVEL2;
    if (lim[0] != 0 && v > lim[0])
        return kind | LSQ_ALARM_LEVEL1;
    return 0;
}

void check_summary_limit(const lsq_sample_t *sample, const lsq_calib_set_t *set, int check_sum, int check_norm1,
                         int check_norm2, const float *sum_limits, const float *norm1_limits, const float *norm2_limits,
                         float *out_sum, float *out_sum_sd, float *out_norm1, float *out_norm1_sd, float *out_norm2,
                         float *out_norm2_sd, int *above, FILE *trace)
{
    if (!sample || !set)
        return;
    // Local copies: the caller's limits are never written.
    float sl[3] = {0, 0, 0}, n1l[3] = {0, 0, 0}, n2l[3] = {0, 0, 0};
    // A null limit array leaves all three levels at 0, which switches that sum's alarm off.
    for (int l = 0; l < 3; l++) {
        if (sum_limits)
            sl[l] = sum_limits[l];
        if (norm1_limits)
            n1l[l] = norm1_limits[l];
        if (norm2_limits)
            n2l[l] = norm2_limits[l];
    }
    float S = 0, S_sd = 0, N1 = 0, N1_sd = 0, N2 = 0, N2_sd = 0;
    int n = std::max(0, std::min(set->count, LSQ_MAX_NUCLIDES));
    for (int i = 0; i < n; i++) {
        float a = sample->activity[i], sd = sample->act_sd[i];
        // Only activities above the detection limit enter any sum; the negated comparison also
        // skips NaN activities.
        if (!(a > set->detection_limit[i]))
            continue;
        const int *f = set->standards[i].summ_flags;
        if (f[0]) {
            S += a;
            // The sd is kept as a running upper bound and reported as S_sd - S, the plain sum of
            // the sds: a=2 sd=0.5 and a=3 sd=1 give S=5, S_sd=6.5, reported sd 1.5.
            S_sd += a + sd;
        }
        // A normalised sum skips any nuclide whose index is not above 0, so it never divides by
        // zero.
        if (f[1] && set->summ_norm_index[i] > 0) {
            N1 += a / set->summ_norm_index[i];
            N1_sd += (a + sd) / set->summ_norm_index[i];
        }
        if (f[2] && set->summ2_norm_index[i] > 0) {
            N2 += a / set->summ2_norm_index[i];
            N2_sd += (a + sd) / set->summ2_norm_index[i];
        }
    }
    int word = above ? *above : 0;
    if (check_sum)
        word |= sum_bits(S, sl, LSQ_ALARM_SUM);
    if (check_norm1) {
        if (sl[0] == 0)
            sl[0] = 1.0f;
        word |= sum_bits(N1, n1l, LSQ_ALARM_NORM1);
    }
    if (check_norm2)
        word |= sum_bits(N2, n2l, LSQ_ALARM_NORM2);
    if (trace) {
        fprintf(trace, "   summary act:%.4f (limit=%.4f/%.4f/%.4f)\n", S, sl[0], sl[1], sl[2]);
        fprintf(trace, "   norm. summary activity:%.4f/%.4f\n", N1, N2);
        fprintf(trace, "   above_limit: 0x%x\n", word);
    }
    if (out_sum)
        *out_sum = S;
    if (out_sum_sd)
        *out_sum_sd = S_sd - S;
    if (out_norm1)
        *out_norm1 = N1;
    if (out_norm1_sd)
        *out_norm1_sd = N1_sd - N1;
    if (out_norm2)
        *out_norm2 = N2;
    if (out_norm2_sd)
        *out_norm2_sd = N2_sd - N2;
    if (above)
        *above = word;
}

// Scans windows centred on channel c with half-width h = 1.1865·sqrt(c); for c=100, h≈11.87 gives
// ilo=88, ihi=111 and sums channels 88..110.
int check_act_over_bg(const lsq_sample_t *sample, const lsq_bg_t *reference, int nch)
{
    if (!sample || !reference || nch < 1 || nch > LSQ_MAX_CHANNELS || sample->sample_lt <= 0 || reference->bg_lt <= 0)
        return -1;
    // Scales reference counts to the sample's live time, e.g. 600 s against 3000 s gives 0.2.
    const float f = (float)sample->sample_lt / (float)reference->bg_lt;
    int result = 0;
    int c = 3;
    while (c < nch - 1) {
        float h = (float)(118.65 / std::sqrt((double)c)) * (float)c / 100.0f;
        float lo = (float)c - h;
        // Windows whose lower edge falls below channel 2 are skipped, so channels 0 and 1 never
        // enter a sum.
        if (lo < 2.0f) {
            c++;
            continue;
        }
        int ilo = (int)lo, ihi = (int)((float)c + h);
        // The half-width grows with c, so once a window's top passes nch every later one would too
        // and the scan ends.
        if (ihi > nch)
            break;
        if (ihi <= ilo || ilo >= nch - 1) {
            c++;
            continue;
        }
        int last = std::min(ihi - 1, nch - 2);
        float S = 0, B = 0;
        for (int i = ilo; i <= last; i++) {
            S += (float)sample->sample_spec[i];
            B += (float)reference->bg_spec[i] * f;
        }
        float root = std::sqrt(S);
        // Significant means S - B > 20·sqrt(S) with more than 40 scaled reference counts; for
        // S=10000 this needs 40 < B < 8000.
        if (B != 0 && S - 10 * root > B + 10 * root && B > 40) {
            result = 1;
            // After a hit the scan jumps past this window so overlapping windows are not retested;
            // the result stays 1.
            c = ihi + 1;
        } else {
            c++;
        }
    }
    return result;
}

// Saturating float-to-int32: NaN becomes 0, and 2147483520, the largest float below 2^31, and
// above clamp to INT32_MAX.
static int32_t to_count(float v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483520.0f)
        return INT32_MAX;
    if (v <= -2147483648.0f)
        return INT32_MIN;
    return (int32_t)v;
}

// The prediction is built at the sample's live time and passed as the reference, so
// check_act_over_bg's scale factor comes out as 1.
int check_unknown(const lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg, int nch, FILE *trace)
{
    if (!sample || !set || !bg || nch < 1 || nch > LSQ_MAX_CHANNELS || set->count < 0 ||
        set->count > LSQ_MAX_NUCLIDES || sample->sample_lt <= 0 || bg->bg_lt <= 0 || !(sample->weight > 0) ||
        !std::isfinite(sample->weight))
        return -1;
    // Each standard's own-nuclide activity, weight and live times are checked here because F and
    // the net rates below divide by them.
    for (int j = 0; j < set->count; j++) {
        const lsq_standard_t &s = set->standards[j];
        if (s.calib_lt <= 0 || s.bg_lt <= 0 || s.activity[j] == 0 || !std::isfinite(s.activity[j]) ||
            !(s.weight > 0) || !std::isfinite(s.weight))
            return -1;
    }
    const float t = (float)sample->sample_lt;
    lsq_bg_t predicted;
    predicted.bg_lt = sample->sample_lt;
    predicted.bg_ct = sample->sample_ct;
    for (int i = 0; i < LSQ_MAX_CHANNELS; i++) {
        // Channels at or above nch are zeroed and never read by the window scan.
        if (i >= nch) {
            predicted.bg_spec[i] = 0;
            continue;
        }
        float p = (float)bg->bg_spec[i] / (float)bg->bg_lt * t;
        for (int j = 0; j < set->count; j++) {
            const lsq_standard_t &s = set->standards[j];
            // Activities are per unit mass, spectra hold the counts of a whole
            // sample: the ratio of the two amounts of activity.
            float F = (sample->activity[j] * sample->weight) / (s.activity[j] * s.weight);
            // The standard's net rate, scaled by that ratio: its own
            // background is part of the standard's spectrum, not of the sample.
            float term = ((float)s.calib_spec[i] / (float)s.calib_lt - (float)s.bg_spec[i] / (float)s.bg_lt) * t * F;
            // A negative net term, where a standard falls below its own background, is dropped so
            // no standard lowers the prediction below the background.
            if (term >= 0)
                p += term;
        }
        predicted.bg_spec[i] = to_count(p);
    }
    if (trace)
        for (int j = 0; j < set->count; j++) {
            const lsq_standard_t &s = set->standards[j];
            float et = s.activity[j], smp = sample->activity[j];
            fprintf(trace, "EtAct   = %6.2f    SmpAct   = %6.2f        F    =   %6.2f\n", et, smp,
                    (smp * sample->weight) / (et * s.weight));
        }
    int r = check_act_over_bg(sample, &predicted, nch);
    if (r == 1 && trace)
        fprintf(trace, "Unknown nuclide!\n");
    return r;
}
