/*
 * Holds the arithmetic behind the spectrum plot: the default parameter record, channel/energy
 * calibration, the log transform of counts, grouping channels into pixel columns, choosing axis
 * steps and tick columns, the frame layout, label placement, clipping against a y limit, turning a
 * drag selection into a view range and reading values under the cursor. Most functions only read a
 * graph_spect_params_t and a graph_spect_buff_t. graph_apply_selection writes the view and
 * previous ranges into the buffer. graph_get_info reads the plot rectangle and factors that the
 * caller stored there. graph_x_step expects the graph_bins_t made by graph_binning for the same
 * width and span.
 */
#include "ui/graphutil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <wx/intl.h>

namespace {

// Default palette, copied as a whole into each record by graph_init_spect; its size sets the
// length of that copy.
const graph_color_t kDefaultColors[GRAPH_NUM_COLORS] = {
    {255, 255, 255}, {58, 136, 72},  {35, 55, 189},   {166, 53, 189}, {226, 214, 84},  {219, 32, 32},
    {3, 251, 234},   {157, 2, 20},   {221, 61, 253},  {65, 40, 3},    {219, 135, 9},   {20, 20, 20},
    {220, 220, 220}, {255, 104, 93}, {160, 170, 255}, {18, 196, 12},  {150, 150, 150}, {219, 32, 32},
};

// Candidate x-axis steps, in keV or channels. graph_x_step tries only entries 1 to 5.
const float kXSteps[6] = {5, 10, 50, 100, 250, 500};
// Ascending y scales. graph_y_step tries entries 0 to 12, and graph_scale_index counts over the
// first 15.
const float kYScales[16] = {10,   20,    50,    100,   200,    500,    1000,   2000,
                            5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000};

// x with a2*x^2 + a1*x + a0 = target; the first root unless it is negative,
// never below 0, 0 without a real root.
double solve_calibration(double a0, double a1, double a2, double target)
{
    double r;
    if (a2 == 0) {
        if (a1 == 0)
            return 0;
        // With the defaults (a0 0, a1 3), a target of 30 gives 10.
        r = (target - a0) / a1;
    } else {
        double d = a1 * a1 - 4 * a2 * (a0 - target);
        if (d < 0)
            return 0;
        // For example, a2 1, a1 0, a0 0 and target 4 give d 16 and r 2.
        r = (-a1 + std::sqrt(d)) / (2 * a2);
        if (r < 0)
            r = (-a1 - std::sqrt(d)) / (2 * a2);
    }
    return r < 0 ? 0 : r;
}

// Capped so that loops over a layer never index past GRAPH_MAX_CHANNELS.
int channel_count(const graph_spect_buff_t *buff)
{
    return std::min(buff->num_channels, (int)GRAPH_MAX_CHANNELS);
}

} // namespace

// NaN gives 0, and the clamp to ±1e9 keeps the cast inside int. lround rounds halves away from
// zero, so 2.5 gives 3 and -2.5 gives -3.
int graph_nint(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::max(-1e9, std::min(1e9, v));
    return (int)std::lround(v);
}

// Truncates toward zero, so -0.7 and 0.7 both give 0.
int graph_trunc(double v)
{
    if (std::isnan(v))
        return 0;
    v = std::max(-1e9, std::min(1e9, v));
    return (int)v;
}

// All layers start hidden. show_units is only tested for non-zero, so 10 acts as "on". cal_a1 3
// maps channel 100 to 300 keV.
void graph_init_spect(graph_spect_params_t *p)
{
    std::memcpy(p->colors, kDefaultColors, sizeof(kDefaultColors));
    p->margin_left = p->margin_right = p->margin_top = p->margin_bottom = 0;
    std::memcpy(p->x_steps, kXSteps, sizeof(kXSteps));
    std::memcpy(p->y_scales, kYScales, sizeof(kYScales));
    std::memset(p->layer_visible, 0, sizeof(p->layer_visible));
    p->show_x_axis = 1;
    p->show_y_axis = 1;
    p->spare_flag1 = p->spare_flag2 = 1;
    p->show_units = 10;
    p->spare_flag4 = p->spare_flag5 = 1;
    p->show_title = 1;
    p->show_gain_markers = 1;
    p->show_threshold = 1;
    p->peaks_set = 1;
    p->show_rois = 0;
    p->show_peaks = 1;
    p->axis_energy = 1;
    p->rois_in_energy = 0;
    p->spare_int1 = 10;
    p->spare_int2 = 50;
    p->spare_int3 = 5;
    p->y_minor_ticks = 5;
    p->font_size = 8;
    p->gain_ch1 = 220;
    p->gain_ch2 = 11;
    p->threshold = 600;
    p->cal_a0 = 0.0f;
    p->cal_a1 = 3.0f;
    p->cal_a2 = 0.0f;
    p->cal_inverse = 0;
    p->y_unit = _("cnts");
    p->x_unit = _("ch");
}

