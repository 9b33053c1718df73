// Peak search: smoothing, candidate search, Gaussian fit on a linear
// background, width classification, doublet decoding and background pass.
#pragma once

#include <stdint.h>

#include "analysis/peak_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Search flags */
#define QP_FLAG_CONST_FWHM   0x1  /* expected rel. FWHM is the constant 1.1 R */
#define QP_FLAG_CLASSIFY     0x2  /* singlet / large doublet / narrow doublet / rejected */
#define QP_FLAG_DECODE       0x4  /* with 0x2: split a large doublet into two Gaussians */
#define QP_FLAG_TWO_PASS     0x8  /* second pass on the spectrum minus a background */
#define QP_FLAG_KEEP_UNSPLIT 0x10 /* store the unsplit peak next to its components */
#define QP_FLAG_MODEL_0536   0x40 /* expected width 1.69 R^2 x^-0.5361 */
#define QP_FLAG_MODEL_035    0x80 /* expected width R^2 x^-0.35, wider windows and bounds */

#define QP_MAX_CHANNELS 1024

/* Searches up to `n` (<= 1024) channels of `spectrum`; `nch` is the instrument's
   channel count (scales the channel-dependent rules to 1024 channels), `R` the
   relative FWHM at Cs-137 in percent. Stores at most `max_peaks` records into
   `peaks` and returns their number; -1 for bad input (n outside 0..1024,
   nch <= 0, max_peaks < 0, non-finite R or calibration, null arrays).
   `ref_channel` and `reserved` carry no meaning for the search. */
int QP_search_peaks(const int32_t *spectrum, int nch, int n, float ref_channel, float R, peak_rec_t *peaks,
                    int max_peaks, const calib_coef_t *calib, int reserved, unsigned flags);

/* Channel-dependent moving average of width constant k, in place. */
void QP_filter_avg(float *v, int nch, int n, float ref_channel, float k);
/* Channel-dependent Gaussian smoothing, in place; n < 5 leaves v unchanged. */
void QP_filter_gauss(float *v, int nch, int n);
/* Solves a x = b (a: m x m row-major) by Gauss-Jordan elimination with full
   pivoting; b receives the solution, a is overwritten. 0 ok (also m <= 0),
   -1 singular (or m above 64), -2 pivot below 1e-30. */
int QP_matinv(float *a, float *b, int m);
/* First differences scaled into -M/2..M/2, M the largest input value. */
void QP_deriv(float *v, int n);
/* Sets `energy` of the first n records from their `center`. */
void calc_energies(peak_rec_t *peaks, int n, const calib_coef_t *calib);

/* Turns the smoothed spectrum v into a background estimate below the first
   `count` peaks; always 0. */
int QP_bg_spectrum(float *v, int nch, int n, const peak_rec_t *peaks, int count);
/* Two Gaussians of common width near c1 and c2 on a linear background.
   0 ok, -1 fit failed or rejected, -2 singular system, -3 bad start or a
   negative amplitude. */
int QP_gauss2(const float *v, int n, unsigned flags, float c1, float c2, float A, float W, float a0, float a1, int left,
              int right, float ref_channel, float R, peak_rec_t *peak1, peak_rec_t *peak2, float *qfit_out);

/* Internal steps, exported for the tests. */
float estimate_rel_fwhm(float ch, int nch, float R, unsigned flags);
/* Start width of the fit: distance between the interpolated half-maximum
   points around channel c over the line b0 + b1 x with amplitude A0. */
float start_fwhm(const float *v, int left, int right, int c, float b0, float b1, float A0);
/* Width class of a fitted peak (search flag 0x2): 0 singlet, 1 large doublet,
   2 narrow doublet, -1 rejected (logged). */
int classify_rel_fwhm(float rel, float center, int nch, float R, unsigned flags);
int add_peak(peak_rec_t *peaks, int *count, int max_peaks, const peak_rec_t *rec);
int peak_check_params(const peak_rec_t *rec, int nch);
int test_fitted_peak(const float *v, int n, int left, int right, float c, float A, float W, float *a0, float *a1);

#ifdef __cplusplus
}
#endif
