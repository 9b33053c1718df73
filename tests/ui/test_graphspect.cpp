// The plot drawn into an 800 x 600 memory bitmap, probed pixel by pixel. Text
// sizes come from the fonts found here, so positions are taken from what the
// drawing stored, never from fixed numbers.
#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "testkit/spectra.h"
#include "ui/graphspect.h"

namespace {

const graph_color_t kWhite = {255, 255, 255};

class Drawing {
public:
    explicit Drawing(int n)
    {
        graph_init_spect(&params);
        params.layer_visible[0] = 1;
        params.show_gain_markers = 0;
        params.show_threshold = 0;
        std::memset(buff.get(), 0, sizeof(graph_spect_buff_t));
        buff->num_channels = n;
        buff->scale_index = -1;
        buff->view_end = buff->shown_end = n;
    }
    void Flat(int layer, float v)
    {
        for (int c = 0; c < buff->num_channels; c++)
            buff->layers[layer][c] = v;
    }
    void Draw(float scale = 1.0f, int right = 799)
    {
        wxBitmap bmp(800, 600);
        {
            wxMemoryDC dc(bmp);
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            dc.SetTextForeground(*wxBLUE); // no text pixel can pass for a plot colour
            graph_draw_spect(&dc, buff.get(), &params, 0, 0, right, 599, scale);
        }
        image = bmp.ConvertToImage();
    }
    bool Is(int x, int y, const graph_color_t &c) const
    {
        return image.GetRed(x, y) == c.r && image.GetGreen(x, y) == c.g && image.GetBlue(x, y) == c.b;
    }
    int CountRow(int y, int x1, int x2, const graph_color_t &c) const
    {
        int n = 0;
        for (int x = x1; x <= x2; x++)
            n += Is(x, y, c);
        return n;
    }
    int CountColumn(int x, int y1, int y2, const graph_color_t &c) const
    {
        int n = 0;
        for (int y = y1; y <= y2; y++)
            n += Is(x, y, c);
        return n;
    }
    int CountAll(const graph_color_t &c) const
    {
        int n = 0;
        for (int y = 0; y < image.GetHeight(); y++)
            n += CountRow(y, 0, image.GetWidth() - 1, c);
        return n;
    }
    const graph_color_t &Slot(int k) const { return params.colors[k]; }

    // The plot rectangle as the drawing used it, before the axis lines took
    // their pixel off the left and bottom.
    int Left() const { return buff->plot_left - Lw(); }
    int Bottom() const { return buff->plot_bottom + Lw(); }
    int Lw() const { return DrawnScale < 1.5f ? 1 : 2; }
    graph_bins_t Bins() const { return graph_binning(buff->plot_right - Left(), buff->view_end - buff->view_start); }
    int XOfChannel(int ch) const
    {
        graph_bins_t b = Bins();
        return Left() + graph_trunc((ch - buff->view_start) / b.i * b.av);
    }
    int YOf(float v) const { return graph_y_of(v, buff->log_scale, Bottom(), buff->y_factor); }

    graph_spect_params_t params;
    std::unique_ptr<graph_spect_buff_t> buff{new graph_spect_buff_t()};
    wxImage image;
    float DrawnScale = 1.0f;
};

} // namespace

TEST(GraphDraw, CurveInTheLayerColour)
{
    Drawing d(20);
    d.Flat(0, 250);
    d.Draw();
    ASSERT_GT(d.buff->x_factor, 0);
    EXPECT_EQ(d.buff->scale_used, 5); // top 500
    graph_bins_t b = d.Bins();
    EXPECT_EQ(b.i, 1);
    EXPECT_EQ(b.nb, 20);
    // Flat from the first point to the last bin of its own; bin 20 is empty.
    const int y = d.YOf(250), x1 = d.Left() + 2, x2 = d.XOfChannel(19);
    EXPECT_EQ(d.CountRow(y, x1, x2, d.Slot(1)), x2 - x1 + 1);
}

TEST(GraphDraw, RegionsInTheirOwnColourOrTheDefaultSlot)
{
    Drawing d(1024);
    d.Flat(0, 250);
    d.params.show_rois = 1;
    d.buff->rois.count = 2;
    d.buff->rois.roi[0] = {100, 200, 200, 100, 0};
    d.buff->rois.roi[1] = {600, 700, 0, 0, 0};
    d.Draw();
    const graph_color_t own = {200, 100, 0};
    const int y = d.Bottom() - 5;
    EXPECT_TRUE(d.Is(d.XOfChannel(150), y, own));
    EXPECT_TRUE(d.Is(d.XOfChannel(150), d.YOf(250) + 5, own));
    EXPECT_TRUE(d.Is(d.XOfChannel(650), y, d.Slot(GRAPH_COLOR_ROI)));
    EXPECT_FALSE(d.Is(d.XOfChannel(400), y, own));
    EXPECT_FALSE(d.Is(d.XOfChannel(400), y, d.Slot(GRAPH_COLOR_ROI)));
    EXPECT_FALSE(d.Is(d.XOfChannel(150), d.YOf(250) - 5, own)); // only up to the curve
}

