// The application object: start-up in its fixed order, the choice between
// the normal mode (main window) and the database administration mode, and
// what happens at exit.
#pragma once

#include <wx/app.h>

class TMainFrame;
class wxBitmap;

class TZolApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    // Sets AdminMode from the command line and the option DatabaseName.
    void TestAdminMode();
    // Shows the splash picture over the main window for 3 s.
    void DrawSplash();

    int AdminMode = 0;
    TMainFrame *MainFrame = nullptr;

private:
    // The start in its order; false when the program is to end.
    bool Start();
};

// True when a quit signal ended the start before the first window: the
// program then ends as after a quit, not as after a failed start.
bool StartEndedBySignal();

// The label drawn on the splash picture: "version:" and the version.
wxString SplashLabel();
// Draws the label right-aligned 10 px from the picture's right edge and
// 10 px from its top.
void DrawSplashLabel(wxBitmap &picture, const wxString &label);

wxDECLARE_APP(TZolApp);
