// Draws the pictures of the resource archive and its alarm sound.
//
//   zol_resgen <out dir> <entry>...   writes each entry ("icons/ok.png",
//                                      "sounds/alarm.wav") below <out dir>
//   zol_resgen --xpm <dir>/zolicon.xpm writes the window icon as XPM source
//
// Every picture is a handful of flat shapes given in a unit square and
// rendered with anti-aliased edges at the size its users ask for: 32 px
// toolbar, 16 px status strip, 24 px buttons, 48 px dialogs.
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// A straight colour with alpha, each part from 0 to 1, as callers give it; the canvas stores
// colours premultiplied instead.
struct Col {
    float r, g, b, a;
};

// Splits 0xRRGGBB into three bytes scaled to 0..1: for 0xff8000 that is r 1, g 128/255 (about
// 0.502), b 0.
Col rgb(int hex, float a = 1.0f)
{
    return {((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f, a};
}

const Col kBlue = rgb(0x2f6db5), kLightBlue = rgb(0x8fb8e8), kGreen = rgb(0x2e9e4f), kRed = rgb(0xd23b3b),
          kOrange = rgb(0xe8912d), kYellow = rgb(0xf2c230), kGrey = rgb(0x6b7480), kLightGrey = rgb(0xd5dae0),
          kDark = rgb(0x2b2f36), kWhite = rgb(0xffffff), kPaper = rgb(0xf7f7f2), kViolet = rgb(0x7a4fb5);

// A point in shape coordinates, with y growing downward as pixel rows do.
struct Pt {
    float x, y;
};

using Sdf = std::function<float(float, float)>; // signed distance, unit square, inside < 0

// Projects p onto the segment and clamps the projection to its ends. For a = (0,0), b = (1,0) and
// p = (2,1), t clamps to 1 and the distance is about 1.414. A zero-length segment measures to a.
float SegDist(float px, float py, Pt a, Pt b)
{
    float dx = b.x - a.x, dy = b.y - a.y;
    float len2 = dx * dx + dy * dy;
    float t = len2 > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / len2, 0.0f, 1.0f) : 0.0f;
    return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

Sdf Circle(float cx, float cy, float r)
{
    return [=](float x, float y) { return std::hypot(x - cx, y - cy) - r; };
}

// The distance to the circle of radius r, less half of w, gives a band w wide centred on that
// radius.
Sdf Ring(float cx, float cy, float r, float w)
{
    return [=](float x, float y) { return std::fabs(std::hypot(x - cx, y - cy) - r) - w / 2; };
}

// The half-sizes shrink by rad and rad is subtracted again, which rounds the corners without
// changing the outer size. For a plain box from 0 to 1, the centre (0.5, 0.5) gives q = (-0.5,
// -0.5) and a distance of -0.5.
Sdf Box(float x0, float y0, float x1, float y1, float rad = 0)
{
    return [=](float x, float y) {
        float cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
        float hx = (x1 - x0) / 2 - rad, hy = (y1 - y0) / 2 - rad;
        float qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
        float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
        return outside + std::min(std::max(qx, qy), 0.0f) - rad;
    };
}

// The distance to the nearest segment, less half the width. With fewer than two points no segment
// is measured, d stays huge and the stroke covers nothing.
Sdf Line(std::vector<Pt> pts, float w)
{
    return [=](float x, float y) {
        float d = 1e9f;
        for (size_t i = 1; i < pts.size(); ++i)
            d = std::min(d, SegDist(x, y, pts[i - 1], pts[i]));
        return d - w / 2;
    };
}

// The unsigned distance to the nearest edge, negated by an even-odd crossing test. j starts at the
// last vertex, so the closing edge is included. The division runs only for edges that straddle y,
// so their end heights always differ.
Sdf Poly(std::vector<Pt> pts)
{
    return [=](float x, float y) {
        float d = 1e9f;
        bool inside = false;
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            d = std::min(d, SegDist(x, y, pts[j], pts[i]));
            if ((pts[i].y > y) != (pts[j].y > y) &&
                x < (pts[j].x - pts[i].x) * (y - pts[i].y) / (pts[j].y - pts[i].y) + pts[i].x)
                inside = !inside;
        }
        return inside ? -d : d;
    };
}

// n + 1 points on an ellipse from angle a0 to a1 in radians. Because y grows downward, angles from
// 0 to pi trace the lower half.
std::vector<Pt> ArcPts(float cx, float cy, float rx, float ry, float a0, float a1, int n = 48)
{
    std::vector<Pt> pts;
    for (int i = 0; i <= n; ++i) {
        float a = a0 + (a1 - a0) * i / n;
        pts.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
    }
    return pts;
}

Sdf Arc(float cx, float cy, float r, float a0, float a1, float w)
{
    return Line(ArcPts(cx, cy, r, r, a0, a1), w);
}

// Inside a and outside b: the max of a's distance and b's negated distance.
Sdf Minus(Sdf a, Sdf b)
{
    return [=](float x, float y) { return std::max(a(x, y), -b(x, y)); };
}

Sdf Union(Sdf a, Sdf b)
{
    return [=](float x, float y) { return std::min(a(x, y), b(x, y)); };
}

const float kPi = 3.14159265f;

// A premultiplied RGBA buffer, stored row by row and starting fully transparent. Every shape is
// composited over what was drawn before, so drawing order sets what lies on top.
class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), px_(size_t(w) * h, Col{0, 0, 0, 0}) {}
    int W() const { return w_; }
    int H() const { return h_; }

    // Shapes use the unit square scaled by the smaller side.
    void Fill(const Sdf &shape, const std::function<Col(float, float)> &paint)
    {
        // The unit square spans the smaller side in pixels, so on a non-square canvas shapes may
        // use coordinates beyond 1 along the longer side. Shapes are sampled at pixel centres.
        float s = float(std::min(w_, h_));
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                float ux = (x + 0.5f) / s, uy = (y + 0.5f) / s;
                // A one-pixel ramp turns distance into coverage. A pixel centre on the edge gets
                // 0.5, one half a pixel inside gets 1, and one half a pixel outside gets 0.
                float cov = std::clamp(0.5f - shape(ux, uy) * s, 0.0f, 1.0f);
                if (cov > 0)
                    Over(x, y, paint(ux, uy), cov);
            }
    }
    void Fill(const Sdf &shape, Col c)
    {
        Fill(shape, [c](float, float) { return c; });
    }
    // Vertical gradient from top colour at y0 to bottom colour at y1.
    void Fill(const Sdf &shape, Col top, Col bottom, float y0, float y1)
    {
        Fill(shape, [=](float, float y) {
            float t = std::clamp((y - y0) / (y1 - y0), 0.0f, 1.0f);
            return Col{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t, top.b + (bottom.b - top.b) * t,
                       top.a + (bottom.a - top.a) * t};
        });
    }

    // Dividing by alpha undoes the premultiplication. Fully transparent pixels are written as
    // black with alpha 0.
    wxImage ToImage() const
    {
        wxImage img(w_, h_);
        img.SetAlpha();
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                const Col &p = px_[size_t(y) * w_ + x]; // premultiplied
                float a = p.a;
                auto ch = [a](float v) {
                    return (unsigned char)std::lround(a > 0 ? std::clamp(v / a, 0.0f, 1.0f) * 255 : 0);
                };
                img.SetRGB(x, y, ch(p.r), ch(p.g), ch(p.b));
                img.SetAlpha(x, y, (unsigned char)std::lround(std::clamp(a, 0.0f, 1.0f) * 255));
            }
        return img;
    }

