/*
 * Builds the spectrum view around a TSpectPanel canvas. It has a scroll bar below the canvas, a
 * column of buttons and toggles to its right, and a context menu handed to the canvas. Button and
 * menu commands go to the same handlers, which drive the canvas. The log-scale and keV choices are
 * also written to UIServices, so the next view starts the same, and ShowLogScale and
 * ShowAxisEnergy keep menu checks, toggle state and icon in step. SetDevSpect feeds the canvas and
 * keeps a copy that SaveSpect writes. Canvas notifications update the read-out labels and the
 * scroll bar.
 */
#include "ui/zolspectpan.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

#include "devices/spectfile.h"
#include "ui/dialogs.h"
#include "ui/ui_services.h"

// clang-format off
wxBEGIN_EVENT_TABLE(TZolSpectPanel, wxPanel)
    EVT_BUTTON(ID_SPECT_SCALE_AUTO, TZolSpectPanel::OnBtnSpectScaleAuto)
    EVT_BUTTON(ID_SPECT_SCALE_UP, TZolSpectPanel::OnBtnSpectScaleUp)
    EVT_BUTTON(ID_SPECT_SCALE_DOWN, TZolSpectPanel::OnBtnSpectScaleDown)
    EVT_BUTTON(ID_SPECT_ZOOM_FULL, TZolSpectPanel::OnBtnSpectZoomFull)
    EVT_TOGGLEBUTTON(ID_SPECT_ZOOM_EXT, TZolSpectPanel::OnBtnSpectZoomExt)
    EVT_TOGGLEBUTTON(ID_SPECT_LINLOG, TZolSpectPanel::OnBtnSpectScaleLog)
    EVT_TOGGLEBUTTON(ID_SPECT_CHKEV, TZolSpectPanel::OnBtnSpectChKev)
    EVT_BUTTON(ID_SPECT_SAVE, TZolSpectPanel::OnBtnSpectSave)
    EVT_MENU(ID_SPECT_SCALE_AUTO, TZolSpectPanel::OnBtnSpectScaleAuto)
    EVT_MENU(ID_SPECT_SCALE_UP, TZolSpectPanel::OnBtnSpectScaleUp)
    EVT_MENU(ID_SPECT_SCALE_DOWN, TZolSpectPanel::OnBtnSpectScaleDown)
    EVT_MENU(ID_SPECT_ZOOM_FULL, TZolSpectPanel::OnBtnSpectZoomFull)
    EVT_MENU(ID_SPECT_SAVE, TZolSpectPanel::OnBtnSpectSave)
    EVT_MENU(ID_SPECT_MENU_ZOOM_EXT, TZolSpectPanel::OnBtnSpectZoomExt)
    EVT_MENU(ID_SPECT_MENU_LOG, TZolSpectPanel::OnBtnSpectScaleLog)
    EVT_MENU(ID_SPECT_MENU_LIN, TZolSpectPanel::OnBtnSpectScaleLog)
    EVT_MENU(ID_SPECT_MENU_CHANNELS, TZolSpectPanel::OnBtnSpectChKev)
    EVT_MENU(ID_SPECT_MENU_KEV, TZolSpectPanel::OnBtnSpectChKev)
    EVT_MENU(ID_SPECT_GRAPH_MOTION, TZolSpectPanel::OnSpectGraphMotion)
    EVT_MENU(ID_SPECT_GRAPH_ZOOMED, TZolSpectPanel::OnSpectGraphZoomed)
    EVT_COMMAND_SCROLL(ID_SPECT_SCROLL, TZolSpectPanel::OnSpectGraphScroll)
wxEND_EVENT_TABLE()
    // clang-format on

    namespace
{

    // Gives an invalid bitmap when the services load nothing, as the default services do, so
    // callers check IsOk before using it.
    wxBitmap load_icon(const char *name)
    {
        wxBitmap bmp;
        UIServices().LoadBitmap(bmp, name);
        return bmp;
    }

} // namespace

