// A plain child window that shows one bitmap at its origin and reports the
// bitmap's size as its own.
#pragma once

#include <wx/bitmap.h>
#include <wx/window.h>

class TGenPicture : public wxWindow {
public:
    TGenPicture(wxWindow *parent, int id, const wxBitmap &bitmap);

protected:
    wxSize DoGetBestClientSize() const override;

private:
    void OnPaint(wxPaintEvent &event);

    wxBitmap Bitmap; // our own reference: the caller may drop its copy
};
