// Pictures of the real windows for the user guide, taken on the way through
// an acceptance road into the build tree; scripts/screenshots.sh copies them
// into docs/images/.
#pragma once

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/gdicmn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/window.h>

#include <string>

namespace acceptance {

// What the screen shows in `r` (screenshot_grab.cpp); false when the display
// cannot be read.
bool GrabScreen(const wxRect &r, wxImage *out);

// Saves what the screen shows of `window` as <ZOL_SCREENSHOT_DIR>/<name>.png.
// A picture is a by-product: false (and nothing written) when the window is
// not shown, never a failure of the road.
inline bool SaveShot(wxWindow *window, const std::string &name)
{
#ifdef ZOL_SCREENSHOT_DIR
    if (!window || !window->IsShownOnScreen())
        return false;
    window->Raise();
    window->Refresh();
    window->Update();
    if (wxTheApp)
        wxTheApp->Yield(true);
    wxRect r = window->GetScreenRect();
    if (r.width <= 0 || r.height <= 0)
        return false;
    // Clipped to the screen: a window may reach past its edges.
    r.Intersect(wxRect(wxGetDisplaySize()));
    wxImage picture;
    if (r.IsEmpty() || !GrabScreen(r, &picture))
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
