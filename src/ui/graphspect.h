// Draws a spectrum plot into any device context: the screen canvas at scale
// 1, the printed report at its own scale (fonts, margins and pen widths grow
// with it). The records and the arithmetic are in graphutil.h.
#pragma once

#include "ui/graphutil.h"

class wxDC;
class wxPen;
class wxBrush;
class wxPoint;

void graph_draw_spect(wxDC *dc, graph_spect_buff_t *buff, graph_spect_params_t *params, int x1, int y1, int x2, int y2,
                      float scale);
// The drawing itself, on the rectangle already reduced by the margins.
void spec_drawgraph(wxDC *dc, graph_spect_buff_t *buff, graph_spect_params_t *params, int left, int top, int right,
                    int bottom, float scale);

void graph_pen_create(wxDC *dc, wxPen **pen, const graph_color_t *color, int width, int style);
void graph_pen_release(wxDC *dc, wxPen *pen);
void graph_brush_create(wxDC *dc, wxBrush **brush, const graph_color_t *color, int style);
void graph_brush_release(wxDC *dc, wxBrush *brush);
void graph_draw_line(wxDC *dc, int x1, int y1, int x2, int y2, int clip_y);
void graph_draw_rect(wxDC *dc, int x1, int y1, int x2, int y2);
void graph_draw_circle(wxDC *dc, int x, int y, int r, int clip_y);
void graph_draw_poly(wxDC *dc, wxPoint *pts, int clip_y);
void graph_set_font(wxDC *dc, int size);
void graph_get_text_extent(wxDC *dc, const wxString &text, int *w, int *h);
void graph_draw_text(wxDC *dc, const wxString &text, int x, int y);
// Where the device has a graphics context, lines and areas of one colour are
// collected and drawn at once (far fewer strokes; sloped edges may move by a
// pixel). Tests turn it off to compare with one primitive call per element.
void graph_batch_drawing(bool on);

void graph_clear_bg(wxDC *dc, const graph_color_t *color, int x, int y, int w, int h);
