#include "ui/graphspect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <wx/dc.h>
#include <wx/font.h>
#include <wx/graphics.h>
#include <wx/brush.h>
#include <wx/pen.h>

namespace {

wxColour to_colour(const graph_color_t *c)
{
    return wxColour((unsigned char)(c->r & 0xff), (unsigned char)(c->g & 0xff), (unsigned char)(c->b & 0xff));
}

bool gBatching = true;

// Plain pixel drawing on devices that would otherwise smooth every line: the
// plot is built from one-pixel lines on a pixel grid, which smoothing only
// blurs, at a high price in drawing time.
class TPixelExact {
public:
    explicit TPixelExact(wxDC *dc) : Gc(dc->GetGraphicsContext())
    {
        if (Gc) {
            Old = Gc->GetAntialiasMode();
            Gc->SetAntialiasMode(wxANTIALIAS_NONE);
        }
    }
    ~TPixelExact()
    {
        if (Gc)
            Gc->SetAntialiasMode(Old);
    }
    TPixelExact(const TPixelExact &) = delete;
    TPixelExact &operator=(const TPixelExact &) = delete;

private:
    wxGraphicsContext *Gc;
    wxAntialiasMode Old = wxANTIALIAS_DEFAULT;
};

// The pen of one colour slot, selected from construction to destruction, and
// the graphics context that lines may be collected for (none when the device
// has none or collecting is off).
class TPenScope {
protected:
    TPenScope(wxDC *dc, const graph_color_t *color, int width)
        : Dc(dc), Gc(gBatching ? dc->GetGraphicsContext() : nullptr)
    {
        graph_pen_create(dc, &Pen, color, width, wxPENSTYLE_SOLID);
    }
    ~TPenScope() { graph_pen_release(Dc, Pen); }
    TPenScope(const TPenScope &) = delete;
    TPenScope &operator=(const TPenScope &) = delete;

    wxDC *Dc;
    wxGraphicsContext *Gc;
    wxPen *Pen = nullptr;
};

// Lines of one colour and width, collected and stroked as one path where the
// device has a graphics context: thousands of separate strokes would take
// most of a redraw. Axis-parallel lines come out exactly as drawn one by one,
// a sloped one may gain or lose a pixel at its edge. The lines are drawn on
// destruction.
class TLineBatch : TPenScope {
public:
    TLineBatch(wxDC *dc, const graph_color_t *color, int width) : TPenScope(dc, color, width) {}
    ~TLineBatch()
    {
        if (Gc && !Begin.empty())
            Gc->StrokeLines(Begin.size(), Begin.data(), End.data());
    }

    void Add(int x1, int y1, int x2, int y2, int clip_y)
    {
        if (!Gc) {
            graph_draw_line(Dc, x1, y1, x2, y2, clip_y);
            return;
        }
        if (!graph_clip_line(&x1, &y1, &x2, &y2, clip_y))
            return;
        Begin.emplace_back(x1, y1);
        End.emplace_back(x2, y2);
    }

private:
    std::vector<wxPoint2DDouble> Begin, End;
};

// A layer's curve: consecutive segments, each clipped at the top of the
// plot, stroked as polylines where the device has a graphics context (a run
// ends where clipping cuts the curve). Far cheaper than one stroke per
// segment; the joints are mitred instead of overlapping square ends.
class TCurve : TPenScope {
public:
    TCurve(wxDC *dc, const graph_color_t *color, int width) : TPenScope(dc, color, width) {}
    ~TCurve() { EndRun(); }

