// Any spectrum, size, width figure and flag word: the search stays inside its
// arrays and returns -1 or a count within the caller's capacity.
#include <cstdint>
#include <cstring>

#include "analysis/QP_subr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 16)
        return 0;
    int32_t head[4];
    memcpy(head, data, sizeof head);
    data += 16;
    size -= 16;
    const int n = (int)(size / 4);
    int32_t *spec = new int32_t[n > 0 ? n : 1];
    if (n > 0)
        memcpy(spec, data, (size_t)n * 4);
    float R;
    memcpy(&R, &head[0], 4);
    const int nch = (head[1] & 0x7ff) - 8;
    const unsigned flags = (unsigned)head[2] & 0xff;
    const int max_peaks = (head[3] & 0x3f) - 2;
    peak_rec_t *peaks = new peak_rec_t[max_peaks > 0 ? max_peaks : 1];
    const calib_coef_t cal{0, 3, 0};
    int r = QP_search_peaks(spec, nch, n, 220, R, max_peaks > 0 ? peaks : nullptr, max_peaks, &cal, 0, flags);
    if (r < -1 || (max_peaks >= 0 && r > max_peaks))
        __builtin_trap();
    for (int i = 0; i < r; i++)
        if (peaks[i].left < 0 || peaks[i].right >= n || !(peaks[i].center >= 0 && peaks[i].center < n))
            __builtin_trap();
    delete[] peaks;
    delete[] spec;
    return 0;
}
