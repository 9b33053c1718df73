/*
 * Hosts the spectrum plot: setters copy layers, calibration, regions and peaks into the records
 * GraphParams and GraphBuff, and Paint draws them into an off-screen bitmap that the paint event
 * copies to the window. Mouse handlers turn rubber-band drags and wheel turns into a new view
 * range through the zoom helpers, and post the read-out and zoom changes to the parent as menu
 * events. A scrolled child box in the top right corner holds information the caller fills.
 */
#include "ui/spectpan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <wx/dcclient.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "ui/group_panel.h"
#include "ui/spectzoom.h"

// The posted copy must carry the read-out, as PostToParent queues a clone rather than the
// original.
wxEvent *MsgGraphMotionEvent::Clone() const
{
    MsgGraphMotionEvent *e = new MsgGraphMotionEvent(GetEventType(), GetId());
    e->channel = channel;
    e->energy = energy;
    e->value = value;
    e->counts = counts;
    return e;
}

// clang-format off
wxBEGIN_EVENT_TABLE(TSpectPanel, wxPanel)
    EVT_PAINT(TSpectPanel::OnPaint)
    EVT_SIZE(TSpectPanel::OnSize)
    EVT_MOTION(TSpectPanel::OnMouseMove)
    EVT_LEFT_DOWN(TSpectPanel::OnMouseDown)
    EVT_LEFT_UP(TSpectPanel::OnMouseUp)
    EVT_MOUSEWHEEL(TSpectPanel::OnMouseWheel)
    EVT_CONTEXT_MENU(TSpectPanel::OnContextMenu)
wxEND_EVENT_TABLE()
    // clang-format on

    TSpectPanel::TSpectPanel(wxWindow *parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxFULL_REPAINT_ON_RESIZE | wxNO_BORDER, "panel")
{
    // Every pixel comes from the back buffer; erasing first would only flicker.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // The plot takes no keys: the view's buttons do.
    m_container.DisableSelfFocus();
    // No bitmap is selected until Paint learns the client size; until then IsOk is false and
    // drawing is skipped.
    MemDC = new wxMemoryDC();

    graph_init_spect(&GraphParams);
    GraphParams.layer_visible[0] = 1;
    GraphParams.axis_energy = 0;
    GraphParams.rois_in_energy = 0;
    GraphParams.show_rois = 0;
    GraphParams.show_gain_markers = 0;
    GraphParams.show_threshold = 0;
    GraphParams.cal_a0 = GraphParams.cal_a1 = GraphParams.cal_a2 = 0;

    std::memset(&GraphBuff, 0, sizeof(GraphBuff));
    NumChannels = GRAPH_MAX_CHANNELS;
    GraphBuff.num_channels = NumChannels;
    // Any scale_index outside 0..15 means automatic scaling.
    GraphBuff.scale_index = -1;
    ResetRange(NumChannels);
}

TSpectPanel::~TSpectPanel()
{
    MemDC->SelectObject(wxNullBitmap);
    delete BackBuffer;
    delete MemDC;
}

void TSpectPanel::ResetRange(int n)
{
    // The view spans every channel, end exclusive; zeroing both the selection and the last
    // selection leaves no new selection pending.
    GraphBuff.shown_start = GraphBuff.prev_start = GraphBuff.view_start = 0;
    GraphBuff.shown_end = GraphBuff.prev_end = GraphBuff.view_end = n;
    GraphBuff.sel_x1 = GraphBuff.sel_x2 = GraphBuff.last_sel_x1 = GraphBuff.last_sel_x2 = 0;
}

void TSpectPanel::SetNumChannels(int n)
{
    // E.g. 4096 becomes 1024 and -5 becomes 0.
    n = std::max(0, std::min(n, (int)GRAPH_MAX_CHANNELS));
    NumChannels = n;
    GraphBuff.num_channels = n;
    GraphBuff.scale_index = -1;
    ResetRange(n);
}

void TSpectPanel::Clear()
{
    const int log = GraphBuff.log_scale;
    // log_scale is saved across the wipe; NumChannels lies outside GraphBuff, so SetNumChannels
    // can restore the channel count, the automatic scale and the full range.
    std::memset(&GraphBuff, 0, sizeof(GraphBuff));
    GraphBuff.log_scale = log;
    SetNumChannels(NumChannels);
}

