/*
 * Shows a picture on a standard button with margins drawn into the picture itself. The caller's
 * bitmap is kept unframed, and each change of bitmap or margins builds a copy with a transparent
 * border of the margin widths and hands that to the button. FramedBitmap does the framing by
 * copying pixels into a larger image that starts fully transparent.
 */
#include "ui/genbtn.h"

#include <wx/image.h>

#include <algorithm>
#include <cstring>

TGenButton::TGenButton(wxWindow *parent, int id, const wxString &label, const wxBitmap &bitmap)
{
    wxButton::Create(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    Picture = bitmap;
    // Runs in the constructor body after Picture is set, so the override stores the margins and
    // shows the framed picture for the first time.
    SetBitmapMargins(10, 10);
}

TGenButton::~TGenButton() = default;

void TGenButton::SetBitmap(const wxBitmap &bitmap)
{
    Picture = bitmap;
    ShowBitmap();
}

void TGenButton::SetText(const wxString &text)
{
    SetLabel(text);
}

void TGenButton::DoSetBitmapMargins(wxCoord x, wxCoord y)
{
    Margins = wxSize(x, y);
    ShowBitmap();
}

void TGenButton::ShowBitmap()
{
    // A missing picture leaves the button without one.
    if (Picture.IsOk())
        wxButton::SetBitmap(FramedBitmap(Picture, Margins));
    else if (GetBitmap().IsOk())
        wxButton::SetBitmap(wxBitmapBundle());
    InvalidateBestSize();
}

wxBitmap FramedBitmap(const wxBitmap &bitmap, wxSize margins)
{
    if (!bitmap.IsOk())
        return wxBitmap();
    // With no positive margin the caller's bitmap is returned unframed.
    if (margins.x <= 0 && margins.y <= 0)
        return bitmap;
    wxImage src = bitmap.ConvertToImage();
    if (!src.HasAlpha())
        src.InitAlpha(); // takes over the mask, if any
    const int w = src.GetWidth(), h = src.GetHeight();
    const int mx = std::max(margins.x, 0), my = std::max(margins.y, 0);
    // A negative margin counts as zero. A 16x16 picture with margins 10,10 gives a 36x36 image
    // with the picture's corner at (10,10).
    wxImage out(w + 2 * mx, h + 2 * my, true);
    out.InitAlpha();
    // Every alpha is set to zero so the frame is see-through; the copied pixels then get their own
    // alpha.
    std::memset(out.GetAlpha(), 0, (size_t)out.GetWidth() * out.GetHeight());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            out.SetRGB(x + mx, y + my, src.GetRed(x, y), src.GetGreen(x, y), src.GetBlue(x, y));
            out.SetAlpha(x + mx, y + my, src.GetAlpha(x, y));
        }
    return wxBitmap(out);
}