// Falls back to layer 0 when no layer is visible, so callers always get a valid index.
int find_first_vis(const graph_spect_params_t *params)
{
    for (int k = 0; k < GRAPH_MAX_LAYERS; k++)
        if (params->layer_visible[k])
            return k;
    return 0;
}

// Natural log. Values up to 1 (including 0 and negatives) map to 0, so they sit on the baseline;
// 100 maps to about 4.6.
float transf(float v, int log)
{
    if (!log)
        return v;
    if (v > 0) {
        float l = (float)std::log((double)v);
        if (l > 0)
            return l;
    }
    return 0;
}

float itransf(float v, int log)
{
    if (!log)
        return v;
    // Uses 2.71828 as the base, so it only approximately undoes transf, and 0 maps back to 1.
    return (float)std::pow(2.71828, (double)v);
}

// With cal_inverse set, the polynomial maps energy to channel and is solved for the energy
// instead. With the defaults, channel 100 gives 300. This path is not clamped at 0, unlike
// graph_channel_energy.
float graph_axis_value(const graph_spect_params_t *p, float ch)
{
    if (!p->axis_energy)
        return ch;
    if (!p->cal_inverse)
        return p->cal_a2 * ch * ch + p->cal_a1 * ch + p->cal_a0;
    return (float)solve_calibration(p->cal_a0, p->cal_a1, p->cal_a2, ch);
}

// Inverse of graph_axis_value's energy case; with the defaults, 300 keV gives channel 100.
float graph_energy_channel(const graph_spect_params_t *p, float e)
{
    if (p->cal_inverse)
        return p->cal_a2 * e * e + p->cal_a1 * e + p->cal_a0;
    return (float)solve_calibration(p->cal_a0, p->cal_a1, p->cal_a2, e);
}

float graph_channel_energy(const graph_spect_params_t *p, float ch)
{
    float e;
    if (!p->cal_inverse)
        e = p->cal_a2 * ch * ch + p->cal_a1 * ch + p->cal_a0;
    else
        e = (float)solve_calibration(p->cal_a0, p->cal_a1, p->cal_a2, ch);
    // Unlike graph_axis_value, it ignores axis_energy and never returns a negative energy.
    return e < 0 ? 0 : e;
}

float graph_max_count(const graph_spect_buff_t *buff, const graph_spect_params_t *params)
{
    int n = channel_count(buff);
    float m = 0;
    for (int k = 0; k < GRAPH_MAX_LAYERS; k++) {
        if (!params->layer_visible[k])
            continue;
        const float *layer = buff->layers[k];
        // Scans channels 0 to n-2 of each visible layer.
        for (int c = 0; c < n - 1; c++)
            if (layer[c] > m)
                m = layer[c];
    }
    return m;
}

// A scale_index from 0 to 15 is returned as given. Otherwise the result counts the scales below
// max_count: for 1500, seven entries (10 to 1000) lie below, so index 7 (2000) is chosen.
int graph_scale_index(const graph_spect_params_t *params, int scale_index, float max_count)
{
    if (scale_index >= 0 && scale_index <= 15)
        return scale_index;
    int n = 0;
    for (int k = 0; k < 15; k++)
        if (params->y_scales[k] < max_count)
            n++;
    return n;
}

// Wider than the span means one channel per bin. Otherwise i is the smallest value from 2 up with
// span/i below width: width 400 and span 1024 give i 3, nb 341 and av about 1.17 pixels per bin.
// When width equals span, i is 2.
graph_bins_t graph_binning(int width, int span)
{
    graph_bins_t b;
    if (width > span) {
        b.i = 1;
        b.nb = span;
    } else {
        b.i = 2;
        while (span / b.i >= width)
            b.i++;
        b.nb = span / b.i;
    }
    b.av = b.nb > 0 ? (float)width / b.nb : 0.0f;
    return b;
}