    void Add(int x1, int y1, int x2, int y2, int clip_y)
    {
        if (!Gc) {
            graph_draw_line(Dc, x1, y1, x2, y2, clip_y);
            return;
        }
        const int ox2 = x2, oy2 = y2;
        if (!graph_clip_line(&x1, &y1, &x2, &y2, clip_y)) {
            EndRun();
            return;
        }
        if (Run.empty() || Run.back().m_x != x1 || Run.back().m_y != y1) {
            EndRun();
            Run.emplace_back(x1, y1);
        }
        Run.emplace_back(x2, y2);
        if (x2 != ox2 || y2 != oy2)
            EndRun(); // cut at the top: the next segment starts elsewhere
    }

private:
    void EndRun()
    {
        if (Run.size() > 1)
            Gc->StrokeLines(Run.size(), Run.data());
        Run.clear();
    }

    std::vector<wxPoint2DDouble> Run;
};

// Filled polygons of one colour (the regions of interest), drawn as one path
// where the device allows it; their interiors never overlap, so the result is
// that of one graph_draw_poly each, up to a pixel along the sloped tops.
class TPolyBatch : TPenScope {
public:
    TPolyBatch(wxDC *dc, const graph_color_t *color, int width) : TPenScope(dc, color, width)
    {
        graph_brush_create(dc, &Brush, color, wxBRUSHSTYLE_SOLID);
        if (Gc)
            Path = Gc->CreatePath();
    }
    ~TPolyBatch()
    {
        if (Gc && Count > 0)
            Gc->DrawPath(Path, wxODDEVEN_RULE);
        graph_brush_release(Dc, Brush);
    }

    void Add(wxPoint *quad, int clip_y)
    {
        if (!Gc) {
            graph_draw_poly(Dc, quad, clip_y);
            return;
        }
        graph_point_t in[4], out[5];
        for (int k = 0; k < 4; k++)
            in[k] = {quad[k].x, quad[k].y};
        int n = graph_clip_poly(in, clip_y, out);
        // Closed by returning to the first corner, as a single polygon is.
        Path.MoveToPoint(out[0].x, out[0].y);
        for (int k = 1; k < n; k++)
            Path.AddLineToPoint(out[k].x, out[k].y);
        Path.AddLineToPoint(out[0].x, out[0].y);
        Count++;
    }

private:
    wxBrush *Brush = nullptr;
    wxGraphicsPath Path;
    int Count = 0;
};

} // namespace

void graph_batch_drawing(bool on)
{
    gBatching = on;
}

void graph_pen_create(wxDC *dc, wxPen **pen, const graph_color_t *color, int width, int style)
{
    *pen = new wxPen(to_colour(color), width, (wxPenStyle)style);
    // Square ends cover both end pixels; neither ends nor joins need arcs.
    (*pen)->SetCap(wxCAP_PROJECTING);
    (*pen)->SetJoin(wxJOIN_MITER);
    dc->SetPen(**pen);
}

void graph_pen_release(wxDC *dc, wxPen *pen)
{
    delete pen; // the dc holds its own reference
}

void graph_brush_create(wxDC *dc, wxBrush **brush, const graph_color_t *color, int style)
{
    *brush = new wxBrush(to_colour(color), (wxBrushStyle)style);
    dc->SetBrush(**brush);
}

void graph_brush_release(wxDC *dc, wxBrush *brush)
{
    delete brush;
}

void graph_draw_line(wxDC *dc, int x1, int y1, int x2, int y2, int clip_y)
{
    if (graph_clip_line(&x1, &y1, &x2, &y2, clip_y))
        dc->DrawLine(x1, y1, x2, y2);
}

void graph_draw_rect(wxDC *dc, int x1, int y1, int x2, int y2)
{
    dc->DrawRectangle(x1, y1, x2 - x1, y2 - y1);
}

void graph_draw_circle(wxDC *dc, int x, int y, int r, int clip_y)
{
    if (y > clip_y)
        dc->DrawCircle(x, y, r);
}

