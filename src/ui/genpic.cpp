#include "ui/genpic.h"

#include <wx/dcclient.h>

TGenPicture::TGenPicture(wxWindow *parent, int id, const wxBitmap &bitmap)
    : wxWindow(parent, id, wxDefaultPosition, wxDefaultSize, 0, "panel"), Bitmap(bitmap)
{
    SetClientSize(DoGetBestClientSize());
    Bind(wxEVT_PAINT, &TGenPicture::OnPaint, this);
}

wxSize TGenPicture::DoGetBestClientSize() const
{
    return Bitmap.IsOk() ? Bitmap.GetSize() : wxSize(0, 0);
}

void TGenPicture::OnPaint(wxPaintEvent &)
{
    wxPaintDC dc(this);
    if (Bitmap.IsOk())
        dc.DrawBitmap(Bitmap, 0, 0, true);
}