TEST(GraphDraw, ThresholdRow)
{
    Drawing d(1024);
    d.Flat(0, 800);
    d.params.show_threshold = 1;
    d.Draw();
    EXPECT_EQ(d.params.y_scales[d.buff->scale_used], 1000);
    const int y = d.YOf(600);
    // Up to where the curve falls to its empty last bin.
    const int x1 = d.Left() + 2, x2 = d.buff->plot_right - 10;
    EXPECT_EQ(d.CountRow(y, x1, x2, d.Slot(GRAPH_COLOR_MARKER)), x2 - x1 + 1);
    // It reaches 8 pixels into the tick room.
    EXPECT_TRUE(d.Is(d.Left() - 8, y, d.Slot(GRAPH_COLOR_MARKER)));

    // Not drawn when the top is not above it.
    Drawing e(1024);
    e.Flat(0, 400);
    e.params.show_threshold = 1;
    e.Draw();
    EXPECT_EQ(e.CountAll(e.Slot(GRAPH_COLOR_MARKER)), 0);
}

TEST(GraphDraw, GainMarker)
{
    Drawing d(1024);
    d.Flat(0, 300);
    d.params.show_gain_markers = 1;
    d.Draw();
    for (int ch : {220, 11}) {
        const int x = d.XOfChannel(ch), y1 = d.YOf(300) + 3, y2 = d.Bottom() - 2;
        EXPECT_EQ(d.CountColumn(x, y1, y2, d.Slot(GRAPH_COLOR_MARKER)), y2 - y1 + 1) << ch;
    }
    EXPECT_FALSE(d.Is(d.XOfChannel(400), d.Bottom() - 20, d.Slot(GRAPH_COLOR_MARKER)));
}

TEST(GraphDraw, NothingWithoutChannels)
{
    Drawing d(0);
    d.params.cal_a1 = 0;
    d.params.x_unit = "unchanged";
    auto before = std::make_unique<graph_spect_buff_t>(*d.buff);
    d.Draw();
    EXPECT_EQ(d.CountAll(kWhite), 800 * 600);
    EXPECT_EQ(std::memcmp(before.get(), d.buff.get(), sizeof(graph_spect_buff_t)), 0);
    EXPECT_EQ(d.params.cal_a1, 0);
    EXPECT_EQ(d.params.x_unit, "unchanged");
}

TEST(GraphDraw, OnlyTitleAndUnitsWhenNoXStepFits)
{
    Drawing d(1024);
    d.Flat(0, 250);
    d.params.title = "Narrow";
    d.Draw(1.0f, 110);
    // Drawn up to the factors, stopped before the results.
    ASSERT_GT(d.buff->x_factor, 0);
    EXPECT_EQ(d.buff->plot_left, 0);
    EXPECT_EQ(d.buff->plot_right, 0);
    int w8 = 0, h8 = 0;
    {
        wxBitmap probe(10, 10);
        wxMemoryDC dc(probe);
        graph_set_font(&dc, 8);
        graph_get_text_extent(&dc, "8888", &w8, &h8);
    }
    const int width = graph_nint(d.buff->x_factor * 1024);
    ASSERT_EQ(graph_x_step(&d.params, graph_binning(width, 1024), w8), 0) << "plot " << width << " wide";
    for (int slot : {(int)GRAPH_COLOR_LAYER0, (int)GRAPH_COLOR_AXIS, (int)GRAPH_COLOR_GRID, (int)GRAPH_COLOR_MARKER})
        EXPECT_EQ(d.CountAll(d.Slot(slot)), 0) << slot;
    EXPECT_GT(d.CountAll({0, 0, 255}), 10); // the texts
    EXPECT_EQ(d.params.x_unit, "keV");
}