private:
    // Source-over onto a premultiplied pixel, with the colour's alpha scaled by coverage. On an
    // empty pixel, an opaque colour at coverage 0.5 leaves alpha 0.5 and red 0.5 * r, which
    // ToImage divides back to r.
    void Over(int x, int y, Col c, float cov)
    {
        Col &d = px_[size_t(y) * w_ + x];
        float a = c.a * cov;
        d.r = c.r * a + d.r * (1 - a);
        d.g = c.g * a + d.g * (1 - a);
        d.b = c.b * a + d.b * (1 - a);
        d.a = a + d.a * (1 - a);
    }

    int w_, h_;
    std::vector<Col> px_;
};

// ---- building blocks shared by several pictures

void Axes(Canvas &c, Col col = kDark)
{
    c.Fill(Line({{0.14f, 0.1f}, {0.14f, 0.86f}, {0.92f, 0.86f}}, 0.07f), col);
}

// Samples a Gaussian bump rising from base; because y grows downward, the height is subtracted.
std::vector<Pt> PeakPts(float x0, float x1, float base, float height, float centre, float width, int n = 40)
{
    std::vector<Pt> pts;
    for (int i = 0; i <= n; ++i) {
        float x = x0 + (x1 - x0) * i / n;
        float g = std::exp(-0.5f * (x - centre) * (x - centre) / (width * width));
        pts.push_back({x, base - height * g});
    }
    return pts;
}

void Check(Canvas &c, Col col, float w = 0.16f)
{
    c.Fill(Line({{0.2f, 0.52f}, {0.42f, 0.74f}, {0.82f, 0.28f}}, w), col);
}

void Cross(Canvas &c, Col col, float w = 0.16f, float m = 0.24f)
{
    c.Fill(Line({{m, m}, {1 - m, 1 - m}}, w), col);
    c.Fill(Line({{1 - m, m}, {m, 1 - m}}, w), col);
}

void Badge(Canvas &c, Col bg, float r = 0.46f)
{
    c.Fill(Circle(0.5f, 0.5f, r), bg);
}

