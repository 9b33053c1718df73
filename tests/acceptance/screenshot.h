// Pictures of the real windows for the user guide, taken on the way through
// an acceptance road into the build tree; scripts/screenshots.sh copies them
// into docs/images/.
#pragma once

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/window.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace acceptance {

// Reads the pixels of `rect` (screen coordinates, clipped to the screen) from
// the X server; false when it cannot (road_shot.cpp).
bool CaptureScreen(const wxRect &rect, wxImage *out);

// Brings `window` up and lets it and its children draw themselves: the window
// system lays out and draws a page just shown on its next frame, not at once,
// so a picture taken before would show what the screen held earlier. Waits
// for a paint event of the window or a child against a deadline.
inline void WaitForDrawing(wxWindow *window)
{
    bool painted = false;
    auto onPaint = [&painted](wxPaintEvent &ev) {
        painted = true;
        ev.Skip();
    };
    std::vector<wxWindow *> tree{window};
    for (size_t i = 0; i < tree.size(); ++i)
        for (wxWindow *child : tree[i]->GetChildren())
            if (!child->IsTopLevel())
                tree.push_back(child);
    for (wxWindow *w : tree)
        w->Bind(wxEVT_PAINT, onPaint);
    window->Raise();
    window->Refresh();
    // Outside a running loop (a test's own code) a loop of our own waits.
    std::unique_ptr<wxGUIEventLoop> own;
    std::unique_ptr<wxEventLoopActivator> active;
    if (!wxEventLoopBase::GetActive()) {
        own = std::make_unique<wxGUIEventLoop>();
        active = std::make_unique<wxEventLoopActivator>(own.get());
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!painted && std::chrono::steady_clock::now() < deadline) {
        wxEventLoopBase::GetActive()->DispatchTimeout(20); // the next event, the frame's drawing among them
        if (wxTheApp)
            wxTheApp->ProcessPendingEvents();
    }
    for (wxWindow *w : tree)
        w->Unbind(wxEVT_PAINT, onPaint);
    window->Update(); // what was drawn reaches the server
}

// Saves what the screen shows of `window` as <ZOL_SCREENSHOT_DIR>/<name>.png.
// A picture is a by-product: false (and nothing written) when the window is
// not shown, never a failure of the road.
inline bool SaveShot(wxWindow *window, const std::string &name)
{
#ifdef ZOL_SCREENSHOT_DIR
    if (!window || !window->IsShownOnScreen())
        return false;
    WaitForDrawing(window);
    wxImage picture;
    if (!CaptureScreen(window->GetScreenRect(), &picture))
        return false;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxFileName::Mkdir(ZOL_SCREENSHOT_DIR, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return picture.SaveFile(wxString(ZOL_SCREENSHOT_DIR) + "/" + wxString::FromUTF8(name) + ".png", wxBITMAP_TYPE_PNG);
#else
    (void)window;
    (void)name;
    return false;
#endif
}

} // namespace acceptance
