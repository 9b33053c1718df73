// The spectrum canvas in a real window: synthetic mouse and wheel events go
// to its handler, and what it posts to its parent is collected after the
// pending events are processed.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include <memory>
#include <vector>

#include "ui/spectpan.h"
#include "ui/spectzoom.h"

namespace {

// The canvas's parent, recording the posted notifications.
class Host : public wxPanel {
public:
    // Every menu event from the canvas lands here: zoom notifications are only counted, while
    // motion notifications are copied so a test can read their values after the queue is drained.
    explicit Host(wxWindow *parent) : wxPanel(parent)
    {
        Bind(wxEVT_MENU, [this](wxCommandEvent &e) {
            if (e.GetId() == ID_SPECT_GRAPH_ZOOMED)
                zoomed++;
            if (e.GetId() == ID_SPECT_GRAPH_MOTION) {
                // The cast checks that the event kept its derived type on its way through the
                // queue; a plain wxCommandEvent would fail here.
                auto *m = dynamic_cast<MsgGraphMotionEvent *>(&e);
                ASSERT_NE(m, nullptr);
                // A copy is stored because the event object does not outlive this handler.
                motions.push_back(*m);
            }
        });
    }
    int zoomed = 0;
    std::vector<MsgGraphMotionEvent> motions;
};

// Each test gets a fresh frame, host and canvas, and a 1024-channel spectrum in layer 0.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override { Build(true); }
    void TearDown() override { frame->Destroy(); }
    // The canvas is 800 by 600 inside an 880 by 680 host. Counts are 100 + channel % 7, so channel
    // 10 holds 103 and channel 512 holds 105; later tests rely on that pattern.
    void Build(bool shown)
    {
        frame = new wxFrame(nullptr, wxID_ANY, "canvas", wxDefaultPosition, wxSize(900, 700));
        host = new Host(frame);
        host->SetSize(0, 0, 880, 680);
        canvas = new TSpectPanel(host);
        canvas->SetSize(0, 0, 800, 600);
        // A shown frame lets paint events draw; the read-out test needs a hidden one so nothing is
        // drawn before its first motion.
        if (shown)
            frame->Show();
        TGraphSpectrum rec{};
        for (int c = 0; c < 1024; c++)
            rec.counts[c] = 100 + c % 7;
        rec.visible = 1;
        canvas->SetSpect(0, &rec, 0);
    }
    // TearDown destroys whichever frame Build made last, so a rebuilt fixture is cleaned up too.
    void Rebuild(bool shown)
    {
        frame->Destroy();
        Build(shown);
    }
    // Notifications from the canvas are queued, so the counts in Host only change once this runs.
    void Pending() { wxTheApp->ProcessPendingEvents(); }
    // Events go straight to the canvas's handler, synchronously. With a wheel delta of 120, a
    // rotation of +120 or -120 is exactly one wheel step; y defaults to mid-height.
    void Mouse(wxEventType type, int x, int y = 300, int rotation = 0)
    {
        wxMouseEvent e(type);
        e.m_x = x;
        e.m_y = y;
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.SetEventObject(canvas);
        e.SetId(canvas->GetId());
        canvas->ProcessWindowEvent(e);
    }
    // The band zoom has to be armed before the drag, or the mouse press and release would not
    // zoom.
    void Band(int from, int to)
    {
        canvas->ZoomExt(true);
        Mouse(wxEVT_LEFT_DOWN, from);
        Mouse(wxEVT_LEFT_UP, to);
        Pending();
    }
    graph_spect_buff_t &Buff() { return canvas->Buff(); }

    wxFrame *frame = nullptr;
    Host *host = nullptr;
    TSpectPanel *canvas = nullptr;
};

} // namespace

// Nothing is calibrated until the first Paint, and scale_index starts at -1.
TEST_F(CanvasTest, StartsOnTheWholeRangeWithoutCalibration)
{
    EXPECT_EQ(Buff().num_channels, 1024);
    EXPECT_EQ(Buff().view_start, 0);
    EXPECT_EQ(Buff().view_end, 1024);
    EXPECT_EQ(Buff().scale_index, -1);
    EXPECT_EQ(canvas->Params().cal_a1, 0);
    EXPECT_EQ(canvas->Params().axis_energy, 0);
    EXPECT_EQ(canvas->Params().show_threshold, 0);
    canvas->Paint(false);
    EXPECT_EQ(canvas->Params().cal_a1, 3.0f); // the drawing's 3 keV per channel
    EXPECT_GT(Buff().x_factor, 0);
}