TEST(GraphDraw, ScaleTwoDoublesPensFontsAndMargins)
{
    Drawing one(20), two(20), margins(20);
    for (Drawing *d : {&one, &two, &margins}) {
        d->Flat(0, 250);
        d->params.title = "Spectrum";
    }
    one.Draw(1.0f);
    two.DrawnScale = 2.0f;
    two.Draw(2.0f);
    margins.DrawnScale = 2.0f;
    margins.params.margin_top = 10;
    margins.params.margin_left = 10;
    margins.Draw(2.0f);

    // Between two point markers the curve is one pen wide.
    for (Drawing *d : {&one, &two}) {
        graph_bins_t b = d->Bins();
        const int x = d->Left() + graph_trunc(5.5 * b.av);
        EXPECT_EQ(d->CountColumn(x, 0, 599, d->Slot(1)), d->Lw()) << d->Lw();
    }
    // Title, label room and unit text: three text heights, at twice the size.
    EXPECT_NEAR(two.buff->plot_top, 2 * one.buff->plot_top, 6);
    EXPECT_NEAR(two.buff->plot_left - 20 - 2, 2 * (one.buff->plot_left - 10 - 1), 6);
    // Margins are multiplied too.
    EXPECT_EQ(margins.buff->plot_top, two.buff->plot_top + 20);
    EXPECT_EQ(margins.buff->plot_left, two.buff->plot_left + 20);
}

namespace {

// Pixels that differ between two drawings left of column `right`; `moved`
// counts those whose colour does not appear within one pixel in the other
// drawing (more than an edge shifted by a pixel).
void compare(const wxImage &a, const wxImage &b, int right, int *differing, int *moved)
{
    auto same = [](const wxImage &i, int x, int y, const wxImage &j, int u, int v) {
        return i.GetRed(x, y) == j.GetRed(u, v) && i.GetGreen(x, y) == j.GetGreen(u, v) &&
               i.GetBlue(x, y) == j.GetBlue(u, v);
    };
    auto near = [&](const wxImage &i, int x, int y, const wxImage &j) {
        for (int v = std::max(0, y - 1); v <= std::min(599, y + 1); v++)
            for (int u = std::max(0, x - 1); u <= std::min(799, x + 1); u++)
                if (same(i, x, y, j, u, v))
                    return true;
        return false;
    };
    *differing = *moved = 0;
    for (int y = 0; y < 600; y++)
        for (int x = 0; x < right; x++) {
            if (same(a, x, y, b, x, y))
                continue;
            ++*differing;
            *moved += !near(a, x, y, b) || !near(b, x, y, a);
        }
}

} // namespace

TEST(GraphDraw, CollectedDrawingMatchesOneCallPerElement)
{
    auto both = [](Drawing &d) {
        graph_batch_drawing(false);
        d.Draw();
        wxImage single = d.image;
        graph_batch_drawing(true);
        d.Draw();
        return single;
    };
    int differing = 0, moved = 0;

    // Point markers over three flat curves: only axis-parallel lines, which
    // come out exactly. (A curve drawn as one path is mitred where it turns;
    // these turn only at their empty last bin, left out here.)
    Drawing b(1024);
    for (int layer = 0; layer < 3; layer++) {
        b.params.layer_visible[layer] = 1;
        b.Flat(layer, 250.0f + 30 * layer);
    }
    b.params.show_gain_markers = b.params.show_threshold = 1;
    wxImage single = both(b);
    compare(single, b.image, b.buff->plot_right - 8, &differing, &moved);
    EXPECT_EQ(differing, 0);

    // Areas, peak shapes and labels over a measured spectrum, whose layer
    // is hidden so that no curve is drawn: the sloped tops of the areas may
    // move by a pixel, nothing more.
    Drawing a(1024);
    testkit::RefSpectrum ref = testkit::load_reference("Cs137_Unshielded.txt");
    for (int c = 0; c < 1024; c++)
        a.buff->layers[0][c] = (float)ref.counts[c];
    a.params.layer_visible[0] = 0;
    a.buff->scale_index = 11; // with no layer shown the automatic top would be 10
    a.params.show_rois = a.params.show_gain_markers = a.params.show_threshold = 1;
    a.buff->rois.count = 3;
    a.buff->rois.roi[0] = {200, 260, 0, 0, 0};
    a.buff->rois.roi[1] = {500, 700, 10, 200, 240};
    a.buff->rois.roi[2] = {30, 120, 240, 10, 10};
    a.buff->peaks.count = 12;
    for (int k = 0; k < 12; k++) {
        graph_peak_t &p = a.buff->peaks.peak[k];
        p = graph_peak_t{};
        p.centre = 150.0f + 40 * k;
        p.amplitude = 3000;
        p.fwhm = 12;
        p.energy = 3 * p.centre;
        p.left = p.centre - 15;
        p.right = p.centre + 15;
        p.bg_intercept = 100;
        p.identified = k % 2;
        std::strcpy(p.name, "Cs-137");
    }
    single = both(a);
    ASSERT_GT(a.buff->x_factor, 0);
    EXPECT_GT(a.CountAll(a.Slot(GRAPH_COLOR_PEAK)), 0);
    EXPECT_GT(a.CountAll(a.Slot(GRAPH_COLOR_ROI)), 0);
    compare(single, a.image, 800, &differing, &moved);
    EXPECT_LT(differing, 100);
    EXPECT_EQ(moved, 0);
}
