// Calibration conversions and decay correction.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* inverse = 0: channel -> energy polynomial; otherwise the polynomial solved for x. */
float QA_ch2ene(float x, float a2, float a1, float a0, int inverse);
/* direct != 0: the polynomial; otherwise solved for x. Truncated to int; NaN -> INT_MIN. */
int QA_ene2ch(float x, float a2, float a1, float a0, int direct);
/* Activity at elapsed time t (s) from A0 with half-life T in unit code `unit`; -1.0 for a bad unit. */
double QA_get_activity(double A0, double T, unsigned unit, double t);

#ifdef __cplusplus
}
#endif
