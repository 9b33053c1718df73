// The plot's arithmetic without a device context: binning, scale, tick steps,
// selection zoom, label placement, clipping, frame layout and the read-out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "ui/graphutil.h"

namespace {

struct Plot {
    graph_spect_params_t params;
    std::unique_ptr<graph_spect_buff_t> buff{new graph_spect_buff_t()};
    explicit Plot(int n = 1024)
    {
        graph_init_spect(&params);
        std::memset(buff.get(), 0, sizeof(graph_spect_buff_t));
        buff->num_channels = n;
        buff->scale_index = -1;
        buff->view_end = buff->shown_end = n;
    }
};

} // namespace

TEST(GraphUtil, Binning)
{
    struct Case {
        int width, span, i, nb;
        float av;
    } cases[] = {
        {400, 1024, 3, 341, 400.0f / 341}, // the whole spectrum in 400 pixels
        {400, 20, 1, 20, 20.0f},           // a plot wider than the range
        {500, 1024, 3, 341, 500.0f / 341},
        {1024, 1024, 2, 512, 2.0f}, // as many columns as channels still bins
        {1025, 1024, 1, 1024, 1025.0f / 1024},
    };
    for (const Case &c : cases) {
        graph_bins_t b = graph_binning(c.width, c.span);
        EXPECT_EQ(b.i, c.i) << c.width << " " << c.span;
        EXPECT_EQ(b.nb, c.nb) << c.width << " " << c.span;
        EXPECT_FLOAT_EQ(b.av, c.av) << c.width << " " << c.span;
    }
}

TEST(GraphUtil, BinsOfTheWholeSpectrumEndWithThePartialBin)
{
    Plot p;
    for (int c = 0; c < 1024; c++)
        p.buff->layers[0][c] = 3;
    p.buff->layers[0][1023] = 300;
    graph_bins_t b = graph_binning(400, 1024);
    static float work[GRAPH_MAX_LAYERS][GRAPH_MAX_CHANNELS + 1];
    graph_bin_layers(p.buff.get(), b, work);
    // Points 0 .. nb: 342 of them; the last takes channel 1023 alone.
    EXPECT_EQ(b.nb + 1, 342);
    EXPECT_FLOAT_EQ(work[0][0], 3);
    EXPECT_FLOAT_EQ(work[0][340], 3);
    EXPECT_FLOAT_EQ(work[0][341], 100); // (300 + 0 + 0) / 3
    EXPECT_FLOAT_EQ(work[0][342], 0);
    EXPECT_FLOAT_EQ(work[1][0], 0);
}

TEST(GraphUtil, AutomaticScale)
{
    Plot p;
    struct Case {
        float max;
        int index;
    } cases[] = {{0, 0}, {10, 0}, {10.5f, 1}, {1000, 6}, {1000.5f, 7}, {500000, 14}, {500001, 15}, {5e7f, 15}};
    for (const Case &c : cases)
        EXPECT_EQ(graph_scale_index(&p.params, -1, c.max), c.index) << c.max;
    EXPECT_EQ(p.params.y_scales[6], 1000);
    EXPECT_EQ(p.params.y_scales[15], 1000000);
    // Only 0..15 fixes the scale; -1 and 16 choose automatically.
    EXPECT_EQ(graph_scale_index(&p.params, 16, 1000), 6);
    EXPECT_EQ(graph_scale_index(&p.params, 0, 1000), 0);
    EXPECT_EQ(p.params.y_scales[0], 10);
}

TEST(GraphUtil, MaximumLeavesOutTheLastChannelAndHiddenLayers)
{
    Plot p;
    p.params.layer_visible[0] = 1;
    p.buff->layers[0][1023] = 1e6f;
    EXPECT_EQ(graph_max_count(p.buff.get(), &p.params), 0);
    p.buff->layers[0][1022] = 7;
    p.buff->layers[1][5] = 900; // hidden
    EXPECT_EQ(graph_max_count(p.buff.get(), &p.params), 7);
}

