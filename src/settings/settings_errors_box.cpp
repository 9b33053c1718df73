/*
 * Window side of the settings guards. The work runs through SettingsRunLogged, or through
 * SettingsRunInTransaction on the shared connection. The Error box is shown only when the report
 * mode is Box, so a Quiet failure stays in the log.
 */
#include <wx/intl.h>

#include "database/zol_database.h"
#include "settings/settings_errors.h"
#include "ui/dialogs.h"

namespace {

bool Report(TFailureReport report, const TSettingsFailure &f, wxWindow *parent)
{
    // On success it returns true and shows nothing.
    if (!f.Failed)
        return true;
    if (report == TFailureReport::Box)
        SettingsErrorBox(SettingsFailureMessage(f), parent);
    return false;
}

} // namespace

void SettingsErrorBox(const wxString &message, wxWindow *parent)
{
    ZolMessageBox(message, _("Error"), wxOK | wxICON_ERROR, parent);
}

bool SettingsGuard(TFailureReport report, const wxString &what, const std::function<void()> &work, wxWindow *parent)
{
    return Report(report, SettingsRunLogged(what, work), parent);
}

bool SettingsTransaction(TFailureReport report, const wxString &what,
                         const std::function<void(IBPP::Transaction &)> &work, wxWindow *parent)
{
    return Report(report, SettingsRunInTransaction(DB.Connection, what, work), parent);
}
