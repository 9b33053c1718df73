// The spectrum view every spectrum page embeds: the canvas with a tool
// column, a scroll bar, a context menu and a read-out; it keeps a copy of the
// instrument spectrum it shows and saves it as a spectrum text file.
#pragma once

#include <wx/bitmap.h>
#include <wx/panel.h>

#include "devices/zol_device.h"
#include "ui/spectpan.h"

class wxBitmapToggleButton;
class wxMenu;
class wxScrollBar;
class wxScrollEvent;
class wxStaticText;

enum {
    ID_SPECT_SCALE_AUTO = 4752,
    ID_SPECT_SCALE_UP = 4753,
    ID_SPECT_SCALE_DOWN = 4754,
    ID_SPECT_ZOOM_FULL = 4755,
    ID_SPECT_ZOOM_EXT = 4756,
    ID_SPECT_LINLOG = 4757,
    ID_SPECT_CHKEV = 4758,
    ID_SPECT_SAVE = 4759,
    ID_SPECT_MENU_ZOOM_EXT = 4760,
    ID_SPECT_MENU_LOG = 4761,
    ID_SPECT_MENU_LIN = 4762,
    ID_SPECT_MENU_CHANNELS = 4763,
    ID_SPECT_MENU_KEV = 4764,
    ID_SPECT_SCROLL = 4765,
};

class TZolSpectPanel : public wxPanel {
public:
    TZolSpectPanel(wxWindow *parent, int);
    ~TZolSpectPanel() override;

    // Sets channels 0..3 and the last one to 0 in the caller's record, which
    // keeps the change: stored and evaluated spectra leave the edge channels
    // out. Does not repaint.
    void SetDevSpect(int layer, TSpectrum *spectrum);
    void Clear();
    void SetLabels(wxStaticText *channel, wxStaticText *energy, wxStaticText *counts);
    wxPanel *CreateInfoPanel(wxColour colour);
    void CreateDefaultInfoPanel(wxColour colour);
    void FitInfoPanel();
    // Writes the kept spectrum to path; a failure is shown to the user.
    bool SaveSpect(const wxString &path);

    const TSpectrum &KeptSpectrum() const { return Kept; }
    wxMenu *GetContextMenu() const { return ContextMenu; }

    TSpectPanel *SpectPanel = nullptr;

private:
    void OnBtnSpectScaleAuto(wxCommandEvent &event);
    void OnBtnSpectScaleUp(wxCommandEvent &event);
    void OnBtnSpectScaleDown(wxCommandEvent &event);
    void OnBtnSpectZoomFull(wxCommandEvent &event);
    void OnBtnSpectZoomExt(wxCommandEvent &event);
    void OnBtnSpectScaleLog(wxCommandEvent &event);
    void OnBtnSpectChKev(wxCommandEvent &event);
    void OnBtnSpectSave(wxCommandEvent &event);
    void OnSpectGraphMotion(wxCommandEvent &event);
    void OnSpectGraphZoomed(wxCommandEvent &event);
    void OnSpectGraphScroll(wxScrollEvent &event);

    void ShowLogScale(bool log);
    void ShowAxisEnergy(bool kev);

    wxScrollBar *ScrollBar = nullptr;
    wxMenu *ContextMenu = nullptr;
    wxBitmapToggleButton *ZoomExtButton = nullptr;
    wxBitmapToggleButton *LinLogButton = nullptr;
    wxBitmapToggleButton *ChKevButton = nullptr;
    wxBitmap LinIcon, LogIcon, ChannelIcon, KevIcon;
    wxStaticText *ChannelLabel = nullptr;
    wxStaticText *EnergyLabel = nullptr;
    wxStaticText *CountsLabel = nullptr;
    wxWindow *InfoContent = nullptr;
    TSpectrum Kept{};

    wxDECLARE_EVENT_TABLE();
};
