#include "database/db_services.h"

#include "log/log.h"

#include <wx/log.h>

void TZolDbServices::ShowErrorBox(const wxString &message, const wxString &caption)
{
    // Without a GUI the box becomes an error-log line.
    LogError(caption + ": " + message);
}

void TZolDbServices::LogError(const wxString &text)
{
    wxLogError("%s", text);
    // One entry, one line of the error log: the kit's messages span lines.
    wxString line = text;
    line.Trim();
    line.Replace("\r\n", "\n");
    line.Replace("\r", "\n");
    line.Replace("\n", " / ");
    log_error("%s\n", (const char *)line.utf8_str());
}

namespace {
TZolDbServices gDefaultServices;
TZolDbServices *gServices = &gDefaultServices;
} // namespace

TZolDbServices &DBServices()
{
    return *gServices;
}
void SetDBServices(TZolDbServices *services)
{
    gServices = services ? services : &gDefaultServices;
}