// The body outline joins the lower half of the bottom ellipse to the upper half of the top ellipse
// into one closed polygon. The full top ellipse is then drawn over it, and two white bands sit at
// a third and two thirds of the height. The ellipses are 0.18 of the width tall.
void Cylinder(Canvas &c, float x0, float x1, float y0, float y1, Col body, Col top)
{
    float rx = (x1 - x0) / 2, cx = (x0 + x1) / 2, ry = (x1 - x0) * 0.18f;
    std::vector<Pt> outline = ArcPts(cx, y1, rx, ry, 0, kPi);
    std::vector<Pt> topArc = ArcPts(cx, y0, rx, ry, kPi, 2 * kPi);
    outline.insert(outline.end(), topArc.begin(), topArc.end());
    c.Fill(Poly(outline), body);
    c.Fill(Poly(ArcPts(cx, y0, rx, ry, 0, 2 * kPi)), top);
    for (float y : {y0 + (y1 - y0) / 3, y0 + 2 * (y1 - y0) / 3})
        c.Fill(Line(ArcPts(cx, y, rx, ry, 0.1f, kPi - 0.1f, 24), 0.035f), kWhite);
}

void Person(Canvas &c, Col col)
{
    c.Fill(Circle(0.5f, 0.32f, 0.17f), col);
    // The upper half of an ellipse, closed by its chord at y 0.92, gives the shoulders.
    std::vector<Pt> body = ArcPts(0.5f, 0.92f, 0.36f, 0.38f, kPi, 2 * kPi);
    c.Fill(Poly(body), col);
}

void Gear(Canvas &c, float cx, float cy, float r, Col col)
{
    // A disc of 0.78 r joined to eight spokes, 45 degrees apart, that reach out to r; a hole of
    // 0.34 r is then cut from the centre.
    Sdf shape = Circle(cx, cy, r * 0.78f);
    for (int i = 0; i < 8; ++i) {
        float a = i * kPi / 4;
        shape = Union(shape, Line({{cx, cy}, {cx + r * std::cos(a), cy + r * std::sin(a)}}, r * 0.36f));
    }
    c.Fill(Minus(shape, Circle(cx, cy, r * 0.34f)), col);
}

// A grey frame with paper inset by 0.04 and three text lines at 30, 50 and 70 percent of the
// height.
void Document(Canvas &c, float x0, float y0, float x1, float y1)
{
    c.Fill(Box(x0, y0, x1, y1, 0.04f), kGrey);
    c.Fill(Box(x0 + 0.04f, y0 + 0.04f, x1 - 0.04f, y1 - 0.04f, 0.02f), kPaper);
    for (int i = 0; i < 3; ++i) {
        float y = y0 + (y1 - y0) * (0.3f + 0.2f * i);
        c.Fill(Line({{x0 + 0.1f, y}, {x1 - 0.1f, y}}, 0.05f), kLightBlue);
    }
}

void ArrowRight(Canvas &c, float x0, float x1, float y, Col col, float w = 0.1f)
{
    // The shaft stops 0.08 short of the tip, so its rounded end stays under the head.
    c.Fill(Line({{x0, y}, {x1 - 0.08f, y}}, w), col);
    c.Fill(Poly({{x1 - 0.16f, y - 0.15f}, {x1, y}, {x1 - 0.16f, y + 0.15f}}), col);
}

void ArrowV(Canvas &c, float x, float yFrom, float yTo, Col col, float w = 0.1f)
{
    // dir lets the same code point the arrow up or down.
    float dir = yTo > yFrom ? 1.0f : -1.0f;
    c.Fill(Line({{x, yFrom}, {x, yTo - dir * 0.1f}}, w), col);
    c.Fill(Poly({{x - 0.16f, yTo - dir * 0.18f}, {x, yTo}, {x + 0.16f, yTo - dir * 0.18f}}), col);
}

void Magnifier(Canvas &c, Col col)
{
    c.Fill(Ring(0.42f, 0.42f, 0.24f, 0.09f), col);
    c.Fill(Line({{0.6f, 0.6f}, {0.86f, 0.86f}}, 0.14f), col);
}

