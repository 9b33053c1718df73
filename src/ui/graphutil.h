// The spectrum plot's records and every piece of its arithmetic that needs no
// device context: conversions between channels and energies, the y scale,
// binning, tick steps, the selection zoom, label placement, clipping and the
// read-out. Texts are measured through a function the caller passes, so the
// same steps serve the screen, the printed report and the tests.
#pragma once

#include <functional>
#include <vector>

#include <wx/string.h>

enum {
    GRAPH_MAX_CHANNELS = 1024,
    GRAPH_MAX_LAYERS = 10,
    GRAPH_MAX_ROIS = 50,
    GRAPH_MAX_PEAKS = 50,
    GRAPH_NUM_COLORS = 18,
    GRAPH_MAX_LABELS = 2222,
};

// Colour slots of graph_spect_params_t::colors.
enum {
    GRAPH_COLOR_BACKGROUND = 0,
    GRAPH_COLOR_LAYER0 = 1, // layer k uses slot 1 + k
    GRAPH_COLOR_AXIS = 11,
    GRAPH_COLOR_GRID = 12,
    GRAPH_COLOR_PEAK = 13,
    GRAPH_COLOR_PEAK_IDENT = 14,
    GRAPH_COLOR_ROI = 15,
    GRAPH_COLOR_SPARE = 16,
    GRAPH_COLOR_MARKER = 17,
};

typedef struct {
    int r, g, b; // low byte of each used
} graph_color_t;

typedef struct {
    float start, end; // channels, or keV when rois_in_energy is set
    int r, g, b;      // all 0: colour slot 15
} graph_roi_t;

typedef struct {
    int count;
    graph_roi_t roi[GRAPH_MAX_ROIS];
} graph_rois_t;

typedef struct {
    float centre;
    float amplitude;
    float fwhm;
    float spare;
    float energy;
    float left, right;
    float bg_intercept, bg_slope;
    int identified;
    char name[32]; // UTF-8, zero-terminated
} graph_peak_t;

typedef struct {
    int count;
    graph_peak_t peak[GRAPH_MAX_PEAKS];
} graph_peaks_t;

typedef struct {
    graph_color_t colors[GRAPH_NUM_COLORS];
    int margin_left, margin_right, margin_top, margin_bottom;
    float x_steps[6];
    float y_scales[16];
    unsigned char layer_visible[GRAPH_MAX_LAYERS];
    unsigned char show_x_axis;
    unsigned char show_y_axis;
    unsigned char spare_flag1, spare_flag2;
    unsigned char show_units;
    unsigned char spare_flag3;
    unsigned char spare_flag4, spare_flag5;
    unsigned char show_title;
    unsigned char show_gain_markers;
    unsigned char show_threshold;
    unsigned char peaks_set;
    unsigned char show_rois;
    unsigned char show_peaks;
    unsigned char axis_energy;
    unsigned char rois_in_energy;
    int spare_int1, spare_int2, spare_int3;
    int y_minor_ticks;
    int font_size;
    int gain_ch1, gain_ch2;
    int threshold;
    float cal_a0, cal_a1, cal_a2;
    int cal_inverse;
    wxString title;
    wxString y_unit;
    wxString x_unit;
} graph_spect_params_t;

// Cleared to zero by its owner before first use.
typedef struct {
    int spare0;
    int num_channels;
    float layers[GRAPH_MAX_LAYERS][GRAPH_MAX_CHANNELS];
    float extra;
    graph_peaks_t peaks;
    graph_rois_t rois;
    int log_scale;
    int scale_index; // 0..15 fixed, anything else automatic
    int scale_used;
    int plot_left, plot_right, plot_top, plot_bottom;
    float x_factor;
    float y_factor;
    int shown_start, shown_end;
    int prev_start, prev_end;
    int view_start, view_end; // end exclusive
    int sel_x1, sel_x2;
    int last_sel_x1, last_sel_x2;
} graph_spect_buff_t;

// Rounds to the nearest integer, halves away from zero.
int graph_nint(double v);
// Cuts toward zero; values beyond the int range are held at +-1e9, NaN gives 0.
int graph_trunc(double v);

