#include "analysis/peak_util.h"

#include <cmath>

extern "C" float ch2ene(double ch, double a2, double a1, double a0)
{
    return (float)(a2 * ch * ch + ch * a1 + a0);
}

extern "C" float ene2ch(float E, float a2, float a1, float a0)
{
    if (a2 == 0.0f)
        return (E - a0) / a1;
    double d = (double)a1 * a1 - 4.0 * (double)a2 * ((double)a0 - E);
    double r1 = (-(double)a1 + std::sqrt(d)) / (2.0 * a2);
    if (r1 < 0.0)
        return (float)((-(double)a1 - std::sqrt(d)) / (2.0 * a2));
    return (float)r1;
}