// Stroke letters for the splash title, in a cell of width w and height h.
void Letter(Canvas &c, char ch, float x, float y, float w, float h, float t, Col col)
{
    // L maps points given in cell units (0 to 1) into the cell before stroking them. Characters
    // without a case draw nothing.
    auto L = [&](std::vector<Pt> p) {
        for (Pt &q : p)
            q = {x + q.x * w, y + q.y * h};
        c.Fill(Line(p, t), col);
    };
    switch (ch) {
    case 'Z': L({{0, 0}, {1, 0}, {0, 1}, {1, 1}}); break;
    case 'O':
        // The outer box reaches t / 2 above and below the cell, so the ring lines up with stroked
        // letters of thickness t.
        c.Fill(Minus(Box(x, y - t / 2, x + w, y + h + t / 2, w / 2),
                     Box(x + t, y + t / 2, x + w - t, y + h - t / 2, w / 2 - t)),
               col);
        break;
    case 'L': L({{0, 0}, {0, 1}, {1, 1}}); break;
    case 'V': L({{0, 0}, {0.5f, 1}, {1, 0}}); break;
    case 'E':
        L({{1, 0}, {0, 0}, {0, 1}, {1, 1}});
        L({{0, 0.5f}, {0.8f, 0.5f}});
        break;
    case 'X':
        L({{0, 0}, {1, 1}});
        L({{1, 0}, {0, 1}});
        break;
    default: break;
    }
}

// A gamma spectrum: falling continuum with a few photo peaks (unit x 0..1).
float SpectrumShape(float x)
{
    float v = 0.55f * std::exp(-3.2f * x) + 0.05f;
    const float peaks[][3] = {
        {0.12f, 0.22f, 0.012f}, {0.3f, 0.5f, 0.018f}, {0.56f, 0.18f, 0.022f}, {0.75f, 0.12f, 0.026f}};
    for (const auto &p : peaks)
        v += p[1] * std::exp(-0.5f * (x - p[0]) * (x - p[0]) / (p[2] * p[2]));
    return v;
}

// ---- the pictures

void Logo(Canvas &c)
{
    c.Fill(Circle(0.5f, 0.5f, 0.47f), rgb(0x4f8fd8), rgb(0x1f4f8f), 0.05f, 0.95f);
    std::vector<Pt> pts;
    for (int i = 0; i <= 60; ++i) {
        float x = 0.16f + 0.68f * i / 60;
        // Canvas x from 0.16 to 0.84 maps to spectrum x from 0 to 1, drawn upward from y 0.7.
        pts.push_back({x, 0.7f - 0.55f * SpectrumShape((x - 0.16f) / 0.68f)});
    }
    c.Fill(Line(pts, 0.07f), kWhite);
    c.Fill(Line({{0.16f, 0.76f}, {0.84f, 0.76f}}, 0.05f), kYellow);
}

void Splash(Canvas &c)
{
    // The canvas extent in unit-square units: at 480 by 300, s = 300, so W = 1.6 and H = 1.
    float W = float(c.W()) / std::min(c.W(), c.H()), H = float(c.H()) / std::min(c.W(), c.H());
    c.Fill(Box(0, 0, W, H), rgb(0xffffff), rgb(0xcfe0f3), 0, H);
    // spectrum filling the lower part
    std::vector<Pt> area;
    float x0 = 0.08f, x1 = W - 0.08f, base = H - 0.12f;
    for (int i = 0; i <= 200; ++i) {
        float x = x0 + (x1 - x0) * i / 200;
        area.push_back({x, base - 0.55f * SpectrumShape((x - x0) / (x1 - x0))});
    }
    std::vector<Pt> fill = area;
    fill.push_back({x1, base});
    fill.push_back({x0, base});
    // The polygon is the curve closed along the baseline, filled translucent before the curve and
    // the baseline are stroked on top.
    c.Fill(Poly(fill), rgb(0x2f6db5, 0.25f));
    c.Fill(Line(area, 0.012f), kBlue);
    c.Fill(Line({{x0, base}, {x1, base}}, 0.01f), kDark);
    // title
    const char *title = "ZOLVEX";
    float lw = 0.13f, lh = 0.18f, gap = 0.05f, t = 0.035f;
    for (int i = 0; title[i]; ++i)
        Letter(c, title[i], 0.1f + i * (lw + gap), 0.12f, lw, lh, t, rgb(0x1f4f8f));
    // The underline runs the length of six letter cells without the last gap: 6 * 0.18 - 0.05 =
    // 1.03, from 0.1 to 1.13.
    c.Fill(Line({{0.1f, 0.37f}, {0.1f + 6 * (lw + gap) - gap, 0.37f}}, 0.012f), kOrange);
}

