// The spectrum canvas: draws its plot records through a back buffer and owns
// the mouse interaction (rubber-band zoom, wheel zoom, read-out). It reports to
// its parent, the spectrum view, by posting menu command events.
#pragma once

#include <stdint.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/event.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>

#include "ui/graphspect.h"

class wxMenu;

enum {
    ID_SPECT_GRAPH_MOTION = 43707, // MsgGraphMotionEvent: read-out under the mouse
    ID_SPECT_GRAPH_ZOOMED = 43709, // the zoom window changed
};

// One layer handed to TSpectPanel::SetSpect.
typedef struct {
    int64_t live_time;
    int64_t real_time;
    int32_t num_channels;
    int32_t elapsed;
    int32_t counts[GRAPH_MAX_CHANNELS];
    float values[GRAPH_MAX_CHANNELS];
    float spare[4];
    int32_t visible;
} TGraphSpectrum;

class MsgGraphMotionEvent : public wxCommandEvent {
public:
    MsgGraphMotionEvent(wxEventType type = wxEVT_MENU, int id = ID_SPECT_GRAPH_MOTION) : wxCommandEvent(type, id) {}
    // Type, id and the four values only.
    wxEvent *Clone() const override;

    float channel = 0;
    float energy = 0;
    float value = 0;
    float counts = 0;
};

class TSpectPanel : public wxPanel {
public:
    explicit TSpectPanel(wxWindow *parent);
    ~TSpectPanel() override;

    // Channel counts above 1024 are held at 1024.
    void SetNumChannels(int n);
    // Empties the plot data (layers, peaks, regions, geometry) but keeps the
    // count scale, so the view's lin/log switch stays true.
    void Clear();
    // Layers outside 0..9 are ignored; a null record hides the layer.
    void SetSpect(int layer, TGraphSpectrum *rec, int use_values);
    void SetEnergyParams(float a0, float a1, float a2, int inverse);
    // At most 50 regions are taken.
    void SetRois(graph_rois_t rois, bool show, bool in_kev);
    void SetGainSetup(float ch1, float ch2, int threshold);
    void SetPeaks(graph_peaks_t *peaks);
    void SetAxisEnergy(bool on);
    void SetContextMenu(wxMenu *menu);
    void ScaleLog(bool on);
    void ScaleUp();
    void ScaleDown();
    void ScaleAuto();
    void ZoomFull();
    void ZoomExt(bool on);
    void SetPosition(float f);
    void Paint(bool in_paint_event);
    wxPanel *CreateInfoPanel(wxColour colour);
    void FitInfoPanel();
    void SetInfoPanelPos();

    graph_spect_params_t &Params() { return GraphParams; }
    graph_spect_buff_t &Buff() { return GraphBuff; }
    float ZoomPos() const { return ZoomPosition; }
    float ZoomWidth() const { return ZoomLength; }
    bool IsZoomExt() const { return RubberBand; }
    wxMenu *GetContextMenu() const { return ContextMenu; }

private:
    void OnPaint(wxPaintEvent &event);
    void OnSize(wxSizeEvent &event);
    void OnMouseMove(wxMouseEvent &event);
    void OnMouseDown(wxMouseEvent &event);
    void OnMouseUp(wxMouseEvent &event);
    void OnMouseWheel(wxMouseEvent &event);
    void OnContextMenu(wxContextMenuEvent &event);

    void ResetRange(int n);
    int ClampX(int x) const;
    void PostToParent(const wxEvent &event);

    graph_spect_params_t GraphParams;
    graph_spect_buff_t GraphBuff;
    float ZoomPosition = 0.0f;
    float ZoomLength = 1.0f;
    int NumChannels = GRAPH_MAX_CHANNELS;
    wxMemoryDC *MemDC = nullptr;
    wxBitmap *BackBuffer = nullptr;
    int BufferWidth = 0, BufferHeight = 0;
    // The information box over the plot's top right corner; taller than the
    // plot, it scrolls.
    wxScrolledWindow *InfoPanel = nullptr;
    wxPanel *InfoContent = nullptr;
    int PressX = 0, PressY = 0;
    int CurX = 0, CurY = 0;
    int DrawX0 = 0, DrawX1 = 0, DrawY0 = 0, DrawY1 = 0;
    bool RubberBand = false;
    wxMenu *ContextMenu = nullptr;

    wxDECLARE_EVENT_TABLE();
};