void graph_init_spect(graph_spect_params_t *params);
int find_first_vis(const graph_spect_params_t *params);
float transf(float v, int log);
float itransf(float v, int log);

// A(ch): the x-axis value of a channel (the channel itself, or its energy).
float graph_axis_value(const graph_spect_params_t *params, float ch);
// C(E): the channel of an energy.
float graph_energy_channel(const graph_spect_params_t *params, float energy);
// The energy the read-out reports for a channel (never negative).
float graph_channel_energy(const graph_spect_params_t *params, float ch);

// Highest count of the visible layers, channels 0 .. N - 2.
float graph_max_count(const graph_spect_buff_t *buff, const graph_spect_params_t *params);
// The y-scale index a drawing uses: scale_index when 0..15, else the
// automatic choice for the maximum count.
int graph_scale_index(const graph_spect_params_t *params, int scale_index, float max_count);

typedef struct {
    int i;    // channels per bin
    int nb;   // number of bins
    float av; // pixels per bin
} graph_bins_t;

graph_bins_t graph_binning(int width, int span);
// Fills work[k][b] with the binned values of every layer; entries without a
// bin of their own are set to 0. Room for nb + 1 entries is needed, as the
// curves end at point nb.
void graph_bin_layers(const graph_spect_buff_t *buff, const graph_bins_t &bins, float (*work)[GRAPH_MAX_CHANNELS + 1]);

// The x tick step (axis units): the first candidate whose labels stay more
// than 1.2 * w8 pixels apart, or 0 when none fits.
float graph_x_step(const graph_spect_params_t *params, const graph_bins_t &bins, int w8);

typedef struct {
    int x;     // column of the tick, grid line and label
    int value; // label value
    int prev;  // column of the previous label (minor ticks lie between)
} graph_xtick_t;

void graph_x_ticks(const graph_spect_params_t *params, int view_start, int span, int left, int right, float step,
                   int w8, std::vector<graph_xtick_t> &out);

// Row of a count: bottom - trunc(t(v) * yf).
int graph_y_of(float v, int log, int bottom, float yf);
// The y tick step: the first candidate whose ticks stay more than 1.2 * th
// apart, or 0 when none fits.
float graph_y_step(const graph_spect_params_t *params, float top, int log, int bottom, float yf, int th);

// Turns a new selection (both edges changed) into the view range; true when
// applied.
bool graph_apply_selection(graph_spect_buff_t *buff, int left, int right);

typedef struct {
    int right, top, bottom;
} graph_label_box_t;

// Finds the row of a peak label whose stem stands at column x over the peak
// top yp; false when the label is dropped.
bool graph_place_label(const graph_label_box_t *boxes, int count, int x, int tw, int th, int yp, int left, int top,
                       int right, int *y);

// Cuts a segment to the part at or below clip_y; false when nothing remains.
bool graph_clip_line(int *x1, int *y1, int *x2, int *y2, int clip_y);

typedef struct {
    int x, y;
} graph_point_t;

// Clips a quadrilateral (pts[0], pts[3] on the baseline, pts[1], pts[2] the
// upper corners) at clip_y: corners above the line move onto it, a single
// one becomes two points. pts is changed where the corners move; out gets the
// polygon to fill. Returns its point count (4 or 5).
int graph_clip_poly(graph_point_t *pts, int clip_y, graph_point_t *out);

// Reserved room and text positions of the frame (title, axis labels, unit
// texts), computed from the plot rectangle inwards.
typedef std::function<void(const wxString &text, int *w, int *h)> graph_measure_t;

typedef struct {
    int left, top, right, bottom;
    wxString title_text;
    int title_x, title_y;
    int y_unit_x, y_unit_y;
    wxString x_unit;
    int x_unit_x, x_unit_y;
} graph_frame_t;

void graph_frame_layout(const graph_spect_params_t *params, float top_value, float scale,
                        const graph_measure_t &measure, graph_frame_t *frame);

// Text of a peak label.
wxString graph_peak_label(const graph_spect_params_t *params, const graph_peak_t *peak);

void graph_get_info(graph_spect_buff_t *buff, graph_spect_params_t *params, int x, int y, float *channel, float *energy,
                    float *value, float *counts);
