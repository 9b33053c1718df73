// One gain-control step: peak search, reference line, new digital gain or
// new high voltage.
#pragma once

#include "analysis/peak_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    float hv;         /* photomultiplier high voltage, V */
    float gain;       /* digital gain factor, 1.0 = none */
    float fwhm_cs137; /* relative FWHM at Cs-137, percent */
    float exponent;   /* gain ~ hv^exponent */
    float hv_min;
    float hv_max;
    float hv_default; /* used when a computed voltage leaves hv_min..hv_max */
} gain_state_t;

/* Mode bits */
#define GAIN_MODE_WINDOW_MASK  0x3
#define GAIN_MODE_MEASURE_ONLY 0x0
#define GAIN_MODE_WINDOW_2PCT  0x1 /* 0.98 .. 1.02 */
#define GAIN_MODE_WINDOW_WIDE  0x2 /* 0.5 .. 2.0 */
#define GAIN_MODE_WINDOW_5PCT  0x3 /* 0.95 .. 1.05 */
#define GAIN_MODE_CS137        0x4
#define GAIN_MODE_NATURAL      0x8
#define GAIN_MODE_STORE_FWHM   0x10
#define GAIN_MODE_CO60         0x20

/* Results */
#define GAIN_OK           0
#define GAIN_HV_CHANGED   (-1)
#define GAIN_NO_PEAKS     (-4)
#define GAIN_NO_REFERENCE (-5)
#define GAIN_BAD_INPUT    (-6) /* null pointer, channel count outside 1..1024 */

/* Peaks the step searches for. */
#define GAIN_MAX_PEAKS 25

/* One step on an accumulated spectrum of n channels (nch = the instrument's
   channel count, 1..1024). Result: 0 step done, -1 high voltage changed,
   -4 no peaks, -5 no usable reference, -6 bad input, or the finder's code
   (-2, -3, -4). */
int gain_control_exec(gain_state_t *state, int mode, const int32_t *spectrum, int nch, int n, float *nominal,
                      float *found, int *found_bits, unsigned search_flags, int stab_flags);

/* The same step on a peak list already searched (at most GAIN_MAX_PEAKS are
   used; the list may be reordered). */
int gain_control_from_peaks(gain_state_t *state, int mode, peak_rec_t *peaks, int count, int nch, float *nominal,
                            float *found, int *found_bits, unsigned search_flags, int stab_flags);

#ifdef __cplusplus
}
#endif
