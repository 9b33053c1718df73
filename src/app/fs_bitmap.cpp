// The bitmap step of the resource archive: needs a display.
#include "app/fs.h"

#include <wx/bitmap.h>
#include <wx/image.h>

bool TZolFS::LoadBitmap(wxBitmap *bitmap, const wxString &name, const wxSize &size)
{
    wxImage image;
    if (!LoadImage(&image, name, size))
        return false;
    *bitmap = image.IsOk() ? wxBitmap(image) : wxBitmap();
    return true;
}
