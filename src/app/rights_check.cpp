/*
 * Fills a TPrecInput from the live database and instrument, lets DecidePrec judge it, and shows
 * the translated refusal in an error box.
 */
#include "app/rights_check.h"

#include "app/rights.h"
#include "database/zol_database.h"
#include "devices/zol_device.h"
#include "ui/dialogs.h"

#include <wx/intl.h>

bool TestPrec(int level, int needDevice)
{
    TPrecInput in;
    in.DatabaseConnected = DB.IsConnected();
    in.IsRoot = DB.IsRoot();
    in.Group = DB.Group;
    in.Level = level;
    in.NeedDevice = needDevice;
    // Short-circuit: the instrument is asked only when the command needs one.
    in.DeviceConnected = needDevice != 0 && Device->IsConnected();
    TPrecDecision d = DecidePrec(in);
    if (d.Allowed)
        return true;
    ZolMessageBox(wxGetTranslation(d.Message), _("Error"), wxOK | wxICON_ERROR);
    return false;
}