TEST_F(CanvasTest, NarrowBandLeavesTheViewButDisarmsAndNotifies)
{
    canvas->Paint(false);
    // The 5-pixel drag is refused, yet the zoom is still disarmed and one notification is still
    // posted.
    Band(300, 305); // under the 10 pixels of the whole range
    EXPECT_EQ(Buff().view_start, 0);
    EXPECT_EQ(Buff().view_end, 1024);
    EXPECT_FALSE(canvas->IsZoomExt());
    EXPECT_EQ(host->zoomed, 1);
    EXPECT_FLOAT_EQ(canvas->ZoomWidth(), 1.0f);
}

TEST_F(CanvasTest, BandDirectionDoesNotMatter)
{
    canvas->Paint(false);
    Band(200, 400);
    const int start = Buff().view_start, end = Buff().view_end;
    const float width = canvas->ZoomWidth(), pos = canvas->ZoomPos();
    EXPECT_GT(start, 0);
    EXPECT_LT(end, 1024);
    // The position is the view's first channel over all 1024, and the width is the 200 dragged
    // pixels over a plot span of 799.
    EXPECT_FLOAT_EQ(pos, (float)start / 1024);
    EXPECT_FLOAT_EQ(width, 200.0f / 799);
    EXPECT_EQ(host->zoomed, 1);

    canvas->ZoomFull();
    // A drag from right to left must give exactly the same window as the drag from left to right.
    Band(400, 200);
    EXPECT_EQ(Buff().view_start, start);
    EXPECT_EQ(Buff().view_end, end);
    EXPECT_FLOAT_EQ(canvas->ZoomWidth(), width);
    EXPECT_FLOAT_EQ(canvas->ZoomPos(), pos);
}

// Each step multiplies the width by 0.7. After 12 steps it would fall below 1/64, which is 16 of
// 1024 channels, so the later steps hold at 1/64. All 30 steps still post a notification.
TEST_F(CanvasTest, WheelStopsAtSixteenChannelsAndAtTheWholeRange)
{
    canvas->Paint(false);
    for (int k = 0; k < 30; k++)
        Mouse(wxEVT_MOUSEWHEEL, 400, 300, 120);
    Pending();
    EXPECT_EQ(host->zoomed, 30);
    EXPECT_FLOAT_EQ(canvas->ZoomWidth(), 1.0f / 64);
    EXPECT_EQ(Buff().view_end - Buff().view_start, 16);
    // Centred on the channel under the mouse.
    EXPECT_NEAR((Buff().view_start + Buff().view_end) / 2.0, 400.0 / 799 * 1024, 2);
    // Thirty steps out grow the width back and stop at the whole range.
    for (int k = 0; k < 30; k++)
        Mouse(wxEVT_MOUSEWHEEL, 400, 300, -120);
    EXPECT_FLOAT_EQ(canvas->ZoomWidth(), 1.0f);
    EXPECT_EQ(Buff().view_start, 0);
    EXPECT_EQ(Buff().view_end, 1024);
}

// With a 0.7 window zoomed at the right edge, the window is pinned to the end, so pos is 1 - 0.7.
// The steps at x = 0 pin it to channel 0 instead.
TEST_F(CanvasTest, WheelKeepsTheWindowAgainstEitherEnd)
{
    canvas->Paint(false);
    Mouse(wxEVT_MOUSEWHEEL, 799, 300, 120);
    EXPECT_FLOAT_EQ(canvas->ZoomPos(), 1 - 0.7f);
    EXPECT_EQ(Buff().view_end, 1024);
    Mouse(wxEVT_MOUSEWHEEL, 0, 300, 120);
    Mouse(wxEVT_MOUSEWHEEL, 0, 300, 120);
    EXPECT_EQ(Buff().view_start, 0);
    EXPECT_FLOAT_EQ(canvas->ZoomPos(), 0);
}

