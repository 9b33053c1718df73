// Nuclide identification: which nuclides of a library explain the peaks of
// a spectrum, with their summed, yield-corrected and efficiency-corrected
// areas, and the significant unexplained peaks as an "Unidentified" result.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "analysis/nuclib.h"
#include "analysis/peak_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The peak search hands over at most 50 peaks; the record holds them all. */
#define IDENT_MAX_PEAKS    50
#define IDENT_MAX_RESULTS  10
/* Longest library the first pass can order. */
#define IDENT_MAX_NUCLIDES 128
#define IDENT_NO_PEAK      0xFF

#define IDENT_NEUTRON_ENERGY 6666.0f

/* Return codes besides the result count */
#define IDENT_ERR_INPUT    (-1) /* no peaks, no record, or an invalid library */
#define IDENT_ERR_TOO_MANY (-2) /* more peaks than IDENT_MAX_PEAKS */

/* Options */
#define IDENT_OPT_SUPPRESS_UNKNOWN 1

typedef struct {
    float center;
    float amplitude;
    float energy;
    float area; /* the peak's net area */
    float fwhm;
    int16_t left;
    int16_t right;
    float bg_a0;
    float bg_a1;
    uint8_t flags;
} ident_peak_t;

typedef struct {
    int32_t code;                      /* nuclide code; 128 for the unexplained peaks */
    float area;                        /* sum of the assigned peaks' net areas */
    float yield_area;                  /* factor x sum of area / line yield (yield-0 lines add nothing) */
    float activity;                    /* sum of area / efficiency over sum of yields, or 0 */
    int32_t npeaks;                    /* assigned peaks */
    uint8_t peak_idx[IDENT_MAX_PEAKS]; /* their indices, the rest IDENT_NO_PEAK */
} ident_entry_t;

typedef struct {
    int32_t npeaks;   /* peaks handed in */
    int32_t nresults; /* valid entries of results */
    ident_peak_t peaks[IDENT_MAX_PEAKS];
    ident_entry_t results[IDENT_MAX_RESULTS]; /* by area, descending */
} ident_result_t;

/* Full-energy-peak efficiency at an energy in whole keV; 0 = unknown. */
typedef float (*ident_efficiency_t)(int energy);

/* Identifies `n` peaks against the library in `lib` (`lib_len` bytes).
   `dose` only matters to the suppression of the unknown result (0 = not
   known); options bit 0 tries to suppress it. The record is cleared first.
   Returns the number of results (0..10); 0 also for a library of more than
   128 entries; IDENT_ERR_INPUT for n <= 0 or an invalid library;
   IDENT_ERR_TOO_MANY for n > IDENT_MAX_PEAKS. */
int identify(const peak_rec_t *peaks, int n, const void *lib, size_t lib_len, float dose, ident_result_t *result,
             ident_efficiency_t efficiency, int options);

/* One pass of the identification. `order` holds at least 128 library
   indices, `count` (at most 128) of them are visited; pass 0 fills it with
   0..count-1 first. At the end `order` holds the library indices of the
   pass's results. Returns the number of results, or IDENT_ERR_INPUT /
   IDENT_ERR_TOO_MANY for arguments out of range. */
int do_identify(const peak_rec_t *peaks, int n, const void *lib, size_t lib_len, int count, float dose,
                ident_result_t *result, int *order, int pass, ident_efficiency_t efficiency, int options);

/* Appends the neutron pseudo-peak (energy 6666 keV, amplitude counts/time,
   roi = counts, bg = time) when `*count` < `max` and returns counts/time;
   returns `*count` unchanged when the list is full, and -1 without touching
   anything when `time` <= 0, `counts` < 0 or an argument is missing. */
int identify_add_neutrons(peak_rec_t *peaks, int *count, int max, int counts, int time);

#ifdef __cplusplus
}
#endif