void graph_bin_layers(const graph_spect_buff_t *buff, const graph_bins_t &bins, float (*work)[GRAPH_MAX_CHANNELS + 1])
{
    const int vs = buff->view_start, ve = buff->view_end, i = bins.i;
    for (int layer = 0; layer < GRAPH_MAX_LAYERS; layer++) {
        const float *src = buff->layers[layer];
        float *dst = work[layer];
        int k = 0;
        // Each bin is the mean of i channels starting at vs+k*i. Channels outside
        // 0..GRAPH_MAX_CHANNELS-1 add nothing but still count in the divisor. The unused bins up
        // to index GRAPH_MAX_CHANNELS are zeroed, which is why rows are one longer.
        for (; vs + k * i < ve && k <= GRAPH_MAX_CHANNELS; k++) {
            float sum = 0;
            for (int c = vs + k * i; c < vs + k * i + i; c++)
                if (c >= 0 && c < GRAPH_MAX_CHANNELS)
                    sum += src[c];
            dst[k] = sum / i;
        }
        for (; k <= GRAPH_MAX_CHANNELS; k++)
            dst[k] = 0;
    }
}

// Each step is turned into channels (through the calibration on an energy axis), then bins, then
// pixels. A step is kept when every tick is more than 1.2*w8 pixels from the previous one; if none
// qualifies, 0 is returned. With i 3, av 1.17, the defaults and w8 20: 100 keV is 13 pixels apart
// and fails, while 250 keV gives 32 and is taken.
float graph_x_step(const graph_spect_params_t *p, const graph_bins_t &bins, int w8)
{
    const double need = 1.2 * w8;
    for (int idx = 1; idx <= 5; idx++) {
        float s = p->x_steps[idx];
        float c = p->axis_energy ? graph_energy_channel(p, s) : s;
        double b = (double)c / bins.i;
        bool taken = true;
        int prev = 0;
        // The first tick is always tested, even when one step is wider than the whole view.
        for (int k = 1; k == 1 || k * b <= bins.nb; k++) {
            int pk = graph_trunc(k * b * bins.av);
            if (!(pk - prev > need)) {
                taken = false;
                break;
            }
            prev = pk;
        }
        if (taken)
            return s;
    }
    return 0;
}

void graph_x_ticks(const graph_spect_params_t *p, int view_start, int span, int left, int right, float step, int w8,
                   std::vector<graph_xtick_t> &out)
{
    out.clear();
    if (step <= 0 || right <= left)
        return;
    // Channels per pixel column; the axis value of column c is calibrated from view_start +
    // (c-left)*cpp.
    const float cpp = (float)span / (float)(right - left);
    auto axis_at = [&](int col) { return graph_axis_value(p, view_start + (col - left) * cpp); };
    auto slot = [&](float a) { return graph_trunc(a / step); };

    // Where the label left of the plot would stand, so that the first one
    // inside keeps its distance and the minor ticks start from it.
    int prev = left;
    // Walks left until the axis reaches 0, or until a step boundary more than w8 columns away is
    // crossed, or until a million columns have been walked.
    for (int c = left, guard = 0;; c--, guard++) {
        float a = axis_at(c);
        if (a <= 0) {
            prev = c - 1;
            break;
        }
        if (left - c > w8 && slot(axis_at(c - 1)) != slot(a)) {
            prev = c;
            break;
        }
        if (guard > 1000000) { // an axis that never falls to 0 nor crosses a step
            prev = c;
            break;
        }
    }
    float last = 0;
    for (int j = left; j < right; j++) {
        float ch = view_start + (j - left) * cpp;
        float a = graph_axis_value(p, ch);
        float a2 = graph_axis_value(p, ch + cpp);
        // A tick goes where the next column falls in a new step slot. It must be more than w8
        // columns past the previous tick and carry a new value. With step 250, a slot change from
        // 1 to 2 labels 500. Each entry stores its column, its value and the previous tick column.
        if (j - prev > w8 && a != last && slot(a2) != slot(a)) {
            int v = graph_trunc((float)slot(a2) * step);
            if (v > 0) {
                out.push_back({j, v, prev});
                prev = j;
                last = a;
            }
        }
    }
}