// SetNumChannels shows the whole range again but keeps pos and width, so the next wheel step
// matches spect_wheel_zoom fed with those stored values.
TEST_F(CanvasTest, SetNumChannelsKeepsTheZoomWindowForTheNextWheelStep)
{
    canvas->Paint(false);
    Mouse(wxEVT_MOUSEWHEEL, 400, 300, 120);
    const float pos = canvas->ZoomPos(), width = canvas->ZoomWidth();
    canvas->SetNumChannels(1024);
    EXPECT_EQ(Buff().view_start, 0);
    EXPECT_EQ(Buff().view_end, 1024);
    EXPECT_EQ(canvas->ZoomPos(), pos);
    EXPECT_EQ(canvas->ZoomWidth(), width);
    spect_wheel_t expect = spect_wheel_zoom(pos, width, 400, 0, 799, 120, 1024);
    Mouse(wxEVT_MOUSEWHEEL, 400, 300, 120);
    EXPECT_EQ(Buff().view_start, expect.view_start);
    EXPECT_EQ(Buff().view_end, expect.view_end);
}

// After two steps the width is 0.49, about 502 channels. At 0.9 the start would be 921 and the end
// would pass 1024, so the view is pinned to the end with its length kept, while ZoomPos still
// reports 0.9.
TEST_F(CanvasTest, PositionPastTheEndKeepsTheLength)
{
    canvas->Paint(false);
    Mouse(wxEVT_MOUSEWHEEL, 400, 300, 120);
    Mouse(wxEVT_MOUSEWHEEL, 400, 300, 120);
    const int length = Buff().view_end - Buff().view_start;
    Pending();
    const int posted = host->zoomed;
    canvas->SetPosition(0.9f);
    EXPECT_EQ(Buff().view_end, 1024);
    EXPECT_EQ(Buff().view_end - Buff().view_start, length);
    EXPECT_FLOAT_EQ(canvas->ZoomPos(), 0.9f);
    canvas->SetPosition(0.25f);
    EXPECT_EQ(Buff().view_start, 256);
    EXPECT_EQ(Buff().view_end, 256 + length);
    Pending();
    EXPECT_EQ(host->zoomed, posted); // the scroll bar already knows
}

// The index runs from 0 to 15. ScaleUp lowers it and stops at 0, and ScaleDown raises it and stops
// at 15.
TEST_F(CanvasTest, ScaleStepsHoldAtTheEnds)
{
    Buff().scale_index = 0;
    canvas->Paint(false);
    canvas->ScaleUp();
    EXPECT_EQ(Buff().scale_index, 0);
    Buff().scale_index = 15;
    canvas->Paint(false);
    canvas->ScaleDown();
    EXPECT_EQ(Buff().scale_index, 15);
    EXPECT_EQ(Buff().scale_used, 15);
    // From the automatic scale a step starts at the top it chose (200).
    canvas->ScaleAuto();
    EXPECT_EQ(Buff().scale_used, 4);
    canvas->ScaleUp();
    EXPECT_EQ(Buff().scale_index, 3);
    EXPECT_EQ(Buff().scale_used, 3);
}

// The middle of the plot is about channel 512. The bottom edge reads value 0, and energy follows
// the 3-per-channel calibration set by Paint.
TEST_F(CanvasTest, ReadOutFollowsTheMouse)
{
    canvas->Paint(false);
    const int x = (Buff().plot_left + Buff().plot_right) / 2;
    Mouse(wxEVT_MOTION, x, Buff().plot_bottom);
    Pending();
    ASSERT_EQ(host->motions.size(), 1u);
    const MsgGraphMotionEvent &m = host->motions[0];
    EXPECT_NEAR(m.channel, 512, 2);
    EXPECT_FLOAT_EQ(m.energy, 3 * m.channel);
    EXPECT_FLOAT_EQ(m.value, 0);
    EXPECT_EQ(m.counts, 100 + graph_nint(m.channel) % 7);
}

