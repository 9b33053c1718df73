// A plain child window that shows one bitmap at its origin. Its size is the
// first bitmap's; a later bitmap is drawn from the top-left corner, clipped or
// leaving erased background.
#pragma once

#include <wx/bitmap.h>
#include <wx/window.h>

class wxDC;

class TGenPicture : public wxWindow {
public:
    TGenPicture(wxWindow *parent, int id, const wxBitmap &bitmap);
    ~TGenPicture() override;

    // Replaces the picture and repaints over erased background; the window
    // keeps its size.
    void SetBitmap(const wxBitmap &bitmap);
    const wxBitmap &GetBitmap() const { return Bitmap; }
    // The whole drawing, on any device context: the bitmap at (0, 0) through
    // its mask.
    void Draw(wxDC &dc) const;
    // Only shows: Tab and clicks pass it by.
    bool AcceptsFocus() const override { return false; }

protected:
    wxSize DoGetBestClientSize() const override { return FixedSize; }

private:
    void OnPaint(wxPaintEvent &event);

    wxBitmap Bitmap; // our own reference: the caller may drop its copy
    wxSize FixedSize;

    wxDECLARE_EVENT_TABLE();
};