void graph_draw_poly(wxDC *dc, wxPoint *pts, int clip_y)
{
    graph_point_t in[4], out[5];
    for (int k = 0; k < 4; k++)
        in[k] = {pts[k].x, pts[k].y};
    int n = graph_clip_poly(in, clip_y, out);
    for (int k = 0; k < 4; k++)
        pts[k] = wxPoint(in[k].x, in[k].y);
    wxPoint poly[5];
    for (int k = 0; k < n; k++)
        poly[k] = wxPoint(out[k].x, out[k].y);
    dc->DrawPolygon(n, poly, 0, 0, wxODDEVEN_RULE);
}

void graph_set_font(wxDC *dc, int size)
{
    dc->SetFont(wxFont(size, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString,
                       wxFONTENCODING_DEFAULT));
}

void graph_get_text_extent(wxDC *dc, const wxString &text, int *w, int *h)
{
    wxCoord cw = 0, ch = 0;
    dc->GetTextExtent(text, &cw, &ch);
    *w = cw;
    *h = ch;
}

void graph_draw_text(wxDC *dc, const wxString &text, int x, int y)
{
    dc->DrawText(text, x, y);
}

void graph_clear_bg(wxDC *dc, const graph_color_t *color, int x, int y, int w, int h)
{
    dc->SetBackground(wxBrush(to_colour(color), wxBRUSHSTYLE_SOLID));
    dc->Clear();
}

void graph_draw_spect(wxDC *dc, graph_spect_buff_t *buff, graph_spect_params_t *params, int x1, int y1, int x2, int y2,
                      float scale)
{
    spec_drawgraph(dc, buff, params, x1 + graph_trunc(params->margin_left * scale),
                   y1 + graph_trunc(params->margin_top * scale), x2 - graph_trunc(params->margin_right * scale),
                   y2 - graph_trunc(params->margin_bottom * scale), scale);
}