TEST(GraphUtil, TransformsAndFirstVisibleLayer)
{
    EXPECT_EQ(transf(5, 0), 5);
    EXPECT_EQ(transf(1, 1), 0); // counts of 1 or less sit on the bottom line
    EXPECT_EQ(transf(0.5f, 1), 0);
    EXPECT_EQ(transf(-3, 1), 0);
    EXPECT_NEAR(transf(1000, 1), std::log(1000.0), 1e-5);
    EXPECT_NEAR(itransf(2, 1), 2.71828 * 2.71828, 1e-4);
    EXPECT_EQ(itransf(2, 0), 2);
    Plot p;
    EXPECT_EQ(find_first_vis(&p.params), 0);
    p.params.layer_visible[3] = 1;
    p.params.layer_visible[7] = 1;
    EXPECT_EQ(find_first_vis(&p.params), 3);
}

TEST(GraphUtil, ChannelsAndEnergies)
{
    Plot p;
    p.params.axis_energy = 1;
    EXPECT_FLOAT_EQ(graph_axis_value(&p.params, 100), 300);
    EXPECT_FLOAT_EQ(graph_energy_channel(&p.params, 250), 250.0f / 3);
    p.params.axis_energy = 0;
    EXPECT_FLOAT_EQ(graph_axis_value(&p.params, 100), 100);

    // Coefficients giving the channel of an energy: ch = a2 E^2 + a1 E + a0.
    p.params.axis_energy = 1;
    p.params.cal_inverse = 1;
    p.params.cal_a0 = 1;
    p.params.cal_a1 = 2;
    p.params.cal_a2 = 0.01f;
    float e = graph_axis_value(&p.params, 512);
    EXPECT_NEAR(0.01 * e * e + 2 * e + 1, 512, 1e-2);
    EXPECT_FLOAT_EQ(graph_energy_channel(&p.params, 10), 0.01f * 100 + 20 + 1);
    // No real root: 0.
    p.params.cal_a2 = -1;
    EXPECT_EQ(graph_axis_value(&p.params, 512), 0);
}

TEST(GraphUtil, XStep)
{
    Plot p;
    struct Case {
        bool kev;
        int width;
        int w8;
        float step;
    } cases[] = {
        {true, 500, 26, 250},                     // labels about 41 pixels apart
        {false, 500, 26, 100}, {true, 50, 26, 0}, // not even 500 keV fits
        {false, 50, 26, 0},    {false, 1000, 26, 50},
    };
    for (const Case &c : cases) {
        p.params.axis_energy = c.kev;
        EXPECT_EQ(graph_x_step(&p.params, graph_binning(c.width, 1024), c.w8), c.step) << c.kev << " " << c.width;
    }

    p.params.axis_energy = 1;
    std::vector<graph_xtick_t> ticks;
    graph_x_ticks(&p.params, 0, 1024, 0, 500, 250, 26, ticks);
    ASSERT_GE(ticks.size(), 10u);
    EXPECT_EQ(ticks[0].value, 250);
    EXPECT_EQ(ticks[1].value, 500);
    for (size_t k = 1; k < ticks.size(); k++) {
        EXPECT_NEAR(ticks[k].x - ticks[k - 1].x, 41, 1) << k;
        EXPECT_EQ(ticks[k].prev, ticks[k - 1].x);
    }
}

TEST(GraphUtil, YStep)
{
    Plot p;
    // 400 rows for a top of 1000 and labels 13 pixels high: 50 fits (20 px).
    EXPECT_EQ(graph_y_step(&p.params, 1000, 0, 410, 0.4f, 13), 50);
    EXPECT_EQ(graph_y_step(&p.params, 1000, 0, 410, 0.1f, 13), 200);
    // Logarithmic: the steps crowd towards the top, a coarser one is taken.
    float yf = 400 / std::log(1000.0f);
    float log_step = graph_y_step(&p.params, 1000, 1, 410, yf, 13);
    EXPECT_GT(log_step, 100);
    // A step above the top leaves the 0 tick alone, which always fits...
    EXPECT_EQ(graph_y_step(&p.params, 1000, 0, 410, 0.001f, 13), 2000);
    // ...unless the top is above every candidate.
    EXPECT_EQ(graph_y_step(&p.params, 1000000, 0, 410, 0.0001f, 13), 0);
    EXPECT_EQ(graph_y_of(0, 1, 410, yf), 410);
    EXPECT_EQ(graph_y_of(1, 1, 410, yf), 410); // counts of 1 on the bottom line
    EXPECT_NEAR(graph_y_of(1000, 1, 410, yf), 10, 1);
}

