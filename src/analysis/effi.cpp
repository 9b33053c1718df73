/*
 * Returns a quadratic in E divided by 0.96, and zero outside 51..2699 keV.
 */
#include "analysis/effi.h"

extern "C" float effi_nai3x3_steel(int E)
{
    if (E < 51 || E > 2699)
        return 0.0f;
    int e2 = E * E;
    return (float)((6e-8 * e2 - 1.57957e-4 * E + 0.126544) / 0.96);
}
