// The main window of the normal mode: the page area behind a TChanger. The
// toolbar, menu, status strip, timer, login and TCP server come later; until
// then the window shows the empty page.
#pragma once

#include <wx/frame.h>

class TChanger;
class TEmptyPanel;
class wxBoxSizer;

class TMainFrame : public wxFrame {
public:
    TMainFrame(const wxString &title, const wxPoint &pos, const wxSize &size);

    // Builds the rest of the window; called once after the splash is shown.
    void Initialize();
    // Places the window at the stored geometry, or over the whole work area.
    void InitPosSize();
    void InitMainPanel();

    wxBoxSizer *MainSizer = nullptr;
    int Seconds = 0;
    int LastConnectTry = 0;
    bool GainSetupValid = false;
    int State = 0;
    int TempReadCounter = 0;
    bool CloseWithoutQuestion = false;
    TChanger *Changer = nullptr;
    TEmptyPanel *EmptyPage = nullptr;
};