void spec_drawgraph(wxDC *dc, graph_spect_buff_t *buff, graph_spect_params_t *p, int L, int T, int R, int B, float s)
{
    const int n = std::min(buff->num_channels, (int)GRAPH_MAX_CHANNELS);
    if (n < 1)
        return;
    if (p->cal_a1 == 0)
        p->cal_a1 = 3.0f;
    TPixelExact exact(dc);
    const int log = buff->log_scale;
    const int lw = graph_nint(s);
    auto t = [log](float v) { return transf(v, log); };

    // Scale
    buff->scale_used = graph_scale_index(p, buff->scale_index, graph_max_count(buff, p));
    const float V = p->y_scales[buff->scale_used];
    const float Vt = t(V);

    // Frame texts and the room they take
    graph_set_font(dc, graph_nint(p->font_size * s));
    graph_frame_t frame;
    frame.left = L;
    frame.top = T;
    frame.right = R;
    frame.bottom = B;
    graph_frame_layout(
        p, V, s, [dc](const wxString &text, int *w, int *h) { graph_get_text_extent(dc, text, w, h); }, &frame);
    if (p->show_title)
        graph_draw_text(dc, frame.title_text, frame.title_x, frame.title_y);
    if (p->show_units) {
        graph_draw_text(dc, p->y_unit, frame.y_unit_x, frame.y_unit_y);
        p->x_unit = frame.x_unit;
        graph_draw_text(dc, p->x_unit, frame.x_unit_x, frame.x_unit_y);
    }
    L = frame.left;
    T = frame.top;
    R = frame.right;
    B = frame.bottom;

    graph_apply_selection(buff, L, R);
    if (L >= R)
        return;
    // Owners keep the range inside the channels; one that does not gets
    // nothing drawn rather than bins read from outside the layers.
    if (buff->view_start < 0 || buff->view_end > n || buff->view_end <= buff->view_start)
        return;

    // Bins
    const int W = R - L;
    const int span = buff->view_end - buff->view_start;
    const graph_bins_t bins = graph_binning(W, span);
    if (bins.nb < 1)
        return;
    const int i = bins.i, nb = bins.nb;
    const float av = bins.av;
    float work[GRAPH_MAX_LAYERS][GRAPH_MAX_CHANNELS + 1]; // 41 kB, on the stack like the rest
    graph_bin_layers(buff, bins, work);

    const float yf = Vt > 0 ? (B - T) / Vt : 0.0f;
    buff->y_factor = yf;
    buff->x_factor = (float)W / n;
    auto ypos = [&](float v) { return graph_y_of(v, log, B, yf); };
    auto xpos = [&](int k) { return L + graph_trunc(k * av); };
    const float *first = work[find_first_vis(p)];

    // X axis. Grid lines, then ticks, then labels: the same pixels as each
    // tick's parts drawn in turn, as the parts meet only where ticks win.
    if (p->show_x_axis) {
        int w8 = 0, h8 = 0;
        graph_get_text_extent(dc, "8888", &w8, &h8);
        float step = graph_x_step(p, bins, w8);
        if (step <= 0)
            return;
        std::vector<graph_xtick_t> ticks;
        graph_x_ticks(p, buff->view_start, span, L, R, step, w8, ticks);
        {
            TLineBatch lines(dc, &p->colors[GRAPH_COLOR_GRID], lw);
            for (const graph_xtick_t &tk : ticks)
                lines.Add(tk.x, T, tk.x, B, 0);
        }
        {
            TLineBatch lines(dc, &p->colors[GRAPH_COLOR_AXIS], lw);
            for (const graph_xtick_t &tk : ticks) {
                lines.Add(tk.x, B, tk.x, B + 8, 0);
                for (int q = 0; q <= 4; q++) {
                    int x = graph_trunc(tk.prev + q * (tk.x - tk.prev) * 0.25);
                    if (x > L)
                        lines.Add(x, B, x, B + 4, 0);
                }
            }
        }
        for (const graph_xtick_t &tk : ticks) {
            wxString label = wxString::Format("%d", tk.value);
            int w = 0, h = 0;
            graph_get_text_extent(dc, label, &w, &h);
            graph_draw_text(dc, label, tk.x - w / 2, B + 8);
        }
    }

    // Y axis, in the same manner: minor ticks, grid lines, major ticks, labels.
    if (p->show_y_axis) {
        int tw = 0, th = 0;
        graph_get_text_extent(dc, wxString::Format("%d", graph_trunc(V)), &tw, &th);
        float step = graph_y_step(p, V, log, B, yf, th);
        if (step <= 0)
            return;
        std::vector<float> values;
        int prev = 2 * B;
        for (int k = 0; k * step <= V; k++) {
            int y = ypos(k * step);
            if (prev - y > th) {
                values.push_back(k * step);
                prev = y;
            }
        }
        if (p->y_minor_ticks > 0) {
            TLineBatch lines(dc, &p->colors[GRAPH_COLOR_AXIS], lw);
            const float minor = step / p->y_minor_ticks;
            for (int k = 0; k * minor <= V; k++) {
                int y = ypos(k * minor);
                lines.Add(L - graph_nint(4 * s), y, L, y, 0);
            }
        }
        {
            TLineBatch lines(dc, &p->colors[GRAPH_COLOR_GRID], lw);
            for (float v : values)
                lines.Add(L, ypos(v), R, ypos(v), 0);
        }
        {
            TLineBatch lines(dc, &p->colors[GRAPH_COLOR_AXIS], lw);
            for (float v : values)
                lines.Add(L - graph_nint(8 * s), ypos(v), L, ypos(v), 0);
        }
        for (float v : values) {
            wxString label = wxString::Format("%d", graph_trunc(v));
            int w = 0, h = 0;
            graph_get_text_extent(dc, label, &w, &h);
            graph_draw_text(dc, label, L - w - graph_nint(8 * s), ypos(v) - h / 2);
        }
        if (p->show_threshold && V > p->threshold) {
            TLineBatch lines(dc, &p->colors[GRAPH_COLOR_MARKER], lw);
            int y = ypos((float)p->threshold);
            lines.Add(L - graph_nint(8 * s), y, R, y, 0);
        }
    }

    // Gain-setup markers
    if (p->show_gain_markers) {
        TLineBatch lines(dc, &p->colors[GRAPH_COLOR_MARKER], lw);
        for (int ch : {p->gain_ch1, p->gain_ch2}) {
            if (ch < buff->view_start || ch >= buff->view_end)
                continue;
            int k = (ch - buff->view_start) / i;
            lines.Add(xpos(k), B, xpos(k), ypos(first[k]), 0);
        }
    }

    // Regions of interest
    const int roi_count = std::max(0, std::min(buff->rois.count, (int)GRAPH_MAX_ROIS));
    for (int r = 0; p->show_rois && r < roi_count; r++) {
        const graph_roi_t &roi = buff->rois.roi[r];
        graph_color_t own = {roi.r, roi.g, roi.b};
        const graph_color_t *color = (roi.r || roi.g || roi.b) ? &own : &p->colors[GRAPH_COLOR_ROI];
        float lo = roi.start, hi = roi.end;
        if (p->rois_in_energy) {
            lo = graph_energy_channel(p, lo);
            hi = graph_energy_channel(p, hi);
        }
        int sb = std::max(0, std::min(nb, (graph_trunc(lo) - buff->view_start) / i));
        int eb = std::max(0, std::min(nb, (graph_trunc(hi) - buff->view_start) / i));
        if (sb >= eb)
            continue;
        TPolyBatch area(dc, color, lw);
        int px = xpos(sb), py = ypos(first[sb]);
        for (int k = sb + 1; k < eb; k++) {
            int x = xpos(k), y = ypos(first[k]);
            wxPoint quad[4] = {wxPoint(px, B), wxPoint(px, py), wxPoint(x, y), wxPoint(x, B)};
            area.Add(quad, T);
            px = x;
            py = y;
        }
    }

    // Fitted peak shapes
    const int peak_count = std::max(0, std::min(buff->peaks.count, (int)GRAPH_MAX_PEAKS));
    const double ln2 = 0.6931471824645996;
    for (int k = 0; p->show_peaks && k < peak_count; k++) {
        const graph_peak_t &pk = buff->peaks.peak[k];
        int xl = graph_trunc(L + (pk.left - buff->view_start) * av / i);
        int xr = graph_trunc(L + (pk.right - buff->view_start) * av / i);
        if (xr <= xl)
            continue;
        TLineBatch lines(dc, &p->colors[pk.identified ? GRAPH_COLOR_PEAK_IDENT : GRAPH_COLOR_PEAK], lw);
        const double per_col = (double)(pk.right - pk.left) / (xr - xl);
        // Columns outside the plot draw nothing; they are not walked.
        for (int x = std::max(xl, L); x < xr && x <= R; x++) {
            double ch = pk.left + (x - xl) * per_col;
            double g = pk.bg_slope * ch + pk.bg_intercept;
            double z = (ch - pk.centre) / pk.fwhm;
            double f = pk.amplitude * std::exp(-4 * ln2 * z * z) + g;
            if (!(t((float)f) > t((float)g)))
                continue;
            int yg = std::max(T, std::min(B, ypos((float)g)));
            int yfit = std::max(T, std::min(B, ypos((float)f)));
            lines.Add(x, yg, x, yfit, 0);
        }
    }

    // Curves, then the point markers over them
    for (int j = 0; j < GRAPH_MAX_LAYERS; j++) {
        if (!p->layer_visible[j])
            continue;
        TCurve curve(dc, &p->colors[GRAPH_COLOR_LAYER0 + j], lw);
        const float *bin = work[j];
        int px = xpos(0), py = ypos(bin[0]);
        for (int k = 1; k <= nb; k++) {
            int x = xpos(k), y = ypos(bin[k]);
            curve.Add(px, py, x, y, T);
            px = x;
            py = y;
        }
    }
    for (int j = 0; j < GRAPH_MAX_LAYERS; j++) {
        if (!p->layer_visible[j])
            continue;
        TLineBatch lines(dc, &p->colors[GRAPH_COLOR_LAYER0 + j], lw);
        const float *bin = work[j];
        // Cross bars of neighbouring markers on one row that meet are drawn
        // as one line: the same pixels, fewer strokes where the curve is flat.
        int bar_y = 0, bar_x1 = 0, bar_x2 = 0;
        bool bar = false;
        for (int k = 0; k <= nb - 2; k++) {
            int x = xpos(k), y = ypos(bin[k]);
            if (x > R)
                break;
            lines.Add(x, y - lw, x, y + lw, T);
            if (bar && y == bar_y && x - lw <= bar_x2 + std::max(1, lw)) {
                bar_x2 = x + lw;
                continue;
            }
            if (bar)
                lines.Add(bar_x1, bar_y, bar_x2, bar_y, T);
            bar = true;
            bar_y = y;
            bar_x1 = x - lw;
            bar_x2 = x + lw;
        }
        if (bar)
            lines.Add(bar_x1, bar_y, bar_x2, bar_y, T);
    }

    // Peak labels
    if (p->show_peaks && peak_count > 0) {
        std::vector<graph_label_box_t> boxes;
        for (int k = 0; k < peak_count; k++) {
            const graph_peak_t &pk = buff->peaks.peak[k];
            int x = graph_trunc((pk.centre - buff->view_start) * av / i + L);
            int centre_bin = graph_nint((pk.centre - buff->view_start) / i);
            float top = 0;
            for (int b = std::max(0, centre_bin - 10); b <= centre_bin + 9 && b <= n - 1; b++)
                top = std::max(top, t(first[b]));
            int yp = B - graph_trunc(top * yf);
            if (!(L <= x - 4 && x + 4 <= R && T <= yp - 30))
                continue;
            wxString text = graph_peak_label(p, &pk);
            int tw = 0, th = 0;
            graph_get_text_extent(dc, text, &tw, &th);
            int y = 0;
            if (!graph_place_label(boxes.data(), (int)boxes.size(), x, tw, th, yp, L, T, R, &y))
                continue;
            graph_draw_text(dc, text, x - tw / 2, y);
            // A few lines each, drawn one by one: the arrow heads keep their
            // exact shape.
            wxPen *pen = nullptr;
            graph_pen_create(dc, &pen, &p->colors[pk.identified ? GRAPH_COLOR_PEAK_IDENT : GRAPH_COLOR_PEAK], lw,
                             wxPENSTYLE_SOLID);
            graph_draw_line(dc, x, yp - 30, x, y + th + 2, 0);
            graph_draw_line(dc, x - tw / 2, y + th + 2, x + tw / 2, y + th + 2, 0);
            graph_draw_line(dc, x, yp - 5, x - 4, yp - 30, 0);
            graph_draw_line(dc, x, yp - 5, x + 4, yp - 30, 0);
            graph_draw_line(dc, x - 4, yp - 30, x + 4, yp - 30, 0);
            graph_pen_release(dc, pen);
            if (boxes.size() < GRAPH_MAX_LABELS)
                boxes.push_back({x + tw / 2, y, y + th});
        }
    }

    // Axis lines
    {
        TLineBatch lines(dc, &p->colors[GRAPH_COLOR_AXIS], lw);
        if (p->show_x_axis) {
            lines.Add(L, B, R, B, 0);
            B -= lw;
        }
        if (p->show_y_axis)
            lines.Add(L, T, L, B, 0);
    }
    if (p->show_y_axis)
        L += lw;

    buff->plot_left = L;
    buff->plot_right = R;
    buff->plot_top = T;
    buff->plot_bottom = B;
    buff->shown_start = buff->view_start;
    buff->shown_end = buff->view_end;
    buff->last_sel_x1 = buff->sel_x1;
    buff->last_sel_x2 = buff->sel_x2;
}