TZolSpectPanel::TZolSpectPanel(wxWindow *parent, int)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER, "panel")
{
    // The menu has no parent window. This panel owns it, and the destructor deletes it.
    ContextMenu = new wxMenu();
    ContextMenu->Append(ID_SPECT_SCALE_UP, _("Scale &up"));
    ContextMenu->Append(ID_SPECT_SCALE_DOWN, _("Scale &down"));
    ContextMenu->Append(ID_SPECT_SCALE_AUTO, _("&Autoscale"));
    ContextMenu->AppendSeparator();
    ContextMenu->Append(ID_SPECT_MENU_ZOOM_EXT, _("Zoom &extent"));
    ContextMenu->Append(ID_SPECT_ZOOM_FULL, _("Zoom &whole spectrum"));
    ContextMenu->AppendSeparator();
    ContextMenu->AppendCheckItem(ID_SPECT_MENU_LIN, _("&Linear scale"));
    ContextMenu->AppendCheckItem(ID_SPECT_MENU_LOG, _("Lo&garithmic scale"));
    ContextMenu->AppendSeparator();
    ContextMenu->AppendCheckItem(ID_SPECT_MENU_KEV, _("&keV"));
    ContextMenu->AppendCheckItem(ID_SPECT_MENU_CHANNELS, _("&Channels"));
    ContextMenu->AppendSeparator();
    ContextMenu->Append(ID_SPECT_SAVE, _("&Save spectrum"));

    wxBoxSizer *main = new wxBoxSizer(wxHORIZONTAL);
    wxBoxSizer *plot = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer *column = new wxBoxSizer(wxVERTICAL);

    SpectPanel = new TSpectPanel(this);
    ScrollBar = new wxScrollBar(this, ID_SPECT_SCROLL, wxDefaultPosition, wxDefaultSize, wxSB_HORIZONTAL,
                                wxDefaultValidator, "scrollBar");
    // The scroll bar works on a 0..1000 scale, which is the zoom fraction times 1000. It starts
    // with a thumb of 1000 in a range of 1000, showing the whole spectrum.
    ScrollBar->SetScrollbar(0, 1000, 1000, 1000);
    plot->Add(SpectPanel, 1, wxEXPAND | wxALL, 1);
    plot->Add(ScrollBar, 0, wxEXPAND | wxALL, 1);

    // At least 28 x 28: GTK's buttons need some more round their pictures.
    const wxSize size = wxDefaultSize;
    // Adds a plain button to the column. The picture is set only when it loaded, otherwise the
    // button keeps its empty label and tooltip.
    auto button = [&](int id, const char *icon, const wxString &tip) {
        wxButton *b = new wxButton(this, id, wxEmptyString, wxDefaultPosition, size, 0, wxDefaultValidator, "button");
        wxBitmap bmp = load_icon(icon);
        if (bmp.IsOk())
            b->SetBitmap(bmp);
        b->SetToolTip(tip);
        column->Add(b, 0, wxEXPAND, 0);
    };
    // Returns the toggle without adding it, so each caller chooses its own sizer flags.
    auto toggle = [&](int id, const wxBitmap &bmp, const wxString &tip) {
        wxBitmapToggleButton *t =
            new wxBitmapToggleButton(this, id, bmp, wxDefaultPosition, size, 0, wxDefaultValidator, "check");
        t->SetToolTip(tip);
        return t;
    };
    button(ID_SPECT_SCALE_AUTO, "icons/autoscale.png", _("Autoscale"));
    button(ID_SPECT_SCALE_UP, "icons/scaleup.png", _("Scale up"));
    button(ID_SPECT_SCALE_DOWN, "icons/scaledown.png", _("Scale down"));
    ZoomExtButton = toggle(ID_SPECT_ZOOM_EXT, load_icon("icons/zoomext.png"), _("Zoom extent"));
    // Vertical centring means nothing in a vertical column; not expanded is
    // what shows.
    column->Add(ZoomExtButton, 0, 0, 0);
    // Both pictures of each toggle are kept, so ShowLogScale and ShowAxisEnergy can swap them
    // later.
    LinIcon = load_icon("icons/lin.png");
    LogIcon = load_icon("icons/log.png");
    ChannelIcon = load_icon("icons/channel.png");
    KevIcon = load_icon("icons/kev.png");
    LinLogButton = toggle(ID_SPECT_LINLOG, LinIcon, _("Toggle linear/logarithmic scale"));
    column->Add(LinLogButton, 0, wxEXPAND, 0);
    ChKevButton = toggle(ID_SPECT_CHKEV, ChannelIcon, _("Toggle channel/keV axis"));
    column->Add(ChKevButton, 0, wxEXPAND, 0);
    button(ID_SPECT_SAVE, "icons/export.png", _("Save spectrum"));

    main->Add(plot, 1, wxEXPAND | wxALL, 1);
    main->Add(column, 0, wxEXPAND | wxALL, 4);

    // The remembered choices are applied both to the controls and to the canvas, so they agree
    // from the start.
    const bool log = UIServices().LogScale();
    const bool kev = UIServices().AxisEnergy();
    ShowLogScale(log);
    ShowAxisEnergy(kev);
    SpectPanel->ScaleLog(log);
    SpectPanel->SetAxisEnergy(kev);

    SetSizer(main);
    Layout();
    SpectPanel->SetContextMenu(ContextMenu);
}

