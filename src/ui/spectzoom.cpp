/*
 * Zoom arithmetic for the spectrum canvas, with no window code. The zoom window is a start
 * fraction and a width fraction of the channel range, and results become channel indices through
 * graph_nint or graph_trunc.
 */
#include "ui/spectzoom.h"

#include <algorithm>
#include <cstdlib>

#include "ui/graphutil.h"

int spect_band_min_width(int n, int view_start, int view_end)
{
    int span = std::abs(view_end - view_start);
    if (span == 0)
        return 1000000000; // nothing shown: no band zooms
    // The threshold grows with the zoom. At 1000 channels, a view of 0..1000 gives 10 px, and a
    // view of 0..100 gives 100 px.
    return graph_nint((double)n / span * 10.0);
}

bool spect_band_zoom(int n, int view_start, int view_end, int press_x, int release_x, int x0, int x1, float *width)
{
    int dx = std::abs(press_x - release_x);
    if (spect_band_min_width(n, view_start, view_end) > dx)
        return false;
    // The new width is the band's share of the canvas times the current width. A 100 px band on a
    // 500 px canvas at width 0.5 gives 0.1.
    float w = (float)dx / std::max(1, x1 - x0) * *width;
    *width = std::max(1.0f / 64, w);
    return true;
}

spect_wheel_t spect_wheel_zoom(float pos, float width, int x, int x0, int x1, int rotation, int n)
{
    // This is the fraction of the whole range under the mouse column, which the new window is
    // centred on.
    float anchor = pos + (float)(x - x0) * width / std::max(1, x1 - x0);
    float nw = rotation > 0 ? (float)(width * 0.7) : (float)(width / 0.7);
    float half;
    if (nw < 1.0f / 64) {
        nw = 1.0f / 64;
        half = 1.0f / 128;
    } else if (nw > 1) {
        nw = 1;
        half = 0.5f;
    } else {
        half = nw * 0.5f;
    }
    float p = anchor - half;
    // First the window is pulled back so it ends at 1 at most, then its start is clamped into
    // 0..1.
    if (p + nw > 1)
        p = 1 - nw;
    p = std::max(0.0f, std::min(1.0f, p));
    spect_wheel_t r;
    r.pos = p;
    r.width = nw;
    r.view_start = graph_trunc(n * p);
    r.view_end = graph_trunc((p + nw) * n);
    return r;
}

void spect_set_position(float f, int n, int *view_start, int *view_end)
{
    int s = graph_nint((double)n * f);
    int len = *view_end - *view_start;
    *view_start = s;
    *view_end = s + len;
    // A moved range that would run past n is pinned to end at n, keeping its length.
    if (*view_end > n) {
        *view_end = n;
        *view_start = n - len;
    }
}