// Pixel rows grow downward: with bottom 300, yf 0.1 and 1000 on a linear scale, the row is 200.
int graph_y_of(float v, int log, int bottom, float yf)
{
    return bottom - graph_trunc(transf(v, log) * yf);
}

float graph_y_step(const graph_spect_params_t *p, float top, int log, int bottom, float yf, int th)
{
    const double need = 1.2 * th;
    for (int idx = 0; idx <= 12; idx++) {
        float s = p->y_scales[idx];
        if (!(s > 0))
            continue;
        // Starting at twice bottom lets the zero tick at bottom pass whenever bottom exceeds
        // 1.2*th.
        int prev = 2 * bottom;
        bool taken = true;
        for (int k = 0; k * s <= top; k++) {
            int y = graph_y_of(k * s, log, bottom, yf);
            if (!(prev - y > need)) {
                taken = false;
                break;
            }
            prev = y;
        }
        if (taken)
            return s;
    }
    return 0;
}

bool graph_apply_selection(graph_spect_buff_t *b, int left, int right)
{
    // Acts only when both edges differ from last_sel_x1 and last_sel_x2.
    if (b->sel_x1 == b->last_sel_x1 || b->sel_x2 == b->last_sel_x2)
        return false;
    const int w = right - left;
    if (w <= 0)
        return false; // no plot area to map the columns onto
    const int n = channel_count(b);
    b->prev_start = b->shown_start;
    b->prev_end = b->shown_end;
    const float span = (float)(b->shown_end - b->shown_start);
    // Columns map linearly over the shown span: with left 50, right 450, shown 0..1024 and
    // view_start 0, a selection from 150 to 250 gives 256..512. end is exclusive, hence n rather
    // than n-1.
    int start = graph_nint(b->view_start + (float)(b->sel_x1 - left) / w * span);
    int end = graph_nint(b->view_start + (float)(b->sel_x2 - left) / w * span);
    if (start < 0)
        start = 0;
    if (end > n - 1)
        end = n;
    // A band wholly right of the last channel would leave an empty range.
    if (start > n - 1)
        start = std::max(0, n - 1);
    if (end <= start)
        end = std::min(n, start + 1);
    b->view_start = start;
    b->view_end = end;
    return true;
}

bool graph_place_label(const graph_label_box_t *boxes, int count, int x, int tw, int th, int yp, int left, int top,
                       int right, int *y_out)
{
    // The label, centred on x, must lie strictly inside left..right. It starts 2*th+32 above yp
    // and moves up by 2*th while its rows overlap a box and its left edge lies left of that box's
    // right edge. It gives up once it reaches top.
    const int lx = x - tw / 2;
    if (lx <= left || x + tw / 2 >= right)
        return false;
    const int move = std::max(2 * th, 1);
    int y = yp - 2 * th - 32;
    for (;;) {
        if (y <= top)
            return false;
        bool hit = false;
        for (int k = 0; k < count && !hit; k++)
            hit = lx < boxes[k].right && y <= boxes[k].bottom && y + th >= boxes[k].top;
        if (!hit)
            break;
        y -= move;
    }
    *y_out = y;
    return true;
}

// Keeps the part at or below clip_y, since y grows downward. For example, (0,0)-(10,20) clipped at
// 10 starts at (5,10). A line wholly above returns false and is not drawn.
bool graph_clip_line(int *x1, int *y1, int *x2, int *y2, int clip_y)
{
    if (*y1 < clip_y && *y2 < clip_y)
        return false;
    if (*y1 < clip_y) {
        *x1 = graph_trunc(*x1 + (float)(*x2 - *x1) * (clip_y - *y1) / (float)(*y2 - *y1));
        *y1 = clip_y;
    } else if (*y2 < clip_y) {
        *x2 = graph_trunc(*x1 + (float)(*x2 - *x1) * (clip_y - *y1) / (float)(*y2 - *y1));
        *y2 = clip_y;
    }
    return true;
}