TZolSpectPanel::~TZolSpectPanel()
{
    // The canvas's pointer is cleared before the menu is deleted, so the canvas is never left
    // holding a freed menu.
    SpectPanel->SetContextMenu(nullptr);
    delete ContextMenu;
}

void TZolSpectPanel::ShowLogScale(bool log)
{
    // Both check items are set explicitly, one on and one off, so exactly one of the pair shows
    // checked.
    ContextMenu->Check(ID_SPECT_MENU_LOG, log);
    ContextMenu->Check(ID_SPECT_MENU_LIN, !log);
    LinLogButton->SetValue(log);
    const wxBitmap &icon = log ? LogIcon : LinIcon;
    // When the picture did not load, the toggle keeps its previous one.
    if (icon.IsOk())
        LinLogButton->SetBitmapLabel(icon);
}

void TZolSpectPanel::ShowAxisEnergy(bool kev)
{
    ContextMenu->Check(ID_SPECT_MENU_KEV, kev);
    ContextMenu->Check(ID_SPECT_MENU_CHANNELS, !kev);
    ChKevButton->SetValue(kev);
    const wxBitmap &icon = kev ? KevIcon : ChannelIcon;
    if (icon.IsOk())
        ChKevButton->SetBitmapLabel(icon);
}

void TZolSpectPanel::SetDevSpect(int layer, TSpectrum *spectrum)
{
    if (!spectrum)
        return;
    // The record has room for 1024 channels whatever it claims.
    const int n = std::max(0, std::min((int)spectrum->num_channels, (int)GRAPH_MAX_CHANNELS));
    for (int c = 0; c < 4; c++)
        spectrum->counts[c] = 0;
    // The last channel is zeroed only when at least one channel exists.
    if (n >= 1)
        spectrum->counts[n - 1] = 0;

    // Zero-initialised, so channels from n up stay 0 on the canvas.
    TGraphSpectrum rec{};
    rec.num_channels = n;
    rec.elapsed = spectrum->elapsed;
    for (int c = 0; c < n; c++)
        rec.counts[c] = (int32_t)spectrum->counts[c];
    rec.visible = 1;
    // The copy is taken after the zeroing, so a saved file also has the edge channels at 0.
    Kept = *spectrum;
    SpectPanel->SetSpect(layer, &rec, 0);
}

void TZolSpectPanel::Clear()
{
    // After Clear, a save writes a zeroed record.
    Kept = TSpectrum{};
    SpectPanel->Clear();
}

void TZolSpectPanel::SetLabels(wxStaticText *channel, wxStaticText *energy, wxStaticText *counts)
{
    // Any label may be null. The motion handler skips the null ones.
    ChannelLabel = channel;
    EnergyLabel = energy;
    CountsLabel = counts;
}

wxPanel *TZolSpectPanel::CreateInfoPanel(wxColour colour)
{
    return SpectPanel->CreateInfoPanel(colour);
}

