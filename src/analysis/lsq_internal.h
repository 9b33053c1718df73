// Pieces of the least-squares module shared between its sources, the tests
// and the benchmark (not part of the public interface).
#pragma once

#include <stdio.h>

#include "analysis/lsq.h"

namespace lsq_detail {

// The diagnostics of one call go to the debug directory the caller names; a
// null or empty name means none. Where the check trace goes: standard output
// with a debug directory, else null.
FILE *debug_trace(const char *debug_dir);
// The inputs of a call to <debug_dir>/lsq.log, <debug_dir>/smp (the sample
// spectrum) and <debug_dir>/eta (the first standard's spectrum); nothing
// without a debug directory.
void write_debug_files(const char *debug_dir, const lsq_sample_t *sample, const lsq_calib_set_t *set,
                       const lsq_bg_t *bg, const roi_list_t *extra, int nch, int amatrix);

// Checks the inputs every fit divides by: positive, finite live times and
// weights, and each standard's activity of its own nuclide. 0 or -1.
int validate_fit_inputs(const lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg);

// Gauss-Jordan elimination with full pivoting, in place: a (n x n, row by row)
// becomes its inverse, b the solution. `work` holds 3 n ints. 0 or -1 (singular).
int gauss_jordan(int n, double *a, double *b, int *work);

using fit_fn = int (*)(lsq_sample_t *, const lsq_calib_set_t *, const lsq_bg_t *, const roi_list_t *, int, float *,
                       float *, int);

// lsq_calc_activity with the fit routine given (the benchmark runs the plain
// reference fit through the same passes and checks).
int calc_activity_passes(lsq_sample_t *sample, const lsq_calib_set_t *set, const lsq_bg_t *bg,
                         const roi_list_t *extra_rois, int nch, int amatrix, int check_sum, int check_norm1,
                         int check_norm2, int reduction, const char *debug_dir, fit_fn fit);

} // namespace lsq_detail