TEST(GraphUtil, SelectionZoom)
{
    struct Case {
        const char *what;
        int sel1, sel2, last1, last2;
        bool applied;
        int start, end;
    } cases[] = {
        {"new selection", 200, 300, 0, 0, true, 256, 512},
        {"same left edge as the last one", 200, 300, 200, 250, false, 0, 1024},
        {"same right edge as the last one", 150, 300, 200, 300, false, 0, 1024},
        {"left of the plot starts at 0", 50, 300, 0, 0, true, 0, 512},
        {"past the last channel ends at N", 300, 500, 0, 0, true, 512, 1024},
        {"beyond the plot ends at N", 300, 520, 0, 0, true, 512, 1024},
    };
    for (const Case &c : cases) {
        Plot p;
        p.buff->sel_x1 = c.sel1;
        p.buff->sel_x2 = c.sel2;
        p.buff->last_sel_x1 = c.last1;
        p.buff->last_sel_x2 = c.last2;
        EXPECT_EQ(graph_apply_selection(p.buff.get(), 100, 500), c.applied) << c.what;
        EXPECT_EQ(p.buff->view_start, c.start) << c.what;
        EXPECT_EQ(p.buff->view_end, c.end) << c.what;
        if (c.applied) {
            EXPECT_EQ(p.buff->prev_start, 0);
            EXPECT_EQ(p.buff->prev_end, 1024);
        }
    }
    // Relative to the range shown last, from the old view start.
    Plot p;
    p.buff->view_start = p.buff->shown_start = 256;
    p.buff->view_end = p.buff->shown_end = 512;
    p.buff->sel_x1 = 100;
    p.buff->sel_x2 = 300;
    EXPECT_TRUE(graph_apply_selection(p.buff.get(), 100, 500));
    EXPECT_EQ(p.buff->view_start, 256);
    EXPECT_EQ(p.buff->view_end, 384);
    // A band wholly right of the channels never leaves an empty range.
    Plot q;
    q.buff->sel_x1 = 505;
    q.buff->sel_x2 = 520;
    EXPECT_TRUE(graph_apply_selection(q.buff.get(), 100, 500));
    EXPECT_LT(q.buff->view_start, q.buff->view_end);
    EXPECT_EQ(q.buff->view_end, 1024);
}

TEST(GraphUtil, PeakLabelPlacement)
{
    const int L = 50, T = 20, R = 700, th = 13, tw = 60;
    int y = 0;
    // Free: 2 text heights and 32 pixels above the peak top.
    ASSERT_TRUE(graph_place_label(nullptr, 0, 200, tw, th, 300, L, T, R, &y));
    EXPECT_EQ(y, 300 - 2 * th - 32);
    graph_label_box_t boxes[2] = {{230, 242, 255}};
    // A second peak at nearly the same channel moves up by twice the height.
    ASSERT_TRUE(graph_place_label(boxes, 1, 202, tw, th, 300, L, T, R, &y));
    EXPECT_EQ(y, 242 - 2 * th);
    boxes[1] = {232, 216, 229};
    ASSERT_TRUE(graph_place_label(boxes, 2, 204, tw, th, 300, L, T, R, &y));
    EXPECT_EQ(y, 242 - 4 * th);
    // Touching rows collide as well.
    graph_label_box_t touching = {230, 255, 270};
    ASSERT_TRUE(graph_place_label(&touching, 1, 202, tw, th, 300, L, T, R, &y));
    EXPECT_EQ(y, 242 - 2 * th);
    // A label starting right of the box is free.
    ASSERT_TRUE(graph_place_label(boxes, 1, 260, tw, th, 300, L, T, R, &y));
    EXPECT_EQ(y, 242);
    // Dropped: reaching the top, or crossing a side.
    graph_label_box_t high = {230, 42, 55};
    EXPECT_FALSE(graph_place_label(&high, 1, 202, tw, th, 100, L, T, R, &y));
    EXPECT_FALSE(graph_place_label(nullptr, 0, 200, tw, th, 60, L, T, R, &y));
    EXPECT_FALSE(graph_place_label(nullptr, 0, L + tw / 2, tw, th, 300, L, T, R, &y));
    EXPECT_FALSE(graph_place_label(nullptr, 0, R - tw / 2, tw, th, 300, L, T, R, &y));
}