void TZolSpectPanel::CreateDefaultInfoPanel(wxColour colour)
{
    wxPanel *panel = SpectPanel->CreateInfoPanel(colour);
    // Recorded so each motion read-out can refresh the panel.
    InfoContent = panel;
    wxBoxSizer *row = new wxBoxSizer(wxHORIZONTAL);
    auto caption = [&](const wxString &text) {
        wxStaticText *t = new wxStaticText(panel, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, "staticText");
        row->Add(t, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 2);
    };
    auto value = [&]() {
        // With a fixed width of 30 and no auto-resize, changing numbers do not shift the row.
        wxStaticText *t = new wxStaticText(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(30, -1),
                                           wxST_NO_AUTORESIZE, "staticText");
        row->Add(t, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
        return t;
    };
    caption(_("Channel:"));
    wxStaticText *channel = value();
    caption(_("Energy:"));
    wxStaticText *energy = value();
    caption(_("Counts:"));
    wxStaticText *counts = value();
    wxBoxSizer *outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(row, 0, wxALL, 4);
    panel->SetSizer(outer);
    panel->Layout();
    // The canvas sizes the info panel only after the panel's own sizer has been laid out.
    SpectPanel->FitInfoPanel();
    SetLabels(channel, energy, counts);
}

void TZolSpectPanel::FitInfoPanel()
{
    SpectPanel->FitInfoPanel();
}

bool TZolSpectPanel::SaveSpect(const wxString &path)
{
    // The field after the channel count travels divided by 100.
    float value = (float)(int32_t)Kept.reserved1 / 100.0f;
    if (WriteSpec(path, reinterpret_cast<const int *>(Kept.counts), Kept.live_time, Kept.real_time, value))
        return true;
    // Failure is reported here, so callers need only the return value.
    ZolMessageBox(wxString::Format(_("Cannot write the file '%s'."), path), _("Error"), wxOK | wxICON_ERROR, this);
    return false;
}

void TZolSpectPanel::OnBtnSpectScaleAuto(wxCommandEvent &)
{
    SpectPanel->ScaleAuto();
}

void TZolSpectPanel::OnBtnSpectScaleUp(wxCommandEvent &)
{
    SpectPanel->ScaleUp();
}

void TZolSpectPanel::OnBtnSpectScaleDown(wxCommandEvent &)
{
    SpectPanel->ScaleDown();
}

void TZolSpectPanel::OnBtnSpectZoomFull(wxCommandEvent &)
{
    SpectPanel->ZoomFull();
}

void TZolSpectPanel::OnBtnSpectZoomExt(wxCommandEvent &event)
{
    // A menu event leaves the toggle as it was, so it is flipped here first. A button event
    // arrives with the toggle already changed. Either way, the canvas follows the button's value.
    if (event.GetEventType() == wxEVT_MENU)
        ZoomExtButton->SetValue(!ZoomExtButton->GetValue());
    SpectPanel->ZoomExt(ZoomExtButton->GetValue());
}

void TZolSpectPanel::OnBtnSpectScaleLog(wxCommandEvent &event)
{
    bool log;
    // From the menu, the chosen item decides: the Log item means log, the Lin item means linear.
    // From the button, its new state decides.
    if (event.GetEventType() == wxEVT_MENU)
        log = event.GetId() == ID_SPECT_MENU_LOG;
    else
        log = LinLogButton->GetValue();
    // Stored first, then shown on the controls, then given to the canvas, which is repainted last.
    UIServices().SetLogScale(log);
    ShowLogScale(log);
    SpectPanel->ScaleLog(log);
    SpectPanel->Paint(false);
}

void TZolSpectPanel::OnBtnSpectChKev(wxCommandEvent &event)
{
    bool kev;
    if (event.GetEventType() == wxEVT_MENU)
        kev = event.GetId() == ID_SPECT_MENU_KEV;
    else
        kev = ChKevButton->GetValue();
    // The same order as the log-scale handler: services, controls, canvas, repaint.
    UIServices().SetAxisEnergy(kev);
    ShowAxisEnergy(kev);
    SpectPanel->SetAxisEnergy(kev);
    SpectPanel->Paint(false);
}

void TZolSpectPanel::OnBtnSpectSave(wxCommandEvent &)
{
    // The dialog opens in the folder chosen last. An empty path means the user cancelled.
    wxString path = ZolFileSelector(_("Select file to save"), UIServices().SelectedDirectory(), wxEmptyString,
                                    _("Spectrum files") + "(*.spc)|*.spc", wxFD_SAVE, this);
    if (path.empty())
        return;
    SaveSpect(path);
    // The folder is remembered even when writing fails.
    UIServices().SetSelectedDirectory(wxFileName(path).GetPath());
}

void TZolSpectPanel::OnSpectGraphMotion(wxCommandEvent &event)
{
    // A command with this ID that carries no motion data is ignored.
    MsgGraphMotionEvent *motion = dynamic_cast<MsgGraphMotionEvent *>(&event);
    if (!motion)
        return;
    const struct {
        wxStaticText *label;
        float value;
    } items[] = {{ChannelLabel, motion->channel}, {EnergyLabel, motion->energy}, {CountsLabel, motion->counts}};
    for (const auto &item : items)
        if (item.label)
            item.label->SetLabel(wxString::Format("%d", graph_nint(item.value)));
    if (InfoContent)
        InfoContent->Refresh();
}

void TZolSpectPanel::OnSpectGraphZoomed(wxCommandEvent &)
{
    // A zoom made on the canvas ends zoom-extent mode, on the canvas and on its toggle.
    SpectPanel->ZoomExt(false);
    ZoomExtButton->SetValue(false);
    const int thumb = graph_trunc(1000 * SpectPanel->ZoomWidth());
    // With ZoomPos 0.25 and ZoomWidth 0.5, the bar gets position 250, thumb 500, range 1000 and
    // page 500.
    ScrollBar->SetScrollbar(graph_trunc(1000 * SpectPanel->ZoomPos()), thumb, 1000, thumb, true);
}

void TZolSpectPanel::OnSpectGraphScroll(wxScrollEvent &event)
{
    // Scrolling maps back to a start fraction, so position 250 becomes 0.25.
    SpectPanel->SetPosition(event.GetPosition() / 1000.0f);
}
