/*
 * Builds the main window. The constructor resets Operation, fills the colour table, sets the icon
 * and places the window. Initialize must then be called once: it creates the sizer, the TChanger
 * page area and the empty page, and shows that page. Initialize depends on the constructor's
 * geometry only through the frame itself.
 */
#include "app/mainframe.h"

#include "app/empty.h"
#include "app/globals.h"
#include "app/startup.h"
#include "log/log.h"

#include <wx/display.h>
#include <wx/icon.h>
#include <wx/sizer.h>

#include "zolicon.xpm"

TMainFrame::TMainFrame(const wxString &title, const wxPoint &pos, const wxSize &size)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, "frame")
{
    Operation = 0;
    // The colour names are translated with the locale active at construction.
    FillROIColors(ROIColors);
    SetIcon(wxIcon(zolicon_xpm));
    InitPosSize();
}

void TMainFrame::InitPosSize()
{
    wxRect work = wxGetClientDisplayRect();
    TZolGeometry stored{Options.WindowLeft, Options.WindowTop, Options.WindowWidth, Options.WindowHeight};
    // The free function of the same name turns the stored geometry, the work-area size and the
    // minimum size into the size and position used below.
    TZolGeometry g = ::InitPosSize(stored, work.width, work.height, Options.MinWidth, Options.MinHeight);
    SetMinSize(wxSize(Options.MinWidth, Options.MinHeight));
    SetSize(g.Width, g.Height);
    Move(g.Left, g.Top);
}

void TMainFrame::Initialize()
{
    MainSizer = new wxBoxSizer(wxVERTICAL);
    // Logging only when the folder "debug" exists in the working directory.
    log_register_debug_categories("debug");
    // Must come before SetSizer and Layout so that the changer is inside the sizer. It must also
    // come before Changer->Set, which needs both Changer and EmptyPage.
    InitMainPanel();
    SetSizer(MainSizer);
    MainSizer->Layout();
    Changer->Set(EmptyPage);
}

void TMainFrame::InitMainPanel()
{
    Changer = new TChanger(this, wxID_ANY);
    MainSizer->Add(Changer, 1, wxEXPAND | wxALL, 0);
    EmptyPage = new TEmptyPanel(Changer);
    Changer->AddPanel(EmptyPage);
}
