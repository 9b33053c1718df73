// Arbitrary peak lists (any centres, areas, flags, NaNs) through the
// reference finders, the background recognition and the gain step.
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/gain.h"
#include "analysis/peak_util.h"
#include "analysis/stab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 8)
        return 0;
    // Byte 0 is the gain mode, the low two bits of byte 1 are the stabilization flags, and bit 0
    // of byte 2 is the caesium finder's flag. Bytes 3 and 4 give nch from 1 to 1024.
    uint8_t mode = data[0], stab_flags = data[1] & 3, flags_x = data[2] & 1;
    int nch = 1 + ((data[3] | (data[4] << 8)) % 1024);
    data += 8;
    size -= 8;
    // Up to 40 raw peak records are copied byte for byte, so any field may hold any bits, NaNs
    // included.
    size_t n = size / sizeof(peak_rec_t);
    if (n > 40)
        n = 40;
    std::vector<peak_rec_t> peaks(n);
    if (n)
        std::memcpy(peaks.data(), data, n * sizeof(peak_rec_t));
    int count = (int)n;
    // The gain follows the channel count: for nch 1024 it is 3, and for nch 512 it is 6.
    calib_coef_t calib = {0.0f, 3.0f * 1024.0f / nch, 0.0f};

    float a = 0, b = 0, c = 0, d = 0, e = 0;
    int bits = 0;
    find_cesium(peaks.data(), count, nch, &a, &b, &c, &d, &e, &bits, 5000, 200, flags_x);
    find_cobalt(peaks.data(), count, nch, &a, &b, &c, &d, &bits, 2000);
    find_americium_cesium(peaks.data(), count, nch, &a, &b, &c, &d, &e, &bits, 5000, 200);

    const float lines[6] = {796, 662, 605, 364, 230, 80};
    const int groups[3] = {0x3, 0x5, 0x8};
    int li[MATCH_PATTERN_MAX_PEAKS], pi[MATCH_PATTERN_MAX_PEAKS], g;
    match_peak_pattern(lines, groups, 6, 3, peaks.data(), count, 3, 0.97f, 1.03f, li, pi, calib, &g);

    // Each of the last two calls gets a fresh copy, so whatever one writes into its peaks does not
    // reach the next.
    std::vector<peak_rec_t> copy = peaks;
    find_natural_stab(copy.data(), count, calib, 8.0f, &a, &b, &bits, stab_flags);

    gain_state_t st = {700, 1.0f, 7.0f, 7.0f, 450, 850, 600};
    copy = peaks;
    gain_control_from_peaks(&st, mode, copy.data(), count, nch, &a, &b, &bits, 0, stab_flags);
    return 0;
}
