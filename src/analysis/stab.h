// Reference-peak finders for gain control and recognition of the natural
// background lines (thorium, uranium, K-40, fallout Cs-137, Cs-134/I-131).
#pragma once

#include "analysis/peak_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Recognition bits */
#define STAB_UTH_DOUBLET 0x1 /* U/Th mixture by the 596 keV doublet */
#define STAB_TH          0x2
#define STAB_U           0x4
#define STAB_CS          0x8
#define STAB_K           0x10
#define STAB_REF_TH      0x20  /* reference 2615 keV */
#define STAB_REF_U       0x40  /* reference 1760 keV */
#define STAB_REF_CS      0x80  /* reference 662 keV */
#define STAB_REF_K       0x100 /* reference 1460 keV */
#define STAB_FUKU        0x200 /* Cs-134/Cs-137/I-131 pattern */
#define STAB_REF_FUKU    0x400
#define STAB_KPO         0x800 /* K-40 with its partner at ratio 1.52 */

/* Stabilisation flags */
#define STAB_FLAG_PATTERN 0x1 /* run the Cs-134/Cs-137/I-131 pattern check */
#define STAB_FLAG_KPO     0x2 /* K/Po check instead of K; tolerate 900..1000 keV */

#define STAB_KNOWN_ROWS 5
#define STAB_KNOWN_COLS 9
/* Known lines in keV per recognition bit 1 << row; 0 = empty. */
extern const float known_nuclides[STAB_KNOWN_ROWS][STAB_KNOWN_COLS];

int find_cesium(const peak_rec_t *peaks, int count, int nch, float *nominal, float *found, float *nominal_x,
                float *found_x, float *rel_fwhm, int *found_bits, float min_area, float min_area_x, int flags);
int find_cobalt(const peak_rec_t *peaks, int count, int nch, float *nominal, float *found, float *nominal2,
                float *found2, int *found_bits, float min_area);
int find_americium_cesium(const peak_rec_t *peaks, int count, int nch, float *nominal, float *found, float *nominal_am,
                          float *found_am, float *rel_fwhm, int *found_bits, float min_area, float min_area_am);

/* Sorts the records by center, highest first. */
void sort_peaks(peak_rec_t *peaks, int count);
/* Zeroes every corrected position matching a known line of the series in
   `bits`. */
void remove_nuclide_peaks(float *positions, int count, int bits, calib_coef_t calib);

/* Series checks on a list sorted by center (highest first). Each returns its
   recognition bits (0 when not confirmed) and on success writes the nominal
   and found channel of its reference line. */
int check_uranium_thorium(int bits, const peak_rec_t *peaks, int count, calib_coef_t calib, float R, float *nominal,
                          float *found);
int check_thorium(int bits, const peak_rec_t *peaks, int count, calib_coef_t calib, float R, float *nominal,
                  float *found);
int check_uranium(int bits, const peak_rec_t *peaks, int count, calib_coef_t calib, float R, float *nominal,
                  float *found);
int check_cesium(int bits, const peak_rec_t *peaks, int count, calib_coef_t calib, float R, float *nominal,
                 float *found);
int check_potassium(int bits, const peak_rec_t *peaks, int count, calib_coef_t calib, float R, float *nominal,
                    float *found);
int check_potassium_polonium(int bits, const peak_rec_t *peaks, int count, calib_coef_t calib, float R, float *nominal,
                             float *found);
int check_potassium_uranium(int bits, const peak_rec_t *peaks, int count, calib_coef_t calib, float R, float *nominal,
                            float *found);
int check_potassium_uranium_thorium(int bits, const peak_rec_t *peaks, int count, calib_coef_t calib, float R,
                                    float *nominal, float *found);
int check_fuku(int bits, const peak_rec_t *peaks, int count, calib_coef_t calib, float R, float *nominal, float *found);

/* Result: 0 reference chosen and list explained, -2 an unexplained strong
   singlet remains (nominal and found set), -3 nothing recognised, -4 no
   peaks. Reorders `peaks`. */
int find_natural_stab(peak_rec_t *peaks, int count, calib_coef_t calib, float R, float *nominal, float *found,
                      int *found_bits, int stab_flags);

#ifdef __cplusplus
}
#endif