// A name with no branch here leaves the canvas transparent; the same holds in Status, Button and
// Dialog.
void Toolbar(Canvas &c, const std::string &name)
{
    if (name == "gainsetup") {
        Axes(c);
        c.Fill(Line(PeakPts(0.18f, 0.9f, 0.8f, 0.58f, 0.54f, 0.09f), 0.08f), kBlue);
        c.Fill(Line({{0.54f, 0.08f}, {0.54f, 0.84f}}, 0.05f), kRed);
        c.Fill(Poly({{0.36f, 0.12f}, {0.48f, 0.05f}, {0.48f, 0.19f}}), kRed);
        c.Fill(Poly({{0.72f, 0.12f}, {0.6f, 0.05f}, {0.6f, 0.19f}}), kRed);
    } else if (name == "measure") {
        c.Fill(Box(0.3f, 0.06f, 0.7f, 0.62f, 0.06f), kGrey);
        c.Fill(Box(0.36f, 0.12f, 0.64f, 0.3f, 0.03f), kLightGrey);
        c.Fill(Box(0.2f, 0.66f, 0.8f, 0.94f, 0.06f), kDark);
        c.Fill(Circle(0.5f, 0.8f, 0.08f), kGreen);
        for (float r : {0.14f, 0.22f})
            c.Fill(Arc(0.5f, 0.8f, r, -2.4f, -0.74f, 0.045f), kGreen);
    } else if (name == "results") {
        Document(c, 0.12f, 0.06f, 0.72f, 0.94f);
        float xs[] = {0.52f, 0.66f, 0.8f}, hs[] = {0.25f, 0.45f, 0.33f};
        for (int i = 0; i < 3; ++i)
            c.Fill(Box(xs[i] - 0.05f, 0.92f - hs[i], xs[i] + 0.05f, 0.92f, 0.01f), i == 1 ? kOrange : kGreen);
    } else if (name == "calibrate") {
        c.Fill(Circle(0.5f, 0.56f, 0.42f), kDark);
        c.Fill(Circle(0.5f, 0.56f, 0.36f), kPaper);
        for (int i = 0; i <= 8; ++i) {
            float a = kPi * (0.75f + 1.5f * i / 8);
            c.Fill(Line({{0.5f + 0.27f * std::cos(a), 0.56f + 0.27f * std::sin(a)},
                         {0.5f + 0.34f * std::cos(a), 0.56f + 0.34f * std::sin(a)}},
                        0.035f),
                   kDark);
        }
        c.Fill(Line({{0.5f, 0.56f}, {0.72f, 0.34f}}, 0.06f), kRed);
        c.Fill(Circle(0.5f, 0.56f, 0.06f), kDark);
    } else if (name == "options") {
        Gear(c, 0.5f, 0.5f, 0.44f, kGrey);
    } else if (name == "info") {
        Badge(c, kBlue);
        c.Fill(Circle(0.5f, 0.26f, 0.07f), kWhite);
        c.Fill(Line({{0.5f, 0.42f}, {0.5f, 0.76f}}, 0.13f), kWhite);
    } else if (name == "logout") {
        c.Fill(Box(0.1f, 0.06f, 0.56f, 0.94f, 0.03f), rgb(0x8a5a2b));
        c.Fill(Circle(0.46f, 0.52f, 0.04f), kYellow);
        ArrowRight(c, 0.4f, 0.96f, 0.5f, kGreen, 0.12f);
    } else if (name == "quit") {
        Badge(c, kRed);
        Cross(c, kWhite, 0.13f, 0.3f);
    }
}

void Status(Canvas &c, const std::string &name)
{
    if (name == "devconn" || name == "devdisconn" || name == "nodev") {
        c.Fill(Box(0.08f, 0.2f, 0.92f, 0.8f, 0.12f), name == "nodev" ? kLightGrey : kGrey);
        if (name == "nodev")
            Cross(c, kGrey, 0.14f, 0.26f);
        else
            c.Fill(Circle(0.5f, 0.5f, 0.2f), name == "devconn" ? kGreen : kRed);
    } else if (name == "dbconn" || name == "dbdisconn") {
        bool on = name == "dbconn";
        Cylinder(c, 0.14f, 0.86f, 0.2f, 0.84f, on ? kBlue : kGrey, on ? kLightBlue : kLightGrey);
        c.Fill(Circle(0.78f, 0.78f, 0.2f), on ? kGreen : kRed);
    } else if (name == "gainok") {
        Badge(c, kGreen);
        Check(c, kWhite, 0.15f);
    } else if (name == "gaintout") {
        Badge(c, kOrange);
        c.Fill(Line({{0.5f, 0.2f}, {0.5f, 0.58f}}, 0.15f), kWhite);
        c.Fill(Circle(0.5f, 0.76f, 0.08f), kWhite);
    } else if (name == "clock") {
        c.Fill(Circle(0.5f, 0.5f, 0.46f), kDark);
        c.Fill(Circle(0.5f, 0.5f, 0.38f), kPaper);
        c.Fill(Line({{0.5f, 0.22f}, {0.5f, 0.5f}, {0.7f, 0.6f}}, 0.09f), kDark);
    } else if (name == "user2") {
        Person(c, kBlue);
    } else if (name == "ok2") {
        Badge(c, kGreen);
        Check(c, kWhite, 0.15f);
    } else if (name == "okno2") {
        Badge(c, kRed);
        Cross(c, kWhite, 0.14f, 0.3f);
    }
}