TEST(GraphUtil, LineClipping)
{
    struct Case {
        int x1, y1, x2, y2;
        bool drawn;
        int cx1, cy1, cx2, cy2;
    } cases[] = {
        {0, 50, 100, 60, true, 0, 50, 100, 60},   // below the line
        {0, 5, 100, 8, false, 0, 0, 0, 0},        // wholly above
        {0, 0, 100, 100, true, 10, 10, 100, 100}, // start moved along the segment
        {100, 100, 0, 0, true, 100, 100, 10, 10}, // end moved
        {5, 10, 5, 40, true, 5, 10, 5, 40},       // on the line counts as below
    };
    for (const Case &c : cases) {
        int x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
        ASSERT_EQ(graph_clip_line(&x1, &y1, &x2, &y2, 10), c.drawn);
        if (c.drawn) {
            EXPECT_EQ(x1, c.cx1);
            EXPECT_EQ(y1, c.cy1);
            EXPECT_EQ(x2, c.cx2);
            EXPECT_EQ(y2, c.cy2);
        }
    }
}

TEST(GraphUtil, PolygonClipping)
{
    graph_point_t out[5];
    // Below: unchanged.
    graph_point_t a[4] = {{0, 100}, {0, 50}, {10, 60}, {10, 100}};
    EXPECT_EQ(graph_clip_poly(a, 20, out), 4);
    EXPECT_EQ(out[1].y, 50);
    // Both upper corners above: moved onto the line, in the caller's array.
    graph_point_t b[4] = {{0, 100}, {0, 5}, {10, 8}, {10, 100}};
    EXPECT_EQ(graph_clip_poly(b, 20, out), 4);
    EXPECT_EQ(b[1].y, 20);
    EXPECT_EQ(b[2].y, 20);
    // One above: a pentagon with the crossing of the upper edge.
    graph_point_t c[4] = {{0, 100}, {0, 0}, {10, 40}, {10, 100}};
    ASSERT_EQ(graph_clip_poly(c, 20, out), 5);
    EXPECT_EQ(out[1].x, 0);
    EXPECT_EQ(out[1].y, 20);
    EXPECT_EQ(out[2].x, 5);
    EXPECT_EQ(out[2].y, 20);
    EXPECT_EQ(out[3].x, 10);
    EXPECT_EQ(out[3].y, 40);
    graph_point_t d[4] = {{0, 100}, {0, 40}, {10, 0}, {10, 100}};
    ASSERT_EQ(graph_clip_poly(d, 20, out), 5);
    EXPECT_EQ(out[2].x, 5);
    EXPECT_EQ(out[3].x, 10);
    EXPECT_EQ(out[3].y, 20);
}