void TSpectPanel::SetSpect(int layer, TGraphSpectrum *rec, int use_values)
{
    if (layer < 0 || layer >= GRAPH_MAX_LAYERS)
        return;
    const int n = std::max(0, std::min(GraphBuff.num_channels, (int)GRAPH_MAX_CHANNELS));
    float *dst = GraphBuff.layers[layer];
    // A null record also zeroes the layer's channels and the elapsed value.
    if (!rec) {
        GraphParams.layer_visible[layer] = 0;
        GraphBuff.extra = 0;
        std::fill(dst, dst + n, 0.0f);
        return;
    }
    // Only the low byte of visible is kept, so 256 hides the layer.
    GraphParams.layer_visible[layer] = (unsigned char)(rec->visible & 0xff);
    for (int i = 0; i < n; i++)
        dst[i] = use_values ? rec->values[i] : (float)rec->counts[i];
    GraphBuff.extra = (float)rec->elapsed;
}

void TSpectPanel::SetEnergyParams(float a0, float a1, float a2, int inverse)
{
    // A zero linear coefficient replaces all four settings, the inverse flag included, with a0 0,
    // a1 3, a2 0.
    if (a1 == 0) {
        GraphParams.cal_a0 = 0;
        GraphParams.cal_a1 = 3.0f;
        GraphParams.cal_a2 = 0;
        GraphParams.cal_inverse = 0;
        return;
    }
    GraphParams.cal_a0 = a0;
    GraphParams.cal_a1 = a1;
    GraphParams.cal_a2 = a2;
    GraphParams.cal_inverse = inverse;
}

void TSpectPanel::SetRois(graph_rois_t rois, bool show, bool in_kev)
{
    // E.g. a count of 60 copies the first 50 regions; a negative count copies none.
    const int count = std::max(0, std::min(rois.count, (int)GRAPH_MAX_ROIS));
    GraphBuff.rois.count = count;
    std::copy(rois.roi, rois.roi + count, GraphBuff.rois.roi);
    GraphParams.show_rois = show;
    GraphParams.rois_in_energy = in_kev;
    // Regions and gain markers exclude each other: each setter switches the other off, and both
    // switch off the threshold.
    GraphParams.show_gain_markers = 0;
    GraphParams.show_threshold = 0;
}

void TSpectPanel::SetGainSetup(float ch1, float ch2, int threshold)
{
    // Cut toward zero: 12.9 gives channel 12, -0.5 gives 0.
    GraphParams.gain_ch1 = graph_trunc(ch1);
    GraphParams.gain_ch2 = graph_trunc(ch2);
    GraphParams.threshold = threshold;
    GraphParams.show_gain_markers = 1;
    GraphParams.show_threshold = 0;
    GraphParams.show_rois = 0;
}

void TSpectPanel::SetPeaks(graph_peaks_t *peaks)
{
    // A null table keeps the previous peaks and peaks_set as they were.
    if (!peaks)
        return;
    GraphBuff.peaks = *peaks;
    GraphParams.peaks_set = 1;
}

void TSpectPanel::SetAxisEnergy(bool on)
{
    GraphParams.axis_energy = on;
}

void TSpectPanel::SetContextMenu(wxMenu *menu)
{
    ContextMenu = menu;
}

void TSpectPanel::ScaleLog(bool on)
{
    GraphBuff.log_scale = on;
    Paint(false);
}

void TSpectPanel::ScaleUp()
{
    // One below scale_used, held at 0: 3 gives fixed index 2, 0 stays 0.
    GraphBuff.scale_index = std::max(0, GraphBuff.scale_used - 1);
    Paint(false);
}

void TSpectPanel::ScaleDown()
{
    // One above scale_used, held at 15: 14 and 15 both give 15.
    GraphBuff.scale_index = std::min(15, GraphBuff.scale_used + 1);
    Paint(false);
}

void TSpectPanel::ScaleAuto()
{
    // Back to the full range with the automatic scale; the zoom window resets to position 0, width
    // 1, before the parent hears of it.
    ResetRange(GraphBuff.num_channels);
    GraphBuff.scale_index = -1;
    Paint(false);
    ZoomPosition = 0;
    ZoomLength = 1;
    PostToParent(wxCommandEvent(wxEVT_MENU, ID_SPECT_GRAPH_ZOOMED));
}

void TSpectPanel::ZoomFull()
{
    ZoomPosition = 0;
    ZoomLength = 1;
    ResetRange(GraphBuff.num_channels);
    RubberBand = false;
    Paint(false);
    PostToParent(wxCommandEvent(wxEVT_MENU, ID_SPECT_GRAPH_ZOOMED));
}