// Only the edge from pts[1] to pts[2] is tested. If both points are above, they are flattened onto
// clip_y in place. If one is above, a five-point outline is built through the crossing point, so
// out needs room for five. The crossing divides by a y difference that is non-zero there.
int graph_clip_poly(graph_point_t *pts, int clip_y, graph_point_t *out)
{
    const bool above1 = pts[1].y < clip_y, above2 = pts[2].y < clip_y;
    auto cross = [&]() {
        return graph_trunc(pts[1].x +
                           (float)(pts[2].x - pts[1].x) * (clip_y - pts[1].y) / (float)(pts[2].y - pts[1].y));
    };
    if (above1 && above2) {
        pts[1].y = clip_y;
        pts[2].y = clip_y;
    } else if (above1) {
        out[0] = pts[0];
        out[1] = {pts[0].x, clip_y};
        out[2] = {cross(), clip_y};
        out[3] = pts[2];
        out[4] = pts[3];
        return 5;
    } else if (above2) {
        out[0] = pts[0];
        out[1] = pts[1];
        out[2] = {cross(), clip_y};
        out[3] = {pts[3].x, clip_y};
        out[4] = pts[3];
        return 5;
    }
    for (int k = 0; k < 4; k++)
        out[k] = pts[k];
    return 4;
}

// Shrinks the caller's rectangle in a fixed order: title, y labels, x axis, then units. The unit
// positions use the already reduced left and top, and the x axis uses the last measured height.
// The y labels reserve the width of top_value as an integer plus 10*scale (20 at scale 2).
void graph_frame_layout(const graph_spect_params_t *p, float top_value, float scale, const graph_measure_t &measure,
                        graph_frame_t *f)
{
    int w = 0, h = 0, last_h = 0;
    if (p->show_title) {
        f->title_text = wxString(" ") + p->title;
        measure(f->title_text, &w, &h);
        f->title_x = (f->left + f->right) / 2 - w / 2;
        f->title_y = f->top;
        f->top += h;
        last_h = h;
    }
    if (p->show_y_axis) {
        measure(wxString::Format("%d", graph_trunc(top_value)), &w, &h);
        f->left += graph_nint(10 * scale) + w;
        f->top += h;
        last_h = h;
    }
    if (p->show_x_axis)
        f->bottom -= graph_nint(10 * scale) + last_h;
    if (p->show_units) {
        measure(p->y_unit, &w, &h);
        f->y_unit_x = f->left - w / 2;
        f->y_unit_y = f->top - h;
        f->top += h;
        f->x_unit = p->axis_energy ? _("keV") : _("ch");
        measure(f->x_unit, &w, &h);
        f->x_unit_x = f->right - w;
        f->x_unit_y = f->bottom - h / 2;
        f->right -= w + graph_nint(5 * scale);
    }
}

wxString graph_peak_label(const graph_spect_params_t *p, const graph_peak_t *peak)
{
    // The name field need not end in a zero, so it is copied into a buffer one byte longer and
    // terminated. It is then read as UTF-8.
    char name[sizeof(peak->name) + 1];
    std::memcpy(name, peak->name, sizeof(peak->name));
    name[sizeof(peak->name)] = 0;
    wxString text =
        p->axis_energy ? wxString::Format("%5.1fkeV", peak->energy) : wxString::Format("%5.1fch", peak->centre);
    return text + " " + wxString::FromUTF8(name);
}

// Outputs are zeroed first, so the early return reports zeros.
void graph_get_info(graph_spect_buff_t *b, graph_spect_params_t *p, int x, int y, float *channel, float *energy,
                    float *value, float *counts)
{
    *channel = *energy = *value = *counts = 0;
    const int n = channel_count(b);
    if (n <= 0 || b->x_factor == 0)
        return;
    x = std::max(b->plot_left, std::min(b->plot_right, x));
    y = std::max(b->plot_top, std::min(b->plot_bottom, y));
    // Converts the clamped column to a channel: its offset over x_factor, times the shown span,
    // divided by n, plus shown_start.
    float ch = (x - b->plot_left) / b->x_factor * (float)(b->shown_end - b->shown_start) / n + b->shown_start;
    *channel = ch;
    *energy = graph_channel_energy(p, ch);
    *value = b->y_factor != 0 ? itransf((b->plot_bottom - y) / b->y_factor, b->log_scale) : 0;
    // Counts come from the first visible layer at the nearest channel, limited to 0..n-2.
    int idx = graph_nint(ch);
    if (idx < 0)
        idx = 0;
    if (idx >= n - 1)
        idx = n - 2;
    if (idx < 0)
        idx = 0; // a single channel
    *counts = b->layers[find_first_vis(p)][idx];
}
