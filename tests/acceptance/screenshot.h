// Pictures of the real windows for the user guide, taken on the way through
// an acceptance road into the build tree; scripts/screenshots.sh copies them
// into docs/images/.
#pragma once

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/window.h>

#include <string>

namespace acceptance {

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
    wxBitmap bmp(r.width, r.height);
    {
        wxScreenDC screen;
        wxMemoryDC mem(bmp);
        mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y);
    }
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxFileName::Mkdir(ZOL_SCREENSHOT_DIR, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return bmp.ConvertToImage().SaveFile(wxString(ZOL_SCREENSHOT_DIR) + "/" + wxString::FromUTF8(name) + ".png",
                                         wxBITMAP_TYPE_PNG);
#else
    (void)window;
    (void)name;
    return false;
#endif
}

} // namespace acceptance