void Button(Canvas &c, const std::string &name)
{
    if (name == "autoscale") {
        c.Fill(Line({{0.2f, 0.1f}, {0.8f, 0.1f}}, 0.07f), kDark);
        c.Fill(Line({{0.2f, 0.9f}, {0.8f, 0.9f}}, 0.07f), kDark);
        ArrowV(c, 0.5f, 0.5f, 0.18f, kBlue);
        ArrowV(c, 0.5f, 0.5f, 0.82f, kBlue);
    } else if (name == "scaleup") {
        Magnifier(c, kDark);
        c.Fill(Line({{0.3f, 0.42f}, {0.54f, 0.42f}}, 0.07f), kGreen);
        c.Fill(Line({{0.42f, 0.3f}, {0.42f, 0.54f}}, 0.07f), kGreen);
    } else if (name == "scaledown") {
        Magnifier(c, kDark);
        c.Fill(Line({{0.3f, 0.42f}, {0.54f, 0.42f}}, 0.07f), kRed);
    } else if (name == "zoomext") {
        for (int i = 0; i < 4; ++i) {
            // The two low bits of i pick the corner's signs: i = 0 is the top-left bracket with
            // its corner at (0.1, 0.1), and i = 3 is the bottom-right one.
            float sx = (i & 1) ? 1.0f : -1.0f, sy = (i & 2) ? 1.0f : -1.0f;
            float cx = 0.5f + sx * 0.4f, cy = 0.5f + sy * 0.4f;
            c.Fill(Line({{cx, cy - sy * 0.26f}, {cx, cy}, {cx - sx * 0.26f, cy}}, 0.08f), kBlue);
        }
        c.Fill(Box(0.36f, 0.36f, 0.64f, 0.64f, 0.03f), kGrey);
    } else if (name == "lin") {
        Axes(c);
        c.Fill(Line({{0.2f, 0.78f}, {0.86f, 0.18f}}, 0.08f), kBlue);
    } else if (name == "log") {
        Axes(c);
        std::vector<Pt> pts;
        for (int i = 0; i <= 30; ++i) {
            float x = 0.2f + 0.66f * i / 30;
            // A log10 curve across the plot: x = 0.2 gives log10(1) = 0, so y = 0.8; x = 0.86
            // gives log10(10) = 1, so y = 0.2.
            pts.push_back({x, 0.8f - 0.6f * std::log(1 + 9 * (x - 0.2f) / 0.66f) / std::log(10.0f)});
        }
        c.Fill(Line(pts, 0.08f), kBlue);
    } else if (name == "channel") {
        Axes(c);
        float hs[] = {0.2f, 0.42f, 0.62f, 0.36f, 0.16f};
        for (int i = 0; i < 5; ++i) {
            float x = 0.26f + i * 0.14f;
            c.Fill(Box(x - 0.04f, 0.82f - hs[i], x + 0.04f, 0.82f), kGreen);
        }
    } else if (name == "kev") {
        Axes(c);
        c.Fill(Line(PeakPts(0.18f, 0.9f, 0.8f, 0.6f, 0.55f, 0.08f), 0.08f), kOrange);
        for (float x : {0.35f, 0.55f, 0.75f})
            c.Fill(Line({{x, 0.86f}, {x, 0.96f}}, 0.05f), kDark);
    } else if (name == "export") {
        Document(c, 0.06f, 0.06f, 0.6f, 0.94f);
        ArrowRight(c, 0.38f, 0.96f, 0.62f, kGreen, 0.12f);
    } else if (name == "exportall") {
        Document(c, 0.2f, 0.02f, 0.66f, 0.72f);
        Document(c, 0.06f, 0.14f, 0.52f, 0.84f);
        ArrowRight(c, 0.4f, 0.98f, 0.74f, kGreen, 0.12f);
    } else if (name == "print") {
        c.Fill(Box(0.26f, 0.06f, 0.74f, 0.4f, 0.02f), kPaper);
        c.Fill(Box(0.06f, 0.34f, 0.94f, 0.74f, 0.08f), kGrey);
        c.Fill(Box(0.24f, 0.6f, 0.76f, 0.94f, 0.02f), kPaper);
        c.Fill(Line({{0.32f, 0.72f}, {0.68f, 0.72f}}, 0.04f), kLightBlue);
        c.Fill(Line({{0.32f, 0.83f}, {0.6f, 0.83f}}, 0.04f), kLightBlue);
        c.Fill(Circle(0.8f, 0.46f, 0.04f), kGreen);
    } else if (name == "delete") {
        c.Fill(Box(0.22f, 0.28f, 0.78f, 0.94f, 0.06f), kRed);
        c.Fill(Box(0.12f, 0.16f, 0.88f, 0.26f, 0.03f), kRed);
        c.Fill(Box(0.38f, 0.06f, 0.62f, 0.16f, 0.03f), kRed);
        for (float x : {0.38f, 0.5f, 0.62f})
            c.Fill(Line({{x, 0.4f}, {x, 0.82f}}, 0.05f), kWhite);
    } else if (name == "start") {
        c.Fill(Poly({{0.22f, 0.1f}, {0.86f, 0.5f}, {0.22f, 0.9f}}), kGreen);
    } else if (name == "stop") {
        c.Fill(Box(0.14f, 0.14f, 0.86f, 0.86f, 0.08f), kRed);
    } else if (name == "list") {
        for (int i = 0; i < 3; ++i) {
            float y = 0.22f + 0.28f * i;
            c.Fill(Circle(0.16f, y, 0.07f), kBlue);
            c.Fill(Line({{0.34f, y}, {0.9f, y}}, 0.09f), kDark);
        }
    } else if (name == "ok") {
        Check(c, kGreen, 0.17f);
    } else if (name == "nook") {
        Cross(c, kRed, 0.16f, 0.2f);
    }
}