TEST(GraphUtil, FrameLayout)
{
    Plot p;
    p.params.title = "T";
    // Every text 7 pixels a character wide and 13 high.
    auto measure = [](const wxString &text, int *w, int *h) {
        *w = 7 * (int)text.length();
        *h = 13;
    };
    auto frame = [] {
        graph_frame_t f;
        f.left = 0;
        f.top = 0;
        f.right = 799;
        f.bottom = 599;
        return f;
    };
    graph_frame_t f = frame();
    graph_frame_layout(&p.params, 1000, 1.0f, measure, &f);
    EXPECT_EQ(f.title_text, " T");
    EXPECT_EQ(f.title_y, 0);
    EXPECT_EQ(f.title_x, 399 - 7);
    EXPECT_EQ(f.left, 10 + 28); // room for "1000"
    EXPECT_EQ(f.top, 3 * 13);   // title, label room, unit text
    EXPECT_EQ(f.bottom, 599 - 10 - 13);
    EXPECT_EQ(f.x_unit, "keV");
    EXPECT_EQ(f.right, 799 - 21 - 5);
    EXPECT_EQ(f.y_unit_x, 38 - 14);

    // At scale 2 the fixed room doubles.
    graph_frame_t g = frame();
    p.params.show_title = 0;
    p.params.axis_energy = 0;
    graph_frame_layout(&p.params, 1000, 2.0f, measure, &g);
    EXPECT_EQ(g.left, 20 + 28);
    EXPECT_EQ(g.bottom, 599 - 20 - 13);
    EXPECT_EQ(g.x_unit, "ch");
    EXPECT_EQ(g.right, 799 - 14 - 10);
}

TEST(GraphUtil, ReadOut)
{
    Plot p;
    p.params.layer_visible[0] = 1;
    for (int c = 0; c < 1024; c++)
        p.buff->layers[0][c] = (float)c;
    float ch, e, v, n;
    // Before any drawing: zeros.
    graph_get_info(p.buff.get(), &p.params, 300, 200, &ch, &e, &v, &n);
    EXPECT_EQ(ch + e + v + n, 0);

    // Geometry as a drawing leaves it: plot 100..500 x 10..410, top 1000.
    p.buff->plot_left = 100;
    p.buff->plot_right = 500;
    p.buff->plot_top = 10;
    p.buff->plot_bottom = 410;
    p.buff->x_factor = 400.0f / 1024;
    p.buff->y_factor = 0.4f;
    graph_get_info(p.buff.get(), &p.params, 300, 210, &ch, &e, &v, &n);
    EXPECT_FLOAT_EQ(ch, 512);
    EXPECT_FLOAT_EQ(e, 1536);
    EXPECT_FLOAT_EQ(v, 500);
    EXPECT_FLOAT_EQ(n, 512);
    // The last channel reports the counts of channel N - 2; x is clamped.
    graph_get_info(p.buff.get(), &p.params, 900, 0, &ch, &e, &v, &n);
    EXPECT_FLOAT_EQ(ch, 1024);
    EXPECT_FLOAT_EQ(n, 1022);
    EXPECT_FLOAT_EQ(v, 1000);

    // Logarithmic: e raised to the height.
    p.buff->log_scale = 1;
    p.buff->y_factor = 100;
    graph_get_info(p.buff.get(), &p.params, 300, 210, &ch, &e, &v, &n);
    EXPECT_NEAR(v, 2.71828 * 2.71828, 1e-4);

    // Coefficients giving the channel of an energy.
    p.params.cal_inverse = 1;
    p.params.cal_a0 = 1;
    p.params.cal_a1 = 2;
    p.params.cal_a2 = 0.01f;
    graph_get_info(p.buff.get(), &p.params, 300, 210, &ch, &e, &v, &n);
    EXPECT_NEAR(0.01 * e * e + 2 * e + 1, 512, 1e-2);
    p.params.cal_a2 = 0;
    p.params.cal_a0 = 10;
    graph_get_info(p.buff.get(), &p.params, 300, 210, &ch, &e, &v, &n);
    EXPECT_FLOAT_EQ(e, (512 - 10) / 2.0f);
    graph_get_info(p.buff.get(), &p.params, 100, 210, &ch, &e, &v, &n);
    EXPECT_EQ(ch, 0);
    EXPECT_EQ(e, 0); // (0 - 10) / 2 is held at 0

    // No channels: zeros.
    p.buff->num_channels = 0;
    graph_get_info(p.buff.get(), &p.params, 300, 210, &ch, &e, &v, &n);
    EXPECT_EQ(ch + e + v + n, 0);
}
