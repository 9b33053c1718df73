// Energy/channel conversions and peak-list helpers.
#pragma once

#include "analysis/peak_rec.h"

#ifdef __cplusplus
extern "C" {
#endif

float ch2ene(double ch, double a2, double a1, double a0);
float ene2ch(float E, float a2, float a1, float a0);

#ifdef __cplusplus
}
#endif