void Dialog(Canvas &c, const std::string &name)
{
    if (name == "login") {
        c.Fill(Ring(0.3f, 0.36f, 0.18f, 0.1f), kYellow);
        c.Fill(Line({{0.42f, 0.48f}, {0.88f, 0.9f}}, 0.1f), kYellow);
        c.Fill(Line({{0.66f, 0.7f}, {0.56f, 0.8f}}, 0.08f), kYellow);
        c.Fill(Line({{0.78f, 0.81f}, {0.7f, 0.89f}}, 0.08f), kYellow);
        c.Fill(Ring(0.3f, 0.36f, 0.18f, 0.02f), rgb(0xa37f12));
    } else if (name == "dbadmin") {
        Cylinder(c, 0.08f, 0.72f, 0.14f, 0.84f, kBlue, kLightBlue);
        Gear(c, 0.76f, 0.76f, 0.2f, kGrey);
    } else if (name == "kalzium") {
        for (float a : {0.0f, kPi / 3, 2 * kPi / 3}) {
            std::vector<Pt> pts;
            for (int i = 0; i <= 64; ++i) {
                // Points on an ellipse with half-axes 0.42 and 0.16, rotated by a; the three
                // passes are 60 degrees apart.
                float t = 2 * kPi * i / 64, ex = 0.42f * std::cos(t), ey = 0.16f * std::sin(t);
                pts.push_back({0.5f + ex * std::cos(a) - ey * std::sin(a), 0.5f + ex * std::sin(a) + ey * std::cos(a)});
            }
            c.Fill(Line(pts, 0.04f), kBlue);
        }
        c.Fill(Circle(0.5f, 0.5f, 0.1f), kRed);
        c.Fill(Circle(0.92f, 0.5f, 0.045f), kGreen);
    } else if (name == "choice") {
        for (int i = 0; i < 3; ++i) {
            float y = 0.22f + 0.28f * i;
            c.Fill(Ring(0.18f, y, 0.09f, 0.04f), kDark);
            if (i == 1)
                c.Fill(Circle(0.18f, y, 0.05f), kGreen);
            c.Fill(Line({{0.36f, y}, {0.9f, y}}, 0.07f), kGrey);
        }
    } else if (name == "exec") {
        Gear(c, 0.42f, 0.42f, 0.38f, kOrange);
        c.Fill(Poly({{0.58f, 0.56f}, {0.96f, 0.77f}, {0.58f, 0.98f}}), kGreen);
    } else if (name == "user") {
        Person(c, kViolet);
    }
}

// Builds a 16-bit mono PCM WAV at 22050 Hz: a beep, a pause, then a higher beep. The parts are
// 3087, 1543 and 4410 samples long, 9040 in all, so the data chunk is 18080 bytes.
std::vector<uint8_t> AlarmWav()
{
    const int rate = 22050;
    std::vector<int16_t> samples;
    auto beep = [&](float freq, float secs) {
        // fade is 110 samples. The envelope ramps linearly up at the start of each beep and down
        // at its end, and is 1 in between.
        int n = int(rate * secs), fade = rate / 200;
        for (int i = 0; i < n; ++i) {
            float env = std::min({1.0f, float(i) / fade, float(n - i) / fade});
            samples.push_back(int16_t(12000 * env * std::sin(2 * kPi * freq * i / rate)));
        }
    };
    auto pause = [&](float secs) { samples.insert(samples.end(), size_t(rate * secs), 0); };
    beep(988, 0.14f);
    pause(0.07f);
    beep(1319, 0.2f);
    std::vector<uint8_t> out;
    // RIFF fields are little-endian, so both helpers write the low byte first.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    auto tag = [&](const char *t) { out.insert(out.end(), t, t + 4); };
    uint32_t data = uint32_t(samples.size() * 2);
    tag("RIFF");
    // The RIFF size counts everything after this field: the 36 header bytes that follow, plus the
    // sample data.
    u32(36 + data);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(rate);
    // The byte rate is the sample rate times 2 bytes per mono 16-bit frame, and the block align
    // that follows is those same 2 bytes.
    u32(rate * 2);
    u16(2);
    u16(16);
    tag("data");
    u32(data);
    for (int16_t s : samples)
        u16(uint16_t(s));
    return out;
}

