// A plain transcription of the least-squares fit, kept as the yardstick for
// the tuned one: every gain step re-bins the whole spectrum and runs the
// public lst_sqr on freshly built matrices.
#pragma once

#include <cmath>
#include <memory>
#include <vector>

#include "analysis/lsq.h"
#include "analysis/lsq_internal.h"

namespace lsqref {

// Fits on copies of the inputs. Each ROI channel gets the nuclides' responses from the standards,
// and then 500 coarse gains and 500 fine gains are tried on the sample, keeping the lowest
// chi-square. Only activity, act_sd and q_of_fit of `sample`, `gain_out` and `spec_out` are
// written. Returns 0, or -1 on bad input or a failed solve.
inline int calc_activity_reference(lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg,
                                   const roi_list_t *rois, int nch, float *gain_out, float *spec_out, int reduction)
{
    if (!rois || !gain_out || nch < 1 || nch > LSQ_MAX_CHANNELS || rois->count < 0 || rois->count > LSQ_MAX_ROIS ||
        lsq_detail::validate_fit_inputs(sample, set, bg) != 0)
        return -1;
    struct Copies {
        lsq_sample_t s;
        lsq_calib_set_t c;
        lsq_bg_t b;
        roi_list_t r;
    };
    // The channel reduction below works in place, so it runs on these copies and the caller's
    // spectra stay as they were.
    auto cp = std::make_unique<Copies>();
    cp->s = *sample;
    cp->c = *set;
    cp->b = *bg;
    cp->r = *rois;
    const int N = set->count;
    // ROIs are first checked in the caller's channel numbers, before any reduction.
    for (int i = 0; i < rois->count; i++)
        if (rois->roi[i].lo < 0 || rois->roi[i].lo > rois->roi[i].hi || rois->roi[i].hi >= nch)
            return -1;
    int wnch = nch;
    // Reduction applies only to 1024-channel spectra: 1 gives 282 channels, 2 gives 512, and any
    // other value keeps all 1024.
    if (nch == 1024 && (reduction == 1 || reduction == 2)) {
        auto rspc = reduction == 1 ? reduce_spc_loi : reduce_spc_iva;
        auto rch = reduction == 1 ? reduce_ch_loi : reduce_ch_iva;
        rspc(cp->s.sample_spec);
        rspc(cp->b.bg_spec);
        for (int k = 0; k < N; k++) {
            rspc(cp->c.standards[k].calib_spec);
            rspc(cp->c.standards[k].bg_spec);
        }
        for (int i = 0; i < cp->r.count; i++) {
            cp->r.roi[i].lo = rch(cp->r.roi[i].lo);
            cp->r.roi[i].hi = rch(cp->r.roi[i].hi);
        }
        wnch = reduction == 1 ? 282 : 512;
    }
    std::vector<int> chan;
    for (int i = 0; i < cp->r.count; i++) {
        const roi_entry_t &r = cp->r.roi[i];
        // Checked again after the ROI edges are mapped to reduced channels; a channel inside two
        // ROIs is listed twice and so weighs twice in the fit.
        if (r.lo < 0 || r.lo > r.hi || r.hi >= wnch)
            return -1;
        for (int c = r.lo; c <= r.hi; c++)
            chan.push_back(c);
    }
    const int m = (int)chan.size();
    if (m < 1)
        return -1;

    lsq_matrix_t A, Nn, XW, piv, X;
    alloc_matrix(&A, N, N);
    alloc_matrix(&Nn, N, N);
    // The same work matrices serve both systems below, N equations per channel here and m in the
    // gain scan, so they take the larger size.
    alloc_matrix(&XW, N, m > N ? m : N);
    alloc_matrix(&piv, 3, N);
    alloc_matrix(&X, N, m);
    auto release = [&] {
        free_matrix(&A);
        free_matrix(&Nn);
        free_matrix(&XW);
        free_matrix(&piv);
        free_matrix(&X);
    };
    std::vector<double> rk(N);
    // A[j][k] holds the counts-per-response that standard k's nuclide j gives: 10 minutes x 1000 g
    // / 1000 x activity 100 = 1000.
    for (int k = 0; k < N; k++) {
        const lsq_standard_t &s = cp->c.standards[k];
        double tc = (double)s.calib_lt / 60000.0, tb = (double)s.bg_lt / 60000.0;
        // rk scales the standard's background to its live time; 10 minutes of standard over 10 of
        // background gives 1.
        rk[k] = tc / tb;
        for (int j = 0; j < N; j++)
            A.data[j * N + k] = tc * (double)s.weight / 1000.0 * (double)s.activity[j];
    }
    bool failed = false;
    std::vector<double> y(m > N ? m : N), w(m > N ? m : N), x(N);
    // Each ROI channel solves N equations, one per standard, for every nuclide's response in that
    // channel; the response goes into column p of X.
    for (int p = 0; p < m; p++) {
        for (int k = 0; k < N; k++) {
            double C = cp->c.standards[k].calib_spec[chan[p]], B = cp->c.standards[k].bg_spec[chan[p]];
            // With C = 500, B = 100 and rk = 1, the net is 400 and its variance 1 x 1 x 100 + 500
            // = 600, so the weight is 1/600; a zero variance gets weight 1.
            y[k] = C - rk[k] * B;
            double v = rk[k] * rk[k] * B + C;
            w[k] = v == 0.0 ? 1.0 : 1.0 / v;
        }
        double chi2;
        if (lst_sqr(N, N, y.data(), w.data(), &A, x.data(), &Nn, &XW, &piv, &chi2) != 0) {
            failed = true;
            // Remaining channels are still solved, but any failure discards the whole fit below.
            continue;
        }
        for (int j = 0; j < N; j++)
            X.data[j * m + p] = x[j];
    }
    if (failed) {
        release();
        for (int j = 0; j < N; j++)
            sample->activity[j] = sample->act_sd[j] = 0.0f;
        // 60000 is the same value the scan starts from as "no fit yet".
        sample->q_of_fit = 60000.0f;
        return -1;
    }
    const double ts = (double)cp->s.sample_lt / 60000.0, tg = (double)cp->b.bg_lt / 60000.0;
    // W is the sample's kg times minutes, so dividing the fitted counts by it gives activity per
    // kg and minute.
    const double r = ts / tg, W = (double)cp->s.weight * ts / 1000.0;
    std::vector<float> S(wnch);
    std::vector<double> best_x(N, 0.0), best_sd(N, 0.0);
    double best = 60000.0, best_g = *gain_out;
    bool accepted = false;
    // Each step re-bins the sample for gain g and refits it against the background scaled by r;
    // here a variance below 1 gets weight 1.
    auto scan = [&](double start, double step) {
        for (int i = 0; i < 500; i++) {
            double g = start + i * step;
            gain(g, cp->s.sample_spec, S.data(), wnch);
            for (int p = 0; p < m; p++) {
                double s = S[chan[p]], b = cp->b.bg_spec[chan[p]];
                y[p] = s - r * b;
                double v = r * r * b + s;
                w[p] = v < 1.0 ? 1.0 : 1.0 / v;
            }
            double chi2;
            if (lst_sqr(N, m, y.data(), w.data(), &X, x.data(), &Nn, &XW, &piv, &chi2) != 0)
                return false;
            // A strict comparison keeps the first of equal chi-squares; best_sd is taken from the
            // diagonal of Nn.
            if (chi2 < best) {
                best = chi2;
                best_g = g;
                accepted = true;
                best_x = x;
                for (int j = 0; j < N; j++)
                    best_sd[j] = Nn.data[j * N + j];
            }
        }
        return true;
    };
    // (1.06 - 0.94) / 500 = 0.00024, so the coarse scan covers 0.94 to 0.94 + 499 x 0.00024 =
    // 1.05976.
    const double coarse = (1.06 - 0.94) / 500.0;
    bool ok = scan(0.94, coarse);
    if (ok) {
        // The fine scan spans one coarse step on each side of the best gain in 500 steps of
        // 0.00000096. When the coarse scan accepted nothing, it centres on the gain passed in.
        double start = best_g - coarse, end = best_g + coarse;
        ok = scan(start, (end - start) / 500.0);
    }
    release();
    // The gain passed in stays unless some fit came below 60000.
    if (accepted)
        *gain_out = (float)best_g;
    // Written even when a fine-scan solve failed, from the best fit found up to then.
    for (int j = 0; j < N; j++) {
        sample->activity[j] = (float)(best_x[j] / W);
        sample->act_sd[j] = (float)(best_sd[j] / W);
    }
    sample->q_of_fit = (float)best;
    if (spec_out) {
        // spec_out is re-binned from the caller's full-length spectrum, not the reduced copy; a
        // gain below 0.001 copies the raw counts, and channels past nch are zeroed.
        if (*gain_out >= 0.001f)
            gain(*gain_out, sample->sample_spec, spec_out, nch);
        else
            for (int c = 0; c < nch; c++)
                spec_out[c] = (float)sample->sample_spec[c];
        for (int c = nch; c < LSQ_MAX_CHANNELS; c++)
            spec_out[c] = 0.0f;
    }
    return ok ? 0 : -1;
}

// lsq_calc_activity with the reference fit.
inline int lsq_calc_activity_reference(lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg,
                                       const roi_list_t *extra, int nch, int amatrix, int cs, int cn1, int cn2,
                                       int reduction, const char *debug_dir)
{
    // The pass logic shared with lsq_calc_activity runs with this fit as its per-pass fit.
    return lsq_detail::calc_activity_passes(sample, set, bg, extra, nch, amatrix, cs, cn1, cn2, reduction, debug_dir,
                                            calc_activity_reference);
}

} // namespace lsqref
