#include "devices/spectfile.h"

#include <wx/file.h>
#include <wx/log.h>

bool WriteSpec(const wxString &path, const int *counts, int64_t live, int64_t real, float value)
{
    wxString text;
    text.reserve(1027 * 8);
    text << wxString::Format("%lld\r\n", (long long)live);
    text << wxString::Format("%lld\r\n", (long long)real);
    for (int i = 0; i < 1024; i++)
        text << wxString::Format("%d\r\n", counts[i]);
    // The file is read back on other machines: a decimal point whatever the
    // user's locale.
    text << wxString::FromCDouble(value, 1) << " 0 3 0\r\n";

    wxLogNull quiet; // the caller reports a failure in its own way
    wxTempFile file;
    if (!file.Open(path))
        return false;
    if (!file.Write(text, wxConvUTF8))
        return false; // the temporary file is discarded, the old one stays
    return file.Commit();
}
