// The plain records every analysis routine exchanges with its callers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Peak flags */
#define PEAK_FLAG_LARGE_DOUBLET  1 /* stored as one peak, rel. FWHM 1.6..2.2x expected */
#define PEAK_FLAG_NARROW_DOUBLET 2 /* rel. FWHM only 0.4..0.6x expected */
#define PEAK_FLAG_KEPT_UNSPLIT   4 /* unsplit peak kept next to its two components */

/* One found peak: fourteen 4-byte fields, eight floats then six 32-bit integers. */
typedef struct {
    float amplitude; /* Gaussian height above the background line */
    float fwhm;      /* channels */
    float center;    /* channels, fractional */
    float rel_fwhm;  /* percent */
    float energy;    /* keV */
    float bg_a0;     /* background intercept, counts per channel */
    float bg_a1;     /* background slope */
    float qfit;      /* chi-square per fitted point */
    int32_t left;
    int32_t right;
    int32_t roi;  /* gross counts */
    int32_t bg;   /* background counts */
    int32_t area; /* net counts */
    int32_t flags;
} peak_rec_t;

/* Energy calibration: E = a2*ch*ch + a1*ch + a0 */
typedef struct {
    float a0;
    float a1;
    float a2;
} calib_coef_t;

/* Half-life unit codes */
enum {
    HL_UNIT_SECONDS = 0,
    HL_UNIT_HOURS = 1,
    HL_UNIT_DAYS = 2,
    HL_UNIT_MONTHS = 3,
    HL_UNIT_YEARS = 4,
    HL_UNIT_KYEARS = 5,
    HL_UNIT_MYEARS = 6
};

#ifdef __cplusplus
}
#endif
