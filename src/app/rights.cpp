/*
 * Plain decisions behind the rights check and the login dialog: DecidePrec turns a TPrecInput into
 * a verdict, and the alias helpers map names to and from the administrator account.
 */
#include "app/rights.h"

#include "database/zol_database.h"

#include <wx/intl.h>

namespace {

const char *const kAdministratorAccount = "SYSDBA";

} // namespace

TPrecDecision DecidePrec(const TPrecInput &in)
{
    TPrecDecision d;
    bool passes = false;
    if (in.DatabaseConnected) {
        // Level 0 needs the administrator login itself; other levels need a valid group no greater
        // than the level, so group 1 passes level 2 but group 2 fails level 1.
        if (in.Level == RIGHTS_ADMINISTRATOR)
            passes = in.IsRoot;
        else
            passes = in.Group >= RIGHTS_ADMINISTRATOR && in.Group <= RIGHTS_USER && in.Group <= in.Level;
    }
    if (!passes) {
        d.Message = kNoRightsMessage;
        return d;
    }
    if (in.NeedDevice != 0 && !in.DeviceConnected) {
        d.Message = kNoDeviceMessage;
        return d;
    }
    d.Allowed = true;
    return d;
}

wxString MapLoginAlias(const wxString &typed, const wxString &administratorText)
{
    if (typed.CmpNoCase(administratorText) == 0 || typed.CmpNoCase("Admin") == 0 || typed.CmpNoCase("root") == 0)
        return kAdministratorAccount;
    return typed;
}

wxString MapLoginAlias(const wxString &typed)
{
    return MapLoginAlias(typed, _("Administrator"));
}

wxString LoginShownName(const wxString &stored, const wxString &administratorText)
{
    return IsAdministratorAccount(stored) ? administratorText : stored;
}

wxString LoginShownName(const wxString &stored)
{
    return LoginShownName(stored, _("Administrator"));
}
