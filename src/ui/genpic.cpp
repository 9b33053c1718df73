/*
 * Paints one bitmap at the window origin. The paint handler prepares the context and passes it to
 * Draw, and SetBitmap swaps the image and requests a repaint.
 */
#include "ui/genpic.h"

#include <wx/dcclient.h>

wxBEGIN_EVENT_TABLE(TGenPicture, wxWindow)
    EVT_PAINT(TGenPicture::OnPaint)
wxEND_EVENT_TABLE()

TGenPicture::TGenPicture(wxWindow *parent, int id, const wxBitmap &bitmap)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, 0, "panel"), Bitmap(bitmap),
      FixedSize(bitmap.IsOk() ? bitmap.GetSize() : wxSize(0, 0))
{
    // Set from the first bitmap only; an invalid bitmap gives a zero size.
    SetClientSize(FixedSize);
}

TGenPicture::~TGenPicture() = default;

void TGenPicture::SetBitmap(const wxBitmap &bitmap)
{
    Bitmap = bitmap;
    Refresh(true);
}

void TGenPicture::Draw(wxDC &dc) const
{
    if (Bitmap.IsOk())
        dc.DrawBitmap(Bitmap, 0, 0, true);
}

void TGenPicture::OnPaint(wxPaintEvent &)
{
    wxPaintDC dc(this);
    PrepareDC(dc);
    Draw(dc);
}
