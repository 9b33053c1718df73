// The spectrum canvas's zoom arithmetic, kept apart from the window so it can
// be checked without a display. The zoom window is a start fraction and a
// length fraction of the channel range.
#pragma once

// Narrowest rubber band, in pixels, that zooms: 10 pixels at the whole range,
// more as the shown range gets narrower.
int spect_band_min_width(int num_channels, int view_start, int view_end);

// A released rubber band from press_x to release_x on a canvas whose columns
// run x0..x1: true and the new zoom width when it is wide enough.
bool spect_band_zoom(int num_channels, int view_start, int view_end, int press_x, int release_x, int x0, int x1,
                     float *width);

typedef struct {
    float pos, width;
    int view_start, view_end;
} spect_wheel_t;

// One wheel step at column x: narrows the window to 0.7 of its width
// (rotation > 0) or widens it by 1/0.7, centred on the channel under the
// mouse and held inside the range; width stays within 1/64 .. 1.
spect_wheel_t spect_wheel_zoom(float pos, float width, int x, int x0, int x1, int rotation, int num_channels);

// Moves the view range to the fraction f of the channels, keeping its length
// and its end inside the range.
void spect_set_position(float f, int num_channels, int *view_start, int *view_end);
