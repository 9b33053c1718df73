/*
 * Converts between channel and energy with a quadratic calibration, and decays an activity over
 * elapsed time. Both converters share solve_quadratic for the inverse direction; QA_ene2ch also
 * truncates its result to int.
 */
#include "analysis/QA_subr.h"

#include <climits>
#include <cmath>

namespace {

// Root of a2 x^2 + a1 x + (a0 - v) = 0, preferring the plus root; both roots
// are rounded to float before the sign test.
float solve_quadratic(float v, float a2, float a1, float a0)
{
    // With no square term the equation is linear. Otherwise the plus root is taken: a2 = 1, a1 =
    // 0, a0 = 0 and v = 4 give d = 16 and r1 = 2. The minus root is used only when r1 comes out
    // negative.
    if (a2 == 0.0f)
        return (v - a0) / a1;
    double d = (double)a1 * a1 - 4.0 * (double)a2 * ((double)a0 - v);
    float r1 = (float)((-(double)a1 + std::sqrt(d)) / (2.0 * a2));
    if (r1 < 0.0f)
        return (float)((-(double)a1 - std::sqrt(d)) / (2.0 * a2));
    return r1;
}

} // namespace

extern "C" float QA_ch2ene(float x, float a2, float a1, float a0, int inverse)
{
    if (inverse)
        return solve_quadratic(x, a2, a1, a0);
    return a2 * x * x + a1 * x + a0;
}

extern "C" int QA_ene2ch(float x, float a2, float a1, float a0, int direct)
{
    float r = direct ? a2 * x * x + a1 * x + a0 : solve_quadratic(x, a2, a1, a0);
    // Truncation is toward zero, so 12.9 gives 12 and -0.7 gives 0. NaN, or a result at or beyond
    // either end of the int range, gives INT_MIN.
    if (std::isnan(r) || r <= (float)INT_MIN || r >= (float)INT_MAX)
        return INT_MIN;
    return (int)r;
}

extern "C" double QA_get_activity(double A0, double T, unsigned unit, double t)
{
    // Seconds per unit code: 0 a second, 1 an hour, 2 a day, 3 a 30-day month, 4 a 360-day year, 5
    // a thousand and 6 a million such years.
    static const double unit_seconds[] = {
        1.0,
        3600.0,
        24.0 * 3600.0,
        30.0 * 24.0 * 3600.0,
        12.0 * 30.0 * 24.0 * 3600.0,
        1000.0 * 12.0 * 30.0 * 24.0 * 3600.0,
        1e6 * 12.0 * 30.0 * 24.0 * 3600.0,
    };
    if (unit > 6)
        return -1.0;
    double Ts = T * unit_seconds[unit];
    // The exponent is formed in long double, and only the product with A0 returns to double.
    long double e = (-0.693L / (long double)Ts) * (long double)t;
    return A0 * (double)std::exp(e);
}