void TSpectPanel::ZoomExt(bool on)
{
    // While on, a left press and release mark the channels to zoom into; the release switches it
    // off again.
    RubberBand = on;
    Paint(false);
}

void TSpectPanel::SetPosition(float f)
{
    ZoomPosition = f;
    // The view range comes from spect_set_position for fraction f and the channel count;
    // ZoomLength is left as it is.
    spect_set_position(f, GraphBuff.num_channels, &GraphBuff.view_start, &GraphBuff.view_end);
    Paint(false);
}

void TSpectPanel::Paint(bool in_paint_event)
{
    int w = 0, h = 0;
    GetClientSize(&w, &h);
    // The bitmap is rebuilt only when the client size changes; a zero width or height leaves none,
    // so nothing is drawn or copied.
    if (w != BufferWidth || h != BufferHeight) {
        MemDC->SelectObject(wxNullBitmap);
        delete BackBuffer;
        BackBuffer = nullptr;
        if (w > 0 && h > 0) {
            BackBuffer = new wxBitmap(w, h);
            MemDC->SelectObject(*BackBuffer);
        }
        BufferWidth = w;
        BufferHeight = h;
    }
    if (MemDC->IsOk()) {
        MemDC->SetBackground(*wxWHITE_BRUSH);
        MemDC->Clear();
        DrawX0 = 0;
        DrawX1 = w - 1;
        DrawY0 = 0;
        DrawY1 = h - 1;
        // The band from the press to the current column is shown only while the left button is
        // still down, over the full height.
        if (RubberBand && wxGetMouseState().LeftIsDown()) {
            MemDC->SetPen(wxPen(wxColour(255, 60, 255), 1, wxPENSTYLE_SOLID));
            MemDC->SetBrush(*wxLIGHT_GREY_BRUSH);
            int x = std::min(PressX, CurX);
            MemDC->DrawRectangle(x, DrawY0, std::abs(CurX - PressX), DrawY1 - DrawY0);
        }
        graph_draw_spect(MemDC, &GraphBuff, &GraphParams, 0, 0, w - 1, h - 1, 1.0f);
    }
    if (in_paint_event) {
        wxPaintDC dc(this);
        if (MemDC->IsOk())
            dc.Blit(0, 0, w, h, MemDC, 0, 0, wxCOPY, false);
    } else if (MemDC->IsOk() && IsShownOnScreen()) {
        // Shown by the next paint event, never through a client DC: each such
        // blit hands the whole picture to the display server in a shared
        // memory segment that is freed only when the window's loop reads the
        // server's answer, and a fast run of spectra kept that loop busy
        // while the segments piled up (megabytes per spectrum).
        // The info box on top is a child: it is drawn again with the plot.
        // It is never refreshed from the plot's own paint event: its area is
        // the plot's too, so that would ask for the plot's next paint, and
        // the two repainted each other at the display's frame rate.
        Refresh(false);
    }
}

void TSpectPanel::OnPaint(wxPaintEvent &)
{
    Paint(true);
}

void TSpectPanel::OnSize(wxSizeEvent &)
{
    SetInfoPanelPos();
}

int TSpectPanel::ClampX(int x) const
{
    return std::max(DrawX0, std::min(DrawX1, x));
}

void TSpectPanel::PostToParent(const wxEvent &event)
{
    // Queued, not sent: the parent handles the clone after this handler returns, and the queue
    // takes ownership of it.
    if (GetParent())
        wxQueueEvent(GetParent(), event.Clone());
}

void TSpectPanel::OnMouseDown(wxMouseEvent &event)
{
    if (!RubberBand)
        return;
    // The band starts with no width; the press column is clamped so a band never reaches outside
    // the drawing area.
    PressX = ClampX(event.GetX());
    PressY = event.GetY();
    CurX = PressX;
    CurY = PressY;
}

void TSpectPanel::OnMouseMove(wxMouseEvent &event)
{
    if (RubberBand && wxGetMouseState().LeftIsDown()) {
        CurX = ClampX(event.GetX());
        CurY = event.GetY();
        Paint(false);
    }
    // The read-out goes to the parent on every move, in or out of rubber-band mode.
    MsgGraphMotionEvent motion(wxEVT_MENU, ID_SPECT_GRAPH_MOTION);
    graph_get_info(&GraphBuff, &GraphParams, event.GetX(), event.GetY(), &motion.channel, &motion.energy, &motion.value,
                   &motion.counts);
    PostToParent(motion);
}