// Maps each icon name to its pixel size, and the size decides which drawing routine draws it. Any
// size other than 32, 16 or 24 falls to Dialog.
const std::map<std::string, int> kSizes = {
    {"gainsetup", 32}, {"measure", 32},   {"results", 32}, {"calibrate", 32},  {"options", 32},   {"info", 32},
    {"logout", 32},    {"quit", 32},      {"devconn", 16}, {"devdisconn", 16}, {"dbconn", 16},    {"dbdisconn", 16},
    {"gainok", 16},    {"gaintout", 16},  {"clock", 16},   {"nodev", 16},      {"user2", 16},     {"ok2", 16},
    {"okno2", 16},     {"autoscale", 24}, {"scaleup", 24}, {"scaledown", 24},  {"zoomext", 24},   {"lin", 24},
    {"log", 24},       {"channel", 24},   {"kev", 24},     {"export", 24},     {"exportall", 24}, {"print", 24},
    {"delete", 24},    {"start", 24},     {"stop", 24},    {"list", 24},       {"ok", 24},        {"nook", 24},
    {"login", 48},     {"dbadmin", 48},   {"kalzium", 48}, {"choice", 48},     {"exec", 48},      {"user", 48},
};

bool SavePng(const Canvas &c, const wxString &path)
{
    // Creates any missing parent folders first, so entries may name nested paths.
    wxFileName::Mkdir(wxFileName(path).GetPath(), 0755, wxPATH_MKDIR_FULL);
    return c.ToImage().SaveFile(path, wxBITMAP_TYPE_PNG);
}

// Three fixed entries are handled by name. Any other entry must be icons/<name>.png with a
// non-empty name found in kSizes, otherwise it returns false. For example, icons/ok.png yields the
// name ok, size 24, drawn by Button.
bool MakeEntry(const std::string &entry, const wxString &outDir)
{
    wxString path = outDir + "/" + wxString::FromUTF8(entry);
    if (entry == "sounds/alarm.wav") {
        wxFileName::Mkdir(wxFileName(path).GetPath(), 0755, wxPATH_MKDIR_FULL);
        std::vector<uint8_t> wav = AlarmWav();
        std::ofstream f(path.fn_str(), std::ios::binary);
        f.write(reinterpret_cast<const char *>(wav.data()), std::streamsize(wav.size()));
        return bool(f);
    }
    if (entry == "splash/splash.png") {
        Canvas c(480, 300);
        Splash(c);
        return SavePng(c, path);
    }
    if (entry == "bmp/logo.png") {
        Canvas c(64, 64);
        Logo(c);
        return SavePng(c, path);
    }
    const std::string prefix = "icons/", suffix = ".png";
    if (entry.compare(0, prefix.size(), prefix) != 0 || entry.size() <= prefix.size() + suffix.size() ||
        entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string name = entry.substr(prefix.size(), entry.size() - prefix.size() - suffix.size());
    auto it = kSizes.find(name);
    if (it == kSizes.end())
        return false;
    Canvas c(it->second, it->second);
    switch (it->second) {
    case 32: Toolbar(c, name); break;
    case 16: Status(c, name); break;
    case 24: Button(c, name); break;
    default: Dialog(c, name); break;
    }
    return SavePng(c, path);
}

} // namespace

int main(int argc, char **argv)
{
    // wxWidgets must be initialised before image handlers are added or images are saved.
    wxInitializer init;
    if (!init.IsOk())
        return 1;
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxXPMHandler);
    if (argc == 3 && std::string(argv[1]) == "--xpm") {
        Canvas c(32, 32);
        Logo(c);
        wxImage img = c.ToImage();
        // XPM has no alpha channel, so partial transparency is reduced to an on/off mask.
        img.ConvertAlphaToMask();
        // The array is named after the file: zolicon.xpm -> zolicon_xpm.
        return img.SaveFile(wxString::FromUTF8(argv[2]), wxBITMAP_TYPE_XPM) ? 0 : 1;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <out dir> <entry>... | --xpm <file>\n", argv[0]);
        return 2;
    }
    // argv[1] is the output folder for every entry. The first entry that fails stops the run with
    // exit status 1.
    for (int i = 2; i < argc; ++i)
        if (!MakeEntry(argv[i], wxString::FromUTF8(argv[1]))) {
            std::fprintf(stderr, "%s: cannot make %s\n", argv[0], argv[i]);
            return 1;
        }
    return 0;
}
