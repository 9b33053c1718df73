// Energy/channel conversions and peak-list helpers.
#pragma once

#include "analysis/peak_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

float ch2ene(double ch, double a2, double a1, double a0);
float ene2ch(float E, float a2, float a1, float a0);

/* 1 when lo*ref <= x <= hi*ref (dist = |ref - x|), else 0 (dist = +inf). */
int peaks_equal(float x, float ref, float lo, float hi, float *dist);

/* Number of records with flags 0. */
int get_num_singlets(const peak_rec_t *peaks, int count);

/* List index of the k-th singlet (k from 0); the number of singlets when
   there are k or fewer. */
int find_singlet_index(const peak_rec_t *peaks, int count, int k);

/* Number of peaks (singlets only when asked) with lo <= center <= hi;
   also stored in *n. */
int find_peaks_in_range(int *n, const peak_rec_t *peaks, int count, float lo, float hi, int singlets_only);

/* Peak whose center is closest to x: 1 with *index, *found = 1; else 0,
   *index = -1, *found = 0. */
int find_closest_peak_in_range(int *index, int *found, const peak_rec_t *peaks, int count, float x, int singlets_only);

/* Peak whose ratio x / center lies within rmin..rmax and is closest to
   target: 1 with *ratio, *index; else 0, *ratio = 0, *index = -1. */
int find_peak_with_closest_ratio(float *ratio, int *index, float x, const peak_rec_t *peaks, int count, float target,
                                 float rmin, float rmax, int singlets_only);

/* Largest-area peak with lo <= center <= hi: 1 with *index; *matches =
   peaks in the range; 0 and *index = -1 when none. */
int find_max_peak_in_range(int *index, int *matches, const peak_rec_t *peaks, int count, float lo, float hi,
                           int singlets_only);

/* Ordered pairs (p, q), both within lo..hi, with
   rmin*ratio <= center_p / center_q <= rmax*ratio. Result: number of such
   pairs; the pair closest to ratio goes to *index1 (p) and *index2 (q). */
int find_peaks_with_ratio2(const peak_rec_t *peaks, int count, float ratio, float lo, float hi, float rmin, float rmax,
                           int singlets_only, int *index1, int *index2);

/* First triple (i, j, k) in nested list order, all within lo..hi, with
   center_i / center_j near ratio1 and center_i / center_k near ratio2. */
int find_peaks_with_ratio3(const peak_rec_t *peaks, int count, float ratio1, float ratio2, float lo, float hi,
                           float rmin, float rmax, int singlets_only, int *i1, int *i2, int *i3);

/* Largest number of lines match_peak_pattern accepts (the enumeration runs
   over 2^(nlines + 8) combinations). */
#define MATCH_PATTERN_MAX_LINES 16
/* Peaks of the list that take part in match_peak_pattern. */
#define MATCH_PATTERN_MAX_PEAKS 8

/* Matches a pattern of line energies (given highest first) against the
   first 8 peaks of a list sorted by center, highest first. `groups` holds
   `ngroups` bit masks over the lines (bit i = line i); a match needs every
   line of at least one group. `line_index` and `peak_index` need room for
   min(nlines, 8) entries. Result: number of matched lines, 0 for none
   (*group = -1). */
int match_peak_pattern(const float *energies, const int *groups, int nlines, int ngroups, const peak_rec_t *peaks,
                       int count, int min_lines, float rmin, float rmax, int *line_index, int *peak_index,
                       calib_coef_t calib, int *group);

#ifdef __cplusplus
}
#endif