void TSpectPanel::OnMouseUp(wxMouseEvent &event)
{
    if (!RubberBand)
        return;
    CurX = ClampX(event.GetX());
    CurY = event.GetY();
    RubberBand = false;
    GraphBuff.sel_x1 = std::min(PressX, CurX);
    GraphBuff.sel_x2 = std::max(PressX, CurX);
    // The view range is passed by value, so only ZoomLength can change here; the view itself
    // follows from the selection at the next drawing.
    if (!spect_band_zoom(GraphBuff.num_channels, GraphBuff.view_start, GraphBuff.view_end, PressX, CurX, DrawX0, DrawX1,
                         &ZoomLength)) {
        // Too narrow: the next drawing sees no new selection.
        GraphBuff.sel_x1 = GraphBuff.last_sel_x1;
        GraphBuff.sel_x2 = GraphBuff.last_sel_x2;
    }
    Paint(false);
    // Read after Paint, from the start the drawing left: view_start 256 of 1024 channels gives
    // 0.25; with no channels the position stays unchanged.
    if (GraphBuff.num_channels > 0)
        ZoomPosition = (float)GraphBuff.view_start / GraphBuff.num_channels;
    PostToParent(wxCommandEvent(wxEVT_MENU, ID_SPECT_GRAPH_ZOOMED));
}

void TSpectPanel::OnMouseWheel(wxMouseEvent &event)
{
    // Works in either mode; the helper returns position, width and view range together, and all
    // four are taken.
    spect_wheel_t r = spect_wheel_zoom(ZoomPosition, ZoomLength, event.GetX(), DrawX0, DrawX1, event.GetWheelRotation(),
                                       GraphBuff.num_channels);
    ZoomPosition = r.pos;
    ZoomLength = r.width;
    GraphBuff.view_start = r.view_start;
    GraphBuff.view_end = r.view_end;
    Paint(false);
    PostToParent(wxCommandEvent(wxEVT_MENU, ID_SPECT_GRAPH_ZOOMED));
}

void TSpectPanel::OnContextMenu(wxContextMenuEvent &event)
{
    if (!ContextMenu)
        return;
    // The menu is shown at the click's screen position turned into client coordinates; the panel
    // never deletes the menu.
    PopupMenu(ContextMenu, ScreenToClient(event.GetPosition()));
}

wxPanel *TSpectPanel::CreateInfoPanel(wxColour colour)
{
    if (InfoPanel)
        InfoPanel->Destroy();
    wxSize client = GetClientSize();
    InfoPanel = new TGroupScrolledWindow(this, wxID_ANY, wxPoint(client.x, client.y), wxDefaultSize,
                                     wxTAB_TRAVERSAL | wxNO_BORDER | wxVSCROLL, "panel");
    InfoPanel->SetScrollRate(0, 10);
    // The content panel is returned to be filled; FitInfoPanel then sizes the box around it.
    InfoContent = new TGroupPanel(InfoPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxRAISED_BORDER, "panel");
    InfoContent->SetBackgroundColour(colour);
    wxBoxSizer *sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(InfoContent, 1, wxEXPAND, 0);
    InfoPanel->SetSizer(sizer);
    InfoPanel->Layout();
    return InfoContent;
}

void TSpectPanel::SetInfoPanelPos()
{
    if (!InfoPanel)
        return;
    const int margin = 5;
    // Below this the plot is being built or hidden, and a scroll bar would
    // have no room to draw itself.
    const int leastScrolledHeight = 100;
    // E.g. a client 300 high gives room 290, so a box 400 high shrinks to 290 and widens by the
    // scroll bar; with a client 80 high, room 70 is below the least and the box keeps its full
    // height.
    wxSize size = InfoContent->GetBestSize();
    const int room = GetClientSize().y - 2 * margin;
    if (room >= leastScrolledHeight && size.y > room) {
        size.y = room;
        size.x += wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, InfoPanel);
    }
    InfoPanel->SetSize(size);
    InfoPanel->FitInside();
    InfoPanel->Move(GetClientSize().x - size.x - margin, margin);
}

void TSpectPanel::FitInfoPanel()
{
    if (!InfoPanel)
        return;
    // The content is resized to fit its children before the box is sized and placed around it.
    InfoContent->Fit();
    SetInfoPanelPos();
}