// Both motions must read all zeros: the first comes before any drawing, and the second comes after
// drawing with zero channels.
TEST_F(CanvasTest, ReadOutIsZeroBeforeAnyDrawingAndWithoutChannels)
{
    Rebuild(false); // hidden: no paint event can draw first
    Mouse(wxEVT_MOTION, 400, 300);
    canvas->SetNumChannels(0);
    canvas->Paint(false);
    Mouse(wxEVT_MOTION, 400, 300);
    Pending();
    ASSERT_EQ(host->motions.size(), 2u);
    for (const MsgGraphMotionEvent &m : host->motions)
        EXPECT_EQ(m.channel + m.energy + m.value + m.counts, 0);
}

// Channel 10 holds 103 from Build. A null record both hides the layer and zeroes its data.
TEST_F(CanvasTest, NullRecordHidesItsLayer)
{
    EXPECT_EQ(canvas->Params().layer_visible[0], 1);
    EXPECT_EQ(Buff().layers[0][10], 103);
    canvas->SetSpect(0, nullptr, 0);
    EXPECT_EQ(canvas->Params().layer_visible[0], 0);
    EXPECT_EQ(Buff().layers[0][10], 0);
    // Values instead of counts, and the elapsed counter.
    TGraphSpectrum rec{};
    rec.values[5] = 2.5f;
    rec.counts[5] = 9;
    rec.elapsed = 77;
    rec.visible = 0x101; // the low byte counts
    // A third argument of 1 takes values instead of counts, so channel 5 holds 2.5 rather than 9.
    // The elapsed counter goes to extra.
    canvas->SetSpect(1, &rec, 1);
    EXPECT_EQ(Buff().layers[1][5], 2.5f);
    EXPECT_EQ(Buff().extra, 77);
    EXPECT_EQ(canvas->Params().layer_visible[1], 1);
}

// Layer indices 10 and -1 are ignored, 5000 channels are clipped to 1024, and 70 regions are
// clipped to 50. A later Paint must still lay out a plot.
TEST_F(CanvasTest, OutOfRangeRequestsAreClippedOrIgnored)
{
    TGraphSpectrum rec{};
    rec.visible = 1;
    canvas->SetSpect(10, &rec, 0);
    canvas->SetSpect(-1, &rec, 0);
    canvas->SetNumChannels(5000);
    EXPECT_EQ(Buff().num_channels, 1024);
    EXPECT_EQ(Buff().view_end, 1024);
    graph_rois_t rois{};
    rois.count = 70;
    canvas->SetRois(rois, true, false);
    EXPECT_EQ(Buff().rois.count, 50);
    canvas->Paint(false);
    EXPECT_GT(Buff().x_factor, 0);
}

// Clear zeroes the data and resets the view, but it keeps both the log scale and the zoom width of
// 0.7 left by the wheel step.
TEST_F(CanvasTest, ClearKeepsTheCountScale)
{
    canvas->ScaleLog(true);
    Mouse(wxEVT_MOUSEWHEEL, 400, 300, 120);
    canvas->Clear();
    EXPECT_EQ(Buff().log_scale, 1);
    EXPECT_EQ(Buff().layers[0][10], 0);
    EXPECT_EQ(Buff().view_end, 1024);
    EXPECT_FLOAT_EQ(canvas->ZoomWidth(), 0.7f);
}

TEST_F(CanvasTest, SettersOfCalibrationRegionsAndGainSetup)
{
    // With 0 as its first factor, cal_a1 keeps the drawing's 3.0 and cal_inverse stays 0. With 2.5
    // and 0.001, both change.
    canvas->SetEnergyParams(1, 0, 2, 1);
    EXPECT_EQ(canvas->Params().cal_a0, 0);
    EXPECT_EQ(canvas->Params().cal_a1, 3.0f);
    EXPECT_EQ(canvas->Params().cal_inverse, 0);
    canvas->SetEnergyParams(1, 2.5f, 0.001f, 1);
    EXPECT_EQ(canvas->Params().cal_a1, 2.5f);
    EXPECT_EQ(canvas->Params().cal_inverse, 1);
    // Channels are truncated, so 220.7 becomes 220. Gain markers are on and the threshold marker
    // is off. Showing regions in energy later turns the gain markers off.
    canvas->SetGainSetup(220.7f, 11.2f, 600);
    EXPECT_EQ(canvas->Params().gain_ch1, 220);
    EXPECT_EQ(canvas->Params().gain_ch2, 11);
    EXPECT_EQ(canvas->Params().show_gain_markers, 1);
    EXPECT_EQ(canvas->Params().show_threshold, 0);
    graph_rois_t rois{};
    rois.count = 1;
    canvas->SetRois(rois, true, true);
    EXPECT_EQ(canvas->Params().show_rois, 1);
    EXPECT_EQ(canvas->Params().rois_in_energy, 1);
    EXPECT_EQ(canvas->Params().show_gain_markers, 0);
}

