// Full-energy-peak efficiency of a 3x3-inch NaI detector in a steel housing.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* 0.0 outside 51..2699 keV */
float effi_nai3x3_steel(int E);

#ifdef __cplusplus
}
#endif
