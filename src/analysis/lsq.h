// Least-squares activity: fits a sample spectrum with the responses of the
// method's calibration standards over regions of interest, scans a small gain
// drift, and checks the activities against detection and alarm limits.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LSQ_MAX_NUCLIDES 20
#define LSQ_MAX_CHANNELS 1024
#define LSQ_MAX_ROIS     50
#define LSQ_NO_FIT_CHI2  60000.0 /* q_of_fit when no fit was accepted */

/* Alarm word bits (above_limit) */
#define LSQ_ALARM_NUCLIDE 0x01
#define LSQ_ALARM_SUM     0x02
#define LSQ_ALARM_NORM1   0x04
#define LSQ_ALARM_NORM2   0x08
#define LSQ_ALARM_LEVEL1  0x10
#define LSQ_ALARM_LEVEL2  0x20
#define LSQ_ALARM_LEVEL3  0x40

/* One region of interest: channels lo..hi inclusive, counted from 0. */
typedef struct {
    int lo;
    int hi;
    int tag; /* carried along, not interpreted (the ROI colour number) */
} roi_entry_t;

typedef struct {
    int count; /* 0..50 */
    roi_entry_t roi[LSQ_MAX_ROIS];
} roi_list_t;

typedef struct {
    int64_t bg_lt; /* live time */
    int64_t bg_ct; /* clock time */
    int32_t bg_spec[LSQ_MAX_CHANNELS];
} lsq_bg_t;

typedef struct {
    float weight;                     /* g */
    float activity[LSQ_MAX_NUCLIDES]; /* per nuclide of the set, in set order */
    int64_t calib_lt, calib_ct;
    int32_t calib_spec[LSQ_MAX_CHANNELS];
    int64_t bg_lt, bg_ct;
    int32_t bg_spec[LSQ_MAX_CHANNELS];
    int summ_flags[3]; /* enters the sum, normalised sum 1, normalised sum 2 */
    roi_list_t rois;
} lsq_standard_t;

typedef struct {
    int count; /* nuclides; nuclide i is evaluated with standard i */
    float detection_limit[LSQ_MAX_NUCLIDES];
    float summ_norm_index[LSQ_MAX_NUCLIDES];
    float summ2_norm_index[LSQ_MAX_NUCLIDES];
    float alarm_limit[LSQ_MAX_NUCLIDES][3];
    lsq_standard_t standards[LSQ_MAX_NUCLIDES];
} lsq_calib_set_t;

typedef struct {
    float weight; /* g */
    float summ_act_limit[3];
    float summ2_act_limit[3]; /* carried for the caller */
    float summ_norm_act_limit[3];
    float summ2_norm_act_limit[3];
    int64_t sample_lt, sample_ct;
    int32_t sample_spec[LSQ_MAX_CHANNELS];
    /* results */
    float activity[LSQ_MAX_NUCLIDES];
    float act_sd[LSQ_MAX_NUCLIDES];
    float q_of_fit;
    float summ_act, summ_act_sd;
    float summ_norm_act, summ_norm_act_sd;
    float summ2_norm_act, summ2_norm_act_sd;
    int limit_bits[LSQ_MAX_NUCLIDES];  /* 0x10, 0x20, 0x40 or 0 */
    int below_limit[LSQ_MAX_NUCLIDES]; /* 1: not significant or dropped */
    int above_limit;                   /* alarm word */
    int unknown_nuclide;
    float gain_corr;
} lsq_sample_t;

/* rows x cols doubles, row by row */
typedef struct {
    int rows;
    int cols;
    double *data;
} lsq_matrix_t;

/* Activities of the set's nuclides in `sample`, with limit checks. 0, or -1 on
   bad input or a failed fit (then only the preparation is written back).
   With a debug directory (null or "" for none) the inputs go to
   <debug_dir>/lsq.log, <debug_dir>/smp and <debug_dir>/eta and the checks
   trace to stdout. */
int lsq_calc_activity(lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg,
                      const roi_list_t *extra_rois, int nch, int amatrix, int check_sum, int check_norm1,
                      int check_norm2, int reduction, const char *debug_dir);

/* One fit with every nuclide of `set` over `rois`. */
int calc_activity(lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg, const roi_list_t *rois, int nch,
                  float *gain_out, float *spec_out, int reduction);

/* Weighted linear least squares; X is nunk x nobs (at least nobs columns). */
int lst_sqr(int nunk, int nobs, const double *y, const double *w, const lsq_matrix_t *X, double *x_out, lsq_matrix_t *N,
            lsq_matrix_t *XW, lsq_matrix_t *piv, double *chi2_out);

/* Re-bins `spec` by gain factor g into `out` (nch floats). Returns the number
   of leading channels that hold data; the rest carry the filler 100000.0. */
int gain(double g, const int32_t *spec, float *out, int nch);

void reduce_spc_loi(int32_t *spec);
int reduce_ch_loi(int ch);
void reduce_spc_iva(int32_t *spec);
int reduce_ch_iva(int ch);

/* Merge overlapping regions of `in` and append them to `out`; -1 when `out`
   would exceed its 50 slots (then `out` is unchanged). */
int roi_join_all(const roi_list_t *in, roi_list_t *out);
int roi_join_sort(const roi_list_t *in, roi_list_t *out);

double *alloc_matrix(lsq_matrix_t *m, int rows, int cols);
void free_matrix(lsq_matrix_t *m);

/* Limit checks; each traces its steps to `trace` unless it is null. */
void check_partial_limit(lsq_sample_t *sample, const lsq_calib_set_t *set, int *above, FILE *trace);
void check_summary_limit(const lsq_sample_t *sample, const lsq_calib_set_t *set, int check_sum, int check_norm1,
                         int check_norm2, const float *sum_limits, const float *norm1_limits, const float *norm2_limits,
                         float *out_sum, float *out_sum_sd, float *out_norm1, float *out_norm1_sd, float *out_norm2,
                         float *out_norm2_sd, int *above, FILE *trace);
/* 1 when a window of the sample lies significantly above the reference scaled
   to the sample's live time, 0 otherwise, -1 on bad input. */
int check_act_over_bg(const lsq_sample_t *sample, const lsq_bg_t *reference, int nch);
/* 1 when the sample holds counts the fitted activities and the background do
   not explain ("Unknown nuclide!"), 0 otherwise, -1 on bad input. The
   prediction is the background plus each standard's net spectrum scaled by
   the ratio of the sample's activity x weight to the standard's activity x
   weight (activities are per unit mass), over nch channels; a weight that is
   not above 0 is bad input. */
int check_unknown(const lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg, int nch, FILE *trace);

#ifdef __cplusplus
}
#endif