// The event counts as handled even though no menu has been given to the canvas.
TEST_F(CanvasTest, ContextMenuRequestWithoutMenuDoesNothing)
{
    wxContextMenuEvent e(wxEVT_CONTEXT_MENU, canvas->GetId(), canvas->ClientToScreen(wxPoint(10, 10)));
    e.SetEventObject(canvas);
    EXPECT_TRUE(canvas->ProcessWindowEvent(e));
}

// The weights 1, 10, 100 and 1000 make the sum 4321 only if each field arrives in its own place.
// The int set to 99 does not survive the clone.
TEST(GraphMotionEvent, CloneCarriesTheFourValues)
{
    MsgGraphMotionEvent e(wxEVT_MENU, ID_SPECT_GRAPH_MOTION);
    e.channel = 1;
    e.energy = 2;
    e.value = 3;
    e.counts = 4;
    e.SetInt(99);
    std::unique_ptr<wxEvent> c(e.Clone());
    auto *m = dynamic_cast<MsgGraphMotionEvent *>(c.get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetId(), ID_SPECT_GRAPH_MOTION);
    EXPECT_EQ(m->GetEventType(), wxEVT_MENU);
    EXPECT_EQ(m->channel + m->energy * 10 + m->value * 100 + m->counts * 1000, 4321);
    EXPECT_EQ(m->GetInt(), 0);
}

TEST(SpectZoom, BandWidthAndWheelArithmetic)
{
    // The minimum band width scales with the zoom: 10 pixels for all 1024 channels, and 10 * 1024
    // / 256 = 40 for a 256-channel view.
    EXPECT_EQ(spect_band_min_width(1024, 0, 1024), 10);
    EXPECT_EQ(spect_band_min_width(1024, 0, 256), 40);
    float width = 1.0f;
    // A 9-pixel band is refused and leaves width untouched. A 10-pixel band is accepted but
    // clamped to 1/64.
    EXPECT_FALSE(spect_band_zoom(1024, 0, 1024, 300, 309, 0, 799, &width));
    EXPECT_EQ(width, 1.0f);
    EXPECT_TRUE(spect_band_zoom(1024, 0, 1024, 300, 310, 0, 799, &width));
    EXPECT_FLOAT_EQ(width, 1.0f / 64); // 10 / 799 is below the narrowest window
    width = 0.5f;
    // 400 of 800 pixels within a 0.5 window gives 0.25.
    EXPECT_TRUE(spect_band_zoom(1024, 0, 512, 100, 500, 0, 800, &width));
    EXPECT_FLOAT_EQ(width, 0.25f);

    // A step at the centre gives width 0.7 and pos (1 - 0.7) / 2 = 0.15. The view is 0.15 * 1024 =
    // 153.6 and 0.85 * 1024 = 870.4, rounded down to 153 and 870.
    spect_wheel_t w = spect_wheel_zoom(0, 1, 400, 0, 800, 120, 1024);
    EXPECT_FLOAT_EQ(w.width, 0.7f);
    EXPECT_FLOAT_EQ(w.pos, 0.15f);
    EXPECT_EQ(w.view_start, 153);
    EXPECT_EQ(w.view_end, 870);
    w = spect_wheel_zoom(w.pos, w.width, 400, 0, 800, -120, 1024);
    EXPECT_FLOAT_EQ(w.width, 1.0f);
    EXPECT_EQ(w.view_start, 0);

    // A 256-channel view at 0.9 would pass 1024, so it is pinned to end at 1024 and start at 768.
    int start = 100, end = 356;
    spect_set_position(0.9f, 1024, &start, &end);
    EXPECT_EQ(end, 1024);
    EXPECT_EQ(start, 768);
}
